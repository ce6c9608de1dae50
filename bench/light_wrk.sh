#!/usr/bin/env bash
# Requests per second of the light routes beside a minimal asynchronous Beast server
# (bench/light_baseline.cpp) answering the very bytes our server answers:
#   GET /v1/user without a session       (the 401 envelope)
#   OPTIONS /v1/user as a CORS preflight  (the preflight answer)
# each with wrk at 16 and at 256 connections.
#
#   bench/light_wrk.sh [BUILD_DIR]    (default build-bench, configured Release here)
#
# Environment: DURATION (default 10s), THREADS (wrk threads, default 2), CONNECTIONS
# (default "16 256").
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "$ROOT" && realpath -m "${1:-$ROOT/build-bench}")"
DURATION="${DURATION:-10s}"
THREADS="${THREADS:-2}"
CONNECTIONS="${CONNECTIONS:-16 256}"

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
bench_build binnacle bench_light_baseline

WORK="$(mktemp -d)"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do stop_pid "$p"; done
  rm -rf "$WORK"
}
trap cleanup EXIT

# The server needs no database or cluster for these routes: both are left unreachable.
bench_dummy_kubeconfig "$WORK/kubeconfig"
cat > "$WORK/app.conf" <<CONF
appname = server
HTTPAddr = 127.0.0.1
HTTPPort = 0
RunMode = prod
LogLevel = 1
sessionname = binnaclesession
SessionProvider = memory
kubeconfig_file = $WORK/kubeconfig
mysqladdr = 127.0.0.1
mysqlport = 1
MaxConnections = 4096
CONF
bench_start_server "$BUILD/binnacle" "$WORK/app.conf" "$WORK/server.log"
PIDS+=("$SERVER_PID")
PORT="${URL##*:}"

PREFLIGHT=(-X OPTIONS -H "Origin: http://127.0.0.1:$PORT" -H "Access-Control-Request-Method: POST")
curl -s -i "http://127.0.0.1:$PORT/v1/user" -o "$WORK/answer"
curl -s -i "${PREFLIGHT[@]}" "http://127.0.0.1:$PORT/v1/user" -o "$WORK/preflight"
grep -q '"code":401' "$WORK/answer" || { echo "no 401 answer:" >&2; cat "$WORK/answer" >&2; exit 1; }

"$BUILD/bench/bench_light_baseline" "$WORK/answer" "$WORK/preflight" 2 >"$WORK/baseline.port" &
PIDS+=($!)
until [[ -s "$WORK/baseline.port" ]]; do sleep 0.1; done
BASE="$(cat "$WORK/baseline.port")"

cat > "$WORK/preflight.lua" <<LUA
wrk.method = "OPTIONS"
wrk.headers["Origin"] = "http://127.0.0.1:$PORT"
wrk.headers["Access-Control-Request-Method"] = "POST"
LUA

rps() {  # port, connections, [script]
  local args=(-t"$THREADS" -c"$2" -d"$DURATION")
  [[ -n "${3:-}" ]] && args+=(-s "$3")
  wrk "${args[@]}" "http://127.0.0.1:$1/v1/user" | awk '/Requests\/sec/ {print $2}'
}

echo "== light routes: binnacle ($BUILD) beside a minimal asynchronous Beast server, wrk -t$THREADS -d$DURATION"
for f in answer preflight; do
  echo "$f answered by both: $(head -n1 "$WORK/$f" | tr -d '\r'), $(stat -c %s "$WORK/$f") bytes, $(grep -ci '^connection: close' "$WORK/$f" || true) 'Connection: close'"
done
for c in $CONNECTIONS; do
  for route in 401 preflight; do
    script=""
    [[ "$route" == preflight ]] && script="$WORK/preflight.lua"
    ours=$(rps "$PORT" "$c" "$script")
    base=$(rps "$BASE" "$c" "$script")
    awk -v r="$route" -v c="$c" -v o="$ours" -v b="$base" 'BEGIN {
      printf "%-9s %4d connections: binnacle %9.0f req/s, baseline %9.0f req/s = %.2fx [goal >= 0.90x: %s]\n",
        r, c, o, b, o / b, (o / b >= 0.9 ? "met" : "NOT met") }'
  done
done
