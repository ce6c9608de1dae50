#!/usr/bin/env bash
# The deployment views on synthetic clusters: wall time and memory of
#   GET /v1/deployment?itemsPerPage=10&page=1&sortBy=d,creationTimestamp  (the console's first page)
#   GET /v1/deployment                                                    (everything, unpaged)
#   GET /v1/deployment/bench-0/app-0/pod                                  (one deployment's pods)
# each beside (a) the raw transfer of the lists the view fetches, with curl from the same
# kubesim one after the other, and (b) `kubectl get deploy,rs,pods,events -A -o json`.
#
#   bench/views.sh [BUILD_DIR]     (default build-bench; configured Release here)
#
# Environment: SIZES (default "10000 50000" pods; one deployment and replica set per 10
# pods, one event per pod), RUNS (timed runs per figure, median reported; default 5),
# REPEATS (requests for the leak check; default 20), TUNABLES (GLIBC_TUNABLES for the server,
# e.g. "glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=131072"), COMPRESS
# (1: the server asks kubesim for gzip, as it does by default, and curl asks too; default 0:
# both ask for plain answers, the kubeconfig saying disable-compression). MariaDB:
# the MYSQL_* variables when set (e.g. from a services.env), else scripts/services.sh
# starts one. Each figure is taken on a freshly started server: the peak first (its first
# request), then the times, then the repeats.
#
# Goals: view wall time <= 1.25x the raw transfer of its lists; peak RSS growth during one
# request <= 1x the JSON the view fetched; no RSS growth across REPEATS requests.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "$ROOT" && realpath -m "${1:-$ROOT/build-bench}")"
SIZES="${SIZES:-10000 50000}"
RUNS="${RUNS:-5}"
REPEATS="${REPEATS:-20}"
TUNABLES="${TUNABLES:-}"
COMPRESS="${COMPRESS:-0}"
CURL_COMPRESS=()
[[ "$COMPRESS" == 1 ]] && CURL_COMPRESS=(--compressed)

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
DB="bench_views_$$"
KUBESIM_PID=""
SERVER_PID=""
stop_server() {
  if [[ -n "$SERVER_PID" ]]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  SERVER_PID=""
}
stop() {
  stop_server
  if [[ -n "$KUBESIM_PID" ]]; then kill "$KUBESIM_PID" 2>/dev/null || true; wait "$KUBESIM_PID" 2>/dev/null || true; fi
  KUBESIM_PID=""
}
cleanup() {
  stop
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

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
kib() { awk -v k="$1" '/^'"$1"':/ { print $2 }' "/proc/$SERVER_PID/status"; }

start_cluster() {  # pods
  local pods="$1"
  rm -rf "$WORK/ks" "$WORK/port"
  "$BUILD/tools/kubesim/kubesim" --dir "$WORK/ks" --port-file "$WORK/port" \
    --synthetic-nodes 100 --synthetic-pods "$pods" --synthetic-events "$pods" \
    >"$WORK/kubesim.log" 2>&1 &
  KUBESIM_PID=$!
  wait_for kubesim "$KUBESIM_PID" bash -c "[[ -s '$WORK/port' ]] && curl -sf --max-time 2 \
    --cacert '$WORK/ks/ca.crt' https://127.0.0.1:\$(cat '$WORK/port')/version"
  KURL="https://127.0.0.1:$(cat "$WORK/port")"
  if [[ "$COMPRESS" != 1 ]]; then
    sed -i 's/^\(    server: .*\)$/\1\n    disable-compression: true/' "$WORK/ks/kubeconfig"
  fi
}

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
  (cd "$WORK" && GLIBC_TUNABLES="$TUNABLES" BINNACLE_CONFIG="$WORK/app.conf" \
     exec "$BUILD/binnacle" >"$WORK/server.log" 2>&1) &
  SERVER_PID=$!
  wait_for binnacle "$SERVER_PID" grep -q 'binnacle listening on port' "$WORK/server.log"
  URL="http://127.0.0.1:$(grep -o 'binnacle listening on port [0-9]*' "$WORK/server.log" | grep -o '[0-9]*$')"
  COOKIE="$(curl -s -c - -o /dev/null -X POST "$URL/v1/user/login" \
    -d '{"username":"admin","password":"Bench12345"}' | awk '$6 == "binnaclesession" {print $7}')"
  [[ -n "$COOKIE" ]] || { echo "login failed" >&2; exit 1; }
}

KCURL() { curl -sf "${CURL_COMPRESS[@]}" --max-time 300 --cacert "$WORK/ks/ca.crt" --cert "$WORK/ks/client.crt" \
            --key "$WORK/ks/client.key" "$@"; }

# Seconds and bytes of fetching the given kubesim paths one after the other (median of RUNS).
raw_transfer() {
  local bytes=0 times=()
  for ((r = 0; r < RUNS; r++)); do
    local total=0
    bytes=0
    for p in "$@"; do
      read -r t b < <(KCURL -o /dev/null -w '%{time_total} %{size_download}\n' "$KURL$p")
      total=$(awk -v a="$total" -v b="$t" 'BEGIN { print a + b }')
      bytes=$((bytes + b))
    done
    times+=("$total")
  done
  echo "$(printf '%s\n' "${times[@]}" | median) $bytes"
}

