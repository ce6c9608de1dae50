#!/usr/bin/env bash
# Installs what is missing, builds, starts a private MariaDB (and, unless KUBECONFIG
# names a cluster, kubesim with a demo cluster), creates the first console user and
# serves on :8080 (BINNACLE_PORT to change).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

scripts/deps.sh
scripts/web-deps.sh
BUILD=${BUILD_DIR:-$ROOT/build}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$BUILD" -j"$(nproc)" binnacle kubesim
export KUBESIM_BIN="$BUILD/tools/kubesim/kubesim"

services=(mysql)
[ -z "${KUBECONFIG:-}" ] && services+=(kubesim)
[ "${BINNACLE_SESSION_PROVIDER:-memory}" = redis ] && services+=(redis)
given_kubeconfig=${KUBECONFIG:-}
scripts/services.sh start "${services[@]}"
# shellcheck disable=SC1091
source .run/services.env
[ -n "$given_kubeconfig" ] && export KUBECONFIG="$given_kubeconfig"
if [ -n "${REDIS_ADDR:-}" ] && [ "${BINNACLE_SESSION_PROVIDER:-memory}" = redis ]; then
  export BINNACLE_SESSION_CONFIG="$REDIS_ADDR,100,,0"
fi

# The demo's first user; the password is made once and kept in .run/.
export BINNACLE_ADMIN_USER=${BINNACLE_ADMIN_USER:-admin}
if [ -z "${BINNACLE_ADMIN_PASSWORD:-}" ]; then
  [ -s .run/admin_password ] || (umask 077; openssl rand -hex 8 > .run/admin_password)
  BINNACLE_ADMIN_PASSWORD=$(cat .run/admin_password)
  export BINNACLE_ADMIN_PASSWORD
fi

# The key that encrypts stored node, BMC and cluster passwords: made once, kept outside
# the database and readable by this user only. Losing it loses those passwords.
if [ -z "${BINNACLE_SECRET_KEY_FILE:-}" ]; then
  [ -s .run/secret.key ] || (umask 077; openssl rand -hex 32 > .run/secret.key)
  chmod 0600 .run/secret.key
  export BINNACLE_SECRET_KEY_FILE="$ROOT/.run/secret.key"
fi

mkdir -p data
port=${BINNACLE_PORT:-8080}
echo "Binnacle on http://127.0.0.1:$port — log in with:"
echo "  curl -c /tmp/binnacle.cookies -H 'Content-Type: application/json' \\"
echo "       -d '{\"username\":\"$BINNACLE_ADMIN_USER\",\"password\":\"<see .run/admin_password>\"}' http://127.0.0.1:$port/v1/user/login"
echo "  (user \"$BINNACLE_ADMIN_USER\", password in .run/admin_password)"
export BINNACLE_CONFIG="$ROOT/conf/app.conf"
exec "$BUILD/binnacle"
