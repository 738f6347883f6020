#!/usr/bin/env bash
# Answers from outside that never end: a stand-in compiled here answers the
# WeChat code exchange (POST /getopenid/:code) and the partner platform's pen
# pull (POST /authdata/getDorm) with ANSWER_MIB MiB (default 1024, 1 GiB) of
# text, once with its length announced and once streamed without one; and,
# as the control, with 64 bytes.
#   bench/probe-outside.sh                       (the build in build/)
#   TMRD=/path/to/other/tmrd bench/probe-outside.sh   (another build, e.g. the one before the limits)
# Shown per probe: the server's answer (cut), its time, what the stand-in sent
# before the server hung up, the server's resident memory before and its peak
# after, and the bytes the server wrote to standard output.
# Target: the peak grows by less than 2x the answer limit (64 KiB for WeChat,
# 16 MiB for the platform) beyond the control's growth, and nothing of an
# answer reaches standard output.
source "$(dirname "$0")/lib.sh"
ANSWER_MIB=${ANSWER_MIB:-1024}
TMRD=${TMRD:-build/tmrd}
stubport=$((27000 + RANDOM % 1000))
stub_base="http://127.0.0.1:$stubport"

# The stand-in: one process per connection; the request line decides the
# answer's shape: a path below /length/ announces the length, one below
# /small/ answers 64 bytes (the control: what any first request adds to the
# server's memory), any other is streamed until the client hangs up. WeChat's answer is an object with one
# long "errmsg", the platform's one long pen name; each line on standard
# error tells how many bytes went out before the client went.
cat >"$work/stub.c" <<'C'
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static long long total;

static int sendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
    if (sent <= 0) return 0;
    data += sent, n -= (size_t)sent, total += sent;
  }
  return 1;
}

static void serve(int fd, long long bytes) {
  char head[8192];
  size_t got = 0;
  while (got < sizeof head - 1 && !strstr(head, "\r\n\r\n")) {
    ssize_t n = recv(fd, head + got, sizeof head - 1 - got, 0);
    if (n <= 0) return;
    got += (size_t)n;
    head[got] = 0;
  }
  const int announced = strstr(head, " /length/") != NULL || strstr(head, " /small/") != NULL;
  const int wechat = strstr(head, "jscode2session") != NULL;
  if (strstr(head, " /small/")) bytes = 64;
  const char* open = wechat ? "{\"errmsg\":\"" : "{\"status\":0,\"message\":\"ok\",\"data\":[{\"penId\":\"p1\",\"penName\":\"";
  const char* close = wechat ? "\"}" : "\"}]}";
  const long long fill = bytes - (long long)strlen(open) - (long long)strlen(close);
  char line[256];
  if (announced) {
    snprintf(line, sizeof line, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %lld\r\n\r\n", bytes);
  } else {
    snprintf(line, sizeof line, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
  }
  static char chunk[65536];
  memset(chunk, 'a', sizeof chunk);
  if (!sendAll(fd, line, strlen(line)) || !sendAll(fd, open, strlen(open))) goto done;
  for (long long left = fill; left > 0;) {
    const size_t n = left < (long long)sizeof chunk ? (size_t)left : sizeof chunk;
    if (!sendAll(fd, chunk, n)) goto done;
    left -= (long long)n;
  }
  sendAll(fd, close, strlen(close));
done:
  fprintf(stderr, "%s %s sent %lld bytes\n", wechat ? "wechat" : "platform", announced ? "length" : "stream", total);
}

int main(int argc, char** argv) {
  signal(SIGCHLD, SIG_IGN);
  const long long bytes = atoll(argv[2]) << 20;
  int s = socket(AF_INET, SOCK_STREAM, 0), on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1]))};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, (struct sockaddr*)&a, sizeof a) != 0 || listen(s, 16) != 0) return perror("bind"), 1;
  for (;;) {
    int c = accept(s, NULL, NULL);
    if (c < 0) continue;
    if (fork() == 0) {
      close(s);
      serve(c, bytes);
      _exit(0);
    }
    close(c);
  }
}
C
gcc -O2 -o "$work/stub" "$work/stub.c"

stub=""
trap '[ -z "$stub" ] || kill -TERM "$stub" 2>/dev/null || true; stop_stack' EXIT
"$work/stub" "$stubport" "$ANSWER_MIB" 2>>"$work/stub.log" &
stub=$!
until (exec 3<>"/dev/tcp/127.0.0.1/$stubport") 2>/dev/null; do sleep 0.01; done

# The server under test, its standard output kept to be measured.
start_server() {
  "$work/app/tmrd" >"$work/stdout" 2>"$work/stderr" &
  server=$!
  until (exec 3<>"/dev/tcp/127.0.0.1/$httpport") 2>/dev/null; do
    kill -0 "$server" 2>/dev/null || { echo "tmrd exited: $(tail -n 5 "$work/stderr")" >&2; server=""; exit 1; }
    sleep 0.01
  done
}

# probe NAME SHAPE PATH [BODY]: a fresh server whose outside peers answer in
# SHAPE (length or stream); one POST with a token, then its figures.
probe() {
  local name=$1 shape=$2 path=$3 body=${4:-}
  stop_server
  cat >"$work/app/conf/app.ini" <<INI
[app]
JwtSecret = bench-secret
RuntimeRootPath = runtime/
LogSavePath = logs/
LogSaveName = log
LogFileExt = log
TimeFormat = 20060102
MiniAppId = wx0123456789abcdef
MiniAppSecret = 0123456789abcdef0123456789abcdef
WxApiUrl = $stub_base/$shape
WxApiTimeout = 120
[server]
RunMode = release
HttpPort = $httpport
ServerName = tmrd-bench
BOVIS = 1
BOVISURL = $stub_base/$shape
BOVISTimeout = 120
[database]
User = bench
Password = bench
Host = 127.0.0.1:$dbport
Name = bench
INI
  start_server
  local before after took answer
  before=$(rss_kib VmRSS)
  : >"$work/stub.log"
  took=$(curl -s -o "$work/answer" -w '%{time_total}' -X POST "$base$path" -H "token: $TOKEN" -d "$body")
  after=$(rss_kib VmHWM)
  answer=$(head -c 160 "$work/answer")
  echo "$name, $shape:"
  echo "  answer ($took s): $answer"
  echo "  the stand-in: $(tail -n 1 "$work/stub.log")"
  echo "  resident memory: $((before / 1024)) MiB before, peak $((after / 1024)) MiB (+$(((after - before))) KiB);" \
    "standard output: $(wc -c <"$work/stdout") bytes: $(head -c 200 "$work/stdout" | tr '\n' ' ')"
}

start_stack
stop_server
cp "$TMRD" "$work/app/tmrd.next" && mv -f "$work/app/tmrd.next" "$work/app/tmrd"
start_server
TOKEN=$(token admin tmrd-demo)
echo "tmrd: $TMRD; answers of $ANSWER_MIB MiB"
for shape in small length stream; do
  probe "WeChat sign-in (POST /getopenid/:code)" "$shape" /getopenid/abc
  probe "master-data pull (POST /authdata/getDorm)" "$shape" /authdata/getDorm '{"pastureid":"1"}'
done
