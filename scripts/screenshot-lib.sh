# Shared by the screenshot scripts (sourced): processes started and stopped
# by pid, a private Xvfb, and the wait for a drawn screen.

# SIGTERM to one process we started; SIGKILL if it is still there after 30 s.
stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
}

# True once the command succeeds, tried every 0.1 s for the given seconds;
# false at once when the process ended.
wait_until() {
  local seconds=$1 pid=$2
  shift 2
  for _ in $(seq 1 $((seconds * 10))); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  "$@"
}

# Xvfb on a free display (-displayfd: it writes the number once it serves):
# sets xvfb_pid and display, its log in DIR/xvfb.log.
start_xvfb() {
  local dir=$1
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  xvfb_pid=$!
  if ! wait_until 30 "$xvfb_pid" test -s "$dir/display"; then
    echo "Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    return 1
  fi
  display=":$(tr -d '[:space:]' <"$dir/display")"
}

# Screenshots of the display into FILE until it is drawn: more than a
# handful of colours, and the same picture twice in a row. Sets colours;
# false when PID ends first or it stays blank for 60 s.
wait_drawn() {
  local file=$1 pid=$2 last= sum
  colours=0
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || return 1
    if xwd -root -silent -display "$display" >"$file" 2>/dev/null; then
      colours=$(gm identify -format '%k' "$file" 2>/dev/null || echo 0)
      sum=$(md5sum <"$file")
      [ "$colours" -gt 16 ] && [ "$sum" = "$last" ] && return 0
      last=$sum
    fi
    sleep 0.2
  done
  return 1
}
