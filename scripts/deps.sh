#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Idempotent: packages already present are not fetched again.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build ccache pkg-config git curl iproute2 procps clang-format
  libboost1.81-dev libboost-url1.81-dev libssl-dev
  libsimdjson-dev libyaml-cpp-dev
  libmariadb-dev mariadb-server mariadb-client
  libhiredis-dev redis-server redis-tools
  libargon2-dev
  libssh2-1-dev openssh-server openssh-client sshpass
  libldap-dev slapd ldap-utils
  libspdlog-dev libfmt-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  wrk ipmitool python3-pyghmi
  chromium
)
# node and npm install the browser side (scripts/web-deps.sh); Debian's serve where none is.
command -v npm >/dev/null 2>&1 || PKGS+=(nodejs npm)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
# Keep package scripts from starting system-wide daemons (sshd, slapd, mariadb) that
# would hold the ports our private test services use.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
fi
echo "deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
