#!/usr/bin/env bash
# Decoding benchmark: a 10,000-pod list served by kubesim, fetched once with curl, decoded
# into typed objects (throughput, peak resident memory beside the JSON size), and
# `kubectl get pods -A -o json` against the same kubesim for comparison.
#
#   bench/kube_decode.sh [BUILD_DIR]     (default build-bench; configured Release here)
#
# Environment: PODS (default 10000), NODES (default 100); BASELINE=<another
# bench_kube_decode> decodes the same list with that build too, one after the other (before
# and after figures of a change: keep the old binary, point BASELINE at it).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-bench}"
PODS="${PODS:-10000}"
NODES="${NODES:-100}"

if [[ ! -f "$BUILD/build.ninja" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBINNACLE_BENCH=ON \
    -DBINNACLE_TESTS=OFF >/dev/null
fi
ninja -C "$BUILD" -j2 bench_kube_decode kubesim >/dev/null

WORK="$(mktemp -d)"
KUBESIM_PID=""
cleanup() {
  if [[ -n "$KUBESIM_PID" ]]; then kill "$KUBESIM_PID" 2>/dev/null || true; wait "$KUBESIM_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

"$BUILD/tools/kubesim/kubesim" --dir "$WORK/ks" --port-file "$WORK/port" \
  --synthetic-nodes "$NODES" --synthetic-pods "$PODS" >"$WORK/kubesim.log" 2>&1 &
KUBESIM_PID=$!

# Wait (at most 60 s) until kubesim answers.
deadline=$((SECONDS + 60))
until [[ -s "$WORK/port" ]] && curl -sf --max-time 2 --cacert "$WORK/ks/ca.crt" \
    "https://127.0.0.1:$(cat "$WORK/port")/version" >/dev/null 2>&1; do
  if ((SECONDS > deadline)) || ! kill -0 "$KUBESIM_PID" 2>/dev/null; then
    echo "kubesim did not start:" >&2; cat "$WORK/kubesim.log" >&2; exit 1
  fi
  sleep 0.2
done
URL="https://127.0.0.1:$(cat "$WORK/port")"
CURL=(curl -sf --max-time 120 --cacert "$WORK/ks/ca.crt" --cert "$WORK/ks/client.crt"
      --key "$WORK/ks/client.key")

now() { date +%s.%N; }

t0=$(now)
"${CURL[@]}" "$URL/api/v1/pods" -o "$WORK/pods.json"
t1=$(now)
ONCE="$("$BUILD/bench/bench_kube_decode" --once "$WORK/pods.json")"
t2=$(now)

t3=$(now)
kubectl --kubeconfig "$WORK/ks/kubeconfig" --cache-dir "$WORK/kcache" --request-timeout=120s \
  get pods -A -o json >"$WORK/kubectl.json"
t4=$(now)

echo "== 10,000-pod list from kubesim"
echo "JSON size: $(stat -c %s "$WORK/pods.json") bytes; kubectl printed $(stat -c %s "$WORK/kubectl.json") bytes"
echo "one-shot decode (fresh process): $ONCE"
awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v e="$t4" 'BEGIN {
  printf "wall: curl fetch %.3f s + decode process %.3f s = %.3f s\n", b - a, c - b, c - a
  printf "wall: kubectl get pods -A -o json %.3f s\n", e - d }'
echo "== Google Benchmark: DecodePodList on the same file"
"$BUILD/bench/bench_kube_decode" --input="$WORK/pods.json" --benchmark_counters_tabular=true
if [[ -n "${BASELINE:-}" ]]; then
  echo "== the same with BASELINE=$BASELINE, then this build again"
  for bin in "$BASELINE" "$BUILD/bench/bench_kube_decode"; do
    echo "-- $bin"
    "$bin" --once "$WORK/pods.json"
    "$bin" --input="$WORK/pods.json" --benchmark_repetitions=3 \
      --benchmark_report_aggregates_only=true | grep -E "_(mean|median)"
  done
fi
