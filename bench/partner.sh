#!/usr/bin/env bash
# The partner platform link on a large farm (pasture 1, the installation's),
# against a stand-in platform compiled here that answers 6 feed categories,
# 5 cow categories, 2,000 pens, 500 feeds and 200 formulas of 8 feed lines,
# accepts every record and counts them.
#   bench/partner.sh              (ROUNDS=3)
#   REFERENCE=/path/to/older/tmrd bench/partner.sh
#                                 the push also run by that build, in the same
#                                 rounds: its time beside this one's, and the
#                                 records the stand-in received from both
#                                 compared byte for byte
# Measures, best of ROUNDS:
#  - the pull (POST /authdata/getDorm) on an empty farm, every row new, and
#    again on the farm in use (formulas fed to the pens, two shifts each):
#    feeds and formulas skipped by their unchanged stamps, pens updated with
#    new head counts and their demand recomputed. The tables are emptied
#    before each round. Floor: MariaDB alone running the same statements in
#    the same five transactions from a small Connector/C client (each
#    statement prepared once, before the clock starts), plus the stand-in's
#    own time to hand out the five answers to a libcurl client on one
#    connection. Both write the same rows, checked.
#  - the push (tmrd push-now, the process's start included, and also shown
#    alone: a run with nothing to push) of 300 completed loads of today, each
#    with 8 feed lines and 40 deliveries; the marks cleared before each round.
#    Floor: MariaDB alone running the same selections and the 600 marks from
#    Connector/C, plus the stand-in's own time to receive the same 600
#    records from a libcurl client on one connection, as the server sends
#    them (and, to show what reconnecting costs, with a connection for each).
# Target: the pull within 2x its floor, push-now (its start included) within
# 1.2x. Every round's records must be the same bytes. The statements each side prepared and
# executed are shown beside its time (the database's counters). Then the peak
# resident memory of the server (pulls) and of push-now.
source "$(dirname "$0")/lib.sh"
ROUNDS=${ROUNDS:-3}
stubport=$((26000 + RANDOM % 1000))
stub_base="http://127.0.0.1:$stubport"
extra_ini="[server]
BOVIS = 1
BOVISURL = $stub_base"

scripts/deps >/dev/null  # g++, libcurl, nlohmann-json and libmariadb-dev, for the helpers below
command -v /usr/bin/time >/dev/null || {  # push-now's peak memory
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends time
}

# The platform's farm, derived from numbers alone: the stand-in answers it,
# the floor writes it, and both agree with what the pull makes of the answers
# (texts, head counts as numbers).
cat >"$work/farm.h" <<'C'
#include <stdio.h>
enum { CATEGORIES = 6, COW_CLASSES = 5, PENS = 2000, FEEDS = 500, FORMULAS = 200, LINES = 8 };
typedef char text[48];
static const char stamp[] = "2026-01-01 08:00:00";
/* feed category c, 1..CATEGORIES */
static void category_name(int c, text out) { snprintf(out, sizeof(text), "category %d", c); }
static void category_code(int c, text out) { snprintf(out, sizeof(text), "C%02d", c); }
/* cow category k, 1..COW_CLASSES */
static void cow_class_name(int k, text out) { snprintf(out, sizeof(text), "cow class %d", k); }
static void cow_class_code(int k, text out) { snprintf(out, sizeof(text), "K%d", k); }
/* pen i, 1..PENS; its head count changes from one day's answer to the next */
static void pen_code(int i, text out) { snprintf(out, sizeof(text), "P%04d", i); }
static void pen_name(int i, text out) { snprintf(out, sizeof(text), "pen %04d", i); }
static int pen_cows(int i, int day) { return 40 + (i + 13 * day) % 81; }
static int pen_ratio(int i) { return 60 + i % 41; }  /* sent as "N%" */
/* feed f, 1..FEEDS: every 50th without price, every 25th with "~" for dry matter */
static void feed_code(int f, text out) { snprintf(out, sizeof(text), "F%03d", f); }
static void feed_name(int f, text out) { snprintf(out, sizeof(text), "feed %03d", f); }
static int feed_category(int f) { return 1 + f % CATEGORIES; }
static void feed_price(int f, text out) {
  int cents = 50 + f * 37 % 400;
  if (f % 50 == 0) out[0] = 0; else snprintf(out, sizeof(text), "%d.%02d", cents / 100, cents % 100);
}
static void feed_dry(int f, text out) {
  if (f % 25 == 0) snprintf(out, sizeof(text), "~"); else snprintf(out, sizeof(text), "0.%03d", 300 + f * 7 % 600);
}
/* formula t, 1..FORMULAS, and its line j, 0..LINES-1: eight different feeds */
static void formula_code(int t, text out) { snprintf(out, sizeof(text), "T%03d", t); }
static void formula_name(int t, text out) { snprintf(out, sizeof(text), "formula %03d", t); }
static int line_feed(int t, int j) { return (t * 7 + j * 61) % FEEDS + 1; }
static void line_weight(int t, int j, text out) { snprintf(out, sizeof(text), "%d.%d", 1 + (t + j * 5) % 20, (t + j) % 10); }
static void line_mix(int j, text out) { snprintf(out, sizeof(text), "%d", j + 1); }
static void line_seconds(int j, text out) { if (j % 3 == 0) out[0] = 0; else snprintf(out, sizeof(text), "%d", 20 + j * 10); }
static void line_error(int j, text out) { if (j % 4 == 3) out[0] = 0; else snprintf(out, sizeof(text), "%d", 1 + j % 3); }
C

# The stand-in: the five answers built once (the pens' again by POST
# /bench/day/N), every record accepted with {"status":0} and kept, so that
# they can be counted (GET /bench/count/KIND), replayed (GET
# /bench/records/KIND) and forgotten (POST /bench/reset). Its own small
# HTTP/1.1 server, a thread per connection: each answer leaves in one write
# with TCP_NODELAY, so that a client keeping its connection does not wait for
# a delayed acknowledgement (40 ms) between an answer's head and its body.
cat >"$work/stub.cpp" <<'CPP'
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "farm.h"

using nlohmann::json;

static std::string answer(json data) { return json{{"status", 0}, {"message", "ok"}, {"data", std::move(data)}}.dump(); }

static std::string pens(int day) {
  json items = json::array();
  text code, name;
  for (int i = 1; i <= PENS; ++i) {
    pen_code(i, code), pen_name(i, name);
    items.push_back({{"penId", code}, {"penName", name}, {"cowCount", pen_cows(i, day)},
                     {"ccountRatio", std::to_string(pen_ratio(i)) + "%"}, {"createdAt", stamp}, {"modifiedAt", stamp}});
  }
  return answer(std::move(items));
}

