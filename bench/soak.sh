#!/usr/bin/env bash
# No slowdown over time: a steady mixed load against a freshly started server for MINUTES
# minutes, with requests/s per kind, the server's RSS, open descriptors and threads per
# minute, and the verdict.
#
#   bench/soak.sh MINUTES [BUILD_DIR]     (MINUTES >= 3 for a meaningful verdict; default
#                                          build dir build-bench, configured Release here)
#
# The load (bench/soak_load.cpp) is closed-loop: each of a few keep-alive connections per
# kind sends its next request as soon as the previous answer is in, so requests/s is what
# the server delivers and a slowdown shows there. Kinds: login (POST /v1/user/login, then
# GET /v1/user/logout), user (GET /v1/user), log (GET /v1/log, 10 a page, going round
# LOG_PAGES pages), view (the deployment, node, node-pod, deployment-pod, namespace and
# cluster-info views in turn), ws (a pod terminal opened, `echo` typed and read back, then
# closed by the client or, every other time, by the shell's `exit`), and term: one pod
# terminal kept open the whole run, typed into every TERM_EVERY seconds.
#
# The server's RSS, descriptors (/proc/PID/fd) and threads are sampled every SAMPLE seconds;
# besides, every QUIET seconds the driver holds the terminal cycles and, once the server has
# settled with only the long-lived terminal open, reads its descriptors and threads. A
# minute's figures are the mean RSS and the fewest descriptors and threads of those quiet
# samples (the most of all samples beside them), so minutes compare with the same terminals
# in flight. Closed-loop requests/s follow the CPU the machine leaves to the server, so run
# it on a quiet machine: the server's CPU time per request and the load average, printed
# beside them, tell a slower server from a busier host.
#
# Environment: NODES and PODS of the synthetic cluster (default 20 and 2000, one deployment
# per 10 pods), MIX (connections per kind, default "login=1,user=1,log=1,view=2,ws=1"; 0
# leaves a kind out), TERM_EVERY (default 5), SAMPLE (default 2), QUIET (default 10),
# LOG_PAGES (default 20), USERS (console users created before the run, default 20),
# TERM_SHELL (default sh: kubesim runs a real local shell, and an interactive bash would
# spend its start on the host's ~/.bashrc). MariaDB: the MYSQL_* variables when set, else
# scripts/services.sh starts one.
#
# Goals, last minute against the second (the first warms up): total and per-kind requests/s
# and RSS within +-10 %, no more descriptors or threads. Each is printed "met" or "NOT met";
# the exit status is 0 unless the run itself broke (the server died, or more than 1 % of the
# requests failed: the errors per kind are printed).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MINUTES="${1:-}"
if ! [[ "$MINUTES" =~ ^[0-9]+$ ]] || ((MINUTES < 2)); then
  echo "usage: $0 MINUTES [BUILD_DIR]   (MINUTES >= 2)" >&2
  exit 2
fi
BUILD="$(cd "$ROOT" && realpath -m "${2:-$ROOT/build-bench}")"
NODES="${NODES:-20}"
PODS="${PODS:-2000}"
MIX="${MIX:-login=1,user=1,log=1,view=2,ws=1}"
TERM_EVERY="${TERM_EVERY:-5}"
SAMPLE="${SAMPLE:-2}"
LOG_PAGES="${LOG_PAGES:-20}"
USERS="${USERS:-20}"
TERM_SHELL="${TERM_SHELL:-sh}"
QUIET="${QUIET:-10}"

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
bench_build binnacle kubesim bench_soak_load

bench_mysql

WORK="$(mktemp -d)"
DB="bench_soak_$$"
KUBESIM_PID=""
SERVER_PID=""
LOAD_PID=""
cleanup() {
  stop_pid "$LOAD_PID"
  stop_pid "$SERVER_PID"
  stop_pid "$KUBESIM_PID"
  sql -e "DROP DATABASE IF EXISTS \`$DB\`" || true
  rm -rf "$WORK"
}
trap cleanup EXIT
sql -e "CREATE DATABASE \`$DB\` CHARACTER SET utf8mb4"

