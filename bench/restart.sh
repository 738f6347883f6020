#!/usr/bin/env bash
# Writes under a database that stalls and restarts: LOOPS curl loops insert
# rows with unique tags through POST /thi/PostDataByName for DURATION seconds
# while mariadbd is frozen (SIGSTOP) for PAUSE seconds and, later, stopped and
# started again on the same data directory and port. Every answer is kept as
# tag, start, end, HTTP status, msg; afterwards they are matched to the rows:
# an "ok" without its row is a lost write (must be 0); a row without an "ok"
# is a write whose answer failed after its commit (allowed).
#   bench/restart.sh              (DURATION=60 LOOPS=4 PAUSE=10 DBTIMEOUT=5)
# The answers are left in build/bench/restart-answers.tsv, the server's log in
# build/bench/restart-server.log.
source "$(dirname "$0")/lib.sh"
DURATION=${DURATION:-60}
LOOPS=${LOOPS:-4}
PAUSE=${PAUSE:-10}
DBTIMEOUT=${DBTIMEOUT:-5}
((DURATION >= 3 * PAUSE + 20)) || { echo "DURATION must be at least 3 * PAUSE + 20" >&2; exit 2; }

extra_ini="[server]
TokenFreeStatements = insertLoadRow
[database]
ReadTimeout = $DBTIMEOUT
WriteTimeout = $DBTIMEOUT"
cat >"$work/loadrows.sql" <<'SQL'
CREATE TABLE loadrows (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, tag VARCHAR(40) NOT NULL,
                       UNIQUE KEY uk_loadrows_tag (tag)) ENGINE=InnoDB;
INSERT INTO apisql (sqlname, sqlstr, params, ENABLE) VALUES
  ('insertLoadRow', 'INSERT INTO loadrows (tag) VALUES (?)', 'tag', 1);
SQL
start_stack "$work/loadrows.sql"

db_pid() { cat "$work/db/db.pid"; }
frozen=""
loops=()
cleanup() {
  for l in "${loops[@]}"; do kill -TERM "$l" 2>/dev/null || true; done
  [ -z "$frozen" ] || kill -CONT "$frozen" 2>/dev/null || true
  stop_stack
}
trap cleanup EXIT