static std::map<std::string, std::string> masterData() {
  std::map<std::string, std::string> answers;
  text a, b, c, d, e;
  json categories = json::array(), cowClasses = json::array(), feeds = json::array(), formulas = json::array();
  for (int k = 1; k <= CATEGORIES; ++k) {
    category_name(k, a), category_code(k, b);
    categories.push_back({{"feedclassName", a}, {"feedclassId", b}, {"createdAt", stamp}, {"modifiedAt", stamp}});
  }
  for (int k = 1; k <= COW_CLASSES; ++k) {
    cow_class_code(k, a), cow_class_name(k, b);
    cowClasses.push_back({{"cowClassCode", a}, {"cowClassName", b}, {"createdAt", stamp}, {"modifiedAt", stamp}});
  }
  for (int f = 1; f <= FEEDS; ++f) {
    feed_code(f, a), feed_name(f, b), category_name(feed_category(f), c), feed_price(f, d), feed_dry(f, e);
    feeds.push_back({{"fId", a}, {"fName", b}, {"feedclassName", c}, {"price", d}, {"dryMatter", e},
                     {"autoChange", "0"}, {"allowDev", "2"}, {"createdAt", stamp}, {"modifiedAt", stamp}});
  }
  for (int t = 1; t <= FORMULAS; ++t) {
    json lines = json::array();
    for (int j = 0; j < LINES; ++j) {
      const int f = line_feed(t, j);
      feed_code(f, a), feed_name(f, b), line_weight(t, j, c), line_mix(j, d);
      json line = {{"fId", a}, {"fName", b}, {"fodderWeight", c}, {"mixNo", d}, {"recipeCost", "10"}};
      line_seconds(j, a), line_error(j, b), category_name(feed_category(f), c);
      line["autosecond"] = a, line["allowableError"] = b, line["feedclassName"] = c;
      lines.push_back(std::move(line));
    }
    formula_code(t, a), formula_name(t, b);
    formulas.push_back({{"ftId", a}, {"ftName", b}, {"createdAt", stamp}, {"modifiedAt", stamp}, {"feedList", std::move(lines)}});
  }
  answers["getMaterialCategory"] = answer(std::move(categories));
  answers["getCowCategory"] = answer(std::move(cowClasses));
  answers["getDorm"] = pens(1);
  answers["getMaterial"] = answer(std::move(feeds));
  answers["getFormula"] = answer(std::move(formulas));
  return answers;
}

static std::map<std::string, std::string> answers = masterData();
static std::map<std::string, std::vector<std::string>> received;
static std::mutex mutex;

// A header's value in the head (names as curl writes them, any case), or "".
static std::string header(const std::string& head, const char* name) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find(std::string("\r\n") + name + ":");
  if (at == std::string::npos) return "";
  std::size_t from = at + 3 + std::strlen(name);
  while (head[from] == ' ') ++from;
  return head.substr(from, head.find("\r\n", from) - from);
}

// The content of the multipart field "formData", or "" without one.
static std::string formData(const std::string& head, const std::string& body) {
  const std::string type = header(head, "content-type");
  const std::size_t b = type.find("boundary=");
  if (b == std::string::npos) return "";
  const std::string boundary = "\r\n--" + type.substr(b + 9);
  const std::size_t field = body.find("name=\"formData\"");
  if (field == std::string::npos) return "";
  const std::size_t from = body.find("\r\n\r\n", field) + 4;
  return body.substr(from, body.find(boundary, from) - from);
}

// The status and body of the answer to one request.
static std::pair<int, std::string> route(const std::string& method, const std::string& path, const std::string& head,
                                         const std::string& body) {
  std::lock_guard lock(mutex);
  const std::string last = path.substr(path.rfind('/') + 1);
  if (method == "POST" && path.starts_with("/bovis-cow/api/tmr/")) {
    if (header(head, "content-type").starts_with("multipart/form-data")) {
      received[last].push_back(formData(head, body));
      return {200, R"({"status":0,"message":"ok"})"};
    }
    auto found = answers.find(last);
    return {200, found == answers.end() ? R"({"status":1,"message":"unknown"})" : found->second};
  }
  if (method == "POST" && path.starts_with("/bench/day/")) return {200, answers["getDorm"] = pens(std::atoi(last.c_str()))};
  if (method == "POST" && path == "/bench/reset") return received.clear(), std::pair{200, std::string("ok")};
  if (method == "GET" && path.starts_with("/bench/count/")) return {200, std::to_string(received[last].size())};
  if (method == "GET" && path.starts_with("/bench/records/")) {
    std::string out;
    for (const std::string& record : received[last]) out += record + "\n";
    return {200, out};
  }
  return {404, "no such path"};
}

static bool sendAll(int fd, const std::string& data) {
  for (std::size_t sent = 0; sent < data.size();) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The requests of one connection, one after the other, until the client closes it.
static void serve(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string buffer;
  char chunk[65536];
  for (;;) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return (void)close(fd);
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = buffer.substr(0, end + 2);
    buffer.erase(0, end + 4);
    const std::size_t length = std::strtoul(header(head, "content-length").c_str(), nullptr, 10);
    if (header(head, "expect") == "100-continue" && buffer.size() < length &&
        !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
      return (void)close(fd);
    }
    while (buffer.size() < length) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return (void)close(fd);
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string body = buffer.substr(0, length);
    buffer.erase(0, length);
    const std::size_t space = head.find(' ');
    const std::string method = head.substr(0, space);
    const std::string path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    const auto [status, content] = route(method, path, head, body);
    const std::string reply = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(content.size()) +
                              "\r\n\r\n" + content;
    if (!sendAll(fd, reply)) return (void)close(fd);
  }
}

int main(int argc, char** argv) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0), on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0) {
    std::perror("stand-in");
    return 1;
  }
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd >= 0) std::thread(serve, fd).detach();
  }
}
CPP

# A plain client of the stand-in, one libcurl handle (so one connection) for
# all its requests, with libcurl's defaults otherwise, as the server's:
#   client fetch BASE                    the five master-data answers
#   client post BASE LOADS DELIVERIES    each line of the files as a record
#   client post-apart BASE LOADS DELIVERIES   the same, a new handle (and
#                                        connection) for each, as the server
# Prints the milliseconds of the requests alone.
cat >"$work/client.c" <<'C'
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
static size_t received;
static size_t sink(char* data, size_t size, size_t count, void* unused) { (void)data, (void)unused; received += size * count; return size * count; }
static double now_ms(void) { struct timeval t; gettimeofday(&t, NULL); return t.tv_sec * 1e3 + t.tv_usec / 1e3; }
static void perform(CURL* curl, const char* url) {
  long status = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url);
  CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK || status != 200) { fprintf(stderr, "client: %s: %s, HTTP %ld\n", url, curl_easy_strerror(code), status); exit(1); }
}
/* The lines of FILE, read before the clock starts. */
static char** lines_of(const char* file, int* count) {
  FILE* in = fopen(file, "r");
  if (!in) { perror(file); exit(1); }
  char** lines = NULL;
  char* line = NULL;
  size_t size = 0;
  ssize_t length;
  *count = 0;
  while ((length = getline(&line, &size, in)) > 0) {
    if (line[length - 1] == '\n') line[length - 1] = 0;
    lines = realloc(lines, sizeof(char*) * (*count + 1));
    lines[(*count)++] = strdup(line);
  }
  fclose(in);
  return lines;
}
int main(int argc, char** argv) {
  char url[256];
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, sink);
  double start;
  if (strcmp(argv[1], "fetch") == 0) {
    const char* kinds[] = {"getMaterialCategory", "getCowCategory", "getDorm", "getMaterial", "getFormula"};
    struct curl_slist* headers = curl_slist_append(NULL, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Charset: UTF-8");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{\"farmId\":4090}");
    start = now_ms();
    for (int k = 0; k < 5; ++k) {
      snprintf(url, sizeof url, "%s/bovis-cow/api/tmr/%s", argv[2], kinds[k]);
      perform(curl, url);
    }
  } else {
    const char* paths[] = {"addOtherDevice", "addOtherDeviceFeeding"};
    int counts[2];
    char** records[] = {lines_of(argv[3], &counts[0]), lines_of(argv[4], &counts[1])};
    start = now_ms();
    for (int p = 0; p < 2; ++p) {
      snprintf(url, sizeof url, "%s/bovis-cow/api/tmr/%s", argv[2], paths[p]);
      for (int r = 0; r < counts[p]; ++r) {
        if (strcmp(argv[1], "post-apart") == 0) {
          curl_easy_cleanup(curl);
          curl = curl_easy_init();
          curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, sink);
        }
        curl_mime* form = curl_mime_init(curl);
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, "formData");
        curl_mime_data(part, records[p][r], CURL_ZERO_TERMINATED);
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
        perform(curl, url);
        curl_mime_free(form);
      }
    }
  }
  printf("%.1f\n", now_ms() - start);
  fprintf(stderr, "client: %zu bytes received\n", received);
  curl_easy_cleanup(curl);
  return 0;
}
C

