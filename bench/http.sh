#!/usr/bin/env bash
# Start-up time, idle memory and requests per second of the real server on
# loopback: a static file and an OPTIONS preflight, measured with wrk.
#   bench/http.sh                 (DURATION=10 CONNECTIONS=64 THREADS=2)
# Builds first; uses a throwaway MariaDB under /tmp that it stops again.
set -euo pipefail
cd "$(dirname "$0")/.."
DURATION=${DURATION:-10}
CONNECTIONS=${CONNECTIONS:-64}
THREADS=${THREADS:-2}

scripts/build >/dev/null
work=$(mktemp -d /tmp/tmrd-bench-XXXXXX)
dbport=$((24000 + RANDOM % 1000))
httpport=$((25000 + RANDOM % 1000))
server=""
cleanup() {
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  scripts/db stop "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

scripts/db start "$work/db" "$dbport" >/dev/null
scripts/db sql "$work/db" -e "CREATE DATABASE bench; CREATE USER 'bench'@'127.0.0.1' IDENTIFIED BY 'bench';
  GRANT ALL ON bench.* TO 'bench'@'127.0.0.1';"
scripts/db sql "$work/db" bench <db/schema.sql

mkdir -p "$work/app/conf" "$work/app/dist/static"
cp build/tmrd "$work/app/"
head -c 10240 /dev/urandom | base64 >"$work/app/dist/static/app.js"
cat >"$work/app/conf/app.ini" <<INI
[app]
JwtSecret = bench
RuntimeRootPath = runtime/
LogSavePath = logs/
LogSaveName = log
LogFileExt = log
TimeFormat = 20060102
[server]
RunMode = release
HttpPort = $httpport
ReadTimeout = 60
WriteTimeout = 60
ServerName = tmrd-bench
[database]
User = bench
Password = bench
Host = 127.0.0.1:$dbport
Name = bench
CacheApiSql = true
INI

start=$(date +%s%N)
"$work/app/tmrd" >/dev/null 2>"$work/stderr" &
server=$!
until (exec 3<>"/dev/tcp/127.0.0.1/$httpport") 2>/dev/null; do sleep 0.001; done
ready=$(date +%s%N)
sleep 2
idle_rss=$(awk '/VmRSS/ {print $2}' "/proc/$server/status")

echo "start to listening: $(((ready - start) / 1000000)) ms (process start, configuration, database connection check, log file, route table)"
echo "idle resident memory: $((idle_rss / 1024)) MiB ($idle_rss KiB)"

lua="$work/options.lua"
printf 'wrk.method = "OPTIONS"\nwrk.headers["Origin"] = "http://farm.local"\n' >"$lua"
for target in "static file (10 KiB)|/static/app.js|" "OPTIONS preflight|/authdata/GetDataByName|-s $lua"; do
  IFS='|' read -r label path extra <<<"$target"
  wrk -t"$THREADS" -c"$CONNECTIONS" -d2s $extra "http://127.0.0.1:$httpport$path" >/dev/null  # warm-up
  result=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --latency $extra "http://127.0.0.1:$httpport$path")
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$result")
  p50=$(awk '$1=="50%" {print $2}' <<<"$result")
  p99=$(awk '$1=="99%" {print $2}' <<<"$result")
  errors=$(grep -E 'Non-2xx|Socket errors' <<<"$result" || true)
  echo "$label: $rps req/s, p50 $p50, p99 $p99 ${errors:+($errors)}"
done
echo "peak resident memory: $(( $(awk '/VmHWM/ {print $2}' "/proc/$server/status") / 1024 )) MiB"