# The server's TCP sockets to the database port, by state: "N (established E, close-wait C)".
db_sockets() {
  local inodes
  inodes=$(for fd in /proc/"$server"/fd/*; do readlink "$fd"; done 2>/dev/null |
           sed -n 's/^socket:\[\([0-9]*\)\]$/\1/p' | tr '\n' ' ')
  awk -v port="$(printf '%04X' "$dbport")" -v inodes="$inodes" '
    BEGIN { n = split(inodes, list, " "); for (i = 1; i <= n; i++) mine[list[i]] = 1 }
    FNR > 1 { split($3, remote, ":"); if (remote[2] == port && ($10 in mine)) { all++; state[$4]++ } }
    END { printf "%d (established %d, close-wait %d)\n", all, state["01"], state["08"] }' /proc/net/tcp /proc/net/tcp6
}
now() { echo "${EPOCHREALTIME/./}"; }  # microseconds

# Warm the pool as the load will, then count its connections.
warm=()
for i in $(seq 8); do
  curl -s -m 30 -o /dev/null -X POST "$base/thi/PostDataByName" -d "{\"name\":\"insertLoadRow\",\"parammaps\":{\"tag\":\"warm-$i\"}}" &
  warm+=($!)
done
for w in "${warm[@]}"; do wait "$w"; done
sleep 1
sockets_before=$(db_sockets)

t0=$(now)
deadline=$((t0 + DURATION * 1000000))
worker() {  # loop number
  local i=0 tag start end out code msg
  while (($(now) < deadline)); do
    i=$((i + 1))
    tag="w$1-$i"
    start=$(now)
    out=$(curl -s -m 60 -w '\n%{http_code}' -X POST "$base/thi/PostDataByName" -H 'Content-Type: application/json' \
      -d "{\"name\":\"insertLoadRow\",\"parammaps\":{\"tag\":\"$tag\"}}") || true
    end=$(now)
    code=${out##*$'\n'}
    msg="<no msg>"
    [[ ${out%$'\n'*} =~ \"msg\":\"([^\"]*)\" ]] && msg=${BASH_REMATCH[1]:0:120}
    printf '%s\t%s\t%s\t%s\t%s\n' "$tag" "$start" "$end" "$code" "$msg" >>"$work/answers.$1"
  done
}
for l in $(seq "$LOOPS"); do
  worker "$l" &
  loops+=($!)
done

sleep "$PAUSE"
frozen=$(db_pid)
freeze_at=$(now)
kill -STOP "$frozen"
sleep "$PAUSE"
sockets_frozen=$(db_sockets)
kill -CONT "$frozen"
thaw_at=$(now)
frozen=""
sleep "$PAUSE"
stop_at=$(now)
scripts/db stop "$work/db" >/dev/null
stopped_at=$(now)
sockets_down=$(db_sockets)
sleep 3
scripts/db start "$work/db" "$dbport" >/dev/null
up_at=$(now)
for l in "${loops[@]}"; do wait "$l" || echo "loop $l ended with status $?" >&2; done
loops=()
sleep 2
sockets_after=$(db_sockets)

mkdir -p build/bench
answers=build/bench/restart-answers.tsv
cat "$work"/answers.* | sort -t$'\t' -k2,2n >"$answers"
cat "$work"/app/runtime/logs/* >build/bench/restart-server.log 2>/dev/null || true
scripts/db sql "$work/db" bench -N -e "SELECT tag FROM loadrows WHERE tag NOT LIKE 'warm-%'" | sort >"$work/rows"
awk -F'\t' '$5 == "ok" {print $1}' "$answers" | sort >"$work/ok"
lost=$(comm -23 "$work/ok" "$work/rows")
unanswered=$(comm -13 "$work/ok" "$work/rows")
s() { awk -v us="$1" 'BEGIN {printf "%.2f s", us / 1e6}'; }
first_ok_after() { awk -F'\t' -v t="$1" '$5 == "ok" && $3 > t {print $3}' "$answers" | sort -n | head -1; }
first_thaw=$(first_ok_after "$thaw_at")
first_up=$(first_ok_after "$up_at")
limit=$(((DBTIMEOUT + 1) * 1000000))

echo
echo "restart under load: $LOOPS loops for ${DURATION}s; database ReadTimeout = WriteTimeout = ${DBTIMEOUT}s"
echo "timeline (s from start): frozen $(s $((freeze_at - t0)))..$(s $((thaw_at - t0))), stop $(s $((stop_at - t0))) (down at $(s $((stopped_at - t0)))), up again $(s $((up_at - t0)))"
printf '%-52s %s\n' "requests" "$(wc -l <"$answers")"
printf '%-52s %s\n' "ok answers" "$(wc -l <"$work/ok")"
printf '%-52s %s\n' "answers by HTTP status and msg" "$(awk -F'\t' '{n[$4 " " $5]++} END {for (k in n) printf "%s[%s] x%d", (s++ ? ", " : ""), k, n[k]}' "$answers")"
printf '%-52s %s\n' "ok answers without a row (must be 0)" "$(grep -c . <<<"$lost" || true)"
printf '%-52s %s\n' "rows without an ok answer" "$(grep -c . <<<"$unanswered" || true)"
printf '%-52s %s\n' "first ok after SIGCONT" "${first_thaw:+$(s $((first_thaw - thaw_at)))}"
printf '%-52s %s\n' "first ok after the restart was up" "${first_up:+$(s $((first_up - up_at)))}"
printf '%-52s %s\n' "db sockets before the load" "$sockets_before"
printf '%-52s %s\n' "db sockets at the end of the freeze" "$sockets_frozen"
printf '%-52s %s\n' "db sockets while the database was down" "$sockets_down"
printf '%-52s %s\n' "db sockets 2 s after the load" "$sockets_after"
printf '%-52s %s\n' "longest request" "$(awk -F'\t' '{d = $3 - $2; if (d > m) m = d} END {printf "%.2f s", m / 1e6}' "$answers")"
printf '%-52s %s\n' "requests longer than ReadTimeout + 1 s" "$(awk -F'\t' -v l="$limit" '$3 - $2 > l' "$answers" | wc -l)"
awk -F'\t' -v l="$limit" -v t0="$t0" '$3 - $2 > l {printf "    %s started at %.2f s, took %.2f s: %s %s\n", $1, ($2 - t0) / 1e6, ($3 - $2) / 1e6, $4, $5}' "$answers" | head -10
answers_of() {  # tags -> their answers, with times from the start
  awk -F'\t' -v t0="$t0" 'NR == FNR {want[$1]; next}
    $1 in want {printf "    %s at %.2f s, took %.2f s: %s %s\n", $1, ($2 - t0) / 1e6, ($3 - $2) / 1e6, $4, $5}' \
    <(printf '%s\n' "$1") "$answers" | head -20
}
if [ -n "$lost" ]; then echo "LOST WRITES (ok answers without a row):"; answers_of "$lost"; fi
if [ -n "$unanswered" ]; then echo "rows without an ok answer (their answers):"; answers_of "$unanswered"; fi
echo "answers: $answers, server log: build/bench/restart-server.log"
[ -z "$lost" ]
