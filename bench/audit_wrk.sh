#!/usr/bin/env bash
# The audit log at LOG_ROWS records (default 1,000,000), side by side in one run:
#   GET /v1/user                      (writes one audit record, lists the users)
#   GET /v1/log?per_page=10           first page, last page, a name search, a month's time
#                                     search; each with its ratio to /v1/user (goal >= 0.5)
#   audit records written per second  through the model, 16 writers on one pool
#
#   bench/audit_wrk.sh [BUILD_DIR] [BEFORE_BUILD_DIR]
#
# BUILD_DIR (default build-bench) is configured Release with the benchmarks here when it is
# not yet. The log is seeded by SQL in the table as an older server made it (no indexes, no
# counts); the inserts are measured on it first. With BEFORE_BUILD_DIR (a Release build of
# another commit, its binnacle at the top), that server is measured on the same database
# first. Then this server starts, which upgrades the database at start-up (timed), and is
# measured the same way.
#
# Environment: DURATION (default 10s), CONNECTIONS (16), THREADS (2), LOG_ROWS (1000000),
# INSERTS records per insert measurement (20000, best of three runs).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "$ROOT" && realpath -m "${1:-$ROOT/build-bench}")"
BEFORE="${2:+$(realpath -m "$2")}"
DURATION="${DURATION:-10s}"
CONNECTIONS="${CONNECTIONS:-16}"
THREADS="${THREADS:-2}"
LOG_ROWS="${LOG_ROWS:-1000000}"
INSERTS="${INSERTS:-20000}"
# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"

bench_build binnacle bench_audit_insert
if [[ -n "$BEFORE" && ! -x "$BEFORE/binnacle" ]]; then
  echo "no binnacle in $BEFORE" >&2; exit 2
fi

bench_mysql
DB="bench_audit_$$"

WORK="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  stop_pid "$SERVER_PID"
  sql -e "DROP DATABASE IF EXISTS \`$DB\`" || true
  rm -rf "$WORK"
}
trap cleanup EXIT
sql -e "CREATE DATABASE \`$DB\` CHARACTER SET utf8mb4"

