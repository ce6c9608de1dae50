#!/usr/bin/env bash
# Builds with AddressSanitizer + UndefinedBehaviorSanitizer, starts the real services,
# runs every test, stops the services. Exits non-zero on any failure.
#
# TEST_JOBS (default 6) tests run at once: integration tests spend most of their time
# waiting on servers and deadlines, so more of them than cores keeps the machine busy.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

scripts/deps.sh
scripts/check_layers.sh
scripts/check_format.sh

BUILD=${BUILD_DIR:-$ROOT/build-test}
# Let ccache reuse objects built in another checkout of the same sources.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export KUBESIM_BIN="$BUILD/tools/kubesim/kubesim"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The browser side's packages and every service but kubesim (built below) come up while
# the build runs; both mostly wait on the network and the disk.
background=()
trap 'wait "${background[@]}" 2>/dev/null || true; scripts/services.sh stop >/dev/null 2>&1 || true' EXIT
scripts/web-deps.sh & background+=($!)
scripts/services.sh start mysql redis ldap ssh bmc & background+=($!)

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DBINNACLE_SANITIZE=ON -DBINNACLE_WERROR=ON >/dev/null
ninja -C "$BUILD" -j"$(nproc)"

for pid in "${background[@]}"; do wait "$pid"; done
background=()
scripts/services.sh start

# One run over unit and integration tests (their time limits are test properties), so
# the unit tests fill the cores while integration tests wait.
ctest --test-dir "$BUILD" --output-on-failure -j"${TEST_JOBS:-6}"
