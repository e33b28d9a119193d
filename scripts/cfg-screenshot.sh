#!/usr/bin/env bash
# The configuration window on a real X server: starts Xvfb on a free
# display, runs "VYNConnectServer cfg" on it with a settings file of its own,
# takes a screenshot with xwd, converts it with GraphicsMagick, checks that
# it is not blank and keeps it. Stops exactly what it started, by pid.
#
#   cfg-screenshot.sh BIN_DIR OUTPUT.png
#   (BIN_DIR holds VYNConnectServer and VYNConnectServerCfg)
set -euo pipefail
bin=$1
out=$2
tmp=$(mktemp -d)
xvfb_pid=
cfg_pid=

stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$cfg_pid"
  stop "$xvfb_pid"
  rm -rf "$tmp"
}
trap cleanup EXIT

# -displayfd: Xvfb takes a free display and writes its number once it serves.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 300); do
  [ -s "$tmp/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$tmp/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$tmp/display" ] || { echo "Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
display=":$(tr -d '[:space:]' <"$tmp/display")"

printf '[BancoSql]\nDriverName=PG\nDataBase=juv\nServer=127.0.0.1,5432\nUser=vyn\n\n[Mensageria]\nEndereco=127.0.0.1\n' \
  >"$tmp/VYNConnectServer.ini"
# The server hands over to the window in its own process: the same pid.
env -u QT_QPA_PLATFORM DISPLAY="$display" "$bin/VYNConnectServer" cfg --config "$tmp/VYNConnectServer.ini" \
  >"$tmp/cfg.log" 2>&1 &
cfg_pid=$!

# Until the window is drawn: more than a handful of colours on the screen.
colours=0
for _ in $(seq 1 300); do
  kill -0 "$cfg_pid" 2>/dev/null || { echo "the window ended" >&2; cat "$tmp/cfg.log" >&2; exit 1; }
  if xwd -root -silent -display "$display" >"$tmp/shot.xwd" 2>/dev/null; then
    colours=$(gm identify -format '%k' "$tmp/shot.xwd" 2>/dev/null || echo 0)
    [ "$colours" -gt 16 ] && break
  fi
  sleep 0.2
done
if [ "$colours" -le 16 ]; then
  echo "the screenshot of the configuration window is blank ($colours colours)" >&2
  cat "$tmp/cfg.log" >&2
  exit 1
fi
mkdir -p "$(dirname "$out")"
gm convert "$tmp/shot.xwd" "$out"
echo "configuration window: $out ($colours colours)"
