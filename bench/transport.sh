#!/usr/bin/env bash
# The API transport alone against curl on the same list over the same kind of connection
# (TLS with a client certificate, one keep-alive connection): a list of PODS pods from
# kubesim (default 50,000: about 100 MB), best of REPEATS fetches each.
#
#   bench/transport.sh [BUILD_DIR]    (default build-bench, configured Release here)
#
# curl is timed twice: writing to /dev/null (it never holds the body) and writing to a
# file in /dev/shm (the body lands in fresh memory, as ours does).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-bench}"
PODS="${PODS:-50000}"
NODES="${NODES:-500}"
REPEATS="${REPEATS:-3}"

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
bench_build bench_transport kubesim

WORK="$(mktemp -d)"
SHM="$(mktemp -d /dev/shm/bench-transport.XXXXXX)"
KUBESIM_PID=""
cleanup() {
  stop_pid "$KUBESIM_PID"
  rm -rf "$WORK" "$SHM"
}
trap cleanup EXIT

start_kubesim "$WORK" "$NODES" "$PODS"
# Plain answers on both sides: the transport asks for gzip unless the kubeconfig says
# otherwise, and curl does not ask.
sed -i 's/^\(    server: .*\)$/\1\n    disable-compression: true/' "$WORK/ks/kubeconfig"
URL="$KUBESIM_URL/api/v1/pods"
CURL=(curl -sf --max-time 300 --cacert "$WORK/ks/ca.crt" --cert "$WORK/ks/client.crt"
      --key "$WORK/ks/client.key")

# Best wall time of REPEATS curl fetches writing to $1.
curl_best() {
  local best="" t
  for ((i = 0; i < REPEATS; i++)); do
    t=$("${CURL[@]}" -o "$1" -w '%{time_total}' "$URL")
    rm -f "$SHM/body"
    if [[ -z "$best" ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

BYTES=$("${CURL[@]}" -o /dev/null -w '%{size_download}' "$URL")
NULL_S=$(curl_best /dev/null)
SHM_S=$(curl_best "$SHM/body")
OURS=$("$BUILD/bench/bench_transport" "$WORK/ks/kubeconfig" pods "$REPEATS")
OURS_S=$(sed -E 's/.*"best_seconds":([0-9.]+).*/\1/' <<<"$OURS")

echo "== GET /api/v1/pods, $PODS pods, $BYTES bytes, best of $REPEATS"
awk -v n="$BYTES" -v a="$NULL_S" -v b="$SHM_S" -v c="$OURS_S" 'BEGIN {
  printf "curl -> /dev/null      %.3f s  %6.1f MB/s\n", a, n / 1e6 / a
  printf "curl -> /dev/shm file  %.3f s  %6.1f MB/s\n", b, n / 1e6 / b
  printf "our transport          %.3f s  %6.1f MB/s\n", c, n / 1e6 / c
  printf "speed vs curl -> /dev/null: %.2fx (goal >= 0.90x)\n", a / c
  printf "speed vs curl -> /dev/shm:  %.2fx\n", b / c }'
