#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under
# AddressSanitizer and UndefinedBehaviorSanitizer (the desktop's tests once
# more under pt_BR.UTF-8), the configuration window
# and the desktop framework's demo (its product screen, and its order grid
# with the views menu open) under Xvfb, and a short run of each fuzz target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

# One build serves every check: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, libFuzzer's coverage in every library, the
# tests, the benchmarks (built to keep them compiling) and the fuzz targets.
# The tests run once, under the sanitizers. Compiling is most of the time:
# one build instead of three (the service's own build, scripts/run-local.sh,
# is the same code with gcc and optimised). The stages print their time.
jobs=${VYN_JOBS:-$(nproc)}
build=${VYN_BUILD_DIR:-$root/build}
fuzz_seconds=${VYN_FUZZ_SECONDS:-20}

stage() { echo "== $* (at $((SECONDS / 60))m$((SECONDS % 60))s)"; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizer/lsan.supp

stage "build"
# Line tables are all the sanitizers' reports need, at a fraction of the
# compile and link time of full debug information.
CC=clang CXX=clang++ cmake -S "$root" -B "$build/check" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-gline-tables-only" -DVYN_SANITIZE=ON -DVYN_FUZZ=ON -DVYN_REQUIRE_QT=ON >/dev/null
cmake --build "$build/check" -j "$jobs"
# The Qt tests and the desktop demo are part of the run, never skipped:
# without them it fails.
for qt_tests in cfg_tests ui_tests; do
  [ -x "$build/check/tests/$qt_tests" ] || { echo "$qt_tests was not built" >&2; exit 1; }
done
[ -x "$build/check/tools/vyn-ui-demo" ] || { echo "vyn-ui-demo was not built" >&2; exit 1; }

stage "tests under ASan + UBSan"
# Qt's tests draw offscreen; the screenshot below takes its own X server.
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build/check" --output-on-failure -j "$jobs" --timeout 300

stage "configuration window under Xvfb"
"$root/scripts/cfg-screenshot.sh" "$build/check/src/server" "$build/cfg-screenshot.png"

stage "desktop framework demo under Xvfb"
"$root/scripts/ui-screenshot.sh" "$build/check/tools" "$build/ui-screenshot.png"

stage "desktop framework demo's order grid and views menu under Xvfb"
"$root/scripts/ui-screenshot.sh" "$build/check/tools" "$build/ui-grid-screenshot.png" --orders

stage "desktop framework demo's product search with its results under Xvfb"
"$root/scripts/ui-screenshot.sh" "$build/check/tools" "$build/ui-search-screenshot.png" --product-search

stage "desktop framework demo's process search with its columns under Xvfb, in Brazilian Portuguese"
# Its users' locale: the decimals it lists come from the database whatever it is.
LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 \
  "$root/scripts/ui-screenshot.sh" "$build/check/tools" "$build/ui-process-search-screenshot.png" --process-search

stage "fuzz targets (${fuzz_seconds}s each, $jobs at a time)"
# Each target runs for a fixed wall time: as many at once as there are cores.
fuzz_one() {
  local target=$1 name corpus
  name=$(basename "$target")
  corpus="$build/check/corpus/$name"
  mkdir -p "$corpus"
  if "$target" -max_total_time="$fuzz_seconds" -max_len=4096 -print_final_stats=0 \
    "$corpus" "$root/tests/fuzz/seeds/${name#fuzz_}" 2>"$build/check/$name.log"; then
    echo "-- $name"
  else
    echo "-- $name FAILED"
    tail -50 "$build/check/$name.log"
    return 1
  fi
}
fuzz_failed=0
running=0
for target in "$build"/check/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  fuzz_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || fuzz_failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || fuzz_failed=1
  running=$((running - 1))
done
[ "$fuzz_failed" -eq 0 ] || exit 1
stage "all tests passed"
