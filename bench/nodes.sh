#!/usr/bin/env bash
# The node list and the cluster summary on a synthetic cluster with the metrics sidecar up:
# wall time and memory of
#   GET /v1/node           (every node: one pod list per node, metrics per node from the sidecar)
#   GET /v1/cluster/info   (version, all nodes, and the pod count from a list of one pod)
#   GET /v1/cluster/info?filterBy=name,app   (a filter: every pod is fetched and filtered)
# each beside the raw transfer of what the view fetches from the same kubesim, with one
# curl process reusing its connection (the lists, and for the node list the sidecar
# answers, one after the other).
#
#   bench/nodes.sh [BUILD_DIR]     (default build-release; configured Release here)
#
# Environment: NODES (default 1000), PODS (default 50000), RUNS (timed runs per figure,
# median reported; default 3), VIEWS (default "node info info-filtered"), COMPRESS (1: the
# server and curl ask for gzip answers; default 0: plain, the kubeconfig saying
# disable-compression). MariaDB: the MYSQL_* variables when set (e.g. from a
# services.env), else scripts/services.sh starts one. Each figure is taken on a freshly
# started server: the peak first (its first request), then the times.
#
# Goals: view wall time <= 1.25x the raw transfer of what it fetches; peak RSS growth
# during one request <= 1x the JSON it fetched.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "$ROOT" && realpath -m "${1:-$ROOT/build-release}")"
NODES="${NODES:-1000}"
PODS="${PODS:-50000}"
RUNS="${RUNS:-3}"
VIEWS="${VIEWS:-node info info-filtered}"
COMPRESS="${COMPRESS:-0}"
CURL_COMPRESS=()
[[ "$COMPRESS" == 1 ]] && CURL_COMPRESS=(--compressed)

if [[ ! -f "$BUILD/build.ninja" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBINNACLE_TESTS=OFF >/dev/null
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
DB="bench_nodes_$$"
KUBESIM_PID=""
SERVER_PID=""
stop_server() {
  if [[ -n "$SERVER_PID" ]]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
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
  local deadline=$((SECONDS + 600))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS > deadline)) || ! kill -0 "$pid" 2>/dev/null; then
      echo "$what did not come up" >&2
      exit 1
    fi
    sleep 0.5
  done
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
kib() { awk '/^'"$1"':/ { print $2 }' "/proc/$SERVER_PID/status"; }

# The synthetic cluster plus the sidecar's service (which makes its proxy path exist).
mkdir -p "$WORK/sidecar"
cp "$ROOT/tools/kubesim/fixtures/demo/00-namespaces.yaml" \
   "$ROOT/tools/kubesim/fixtures/demo/21-metrics-sidecar.yaml" "$WORK/sidecar/"
"$BUILD/tools/kubesim/kubesim" --dir "$WORK/ks" --port-file "$WORK/port" \
  --fixtures "$WORK/sidecar" --synthetic-nodes "$NODES" --synthetic-pods "$PODS" \
  --synthetic-events "$PODS" >"$WORK/kubesim.log" 2>&1 &
KUBESIM_PID=$!
wait_for kubesim "$KUBESIM_PID" bash -c "[[ -s '$WORK/port' ]] && curl -sf --max-time 2 \
  --cacert '$WORK/ks/ca.crt' https://127.0.0.1:\$(cat '$WORK/port')/version"
KURL="https://127.0.0.1:$(cat "$WORK/port")"
if [[ "$COMPRESS" != 1 ]]; then
  sed -i 's/^\(    server: .*\)$/\1\n    disable-compression: true/' "$WORK/ks/kubeconfig"
fi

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
metric_client_check_period = 1
mysqladdr = $MYSQL_HOST
mysqlport = $MYSQL_PORT
mysqlusername = $MYSQL_USER
mysqlpassword = $MYSQL_PASSWORD
mysqldbname = $DB
CONF
  (cd "$WORK" && BINNACLE_CONFIG="$WORK/app.conf" exec "$BUILD/binnacle" >"$WORK/server.log" 2>&1) &
  SERVER_PID=$!
  wait_for binnacle "$SERVER_PID" grep -q 'binnacle listening on port' "$WORK/server.log"
  URL="http://127.0.0.1:$(grep -o 'binnacle listening on port [0-9]*' "$WORK/server.log" | grep -o '[0-9]*$')"
  COOKIE="$(curl -s -c - -o /dev/null -X POST "$URL/v1/user/login" \
    -d '{"username":"admin","password":"Bench12345"}' | awk '$6 == "binnaclesession" {print $7}')"
  [[ -n "$COOKIE" ]] || { echo "login failed" >&2; exit 1; }
  # The metric client is active once one node's list carries metrics.
  wait_for "metric client" "$SERVER_PID" bash -c "curl -s -H 'Cookie: binnaclesession=$COOKIE' \
    '$URL/v1/node?filterBy=name,node-0001' | grep -q '\"metricName\"'"
}

