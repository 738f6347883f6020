#!/usr/bin/env bash
# A spreadsheet import of ROWS rows (default 9999, the most one import reads)
# through POST /authdata/ImportExcel: a workbook of a heading row and ROWS rows
# of five columns (code, name, a date, a decimal weight, a whole count), each
# row checked and written by one catalogue INSERT in a transaction of its own.
#   bench/import.sh               (ROWS=9999 ROUNDS=3; CACHE_API_SQL=false: no statement cache)
# Measures the import, best of ROUNDS (the table emptied before each), against
# the floor: MariaDB alone running the same ROWS transactions (START
# TRANSACTION; the INSERT as a prepared statement with the row's values;
# COMMIT) from a small Connector/C client over TCP to the same server.
# Target: the import within 1.5x the floor. Both are timed twice: with every
# commit flushed to disk (the database's default; the disk's sync then sets
# the pace of both), and again with the log flushed once a second, which shows
# what the server adds to each row. Then the server's peak resident memory.
source "$(dirname "$0")/lib.sh"
ROWS=${ROWS:-9999}
ROUNDS=${ROUNDS:-3}
((ROWS >= 1 && ROWS <= 9999)) || { echo "ROWS must be 1..9999: an import reads at most 9,999 rows" >&2; exit 2; }

scripts/deps >/dev/null  # libxlsxwriter-dev and libmariadb-dev, for the two helpers below
command -v gcc >/dev/null || {
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends gcc
}

# Row r (1..ROWS) holds: code F00000r, name "feed r", day 2024-01-01 + r % 366
# days, weight (r * 37 % 100000) / 100, count r % 60. The workbook and the
# floor's client both derive the values from r alone.
cat >"$work/rows.h" <<'C'
#include <stdio.h>
#include <time.h>
static const long day0 = 45292;  /* 2024-01-01 as a workbook's serial day */
static void row_code(int r, char* out, size_t n) { snprintf(out, n, "F%06d", r); }
static void row_name(int r, char* out, size_t n) { snprintf(out, n, "feed %d", r); }
static long row_serial(int r) { return day0 + r % 366; }
static void row_day(int r, char* out, size_t n) {
  time_t t = (time_t)(row_serial(r) - 25569) * 86400;  /* 25569: 1970-01-01 */
  struct tm tm;
  gmtime_r(&t, &tm);
  strftime(out, n, "%Y-%m-%d", &tm);
}
static double row_weight(int r) { return (double)(r * 37 % 100000) / 100; }
static int row_count(int r) { return r % 60; }
C

cat >"$work/book.c" <<'C'
#include <stdlib.h>
#include <xlsxwriter.h>
#include "rows.h"
int main(int argc, char** argv) {
  int rows = atoi(argv[2]);
  lxw_workbook_options options = {.constant_memory = LXW_TRUE};
  lxw_workbook* book = workbook_new_opt(argv[1], &options);
  lxw_worksheet* sheet = workbook_add_worksheet(book, "feeds");
  lxw_format* date = workbook_add_format(book);
  format_set_num_format(date, "yyyy-mm-dd");
  const char* headings[] = {"code", "name", "day", "weight", "count"};
  for (int j = 0; j < 5; ++j) worksheet_write_string(sheet, 0, j, headings[j], NULL);
  char text[32];
  for (int r = 1; r <= rows; ++r) {
    row_code(r, text, sizeof text);
    worksheet_write_string(sheet, r, 0, text, NULL);
    row_name(r, text, sizeof text);
    worksheet_write_string(sheet, r, 1, text, NULL);
    worksheet_write_number(sheet, r, 2, (double)row_serial(r), date);
    worksheet_write_number(sheet, r, 3, row_weight(r), NULL);
    worksheet_write_number(sheet, r, 4, row_count(r), NULL);
  }
  return workbook_close(book) == LXW_NO_ERROR ? 0 : 1;
}
C

# The floor: ROWS transactions of one prepared INSERT each. Prints the
# milliseconds of the transactions alone (connecting and preparing excluded).
# The server sends the same per row: it prepares the INSERT once per import.
cat >"$work/floor.c" <<'C'
#include <mysql.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include "rows.h"
static void die(MYSQL* db, const char* what) { fprintf(stderr, "floor: %s: %s\n", what, mysql_error(db)); exit(1); }
int main(int argc, char** argv) {
  int port = atoi(argv[1]), rows = atoi(argv[2]);
  MYSQL* db = mysql_init(NULL);
  mysql_options(db, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(db, "127.0.0.1", "bench", "bench", "bench", port, NULL, 0)) die(db, "connect");
  const char* sql = "INSERT INTO importrows (id, pastureid, code, name, day, weight, cnt) VALUES (?, ?, ?, ?, ?, ?, ?)";
  MYSQL_STMT* insert = mysql_stmt_init(db);
  if (mysql_stmt_prepare(insert, sql, strlen(sql))) die(db, "prepare");

  long long id;
  int pastureid = 2, count;
  char code[32], name[32], day[16];
  unsigned long codeLength, nameLength, dayLength;
  double weight;
  MYSQL_BIND bind[7];
  memset(bind, 0, sizeof bind);
  bind[0].buffer_type = MYSQL_TYPE_LONGLONG, bind[0].buffer = &id;
  bind[1].buffer_type = MYSQL_TYPE_LONG, bind[1].buffer = &pastureid;
  bind[2].buffer_type = MYSQL_TYPE_STRING, bind[2].buffer = code, bind[2].length = &codeLength;
  bind[3].buffer_type = MYSQL_TYPE_STRING, bind[3].buffer = name, bind[3].length = &nameLength;
  bind[4].buffer_type = MYSQL_TYPE_STRING, bind[4].buffer = day, bind[4].length = &dayLength;
  bind[5].buffer_type = MYSQL_TYPE_DOUBLE, bind[5].buffer = &weight;
  bind[6].buffer_type = MYSQL_TYPE_LONG, bind[6].buffer = &count;

  struct timeval start, end;
  gettimeofday(&start, NULL);
  for (int r = 1; r <= rows; ++r) {
    id = 1000000 + r;
    row_code(r, code, sizeof code), codeLength = strlen(code);
    row_name(r, name, sizeof name), nameLength = strlen(name);
    row_day(r, day, sizeof day), dayLength = strlen(day);
    weight = row_weight(r), count = row_count(r);
    if (mysql_query(db, "START TRANSACTION")) die(db, "start transaction");
    if (mysql_stmt_bind_param(insert, bind) || mysql_stmt_execute(insert)) die(db, "insert");
    if (mysql_query(db, "COMMIT")) die(db, "commit");
  }
  gettimeofday(&end, NULL);
  printf("%.1f\n", (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_usec - start.tv_usec) / 1e3);
  mysql_stmt_close(insert);
  mysql_close(db);
  return 0;
}
C
gcc -O2 -I"$work" -o "$work/book" "$work/book.c" -lxlsxwriter
# shellcheck disable=SC2046
gcc -O2 -I"$work" -o "$work/floor" "$work/floor.c" $(pkg-config --cflags --libs libmariadb)
"$work/book" "$work/feeds.xlsx" "$ROWS"

