#!/usr/bin/env bash
# Two reports over a year of loading on a large farm (pasture 2): 365 days of
# LOADS loads a day (default 100) of 10 formulas, each load with 6 executed
# ingredient lines taken from 50 feeds.
#   bench/reports.sh              (LOADS=100 ROUNDS=5)
# Measures, best of ROUNDS, each against the floor: MariaDB alone, the mariadb
# client running the same statements with the values written in, over TCP
# (the client's own start and login, also shown apart, included).
# Target: the server within 1.5x the floor; the accuracy chart by day at
# most 0.7x the floor (the statement as the chart has always been written).
#  - the loading-accuracy chart per formula (chart/accuracyAllFT) over the
#    whole year, by day, by week and by month, its rows checked value by value
#    against the statement's;
#  - the material report (GetReportform) of the year's last 30 days: one table
#    row per day, planned, actual and error of each of the 50 feeds and the
#    day's totals, with the four statements the server runs for it;
#  - growth: the chart by day with 1, 3 and 10 years stored (YEARS=0 skips):
#    over the last year, and over all years stored, with the time per year;
#  - the series shaper: the spreading-time chart (chart/accuracyAllLS, one
#    series per pen) over 30 days of 500, 2,000 and 8,000 pens;
# then the server's peak resident memory.
source "$(dirname "$0")/lib.sh"
LOADS=${LOADS:-100}
ROUNDS=${ROUNDS:-5}
YEARS=${YEARS:-10}
first=2023-01-01
last=2023-12-31
month_start=$(date -d "$last -29 days" +%F)

need_jq

