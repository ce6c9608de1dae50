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

if [[ ! -x "$BUILD/binnacle" ]]; then
  if [[ ! -f "$BUILD/build.ninja" ]]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBINNACLE_TESTS=OFF >/dev/null
  fi
  ninja -C "$BUILD" -j2 binnacle >/dev/null
fi

"$ROOT/scripts/services.sh" start mysql >/dev/null
# shellcheck disable=SC1091
source "$ROOT/.run/services.env"
DB="bench_users_$$"
sql() { mariadb --no-defaults --protocol=TCP -h "$MYSQL_HOST" -P "$MYSQL_PORT" -u "$MYSQL_USER" \
          -p"$MYSQL_PASSWORD" "$@"; }

WORK="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  if [[ -n "$SERVER_PID" ]]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  sql -e "DROP DATABASE IF EXISTS \`$DB\`" || true
  rm -rf "$WORK"
}
trap cleanup EXIT
sql -e "CREATE DATABASE \`$DB\` CHARACTER SET utf8mb4"

cat > "$WORK/kubeconfig" <<'YAML'
apiVersion: v1
kind: Config
current-context: dummy
clusters:
- name: dummy
  cluster:
    server: https://127.0.0.1:1
    insecure-skip-tls-verify: true
users:
- name: dummy
  user:
    token: dummy-token
contexts:
- name: dummy
  context:
    cluster: dummy
    user: dummy
YAML
cat > "$WORK/app.conf" <<CONF
appname = server
HTTPAddr = 127.0.0.1
HTTPPort = 0
RunMode = prod
CopyRequestBody = true
LogLevel = 1
sessionname = binnaclesession
sessiontime = 3600
SessionProvider = memory
admin_username = admin
admin_password = Bench12345
kubeconfig_file = $WORK/kubeconfig
mysqladdr = $MYSQL_HOST
mysqlport = $MYSQL_PORT
mysqlusername = $MYSQL_USER
mysqlpassword = $MYSQL_PASSWORD
mysqldbname = $DB
mysqlmaxIdle = 16
mysqlmaxConn = 32
CONF

(cd "$WORK" && BINNACLE_CONFIG="$WORK/app.conf" ASAN_OPTIONS=detect_leaks=0 \
   exec "$BUILD/binnacle" >"$WORK/server.log" 2>&1) &
SERVER_PID=$!
deadline=$((SECONDS + 60))
PORT=""
until [[ -n "$PORT" ]]; do
  PORT="$(grep -o 'binnacle listening on port [0-9]*' "$WORK/server.log" 2>/dev/null | grep -o '[0-9]*$' || true)"
  if ((SECONDS > deadline)) || ! kill -0 "$SERVER_PID" 2>/dev/null; then
    echo "server did not start:" >&2; cat "$WORK/server.log" >&2; exit 1
  fi
  sleep 0.2
done
URL="http://127.0.0.1:$PORT"

# Seed the audit log so the count and the page work on a realistic table.
sql "$DB" -e "INSERT INTO system_log (created_at, updated_at, name, module, operation, agent_ip, browser)
  SELECT NOW() - INTERVAL seq SECOND, NOW(), 'admin', '用户', '用户/获取用户列表', '10.0.0.1', 'wrk'
  FROM seq_1_to_${LOG_ROWS}"

COOKIE="$(curl -s -c - -o /dev/null -X POST "$URL/v1/user/login" \
  -d '{"username":"admin","password":"Bench12345"}' | awk '$6 == "binnaclesession" {print $7}')"
[[ -n "$COOKIE" ]] || { echo "login failed" >&2; exit 1; }
check="$(curl -s -H "Cookie: binnaclesession=$COOKIE" "$URL/v1/log?per_page=10" | head -c 20)"
[[ "$check" == '{"code":200'* ]] || { echo "not logged in: $check" >&2; exit 1; }

echo "== binnacle ($BUILD), wrk -t$THREADS -c$CONNECTIONS -d$DURATION, $LOG_ROWS seeded audit records"
for path in "/v1/user" "/v1/log?per_page=10"; do
  echo "-- GET $path"
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" -H "Cookie: binnaclesession=$COOKIE" "$URL$path" |
    grep -E "Requests/sec|Latency|Non-2xx|Socket errors"
done
