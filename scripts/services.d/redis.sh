# Redis: a private redis-server on 127.0.0.1, no persistence; port 16379 or the next free one
# (REDIS_PORT forces one).
REDIS_PORT_WANTED=${REDIS_PORT:-}

svc_redis_running() { svc_alive "$RUN_DIR/redis/pid"; }

svc_redis_start() {
  local dir="$RUN_DIR/redis"
  local REDIS_PORT
  if [ -n "$REDIS_PORT_WANTED" ]; then
    REDIS_PORT=$REDIS_PORT_WANTED
    if svc_port_busy "$REDIS_PORT"; then
      echo "redis: port $REDIS_PORT is taken by $(svc_holder "$REDIS_PORT")" >&2; return 1
    fi
  else
    REDIS_PORT=$(svc_pick_port 16379) || return 1
  fi
  rm -rf "$dir"; mkdir -p "$dir"
  redis-server --bind 127.0.0.1 --port "$REDIS_PORT" --dir "$dir" --save '' --appendonly no \
      --daemonize no --logfile "$dir/redis.log" > "$dir/stdout.log" 2>&1 &
  local pid=$!; echo "$pid" > "$dir/pid"
  for _ in $(seq 1 200); do
    if [ "$(redis-cli -h 127.0.0.1 -p "$REDIS_PORT" ping 2>/dev/null)" = PONG ] &&
        svc_listens "$pid" tcp "127.0.0.1:$REDIS_PORT"; then
      svc_env REDIS_ADDR "127.0.0.1:$REDIS_PORT"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || { cat "$dir/redis.log" "$dir/stdout.log" >&2; return 1; }
    sleep 0.05
  done
  return 1
}

svc_redis_stop() { svc_kill "$RUN_DIR/redis/pid"; }
