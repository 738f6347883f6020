#!/usr/bin/env bash
# Peak memory of hostile JSON texts and workbooks against the real server:
#  - bodies at the body limit (16 MiB) packed with the cheapest JSON values,
#    sent to a login (/auth, /authlogin), to a generic read (/thi/GetDataByName)
#    and as a chart's "content" text (/customreport/createchart); one 16 MiB
#    text value for comparison;
#  - a workbook of a few KiB holding millions of empty shared strings, imported
#    once, and by IMPORTS clients at once (/authdata/ImportExcel).
# Each probe runs against a fresh server; its figure is the server's peak
# resident memory (VmHWM) minus its resident memory before the request.
# Target: every JSON probe below 2x the body limit.
#   bench/probe-json.sh                     (STRINGS=3350000 IMPORTS=12)
#   TMRD=/path/to/older/tmrd bench/probe-json.sh   the same probes against another build
source "$(dirname "$0")/lib.sh"
STRINGS=${STRINGS:-3350000}
IMPORTS=${IMPORTS:-12}
TMRD=${TMRD:-build/tmrd}
limit=$((16 << 20))

# Bodies just under the limit: an opening, then copies of a unit up to the
# limit, then a closing.
python3 - "$work" "$limit" "$STRINGS" <<'PY'
import sys, zipfile
work, limit, strings = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def packed(name, head, unit, sep, tail):
    room = limit - len(head) - len(tail) - 64
    n = (room + len(sep)) // (len(unit) + len(sep))
    with open(f"{work}/{name}", "wb") as f:
        f.write(head + sep.join([unit] * n) + tail)
with open(f"{work}/tiny", "wb") as f: f.write(b'{"name":"x"}')
packed("brackets", b"", b"[", b"", b"")
packed("objects", b"[", b"{}", b",", b"]")
packed("arrays", b"[", b"[]", b",", b"]")
packed("zeros", b"[", b"0", b",", b"]")
packed("members", b"{", b'"":0', b",", b"}")  # one key, repeated: each member is read, the last kept
packed("text", b'{"name":"', b"x", b"", b'"}')
packed("chart", b'{"pastureid":"1","chart_name":"c","content":"[', b"{}", b",", b']"}')
# A workbook whose shared strings are STRINGS empty entries.
book = zipfile.ZipFile(f"{work}/strings.xlsx", "w", zipfile.ZIP_DEFLATED, compresslevel=9)
book.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
book.writestr("xl/workbook.xml", '<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
              '<sheets><sheet name="s" sheetId="1" r:id="rId1"/></sheets></workbook>')
book.writestr("xl/_rels/workbook.xml.rels", '<Relationships>'
              '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
              '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
              '</Relationships>')
book.writestr("xl/worksheets/sheet1.xml", '<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData></worksheet>')
book.writestr("xl/sharedStrings.xml", "<sst>" + "<si/>" * strings + "</sst>")
book.close()
PY

start_stack
stop_server
rm -f "$work/app/tmrd" && cp "$TMRD" "$work/app/tmrd"

# probe NAME PATH FILE [curl options...]: the answer's first bytes, then the peak over the idle figure.
declare -A peak answer
probe() {
  local name=$1 path=$2 file=$3
  shift 3
  start_server
  sleep 0.3
  local idle
  idle=$(rss_kib VmRSS)
  curl -s -m 300 -o "$work/answer-$name" -X POST "$base$path" -H 'Expect:' "$@" --data-binary @"$file" || true
  peak[$name]=$(($(rss_kib VmHWM) - idle))
  answer[$name]=$(head -c 160 "$work/answer-$name" | tr '\n' ' ')
  stop_server
}
json=(-H 'Content-Type: application/json')
probe tiny /thi/GetDataByName "$work/tiny" "${json[@]}"
probe auth-brackets /auth "$work/brackets" "${json[@]}"
probe auth-objects /auth "$work/objects" "${json[@]}"
probe authlogin-objects /authlogin "$work/objects" "${json[@]}"
probe read-objects /thi/GetDataByName "$work/objects" "${json[@]}"
probe read-arrays /thi/GetDataByName "$work/arrays" "${json[@]}"
probe read-zeros /thi/GetDataByName "$work/zeros" "${json[@]}"
probe read-members /thi/GetDataByName "$work/members" "${json[@]}"
probe read-text /thi/GetDataByName "$work/text" "${json[@]}"
probe chart-content /customreport/createchart "$work/chart" "${json[@]}"

# Imports: one, then IMPORTS at once.
start_server
TOKEN=$(token admin tmrd-demo)
stop_server
import() {
  curl -s -m 300 -o "$1" -X POST "$base/authdata/ImportExcel" -H "token: $TOKEN" -H 'Expect:' \
    -F "file=@$work/strings.xlsx" -F name=nosuch -F sheetname=s || true
}
start_server
sleep 0.3
idle=$(rss_kib VmRSS)
import "$work/answer-import"
peak[import-one]=$(($(rss_kib VmHWM) - idle))
answer[import-one]=$(head -c 160 "$work/answer-import")
stop_server
start_server
sleep 0.3
idle=$(rss_kib VmRSS)
clients=()
for i in $(seq "$IMPORTS"); do import "$work/answer-import-$i" & clients+=($!); done
for c in "${clients[@]}"; do wait "$c"; done
peak[import-many]=$(($(rss_kib VmHWM) - idle))
answer[import-many]=$(head -c 160 "$work/answer-import-1")
stop_server

mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }
echo
echo "server: $TMRD; body limit 16 MiB (target below 2x: 32 MiB); workbook: $(stat -c %s "$work/strings.xlsx") bytes, $STRINGS empty shared strings"
printf '%-18s %12s %6s  %s\n' probe "peak - idle" "x 16M" answer
for name in tiny auth-brackets auth-objects authlogin-objects read-objects read-arrays read-zeros read-members read-text \
  chart-content import-one import-many; do
  printf '%-18s %12s %6s  %s\n' "$name" "$(mib "${peak[$name]}")" \
    "$(awk -v k="${peak[$name]}" 'BEGIN {printf "%.2f", k / 16384}')" "${answer[$name]}"
done
echo "(tiny: an 11-byte body, the fixed cost of a request; auth-brackets is refused at its 513th byte, so its"
echo " figure is what receiving a 16 MiB body takes by itself; import-many: $IMPORTS imports of the workbook at once)"
