#!/usr/bin/env bash
# The demo: generates sample camera files of the built-in test scene and converts them with all
# three programs and the compressed one with camera-rescue too (its full picture), then converts
# a small tree of folders with camera-rescue (or, in a build without it, with the find | xargs
# recipe), as one would convert an archive. Everything lands in
# one folder, which is printed at the end.
#
#   demo.sh <output folder> <make_samples> <picture_to_png> <pelgrane> <tallory> <morvane> [<camera-rescue>]
#
# A program given as "none" (not part of this build) is left out; without picture_to_png there
# is no overview picture. The programs' own console
# output goes to <output folder>/logs/.
set -euo pipefail

if [ $# -ne 6 ] && [ $# -ne 7 ]; then
  echo "usage: demo.sh <output folder> <make_samples> <picture_to_png> <pelgrane> <tallory> <morvane> [<camera-rescue>]" >&2
  exit 2
fi
out=$1 make_samples=$2 picture_to_png=$3 pelgrane=$4 tallory=$5 morvane=$6 rescue=${7:-none}

have() { [ "$1" != none ]; }
# The programs are called by name, as after an install.
for program in "$pelgrane" "$tallory" "$morvane" "$rescue"; do
  if have "$program"; then PATH="$(dirname "$program"):$PATH"; fi
done
export PATH

size() { wc -c < "$1" | tr -d " "; }
# Fails the demo when a program did not leave its picture.
expect() {
  if [ ! -s "$1" ]; then
    echo "demo: $1 was not written; see $out/logs/" >&2
    exit 1
  fi
}

cores=$("$(dirname "$0")/cores")
rm -rf "$out"
mkdir -p "$out/logs"
echo "== Samples of the test scene"
"$make_samples" "$out" --seed 1 --count 5
echo
cd "$out"

pictures=()
if have "$pelgrane"; then
  echo "== pelgrane: one DC20 file per raw layout"
  for raw in pic_full.dc2 pic_640.dc2 pic_5632.img pic_half.cmt; do
    tga="${raw%.*}.tga"
    pelgrane "$raw" > "logs/pelgrane_${raw%.*}.log" 2>&1
    expect "$tga"
    printf '  pelgrane %-13s (%6d bytes)  ->  %s\n' "$raw" "$(size "$raw")" "$tga"
    pictures+=("$tga")
  done
  echo
  echo "== pelgrane -a: the numbered series dc_001.dc2 ... in one batch"
  pelgrane -a > logs/pelgrane_batch.log 2>&1
  grep '^Output-File:' logs/pelgrane_batch.log | sed 's/^/  /'
  for raw in dc_[0-9][0-9][0-9].dc2; do
    expect "${raw%.dc2}.tga"
    pictures+=("${raw%.dc2}.tga")
  done
  echo
fi

if have "$tallory"; then
  echo "== tallory: the uncompressed DC120 file"
  tallory dc120_plain > logs/tallory.log 2>&1
  expect dc120_plain.bmp
  printf '  tallory dc120_plain   (%d bytes)  ->  dc120_plain.bmp\n' "$(size dc120_plain.kdc)"
  pictures+=(dc120_plain.bmp)
  echo
fi

if have "$morvane"; then
  echo "== morvane: the compressed DC120 file"
  morvane dc120_jpeg > logs/morvane.log 2>&1
  expect dc120_jpeg.jpg
  printf '  morvane dc120_jpeg    (%d bytes)  ->  dc120_jpeg.jpg\n' "$(size dc120_jpeg.kdc)"
  pictures+=(dc120_jpeg.jpg)
  echo
fi

# The camera's JPEG is the sensor mosaic packed into 848 x 488 pixels; camera-rescue decodes it
# and rebuilds the full picture with tallory's conversion (where it is built with libjpeg).
full_picture=""
if have "$rescue" && "$rescue" --version | grep -q 'compressed DC120 files: full picture'; then
  echo "== camera-rescue: the same compressed DC120 file at its full size"
  camera-rescue --out full dc120_jpeg.kdc > logs/camera-rescue-compressed.log 2>&1
  for candidate in full/dc120_jpeg.bmp full/dc120_jpeg.png; do
    if [ -f "$candidate" ]; then full_picture=$candidate; fi
  done
  expect "${full_picture:-full/dc120_jpeg.bmp}"
  printf '  camera-rescue --out full dc120_jpeg.kdc  ->  %s\n' "$full_picture"
  pictures+=("$full_picture")
  echo
fi

make_archive() {
  for folder in 1998-05-holiday 1998-06-garden/day1 1998-06-garden/day2 1999-01-party; do
    mkdir -p "archive/$folder"
    cp dc120_plain.kdc "archive/$folder/img_0001.kdc"
    cp dc120_jpeg.kdc "archive/$folder/IMG_0002.KDC"
    cp pic_full.dc2 "archive/$folder/dc_001.dc2"
    cp pic_half.cmt "archive/$folder/DC_002.CMT"
  done
  echo "notes from the card" > archive/1998-05-holiday/readme.txt
  head -c 50000 pic_full.dc2 > archive/1999-01-party/dc_003.dc2  # cut short on the old disk
}

if have "$rescue"; then
  # The whole tree in one command: every kind, any letter case, on every core; PNG pictures
  # where the build has PNG output.
  kind="Targa and BMP pictures"
  if "$rescue" --version | grep -q 'PNG output: yes'; then kind="PNG pictures"; fi
  echo "== camera-rescue: an archive of folders in one command ($kind)"
  make_archive
  echo "  \$ camera-rescue --report archive.csv archive"
  status=0
  camera-rescue --report archive.csv archive > logs/camera-rescue.log 2>&1 || status=$?
  sed 's/^./  &/' logs/camera-rescue.log
  if [ "$status" -ne 0 ]; then
    echo "demo: camera-rescue ended with status $status" >&2
    exit 1
  fi
  inputs=$(find archive -iname '*.kdc' -o -iname '*.dc2' -o -iname '*.img' -o -iname '*.cmt' | wc -l)
  outputs=$(find archive -name '*.bmp' -o -name '*.jpg' -o -name '*.tga' -o -name '*.png' | wc -l)
  echo "  $inputs camera files (one cut short: its picture is partly grey) in $(find archive -mindepth 1 -type d | wc -l) folders -> $outputs pictures; report: archive.csv"
  if [ "$outputs" -ne "$inputs" ]; then
    echo "demo: not every camera file of the archive was converted" >&2
    exit 1
  fi
  echo "  \$ camera-rescue archive     # again: everything is already converted"
  camera-rescue archive > logs/camera-rescue-again.log 2>&1
  head -2 logs/camera-rescue-again.log | sed 's/^/  /'
  echo
  # What the camera recorded, kept in every DC120 picture and shown without converting.
  echo "  \$ camera-rescue --info archive/1998-05-holiday/IMG_0002.KDC"
  camera-rescue --info archive/1998-05-holiday/IMG_0002.KDC > logs/camera-rescue-info.log 2>&1
  sed 's/^/  /' logs/camera-rescue-info.log
elif have "$pelgrane" && have "$tallory" && have "$morvane"; then
  # Without camera-rescue: every run is independent, so xargs -P keeps every core busy.
  # tallory refuses a compressed file (non-zero status), and morvane then converts it.
  echo "== An archive of folders, converted on every core ($cores here)"
  for folder in 1998-05-holiday 1998-06-garden/day1 1998-06-garden/day2 1999-01-party; do
    mkdir -p "archive/$folder"
    cp dc120_plain.kdc "archive/$folder/img_0001.kdc"
    cp dc120_jpeg.kdc "archive/$folder/img_0002.kdc"
    cp pic_full.dc2 "archive/$folder/dc_001.dc2"
    cp pic_half.cmt "archive/$folder/dc_002.cmt"
  done
  archive_commands=$(cat <<'COMMANDS'
find archive -name '*.kdc' -print0 |
  xargs -0 -n 1 -P "$cores" sh -c \
    'cd "${1%/*}" && n="${1##*/}" && { tallory "${n%.kdc}" || morvane "${n%.kdc}"; } >/dev/null 2>&1' sh
find archive \( -name '*.dc2' -o -name '*.img' -o -name '*.cmt' \) -print0 |
  xargs -0 -n 1 -P "$cores" sh -c 'cd "${1%/*}" && pelgrane "${1##*/}" >/dev/null 2>&1' sh
COMMANDS
  )
  echo "$archive_commands" | sed "s/\"\\\$cores\"/$cores/; s/^/  \$ /"
  eval "$archive_commands"
  inputs=$(find archive -name '*.kdc' -o -name '*.dc2' -o -name '*.img' -o -name '*.cmt' | wc -l)
  outputs=$(find archive -name '*.bmp' -o -name '*.jpg' -o -name '*.tga' | wc -l)
  echo "  $inputs camera files in $(find archive -mindepth 1 -type d | wc -l) folders -> $outputs pictures"
  if [ "$inputs" -ne "$outputs" ]; then
    echo "demo: not every file of the archive was converted" >&2
    exit 1
  fi
  echo
fi

echo "== Pictures are in $PWD:"
for picture in "${pictures[@]}"; do
  printf '  %s\n' "$PWD/$picture"
done
if [ -d archive ]; then echo "  and beside each camera file under $PWD/archive/"; fi
# One picture of each program side by side, viewable anywhere.
overview=()
for picture in pic_full.tga dc120_plain.bmp dc120_jpeg.jpg $full_picture; do
  if [ -f "$picture" ]; then overview+=("$picture"); fi
done
if ((${#overview[@]})) && have "$picture_to_png"; then
  "$picture_to_png" overview.png 300 "${overview[@]}"
  echo "== ${overview[*]} side by side: $PWD/overview.png"
elif ((${#overview[@]})); then
  echo "== No overview.png: picture_to_png was left out of this build (it needs stb, libstb-dev)"
fi