# The floor: MariaDB alone, over TCP like the server, every statement the
# server sends copied from src/partner/pull.cpp and push.cpp, prepared once
# before the clock starts and then only executed, values bound as texts.
#   floor PORT pull DAY    the pull's five transactions with the day's answers
#   floor PORT push        the push's lock, selections and marks
# Prints the milliseconds of the transactions alone.
cat >"$work/floor.c" <<'C'
#include <mysql.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include "farm.h"
static MYSQL* db;
static const char* pasture = "1";
static long long next_id;
static void die(const char* what) { fprintf(stderr, "floor: %s: %s\n", what, mysql_error(db)); exit(1); }
static double now_ms(void) { struct timeval t; gettimeofday(&t, NULL); return t.tv_sec * 1e3 + t.tv_usec / 1e3; }
static MYSQL_STMT* prepare(const char* sql) {
  MYSQL_STMT* s = mysql_stmt_init(db);
  if (!s || mysql_stmt_prepare(s, sql, strlen(sql))) die(sql);
  return s;
}
static void command(const char* sql) {
  if (mysql_query(db, sql)) die(sql);
  MYSQL_RES* rows = mysql_store_result(db);
  if (rows) mysql_free_result(rows);
}
static void bind_texts(MYSQL_STMT* s, int n, const char** values) {
  MYSQL_BIND bind[16];
  unsigned long lengths[16];
  memset(bind, 0, sizeof bind);
  for (int i = 0; i < n; ++i) {
    lengths[i] = strlen(values[i]);
    bind[i].buffer_type = MYSQL_TYPE_STRING, bind[i].buffer = (char*)values[i];
    bind[i].buffer_length = lengths[i], bind[i].length = &lengths[i];
  }
  if (mysql_stmt_bind_param(s, bind) || mysql_stmt_execute(s)) die("execute");
}
/* The results after the first read and dropped (a CALL's status). */
static void drain_rest(MYSQL_STMT* s) {
  mysql_stmt_free_result(s);
  while (mysql_stmt_more_results(s) && mysql_stmt_next_result(s) == 0) {
    if (mysql_stmt_field_count(s) > 0 && mysql_stmt_store_result(s)) die("store");
    mysql_stmt_free_result(s);
  }
}
/* The statement run, every row it returns read and dropped. */
static void run(MYSQL_STMT* s, int n, const char** values) {
  bind_texts(s, n, values);
  if (mysql_stmt_field_count(s) > 0 && mysql_stmt_store_result(s)) die("store");
  drain_rest(s);
}
#define RUN(s, ...) do { const char* v_[] = {__VA_ARGS__}; run(s, sizeof v_ / sizeof *v_, v_); } while (0)

/* A selection's rows, every column as text ("" for NULL), at most 8 columns. */
typedef struct { char v[8][128]; } Row;
static int select_rows(MYSQL_STMT* s, int n, const char** values, Row** out) {
  static Row row;
  MYSQL_BIND bind[8];
  unsigned long lengths[8];
  my_bool nulls[8];
  int count = 0, capacity = 0;
  bind_texts(s, n, values);
  memset(bind, 0, sizeof bind);
  for (unsigned i = 0; i < mysql_stmt_field_count(s) && i < 8; ++i) {
    bind[i].buffer_type = MYSQL_TYPE_STRING, bind[i].buffer = row.v[i], bind[i].buffer_length = sizeof row.v[i];
    bind[i].length = &lengths[i], bind[i].is_null = &nulls[i];
  }
  if (mysql_stmt_bind_result(s, bind)) die("bind result");
  *out = NULL;
  int fetched;
  while ((fetched = mysql_stmt_fetch(s)) == 0 || fetched == MYSQL_DATA_TRUNCATED) {
    for (unsigned i = 0; i < mysql_stmt_field_count(s) && i < 8; ++i) if (nulls[i]) row.v[i][0] = 0;
    if (count == capacity) *out = realloc(*out, sizeof(Row) * (capacity = capacity * 2 + 64));
    (*out)[count++] = row;
  }
  if (fetched == 1) die("fetch");
  drain_rest(s);
  return count;
}
#define SELECT(s, out, ...) ({ const char* v_[] = {__VA_ARGS__}; select_rows(s, sizeof v_ / sizeof *v_, v_, out); })
/* The row whose column KEY holds NAME, or NULL. */
static Row* find(Row* rows, int count, int key, const char* name) {
  for (int i = 0; i < count; ++i) if (strcmp(rows[i].v[key], name) == 0) return &rows[i];
  return NULL;
}
static const char* new_id(text out) { snprintf(out, sizeof(text), "%lld", next_id++); return out; }

static MYSQL_STMT *insFeedclass, *insCowclass, *selBars, *disable2, *disable0, *insBar, *insFeedp, *recFeedp,
    *recFeedweight, *recFpdetail, *callPen, *enableBack, *selFeeds, *insFeed, *insFeednur, *selFormulas,
    *insFormula, *selLines, *delLines, *updAllow, *insLine, *callFormula;

