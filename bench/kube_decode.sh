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

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
bench_build bench_kube_decode kubesim

WORK="$(mktemp -d)"
KUBESIM_PID=""
cleanup() {
  stop_pid "$KUBESIM_PID"
  rm -rf "$WORK"
}
trap cleanup EXIT

start_kubesim "$WORK" "$NODES" "$PODS"
URL="$KUBESIM_URL"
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
