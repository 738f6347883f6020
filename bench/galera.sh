#!/usr/bin/env bash
# Two instances of the server on a 3-node MariaDB Galera cluster, all on
# loopback (bench/galera-cluster.sh starts the nodes; galera-4 and rsync are
# installed when missing). The schema and the demo go in through node 1;
# instance A speaks to node 1, instance B to node 2. Then:
#  a) writes: LOOPS curl loops insert rows with unique tags through both
#     instances for DURATION seconds while node 2 is killed (kill -9) and
#     started again; every "ok" must have its row on every node afterwards.
#     Shown: what each instance's clients saw, the node's way back (IST or
#     SST) and the time until instance B answers "ok" again.
#  b) the hot path (POST /thi/GetDataByName, a paged read over 10,000 rows)
#     through one instance, then through both at once, each its own wrk;
#     the ratio (target >= 1.6 when the database is not the limit). With 14
#     cores or more each instance is pinned to 2 cores of its own (4 in all),
#     each node to 2 others and each wrk to 2 more.
#  c) one pasture's full generation sent to both instances at once, GENROUNDS
#     times: the plan must equal that of one generation alone.
#  d) the partner push: both instances restarted with BOVIS = 1 and
#     BOVISPushEvery = PUSHEVERY, so that their schedules tick at the same
#     instants; new completed plans before each of PUSHROUNDS ticks; every
#     plan's records must reach the partner stand-in (build/tmrd-partner-stub)
#     exactly once. Shown: what each instance's schedule did (its log).
# Exits non-zero when a check fails.
#   bench/galera.sh        (DURATION=40 LOOPS=4 WRKTIME=10 GENROUNDS=5 PUSHROUNDS=20 PUSHEVERY=2 PENS=500)
# The answers of a) are left in build/bench/galera-answers.tsv.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/galera-cluster.sh"
DURATION=${DURATION:-40}
LOOPS=${LOOPS:-4}
WRKTIME=${WRKTIME:-10}
GENROUNDS=${GENROUNDS:-5}
PUSHROUNDS=${PUSHROUNDS:-20}
PUSHEVERY=${PUSHEVERY:-2}
PENS=${PENS:-500}
DBTIMEOUT=5
((DURATION >= 30)) || { echo "DURATION must be at least 30" >&2; exit 2; }

instance_port() { echo $((cluster_base + 100 + $1)); }  # instance 1 (A), 2 (B)
stubport=$((cluster_base + 150))
instances=("" "" "")
stub=""
loops=()
cleanup() {
  for l in "${loops[@]}"; do kill -TERM "$l" 2>/dev/null || true; done
  for i in 1 2; do [ -z "${instances[$i]}" ] || kill -TERM "${instances[$i]}" 2>/dev/null || true; done
  for i in 1 2; do [ -z "${instances[$i]}" ] || wait "${instances[$i]}" 2>/dev/null || true; done
  [ -z "$stub" ] || kill -TERM "$stub" 2>/dev/null || true
  stop_cluster
  rm -rf "$work"
}
trap cleanup EXIT

# Cores: with enough of them, each process its own (taskset); else unpinned.
pinned=0
if (($(nproc) >= 14)); then pinned=1; fi
cpus_of() {  # instance1 instance2 node1..3 wrk1 wrk2
  case $1 in
    instance1) echo 0-1 ;; instance2) echo 2-3 ;;
    node1) echo 4-5 ;; node2) echo 6-7 ;; node3) echo 8-9 ;;
    wrk1) echo 10-11 ;; wrk2) echo 12-13 ;;
  esac
}
pin() {  # WHAT COMMAND...: runs COMMAND on WHAT's cores when pinned
  local what=$1; shift
  if ((pinned)); then taskset -c "$(cpus_of "$what")" "$@"; else "$@"; fi
}
node_wrapper() { ((pinned)) && echo "taskset -c $(cpus_of "node$1")"; }

