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

# svc_port_busy PORT [ADDR] [tcp|udp]: some process listens on ADDR:PORT (any address when
# ADDR is empty or the wildcard holds it).
svc_port_busy() {
  local port=$1 addr=${2:-} proto=${3:-tcp} line
  while read -r line; do
    local local_addr=${line%:*}
    case "$local_addr" in
      "$addr"|"0.0.0.0"|"*"|"[::]"|"") return 0 ;;
    esac
    [ -z "$addr" ] && return 0
  done < <(ss -Hln "--$proto" "sport = :$port" | awk '{print $4}')
  return 1
}

# svc_holder PORT [tcp|udp]: "pid=N,name" of whoever listens on PORT, for error messages.
svc_holder() { ss -Hlnp "--${2:-tcp}" "sport = :$1" | grep -o 'users:(([^)]*))' | head -n 1; }

# svc_pick_port PREFERRED: PREFERRED when free, else the next free port above it. Ports stay
# below Linux's ephemeral range (32768-60999), where outgoing connections could take them.
svc_pick_port() {
  local p=$1
  while svc_port_busy "$p"; do
    p=$((p + 1))
    if [ "$p" -ge 32768 ]; then echo "services: no free port from $1 up" >&2; return 1; fi
  done
  echo "$p"
}

# svc_pick_net PORT PROTO LAST...: the first N (0, 1, ...) for which PORT is free on every
# loopback address 127.0.N.LAST given, for services that must use their well-known port
# (ssh 22, ldap 389, ipmi 623).
# Prints N; the caller builds its addresses from it.
svc_pick_net() {
  local port=$1 proto=$2; shift 2
  local n a busy
  for n in $(seq 0 250); do
    busy=0
    for a in "$@"; do
      if svc_port_busy "$port" "127.0.$n.$a" "$proto"; then busy=1; break; fi
    done
    [ "$busy" = 0 ] && { echo "$n"; return 0; }
  done
  echo "services: port $port is taken on every candidate loopback address ($(svc_holder "$port" "$proto"))" >&2
  return 1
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