cat >"$work/import.sql" <<'SQL'
CREATE TABLE importrows (
  id        BIGINT NOT NULL PRIMARY KEY,
  pastureid INT NOT NULL,
  code      VARCHAR(20) NOT NULL,
  name      VARCHAR(60) NOT NULL,
  day       DATE NOT NULL,
  weight    DECIMAL(10,2) NOT NULL,
  cnt       INT NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('importRow', 'INSERT INTO importrows (id, pastureid, code, name, day, weight, cnt) VALUES (?, ?, ?, ?, ?, ?, ?)',
   'snowid,pastureid,code,name,day,weight,count', 1, 'bench: one row of the workbook');
SQL
start_stack "$work/import.sql"
TOKEN=$(token admin tmrd-demo)
client=(mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$dbport" -ubench -pbench bench)

ms() { awk -v s="$1" 'BEGIN {printf "%.0f", s * 1000}'; }
# What was written, id and order aside: equal for the import and the floor.
fingerprint() {
  "${client[@]}" -N -e "SET SESSION group_concat_max_len = 16777216; SELECT COUNT(*), COUNT(DISTINCT code), MIN(day), MAX(day), SUM(weight), SUM(cnt),
    MD5(GROUP_CONCAT(code, name, day, weight, cnt, pastureid ORDER BY code SEPARATOR '|')) FROM importrows"
}

# run_rounds LABEL: best of ROUNDS of the import and of the floor, each
# checked to have written the same rows, printed with their ratio.
run_rounds() {
  local best_import=999999 best_floor=999999 t imported floored
  for _ in $(seq "$ROUNDS"); do
    "${client[@]}" -e "TRUNCATE importrows"
    t=$(curl -s -o "$work/answer" -w '%{time_total}' -X POST "$base/authdata/ImportExcel" -H "token: $TOKEN" \
          -F "file=@$work/feeds.xlsx" -F "name=importRow" -F "sheetname=feeds" -F "pastureid=2" \
          -F "requiredParams=code,name" -F "dateParams=day" -F "numParams=weight,count")
    grep -q "\"success\":$ROWS[,}]" "$work/answer" && grep -q '"err_count":0' "$work/answer" ||
      { echo "import failed: $(head -c 300 "$work/answer")"; exit 1; }
    best_import=$(awk -v a="$best_import" -v b="$(ms "$t")" 'BEGIN {print (b < a ? b : a)}')
    imported=$(fingerprint)

    "${client[@]}" -e "TRUNCATE importrows"
    t=$("$work/floor" "$dbport" "$ROWS")
    best_floor=$(awk -v a="$best_floor" -v b="$t" 'BEGIN {print (b < a ? b : a)}')
    floored=$(fingerprint)
    [ "$imported" = "$floored" ] || { echo "the import and the floor wrote different rows:"; echo " $imported"; echo " $floored"; exit 1; }

  done
  echo "$1:"
  echo "  import: best $best_import ms over $ROUNDS rounds (success $ROWS, err_count 0)," \
    "$(awk -v t="$best_import" -v n="$ROWS" 'BEGIN {printf "%.0f", t * 1000 / n}') us a row"
  echo "  floor, the same transactions from a Connector/C client: best $(printf '%.0f' "$best_floor") ms," \
    "$(awk -v t="$best_floor" -v n="$ROWS" 'BEGIN {printf "%.0f", t * 1000 / n}') us a row"
  echo "  import / floor = $(awk -v i="$best_import" -v f="$best_floor" 'BEGIN {printf "%.2f", i / f}') (target <= 1.5)"
}

echo "workbook: $ROWS rows x 5 columns, $(($(stat -c %s "$work/feeds.xlsx") / 1024)) KiB"
run_rounds "each commit flushed to disk (the database's default)"
# Flushing the log once a second leaves what the server itself adds to each row.
scripts/db sql "$work/db" -e "SET GLOBAL innodb_flush_log_at_trx_commit = 2"
run_rounds "commits flushed once a second (innodb_flush_log_at_trx_commit = 2)"
echo "peak resident memory: $(($(rss_kib VmHWM) / 1024)) MiB"
