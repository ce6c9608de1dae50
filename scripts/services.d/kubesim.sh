# kubesim: the Kubernetes API simulator on 127.0.0.1 with the demo cluster.
# Exports KUBECONFIG (client-certificate kubeconfig) and KUBESIM_DIR (ca.crt, client.crt,
# client.key, token, kubeconfig, kubeconfig-token) for clients that build their own.
KUBESIM_PORT=${KUBESIM_PORT:-0}

svc_kubesim_running() { svc_alive "$RUN_DIR/kubesim/pid"; }

svc_kubesim_start() {
  local dir="$RUN_DIR/kubesim"
  local bin=${KUBESIM_BIN:-$ROOT/build/tools/kubesim/kubesim}
  if [ ! -x "$bin" ]; then echo "kubesim: no binary at $bin (build the kubesim target)" >&2; return 1; fi
  rm -rf "$dir"; mkdir -p "$dir/state"
  "$bin" --addr 127.0.0.1 --port "$KUBESIM_PORT" --port-file "$dir/port" --dir "$dir/state" \
      --fixtures "$ROOT/tools/kubesim/fixtures/demo" --faults "$dir/faults" \
      > "$dir/stdout.log" 2> "$dir/stderr.log" &
  local pid=$!; echo "$pid" > "$dir/pid"
  for _ in $(seq 1 200); do
    if [ -s "$dir/port" ] && [ -s "$dir/state/kubeconfig" ]; then
      local port; port=$(cat "$dir/port")
      if curl -fsS --max-time 2 --cacert "$dir/state/ca.crt" "https://127.0.0.1:$port/version" > /dev/null 2>&1 &&
          svc_listens "$pid" tcp "127.0.0.1:$port"; then
        svc_env KUBECONFIG "$dir/state/kubeconfig"
        svc_env KUBESIM_DIR "$dir/state"
        svc_env KUBESIM_URL "https://127.0.0.1:$port"
        svc_env KUBESIM_FAULTS "$dir/faults"
        return 0
      fi
    fi
    kill -0 "$pid" 2>/dev/null || { cat "$dir/stderr.log" >&2; return 1; }
    sleep 0.05
  done
  return 1
}

svc_kubesim_stop() { svc_kill "$RUN_DIR/kubesim/pid"; }
