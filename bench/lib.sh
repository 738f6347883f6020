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

# write_app_ini FILE HTTP_PORT DB_PORT SERVER_NAME: the benchmark settings of a
# server on 127.0.0.1 over the bench database; callers append their own
# sections after it (a section may come twice: its keys are all read).
write_app_ini() {
  cat >"$1" <<INI
[app]
JwtSecret = bench-secret
RuntimeRootPath = runtime/
LogSavePath = logs/
LogSaveName = log
LogFileExt = log
TimeFormat = 20060102
[server]
RunMode = release
HttpPort = $2
ReadTimeout = 60
WriteTimeout = 60
ServerName = $4
[database]
User = bench
Password = bench
Host = 127.0.0.1:$3
Name = bench
CacheApiSql = $cache_api_sql
INI
}

# pasture_farm PENS [own]: SQL for pasture 2 of PENS pens in 3 shifts, 20 formulas
# and 10 mixers, replacing what it had; a quarter of the pens get a top-up, all
# the same one (or with "own" each formula its own).
pasture_farm() {
  local topup="IF(id % 4 = 0, 1100, 0)"
  [ "${2:-}" = own ] && topup="IF(id % 4 = 0, 1100 + (1001 + id % 20) - 1000, 0)"
  cat <<SQL
SET SESSION max_recursive_iterations = 100000;
DELETE FROM lpplandtl1 WHERE pastureid = 2; DELETE FROM lpplan WHERE pastureid = 2;
DELETE FROM fpdetail WHERE pastureid = 2; DELETE FROM feedp WHERE pastureid = 2; DELETE FROM bar WHERE pastureid = 2;
DELETE FROM feedtemplet WHERE pastureid = 2; DELETE FROM tmr WHERE pastureid = 2; DELETE FROM sysopt WHERE pastureid = 2;
INSERT INTO sysopt (pastureid, inforname, inforvalue) VALUES (2, 'times', '3'), (2, 'isEnableSupplyFeed', '1');
INSERT INTO tmr (id, pastureid, tname, eqcode, tcolor, maxstirfeed, tclassid, enable)
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)
SELECT 1000 + i, 2, CONCAT('mixer ', i), CONCAT('M', i), '#336699', 6000 + i * 1000, 1 + i % 3, 1 FROM n;
INSERT INTO feedtemplet (id, pastureid, tname, tcolor, fttypeid)
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
SELECT 1000 + i, 2, CONCAT('formula ', i), '#aa3322', 1 FROM n;
INSERT INTO feedtemplet (id, pastureid, tname, tcolor, fttypeid)
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
SELECT 1100 + i, 2, CONCAT('top-up ', i), '#999999', 0 FROM n;
INSERT INTO bar (id, pastureid, bname)
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1)
SELECT 100000 + i, 2, CONCAT('pen ', i) FROM n;
INSERT INTO feedp (pastureid, barid, barname, ftid, ptsfid)
SELECT 2, id, bname, 1001 + id % 20, $topup FROM bar WHERE pastureid = 2;
INSERT INTO fpdetail (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate, cowcount)
WITH RECURSIVE s(t) AS (SELECT 1 UNION ALL SELECT t + 1 FROM s WHERE t < 3)
SELECT fp.barid * 10 + s.t, 2, fp.barid, s.t, fp.ftid, fp.ptsfid, 400 + (fp.barid * 37) % 900 + 0.37 * s.t,
       IF(fp.ptsfid > 0, 0.15, 0), 60 FROM feedp fp CROSS JOIN s WHERE fp.pastureid = 2;
SQL
}

# The reports benchmark's farm (pasture 2), used by reports.sh and operators.sh:
# year_feeds_sql, then year_sql for each year. Callers set first (the first
# day of the newest year) and LOADS (loads a day).
# year_feeds_sql: the 50 feeds the formulas are made of.
year_feeds_sql() {
  cat <<SQL
SET SESSION max_recursive_iterations = 1000000;
INSERT INTO feed (id, pastureid, feedcode, fname, fclass, uprice, dry, allowratio)
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49)
SELECT 20000 + i, 2, CONCAT('B', LPAD(i, 2, '0')), CONCAT('feed ', LPAD(i, 2, '0')),
       IF(i < 20, 'forage', 'concentrate'), 0.5 + i % 7 * 0.5, 0.880, 5 FROM n;
SQL
}

# year_sql Y: the loads of the year Y years before $first (365 days from its
# 1 January), their executed lines and weights. Formula k (0..9) uses feeds
# 5k .. 5k+5 (mod 50), so every feed is loaded every day.
year_sql() {
  local y=$1 from=$(( ${first%%-*} - $1 ))-01-01
  cat <<SQL
SET SESSION max_recursive_iterations = 1000000;
INSERT INTO downloadedplan (id, pastureid, pid, mydate, projname, sort, times, templetname, tempid, tversion,
                            lpplantype, intime)
WITH RECURSIVE day(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM day WHERE n < 364),
     k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < $LOADS)
