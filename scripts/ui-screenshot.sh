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
tools=$1
out=$2
tmp=$(mktemp -d)
services_pid=
xvfb_pid=
demo_pid=

stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$demo_pid"
  stop "$xvfb_pid"
  stop "$services_pid"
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
for _ in $(seq 1 1200); do
  [ -f "$tmp/ready" ] && break
  kill -0 "$services_pid" 2>/dev/null || fail "the local services did not start:" "$tmp/services.log"
  sleep 0.1
done
[ -f "$tmp/ready" ] || fail "the local services were not ready within 120 s:" "$tmp/services.log"
framework_ini=$(sed -n 's/^FRAMEWORK_INI=//p' "$tmp/ready")
plant=$(sed -n 's/^PLANT=//p' "$tmp/ready")

# -displayfd: Xvfb takes a free display and writes its number once it serves.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 300); do
  [ -s "$tmp/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb ended:" "$tmp/xvfb.log"
  sleep 0.1
done
[ -s "$tmp/display" ] || fail "Xvfb did not start:" "$tmp/xvfb.log"
display=":$(tr -d '[:space:]' <"$tmp/display")"

env -u QT_QPA_PLATFORM DISPLAY="$display" "$tools/vyn-ui-demo" --ini "$(dirname "$framework_ini")" \
  --alias "$plant" --box >"$tmp/demo.log" 2>&1 &
demo_pid=$!
for _ in $(seq 1 600); do
  grep -q '^vyn-ui-demo: box shown' "$tmp/demo.log" && break
  kill -0 "$demo_pid" 2>/dev/null || fail "the demo ended:" "$tmp/demo.log"
  sleep 0.1
done
grep -q '^vyn-ui-demo: box shown' "$tmp/demo.log" || fail "the demo's box was not shown within 60 s:" "$tmp/demo.log"

# Until the screen is drawn: more than a handful of colours, and the same
# picture twice in a row.
colours=0
last=
for _ in $(seq 1 300); do
  kill -0 "$demo_pid" 2>/dev/null || fail "the demo ended:" "$tmp/demo.log"
  if xwd -root -silent -display "$display" >"$tmp/shot.xwd" 2>/dev/null; then
    colours=$(gm identify -format '%k' "$tmp/shot.xwd" 2>/dev/null || echo 0)
    sum=$(md5sum <"$tmp/shot.xwd")
    [ "$colours" -gt 16 ] && [ "$sum" = "$last" ] && break
    last=$sum
  fi
  sleep 0.2
done
[ "$colours" -gt 16 ] || fail "the screenshot of the demo is blank ($colours colours)" "$tmp/demo.log"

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
