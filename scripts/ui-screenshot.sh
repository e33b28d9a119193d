#!/usr/bin/env bash
# The desktop framework's demo on a real X server: starts the local services
# (a private PostgreSQL with the sample plant and the VYN.ini alias of its
# database), Xvfb on a free display and "vyn-ui-demo --box" on it, waits
# until the product screen and its information box are drawn, takes a
# screenshot with xwd, converts it with GraphicsMagick, checks that it is not
# blank and keeps it. With --orders the screen is the order grid with its
# views menu and that menu's views submenu open ("--orders --views-menu");
# with --product-search the product search with every product listed;
# with --process-search the production processes' search with their columns.
# Stops exactly what it started, by pid.
#
#   ui-screenshot.sh TOOLS_DIR OUTPUT.png [--orders | --product-search | --process-search]
#   (TOOLS_DIR holds vyn-local-services and vyn-ui-demo)
set -euo pipefail
. "$(dirname "$0")/screenshot-lib.sh"
tools=$1
out=$2
# What the demo opens, and the last of its windows it says are shown.
demo_args=(--box)
last=box
if [ "${3:-}" = --orders ]; then
  demo_args=(--orders --views-menu)
  last=submenu
elif [ "${3:-}" = --product-search ]; then
  demo_args=(--product-search)
  last=search
elif [ "${3:-}" = --process-search ]; then
  demo_args=(--search tpProcessoProdutivo)
  last=search
fi
tmp=$(mktemp -d)
services_pid=
xvfb_pid=
demo_pid=

cleanup() {
  stop_pid "$demo_pid"
  stop_pid "$xvfb_pid"
  stop_pid "$services_pid"
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "ui-screenshot: $1" >&2
  [ -f "${2:-}" ] && sed 's/^/  | /' "$2" >&2
  exit 1
}

"$tools/vyn-local-services" --ini "$tmp/VYNConnectServer.ini" --ready "$tmp/ready" >"$tmp/services.log" 2>&1 &
services_pid=$!
wait_until 120 "$services_pid" test -f "$tmp/ready" ||
  fail "the local services were not ready:" "$tmp/services.log"
framework_ini=$(sed -n 's/^FRAMEWORK_INI=//p' "$tmp/ready")
plant=$(sed -n 's/^PLANT=//p' "$tmp/ready")

start_xvfb "$tmp"
: >"$tmp/demo.log"  # the wait below reads it before the demo's shell has opened it
env -u QT_QPA_PLATFORM DISPLAY="$display" "$tools/vyn-ui-demo" --ini "$(dirname "$framework_ini")" \
  --alias "$plant" "${demo_args[@]}" >"$tmp/demo.log" 2>&1 &
demo_pid=$!
wait_until 60 "$demo_pid" grep -q "^vyn-ui-demo: $last shown" "$tmp/demo.log" ||
  fail "the demo's $last was not shown:" "$tmp/demo.log"
wait_drawn "$tmp/shot.xwd" "$demo_pid" ||
  fail "the screenshot of the demo is blank ($colours colours), or the demo ended:" "$tmp/demo.log"

# Xvfb without a window manager gives a window mapped over another as black
# in the root's image, while the window's own image is whole (any Qt
# program shows it): each window the demo said is shown (its box, or its
# menu and submenu) is taken by its window and laid over the screen where
# it is, in the order shown.
windows=$(sed -n 's/^vyn-ui-demo: \([a-z]*\) shown, window \(0x[0-9a-f]*\) at \([0-9]*x[0-9]*\)\(+[0-9]*+[0-9]*\)$/\1 \2 \3 \4/p' \
  "$tmp/demo.log")
[ -n "$windows" ] || fail "the demo did not say where its windows are:" "$tmp/demo.log"
gm convert "$tmp/shot.xwd" "$tmp/whole.miff"
summary=
while read -r what window size place; do
  xwd -id "$window" -silent -display "$display" >"$tmp/$what.xwd" || fail "no image of the $what $window" "$tmp/demo.log"
  window_colours=$(gm identify -format '%k' "$tmp/$what.xwd" 2>/dev/null || echo 0)
  [ "$window_colours" -gt 4 ] || fail "the $what is blank ($window_colours colours)" "$tmp/demo.log"
  gm composite -geometry "$place" "$tmp/$what.xwd" "$tmp/whole.miff" "$tmp/next.miff"
  mv "$tmp/next.miff" "$tmp/whole.miff"
  summary+="; $what $size$place, $window_colours colours"
done <<<"$windows"
mkdir -p "$(dirname "$out")"
gm convert "$tmp/whole.miff" "$out"
echo "desktop framework demo: $out ($colours colours$summary)"
