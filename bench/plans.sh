#!/usr/bin/env bash
# Loading plans of a large farm: PENS pens (default 2000) in 3 shifts, 20
# formulas (a quarter of the pens also get a supplementary one), 10 mixers.
#   bench/plans.sh                (PENS=2000 ROUNDS=5)
# Measures a full generation from no loads at all, compared with the floor:
# MariaDB alone inserting the same loads and lines, one statement per row in
# one transaction, from the mariadb client over TCP. Then the drop-plan view
# of the farm, and the server's peak resident memory.
source "$(dirname "$0")/lib.sh"
PENS=${PENS:-2000}
ROUNDS=${ROUNDS:-5}

cat >"$work/farm.sql" <<SQL
SET SESSION max_recursive_iterations = 100000;
INSERT INTO sysopt (pastureid, inforname, inforvalue) VALUES (2, 'times', '3'), (2, 'isEnableSupplyFeed', '1');
INSERT INTO tmr (id, pastureid, tname, eqcode, tcolor, maxstirfeed, tclassid, enable)
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)
SELECT 1000 + i, 2, CONCAT('mixer ', i), CONCAT('M', i), '#336699', 6000 + i * 1000, 1 + i % 3, 1 FROM n;
INSERT INTO feedtemplet (id, pastureid, tname, tcolor, fttypeid)
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
SELECT 1000 + i, 2, CONCAT('formula ', i), '#aa3322', 1 FROM n;
INSERT INTO feedtemplet (id, pastureid, tname, tcolor, fttypeid) VALUES (1100, 2, 'top-up', '#999999', 0);
INSERT INTO bar (id, pastureid, bname)
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $PENS)
SELECT 100000 + i, 2, CONCAT('pen ', i) FROM n;
INSERT INTO feedp (pastureid, barid, barname, ftid, ptsfid)
SELECT 2, id, bname, 1001 + id % 20, IF(id % 4 = 0, 1100, 0) FROM bar WHERE pastureid = 2;
INSERT INTO fpdetail (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate, cowcount)
WITH RECURSIVE s(t) AS (SELECT 1 UNION ALL SELECT t + 1 FROM s WHERE t < 3)
SELECT fp.barid * 10 + s.t, 2, fp.barid, s.t, fp.ftid, fp.ptsfid, 400 + (fp.barid * 37) % 900 + 0.37 * s.t,
       IF(fp.ptsfid > 0, 0.15, 0), 60 FROM feedp fp CROSS JOIN s WHERE fp.pastureid = 2;
SQL
start_stack "$work/farm.sql"
TOKEN=$(token admin tmrd-demo)
client=(mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$dbport" -ubench -pbench bench)

reset_plan() { "${client[@]}" -e "DELETE FROM lpplandtl1 WHERE pastureid = 2; DELETE FROM lpplan WHERE pastureid = 2;
  UPDATE fpdetail SET ptuse = 0, ptsuse = 0 WHERE pastureid = 2;"; }
ms() { awk -v s="$1" 'BEGIN {printf "%.0f", s * 1000}'; }

best_gen=999999
for _ in $(seq "$ROUNDS"); do
  reset_plan
  t=$(curl -s -o "$work/answer" -w '%{time_total}' -X POST "$base/authdata/autogeneration" -H "token: $TOKEN" \
        -d '{"pastureid":"2","type":1}')
  grep -q '"data":true' "$work/answer" || { echo "generation failed: $(head -c 300 "$work/answer")"; exit 1; }
  best_gen=$(awk -v a="$best_gen" -v b="$t" 'BEGIN {print (b < a ? b : a)}')
done
read -r loads lines open <<<"$("${client[@]}" -N -e "SELECT (SELECT COUNT(*) FROM lpplan WHERE pastureid = 2),
  (SELECT COUNT(*) FROM lpplandtl1 WHERE pastureid = 2),
  (SELECT COUNT(*) FROM fpdetail WHERE pastureid = 2 AND (ptuse < ROUND((1-ptsrate)*weight,2) OR ptsuse < ROUND(ptsrate*weight,2)))")"
echo "generation, $PENS pens x 3 shifts: best $(ms "$best_gen") ms over $ROUNDS rounds ($loads loads, $lines lines, $open pen details left open)"

# The floor: the same rows, one INSERT each, in one transaction.
{
  echo "START TRANSACTION;"
  "${client[@]}" -N -e "SELECT CONCAT('INSERT INTO lpplan (id, pastureid, tmrid, tmrname, sort, sel, times, ftid, ftname, maxweight, sumweight, sumcowcount, display, issplit, begintime) VALUES (',
      id, ',', pastureid, ',', tmrid, ',', QUOTE(tmrname), ',', sort, ',', sel, ',', times, ',', ftid, ',', QUOTE(ftname), ',', maxweight, ',0,0,', QUOTE(display), ',0,'''');')
    FROM lpplan WHERE pastureid = 2 ORDER BY id;
    SELECT CONCAT('INSERT INTO lpplandtl1 (pastureid, lppid, barid, barname, fpdid, fttype, lweight, sort, tmrid, tmrname, cowcount, ccountradio, background, lweighthis) VALUES (',
      pastureid, ',', lppid, ',', barid, ',', QUOTE(barname), ',', fpdid, ',', fttype, ',', lweight, ',', sort, ',', tmrid, ',', QUOTE(tmrname), ',0,0,', QUOTE(background), ',', lweighthis, ');')
    FROM lpplandtl1 WHERE pastureid = 2 ORDER BY id;"
  echo "COMMIT;"
} >"$work/floor.sql"
best_floor=999999
for _ in $(seq "$ROUNDS"); do
  reset_plan
  start=$(date +%s%N)
  "${client[@]}" <"$work/floor.sql"
  t=$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN {print ns / 1e9}')
  best_floor=$(awk -v a="$best_floor" -v b="$t" 'BEGIN {print (b < a ? b : a)}')
done
echo "floor, the same $loads loads and $lines lines inserted by mariadb: best $(ms "$best_floor") ms"
echo "  generation / floor = $(awk -v g="$best_gen" -v f="$best_floor" 'BEGIN {printf "%.2f", g / f}')"

# The view of the generated plan (restored by one more generation).
reset_plan
curl -s -o /dev/null -X POST "$base/authdata/autogeneration" -H "token: $TOKEN" -d '{"pastureid":"2","type":1}'
view() {  # label body
  local best=999999 t size
  for _ in $(seq "$ROUNDS"); do
    t=$(curl -s -o "$work/answer" -w '%{time_total}' -X POST "$base/authdata/spillage" -H "token: $TOKEN" -d "$2")
    grep -q '"msg":"ok"' "$work/answer" || { echo "view failed: $(head -c 300 "$work/answer")"; exit 1; }
    best=$(awk -v a="$best" -v b="$t" 'BEGIN {print (b < a ? b : a)}')
  done
  size=$(stat -c %s "$work/answer")
  echo "$1: best $(ms "$best") ms over $ROUNDS rounds, answer $((size / 1024)) KiB"
}
view "drop-plan view, all shifts" '{"parammaps":{"pastureid":2,"times":0,"refresh":0}}'
view "drop-plan view, shift 1" '{"parammaps":{"pastureid":2,"times":1,"refresh":0}}'
echo "peak resident memory: $(($(rss_kib VmHWM) / 1024)) MiB"
