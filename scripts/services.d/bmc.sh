# IPMI: a simulated BMC (python3-pyghmi, run by Debian's /usr/bin/python3) on UDP port 623 of
# 127.0.N.5 (ipmitool has no port in the console's command line; N is the first network
# where the port is free). It keeps a power state that "power on"/"power off" change and
# starts "on". Needs root (port 623).
BMC_SVC_HOST_WANTED=${BMC_SVC_HOST:-}
BMC_SVC_PORT=623
BMC_SVC_USER=${BMC_SVC_USER:-admin}
BMC_SVC_PW=${BMC_SVC_PW:-Bmc-Pa55w0rd}

svc_bmc_running() { svc_alive "$RUN_DIR/bmc/pid"; }

svc_bmc_start() {
  local dir="$RUN_DIR/bmc" host=$BMC_SVC_HOST_WANTED
  if [ -z "$host" ]; then
    local n; n=$(svc_pick_net "$BMC_SVC_PORT" udp 5) || return 1
    host=127.0.$n.5
  fi
  rm -rf "$dir"; mkdir -p "$dir"
  cat > "$dir/bmc.py" <<'PY'
import sys
import pyghmi.ipmi.bmc as bmc

class TestBmc(bmc.Bmc):
    def __init__(self, authdata, port, address):
        super().__init__(authdata, port=port, address=address)
        self.powerstate = 'on'
    def get_power_state(self): return self.powerstate
    def power_off(self): self.powerstate = 'off'
    def power_on(self): self.powerstate = 'on'
    def power_cycle(self): self.powerstate = 'on'
    def power_reset(self): pass
    def power_shutdown(self): self.powerstate = 'off'
    def is_active(self): return self.powerstate == 'on'
    def cold_reset(self): pass

addr, port, user = sys.argv[1], int(sys.argv[2]), sys.argv[3]
pw = sys.stdin.readline().rstrip('\n')  # not on the command line
TestBmc({user: pw}, port, addr).listen()
PY
  # The password is read from standard input, then that is closed.
  printf '%s\n' "$BMC_SVC_PW" | /usr/bin/python3 "$dir/bmc.py" "$host" "$BMC_SVC_PORT" "$BMC_SVC_USER" \
    > "$dir/bmc.log" 2>&1 &
  local pid=$!; echo "$pid" > "$dir/pid"
  for _ in $(seq 1 200); do
    if svc_listens "$pid" udp "$host:$BMC_SVC_PORT" &&
      IPMI_PASSWORD="$BMC_SVC_PW" ipmitool -I lanplus -H "$host" -U "$BMC_SVC_USER" -E \
        -N 1 -R 1 power status >/dev/null 2>&1; then
      svc_env BMC_HOST "$host"
      svc_env BMC_USER "$BMC_SVC_USER"
      svc_env BMC_PASSWORD "$BMC_SVC_PW"
      svc_env BMC_LOG "$dir/bmc.log"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || { cat "$dir/bmc.log" >&2; return 1; }
    sleep 0.05
  done
  cat "$dir/bmc.log" >&2
  return 1
}

svc_bmc_stop() { svc_kill "$RUN_DIR/bmc/pid"; }