# The material report's statements: the report (one row per day and feed),
# its sums (one per day) and the farm's column and header orders of feed tables.
material="SELECT DATE_FORMAT(de.\`date\`, '%Y-%m-%d') fname, de.fname feedname, '日期' typestr,
  SUM(de.lweight) lweight, SUM(de.actualweightminus) actualweightminus,
  SUM(de.actualweightminus) - SUM(de.lweight) diff,
  ROUND((SUM(de.actualweightminus) - SUM(de.lweight)) / SUM(de.lweight) * 100, 2) diffrate
  FROM downloadplandtl1_exec de WHERE de.pastureid = ? AND de.\`date\` BETWEEN ? AND ? AND de.type = 0
  GROUP BY de.\`date\`, de.fname ORDER BY fname, feedname"
material_sum="SELECT DATE_FORMAT(de.\`date\`, '%Y-%m-%d') fname, SUM(de.lweight) lweight,
  SUM(de.actualweightminus) actualweightminus
  FROM downloadplandtl1_exec de WHERE de.pastureid = ? AND de.\`date\` BETWEEN ? AND ? AND de.type = 0
  GROUP BY de.\`date\` ORDER BY fname"
column_order="SELECT fname FROM feed WHERE pastureid = ?"
header_order="SELECT fname feedname FROM feed WHERE pastureid = ? ORDER BY id"
# quoted TEXT: an SQL string literal.
quoted() { printf "'%s'" "${1//\'/\'\'}"; }
# filled SQL VALUE...: the statement with its marks replaced in turn by the
# values, as texts (the server binds every report parameter as text).
filled() {
  local sql=$1 value; shift
  for value in "$@"; do sql=${sql/\?/"$(quoted "$value")"}; done
  printf '%s;\n' "$sql"
}

# pens_sql PASTURE PENS: 30 days (to $last) of one load a day dropping into each of PENS pens.
pens_sql() {
  cat <<SQL
SET SESSION max_recursive_iterations = 1000000;
INSERT INTO downloadedplan (id, pastureid, pid, mydate, projname, sort, times, templetname, tempid, tversion,
                            lpplantype, intime)
WITH RECURSIVE day(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM day WHERE n < 29)
SELECT 90000000 + $1 * 100 + day.n, $1, 1, DATE '$last' - INTERVAL 29 DAY + INTERVAL day.n DAY, 'load 1', 1, 1,
       'formula 1', 3001, 1, 0, TIMESTAMP(DATE '$last' - INTERVAL 29 DAY + INTERVAL day.n DAY, '05:00:00') FROM day;
INSERT INTO downloadplandtl2 (pastureid, pid, fbarid, fname, sort, type, lweight, actualweightminus, intime, \`date\`)
WITH RECURSIVE pen(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM pen WHERE n < $2)
SELECT $1, d.id, pen.n, CONCAT('pen ', LPAD(pen.n, 5, '0')), pen.n, 0, 100, 100 + pen.n % 7,
       d.intime + INTERVAL pen.n * 2 SECOND, d.mydate
FROM downloadedplan d CROSS JOIN pen WHERE d.pastureid = $1;
SQL
}

cat >"$work/year.sql" <<SQL
$(year_feeds_sql)
$(year_sql 0)

-- REPLACE: the bench's own order lists stand in for the demo's.
REPLACE INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('getMaterialBench', $(quoted "$material"), 'pastureid,startTime,stopTime', 1,
   'planned and actual weight of each feed per day'),
  ('getMaterialBenchsum', $(quoted "$material_sum"), 'pastureid,startTime,stopTime', 1, 'the same per day'),
  ('getFeednameSort', $(quoted "$column_order"), 'pastureid', 1, 'column order of the feed tables'),
  ('getFeednameSort2', $(quoted "$header_order"), 'pastureid', 1, 'header order of the feed tables');
SQL
start_stack "$work/year.sql"
TOKEN=$(token admin tmrd-demo)
client=(mariadb --no-defaults --protocol=tcp --default-character-set=utf8mb4 -h127.0.0.1 -P"$dbport" -ubench -pbench bench)
"${client[@]}" -e "ANALYZE TABLE feed, downloadedplan, downloadplandtl1_exec" >/dev/null


read -r loads lines <<<"$("${client[@]}" -N -e "SELECT (SELECT COUNT(*) FROM downloadedplan WHERE pastureid = 2),
  (SELECT COUNT(*) FROM downloadplandtl1_exec WHERE pastureid = 2)")"
echo "data: $loads loads, $lines executed lines, $first .. $last, pasture 2"
client_startup

# The chart's statement as the chart has always been written (one SUM per
# figure, grouped by the label; src/reports/charts.cpp builds an equivalent
# one) for a date label and the range FROM .. TO (default the year), the
# range and pasture written in as the server binds them, as texts.
chart_sql() {
  local from=${2:-$first} to=${3:-$last}
  cat <<SQL
SELECT $1 日期, d.templetname 名称, SUM(de.lweight) 理论量, IFNULL(SUM(de.actualweightminus), 0) 实际量, ROUND(IF(SUM(de.lweight)>SUM(de.actualweightminus),SUM(de.actualweightminus)/SUM(de.lweight),SUM(de.lweight)/SUM(de.actualweightminus))*100,2) 准确率, COUNT(de.id) 添加饲料次数, SUM(IF(ABS(de.actualweightminus-de.lweight)<=de.feedallowratio,1,0)) 添加正确数, IF(COUNT(de.id) > 0, SUM(IF(ABS(de.actualweightminus-de.lweight)<=de.feedallowratio,1,0)) / COUNT(de.id), 0) 正确率 FROM downloadedplan d JOIN downloadplandtl1_exec de ON d.id = de.pid AND de.pastureid = d.pastureid WHERE d.mydate BETWEEN '$from' AND '$to' AND d.pastureid = '2' AND d.lpplantype IN (0,1,2,5) AND de.type = 0  GROUP BY 日期,d.templetname ORDER BY d.templetname ,d.Mydate ;
SQL
}
# Days from the Monday of the first day's week to the first day, as the week label counts.
week_offset=$(($(date -d "$first" +%u) - 1))

# chart LABEL STATUS DATE-LABEL [FROM TO]: the server's chart against the
# floor; the server's rows must hold the statement's values, row by row.
chart() {
  local from=${4:-$first} to=${5:-$last} took floor_t rows
  took=$(post /authdata/chart/accuracyAllFT \
    "{\"name\":\"accuracyAllFT\",\"parammaps\":{\"status\":\"$2\",\"startTime\":\"$from\",\"stopTime\":\"$to\",\"pastureid\":\"2\"}}" \
    '.data.data | length > 0')
  rows=$(jq '.data.data | length' "$work/answer")
  chart_sql "$3" "$from" "$to" >"$work/chart.sql"
  jq -r '.data.data[] | [.["日期"], .["名称"], .["理论量"], .["实际量"], .["准确率"], .["添加饲料次数"], .["添加正确数"], .["正确率"]]
         | map(tostring) | @tsv' "$work/answer" >"$work/served.tsv"
  "${client[@]}" -N <"$work/chart.sql" >"$work/statement.tsv"
  cmp -s "$work/served.tsv" "$work/statement.tsv" ||
    { echo "accuracy chart by $1: the server's rows differ from the statement's" >&2;
      diff "$work/served.tsv" "$work/statement.tsv" | head -5 >&2; exit 1; }
  floor_t=$(floor "$work/chart.sql")
  last_took=$took last_floor=$floor_t
  compare "accuracy chart by $1, $from .. $to ($rows rows, the same values)" "$took" "$floor_t"
}
chart day 0 " DATE_FORMAT(d.Mydate, '%Y-%m-%d') "
chart week 1 "FLOOR((( DATEDIFF(d.Mydate, '$first') + $week_offset)/7)+1)"
chart month 2 " DATE_FORMAT(d.Mydate, '%Y-%m') "

# The material report: the server runs the report's statement, the two order
# lists and the report's sum statement; the floor runs the same four.
body="{\"name\":\"getMaterialBench\",\"checked\":\"1\",\"parammaps\":{\"pastureid\":\"2\",\"startTime\":\"$month_start\",\"stopTime\":\"$last\"}}"
took=$(post /authdata/GetReportform "$body" '.data.list.data1 | length >= 30 and (.[0] | length) > 100')
read -r days feeds cells <<<"$(jq -r '.data.list.data1 as $t | "\($t | length) \(.data.list.data2 | length - 2) \(.data.data | length)"' "$work/answer")"
{
  filled "$material" 2 "$month_start" "$last"
  filled "$column_order" 2
  filled "$header_order" 2
  filled "$material_sum" 2 "$month_start" "$last"
} >"$work/material.sql"
floor_t=$(floor "$work/material.sql")
compare "material report, $month_start .. $last ($days days x $feeds feeds, $cells rows)" "$took" "$floor_t"

# Growth: more years stored before the first one. The last year's chart
# should not change; the chart over everything stored should take a
# constant time per year.
per_year() { awk -v t="$1" -v y="$2" 'BEGIN {printf "%.0f", t * 1000 / y}'; }
stored=1
for years in 1 3 10; do
  [ "$years" -le "${YEARS:-0}" ] || break
  for ((y = stored; y < years; y++)); do year_sql "$y" | "${client[@]}"; done
  [ "$stored" = "$years" ] || "${client[@]}" -e "ANALYZE TABLE downloadedplan, downloadplandtl1_exec" >/dev/null
  stored=$years
  oldest=$(( ${first%%-*} - years + 1 ))-01-01
  echo "-- $years year(s) stored, $oldest .. $last"
  chart "day, the last year" 0 " DATE_FORMAT(d.Mydate, '%Y-%m-%d') "
  chart "day, every year stored" 0 " DATE_FORMAT(d.Mydate, '%Y-%m-%d') " "$oldest" "$last"
  echo "   per year stored: server $(per_year "$last_took" "$years") ms, floor $(per_year "$last_floor" "$years") ms"
done

# The series shaper: one series per pen, 30 days. The floor is the chart's
# own statement run by the client.
ls_sql() {
  cat <<SQL
SELECT concat(de.fname, '-', d.times, '班') 名称, de.fname fname, DATE_FORMAT(d.Mydate, '%Y-%m-%d') 日期, IFNULL(DATE_FORMAT(de.intime, '%H.%i'), '') 准确率 FROM downloadedplan d RIGHT JOIN downloadplandtl2 de ON d.id = de.pid AND de.pastureid = d.pastureid WHERE d.mydate BETWEEN '$month_start' AND '$last' AND d.pastureid = '$1' AND d.lpplantype IN (0,1,2,5) AND de.type = 0 GROUP BY d.times, 日期, de.fname ORDER BY concat(de.fname, d.times), 日期;
SQL
}
pasture=10
for pens in 500 2000 8000; do
  pasture=$((pasture + 1))
  pens_sql "$pasture" "$pens" | "${client[@]}"
  took=$(post /authdata/chart/accuracyAllLS \
    "{\"name\":\"accuracyAllLS\",\"parammaps\":{\"status\":\"0\",\"startTime\":\"$month_start\",\"stopTime\":\"$last\",\"pastureid\":\"$pasture\"}}" \
    ".data.list.data1 | length == $pens")
  ls_sql "$pasture" >"$work/ls.sql"
  floor_t=$(floor "$work/ls.sql")
  compare "spreading-time chart, $pens pens x 30 days ($pens series)" "$took" "$floor_t"
done

echo "peak resident memory: $(($(rss_kib VmHWM) / 1024)) MiB"
