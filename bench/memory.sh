#!/usr/bin/env bash
# Memory of large answers against the real server, over a 10,000-row table of
# eight mixed columns (memrows):
#  - the answer size of one read of all rows as map, list and listlist;
#  - the peak heap of one such request: heaptrack's peak of a server run that
#    answers it, minus the peak of a run that answers a one-row read;
#  - resident memory idle, right after a burst of BURST large and malformed
#    requests from PARALLEL curl loops, and 2, 5 and 10 s later.
# Targets: peak heap per request <= 3x the answer; resident memory back within
# 2x the idle figure a few seconds after the burst.
#   bench/memory.sh               (ROWS=10000 BURST=1000 PARALLEL=8)
source "$(dirname "$0")/lib.sh"
ROWS=${ROWS:-10000}
BURST=${BURST:-1000}
PARALLEL=${PARALLEL:-8}

for tool in heaptrack curl; do
  command -v "$tool" >/dev/null || {
    sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$tool"
  }
done

cat >"$work/memrows.sql" <<SQL
CREATE TABLE memrows (
  id      BIGINT NOT NULL PRIMARY KEY,
  code    VARCHAR(20) NOT NULL,
  name    VARCHAR(60) NOT NULL,
  qty     DECIMAL(12,2) NOT NULL,
  weight  DOUBLE NULL,
  cnt     INT NOT NULL,
  created DATETIME NOT NULL,
  note    TEXT NULL,
  KEY k_memrows_code (code)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
INSERT INTO memrows
WITH d(x) AS (SELECT 0 UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4
              UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9),
     n(i) AS (SELECT a.x + 10 * b.x + 100 * c.x + 1000 * e.x + 10000 * f.x + 1 FROM d a, d b, d c, d e, d f)
SELECT i, CONCAT('M', LPAD(i, 6, '0')), CONCAT('精饲料 ', i, ' "wet"'), i * 1.25,
       IF(i % 7 = 0, NULL, i / 3), i % 1000, '2024-01-01 06:00:00' + INTERVAL i MINUTE,
       IF(i % 3 = 0, NULL, REPEAT('备注', 1 + i % 10))
FROM n WHERE i <= $ROWS;
INSERT INTO apisql (sqlname, sqlstr, params, ENABLE) VALUES
  ('getMemRows', 'SELECT id, code, name, qty, weight, cnt, created, note FROM memrows ORDER BY id', NULL, 1),
  ('getMemRowsByCode', 'SELECT id, code, name FROM memrows WHERE code = ?', 'code', 1);
SQL
start_stack "$work/memrows.sql"
TOKEN=$(token admin tmrd-demo)

# Request bodies. list and listlist read 1,000 rows when pagecount is 0, so
# they are also asked for every row explicitly.
body() { echo "{\"name\":\"getMemRows\",\"returntype\":\"$1\",\"offset\":0,\"pagecount\":$2}" >"$work/$3.json"; }
body map 0 map0
body list 0 list0
body listlist 0 listlist0
body list "$ROWS" listAll
body listlist "$ROWS" listlistAll
body map 1 tiny
# Malformed and oversized: an unterminated 1 MiB text, a 4 MiB parameter,
# nesting far beyond the limit, and bytes that are not JSON at all.
{ printf '{"name":"getMemRows","parammaps":{"code":"'; head -c 1048576 /dev/zero | tr '\0' 'x'; } >"$work/unterminated.json"
{ printf '{"name":"getMemRowsByCode","parammaps":{"code":"'; head -c 4194304 /dev/zero | tr '\0' 'y'; printf '"}}'; } >"$work/hugeparam.json"
{ head -c 200000 /dev/zero | tr '\0' '['; } >"$work/deep.json"
head -c 262144 /dev/urandom >"$work/garbage.json"

post() {  # file answer-file -> prints "http_code size_download"
  curl -s -m 120 -o "$2" -w '%{http_code} %{size_download}\n' -X POST "$base/authdata/GetDataByName" \
    -H "token: $TOKEN" -H 'Content-Type: application/json' -H 'Expect:' --data-binary @"$1"
}

# (a) answer sizes
declare -A size rows
answer="$work/answer"
for kind in map0 list0 listlist0 listAll listlistAll tiny; do
  read -r code bytes < <(post "$work/$kind.json" "$answer")
  grep -q '"msg":"ok"' "$answer" || { echo "$kind failed ($code): $(head -c 300 "$answer")"; exit 1; }
  size[$kind]=$bytes
  rows[$kind]=$(grep -o '"M[0-9]\{6\}"' "$answer" | wc -l)  # one code per row
done

# (b) peak heap of one request, by heaptrack runs of a fresh server each
heap=""
trap '[ -z "$heap" ] || kill -TERM "$heap" 2>/dev/null || true; stop_stack' EXIT
peak_bytes() {  # heaptrack's "peak heap memory consumption: 12.3M" (decimal units) in bytes
  heaptrack_print -f "$1" --print-peaks=0 --print-allocators=0 --print-temporary=0 2>/dev/null |
    awk '/^peak heap memory consumption:/ {
      v = $5; u = substr(v, length(v)); n = v + 0
      m = (u == "K") ? 1e3 : (u == "M") ? 1e6 : (u == "G") ? 1e9 : 1
      printf "%.0f\n", n * m }'
}
heap_run() {  # kind -> peak heap bytes of a server run answering that one request
  local out="$work/heap-$1" wrapper child
  stop_server
  heaptrack -o "$out" "$work/app/tmrd" >"$work/heaptrack-$1.log" 2>&1 &
  wrapper=$!
  heap=""
  for _ in $(seq 3000); do  # the server under heaptrack, found among the wrapper's children
    for child in $(cat /proc/"$wrapper"/task/*/children 2>/dev/null); do
      [ "$(readlink /proc/"$child"/exe 2>/dev/null)" = "$work/app/tmrd" ] && heap=$child
    done
    [ -n "$heap" ] && (exec 3<>"/dev/tcp/127.0.0.1/$httpport") 2>/dev/null && break
    sleep 0.01
  done
  [ -n "$heap" ] || { echo "tmrd under heaptrack did not start: $(tail -n 5 "$work/heaptrack-$1.log")" >&2; exit 1; }
  post "$work/$1.json" "$answer" >/dev/null
  grep -q '"msg":"ok"' "$answer" || { echo "$1 under heaptrack failed: $(head -c 300 "$answer")" >&2; exit 1; }
  kill -TERM "$heap"
  wait "$wrapper" || true
  heap=""
  peak_bytes "$out".*
}
declare -A peak
peak[tiny]=$(heap_run tiny)
for kind in map0 listAll listlistAll; do peak[$kind]=$(heap_run "$kind"); done

# (c) resident memory around a burst
start_server
post "$work/tiny.json" "$answer" >/dev/null
sleep 1
idle=$(rss_kib VmRSS)
kinds=(map0 listlistAll listAll unterminated hugeparam deep garbage map0)
burst_start=$(date +%s%N)
loops=()
for p in $(seq 0 $((PARALLEL - 1))); do
  (
    for i in $(seq "$p" "$PARALLEL" $((BURST - 1))); do
      post "$work/${kinds[$((i % ${#kinds[@]}))]}.json" "$work/answer.$p" >>"$work/burst.$p" || true
    done
  ) &
  loops+=($!)
done
trap 'for l in "${loops[@]}"; do kill -TERM "$l" 2>/dev/null || true; done; stop_stack' EXIT
for l in "${loops[@]}"; do wait "$l"; done
burst_s=$(awk -v a="$burst_start" -v b="$(date +%s%N)" 'BEGIN {printf "%.1f", (b - a) / 1e9}')
after=$(rss_kib VmRSS)
burst_end=$(date +%s)
declare -A later
for t in 2 5 10; do
  sleep "$(awk -v t="$t" -v e="$burst_end" -v now="$(date +%s.%N)" 'BEGIN {d = e + t - now; print (d > 0 ? d : 0)}')"
  later[$t]=$(rss_kib VmRSS)
done
codes=$(cat "$work"/burst.* | awk 'NF {n[$1]++} END {for (c in n) printf "%s%s x%d", (s++ ? ", " : ""), c, n[c]}')

mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }
mb() { awk -v b="$1" 'BEGIN {printf "%.2f MB", b / 1e6}'; }
echo
echo "answer size and peak heap of one request ($ROWS rows in memrows; pagecount 0 reads all rows only as map)"
printf '%-26s %7s %12s %14s %8s %s\n' request rows answer "peak heap" ratio "target <= 3x"
label() { case $1 in map0) echo "map, pagecount 0";; list0) echo "list, pagecount 0";;
  listlist0) echo "listlist, pagecount 0";; listAll) echo "list, pagecount $ROWS";;
  listlistAll) echo "listlist, pagecount $ROWS";; tiny) echo "map, pagecount 1";; esac; }
for kind in map0 list0 listlist0 listAll listlistAll; do
  if [ -n "${peak[$kind]:-}" ]; then
    extra=$((peak[$kind] - peak[tiny]))
    ratio=$(awk -v p="$extra" -v s="${size[$kind]}" 'BEGIN {printf "%.2f", p / s}')
    verdict=$(awk -v r="$ratio" 'BEGIN {print (r <= 3 ? "met" : "MISSED")}')
    printf '%-26s %7s %12s %14s %8s %s\n' "$(label "$kind")" "${rows[$kind]}" "$(mb "${size[$kind]}")" "$(mb "$extra")" "${ratio}x" "$verdict"
  else
    printf '%-26s %7s %12s %14s %8s %s\n' "$(label "$kind")" "${rows[$kind]}" "$(mb "${size[$kind]}")" - - -
  fi
done
echo "(peak heap = heaptrack peak of a run answering that request - $(mb "${peak[tiny]}") of a run answering a one-row read)"
echo
echo "resident memory around a burst of $BURST requests, $PARALLEL in parallel, ${burst_s}s (answers: $codes)"
printf '%-22s %12s %10s\n' moment VmRSS "x idle"
row() { printf '%-22s %12s %10s\n' "$1" "$(mib "$2")" "$(awk -v a="$2" -v b="$idle" 'BEGIN {printf "%.2f", a / b}')"; }
row idle "$idle"
row "right after" "$after"
for t in 2 5 10; do row "${t}s after" "${later[$t]}"; done
echo "peak resident (VmHWM): $(mib "$(rss_kib VmHWM)"); target: back within 2x idle a few seconds after: $(
  awk -v a="${later[5]}" -v b="$idle" 'BEGIN {print (a <= 2 * b ? "met" : "MISSED")}') (at 5s)"
