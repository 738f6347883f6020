#!/usr/bin/env bash
# Request bodies that are small on the wire and large in memory, sent by a
# client without a token:
#   - 1 GiB of JSON padding gzip-compressed (about 1 MB) to /thi/GetDataByName,
#     and the same to a path no route has;
#   - 300 MiB sent in chunks (no length) to /thi/GetDataByName;
#   - 4 uploads of 100 MiB at once to /authdata/uploads with a bad token;
#   - and, for the README's list of what the HTTP library cannot bound, a
#     request line of 100 MiB that never ends.
#   bench/probe-bodies.sh                            (the build in build/)
#   TMRD=/path/to/other/tmrd bench/probe-bodies.sh   (another build, e.g. one before the body limits)
# Shown per probe: the answer's status, its time, and the server's resident
# memory before and its peak after (the server is restarted for each probe).
# Target: the peak grows by less than 2x the body limit (BodyMaxSize, 16 MiB).
# Uploads of up to 200 MiB are allowed here, so that the 100 MiB ones are not
# refused by their length alone.
extra_ini=$'[app]\nFileMaxSize = 209715200'
source "$(dirname "$0")/lib.sh"
TMRD=${TMRD:-build/tmrd}

start_stack
stop_server
cp "$TMRD" "$work/app/tmrd.next" && mv -f "$work/app/tmrd.next" "$work/app/tmrd"
echo "tmrd: $TMRD"

echo "making the bodies…"
# {"name":"getfeed","pad":"   …"}: valid JSON once inflated.
{ printf '{"name":"getfeed","pad":"'; head -c 1073741824 /dev/zero | tr '\0' ' '; printf '"}'; } | gzip -9 >"$work/bomb.gz"
echo "  gzip body: $(stat -c %s "$work/bomb.gz") bytes, 1 GiB inflated"
head -c $((100 << 20)) /dev/zero >"$work/upload.bin"

probe() { # probe NAME COMMAND...: runs the command against a fresh server
  local name=$1; shift
  start_server
  sleep 0.2
  local before after began status
  before=$(rss_kib VmRSS)
  began=$(date +%s%N)
  status=$("$@" 2>/dev/null | tr '\n' ' ')
  after=$(rss_kib VmHWM)
  printf '%-44s answered %-16s in %6d ms; memory %4d MiB before, peak %4d MiB (+%d MiB)\n' "$name" "$status" \
    $((($(date +%s%N) - began) / 1000000)) $((before / 1024)) $((after / 1024)) $(((after - before) / 1024))
  stop_server
}

gzip_to() {
  curl -s -o /dev/null -w '%{http_code}' --max-time 120 -X POST "$base$1" -H 'Content-Type: application/json' \
    -H 'Content-Encoding: gzip' --data-binary @"$work/bomb.gz"
}
chunked() {
  head -c $((300 << 20)) /dev/zero | tr '\0' ' ' |
    curl -s -o /dev/null -w '%{http_code}' --max-time 120 -X POST "$base/thi/GetDataByName" \
      -H 'Content-Type: application/json' -H 'Transfer-Encoding: chunked' --data-binary @-
}
uploads() {
  for _ in 1 2 3 4; do
    curl -s -o /dev/null -w '%{http_code} ' --max-time 120 -X POST "$base/authdata/uploads" -H 'token: not-a-token' \
      -F "upload=@$work/upload.bin" &
  done
  wait
}

endless_line() {
  { printf 'GET /'; head -c $((100 << 20)) /dev/zero | tr '\0' 'a'; } |
    timeout 60 curl -s -o /dev/null -w '%{http_code}' -T - "telnet://127.0.0.1:$httpport" || true
}

probe "gzip, 1 GiB inflated, /thi/GetDataByName" gzip_to /thi/GetDataByName
probe "gzip, 1 GiB inflated, unknown path" gzip_to /nowhere
probe "chunked, 300 MiB, /thi/GetDataByName" chunked
probe "4 x 100 MiB multipart, bad token" uploads
probe "request line of 100 MiB without its end" endless_line
