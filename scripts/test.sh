#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, the
# same tests under AddressSanitizer and UndefinedBehaviorSanitizer, and a short
# run of each fuzz target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

# As many builds and tests at once as the machine has cores. The benchmarks
# are built once, in the normal build, to keep them compiling. On 2 cores
# the whole run (installed packages, three builds, both suites and the fuzz
# targets) takes under half an hour from a fresh clone, most of it compiling;
# the stages print their time.
jobs=${VYN_JOBS:-$(nproc)}
build=${VYN_BUILD_DIR:-$root/build}
fuzz_seconds=${VYN_FUZZ_SECONDS:-20}

stage() { echo "== $* (at $((SECONDS / 60))m$((SECONDS % 60))s)"; }

run_suite() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

stage "tests"
# Optimised as the service is built, without debug information: it is
# most of the compile time, and the sanitizer build below has it.
run_suite "$build/normal" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"

stage "configuration window under Xvfb"
"$root/scripts/cfg-screenshot.sh" "$build/normal/src/server" "$build/cfg-screenshot.png"

# Built with clang: it compiles the instrumented code in half gcc's time,
# and the code is checked by a second compiler.
stage "tests under ASan + UBSan"
CC=clang CXX=clang++ ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$root/tests/sanitizer/lsan.supp \
  run_suite "$build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DVYN_SANITIZE=ON -DVYN_BENCH=OFF

stage "fuzz targets (${fuzz_seconds}s each)"
CC=clang CXX=clang++ cmake -S "$root" -B "$build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVYN_FUZZ=ON -DVYN_TESTS=ON >/dev/null
cmake --build "$build/fuzz" -j "$jobs" --target fuzz_targets
for target in "$build"/fuzz/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  echo "-- $name"
  "$target" -max_total_time="$fuzz_seconds" -max_len=4096 -print_final_stats=0 \
    "$corpus" "$root/tests/fuzz/seeds/${name#fuzz_}" 2>"$build/fuzz/$name.log" ||
    { tail -50 "$build/fuzz/$name.log"; exit 1; }
done
stage "all tests passed"