start_kubesim "$WORK" "$NODES" "$PODS"
# A running pod of the first namespace for the terminals, and its node for the node view.
read -r POD NODE < <(curl -sf --cacert "$WORK/ks/ca.crt" --cert "$WORK/ks/client.crt" \
    --key "$WORK/ks/client.key" "$KUBESIM_URL/api/v1/namespaces/bench-0/pods?limit=50" |
  python3 -c 'import json, sys
pods = [p for p in json.load(sys.stdin)["items"] if p["status"]["phase"] == "Running"]
print(pods[0]["metadata"]["name"], pods[0]["spec"]["nodeName"])')

bench_conf "$WORK/app.conf" "$WORK/ks/kubeconfig" "$DB"
bench_start_server "$BUILD/binnacle" "$WORK/app.conf" "$WORK/server.log"
PORT="${URL##*:}"

# The user list holds a few users besides the administrator.
curl -sf -c "$WORK/jar" -o /dev/null -H 'Content-Type: application/json' \
  -d "{\"username\":\"admin\",\"password\":\"$BENCH_PASSWORD\"}" "$URL/v1/user/login"
for ((i = 1; i <= USERS; i++)); do
  user="{\"username\":\"soak$i\",\"password\":\"Secret123\",\"passwordRepeat\":\"Secret123\","
  user+="\"email\":\"soak$i@example.com\",\"sex\":\"1\"}"
  curl -sf -b "$WORK/jar" -o /dev/null -H 'Content-Type: application/json' -d "$user" "$URL/v1/user"
done

echo "== soak: $MINUTES min against $BUILD/binnacle (pid $SERVER_PID),"
echo "   kubesim $NODES nodes and $PODS pods,"
echo "   closed-loop connections $MIX, long-lived terminal typed into every ${TERM_EVERY}s,"
echo "   terminals ($TERM_SHELL) on bench-0/$POD"
"$BUILD/bench/bench_soak_load" --port "$PORT" --password "$BENCH_PASSWORD" --seconds $((MINUTES * 60)) \
  --pod "bench-0/$POD/main" --node "$NODE" --mix "$MIX" --term-every "$TERM_EVERY" \
  --log-pages "$LOG_PAGES" --shell "$TERM_SHELL" --pid "$SERVER_PID" --quiet-every "$QUIET" \
  >"$WORK/load.out" 2>"$WORK/load.err" &
LOAD_PID=$!

# A line per finished minute.
shown=0
progress() {
  local m ok err
  while read -r m ok err; do
    echo "   minute $m: $(awk -v n="$ok" 'BEGIN { printf "%.1f", n / 60 }') req/s, $err errors" >&2
    shown=$m
  done < <(awk -v after="$shown" '$1 == "M" && $2 > after { ok[$2] += $4; err[$2] += $5 }
             END { for (m in ok) print m, ok[m], err[m] }' "$WORK/load.out" | sort -n)
}

# Samples until the load ends; a server that dies ends the run.
SERVER_DIED=0
while kill -0 "$LOAD_PID" 2>/dev/null; do
  if ! stat=$(awk '/^VmRSS:/ { r = $2 } /^Threads:/ { t = $2 } END { if (r != "") print r, t }' \
                "/proc/$SERVER_PID/status" 2>/dev/null) || [[ -z "$stat" ]]; then
    SERVER_DIED=1
    stop_pid "$LOAD_PID"
    break
  fi
  fds=$(find "/proc/$SERVER_PID/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  cpu=$(awk '{ print $14 + $15 }' "/proc/$SERVER_PID/stat" 2>/dev/null || echo 0)
  echo "$(date +%s.%N) $stat $fds $cpu $(cut -d' ' -f1 /proc/loadavg)" >>"$WORK/samples"
  progress
  sleep "$SAMPLE"
done
LOAD_STATUS=0
wait "$LOAD_PID" 2>/dev/null || LOAD_STATUS=$?
LOAD_PID=""
progress
if ! grep -q '^end$' "$WORK/load.out"; then
  ((SERVER_DIED)) && echo "the server died during the run:" >&2 && tail -n 20 "$WORK/server.log" >&2
  ((SERVER_DIED)) || echo "the load driver failed (status $LOAD_STATUS):" >&2
  cat "$WORK/load.err" >&2
  exit 1
fi

# The per-minute table, the latencies and the verdict.
awk -v minutes="$MINUTES" -v samples="$WORK/samples" -v hz="$(getconf CLK_TCK)" '
  function pct(a, b) { return b > 0 ? (a - b) * 100 / b : 0 }
  function kind_of(label) { sub(/:.*/, "", label); return label }
  $1 == "start" { start = $2 }
  $1 == "Q" {
    m = int($2 / 60) + 1
    if (!(m in qfd) || $5 < qfd[m]) qfd[m] = $5
    if (!(m in qthr) || $4 < qthr[m]) qthr[m] = $4
  }
  $1 == "M" {
    m = $2; k = kind_of($3)
    ok[m, k] += $4; err[m, k] += $5; okall[m] += $4; errall[m] += $5
    totok[k] += $4; toterr[k] += $5
    if (!(k in seen)) { seen[k] = 1; found[++nf] = k }
    if (!(($3) in lseen)) { lseen[$3] = 1; labels[++nl] = $3 }
    p50[m, $3] = $6; p99[m, $3] = $8; n[m, $3] = $4
  }
  END {
    # The kinds in the order of the mix, then any other.
    split("login logout user log view ws term", order, " ")
    for (i = 1; i in order; i++) {
      if (order[i] in seen) { kinds[++nk] = order[i]; placed[order[i]] = 1 }
    }
    for (i = 1; i <= nf; i++) if (!(found[i] in placed)) kinds[++nk] = found[i]
    while ((getline line < samples) > 0) {
      split(line, f, " ")
      sm = int((f[1] - start) / 60) + 1
      if (f[1] < start) { cpuend[0] = f[5]; continue }
      if (sm > minutes) continue
      if (!(0 in cpuend)) cpuend[0] = f[5]
      cpuend[sm] = f[5]; load[sm] += f[6]
      rss[sm] += f[2]; cnt[sm]++
      if (!(sm in fmax) || f[4] > fmax[sm]) fmax[sm] = f[4]
      if (!(sm in tmax) || f[3] > tmax[sm]) tmax[sm] = f[3]
    }
    for (m = 1; m <= minutes; m++) {
      cpums[m] = (m in cpuend && (m - 1) in cpuend) ? (cpuend[m] - cpuend[m - 1]) * 1000 / hz : 0
      perreq[m] = okall[m] ? cpums[m] / okall[m] : 0
    }
    printf "\nrequests/s per minute; server RSS (mean), descriptors and threads (fewest quiet/most"
    printf " of all samples),\nserver CPU ms per request, machine load average (mean)\n"
    printf "%6s", "minute"
    for (i = 1; i <= nk; i++) printf " %7s", kinds[i]
    printf " %8s %7s %7s %7s %7s %5s\n", "total", "RSS MB", "fds", "threads", "CPU/req", "load"
    for (m = 1; m <= minutes; m++) {
      printf "%6d", m
      for (i = 1; i <= nk; i++) printf " %7.1f", ok[m, kinds[i]] / 60
      printf " %8.1f %7.1f %7s %7s %7.2f %5.1f\n", okall[m] / 60,
        cnt[m] ? rss[m] / cnt[m] / 1024 : 0, qfd[m] "/" fmax[m], qthr[m] "/" tmax[m], perreq[m],
        cnt[m] ? load[m] / cnt[m] : 0
    }
    a = 2; b = minutes
    printf "\nlatency ms, p50 / p99\n  %-13s %19s %19s\n", "", "minute " a, "minute " b
    for (j = 1; j <= nk; j++) for (i = 1; i <= nl; i++) {
      l = labels[i]
      if (kind_of(l) != kinds[j]) continue
      printf "  %-13s %9.1f / %-7.1f %9.1f / %-7.1f\n", l, p50[a, l], p99[a, l], p50[b, l],
        p99[b, l]
    }
    printf "\nerrors per kind over the run (answers + errors):"
    for (i = 1; i <= nk; i++) {
      k = kinds[i]; all += totok[k] + toterr[k]; errs += toterr[k]
      printf " %s %d/%d", k, toterr[k], totok[k] + toterr[k]
    }
    printf "\n\nverdict, minute %d against minute %d%s\n", b, a,
      (b == a ? " (the same minute: run 3 or more)" : "")
    for (i = 1; i <= nk; i++) {
      k = kinds[i]; d = pct(ok[b, k], ok[a, k])
      printf "  requests/s %-7s %8.1f -> %8.1f (%+6.1f %%)  [goal within +-10 %%: %s]\n", k,
        ok[a, k] / 60, ok[b, k] / 60, d, (d >= -10 && d <= 10 && ok[a, k] > 0) ? "met" : "NOT met"
    }
    d = pct(okall[b], okall[a])
    printf "  requests/s %-7s %8.1f -> %8.1f (%+6.1f %%)  [goal within +-10 %%: %s]\n", "total",
      okall[a] / 60, okall[b] / 60, d, (d >= -10 && d <= 10) ? "met" : "NOT met"
    ra = cnt[a] ? rss[a] / cnt[a] : 0; rb = cnt[b] ? rss[b] / cnt[b] : 0; d = pct(rb, ra)
    printf "  RSS                %6.1f MB -> %6.1f MB (%+6.1f %%)  [goal within +-10 %%: %s]\n",
      ra / 1024, rb / 1024, d, (d >= -10 && d <= 10) ? "met" : "NOT met"
    printf "  descriptors        %8d -> %8d (%+d)        [goal no growth: %s]\n", qfd[a], qfd[b],
      qfd[b] - qfd[a], ((a in qfd) && (b in qfd) && qfd[b] <= qfd[a] ? "met" : "NOT met")
    printf "  threads            %8d -> %8d (%+d)        [goal no growth: %s]\n", qthr[a], qthr[b],
      qthr[b] - qthr[a], ((a in qthr) && (b in qthr) && qthr[b] <= qthr[a] ? "met" : "NOT met")
    d = pct(perreq[b], perreq[a])
    printf "  server CPU/request %6.2f ms -> %6.2f ms (%+6.1f %%)  (not a goal; %s)\n", perreq[a],
      perreq[b], d, "other load on the machine skews it less"
    rate = all > 0 ? errs * 100 / all : 100
    printf "  errors             %d of %d requests (%.2f %%)%s\n", errs, all, rate,
      (rate > 1 ? ": the run broke" : "")
    exit (rate > 1 ? 1 : 0)
  }' "$WORK/load.out" || {
  echo "first errors of each kind:" >&2
  cat "$WORK/load.err" >&2
  exit 1
}
if [[ -s "$WORK/load.err" ]]; then
  echo "first errors of each kind:"
  sed 's/^/  /' "$WORK/load.err"
fi
