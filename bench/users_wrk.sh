#!/usr/bin/env bash
# Requests per second of two logged-in, database-backed reads with wrk:
#   GET /v1/user              (writes one audit record, lists enabled users)
#   GET /v1/log?per_page=10   (count + newest-first page of the audit log)
#
#   bench/users_wrk.sh [BUILD_DIR]    (default build-bench, configured Release here)
#
# Environment: DURATION (default 10s), CONNECTIONS (default 16), THREADS (default 2),
# LOG_ROWS audit records seeded before the run (default 10000).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "$ROOT" && realpath -m "${1:-$ROOT/build-bench}")"
DURATION="${DURATION:-10s}"
CONNECTIONS="${CONNECTIONS:-16}"
THREADS="${THREADS:-2}"
LOG_ROWS="${LOG_ROWS:-10000}"

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
bench_build binnacle
bench_mysql
DB="bench_users_$$"

WORK="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  stop_pid "$SERVER_PID"
  sql -e "DROP DATABASE IF EXISTS \`$DB\`" || true
  rm -rf "$WORK"
}
trap cleanup EXIT
sql -e "CREATE DATABASE \`$DB\` CHARACTER SET utf8mb4"

bench_dummy_kubeconfig "$WORK/kubeconfig"
bench_conf "$WORK/app.conf" "$WORK/kubeconfig" "$DB" "CopyRequestBody = true" \
  "mysqlmaxIdle = 16" "mysqlmaxConn = 32"
bench_start_server "$BUILD/binnacle" "$WORK/app.conf" "$WORK/server.log" ASAN_OPTIONS=detect_leaks=0

# Seed the audit log so the count and the page work on a realistic table.
sql "$DB" -e "INSERT INTO system_log (created_at, updated_at, name, module, operation, agent_ip, browser)
  SELECT NOW() - INTERVAL seq SECOND, NOW(), 'admin', '用户', '用户/获取用户列表', '10.0.0.1', 'wrk'
  FROM seq_1_to_${LOG_ROWS}"

bench_login
check="$(curl -s -H "Cookie: binnaclesession=$COOKIE" "$URL/v1/log?per_page=10" | head -c 20)"
[[ "$check" == '{"code":200'* ]] || { echo "not logged in: $check" >&2; exit 1; }

echo "== binnacle ($BUILD), wrk -t$THREADS -c$CONNECTIONS -d$DURATION, $LOG_ROWS seeded audit records"
for path in "/v1/user" "/v1/log?per_page=10"; do
  echo "-- GET $path"
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" -H "Cookie: binnaclesession=$COOKIE" "$URL$path" |
    grep -E "Requests/sec|Latency|Non-2xx|Socket errors"
done