static void prepare_pull(void) {
  insFeedclass = prepare("insert into feedclass(id,pastureid,fcname,fccode,backup1,bigfeedclassid,bigfeedclassname,sort,`enable`) "
                         "values(?,?,?,?,?,?,?,?,?) ON DUPLICATE KEY UPDATE fccode=?,backup1=?");
  insCowclass = prepare("insert into cowclass(id,pastureid,classcode,backup1,classname) values(?,?,?,?,?)  "
                        "ON DUPLICATE KEY UPDATE classcode=?");
  selBars = prepare("SELECT ifnull(backup2,'-1')backup2,bname  FROM bar WHERE  pastureid = ?");
  disable2 = prepare("update bar set enable = 2 where pastureid = ? and enable = 0");
  disable0 = prepare("update bar set enable = 0 where pastureid = ? and enable < 2");
  insBar = prepare("insert into bar(id,pastureid,bcode,backup1,backup2,bname,enable)  values(?,?,?,?,?,?,1) "
                   "ON DUPLICATE KEY UPDATE bcode=?,backup2=?,enable=if(enable = 2,0,1)");
  insFeedp = prepare("INSERT INTO feedp (id, pastureid, barid, barname, ccount, ratio, ccountratio) "
                     "VALUES (?, ?, (SELECT id FROM bar WHERE pastureid = ? AND bname = ? LIMIT 1), ?, ?, ?, ? * ? / 100) "
                     "ON DUPLICATE KEY UPDATE barname = VALUES(barname), ccount = VALUES(ccount), ccountratio = ratio * VALUES(ccount) / 100");
  recFeedp = prepare(
      "UPDATE feedp fp SET fp.ftweight = IFNULL("
      "  IF(IFNULL((SELECT inforvalue FROM sysopt WHERE sysopt.pastureid = fp.pastureid AND inforname = 'isLockCount'), 0) = 0,"
      "     IFNULL((SELECT SUM(fweight) FROM ftdetail WHERE ftdetail.ftid = fp.ftid), 0) * fp.ccountratio,"
      "     IFNULL((SELECT SUM(fweight) FROM ftdetail WHERE ftdetail.ftid = fp.ftid AND islockcount = 0), 0) * fp.ccountratio"
      "       + IFNULL((SELECT SUM(fweight) FROM ftdetail WHERE ftdetail.ftid = fp.ftid AND islockcount = 1), 0) * fp.ccount),"
      "  0)"
      " WHERE fp.pastureid = ? AND fp.barid = (SELECT id FROM bar WHERE pastureid = ? AND bname = ? LIMIT 1)");
  recFeedweight = prepare("UPDATE feedp SET feedweight = ftweight + supplyweight "
                          "WHERE pastureid = ? AND barid = (SELECT id FROM bar WHERE pastureid = ? AND bname = ? LIMIT 1)");
  recFpdetail = prepare(
      "UPDATE fpdetail fd JOIN feedp fp ON fp.barid = fd.barid AND fp.pastureid = fd.pastureid "
      "SET fd.ccountradio = fp.ratio, fd.cowcount = fp.ccount, fd.weight = fp.feedweight * fd.tratio / 100, "
      "    fd.ptsrate = IFNULL(fp.supplyweight / NULLIF(fp.feedweight, 0), 0) "
      "WHERE fd.pastureid = ? AND fd.barid = (SELECT id FROM bar WHERE pastureid = ? AND bname = ? LIMIT 1)");
  callPen = prepare("call updateLPPbyFPChange((select id from bar where pastureid=? and bname=?),?)");
  enableBack = prepare("update bar set enable = 0 where pastureid = ? and enable = 2");
  selFeeds = prepare("SELECT ifnull(backup2,'-1')backup2,fname  FROM feed WHERE  pastureid = ?");
  insFeed = prepare(
      "INSERT INTO feed (id, pastureid, feedcode, backup1, backup2, fname, fclass, fclassid, uprice, dry) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, (SELECT id FROM feedclass WHERE pastureid = ? AND fcname = ? LIMIT 1), ?, ?) "
      "ON DUPLICATE KEY UPDATE feedcode = VALUES(feedcode), backup2 = VALUES(backup2), fname = VALUES(fname), "
      "  fclass = VALUES(fclass), fclassid = VALUES(fclassid), uprice = IF(?, VALUES(uprice), uprice), "
      "  dry = IF(?, VALUES(dry), dry)");
  insFeednur = prepare("INSERT INTO feednur (id, pastureid, fid, fname, price, dry, fndate) "
                       "VALUES (?, ?, (SELECT id FROM feed WHERE pastureid = ? AND fname = ? LIMIT 1), ?, ?, ?, NOW()) "
                       "ON DUPLICATE KEY UPDATE price = VALUES(price), dry = VALUES(dry), fndate = NOW()");
  selFormulas = prepare("SELECT ifnull(backup2,'-1')backup2,tname  FROM feedtemplet WHERE  pastureid = ?");
  insFormula = prepare("insert into feedtemplet(id,pastureid,ccid,tcode,backup1,backup2,tname,fttypeid,fttype)  "
                       "values(?,?,null,?,?,?,?,1,'饲喂配方')  ON DUPLICATE KEY UPDATE tcode=?,backup2= ?");
  selLines = prepare("select id,ftid,fname,fid,fweight,autosecond,autosecondname from ftdetail where ftid=  "
                     "(select id from feedtemplet where pastureid=? and tname=? limit 1 )");
  delLines = prepare("delete from ftdetail where ftid=(select id from feedtemplet where pastureid=? and tname=?) ");
  updAllow = prepare("update feed set allowratio=if(?='',allowratio,?) where pastureid=? and fname=? ");
  insLine = prepare("insert into ftdetail(id,pastureid,ftid,fid,fname,fweight,sort,autosecond,autosecondname,feedgroup)   "
                    "values(?,?,(select id from feedtemplet where pastureid=? and tname=? limit 1), (select id from feed where "
                    "pastureid=? and backup1=? limit 1),?,?,?,(if(?='',0,?)),?,?) ");
  callFormula = prepare("call updateFPbyFTChange((select id from feedtemplet where pastureid=? and tname=? "
                        "limit 1),?,(select fttypeid from feedtemplet where pastureid=? and tname=? limit 1))");
}

static void pull(int day) {
  text id, a, b, c, d, e, f2, g;
  Row* rows;
  int count;

  command("START TRANSACTION");
  for (int k = 1; k <= CATEGORIES; ++k) {
    category_name(k, a), category_code(k, b);
    RUN(insFeedclass, new_id(id), pasture, a, b, b, "3", "精粗各半", "0", "1", b, b);
  }
  command("COMMIT");

  command("START TRANSACTION");
  for (int k = 1; k <= COW_CLASSES; ++k) {
    cow_class_code(k, a), cow_class_name(k, b);
    RUN(insCowclass, new_id(id), pasture, a, a, b, a);
  }
  command("COMMIT");

  command("START TRANSACTION");
  count = SELECT(selBars, &rows, pasture);
  RUN(disable2, pasture);
  RUN(disable0, pasture);
  for (int i = 1; i <= PENS; ++i) {
    pen_code(i, a), pen_name(i, b);
    snprintf(c, sizeof c, "%d", pen_cows(i, day));
    snprintf(d, sizeof d, "%d", pen_ratio(i));
    new_id(id);
    RUN(insBar, id, pasture, a, a, stamp, b, a, stamp);
    RUN(insFeedp, id, pasture, pasture, b, b, c, d, d, c);
    if (!find(rows, count, 1, b)) continue;
    RUN(recFeedp, pasture, pasture, b);
    RUN(recFeedweight, pasture, pasture, b);
    RUN(recFpdetail, pasture, pasture, b);
    RUN(callPen, pasture, b, pasture);
  }
  RUN(enableBack, pasture);
  command("COMMIT");
  free(rows);

  command("START TRANSACTION");
  count = SELECT(selFeeds, &rows, pasture);
  for (int f = 1; f <= FEEDS; ++f) {
    feed_name(f, b);
    Row* known = find(rows, count, 1, b);
    if (known && strcmp(known->v[0], stamp) == 0) continue;
    feed_code(f, a), category_name(feed_category(f), c), feed_price(f, d), feed_dry(f, e);
    const char* price = d[0] ? d : "0";
    const int dry_given = e[0] && strcmp(e, "~") != 0;
    const char* dry = dry_given ? e : "0";
    new_id(id);
    RUN(insFeed, id, pasture, a, a, stamp, b, c, pasture, c, price, dry, d[0] ? "1" : "0", dry_given ? "1" : "0");
    RUN(insFeednur, id, pasture, pasture, b, b, price, dry);
  }
  command("COMMIT");
  free(rows);

  command("START TRANSACTION");
  count = SELECT(selFormulas, &rows, pasture);
  for (int t = 1; t <= FORMULAS; ++t) {
    formula_name(t, b);
    Row* known = find(rows, count, 1, b);
    if (known && strcmp(known->v[0], stamp) == 0) continue;
    formula_code(t, a);
    RUN(insFormula, new_id(id), pasture, a, a, stamp, b, a, stamp);
    /* seconds of mixing set on this farm are kept */
    Row* stored;
    int kept = SELECT(selLines, &stored, pasture, b);
    RUN(delLines, pasture, b);
    for (int j = 0; j < LINES; ++j) {
      const int f = line_feed(t, j);
      feed_code(f, c), feed_name(f, d), line_error(j, e), line_weight(t, j, f2), line_mix(j, g);
      RUN(updAllow, e, e, pasture, d);
      text seconds;
      line_seconds(j, seconds);
      for (int s = 0; s < kept; ++s) if (strcmp(stored[s].v[2], d) == 0 && stored[s].v[5][0]) strcpy(seconds, stored[s].v[5]);
      RUN(insLine, new_id(id), pasture, pasture, b, pasture, c, d, f2, g, seconds, seconds, seconds, d);
      RUN(callFormula, pasture, b, pasture, pasture, b);
    }
    free(stored);
  }
  command("COMMIT");
  free(rows);
}

