#!/usr/bin/env bash
# The configuration window on a real X server: starts Xvfb on a free
# display, runs "VYNConnectServer cfg" on it with a settings file of its own,
# takes a screenshot with xwd, converts it with GraphicsMagick, checks that
# it is not blank and keeps it. Stops exactly what it started, by pid.
#
#   cfg-screenshot.sh BIN_DIR OUTPUT.png
#   (BIN_DIR holds VYNConnectServer and VYNConnectServerCfg)
set -euo pipefail
. "$(dirname "$0")/screenshot-lib.sh"
bin=$1
out=$2
tmp=$(mktemp -d)
xvfb_pid=
cfg_pid=

cleanup() {
  stop_pid "$cfg_pid"
  stop_pid "$xvfb_pid"
  rm -rf "$tmp"
}
trap cleanup EXIT

start_xvfb "$tmp"

printf '[BancoSql]\nDriverName=PG\nDataBase=juv\nServer=127.0.0.1,5432\nUser=vyn\n\n[Mensageria]\nEndereco=127.0.0.1\n' \
  >"$tmp/VYNConnectServer.ini"
# The server hands over to the window in its own process: the same pid.
env -u QT_QPA_PLATFORM DISPLAY="$display" "$bin/VYNConnectServer" cfg --config "$tmp/VYNConnectServer.ini" \
  >"$tmp/cfg.log" 2>&1 &
cfg_pid=$!

if ! wait_drawn "$tmp/shot.xwd" "$cfg_pid"; then
  echo "the screenshot of the configuration window is blank ($colours colours), or the window ended" >&2
  cat "$tmp/cfg.log" >&2
  exit 1
fi
mkdir -p "$(dirname "$out")"
gm convert "$tmp/shot.xwd" "$out"
echo "configuration window: $out ($colours colours)"