SELECT 5000000 + $y * 1000000 + day.n * 1000 + k.n, 2, 500000 + k.n, DATE '$from' + INTERVAL day.n DAY,
       CONCAT('load ', k.n), k.n, 1 + k.n % 3, CONCAT('formula ', k.n % 10), 3000 + k.n % 10, 1, 0,
       TIMESTAMP(DATE '$from' + INTERVAL day.n DAY, '04:00:00') + INTERVAL k.n * 8 MINUTE
FROM day CROSS JOIN k;
INSERT INTO downloadplandtl1_exec (pastureid, pid, fid, fname, sort, type, lweight, actualweightminus, feedallowratio,
                                   buttontype, intime, \`date\`)
WITH RECURSIVE j(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM j WHERE n < 5)
SELECT 2, d.id, f.id, f.fname, j.n + 1, 0, 200 + (d.id * 7 + j.n * 131) % 60 * 10,
       200 + (d.id * 7 + j.n * 131) % 60 * 10 + ((d.id + j.n * 17) % 41 - 20) * 0.5, 5,
       IF((d.id + j.n) % 4 = 0, 2, 1), d.intime + INTERVAL j.n * 3 MINUTE, d.mydate
FROM downloadedplan d CROSS JOIN j JOIN feed f ON f.id = 20000 + ((d.tempid - 3000) * 5 + j.n) % 50
WHERE d.pastureid = 2 AND d.id DIV 1000000 = 5 + $y;
UPDATE downloadedplan d JOIN (SELECT pid, SUM(lweight) lw, SUM(actualweightminus) aw FROM downloadplandtl1_exec
                              WHERE pastureid = 2 AND pid DIV 1000000 = 5 + $y GROUP BY pid) s ON s.pid = d.id
SET d.lweight = s.lw, d.iweight = s.aw;
SQL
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
  write_app_ini "$work/app/conf/app.ini" "$httpport" "$dbport" tmrd-bench
  [ -z "$extra_ini" ] || printf '%s\n' "$extra_ini" >>"$work/app/conf/app.ini"
  start_server
}

rss_kib() { awk "/$1/ {print \$2}" "/proc/$server/status"; }

# token USER PASSWORD
token() {
  curl -s -X POST "$base/auth" -d "{\"username\":\"$1\",\"password\":\"$2\"}" | sed 's/.*"token":"\([^"]*\)".*/\1/'
}

# ---- A route against its statements run alone (reports.sh, operators.sh,
# inventory.sh). They use: ROUNDS, work, base and TOKEN (start_stack, token),
# client (the mariadb client command as an array) and startup (the client's
# own start and login, from client_startup).
ms() { awk -v s="$1" 'BEGIN {printf "%.0f", s * 1000}'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN {print (b < a ? b : a)}'; }
ratio() { awk -v s="$1" -v f="$2" 'BEGIN {printf "%.2f", s / f}'; }

# post PATH BODY CHECK: best time_total of ROUNDS requests; each answer must
# hold "msg":"ok" and pass the jq test CHECK. The last answer stays in $work/answer.
post() {
  local best=999999 t
  for _ in $(seq "$ROUNDS"); do
    t=$(curl -s -o "$work/answer" -w '%{time_total}' -X POST "$base$1" -H "token: $TOKEN" -d "$2")
    grep -q '"msg":"ok"' "$work/answer" && jq -e "$3" "$work/answer" >/dev/null ||
      { echo "$1 failed: $(head -c 300 "$work/answer")" >&2; exit 1; }
    best=$(min "$best" "$t")
  done
  echo "$best"
}

# floor SQL-FILE: best time of ROUNDS runs of the mariadb client over the file, output discarded.
floor() {
  local best=999999 start t
  for _ in $(seq "$ROUNDS"); do
    start=$(date +%s%N)
    "${client[@]}" -N <"$1" >/dev/null
    t=$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN {print ns / 1e9}')
    best=$(min "$best" "$t")
  done
  echo "$best"
}

# compare LABEL SERVER FLOOR: the figures and ratios of one measurement.
compare() {
  echo "$1: server $(ms "$2") ms, floor $(ms "$3") ms, server / floor = $(ratio "$2" "$3")" \
       "($(ratio "$2" "$(awk -v f="$3" -v s="$startup" 'BEGIN {print f - s}')") without the client's start)"
}

# client_startup: the client's start, login and SELECT 1 (in every floor figure), shown apart.
client_startup() {
  echo "SELECT 1;" >"$work/one.sql"
  startup=$(ROUNDS=$((3 * ROUNDS)) floor "$work/one.sql")
  echo "mariadb client start, login and SELECT 1: best $(ms "$startup") ms"
}

# need_jq: installs jq (the answers' checks) when missing.
need_jq() {
  command -v jq >/dev/null && return
  local sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends jq
}
