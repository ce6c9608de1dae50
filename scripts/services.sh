#!/usr/bin/env bash
# Starts and stops the real services that tests, benchmarks and the run script use,
# on loopback, under .run/services/.
#
#   scripts/services.sh start [mysql] [redis] [ldap] [ssh] [bmc] [kubesim]   (all when none)
#   scripts/services.sh stop
#
# After a start, .run/services.env holds shell assignments telling how to reach them.
# Starting a running service is a no-op. Each service lives in scripts/services.d/<name>.sh
# and defines svc_<name>_start (which calls svc_env KEY VALUE for what it exports),
# svc_<name>_stop and optionally svc_<name>_running.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUN_DIR="$ROOT/.run/services"
ENV_FILE="$ROOT/.run/services.env"
ALL_SERVICES=(mysql redis ldap ssh bmc kubesim)

mkdir -p "$RUN_DIR"
touch "$ENV_FILE"

# true if process $1 holds a listening $2 (tcp|udp) socket on $3 (ADDR:PORT)
svc_listens() { ss -Hlnp "--$2" "sport = :${3##*:}" | grep -F "$3 " | grep -q "pid=$1,"; }

# svc_env KEY VALUE: records KEY=VALUE in .run/services.env (replacing an older value).
svc_env() {
  local key=$1 val=$2 tmp
  tmp=$(mktemp)
  grep -v "^export $key=" "$ENV_FILE" > "$tmp" || true
  printf 'export %s=%q\n' "$key" "$val" >> "$tmp"
  mv "$tmp" "$ENV_FILE"
}

# svc_kill PIDFILE: SIGTERM, then SIGKILL after a grace period.
svc_kill() {
  local pid
  pid=$(cat "$1" 2>/dev/null) || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$1"
}

# svc_alive PIDFILE: the recorded process still runs.
svc_alive() { local pid; pid=$(cat "$1" 2>/dev/null) && kill -0 "$pid" 2>/dev/null; }

for f in "$ROOT"/scripts/services.d/*.sh; do
  # shellcheck disable=SC1090
  source "$f"
done

known() { declare -F "svc_$1_start" >/dev/null; }

cmd=${1:-}
shift || true
case "$cmd" in
  start)
    names=("$@")
    if [ ${#names[@]} -eq 0 ]; then
      # All services this checkout defines.
      for n in "${ALL_SERVICES[@]}"; do known "$n" && names+=("$n"); done
    fi
    for n in "${names[@]}"; do
      if ! known "$n"; then echo "services: unknown service '$n'" >&2; exit 2; fi
      if declare -F "svc_${n}_running" >/dev/null && "svc_${n}_running"; then continue; fi
      echo "services: starting $n"
      "svc_${n}_start" || { echo "services: $n failed to start" >&2; exit 1; }
    done
    ;;
  stop)
    for n in "${ALL_SERVICES[@]}"; do
      known "$n" && "svc_${n}_stop" || true
    done
    rm -f "$ENV_FILE"
    ;;
  *)
    echo "usage: $0 start [service...] | stop" >&2
    exit 2
    ;;
esac
