#!/usr/bin/env bash
# JSON object parsing: time for objects of 10^4, 10^5 and 10^6 members (distinct keys, and
# every key twice), with the fitted complexity. Linear duplicate handling shows as a flat
# time per member and "BigO ... N".
#
#   bench/json_parse.sh [BUILD_DIR]     (default build-bench; configured Release here)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-bench}"

if [[ ! -f "$BUILD/build.ninja" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBINNACLE_BENCH=ON \
    -DBINNACLE_TESTS=OFF >/dev/null
fi
ninja -C "$BUILD" -j2 bench_json_parse >/dev/null
"$BUILD/bench/bench_json_parse" --benchmark_counters_tabular=true "${@:2}"