# ---- the log, as an older server left it ----
t0=$SECONDS
sql "$DB" <<SQL
CREATE TABLE \`system_log\` (
    \`id\` integer AUTO_INCREMENT NOT NULL PRIMARY KEY,
    \`created_at\` datetime,
    \`updated_at\` datetime,
    \`name\` varchar(255) NOT NULL DEFAULT '',
    \`module\` varchar(255) NOT NULL DEFAULT '',
    \`operation\` varchar(255) NOT NULL DEFAULT '',
    \`agent_ip\` varchar(255),
    \`browser\` varchar(255)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
-- A year of records, one every 31 s, newest now: admin writes 40 %, thirty others 2 % each.
INSERT INTO system_log (created_at, updated_at, name, module, operation, agent_ip, browser)
  SELECT NOW() - INTERVAL (${LOG_ROWS} - seq) * 31 SECOND, NOW() - INTERVAL (${LOG_ROWS} - seq) * 31 SECOND,
         IF(seq % 5 < 2, 'admin', CONCAT('ops', LPAD(seq % 30, 2, '0'))),
         ELT(1 + seq % 8, '用户', '集群', 'BMC', '工作负载', '服务', '存储', 'GlobalAction', '用户'),
         ELT(1 + seq % 8, '用户/获取用户列表', '集群/集群部署状态', 'BMC/获取BMC信息',
             'Deployment/获取Deployment列表', 'Service/获取service列表', 'Secret/获取secret列表',
             'GlobalAction/获取资源的yaml信息', '用户/登录用户'),
         CONCAT('10.0.', seq % 200, '.', seq % 250), 'Mozilla/5.0 (X11; Linux x86_64)'
  FROM seq_1_to_${LOG_ROWS};
SQL
echo "== seeded $LOG_ROWS audit records in $((SECONDS - t0)) s"

# The searches: a user writing 2 % of the records, and a calendar month half a year back.
NAME=ops07
MONTH="$(date -d "$(date +%Y-%m-01) -6 month" +%Y-%m-01)"
MONTH_END="$(date -d "$MONTH +1 month -1 day" +%Y-%m-%d)"
TIME_INFO="${MONTH}%2000:00:00~${MONTH_END}%2023:59:59"

bench_dummy_kubeconfig "$WORK/kubeconfig"
bench_conf "$WORK/app.conf" "$WORK/kubeconfig" "$DB" "CopyRequestBody = true" \
  "mysqlmaxIdle = 16" "mysqlmaxConn = 32"

# Starts the server of build $1 (its start-up may upgrade the database: up to 10 minutes),
# logs in; sets SERVER_PID, URL, COOKIE, STARTUP (seconds to listening).
SERVERS=0
start_server() {
  SERVERS=$((SERVERS + 1))
  local t=$SECONDS
  # In UTC: the time search's text is read in the server's zone, the table holds +08:00.
  BENCH_START_LIMIT=600 bench_start_server "$1/binnacle" "$WORK/app.conf" \
    "$WORK/server-$SERVERS.log" TZ=UTC
  STARTUP=$((SECONDS - t))
  bench_login
}

get() { curl -s --max-time 600 -H "Cookie: binnaclesession=$COOKIE" "$URL$1"; }
total_of() { get "$1" | grep -o '"total":[0-9]*' | cut -d: -f2; }

# Requests per second of wrk on path $1.
rps() {
  local out
  out="$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --timeout 30s \
           -H "Cookie: binnaclesession=$COOKIE" "$URL$1")"
  if grep -q "Non-2xx" <<<"$out"; then echo "non-2xx answers for $1" >&2; fi
  awk '/Requests\/sec/ {print $2}' <<<"$out"
}

# The best of three runs: the machine is shared, and a slow run says more about the others.
inserts() {
  for _ in 1 2 3; do
    "$BUILD/bench/bench_audit_insert" "$MYSQL_HOST" "$MYSQL_PORT" "$MYSQL_USER" \
      "$MYSQL_PASSWORD" "$DB" 16 "$INSERTS" | awk '{print $2}'
  done | sort -n | tail -1
}

LABELS=(user first last name time)
# Measures the running server into the array named $1: /v1/user, then the four lists. The
# last page is taken when it is measured, as /v1/user adds records.
measure() {
  local -n into=$1
  local paths=("/v1/user" "/v1/log?per_page=10" "last"
               "/v1/log?per_page=10&query_option=name&query_info=$NAME"
               "/v1/log?per_page=10&query_option=time&query_info=$TIME_INFO")
  for i in "${!paths[@]}"; do
    if [[ "${paths[$i]}" == last ]]; then
      local total
      total="$(total_of "/v1/log?per_page=10")"
      paths[$i]="/v1/log?per_page=10&current_page=$(((total + 9) / 10))"
    fi
    into[$i]="$(rps "${paths[$i]}")"
    echo "   ${LABELS[$i]}: ${into[$i]} req/s   GET ${paths[$i]}"
  done
}

declare -a BEFORE_RPS=() AFTER_RPS=()
echo "== audit records written per second, the table as an older server left it"
INSERTS_BEFORE="$(inserts)"
echo "   $INSERTS_BEFORE inserts/s"

if [[ -n "$BEFORE" ]]; then
  start_server "$BEFORE"
  echo "== $BEFORE/binnacle (listening after ${STARTUP} s), wrk -t$THREADS -c$CONNECTIONS -d$DURATION"
  measure BEFORE_RPS
  stop_pid "$SERVER_PID"; SERVER_PID=""
fi

start_server "$BUILD"
echo "== $BUILD/binnacle (listening after ${STARTUP} s: its start-up upgraded the database)"
# The answers' totals against the database's own count, before measuring.
for q in "" "&query_option=name&query_info=$NAME" "&query_option=time&query_info=$TIME_INFO"; do
  where="1"
  [[ "$q" == *name* ]] && where="LOWER(name) LIKE '%$NAME%'"
  [[ "$q" == *time* ]] &&
    where="created_at BETWEEN '$MONTH 00:00:00' + INTERVAL 8 HOUR AND '$MONTH_END 23:59:59' + INTERVAL 8 HOUR"
  answered="$(total_of "/v1/log?per_page=10$q")"
  counted="$(sql -N -B "$DB" -e "SELECT COUNT(*) FROM system_log WHERE $where")"
  echo "   total ${q:-(all)}: answered $answered, SELECT COUNT(*) says $counted"
  [[ "$answered" == "$counted" ]] || { echo "totals differ" >&2; exit 1; }
done
measure AFTER_RPS
stop_pid "$SERVER_PID"; SERVER_PID=""

echo "== audit records written per second, the table upgraded (indexes, counting triggers)"
INSERTS_AFTER="$(inserts)"
echo "   $INSERTS_AFTER inserts/s"

echo
echo "== summary at $LOG_ROWS audit records (req/s; ratio to /v1/user of the same server, goal >= 0.5)"
printf "%-22s %14s %8s %14s %8s\n" "" "before" "ratio" "after" "ratio"
for i in "${!LABELS[@]}"; do
  b="${BEFORE_RPS[$i]:-}"; a="${AFTER_RPS[$i]}"
  rb=""; ra=""
  if ((i > 0)); then
    [[ -n "$b" ]] && rb="$(awk -v x="$b" -v y="${BEFORE_RPS[0]}" 'BEGIN {printf "%.2f", x / y}')"
    ra="$(awk -v x="$a" -v y="${AFTER_RPS[0]}" 'BEGIN {printf "%.2f", x / y}')"
  fi
  printf "%-22s %14s %8s %14s %8s\n" "GET ${LABELS[$i]}" "${b:--}" "$rb" "$a" "$ra"
done
printf "%-22s %14s %8s %14s\n" "audit inserts/s" "$INSERTS_BEFORE" "" "$INSERTS_AFTER"
