#!/usr/bin/env bash
# Configured batch of one header with LINES child lines (default 1000), and a
# five-level menu tree read, against the real server.
#   bench/batch.sh                (LINES=1000 ROUNDS=5)
source "$(dirname "$0")/lib.sh"
LINES=${LINES:-1000}
ROUNDS=${ROUNDS:-5}

cat >"$work/tree.sql" <<'SQL'
-- 5 levels below the root, 4 children each: 4+16+64+256+1024 = 1364 menus.
INSERT INTO menu (id, parentid, name, sort)
WITH RECURSIVE m(id, parentid, depth) AS (
  SELECT 1000 + n, 0, 1 FROM (SELECT 1 n UNION SELECT 2 UNION SELECT 3 UNION SELECT 4) k
  UNION ALL
  SELECT m.id * 4 + k.n, m.id, m.depth + 1 FROM m JOIN (SELECT 1 n UNION SELECT 2 UNION SELECT 3 UNION SELECT 4) k
  WHERE m.depth < 5)
SELECT id, parentid, CONCAT('menu ', id), id FROM m;
DELETE FROM menu WHERE id < 1000;
SQL
start_stack "$work/tree.sql"
TOKEN=$(token admin tmrd-demo)

lines=$(seq 1 "$LINES" | awk '{printf "%s{\"feedid\":%d,\"qty\":%d.5}", (NR>1?",":""), 1 + NR % 8, NR}')
cat >"$work/batch.json" <<JSON
{"common":{"pastureid":"1"},"data":[
 {"name":"insertWeighing","type":"e","resultname":"hdr","parammaps":{"pastureid":"@common.pastureid","emp":"@common.jwt_username"}},
 {"name":"lines","resultmaps":{"list":[$lines]},"children":[
   {"name":"insertWeighingLine","type":"e","parammaps":{"weighingid":"@hdr.LastInsertId","feedid":"@lines.feedid","qty":"@lines.qty"}}]}]}
JSON
echo '{"name":"getMenuTree","idname":"id","parammaps":{"id":0}}' >"$work/tree.json"

measure() {  # label file path
  local best=999999 total=0 t
  for _ in $(seq "$ROUNDS"); do
    t=$(curl -s -H "Content-Type: application/json" -o "$work/answer" -w '%{time_total}' -X POST "$base$3" -H "token: $TOKEN" --data-binary @"$2")
    grep -q '"msg":"ok"' "$work/answer" || { echo "$1 failed: $(head -c 300 "$work/answer")"; exit 1; }
    total=$(awk -v a="$total" -v b="$t" 'BEGIN {print a + b}')
    best=$(awk -v a="$best" -v b="$t" 'BEGIN {print (b < a ? b : a)}')
  done
  echo "$1: best $(awk -v b="$best" 'BEGIN {printf "%.1f", b * 1000}') ms, mean $(awk -v s="$total" -v n="$ROUNDS" 'BEGIN {printf "%.1f", s / n * 1000}') ms over $ROUNDS rounds"
  last_best=$best
}
measure "ExecDataByConfig, 1 header + $LINES lines" "$work/batch.json" /authdata/ExecDataByConfig
echo "  = $(awk -v n="$((LINES + 1))" -v b="$last_best" 'BEGIN {printf "%.0f", n / b}') statements per second"
rows=$(scripts/db sql "$work/db" bench -N -e "SELECT COUNT(*) FROM weighingline")
echo "  lines written: $rows ($ROUNDS rounds)"
measure "menu tree, 5 levels, 1364 menus (341 statements)" "$work/tree.json" /authdata/GetRecuDataByName
echo "peak resident memory: $(($(rss_kib VmHWM) / 1024)) MiB"