#define PLAN_KEY "CAST(d.pid + UNIX_TIMESTAMP(d.mydate) AS CHAR)"
#define TODAY_OR_YESTERDAY "d.mydate IN (CURDATE(), CURDATE() - INTERVAL 1 DAY)"
#define LOADS_PENDING                                                                                      \
  TODAY_OR_YESTERDAY " AND d.isuse = 0 AND d.pastureid = ? "                                               \
  "AND (SELECT COUNT(1) FROM downloadplandtl1 de1 WHERE de1.pid = d.id AND de1.pastureid = d.pastureid "   \
  "AND de1.type = 0) > 0 "                                                                                 \
  "AND (SELECT COUNT(1) FROM downloadedplan d1 WHERE d1.pastureid = d.pastureid AND d1.mydate = d.mydate " \
  "AND d1.pid = d.pid AND d1.lpplantype = 1 AND d1.iscompleted = 0) = 0"
#define DELIVERIES_PENDING TODAY_OR_YESTERDAY " AND d.iscompleted = 1 AND d.isuse2 = 0 AND d.pastureid = ? "
static const char* push_sql[2][3] = {
    {"SELECT " PLAN_KEY " id, d.pid did, MAX(d.projname) projName, DATE_FORMAT(d.mydate, '%Y-%m-%d') mydate "
     "FROM downloadedplan d WHERE " LOADS_PENDING " GROUP BY id ORDER BY id",
     "SELECT " PLAN_KEY " id, ROUND(IFNULL(de.actualweightminus, 0), 2) actualWeight, "
     "de.feedallowratio allowableError, '' dName, DATE_FORMAT(de.intime, '%Y-%m-%d %H:%i:%s') endTime, "
     "ROUND(IFNULL(de.lweight, 0), 2) expWeight, f.backup1 fId, de.fname fName, fc.fcname feedclassName, "
     "ft.backup1 ftId, d.templetname ftName, ROUND(d.lweight, 2) lWeight, "
     "DATE_FORMAT(d.mydate, '%Y-%m-%d') loadDate, de.sort sort, d.tmrtname tName, d.times times, d.sort tmrNo "
     "FROM downloadedplan d "
     "JOIN downloadplandtl1 de ON de.pid = d.id AND de.pastureid = d.pastureid AND de.type = 0 "
     "LEFT JOIN feed f ON de.fid = f.id AND f.pastureid = d.pastureid "
     "LEFT JOIN feedtemplet ft ON d.tempid = ft.id AND ft.pastureid = d.pastureid "
     "LEFT JOIN feedclass fc ON f.fclassid = fc.id AND fc.pastureid = d.pastureid "
     "WHERE " LOADS_PENDING " GROUP BY id, de.fname ORDER BY id, MIN(de.sort)",
     "UPDATE downloadedplan SET isuse = 1 WHERE pastureid = ? AND pid = ? AND mydate = ?"},
    {"SELECT " PLAN_KEY " id, d.pid did, MAX(d.projname) projName, DATE_FORMAT(d.mydate, '%Y-%m-%d') mydate "
     "FROM downloadedplan d WHERE " DELIVERIES_PENDING
     "AND (SELECT COUNT(1) FROM downloadplandtl2 de2 WHERE de2.pid = d.id AND de2.pastureid = d.pastureid "
     "AND de2.type = 0) > 0 "
     "AND (SELECT COUNT(1) FROM downloadedplan d1 WHERE d1.pastureid = d.pastureid AND d1.mydate = d.mydate "
     "AND d1.pid = d.pid AND d1.iscompleted = 0) = 0 "
     "GROUP BY id ORDER BY id",
     "SELECT " PLAN_KEY " id, IF(d2.actualweightminus < 0, 0, d2.actualweightminus) actualWeight, "
     "fp.ccount cowCount, '' dName, DATE_FORMAT(d.mydate, '%Y-%m-%d') dropDate, "
     "DATE_FORMAT(d2.intime, '%Y-%m-%d %H:%i:%s') endTime, IFNULL(d2.lweight, 0) expWeight, ft.backup1 ftId, "
     "d.templetname ftName, bar.bcode penId, d2.fname penName, d2.sort sort, d.tmrtname tName, d.times times, "
     "d.sort tmrNo "
     "FROM downloadedplan d "
     "JOIN downloadplandtl2 d2 ON d2.pid = d.id AND d2.pastureid = d.pastureid AND d2.type = 0 "
     "LEFT JOIN bar ON d2.fbarid = bar.id AND bar.pastureid = d.pastureid "
     "LEFT JOIN feedpdate fp ON d2.fbarid = fp.barid AND fp.pastureid = d.pastureid AND fp.date = d2.date "
     "LEFT JOIN feedtemplet ft ON d.tempid = ft.id AND ft.pastureid = d.pastureid "
     "WHERE " DELIVERIES_PENDING "ORDER BY id, d2.sort",
     "UPDATE downloadedplan SET isuse2 = 1 WHERE pastureid = ? AND pid = ? AND mydate = ?"}};

/* The push: the run's lock, the installation pasture, then loads and
   deliveries, each its plans and lines, then a mark per plan committed on
   its own, as the server commits each mark right after the platform took
   the plan. The lines are read whole, as the server holds them. */
static void push(void) {
  MYSQL_STMT *lock = prepare("SELECT GET_LOCK(CONCAT(DATABASE(), '.', ?), 0)"),
             *unlock = prepare("SELECT RELEASE_LOCK(CONCAT(DATABASE(), '.', ?))"), *s[2][3];
  for (int p = 0; p < 2; ++p) for (int q = 0; q < 3; ++q) s[p][q] = prepare(push_sql[p][q]);
  double start = now_ms();
  Row* rows;
  int count = SELECT(lock, &rows, "tmrd-partner-push");
  if (count != 1 || strcmp(rows[0].v[0], "1") != 0) die("the push lock is held");
  free(rows);
  command("SELECT column_default FROM information_schema.COLUMNS "
          "WHERE table_schema = 'mixhouse' AND table_name = 'recweight' AND column_name = 'pastureid'");
  for (int p = 0; p < 2; ++p) {
    int plans = SELECT(s[p][0], &rows, pasture);
    RUN(s[p][1], pasture);
    for (int i = 0; i < plans; ++i) RUN(s[p][2], pasture, rows[i].v[1], rows[i].v[3]);
    free(rows);
  }
  RUN(unlock, "tmrd-partner-push");
  printf("%.1f\n", now_ms() - start);
}

