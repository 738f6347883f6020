#!/usr/bin/env bash
# Loading plans of large farms: 500, 2,000 and 8,000 pens (SIZES) in 3
# shifts, 20 formulas (a quarter of the pens also get a top-up), 10 mixers.
#   bench/plans.sh                     (SIZES="500 2000 8000" ROUNDS=5)
#   FARM=own bench/plans.sh            each main formula with a top-up of its own
#                                      (by default all share one)
#   TMRD_BIN=/path/tmrd bench/plans.sh measures that build instead of build/tmrd
#   DUMP=dir bench/plans.sh            writes the plan of each full generation,
#                                      sorted, to dir/PENS.tsv (to diff two builds)
# Measures a full generation from no loads at all, compared with the floor:
# MariaDB alone inserting the same loads and lines, one statement per row in
# one transaction, from the mariadb client over TCP; and the time per line.
# Checks that a full generation leaves no top-up open where a load of its
# pen's formula has room, and that a second, incremental generation adds
# nothing. Then the drop-plan view of the farm, and the server's peak
# resident memory.
source "$(dirname "$0")/lib.sh"
SIZES=${SIZES:-500 2000 8000}
ROUNDS=${ROUNDS:-5}
FARM=${FARM:-shared}

start_stack
if [ -n "${TMRD_BIN:-}" ]; then
  old=$server; stop_server
  while kill -0 "$old" 2>/dev/null; do sleep 0.05; done
  rm -f "$work/app/tmrd"; cp "$TMRD_BIN" "$work/app/tmrd"; start_server
fi
TOKEN=$(token admin tmrd-demo)
client=(mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$dbport" -ubench -pbench bench)

reset_plan() { "${client[@]}" -e "DELETE FROM lpplandtl1 WHERE pastureid = 2; DELETE FROM lpplan WHERE pastureid = 2;
  UPDATE fpdetail SET ptuse = 0, ptsuse = 0 WHERE pastureid = 2;"; }
ms() { awk -v s="$1" 'BEGIN {printf "%.0f", s * 1000}'; }

generate() {  # type
  curl -s -o "$work/answer" -X POST "$base/authdata/autogeneration" -H "token: $TOKEN" -d "{\"pastureid\":\"2\",\"type\":$1}"
  grep -q '"data":true' "$work/answer" || { echo "generation failed: $(head -c 300 "$work/answer")"; exit 1; }
}
# loads, lines and their weight
plan_state() {
  "${client[@]}" -N -e "SELECT CONCAT((SELECT COUNT(*) FROM lpplan WHERE pastureid = 2), ' loads, ',
    COUNT(*), ' lines, ', IFNULL(SUM(lweight), 0), ' kg') FROM lpplandtl1 WHERE pastureid = 2"
}
# The plan as rows that two builds can be compared by: loads by shift and
# order number (their ids are new each time), lines by their place in the
# line table, and the pen details' used amounts.
dump() {
  "${client[@]}" -N -e "SELECT 'load', times, sort, tmrid, tmrname, ftid, ftname, maxweight, sumweight, sel, display
      FROM lpplan WHERE pastureid = 2 ORDER BY times, sort;
    SELECT 'line', l.id - (SELECT MIN(id) FROM lpplandtl1 WHERE pastureid = 2), p.times, p.sort, l.barid, l.barname,
      l.fpdid, l.fttype, l.lweight, l.sort, l.tmrid, l.tmrname, l.cowcount, l.ccountradio, l.background, l.lweighthis
      FROM lpplandtl1 l JOIN lpplan p ON p.id = l.lppid WHERE l.pastureid = 2 ORDER BY l.id;
    SELECT 'used', id, ptuse, ptsuse FROM fpdetail WHERE pastureid = 2 ORDER BY id;"
}

failed=0
for pens in $SIZES; do
pasture_farm "$pens" "$FARM" | "${client[@]}"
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
echo "generation, $pens pens x 3 shifts: best $(ms "$best_gen") ms over $ROUNDS rounds ($loads loads, $lines lines, $open pen details left open)"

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
echo "  generation / floor = $(awk -v g="$best_gen" -v f="$best_floor" 'BEGIN {printf "%.2f", g / f}'),"\
  "$(awk -v g="$best_gen" -v n="$lines" 'BEGIN {printf "%.1f", g * 1e6 / n}') us per line"

# The plan of one full generation: no top-up left open (the loads of each
# formula are made with room for its pens' top-ups; the count of those left
# although a load of the pen's formula and shift with room serves the pen is
# shown too), and nothing added by running again incrementally.
reset_plan
generate 1
[ -z "${DUMP:-}" ] || dump >"$DUMP/$pens.tsv"
stuck=$("${client[@]}" -N -e "SELECT COUNT(*) FROM fpdetail f WHERE f.pastureid = 2 AND f.ptsid > 0
  AND f.ptsuse < ROUND(f.ptsrate*f.weight,2) AND EXISTS (SELECT 1 FROM lpplan p JOIN lpplandtl1 l ON l.lppid = p.id
  WHERE p.pastureid = 2 AND p.ftid = f.ptid AND p.times = f.times AND l.barid = f.barid
  AND p.maxweight > (SELECT SUM(lweight) FROM lpplandtl1 WHERE lppid = p.id))")
read -r topups open_topups <<<"$("${client[@]}" -N -e "SELECT COUNT(*), SUM(ptsuse < ROUND(ptsrate*weight,2))
  FROM fpdetail WHERE pastureid = 2 AND ptsid > 0")"
before=$(plan_state)
generate 0
after=$(plan_state)
echo "  top-up parts open after a full generation: $open_topups of $topups ($stuck where a load of the pen's formula with room serves the pen)"
if [ "$before" = "$after" ]; then echo "  a second, incremental generation adds nothing ($before)"
else echo "  a second, incremental generation changed the plan: $before -> $after"; fi
# Every formula's loads are made with room for its pens' top-ups: none may stay open.
[ "$open_topups" = 0 ] && [ "$before" = "$after" ] || failed=1

# The view of the generated plan.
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
done
echo "peak resident memory: $(($(rss_kib VmHWM) / 1024)) MiB"
exit "$failed"
