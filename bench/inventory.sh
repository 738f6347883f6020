#!/usr/bin/env bash
# The stock projection over the reports' year of a large farm (pasture 2):
# 365 days of LOADS loads a day (default 100), each with 6 executed
# ingredient lines of 50 feeds; a year of stock movements (a count every 30
# days and a delivery every 7 days per feed); a standing plan of PENS pens
# (default 2000) in 3 shifts, each pen's line in one load of its formula, and
# 20 formulas of 6 feeds each.
#   bench/inventory.sh            (LOADS=100 PENS=2000 ROUNDS=5)
# Measures, best of ROUNDS, POST /authdata/stock/projection as of the year's
# last day against the floor: the mariadb client running the same statement
# (taken from src/inventory/projection.cpp) with the values written in, over
# TCP, its own start and login included (also shown apart). Target: the
# server within 1.5x the floor.
source "$(dirname "$0")/lib.sh"
LOADS=${LOADS:-100}
PENS=${PENS:-2000}
ROUNDS=${ROUNDS:-5}
first=2023-01-01
last=2023-12-31

need_jq

cat >"$work/year.sql" <<SQL
$(year_feeds_sql)
$(year_sql 0)
$(pasture_farm "$PENS")
SET SESSION max_recursive_iterations = 1000000;
-- Formula 1000 + i: feeds 20000 + (5i + j) mod 50, j = 0 .. 5.
INSERT INTO ftdetail (id, pastureid, ftid, fid, fname, fweight, sort)
WITH RECURSIVE j(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM j WHERE n < 5)
SELECT ft.id * 10 + j.n, 2, ft.id, 20000 + ((ft.id - 1000) * 5 + j.n) % 50, '', 2 + j.n, j.n + 1
FROM feedtemplet ft CROSS JOIN j WHERE ft.pastureid = 2;
INSERT INTO lpplan (id, pastureid, tmrid, sort, sel, times, ftid, maxweight)
SELECT DISTINCT 700000 + ptid * 10 + times, 2, 1001, 1, 1, times, ptid, 100000 FROM fpdetail WHERE pastureid = 2;
INSERT INTO lpplandtl1 (pastureid, lppid, barid, fpdid, fttype, lweight)
SELECT 2, 700000 + ptid * 10 + times, barid, id, 1, ROUND((1 - ptsrate) * weight, 2) FROM fpdetail WHERE pastureid = 2;
INSERT INTO lpplandtl1 (pastureid, lppid, barid, fpdid, fttype, lweight)
SELECT 2, 700000 + ptid * 10 + times, barid, id, 0, ROUND(ptsrate * weight, 2) FROM fpdetail
WHERE pastureid = 2 AND ptsid > 0;
INSERT INTO feedstock (id, pastureid, feedid, kind, \`date\`, weight, note, createdby)
WITH RECURSIVE day(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM day WHERE n < 364)
SELECT 80000000 + f.id * 1000 + day.n, 2, f.id, IF(day.n % 30 = 0, 'count', 'delivery'),
       DATE '$first' + INTERVAL day.n DAY, IF(day.n % 30 = 0, 60000, 14000), '', 'bench'
FROM feed f CROSS JOIN day WHERE f.pastureid = 2 AND (day.n % 30 = 0 OR day.n % 7 = 3);
SQL
start_stack "$work/year.sql"
TOKEN=$(token admin tmrd-demo)
client=(mariadb --no-defaults --protocol=tcp --default-character-set=utf8mb4 -h127.0.0.1 -P"$dbport" -ubench -pbench bench)
"${client[@]}" -e "ANALYZE TABLE feed, feedstock, downloadedplan, downloadplandtl1_exec, lpplan, lpplandtl1, fpdetail, ftdetail" >/dev/null


read -r lines moves planlines <<<"$("${client[@]}" -N -e "SELECT
  (SELECT COUNT(*) FROM downloadplandtl1_exec WHERE pastureid = 2), (SELECT COUNT(*) FROM feedstock WHERE pastureid = 2),
  (SELECT COUNT(*) FROM lpplandtl1 WHERE pastureid = 2)")"
echo "data: $lines executed lines, $moves stock movements, $planlines standing plan lines, $first .. $last, pasture 2"
client_startup

# The server's statement, its three marks (pasture, day, window) written in as texts.
sed -n '/R"sql(/,/)sql"/p' src/inventory/projection.cpp | sed '1d;$d' >"$work/projection.raw"
{
  sed "0,/?/s//'2'/; 0,/?/s//'$last'/; 0,/?/s//'14'/" "$work/projection.raw"
  echo ";"
} >"$work/projection.sql"
took=$(post /authdata/stock/projection "{\"parammaps\":{\"pastureid\":\"2\",\"date\":\"$last\",\"days\":\"14\"}}" \
  '.data.feeds | length == 50')
"${client[@]}" -N <"$work/projection.sql" | wc -l | grep -qx 50 || { echo "the statement does not give 50 feeds" >&2; exit 1; }
floor_t=$(floor "$work/projection.sql")
compare "stock projection, 50 feeds as of $last" "$took" "$floor_t"
echo "warnings: $(jq '.data.warnings | length' "$work/answer"); first feed: $(jq -c '.data.feeds[0]' "$work/answer")"