int main(int argc, char** argv) {
  db = mysql_init(NULL);
  mysql_options(db, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(db, "127.0.0.1", "bench", "bench", "bench", atoi(argv[1]), NULL, CLIENT_MULTI_RESULTS)) die("connect");
  if (strcmp(argv[2], "pull") == 0) {
    const int day = atoi(argv[3]);
    next_id = 900000000000000LL + day * 100000000LL;  /* apart from the server's ids */
    prepare_pull();
    double start = now_ms();
    pull(day);
    printf("%.1f\n", now_ms() - start);
  } else {
    push();
  }
  mysql_close(db);
  return 0;
}
C
g++ -std=c++20 -O2 -pthread -I"$work" -o "$work/stub" "$work/stub.cpp"
gcc -O2 -I"$work" -o "$work/client" "$work/client.c" $(pkg-config --cflags --libs libcurl)
gcc -O2 -I"$work" -o "$work/floor" "$work/floor.c" $(pkg-config --cflags --libs libmariadb)

# The demo's pens, feeds, formulas and plans go: the pull starts from an
# empty pasture 1 and the push sends the bench's plans only. The push reads
# the installation pasture (1) from mixhouse.
cat >"$work/empty.sql" <<'SQL'
TRUNCATE bar; TRUNCATE feedp; TRUNCATE fpdetail; TRUNCATE feed; TRUNCATE feednur; TRUNCATE feedclass;
TRUNCATE cowclass; TRUNCATE feedtemplet; TRUNCATE ftdetail; TRUNCATE feedpdate;
TRUNCATE downloadedplan; TRUNCATE downloadplandtl1; TRUNCATE downloadplandtl2;
GRANT SELECT ON mixhouse.* TO 'bench'@'127.0.0.1';
SQL
stub=""
trap '[ -z "$stub" ] || kill -TERM "$stub" 2>/dev/null || true; stop_stack' EXIT
"$work/stub" "$stubport" >"$work/stub.log" 2>&1 &
stub=$!
until (exec 3<>"/dev/tcp/127.0.0.1/$stubport") 2>/dev/null; do
  kill -0 "$stub" 2>/dev/null || { echo "the stand-in exited: $(tail -n 5 "$work/stub.log")" >&2; exit 1; }
  sleep 0.01
done
start_stack db/mixhouse.sql "$work/empty.sql"
TOKEN=$(token admin tmrd-demo)
client=(mariadb --no-defaults --protocol=tcp --default-character-set=utf8mb4 -h127.0.0.1 -P"$dbport" -ubench -pbench bench)
rss_start=$(rss_kib VmRSS)