# Seconds and bytes of fetching the kubesim paths in file $1, one curl reusing its connection
# (further arguments go to curl).
raw_once() {
  sed "s|^|url = \"$KURL|; s|\$|\"\noutput = /dev/null|" "$1" >"$WORK/curl.cfg"
  curl -s "${@:2}" --max-time 600 --cacert "$WORK/ks/ca.crt" --cert "$WORK/ks/client.crt" \
    --key "$WORK/ks/client.key" -K "$WORK/curl.cfg" -w '%{time_total} %{size_download}\n' |
    awk '{ t += $1; b += $2 } END { printf "%.6f %d\n", t, b }'
}
raw_transfer() {
  local times=() bytes=0 t
  for ((r = 0; r < RUNS; r++)); do
    read -r t bytes < <(raw_once "$1" "${CURL_COMPRESS[@]}")
    times+=("$t")
  done
  echo "$(printf '%s\n' "${times[@]}" | median) $bytes"
}

view_time() {  # path -> median seconds, bytes answered
  local times=() b=0 t
  for ((r = 0; r < RUNS; r++)); do
    read -r t b < <(curl -s --max-time 600 -o /dev/null -w '%{time_total} %{size_download}\n' \
      -H "Cookie: binnaclesession=$COOKIE" "$URL$1")
    times+=("$t")
  done
  echo "$(printf '%s\n' "${times[@]}" | median) $b"
}

peak_growth() {  # KiB of peak RSS growth during one request
  local before
  before=$(kib VmRSS)
  echo 5 >"/proc/$SERVER_PID/clear_refs"
  curl -s --max-time 600 -o /dev/null -H "Cookie: binnaclesession=$COOKIE" "$URL$1"
  echo $(($(kib VmHWM) - before))
}

report() {  # label, view path, file of kubesim paths
  local label="$1" path="$2" paths="$3"
  start_server
  local growth raw bytes view answered
  growth=$(peak_growth "$path")
  read -r raw bytes < <(raw_transfer "$paths")
  local json
  json=$(raw_once "$paths" | awk '{ print $2 }')
  read -r view answered < <(view_time "$path")
  stop_server
  echo "-- $label: GET $path"
  awk -v raw="$raw" -v bytes="$bytes" -v json="$json" -v view="$view" -v ans="$answered" -v g="$growth" \
      -v n="$(wc -l <"$paths")" 'BEGIN {
    printf "  raw transfer of what it fetches (%d requests, one curl, one connection): %.3f s, %.1f MB on the wire, %.1f MB of JSON\n", n, raw, bytes / 1e6, json / 1e6
    printf "  view: %.3f s (answer %.1f KB) = %.2fx the raw transfer [goal <= 1.25x: %s]\n",
      view, ans / 1e3, view / raw, view / raw <= 1.25 ? "met" : "NOT met"
    printf "  peak RSS growth during the first request: %.1f MB = %.2fx the JSON fetched [goal <= 1x: %s]\n",
      g / 1024, g * 1024 / json, g * 1024 / json <= 1 ? "met" : "NOT met"
  }'
}

PROXY=/api/v1/namespaces/kube-system/services/quillmark-metrics-scraper/proxy
{
  echo /api/v1/nodes
  for ((i = 1; i <= NODES; i++)); do
    printf '/api/v1/pods?fieldSelector=spec.nodeName%%3Dnode-%04d%%2Cstatus.phase%%21%%3DFailed%%2Cstatus.phase%%21%%3DSucceeded\n' "$i"
  done
  for ((i = 1; i <= NODES; i++)); do
    printf '%s/api/v1/quillmark/nodes/node-%04d/metrics/cpu/usage_rate\n' "$PROXY" "$i"
    printf '%s/api/v1/quillmark/nodes/node-%04d/metrics/memory/usage\n' "$PROXY" "$i"
  done
} >"$WORK/node_paths"
printf '%s\n' /version /api/v1/nodes '/api/v1/pods?limit=1' >"$WORK/info_paths"
printf '%s\n' /version /api/v1/nodes /api/v1/pods >"$WORK/info_filtered_paths"

echo "== $NODES nodes, $PODS pods, $PODS events, sidecar up ($BUILD)"
for v in $VIEWS; do
  case "$v" in
    node) report "node list" "/v1/node" "$WORK/node_paths" ;;
    info) report "cluster summary" "/v1/cluster/info" "$WORK/info_paths" ;;
    info-filtered) report "cluster summary, filtered" "/v1/cluster/info?filterBy=name,app" \
                     "$WORK/info_filtered_paths" ;;
  esac
done
