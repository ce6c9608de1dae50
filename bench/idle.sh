#!/usr/bin/env bash
# Thousands of idle browsers: the server holds IDLE idle keep-alive connections (each made
# one request, then fell silent) and WEBSOCKETS open live-log WebSockets while another
# client sends a stream of requests (GET /v1/user without a session: the 401 envelope),
# first on one keep-alive connection, then a connection per request. Prints how many were
# held, the stream's latency and the server's resident memory per idle connection, beside
# the goals.
#
#   bench/idle.sh [BUILD_DIR]    (default build-bench, configured Release here)
#
# Environment: IDLE (default 5000), WEBSOCKETS (default 200), REQUESTS (default 2000),
# MAX_CONNECTIONS (MaxConnections of the server; unset: the server's default).
# Needs MariaDB (scripts/services.sh starts it) for the login the WebSockets use.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "$ROOT" && realpath -m "${1:-$ROOT/build-bench}")"
IDLE="${IDLE:-5000}"
WEBSOCKETS="${WEBSOCKETS:-200}"
REQUESTS="${REQUESTS:-2000}"

# Every connection is a descriptor on both sides.
ulimit -n "$(ulimit -Hn)"
if (($(ulimit -n) < IDLE + WEBSOCKETS + 64)); then
  echo "the descriptor limit $(ulimit -n) is too low for $IDLE + $WEBSOCKETS connections" >&2
  exit 1
fi

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
# The client is built from this tree; the server may be another build (BUILD_DIR).
CLIENT_BUILD="$ROOT/build-bench"
BUILD="$CLIENT_BUILD" bench_build bench_idle_client
[[ "$BUILD" == "$CLIENT_BUILD" ]] || bench_build binnacle

bench_mysql
DB="bench_idle_$$"

WORK="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  stop_pid "$SERVER_PID"
  sql -e "DROP DATABASE IF EXISTS \`$DB\`" || true
  rm -rf "$WORK"
}
trap cleanup EXIT
sql -e "CREATE DATABASE \`$DB\` CHARACTER SET utf8mb4"

# No cluster is needed: the API server's address is left unreachable. The WebSockets are
# pinged far less often than the run lasts, so a client that reads nothing keeps them.
bench_dummy_kubeconfig "$WORK/kubeconfig"
bench_conf "$WORK/app.conf" "$WORK/kubeconfig" "$DB" "WebSocketPingInterval = 600" \
  "${MAX_CONNECTIONS:+MaxConnections = $MAX_CONNECTIONS}"
# The live log of cluster 1 is what each WebSocket follows.
mkdir -p "$WORK/data"
echo "deployment started" > "$WORK/data/1.log"

bench_start_server "$BUILD/binnacle" "$WORK/app.conf" "$WORK/server.log"
PORT="${URL##*:}"
bench_login
# Warm the paths the stream takes before the first memory reading.
for _ in 1 2 3; do curl -s -o /dev/null "$URL/v1/user"; done

"$CLIENT_BUILD/bench/bench_idle_client" "$PORT" "$SERVER_PID" "$IDLE" "$WEBSOCKETS" \
  /v1/cluster/deploylog/1 "binnaclesession=$COOKIE" "$REQUESTS" >"$WORK/figures"

echo "== idle browsers: binnacle ($BUILD), $IDLE idle keep-alive connections and $WEBSOCKETS live-log WebSockets held while another client sends $REQUESTS requests"
awk -F= -v idle="$IDLE" -v ws="$WEBSOCKETS" '{ f[$1] = $2 } END {
  printf "held: %d of %d idle connections (%d still answering at the end, %d refused), %d of %d WebSockets [goal: all: %s]\n",
    f["idle_held"], idle, f["idle_answering"], f["idle_refused"], f["websockets_held"], ws,
    (f["idle_held"] == idle && f["idle_answering"] == idle && f["websockets_held"] == ws ? "met" : "NOT met")
  split("keepalive fresh", names, " ")
  for (i = 1; i <= 2; i++) {
    n = names[i]
    printf "%-9s stream: %d requests (%d failed), p50 %.2f ms, p99 %.2f ms, max %.2f ms [goal p99 <= 100 ms: %s]\n",
      n, f[n "_requests"], f[n "_failed"], f[n "_p50_ms"], f[n "_p99_ms"], f[n "_max_ms"],
      (f[n "_failed"] == 0 && f[n "_p99_ms"] <= 100 ? "met" : "NOT met")
  }
  per_idle = (f["rss_idle_kib"] - f["rss_ws_kib"]) / idle
  printf "server RSS: %.1f MiB at start, %.1f MiB with the WebSockets (%.1f KiB each), %.1f MiB with the idle connections as well\n",
    f["rss_start_kib"] / 1024, f["rss_ws_kib"] / 1024, (f["rss_ws_kib"] - f["rss_start_kib"]) / ws,
    f["rss_idle_kib"] / 1024
  printf "server threads: %d at start, %d with the WebSockets, %d with the idle connections as well\n",
    f["threads_start"], f["threads_ws"], f["threads_idle"]
  printf "RSS per idle connection: %.2f KiB (all growth over idle connections: %.2f KiB) [goal <= 32 KiB: %s]\n",
    per_idle, (f["rss_idle_kib"] - f["rss_start_kib"]) / idle, (per_idle <= 32 ? "met" : "NOT met")
}' "$WORK/figures"
