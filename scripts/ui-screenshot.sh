#!/usr/bin/env bash
# The desktop framework's demo on a real X server: starts the local services
# (a private PostgreSQL with the sample plant and the VYN.ini alias of its
# database), Xvfb on a free display and "vyn-ui-demo --box" on it, waits
# until the product screen and its information box are drawn, takes a
# screenshot with xwd, converts it with GraphicsMagick, checks that it is not
# blank and keeps it. Stops exactly what it started, by pid.
#
#   ui-screenshot.sh TOOLS_DIR OUTPUT.png
#   (TOOLS_DIR holds vyn-local-services and vyn-ui-demo)
set -euo pipefail
. "$(dirname "$0")/screenshot-lib.sh"
tools=$1
out=$2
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
env -u QT_QPA_PLATFORM DISPLAY="$display" "$tools/vyn-ui-demo" --ini "$(dirname "$framework_ini")" \
  --alias "$plant" --box >"$tmp/demo.log" 2>&1 &
demo_pid=$!
wait_until 60 "$demo_pid" grep -q '^vyn-ui-demo: box shown' "$tmp/demo.log" ||
  fail "the demo's box was not shown:" "$tmp/demo.log"
wait_drawn "$tmp/shot.xwd" "$demo_pid" ||
  fail "the screenshot of the demo is blank ($colours colours), or the demo ended:" "$tmp/demo.log"

# Xvfb without a window manager gives a window mapped over another as black
# in the root's image, while the window's own image is whole (any Qt
# program shows it): the box is taken by its window and laid over the
# screen where it is.
box=$(sed -n 's/^vyn-ui-demo: box shown, window \(0x[0-9a-f]*\) at \([0-9]*x[0-9]*\)\(+[0-9]*+[0-9]*\)$/\1 \2 \3/p' \
  "$tmp/demo.log")
read -r box_window box_size box_place <<<"$box"
[ -n "$box_place" ] || fail "the demo did not say where its box is:" "$tmp/demo.log"
xwd -id "$box_window" -silent -display "$display" >"$tmp/box.xwd" || fail "no image of the box $box_window" "$tmp/demo.log"
box_colours=$(gm identify -format '%k' "$tmp/box.xwd" 2>/dev/null || echo 0)
[ "$box_colours" -gt 4 ] || fail "the box is blank ($box_colours colours)" "$tmp/demo.log"
mkdir -p "$(dirname "$out")"
gm composite -geometry "$box_place" "$tmp/box.xwd" "$tmp/shot.xwd" "$out"
echo "desktop framework demo: $out ($colours colours; box $box_size$box_place, $box_colours colours)"