ms() { awk -v s="$1" 'BEGIN {printf "%.0f", s * 1000}'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN {print (b < a ? b : a)}'; }
ratio() { awk -v s="$1" -v f="$2" 'BEGIN {printf "%.2f", s / f}'; }
seconds() { awk -v t="$1" 'BEGIN {print t / 1000}'; }  # of the helpers' milliseconds
day() { curl -s -f -X POST "$stub_base/bench/day/$1" >/dev/null; }

reset_farm() {
  "${client[@]}" -e "TRUNCATE bar; TRUNCATE feedp; TRUNCATE fpdetail; TRUNCATE feed; TRUNCATE feednur;
    TRUNCATE feedclass; TRUNCATE cowclass; TRUNCATE feedtemplet; TRUNCATE ftdetail;"
  day 1
}
# The farm in use after the first pull: each pen fed a formula with a
# supplement, in two shifts, so that new head counts have demand to recompute.
in_use() {
  "${client[@]}" -e "UPDATE feedp fp JOIN feedtemplet t ON t.pastureid = fp.pastureid
      AND t.tname = CONCAT('formula ', LPAD(CAST(SUBSTRING(fp.barname, 5) AS UNSIGNED) % 200 + 1, 3, '0'))
    SET fp.ftid = t.id, fp.supplyweight = 20 WHERE fp.pastureid = 1;
    INSERT INTO fpdetail (id, pastureid, barid, times, tratio)
    SELECT ROW_NUMBER() OVER (ORDER BY b.id, s.n), 1, b.id, s.n, 50 FROM bar b CROSS JOIN (SELECT 1 n UNION ALL SELECT 2) s
    WHERE b.pastureid = 1;"
}
# What the pull wrote to pasture 1, ids aside (rows linked by their names).
fingerprint() {
  "${client[@]}" -N -e "SET SESSION group_concat_max_len = 67108864;
    SELECT COUNT(*), MD5(GROUP_CONCAT(CONCAT_WS('|', fcname, QUOTE(fccode), QUOTE(backup1), QUOTE(bigfeedclassid),
      QUOTE(bigfeedclassname), sort, enable) ORDER BY fcname)) FROM feedclass WHERE pastureid = 1;
    SELECT COUNT(*), MD5(GROUP_CONCAT(CONCAT_WS('|', classname, QUOTE(classcode), QUOTE(backup1)) ORDER BY classname))
      FROM cowclass WHERE pastureid = 1;
    SELECT COUNT(*), MD5(GROUP_CONCAT(CONCAT_WS('|', bname, QUOTE(bcode), QUOTE(backup1), QUOTE(backup2), enable) ORDER BY bname))
      FROM bar WHERE pastureid = 1;
    SELECT COUNT(*), MD5(GROUP_CONCAT(CONCAT_WS('|', QUOTE(b.bname), QUOTE(fp.barname), QUOTE(t.tname), fp.ccount, fp.ratio,
      fp.ccountratio, fp.ftweight, fp.supplyweight, fp.feedweight) ORDER BY fp.barname))
      FROM feedp fp LEFT JOIN bar b ON b.id = fp.barid LEFT JOIN feedtemplet t ON t.id = fp.ftid WHERE fp.pastureid = 1;
    SELECT COUNT(*), MD5(GROUP_CONCAT(CONCAT_WS('|', QUOTE(b.bname), fd.times, fd.weight, fd.ptsrate, fd.cowcount,
      fd.ccountradio, fd.tratio) ORDER BY b.bname, fd.times))
      FROM fpdetail fd LEFT JOIN bar b ON b.id = fd.barid WHERE fd.pastureid = 1;
    SELECT COUNT(*), MD5(GROUP_CONCAT(CONCAT_WS('|', f.fname, QUOTE(f.feedcode), QUOTE(f.backup1), QUOTE(f.backup2),
      QUOTE(f.fclass), QUOTE(c.fcname), QUOTE(f.uprice), QUOTE(f.dry), QUOTE(f.allowratio)) ORDER BY f.fname))
      FROM feed f LEFT JOIN feedclass c ON c.id = f.fclassid WHERE f.pastureid = 1;
    SELECT COUNT(*), MD5(GROUP_CONCAT(CONCAT_WS('|', QUOTE(n.fname), QUOTE(f.fname), n.price, n.dry) ORDER BY n.fname))
      FROM feednur n LEFT JOIN feed f ON f.id = n.fid WHERE n.pastureid = 1;
    SELECT COUNT(*), MD5(GROUP_CONCAT(CONCAT_WS('|', tname, QUOTE(tcode), QUOTE(backup1), QUOTE(backup2), QUOTE(fttypeid),
      QUOTE(fttype)) ORDER BY tname)) FROM feedtemplet WHERE pastureid = 1;
    SELECT COUNT(*), MD5(GROUP_CONCAT(CONCAT_WS('|', QUOTE(t.tname), QUOTE(f.fname), QUOTE(l.fname), l.fweight, QUOTE(l.sort),
      QUOTE(l.autosecond), QUOTE(l.autosecondname), QUOTE(l.feedgroup)) ORDER BY t.tname, l.sort))
      FROM ftdetail l LEFT JOIN feedtemplet t ON t.id = l.ftid LEFT JOIN feed f ON f.id = l.fid WHERE l.pastureid = 1;" | tr '\n' ' '
}
same() {  # WHAT SERVER FLOOR
  [ "$2" = "$3" ] || { echo "$1: the server and the floor wrote different rows:"; echo " $2"; echo " $3"; exit 1; }
}
pull() {
  t=$(curl -s -o "$work/answer" -w '%{time_total}' -X POST "$base/authdata/getDorm" -H "token: $TOKEN" -d '{"pastureid":"1"}')
  grep -q '"msg":"ok"' "$work/answer" || { echo "pull failed: $(head -c 300 "$work/answer")" >&2; exit 1; }
  echo "$t"
}

# Statements prepared and executed by the database so far, all clients.
statements() {
  scripts/db sql "$work/db" -N -e "SHOW GLOBAL STATUS WHERE Variable_name IN ('Com_stmt_prepare', 'Com_stmt_execute')" |
    awk '{v[$1] = $2} END {print v["Com_stmt_prepare"], v["Com_stmt_execute"]}'
}
# counted BEFORE: those since BEFORE.
counted() {
  local p e
  read -r p e <<<"$(statements)"
  echo "$((p - ${1% *})) prepared, $((e - ${1#* })) executed"
}

# Each helper's time assigned first, so that a failure ends the script.
best_new=999999 best_again=999999 floor_new=999999 floor_again=999999 stub_pull=999999
for _ in $(seq "$ROUNDS"); do
  reset_farm
  before=$(statements)
  t=$(pull)
  best_new=$(min "$best_new" "$t")
  new_counts=$(counted "$before")
  new_rows=$(fingerprint)
  in_use
  day 2
  before=$(statements)
  t=$(pull)
  best_again=$(min "$best_again" "$t")
  again_counts=$(counted "$before")
  again_rows=$(fingerprint)

  reset_farm
  before=$(statements)
  t=$("$work/floor" "$dbport" pull 1)
  floor_new=$(min "$floor_new" "$(seconds "$t")")
  floor_new_counts=$(counted "$before")
  same "new farm" "$new_rows" "$(fingerprint)"
  in_use
  before=$(statements)
  t=$("$work/floor" "$dbport" pull 2)
  floor_again=$(min "$floor_again" "$(seconds "$t")")
  floor_again_counts=$(counted "$before")
  same "farm in use" "$again_rows" "$(fingerprint)"

  t=$("$work/client" fetch "$stub_base" 2>>"$work/client.log")
  stub_pull=$(min "$stub_pull" "$(seconds "$t")")
done
read -r pens feeds formulas lines <<<"$("${client[@]}" -N -e "SELECT (SELECT COUNT(*) FROM bar WHERE pastureid = 1),
  (SELECT COUNT(*) FROM feed WHERE pastureid = 1), (SELECT COUNT(*) FROM feedtemplet WHERE pastureid = 1),
  (SELECT COUNT(*) FROM ftdetail WHERE pastureid = 1)")"
answers=$(for k in getMaterialCategory getCowCategory getDorm getMaterial getFormula; do
  curl -s -X POST "$stub_base/bovis-cow/api/tmr/$k" -d '{}'; done | wc -c)
echo "pull: $pens pens, $feeds feeds, $formulas formulas of $lines lines; the five answers $((answers / 1024)) KiB"
echo "  stand-in alone, the five answers to libcurl on one connection: best $(ms "$stub_pull") ms"
pull_line() {  # LABEL SERVER FLOOR SERVER-STATEMENTS FLOOR-STATEMENTS
  echo "  $1:"
  echo "    server $(ms "$2") ms ($4), floor $(ms "$3") ms (the same statements from Connector/C: $5)"
  echo "    server / (floor + stand-in) = $(ratio "$2" "$(awk -v f="$3" -v s="$stub_pull" 'BEGIN {print f + s}')") (target <= 2)"
}
pull_line "empty farm, every row new" "$best_new" "$floor_new" "$new_counts" "$floor_new_counts"
pull_line "farm in use, feeds and formulas unchanged, pens updated" "$best_again" "$floor_again" "$again_counts" \
  "$floor_again_counts"
echo "  server's resident memory: $((rss_start / 1024)) MiB before the pulls, peak $(($(rss_kib VmHWM) / 1024)) MiB"

# push-now needs no server; the server's own push schedule (minute 0 and 55)
# would race it for the plans.
stop_server

# 300 completed loads of today, each of a formula's 8 feeds and to 40 pens,
# with the day's head counts.
"${client[@]}" -e "SET SESSION max_recursive_iterations = 100000;
INSERT INTO downloadedplan (id, pastureid, pid, mydate, projname, lweight, sort, times, templetname, tempid, tversion,
                            lpplantype, intime, tmrtname, iscompleted)
WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 300)
SELECT 7000000 + k.n, 1, 600000 + k.n, CURDATE(), CONCAT('load ', k.n), 0, k.n, 1 + k.n % 3, t.tname, t.id, 1, 0,
       TIMESTAMP(CURDATE(), '04:00:00') + INTERVAL k.n * 2 MINUTE, CONCAT('mixer ', 1 + k.n % 6), 1
