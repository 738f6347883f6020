#!/usr/bin/env bash
# The admin listener under a real Prometheus, and /ready while the database
# goes away. Starts the demo stack with [server] AdminPort, lets Debian's
# prometheus (installed when missing) scrape /metrics every second, sends
# REQUESTS reads, and checks that `up` is 1 and that the request counter
# Prometheus holds equals the reads sent. Then polls /ready every 100 ms while
# mariadbd is frozen (SIGSTOP), thawed, shut down and started again, and
# prints how long /ready took to turn 503 and back to 200 each time.
#   bench/probe-admin.sh            (REQUESTS=200)
source "$(dirname "$0")/lib.sh"
REQUESTS=${REQUESTS:-200}

if ! command -v prometheus >/dev/null; then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends prometheus >/dev/null
fi

adminport=$((26000 + RANDOM % 1000))
promport=$((27000 + RANDOM % 1000))
extra_ini="[server]
AdminPort = $adminport
TokenFreeStatements = probeRead"
cat >"$work/probe.sql" <<'SQL'
INSERT INTO apisql (sqlname, sqlstr, params, ENABLE) VALUES ('probeRead', 'SELECT 1 AS one', NULL, 1);
SQL
start_stack "$work/probe.sql"

prom=""
frozen=""
cleanup() {
  [ -z "$frozen" ] || kill -CONT "$frozen" 2>/dev/null || true
  [ -z "$prom" ] || { kill -TERM "$prom" 2>/dev/null; wait "$prom" 2>/dev/null || true; }
  stop_stack
}
trap cleanup EXIT

cat >"$work/prometheus.yml" <<YML
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: tmrd
    static_configs:
      - targets: ['127.0.0.1:$adminport']
YML
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/prom" \
  --web.listen-address="127.0.0.1:$promport" >"$work/prometheus.log" 2>&1 &
prom=$!

ok=0
for _ in $(seq "$REQUESTS"); do
  body=$(curl -s -X POST "$base/thi/GetDataByName" -d '{"name":"probeRead"}')
  [[ $body == *'"msg":"ok"'* ]] && ok=$((ok + 1))
done
echo "reads sent: $REQUESTS, answered ok: $ok"

# One instant value from Prometheus, or empty.
query() {
  curl -s -G "http://127.0.0.1:$promport/api/v1/query" --data-urlencode "query=$1" |
    sed -n 's/.*"value":\[[^,]*,"\([^"]*\)"\].*/\1/p'
}
series='tmrd_http_requests_total{method="POST",route="/thi/GetDataByName",status="200"}'
up="" counted=""
for _ in $(seq 60); do
  up=$(query 'up{job="tmrd"}')
  counted=$(query "$series")
  [ "$up" = 1 ] && [ "$counted" = "$REQUESTS" ] && break
  sleep 1
done
echo "prometheus: up = ${up:-none}, $series = ${counted:-none}"
[ "$up" = 1 ] && [ "$counted" = "$REQUESTS" ] || { echo "FAIL: prometheus did not see the requests" >&2; exit 1; }

ready_status() { curl -s -o /dev/null -w '%{http_code}' -m 5 "http://127.0.0.1:$adminport/ready"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# wait_for STATUS LABEL: polls /ready every 100 ms until it answers STATUS.
wait_for() {
  local start status
  start=$(now_ms)
  for _ in $(seq 300); do
    status=$(ready_status)
    if [ "$status" = "$1" ]; then echo "$2: /ready $1 after $(($(now_ms) - start)) ms"; return 0; fi
    sleep 0.1
  done
  echo "FAIL: $2: /ready never answered $1 (last $status)" >&2
  exit 1
}
wait_for 200 "at rest"
frozen=$(cat "$work/db/db.pid")
kill -STOP "$frozen"
wait_for 503 "database frozen (SIGSTOP)"
kill -CONT "$frozen"
frozen=""
wait_for 200 "database thawed"
scripts/db stop "$work/db" >/dev/null
wait_for 503 "database shut down"
scripts/db start "$work/db" "$dbport" >/dev/null
wait_for 200 "database started again"
echo "resident memory of tmrd: $(rss_kib VmRSS) KiB"
