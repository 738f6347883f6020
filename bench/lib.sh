# Shared by the benchmark scripts: a throwaway MariaDB and a copy of tmrd
# under /tmp, both stopped again on exit. Source it, then call start_stack.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

work=$(mktemp -d /tmp/tmrd-bench-XXXXXX)
dbport=$((24000 + RANDOM % 1000))
httpport=$((25000 + RANDOM % 1000))
server=""
base="http://127.0.0.1:$httpport"

# Lines appended to app.ini by start_stack, e.g. extra_ini=$'[database]\nReadTimeout = 5'.
extra_ini=${extra_ini:-}
# The statement cache of the server under test (CACHE_API_SQL=false: every lookup reads apisql).
cache_api_sql=${CACHE_API_SQL:-true}

stop_server() {
  if [ -n "$server" ]; then kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null || true; fi
  server=""
}

stop_stack() {
  stop_server
  scripts/db stop "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop_stack EXIT

# start_server: the copy under $work/app, listening; its PID in $server.
start_server() {
  started_ns=$(date +%s%N)
  "$work/app/tmrd" >/dev/null 2>"$work/stderr" &
  server=$!
  until (exec 3<>"/dev/tcp/127.0.0.1/$httpport") 2>/dev/null; do
    kill -0 "$server" 2>/dev/null || { echo "tmrd exited: $(tail -n 5 "$work/stderr")" >&2; server=""; exit 1; }
    sleep 0.001
  done
  ready_ns=$(date +%s%N)
}

# start_stack [extra SQL file...]: database with schema and demo data, then the server.
start_stack() {
  scripts/build >/dev/null
  scripts/db start "$work/db" "$dbport" >/dev/null
  scripts/db sql "$work/db" -e "CREATE DATABASE bench; CREATE USER 'bench'@'127.0.0.1' IDENTIFIED BY 'bench';
    GRANT ALL ON bench.* TO 'bench'@'127.0.0.1';"
  for file in db/schema.sql db/demo.sql "$@"; do scripts/db sql "$work/db" bench <"$file"; done

  mkdir -p "$work/app/conf" "$work/app/dist/static"
  cp build/tmrd "$work/app/"
  cat >"$work/app/conf/app.ini" <<INI
[app]
JwtSecret = bench-secret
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
CacheApiSql = $cache_api_sql
INI
  [ -z "$extra_ini" ] || printf '%s\n' "$extra_ini" >>"$work/app/conf/app.ini"
  start_server
}

rss_kib() { awk "/$1/ {print \$2}" "/proc/$server/status"; }

# token USER PASSWORD
token() {
  curl -s -X POST "$base/auth" -d "{\"username\":\"$1\",\"password\":\"$2\"}" | sed 's/.*"token":"\([^"]*\)".*/\1/'
}
