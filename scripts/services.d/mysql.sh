# MySQL: a private mariadbd on 127.0.0.1, datadir and socket under $RUN_DIR/mysql.
# The user binnacle may create databases (tests make one each). The port is 23306, or the
# next free one when another checkout's MariaDB holds it (MYSQL_PORT forces one).
MYSQL_PORT_WANTED=${MYSQL_PORT:-}
MYSQL_SVC_USER=binnacle
MYSQL_SVC_PASSWORD=binnacle-test-pw
MYSQL_SVC_DB=binnacle

svc_mysql_running() { svc_alive "$RUN_DIR/mysql/pid"; }

svc_mysql_root() { mariadb --no-defaults --socket="$RUN_DIR/mysql/mysqld.sock" -uroot "$@"; }

svc_mysql_start() {
  local dir="$RUN_DIR/mysql"
  local MYSQL_PORT
  if [ -n "${MYSQL_PORT_WANTED:-}" ]; then
    MYSQL_PORT=$MYSQL_PORT_WANTED
    if svc_port_busy "$MYSQL_PORT"; then
      echo "mysql: port $MYSQL_PORT is taken by $(svc_holder "$MYSQL_PORT")" >&2; return 1
    fi
  else
    MYSQL_PORT=$(svc_pick_port 23306) || return 1
  fi
  rm -rf "$dir"; mkdir -p "$dir/data"
  # --no-defaults first: /etc/mysql/*.cnf must not apply.
  mariadb-install-db --no-defaults --user=root --datadir="$dir/data" \
      --auth-root-authentication-method=normal --skip-test-db \
      > "$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; return 1; }
  mariadbd --no-defaults --user=root --datadir="$dir/data" \
      --bind-address=127.0.0.1 --port="$MYSQL_PORT" --socket="$dir/mysqld.sock" \
      --pid-file="$dir/mysqld.pid" --log-error="$dir/error.log" \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      --skip-name-resolve --skip-log-bin --innodb-buffer-pool-size=64M \
      --max-connections=500 ${MYSQL_EXTRA_ARGS:-} \
      > "$dir/stdout.log" 2>&1 &
  local pid=$!; echo "$pid" > "$dir/pid"
  local up=0
  for _ in $(seq 1 300); do
    if mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot ping >/dev/null 2>&1 &&
        svc_listens "$pid" tcp "127.0.0.1:$MYSQL_PORT"; then
      up=1; break
    fi
    kill -0 "$pid" 2>/dev/null || { cat "$dir/error.log" >&2; return 1; }
    sleep 0.1
  done
  [ "$up" = 1 ] || { cat "$dir/error.log" >&2; return 1; }
  svc_mysql_root <<SQL || return 1
CREATE DATABASE IF NOT EXISTS \`$MYSQL_SVC_DB\` CHARACTER SET utf8mb4;
CREATE USER IF NOT EXISTS '$MYSQL_SVC_USER'@'%' IDENTIFIED BY '$MYSQL_SVC_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO '$MYSQL_SVC_USER'@'%';
SQL
  svc_env MYSQL_HOST 127.0.0.1
  svc_env MYSQL_PORT "$MYSQL_PORT"
  svc_env MYSQL_USER "$MYSQL_SVC_USER"
  svc_env MYSQL_PASSWORD "$MYSQL_SVC_PASSWORD"
  svc_env MYSQL_DB "$MYSQL_SVC_DB"
  return 0
}

svc_mysql_stop() {
  # SIGTERM is a clean shutdown; the datadir is thrown away with the next start.
  svc_kill "$RUN_DIR/mysql/pid"
}