# Bytes of JSON (inflated) of the given kubesim paths.
json_bytes() {
  local total=0
  for p in "$@"; do
    total=$((total + $(curl -sf --max-time 300 --cacert "$WORK/ks/ca.crt" --cert "$WORK/ks/client.crt"       --key "$WORK/ks/client.key" -o /dev/null -w '%{size_download}' "$KURL$p")))
  done
  echo "$total"
}

# Per list: seconds and bytes of one curl (the first run; for the report).
each_list() {
  for p in "$@"; do
    read -r t b < <(KCURL -o /dev/null -w '%{time_total} %{size_download}\n' "$KURL$p")
    printf '    %-55s %8.3f s %12d bytes\n' "$p" "$t" "$b"
  done
}

view_time() {  # path -> median seconds, bytes answered
  local times=() b=0
  for ((r = 0; r < RUNS; r++)); do
    read -r t b < <(curl -s -o /dev/null -w '%{time_total} %{size_download}\n' \
      -H "Cookie: binnaclesession=$COOKIE" "$URL$1")
    times+=("$t")
  done
  echo "$(printf '%s\n' "${times[@]}" | median) $b"
}

# Peak RSS growth (KiB) of one request: the peak is reset just before it.
peak_growth() {
  local before
  before=$(kib VmRSS)
  echo 5 >"/proc/$SERVER_PID/clear_refs"
  curl -s -o /dev/null -H "Cookie: binnaclesession=$COOKIE" "$URL$1"
  echo $(($(kib VmHWM) - before))
}

# RSS (KiB) after REPEATS requests and after REPEATS more, each read once the server has
# settled (the answer is sent before the request's memory is freed).
leak_check() {
  local first
  for ((r = 0; r < REPEATS; r++)); do
    curl -s -o /dev/null -H "Cookie: binnaclesession=$COOKIE" "$URL$1"
  done
  sleep 1
  first=$(kib VmRSS)
  for ((r = 0; r < REPEATS; r++)); do
    curl -s -o /dev/null -H "Cookie: binnaclesession=$COOKIE" "$URL$1"
  done
  sleep 1
  echo "$first $(kib VmRSS)"
}

report() {  # label, view path, kubesim paths...
  local label="$1" path="$2"
  shift 2
  start_server
  local growth leak
  growth=$(peak_growth "$path")
  read -r raw bytes < <(raw_transfer "$@")
  read -r view answered < <(view_time "$path")
  leak=$(leak_check "$path")
  stop_server
  echo "-- $label: GET $path"
  echo "  lists fetched by the view, one curl each:"
  each_list "$@"
  awk -v raw="$raw" -v bytes="$bytes" -v json="$(json_bytes "$@")" -v view="$view" -v ans="$answered" -v g="$growth" \
      -v leak="$leak" -v kubectl="$KUBECTL_S" -v reps="$REPEATS" 'BEGIN {
    split(leak, l, " ")
    printf "  raw transfer of those lists (curl, one after the other): %.3f s, %.1f MB on the wire\n", raw, bytes / 1e6
    printf "  view: %.3f s (answer %.1f KB) = %.2fx the raw transfer [goal <= 1.25x: %s]\n",
      view, ans / 1e3, view / raw, view / raw <= 1.25 ? "met" : "NOT met"
    printf "  kubectl get deploy,rs,pods,events -A -o json: %.3f s (view = %.2fx)\n", kubectl, view / kubectl
    printf "  peak RSS growth during the first request: %.1f MB = %.2fx the JSON fetched [goal <= 1x: %s]\n",
      g / 1024, g * 1024 / json, g * 1024 / json <= 1 ? "met" : "NOT met"
    printf "  RSS after %d more requests %.1f MB, after %d more %.1f MB: growth %+d KB [goal 0: %s]\n",
      reps, l[1] / 1024, reps, l[2] / 1024, l[2] - l[1], l[2] - l[1] <= 0 ? "met" : "NOT met"
  }'
}

for pods in $SIZES; do
  start_cluster "$pods"
  echo "== $pods pods, $((pods / 10)) deployments and replica sets, $pods events, 100 nodes ($BUILD${TUNABLES:+, GLIBC_TUNABLES=$TUNABLES}, $([[ "$COMPRESS" == 1 ]] && echo gzip || echo plain) answers)"
  t0=$(date +%s.%N)
  kubectl --kubeconfig "$WORK/ks/kubeconfig" --cache-dir "$WORK/kcache" --request-timeout=300s \
    get deploy,rs,pods,events -A -o json >"$WORK/kubectl.json"
  KUBECTL_S=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
  echo "kubectl get deploy,rs,pods,events -A -o json: $KUBECTL_S s, $(stat -c %s "$WORK/kubectl.json") bytes"
  LISTS=(/apis/apps/v1/deployments /api/v1/pods /api/v1/events /apis/apps/v1/replicasets)
  report "first page" "/v1/deployment?itemsPerPage=10&page=1&sortBy=d,creationTimestamp" "${LISTS[@]}"
  report "unpaged" "/v1/deployment" "${LISTS[@]}"
  report "one deployment's pods" "/v1/deployment/bench-0/app-0/pod" \
    /apis/apps/v1/namespaces/bench-0/deployments/app-0 /api/v1/namespaces/bench-0/pods \
    /apis/apps/v1/namespaces/bench-0/replicasets /api/v1/namespaces/bench-0/events
  stop
done
