#!/usr/bin/env bash
# The worst single requests a client could send, against a freshly started server: its
# resident memory before and its peak during each one (bench/hostile_requests.py):
#   sortkeys   GET /v1/cluster/event with 2,600 sort keys over 10,000 events (logged in)
#   bodies     20 anonymous POSTs declaring 64 MiB bodies, sent in full, at once
#   logins     256 wrong-password logins at once
#   aliases    POST /v1/deploybyyaml of a 400-byte YAML document of nested aliases (logged
#              in), given up after LIMIT seconds
#   terminal   a pod terminal sent 100 input messages of 8 MiB
#
#   bench/hostile.sh [BUILD_DIR] [attack...]    (default build-bench, Release; all attacks)
#
# Environment: LIMIT (seconds an attack may run, default 20); MariaDB from the MYSQL_*
# variables when set, else scripts/services.sh starts one. Each attack gets a fresh
# server, so one attack's memory does not hide another's.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "$ROOT" && realpath -m "${1:-$ROOT/build-bench}")"
shift || true
ATTACKS=("$@")
[[ ${#ATTACKS[@]} -gt 0 ]] || ATTACKS=(sortkeys bodies logins aliases terminal)
export LIMIT="${LIMIT:-20}"

if [[ ! -f "$BUILD/build.ninja" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBINNACLE_BENCH=ON \
    -DBINNACLE_TESTS=OFF >/dev/null
fi
ninja -C "$BUILD" -j2 binnacle kubesim >/dev/null

if [[ -z "${MYSQL_HOST:-}" ]]; then
  "$ROOT/scripts/services.sh" start mysql >/dev/null
  # shellcheck disable=SC1091
  source "$ROOT/.run/services.env"
fi
sql() { mariadb --no-defaults --protocol=TCP -h "$MYSQL_HOST" -P "$MYSQL_PORT" -u "$MYSQL_USER" \
          -p"$MYSQL_PASSWORD" "$@"; }

WORK="$(mktemp -d)"
DB="bench_hostile_$$"
KUBESIM_PID=""
SERVER_PID=""
stop_server() {
  if [[ -n "$SERVER_PID" ]]; then kill -9 "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  SERVER_PID=""
}
cleanup() {
  stop_server
  if [[ -n "$KUBESIM_PID" ]]; then kill "$KUBESIM_PID" 2>/dev/null || true; wait "$KUBESIM_PID" 2>/dev/null || true; fi
  sql -e "DROP DATABASE IF EXISTS \`$DB\`" || true
  rm -rf "$WORK"
}
trap cleanup EXIT
sql -e "CREATE DATABASE \`$DB\` CHARACTER SET utf8mb4"

wait_for() {  # description, pid, command...
  local what="$1" pid="$2"
  shift 2
  local deadline=$((SECONDS + 300))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS > deadline)) || ! kill -0 "$pid" 2>/dev/null; then
      echo "$what did not start" >&2
      exit 1
    fi
    sleep 0.2
  done
}

"$BUILD/tools/kubesim/kubesim" --dir "$WORK/ks" --port-file "$WORK/port" \
  --synthetic-nodes 10 --synthetic-pods 1000 --synthetic-events 10000 >"$WORK/kubesim.log" 2>&1 &
KUBESIM_PID=$!
wait_for kubesim "$KUBESIM_PID" bash -c "[[ -s '$WORK/port' ]] && curl -sf --max-time 2 \
  --cacert '$WORK/ks/ca.crt' https://127.0.0.1:\$(cat '$WORK/port')/version"
POD="$(curl -sf --cacert "$WORK/ks/ca.crt" --cert "$WORK/ks/client.crt" --key "$WORK/ks/client.key" \
  "https://127.0.0.1:$(cat "$WORK/port")/api/v1/namespaces/bench-0/pods?limit=1" |
  python3 -c 'import json,sys; p=json.load(sys.stdin)["items"][0]; print(p["metadata"]["name"], p["spec"]["containers"][0]["name"])')"
export POD

start_server() {
  cat > "$WORK/app.conf" <<CONF
appname = server
HTTPAddr = 127.0.0.1
HTTPPort = 0
RunMode = prod
LogLevel = 1
sessionname = binnaclesession
sessiontime = 3600
SessionProvider = memory
admin_username = admin
admin_password = Bench12345
kubeconfig_file = $WORK/ks/kubeconfig
mysqladdr = $MYSQL_HOST
mysqlport = $MYSQL_PORT
mysqlusername = $MYSQL_USER
mysqlpassword = $MYSQL_PASSWORD
mysqldbname = $DB
CONF
  mkdir -p "$WORK/data"
  (cd "$WORK" && BINNACLE_CONFIG="$WORK/app.conf" exec "$BUILD/binnacle" >"$WORK/server.log" 2>&1) &
  SERVER_PID=$!
  wait_for binnacle "$SERVER_PID" grep -q 'binnacle listening on port' "$WORK/server.log"
  export URL="http://127.0.0.1:$(grep -o 'binnacle listening on port [0-9]*' "$WORK/server.log" | grep -o '[0-9]*$')"
  export SERVER_PID
}

echo "binary: $BUILD/binnacle (sources at $(git -C "$BUILD" rev-parse --short HEAD 2>/dev/null || echo '?'))"
printf '%-10s %14s %14s %14s  %s\n' attack "RSS before" "peak during" growth note
for a in "${ATTACKS[@]}"; do
  start_server
  python3 "$ROOT/bench/hostile_requests.py" "$a"
  stop_server
done
