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

# MariaDB from scripts/services.sh, unless the MYSQL_* variables already name a server.
bench_mysql() {
  if [[ -z "${MYSQL_HOST:-}" ]]; then
    "$ROOT/scripts/services.sh" start mysql >/dev/null
    # shellcheck disable=SC1091
    source "$ROOT/.run/services.env"
  fi
}

# The mariadb client on that server.
sql() {
  mariadb --no-defaults --default-character-set=utf8mb4 --protocol=TCP -h "$MYSQL_HOST" \
    -P "$MYSQL_PORT" -u "$MYSQL_USER" -p"$MYSQL_PASSWORD" "$@"
}

# A kubeconfig naming a cluster nobody answers, for benchmarks of routes that need none.
bench_dummy_kubeconfig() {  # file
  cat >"$1" <<'YAML'
apiVersion: v1
kind: Config
current-context: dummy
clusters:
- name: dummy
  cluster:
    server: https://127.0.0.1:1
    insecure-skip-tls-verify: true
users:
- name: dummy
  user:
    token: dummy-token
contexts:
- name: dummy
  context:
    cluster: dummy
    user: dummy
YAML
}

BENCH_PASSWORD=Bench12345

# Writes the server's configuration: loopback on a free port, prod mode, sessions in
# memory, the administrator "admin" with BENCH_PASSWORD, the kubeconfig and the database
# on the MYSQL_* server; further arguments are more "key = value" lines.
bench_conf() {  # file, kubeconfig, database, lines...
  {
    cat <<CONF
appname = server
HTTPAddr = 127.0.0.1
HTTPPort = 0
RunMode = prod
LogLevel = 1
sessionname = binnaclesession
sessiontime = 3600
SessionProvider = memory
admin_username = admin
admin_password = $BENCH_PASSWORD
kubeconfig_file = $2
mysqladdr = $MYSQL_HOST
mysqlport = $MYSQL_PORT
mysqlusername = $MYSQL_USER
mysqlpassword = $MYSQL_PASSWORD
mysqldbname = $3
CONF
    printf '%s\n' "${@:4}"
  } >"$1"
}

# Starts a server (binary, configuration, log file; further arguments NAME=value go to
# its environment) in the configuration's folder and waits until it listens, at most
# BENCH_START_LIMIT seconds (default 120; start-up may upgrade a database). Sets
# SERVER_PID and URL.
bench_start_server() {
  local bin="$1" conf="$2" log="$3"
  shift 3
  (cd "$(dirname "$conf")" && exec env "$@" BINNACLE_CONFIG="$conf" "$bin" >"$log" 2>&1) &
  SERVER_PID=$!
  local deadline=$((SECONDS + ${BENCH_START_LIMIT:-120})) port=""
  until [[ -n "$port" ]]; do
    port="$(grep -o 'binnacle listening on port [0-9]*' "$log" 2>/dev/null | grep -o '[0-9]*$' || true)"
    if ((SECONDS > deadline)) || ! kill -0 "$SERVER_PID" 2>/dev/null; then
      echo "binnacle did not start:" >&2; tail -20 "$log" >&2; exit 1
    fi
    sleep 0.2
  done
  URL="http://127.0.0.1:$port"
}

# Logs in as the administrator; sets COOKIE to the session cookie's value.
bench_login() {
  COOKIE="$(curl -s -c - -o /dev/null -X POST "$URL/v1/user/login" \
    -d "{\"username\":\"admin\",\"password\":\"$BENCH_PASSWORD\"}" |
    awk '$6 == "binnaclesession" {print $7}' || true)"
  [[ -n "$COOKIE" ]] || { echo "login failed" >&2; exit 1; }
}
