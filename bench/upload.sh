#!/usr/bin/env bash
# A picture upload with its thumbnail: a JPEG of 4000x3000 noisy pixels (about
# 5 MB) through POST /authdata/uploaderimage, stored and thumbnailed into the
# 300x300 box as a JPEG of quality 75.
#   bench/upload.sh               (ROUNDS=3)
# Measures, best of ROUNDS each:
#  - the upload, as curl sees it from first byte sent to last byte received;
#  - the transfer alone: the same multipart body to the same route with the
#    file named .tiff, refused by its type (400) once the body is read;
#  - the floor: vipsthumbnail making the same thumbnail from the same file
#    (its process start and libvips start included; shown apart as well, as
#    vipsthumbnail on a 16x16 picture, and the ratio given without it too).
# Target: upload <= 1.3 x vipsthumbnail + transfer. Then the server's steps
# timed apart (MD5, writing the file with fsync, decoding the picture at 1/4
# and resizing it) and the server's peak resident memory.
extra_ini=$'[app]\nImageSavePath = uploads/images/\nImageMaxSize = 10\nThumbnailSavePath = uploads/thumbnail/\nThumbnailMaxWidth = 300\nThumbnailMaxHeight = 300'
source "$(dirname "$0")/lib.sh"
ROUNDS=${ROUNDS:-3}

command -v vipsthumbnail >/dev/null || {
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends libvips-tools
}

# Three bands of seeded noise at 1000x750, scaled up 4x (so neighbouring pixels
# correlate a little, as in a photograph), saved at quality 92 with 4:2:0 chroma.
for band in 1 2 3; do vips gaussnoise "$work/noise$band.v" 1000 750 --mean 128 --sigma 50 --seed "$band"; done
vips bandjoin "$work/noise1.v $work/noise2.v $work/noise3.v" "$work/noise.v"
vips cast "$work/noise.v" "$work/bytes.v" uchar
vips copy "$work/bytes.v" "$work/srgb.v" --interpretation srgb
vips resize "$work/srgb.v" "$work/large.v" 4
vips jpegsave "$work/large.v" "$work/big.jpg" --Q 92 --subsample-mode on
vips black "$work/tiny.v" 16 16 --bands 3
vips jpegsave "$work/tiny.v" "$work/tiny.jpg"
rm -f "$work"/*.v
size=$(stat -c %s "$work/big.jpg")

start_stack
TOKEN=$(token admin tmrd-demo)

ms() { awk -v s="$1" 'BEGIN {printf "%.1f", s * 1000}'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN {print (b < a ? b : a)}'; }
# timed COMMAND...: the seconds it took.
timed() {
  local start=$(date +%s%N)
  "$@" >/dev/null
  awk -v ns=$(($(date +%s%N) - start)) 'BEGIN {print ns / 1e9}'
}
# post FILENAME: the upload of big.jpg under that name; the status, then the seconds.
post() {
  curl -s -o "$work/answer" -w '%{http_code} %{time_total}' -X POST "$base/authdata/uploaderimage" \
    -H "token: $TOKEN" -F "file=@$work/big.jpg;filename=$1;type=image/jpeg"
}

best_upload=999 best_transfer=999 best_vips=999 best_start=999
for _ in $(seq "$ROUNDS"); do
  read -r status t <<<"$(post big.jpg)"
  [ "$status" = 200 ] && grep -q '"hash":"' "$work/answer" || { echo "upload failed: $status $(head -c 300 "$work/answer")"; exit 1; }
  best_upload=$(min "$best_upload" "$t")

  read -r status t <<<"$(post big.tiff)"
  [ "$status" = 400 ] && grep -q '.tiff' "$work/answer" || { echo "not refused: $status $(head -c 300 "$work/answer")"; exit 1; }
  best_transfer=$(min "$best_transfer" "$t")

  best_vips=$(min "$best_vips" "$(timed vipsthumbnail "$work/big.jpg" -s 300x300 -o "$work/thumb.jpg[Q=75]")")
  best_start=$(min "$best_start" "$(timed vipsthumbnail "$work/tiny.jpg" -s 300x300 -o "$work/tiny-thumb.jpg[Q=75]")")
done

post big.jpg >/dev/null
hash=$(sed 's/.*"hash":"\([0-9a-f]*\)".*/\1/' "$work/answer")
served="$work/app/uploads/thumbnail/$hash.jpg"
[ -f "$served" ] || { echo "no thumbnail at $served"; exit 1; }
read -r tw th <<<"$(vipsheader -f width "$served") $(vipsheader -f height "$served")"
read -r vw vh <<<"$(vipsheader -f width "$work/thumb.jpg") $(vipsheader -f height "$work/thumb.jpg")"

# The server's steps one by one, outside it: its MD5 of the body, the file
# written and synced, and its thumbnail (the whole picture decoded, read in
# sequence, and resized with Lanczos3 to the box; the same libvips start as vipsthumbnail's).
best_md5=999 best_write=999 best_resize=999
for _ in $(seq "$ROUNDS"); do
  best_md5=$(min "$best_md5" "$(timed md5sum "$work/big.jpg")")
  rm -f "$work/copy.jpg"
  best_write=$(min "$best_write" "$(timed dd if="$work/big.jpg" of="$work/copy.jpg" bs=1M conv=fsync status=none)")
  # As the server does it: decoded at 1/4 (1000x750, the largest shrink leaving twice 300x225), then Lanczos-3.
  best_resize=$(min "$best_resize" "$(timed vips resize "$work/big.jpg[access=sequential,shrink=4]" "$work/resized.jpg[Q=75]" \
    "$(awk -v w="$tw" 'BEGIN {print w / 1000}')" --vscale "$(awk -v h="$th" 'BEGIN {print h / 750}')" --kernel lanczos3)")
done

echo "picture: 4000x3000 JPEG, $size bytes ($(awk -v s="$size" 'BEGIN {printf "%.2f", s / 1048576}') MiB); thumbnails ${tw}x${th} (server), ${vw}x${vh} (vipsthumbnail)"
echo "upload with thumbnail: best $(ms "$best_upload") ms over $ROUNDS rounds"
echo "transfer alone (refused .tiff): best $(ms "$best_transfer") ms"
echo "vipsthumbnail: best $(ms "$best_vips") ms, of which its process and libvips start $(ms "$best_start") ms" \
  "(the same on a 16x16 picture)"
echo "  upload / (vipsthumbnail + transfer) = $(awk -v u="$best_upload" -v v="$best_vips" -v t="$best_transfer" \
  'BEGIN {printf "%.2f", u / (v + t)}') (target <= 1.3)"
echo "  upload / (vipsthumbnail less its start + transfer) = $(awk -v u="$best_upload" -v v="$best_vips" \
  -v s="$best_start" -v t="$best_transfer" 'BEGIN {printf "%.2f", u / (v - s + t)}')"
echo "server's steps apart: MD5 $(ms "$best_md5") ms, write with fsync $(ms "$best_write") ms (both with a process start)," \
  "decode at 1/4 + Lanczos3 resize + save $(ms "$(awk -v r="$best_resize" -v s="$best_start" 'BEGIN {print r - s}')") ms" \
  "(vips resize less the libvips start)"
echo "peak resident memory: $(($(rss_kib VmHWM) / 1024)) MiB"