failures=()
fail() { failures+=("$1"); echo "FAILED: $1"; }
now() { echo "${EPOCHREALTIME/./}"; }  # microseconds
s() { awk -v us="$1" 'BEGIN {printf "%.2f s", us / 1e6}'; }

# ---- the cluster, the data, the instances ----------------------------------
scripts/build >/dev/null
cluster_started=$(now)
start_cluster
echo "cluster: 3 nodes Synced in $(s $(($(now) - cluster_started))) (client ports $(node_port 1)-$(node_port 3)," \
  "group $(group_port 1)-$(group_port 3), SST by rsync)"

cat >"$work/bench.sql" <<SQL
-- The bench's own rows: tagged writes, a table to page through, new completed plans for the push.
CREATE TABLE loadrows (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, tag VARCHAR(40) NOT NULL,
                       via CHAR(1) NOT NULL, UNIQUE KEY uk_loadrows_tag (tag)) ENGINE=InnoDB;
CREATE TABLE benchfeed (id BIGINT NOT NULL PRIMARY KEY, pastureid BIGINT NOT NULL, fname VARCHAR(40) NOT NULL,
                        uprice DECIMAL(10,2) NULL, note VARCHAR(40) NULL, KEY k_benchfeed (pastureid, id)) ENGINE=InnoDB;
SET SESSION max_recursive_iterations = 100000;
INSERT INTO benchfeed WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
SELECT i, i % 10 + 1, CONCAT('feed ', i), i % 500 / 10, IF(i % 2, NULL, CONCAT('note ', i)) FROM n;
INSERT INTO apisql (sqlname, sqlstr, params, ENABLE) VALUES
  ('insertLoadRow', 'INSERT INTO loadrows (tag, via) VALUES (?, ?)', 'tag,via', 1),
  ('benchFeed', 'SELECT id, pastureid, fname, uprice, note FROM benchfeed WHERE pastureid = ? ORDER BY id', 'pastureid', 1);
DELETE FROM downloadplandtl1; DELETE FROM downloadplandtl2; DELETE FROM downloadedplan;
GRANT SELECT ON mixhouse.* TO 'bench'@'127.0.0.1';
SQL
pasture_farm "$PENS" >"$work/farm.sql"
node_sql 1 -e "CREATE DATABASE bench; CREATE USER 'bench'@'127.0.0.1' IDENTIFIED BY 'bench';
  GRANT ALL ON bench.* TO 'bench'@'127.0.0.1';"
for file in db/schema.sql db/demo.sql db/mixhouse.sql "$work/bench.sql" "$work/farm.sql"; do
  node_sql 1 --default-character-set=utf8mb4 bench <"$file"
done
wait_cluster 3
# client N: the bench database over TCP on node N, as the servers see it.
client() { mariadb --no-defaults --protocol=tcp --default-character-set=utf8mb4 -h127.0.0.1 -P"$(node_port "$1")" \
  -ubench -pbench bench "${@:2}"; }

# Instance I (1 = A on node 1, 2 = B on node 2): build/tmrd in a folder of its own.
setup_instance() {
  local i=$1 dir="$work/instance$1"
  mkdir -p "$dir/conf" "$dir/dist/static"
  cp build/tmrd "$dir/"
  write_app_ini "$dir/conf/app.ini" "$(instance_port "$i")" "$(node_port "$i")" "tmrd-galera-$i"
  cat >>"$dir/conf/app.ini" <<INI
[server]
IdNode = $i
TokenFreeStatements = insertLoadRow,benchFeed
BOVISURL = http://127.0.0.1:$stubport
[database]
ReadTimeout = $DBTIMEOUT
WriteTimeout = $DBTIMEOUT
INI
}
start_instance() {
  local i=$1 dir="$work/instance$1"
  (cd "$dir" && exec $(((pinned)) && echo "taskset -c $(cpus_of "instance$i")") ./tmrd >/dev/null 2>"$dir/stderr") &
  instances[$i]=$!
  until (exec 3<>"/dev/tcp/127.0.0.1/$(instance_port "$i")") 2>/dev/null; do
    kill -0 "${instances[$i]}" 2>/dev/null || { echo "instance $i exited: $(tail -n 5 "$dir/stderr")" >&2; exit 1; }
    sleep 0.01
  done
}
for i in 1 2; do setup_instance "$i"; start_instance "$i"; done
url() { echo "http://127.0.0.1:$(instance_port "$1")"; }
echo "instances: A on $(url 1) -> node 1, B on $(url 2) -> node 2$( ((pinned)) && echo ", pinned (A 0-1, B 2-3, nodes 4-9, wrk 10-13)")"