FROM k JOIN feedtemplet t ON t.pastureid = 1 AND t.tname = CONCAT('formula ', LPAD(k.n % 200 + 1, 3, '0'));
INSERT INTO downloadplandtl1 (pastureid, pid, fid, fname, sort, type, lweight, actualweightminus, feedallowratio,
                              intime, \`date\`)
WITH RECURSIVE j(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM j WHERE n < 7)
SELECT 1, d.id, l.fid, l.fname, j.n + 1, 0, 100 + (d.id * 7 + j.n * 131) % 60 * 10,
       100 + (d.id * 7 + j.n * 131) % 60 * 10 + ((d.id + j.n * 17) % 41 - 20) * 0.5, 2,
       d.intime + INTERVAL j.n MINUTE, d.mydate
FROM downloadedplan d CROSS JOIN j JOIN ftdetail l ON l.ftid = d.tempid AND l.sort = j.n + 1 WHERE d.pastureid = 1;
UPDATE downloadedplan d JOIN (SELECT pid, SUM(lweight) lw, SUM(actualweightminus) aw FROM downloadplandtl1
                              WHERE pastureid = 1 GROUP BY pid) s ON s.pid = d.id
SET d.lweight = s.lw, d.iweight = s.aw;
INSERT INTO downloadplandtl2 (pastureid, pid, fbarid, fname, sort, type, lweight, actualweightminus, intime, \`date\`)
WITH RECURSIVE j(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM j WHERE n < 39)
SELECT 1, d.id, b.id, b.bname, j.n + 1, 0, d.lweight / 40, d.iweight / 40 + ((d.id + j.n) % 11 - 5),
       d.intime + INTERVAL 20 + j.n MINUTE, d.mydate
FROM downloadedplan d CROSS JOIN j
JOIN bar b ON b.pastureid = 1 AND b.bname = CONCAT('pen ', LPAD(((d.pid - 600001) * 40 + j.n) % 2000 + 1, 4, '0'))
WHERE d.pastureid = 1;
INSERT INTO feedpdate (pastureid, barid, barname, ftid, ccount, \`date\`)
SELECT 1, barid, barname, ftid, ccount, CURDATE() FROM feedp WHERE pastureid = 1;
ANALYZE TABLE downloadedplan, downloadplandtl1, downloadplandtl2, feedpdate;" >/dev/null

unmark() { "${client[@]}" -e "UPDATE downloadedplan SET isuse = 0, isuse2 = 0"; }
marks() { "${client[@]}" -N -e "SELECT SUM(isuse), SUM(isuse2) FROM downloadedplan" | tr '\t' ' '; }
received() { echo "$(curl -s "$stub_base/bench/count/addOtherDevice") $(curl -s "$stub_base/bench/count/addOtherDeviceFeeding")"; }
forget() { curl -s -f -X POST "$stub_base/bench/reset" >/dev/null; }
# push_now EXPECTED: seconds of one run, process start included; its output must be EXPECTED.
push_now() {
  local start
  start=$(date +%s%N)
  "$work/app/tmrd" push-now >"$work/push.out" 2>&1
  awk -v ns=$(($(date +%s%N) - start)) 'BEGIN {print ns / 1e9}'
  grep -qxF "$1" "$work/push.out" || { echo "push-now: $(tail -n 3 "$work/push.out")" >&2; exit 1; }
}
all="push-now: loads pushed 300, failed 0; deliveries pushed 300, failed 0"
none="push-now: loads pushed 0, failed 0; deliveries pushed 0, failed 0"

reference=${REFERENCE:-}
if [ -n "$reference" ]; then
  mkdir -p "$work/reference"
  cp "$reference" "$work/reference/tmrd"
  cp -r "$work/app/conf" "$work/reference/"
fi
# same_records LOADS DELIVERIES WHOSE: the files hold the bytes of this round's records, or the script
# ends, the four files kept for a look.
same_records() {
  if cmp -s "$1" "$work/loads.txt" && cmp -s "$2" "$work/deliveries.txt"; then return; fi
  local keep
  keep=$(mktemp -d /tmp/tmrd-push-records-XXXXXX)
  cp "$1" "$2" "$work/loads.txt" "$work/deliveries.txt" "$keep/"
  echo "$3 records differ from this build's (all kept in $keep)" >&2
  exit 1
}

best_push=999999 best_start=999999 floor_push=999999 stub_push=999999 stub_apart=999999 best_ref=999999
for round in $(seq "$ROUNDS"); do
  unmark
  forget
  before=$(statements)
  t=$(push_now "$all")
  best_push=$(min "$best_push" "$t")
  push_counts=$(counted "$before")
  [ "$(received)" = "300 300" ] || { echo "the stand-in received $(received) records, not 300 300"; exit 1; }
  [ "$(marks)" = "300 300" ] || { echo "push-now marked $(marks), not 300 300"; exit 1; }
  t=$(push_now "$none")
  best_start=$(min "$best_start" "$t")
  # This run's records, replayed to the stand-in alone.
  curl -s -f "$stub_base/bench/records/addOtherDevice" >"$work/loads.txt"
  curl -s -f "$stub_base/bench/records/addOtherDeviceFeeding" >"$work/deliveries.txt"
  if [ "$round" = 1 ]; then
    cp "$work/loads.txt" "$work/first-loads.txt"
    cp "$work/deliveries.txt" "$work/first-deliveries.txt"
  fi
  same_records "$work/first-loads.txt" "$work/first-deliveries.txt" "the first round's"
  if [ -n "$reference" ]; then
    unmark
    forget
    start=$(date +%s%N)
    "$work/reference/tmrd" push-now >"$work/reference.out" 2>&1
    best_ref=$(min "$best_ref" "$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN {print ns / 1e9}')")
    grep -qxF "$all" "$work/reference.out" || { echo "reference push-now: $(tail -n 3 "$work/reference.out")" >&2; exit 1; }
    curl -s -f "$stub_base/bench/records/addOtherDevice" >"$work/reference-loads.txt"
    curl -s -f "$stub_base/bench/records/addOtherDeviceFeeding" >"$work/reference-deliveries.txt"
    same_records "$work/reference-loads.txt" "$work/reference-deliveries.txt" "$reference's"
  fi

  unmark
  before=$(statements)
  t=$("$work/floor" "$dbport" push)
  floor_push=$(min "$floor_push" "$(seconds "$t")")
  floor_counts=$(counted "$before")
  [ "$(marks)" = "300 300" ] || { echo "the floor marked $(marks), not 300 300"; exit 1; }
  forget
  t=$("$work/client" post "$stub_base" "$work/loads.txt" "$work/deliveries.txt" 2>>"$work/client.log")
  stub_push=$(min "$stub_push" "$(seconds "$t")")
  [ "$(received)" = "300 300" ] || { echo "the stand-in received $(received) replayed records, not 300 300"; exit 1; }
  # The same with a connection per record, as the server sends them: what reconnecting costs.
  forget
  t=$("$work/client" post-apart "$stub_base" "$work/loads.txt" "$work/deliveries.txt" 2>>"$work/client.log")
  stub_apart=$(min "$stub_apart" "$(seconds "$t")")
  [ "$(received)" = "300 300" ] || { echo "the stand-in received $(received) replayed records, not 300 300"; exit 1; }
done
# PROFILE=1: where one push-now run spends its time (perf), into build/bench/push-profile.txt.
if [ -n "${PROFILE:-}" ]; then
  unmark
  forget
  mkdir -p build/bench
  perf stat -e task-clock,context-switches -o build/bench/push-stat.txt -- "$work/app/tmrd" push-now >/dev/null 2>&1
  unmark
  forget
  perf record -q -F 2000 -g -o "$work/push.perf" -- "$work/app/tmrd" push-now >/dev/null 2>&1
  perf report -i "$work/push.perf" --no-children --sort dso,sym --stdio 2>/dev/null | grep -E '^ +[0-9]' >build/bench/push-profile.txt
fi
unmark
/usr/bin/time -f %M -o "$work/push.rss" "$work/app/tmrd" push-now >/dev/null 2>&1

echo "push: 300 loads of 8 feed lines and 40 deliveries; records $(($(wc -c <"$work/loads.txt") / 1024)) KiB of loads," \
  "$(($(wc -c <"$work/deliveries.txt") / 1024)) KiB of deliveries; the stand-in received 300 + 300"
echo "  tmrd push-now: best $(ms "$best_push") ms over $ROUNDS rounds ($push_counts);" \
  "with nothing to push (its start): best $(ms "$best_start") ms"
echo "  floor: the selections and 600 marks (each committed) from Connector/C best $(ms "$floor_push") ms ($floor_counts);" \
  "the stand-in receiving the 600 records from libcurl on one connection best $(ms "$stub_push") ms" \
  "(with a connection for each record: $(ms "$stub_apart") ms)"
floor_sum=$(awk -v f="$floor_push" -v s="$stub_push" 'BEGIN {print f + s}')
echo "  push-now / (floor + stand-in) = $(ratio "$best_push" "$floor_sum") (target <= 1.2)," \
  "$(ratio "$(awk -v p="$best_push" -v s="$best_start" 'BEGIN {print p - s}')" "$floor_sum") without its start;" \
  "every round's records the same bytes"
if [ -n "$reference" ]; then
  echo "  $reference push-now: best $(ms "$best_ref") ms, / (floor + stand-in) = $(ratio "$best_ref" "$floor_sum");" \
    "its records the same bytes as this build's"
fi
echo "  push-now's peak resident memory: $(($(cat "$work/push.rss") / 1024)) MiB"
