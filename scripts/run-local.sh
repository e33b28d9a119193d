#!/usr/bin/env bash
# Runs the server on local defaults: a private broker and PostgreSQL cluster
# holding a sample plant (vyn-local-services), the router stand-in on that
# broker, and the server in the foreground with its log on the terminal.
# Ctrl-C, or the server's own exit, stops everything this script started.
# Arguments are passed on to the server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${VYN_BUILD_DIR:-$root/build}/normal
# The services tool needs the tests' support library. clang, as the tests
# are built: the order in which a compiler evaluates a call's arguments is
# its own, so the program that runs is compiled the way the tested one was.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DVYN_TESTS=ON >/dev/null
targets=(VYNConnectServer vyn-local-services vyn-router-standin vyn-send vyn-dbthreads vyn-tb)
# The desktop framework's demo exists only where Qt 6 Widgets was found.
demo=no
if grep -q '^vyn-ui-demo:' <<<"$(cmake --build "$build" --target help)"; then
  targets+=(vyn-ui-demo)
  demo=yes
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

server=$build/src/server/VYNConnectServer
tools=$build/tools
work=$(mktemp -d /tmp/vyn-local-XXXXXX)
ini=$work/VYNConnectServer.ini
services_pid="" router_pid="" router_tail_pid="" server_pid=""

# True while the process runs (a child that exited but was not waited for
# yet still answers kill -0).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

# SIGTERM to one process we started; SIGKILL if it is still there after the
# given number of seconds.
stop() {
  local pid=$1 seconds=$2 i
  [ -n "$pid" ] || return 0
  if running "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < seconds * 10; i++)); do
      running "$pid" || break
      sleep 0.1
    done
    if running "$pid"; then
      echo "run-local: process $pid did not stop; killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  trap '' INT TERM HUP  # a second Ctrl-C must not cut the clean-up short
  # The server first, while its database and broker are still there.
  stop "$server_pid" 30
  stop "$router_pid" 10
  stop "$router_tail_pid" 2
  stop "$services_pid" 40
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fail() {
  echo "run-local: $1" >&2
  [ -f "$2" ] && sed 's/^/  | /' "$2" >&2
  exit 1
}

echo "== starting the local services"
# Its broker runs with the tuning of packaging/mosquitto/vyn.conf
# (set_tcp_nodelay), as a plant's broker would.
# Its own process group: a Ctrl-C in this terminal does not reach it; it is
# stopped (after the server) by the clean-up above.
"$tools/vyn-local-services" --ini "$ini" --ready "$work/ready" >"$work/services.log" 2>&1 &
services_pid=$!
for ((i = 0; i < 1200; i++)); do
  [ -f "$work/ready" ] && break
  running "$services_pid" || fail "the local services did not start:" "$work/services.log"
  sleep 0.1
done
[ -f "$work/ready" ] || fail "the local services were not ready within 120 s:" "$work/services.log"
value() { sed -n "s/^$1=//p" "$work/ready"; }
broker_port=$(value BROKER_PORT)
pg_port=$(value PG_PORT)
pg_user=$(value PG_USER)
pg_socket=$(value PG_SOCKET_DIR)
database=$(value DATABASE)
plant=$(value PLANT)
plant_database=$(value PLANT_DATABASE)
# The settings file takes router messages only from this client ID.
router_id=$(value ROUTER_ID)

"$tools/vyn-router-standin" --host 127.0.0.1 --port "$broker_port" --id "$router_id" \
  >"$work/router.log" 2>&1 &
router_pid=$!
# Its output goes on reaching the terminal; the tail ends with it.
tail --pid="$router_pid" -n +1 -f "$work/router.log" >&2 &
router_tail_pid=$!
for ((i = 0; i < 100; i++)); do
  grep -q '^vyn-router-standin: ' "$work/router.log" && break
  running "$router_pid" || fail "the router stand-in did not start:" "$work/router.log"
  sleep 0.1
done
grep -q '^vyn-router-standin: ' "$work/router.log" ||
  fail "the router stand-in did not start within 10 s:" "$work/router.log"

cat <<EOF
== local services up
   broker           127.0.0.1:$broker_port (anonymous; set_tcp_nodelay as packaging/mosquitto/vyn.conf)
   PostgreSQL 15    127.0.0.1:$pg_port, user $pg_user
                    default database $database; plant $plant in database $plant_database
                    psql -h $pg_socket -p $pg_port -U $pg_user $plant_database
   router stand-in  on the broker as $router_id ([Mensageria] RouterIDs)
   settings file    $ini
   server log       $(dirname "$server")/Log
Send the server a message from another terminal, e.g. its version:
   $tools/vyn-send --port $broker_port versao get
Run the plant's database threads once (the server starts none): indicators, then the
task lists (the server is told to push them), and the statistics:
   $tools/vyn-dbthreads --config $ini --alias $plant --thread indicadores,ddo,estatisticas --once
Open a table of the plant through the framework's dataset wrapper (its VYN.ini alias):
   $tools/vyn-tb --ini $work --index "COD_EMPRESA;CODIGO" $plant TFAMILIA
EOF
if [ "$demo" = yes ]; then
  cat <<EOF
Open the desktop framework's demo, a product screen of the plant, on its VYN.ini,
or (--orders) its order grid with saved views, (--search KIND) a search window,
(--advanced-search) the orders' advanced search, or (--screen) a base-form screen
with a user-defined field:
   $tools/vyn-ui-demo --ini $work --alias $plant
   $tools/vyn-ui-demo --ini $work --alias $plant --orders
   $tools/vyn-ui-demo --ini $work --alias $plant --search tpProcessoProdutivo
   $tools/vyn-ui-demo --ini $work --alias $plant --advanced-search
   $tools/vyn-ui-demo --ini $work --alias $plant --screen
EOF
fi
echo "== starting the server (Ctrl-C stops it and everything above)"

"$server" --config "$ini" logtela "$@" &
server_pid=$!
rc=0
wait "$server_pid" || rc=$?
server_pid=""
echo "run-local: the server exited with status $rc"
exit "$rc"
