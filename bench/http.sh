#!/usr/bin/env bash
# Start-up time, idle memory and requests per second of the real server on
# loopback: a static file and an OPTIONS preflight, measured with wrk.
#   bench/http.sh                 (DURATION=10 CONNECTIONS=64 THREADS=2)
source "$(dirname "$0")/lib.sh"
DURATION=${DURATION:-10}
CONNECTIONS=${CONNECTIONS:-64}
THREADS=${THREADS:-2}

start_stack
head -c 10240 /dev/urandom | base64 >"$work/app/dist/static/app.js"
sleep 2
echo "start to listening: $(((ready_ns - started_ns) / 1000000)) ms (process start, configuration, database connection check, log file, route table)"
echo "idle resident memory: $(($(rss_kib VmRSS) / 1024)) MiB ($(rss_kib VmRSS) KiB)"

lua="$work/options.lua"
printf 'wrk.method = "OPTIONS"\nwrk.headers["Origin"] = "http://farm.local"\n' >"$lua"
for target in "static file (13.9 KiB)|/static/app.js|" "OPTIONS preflight|/authdata/GetDataByName|-s $lua"; do
  IFS='|' read -r label path extra <<<"$target"
  wrk -t"$THREADS" -c"$CONNECTIONS" -d2s $extra "$base$path" >/dev/null  # warm-up
  result=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --latency $extra "$base$path")
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$result")
  p50=$(awk '$1=="50%" {print $2}' <<<"$result")
  p99=$(awk '$1=="99%" {print $2}' <<<"$result")
  errors=$(grep -E 'Non-2xx|Socket errors' <<<"$result" || true)
  echo "$label: $rps req/s, p50 $p50, p99 $p99 ${errors:+($errors)}"
done
echo "peak resident memory: $(($(rss_kib VmHWM) / 1024)) MiB"
