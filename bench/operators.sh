#!/usr/bin/env bash
# Operator accuracy over the reports benchmark's year (pasture 2: 365 days of
# LOADS loads a day, default 100, 6 executed lines each) on 10 mixers, 9 of
# them with a terminal on which 20 drivers log in three times a day (04:00,
# 10:40, 17:20); the tenth mixer's loads count under "unknown".
#   bench/operators.sh              (LOADS=100 ROUNDS=5)
# Measures, best of ROUNDS, each route against the floor: the statements the
# server ran for it (taken from MariaDB's general log, values written in) run
# alone by the mariadb client over TCP, the client's start and login included
# and also shown apart. Target: the ranking within 1.5x the floor.
#  - the ranking over the whole year, its loads checked against the table's;
#  - one driver's detail over the year by week (four statements).
source "$(dirname "$0")/lib.sh"
LOADS=${LOADS:-100}
ROUNDS=${ROUNDS:-5}
first=2023-01-01
last=2023-12-31

need_jq

cat >"$work/year.sql" <<SQL
$(year_feeds_sql)
$(year_sql 0)
SET SESSION max_recursive_iterations = 1000000;
INSERT INTO tmr (id, pastureid, tname, eqcode, imei, maxstirfeed, enable)
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)
SELECT 2000 + i, 2, CONCAT('mixer ', i), CONCAT('M', i), IF(i < 10, CONCAT('8610000000000', LPAD(i, 2, '0')), NULL),
       12000, 1 FROM n;
UPDATE downloadedplan SET tmrtname = CONCAT('mixer ', 1 + id % 1000 % 10) WHERE pastureid = 2;
INSERT INTO emprecord (pastureid, imei, empid, empcode, empname, \`TYPE\`, recordtime)
WITH RECURSIVE day(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM day WHERE n < 364),
     shift(s) AS (SELECT 0 UNION ALL SELECT s + 1 FROM shift WHERE s < 2)
SELECT 2, x.imei, x.code, CONCAT('E', LPAD(x.code, 2, '0')), CONCAT('driver ', x.code), 1, x.logged
FROM (SELECT t.imei, 1 + (t.id * 3 + shift.s + day.n) % 20 code,
             TIMESTAMP(DATE '$first' + INTERVAL day.n DAY, '04:00:00') + INTERVAL shift.s * 400 MINUTE logged
      FROM tmr t CROSS JOIN day CROSS JOIN shift WHERE t.pastureid = 2 AND t.imei IS NOT NULL) x;
SQL
start_stack "$work/year.sql"
TOKEN=$(token admin tmrd-demo)
client=(mariadb --no-defaults --protocol=tcp --default-character-set=utf8mb4 -h127.0.0.1 -P"$dbport" -ubench -pbench bench)
"${client[@]}" -e "ANALYZE TABLE downloadedplan, downloadplandtl1_exec, emprecord, tmr" >/dev/null


# statements PATH BODY FILE: the statements one request runs, as the general
# log shows them (the values written in), one per line into FILE.
statements() {
  scripts/db sql "$work/db" -e "SET GLOBAL log_output = 'TABLE'; TRUNCATE mysql.general_log; SET GLOBAL general_log = 1;"
  curl -s -o /dev/null -X POST "$base$1" -H "token: $TOKEN" -d "$2"
  scripts/db sql "$work/db" -e "SET GLOBAL general_log = 0;"
  scripts/db sql "$work/db" -N -r -e "SELECT CONCAT(argument, ';') FROM mysql.general_log
    WHERE command_type = 'Execute' AND argument LIKE '%emprecord%' ORDER BY event_time" >"$3"
  [ -s "$3" ] || { echo "no statement of $1 in the general log" >&2; exit 1; }
}

read -r loads lines logins <<<"$("${client[@]}" -N -e "SELECT (SELECT COUNT(*) FROM downloadedplan WHERE pastureid = 2),
  (SELECT COUNT(*) FROM downloadplandtl1_exec WHERE pastureid = 2), (SELECT COUNT(*) FROM emprecord WHERE pastureid = 2)")"
echo "data: $loads loads, $lines executed lines, $logins terminal logins, $first .. $last, pasture 2"
client_startup

range="\"pastureid\":\"2\",\"startTime\":\"$first\",\"stopTime\":\"$last\""
body="{\"parammaps\":{$range}}"
took=$(post /authdata/operators/ranking "$body" ".data.operators | length == 21 and (map(.loads) | add) == $loads")
statements /authdata/operators/ranking "$body" "$work/ranking.sql"
floor_t=$(floor "$work/ranking.sql")
compare "operator ranking, the year (21 operators, $(wc -l <"$work/ranking.sql") statement)" "$took" "$floor_t"

body="{\"parammaps\":{$range,\"status\":\"1\",\"operator\":\"E07\"}}"
took=$(post /authdata/operators/detail "$body" '.data.periods | length >= 52')
statements /authdata/operators/detail "$body" "$work/detail.sql"
floor_t=$(floor "$work/detail.sql")
compare "one driver's detail by week, the year ($(wc -l <"$work/detail.sql") statements)" "$took" "$floor_t"

echo "peak resident memory: $(($(rss_kib VmHWM) / 1024)) MiB"
