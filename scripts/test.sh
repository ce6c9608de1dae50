#!/usr/bin/env bash
# Builds with AddressSanitizer + UndefinedBehaviorSanitizer, starts the real services,
# runs every test, stops the services. Exits non-zero on any failure.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

scripts/deps.sh
scripts/web-deps.sh
scripts/check_layers.sh
scripts/check_format.sh

BUILD=${BUILD_DIR:-$ROOT/build-test}
# Let ccache reuse objects built in another checkout of the same sources.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DBINNACLE_SANITIZE=ON -DBINNACLE_WERROR=ON >/dev/null
ninja -C "$BUILD" -j"$(nproc)"

export KUBESIM_BIN="$BUILD/tools/kubesim/kubesim"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

trap 'scripts/services.sh stop >/dev/null 2>&1 || true' EXIT
scripts/services.sh start

status=0
ctest --test-dir "$BUILD" --output-on-failure -L unit -j2 --timeout 300 || status=1
ctest --test-dir "$BUILD" --output-on-failure -L integration --timeout 600 || status=1
exit $status
