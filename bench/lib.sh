# Shared steps of the benchmark scripts (sourced; ROOT and BUILD set by the caller).

# Configures BUILD as a Release build with the benchmarks when it is not configured yet,
# then builds the given targets.
bench_build() {
  if [[ ! -f "$BUILD/build.ninja" ]]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBINNACLE_BENCH=ON \
      -DBINNACLE_TESTS=OFF >/dev/null
  fi
  ninja -C "$BUILD" -j2 "$@" >/dev/null
}

# Starts kubesim in DIR with a synthetic cluster of NODES nodes and PODS pods and waits (at
# most 120 s) until it answers. Sets KUBESIM_PID and KUBESIM_URL; its files are DIR/ks.
start_kubesim() {  # dir, nodes, pods
  "$BUILD/tools/kubesim/kubesim" --dir "$1/ks" --port-file "$1/port" \
    --synthetic-nodes "$2" --synthetic-pods "$3" >"$1/kubesim.log" 2>&1 &
  KUBESIM_PID=$!
  local deadline=$((SECONDS + 120))
  until [[ -s "$1/port" ]] && curl -sf --max-time 2 --cacert "$1/ks/ca.crt" \
      "https://127.0.0.1:$(cat "$1/port")/version" >/dev/null 2>&1; do
    if ((SECONDS > deadline)) || ! kill -0 "$KUBESIM_PID" 2>/dev/null; then
      echo "kubesim did not start:" >&2; cat "$1/kubesim.log" >&2; exit 1
    fi
    sleep 0.2
  done
  KUBESIM_URL="https://127.0.0.1:$(cat "$1/port")"
}

# Stops a background process if it runs.
stop_pid() {
  if [[ -n "${1:-}" ]]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi
}