# ---- a) writes while node 2 is killed and started again ----------------------
# Each loop writes through one instance (odd loops A, even B); every answer is
# kept as tag, instance, start, end, HTTP status, msg.
worker() {  # loop number
  local i=0 via tag start end out code msg inst=$((($1 - 1) % 2 + 1))
  via=$([ "$inst" = 1 ] && echo A || echo B)
  while (($(now) < deadline)); do
    i=$((i + 1))
    tag="w$1-$i"
    start=$(now)
    out=$(curl -s -m 30 -w '\n%{http_code}' -X POST "$(url "$inst")/thi/PostDataByName" -H 'Content-Type: application/json' \
      -d "{\"name\":\"insertLoadRow\",\"parammaps\":{\"tag\":\"$tag\",\"via\":\"$via\"}}") || true
    end=$(now)
    code=${out##*$'\n'}
    msg="<no msg>"
    [[ ${out%$'\n'*} =~ \"msg\":\"([^\"]*)\" ]] && msg=${BASH_REMATCH[1]:0:100}
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$tag" "$via" "$start" "$end" "$code" "$msg" >>"$work/answers.$1"
  done
}
t0=$(now)
deadline=$((t0 + DURATION * 1000000))
for l in $(seq "$LOOPS"); do worker "$l" & loops+=($!); done
sleep 8
kill_at=$(now)
kill_node 2
sleep 5
restart_at=$(now)
start_node 2
answering_at=$(now)
wait_cluster 3 180
synced_at=$(now)
for l in "${loops[@]}"; do wait "$l" || true; done
loops=()
wait_cluster 3

mkdir -p build/bench
answers=build/bench/galera-answers.tsv
cat "$work"/answers.* | sort -t$'\t' -k3,3n >"$answers"
for n in 1 2 3; do client "$n" -N -e "SELECT tag FROM loadrows" | sort >"$work/rows.$n"; done
awk -F'\t' '$6 == "ok" {print $1}' "$answers" | sort >"$work/ok"
lost=$(comm -23 "$work/ok" "$work/rows.1")
unanswered=$(comm -13 "$work/ok" "$work/rows.1")
transfer=$(grep -q "IST received" "$(node_dir 2)/error.log" && echo "IST (incremental)" || echo "SST (whole copy)")
first_ok() {  # VIA AFTER
  awk -F'\t' -v via="$1" -v t="$2" '$2 == via && $6 == "ok" && $3 > t && (m == "" || $4 < m) {m = $4} END {print m}' "$answers"
}
first_b=$(first_ok B "$restart_at")
last_b_before=$(awk -F'\t' -v t="$kill_at" '$2 == "B" && $6 == "ok" && $4 <= t && $4 > m {m = $4} END {print m}' "$answers")
echo
echo "a) writes through both instances for ${DURATION}s ($LOOPS loops), node 2 killed at $(s $((kill_at - t0))), started at" \
  "$(s $((restart_at - t0))), answering at $(s $((answering_at - t0))), Synced at $(s $((synced_at - t0))) ($transfer)"
for via in A B; do
  printf '  %-50s %s\n' "instance $via: requests" "$(awk -F'\t' -v v=$via '$2 == v' "$answers" | wc -l)"
  printf '  %-50s %s\n' "instance $via: answers by HTTP status and msg" "$(awk -F'\t' -v v=$via '$2 == v {n[$5 " " $6]++}
    END {for (k in n) printf "%s[%s] x%d", (s++ ? ", " : ""), k, n[k]}' "$answers")"
done
printf '  %-50s %s\n' "ok answers" "$(wc -l <"$work/ok")"
printf '  %-50s %s\n' "ok answers without a row on node 1 (must be 0)" "$(grep -c . <<<"$lost" || true)"
printf '  %-50s %s\n' "rows without an ok answer" "$(grep -c . <<<"$unanswered" || true)"
printf '  %-50s %s\n' "rows on nodes 1, 2, 3 (must be equal)" "$(wc -l <"$work/rows.1"), $(wc -l <"$work/rows.2"), $(wc -l <"$work/rows.3")"
printf '  %-50s %s\n' "instance B: without an ok (last before the kill .. first after the start)" \
  "${first_b:+$(s $((first_b - last_b_before)))}"
printf '  %-50s %s\n' "instance B: first ok after the node was started" "${first_b:+$(s $((first_b - restart_at)))}"
printf '  %-50s %s\n' "instance A: longest request" "$(awk -F'\t' '$2 == "A" {d = $4 - $3; if (d > m) m = d} END {printf "%.2f s", m / 1e6}' "$answers")"
[ -z "$lost" ] || fail "a) ok answers without their row: $(head -5 <<<"$lost" | tr '\n' ' ')"
cmp -s "$work/rows.1" "$work/rows.2" && cmp -s "$work/rows.1" "$work/rows.3" || fail "a) the nodes hold different rows"
[ -n "$first_b" ] || fail "a) instance B never answered ok after its node came back"

# ---- b) the hot path through one instance, then through two -------------------
cat >"$work/getdata.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
local n = 0
function request()
  n = n + 1
  return wrk.format(nil, nil, nil, string.format(
    '{"name":"benchFeed","parammaps":{"pastureid":"%d"},"offset":%d,"pagecount":20}', n % 10 + 1, n % 50 + 1))
end
LUA
check=$(curl -s -X POST "$(url 2)/thi/GetDataByName" -d '{"name":"benchFeed","parammaps":{"pastureid":"3"},"offset":2,"pagecount":20}')
grep -q '"msg":"ok"' <<<"$check" || fail "b) the hot path does not answer: ${check:0:200}"
rps() {  # WRK-CORES INSTANCE SECONDS: requests per second, non-2xx and socket errors counted as failures
  local out
  out=$(pin "$1" wrk -t2 -c32 -d"$3s" -s "$work/getdata.lua" "$(url "$2")/thi/GetDataByName")
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then echo "wrk $2: $(grep -E 'Non-2xx|Socket errors' <<<"$out")" >&2; fi
  awk '/Requests\/sec/ {print $2}' <<<"$out"
}
rps wrk1 1 2 >/dev/null; rps wrk2 2 2 >/dev/null  # warm-up
one=$(rps wrk1 1 "$WRKTIME")
rps wrk1 1 "$WRKTIME" >"$work/rps.1" & w1=$!
rps wrk2 2 "$WRKTIME" >"$work/rps.2" & w2=$!
wait "$w1" "$w2"
two_a=$(cat "$work/rps.1") two_b=$(cat "$work/rps.2")
ratio=$(awk -v a="$two_a" -v b="$two_b" -v o="$one" 'BEGIN {printf "%.2f", (a + b) / o}')
echo
echo "b) hot path, POST /thi/GetDataByName (20 of 1,000 rows a page), wrk -t2 -c32 for ${WRKTIME}s each$( ((pinned)) || echo ", not pinned ($(nproc) cores)")"
echo "  one instance: $one req/s; two at once: $two_a + $two_b = $(awk -v a="$two_a" -v b="$two_b" 'BEGIN {print a + b}') req/s;" \
  "ratio $ratio (target >= 1.6)"
if ((pinned)); then awk -v r="$ratio" 'BEGIN {exit !(r >= 1.6)}' || fail "b) two instances give $ratio x one"; fi

# ---- c) one pasture's generation sent to both instances at once -------------
TOKEN=$(curl -s -X POST "$(url 1)/auth" -d '{"username":"admin","password":"tmrd-demo"}' | sed 's/.*"token":"\([^"]*\)".*/\1/')
reset_plan() { client 1 -e "DELETE FROM lpplandtl1 WHERE pastureid = 2; DELETE FROM lpplan WHERE pastureid = 2;
  UPDATE fpdetail SET ptuse = 0, ptsuse = 0 WHERE pastureid = 2;"; }
generate() {  # INSTANCE OUT: the answer into OUT
  curl -s -m 120 -o "$2" -X POST "$(url "$1")/authdata/autogeneration" -H "token: $TOKEN" -d '{"pastureid":"2","type":1}'
}
# The plan without its ids (new with every generation): loads by shift and
# order number, their lines by pen detail, and the pen details' used amounts.
plan() {
  client 1 -N -e "SELECT 'load', times, sort, tmrid, ftid, maxweight, sel FROM lpplan WHERE pastureid = 2 ORDER BY times, sort, tmrid, ftid;
    SELECT 'line', p.times, p.sort, l.barid, l.fpdid, l.fttype, l.lweight, l.sort FROM lpplandtl1 l
      JOIN lpplan p ON p.id = l.lppid WHERE l.pastureid = 2 ORDER BY p.times, p.sort, l.fpdid, l.fttype, l.sort;
    SELECT 'used', id, ptuse, ptsuse FROM fpdetail WHERE pastureid = 2 ORDER BY id;"
}
summary() { client 1 -N -e "SELECT CONCAT((SELECT COUNT(*) FROM lpplan WHERE pastureid = 2), ' loads, ', COUNT(*),
  ' lines, ', IFNULL(SUM(lweight), 0), ' kg') FROM lpplandtl1 WHERE pastureid = 2"; }
reset_plan
generate 1 "$work/gen.single"
wait_cluster 3
plan >"$work/plan.single"
single=$(summary)
echo
echo "c) full generation of pasture 2 ($PENS pens x 3 shifts) alone: $(head -c 120 "$work/gen.single"); $single"
grep -q '"data":true' "$work/gen.single" || fail "c) a generation alone fails"
same_plans=0
for round in $(seq "$GENROUNDS"); do
  reset_plan
  wait_cluster 3
  generate 1 "$work/gen.a" & ga=$!
  generate 2 "$work/gen.b" & gb=$!
  wait "$ga" "$gb" || true
  wait_cluster 3
  plan >"$work/plan.both"
  if cmp -s "$work/plan.single" "$work/plan.both"; then same_plans=$((same_plans + 1)); verdict="the same plan"
  else verdict="a different plan: $(summary)"; fi
  echo "  round $round: A $(head -c 90 "$work/gen.a"), B $(head -c 90 "$work/gen.b"): $verdict"
done
echo "  rounds whose plan equals one generation's: $same_plans of $GENROUNDS"
((same_plans == GENROUNDS)) || fail "c) generations at once through two instances interleave ($((GENROUNDS - same_plans)) of $GENROUNDS rounds)"

# ---- d) the partner push: both instances' schedules on the same ticks -------
build/tmrd-partner-stub "$stubport" >"$work/stub.log" 2>&1 &
stub=$!
until (exec 3<>"/dev/tcp/127.0.0.1/$stubport") 2>/dev/null; do
  kill -0 "$stub" 2>/dev/null || { echo "the stand-in exited: $(tail -n 5 "$work/stub.log")" >&2; exit 1; }
  sleep 0.01
done
# Both instances again, now with the link on and a push every PUSHEVERY
# seconds: ticks at whole multiples of it since the epoch, the same instants
# on both (one machine, one clock).
for i in 1 2; do
  kill -TERM "${instances[$i]}"; wait "${instances[$i]}" || true; instances[$i]=""
  printf '[server]\nBOVIS = 1\nBOVISPushEvery = %s\n' "$PUSHEVERY" >>"$work/instance$i/conf/app.ini"
  start_instance "$i"
done
PLANS=5  # new completed plans a tick, each with a load line and a delivery
new_plans() {  # ROUND
  client 1 -e "INSERT INTO downloadedplan (id, pastureid, pid, mydate, projname, lweight, sort, times, templetname,
      tempid, tmrtname, lpplantype, iscompleted)
    WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < $PLANS)
    SELECT 8000000 + $1 * 100 + n, 1, 700000 + $1 * 100 + n, CURDATE(), CONCAT('galera-', $1, '-', n), 500, n, 1,
      'formula', 0, 'mixer 1', 0, 1 FROM k;
    INSERT INTO downloadplandtl1 (pastureid, pid, fid, fname, sort, type, lweight, actualweightminus, feedallowratio, intime)
    SELECT 1, id, 0, 'corn', 1, 0, 500, 498, 2, NOW() FROM downloadedplan WHERE projname LIKE 'galera-$1-%';
    INSERT INTO downloadplandtl2 (pastureid, pid, fbarid, fname, sort, type, lweight, actualweightminus, intime, \`date\`)
    SELECT 1, id, 0, 'pen', 1, 0, 500, 497, NOW(), CURDATE() FROM downloadedplan WHERE projname LIKE 'galera-$1-%';"
}
period=$((PUSHEVERY * 1000000))
mid_period() {  # sleeps until the next middle of a period: half a period from either tick
  local wait=$(((period / 2 - $(now) % period + period) % period))
  ((wait > 100000)) || wait=$((wait + period))
  sleep "$(s "$wait" | cut -d' ' -f1)"
}
push_started=$(now)
for round in $(seq "$PUSHROUNDS"); do
  mid_period
  new_plans "$round"
  wait_cluster 3
done
mid_period; mid_period  # the last plans' tick, and one after it
push_ended=$(now)
# Records the stand-in received, by kind and plan: "kind plan count".
awk '/^POST / {kind = ($2 ~ /Feeding$/) ? "delivery" : "load"}
  /^  formData / {if (match($0, /galera-[0-9]+-[0-9]+/)) n[kind " " substr($0, RSTART, RLENGTH)]++}
  END {for (k in n) print k, n[k]}' "$work/stub.log" | sort >"$work/received"
expected=$((PUSHROUNDS * PLANS))
once=$(awk '$3 == 1' "$work/received" | wc -l)
twice=$(awk '$3 > 1' "$work/received" | wc -l)
missing=$((2 * expected - once - twice))
marks=$(client 1 -N -e "SELECT SUM(isuse), SUM(isuse2) FROM downloadedplan WHERE projname LIKE 'galera-%'" | tr '\t' ' ')
# What each schedule did at its ticks, from its log.
runs() {  # INSTANCE: "R runs that sent, E that found nothing, S skipped (lease held)"
  cat "$work/instance$1"/runtime/logs/* 2>/dev/null | awk '/push run:/ {if (/loads pushed 0,/ && /deliveries pushed 0,/) e++; else r++}
    /push run skipped: another push run is in progress/ {k++}
    END {printf "%d runs that sent, %d that found nothing, %d skipped (lease held)", r, e, k}'
}
ticks=$(((push_ended - push_started) / period))
echo
echo "d) push: BOVIS = 1 and BOVISPushEvery = $PUSHEVERY on A and B, $PLANS new plans before each of $PUSHROUNDS ticks," \
  "$(s $((push_ended - push_started))) (about $ticks ticks) in all"
echo "  records (load + delivery) of the $expected plans: once $once, more than once $twice, never $missing (of $((2 * expected)))"
echo "  plans marked pushed: $marks (loads, deliveries)"
echo "  instance A: $(runs 1)"
echo "  instance B: $(runs 2)"
((twice == 0 && missing == 0)) || fail "d) plans pushed more than once ($twice records) or never ($missing)"

echo
if ((${#failures[@]})); then
  echo "${#failures[@]} check(s) failed:"; printf '  %s\n' "${failures[@]}"; exit 1
fi
echo "every check passed"
