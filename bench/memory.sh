#!/usr/bin/env bash
# Peak memory of whole sgihost runs, measured by /usr/bin/time -v (maximum
# resident set size): loads of a large SGI file (default 8192 x 8192 RGB,
# verbatim and run-length) to PAM, PPM and PNG, which hand each row to the
# output as the module delivers it, and for comparison the save that made
# them (which holds the picture, as every save of a decoded input does).
#
#   bench/memory.sh [--size N] [--build DIR] [--dir DIR]
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release size=8192 base=
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --dir) base=$2; shift 2 ;;
    *) echo "usage: $0 [--size N] [--build DIR] [--dir DIR]" >&2; exit 2 ;;
  esac
done
host=$build/sgihost
[ -x "$host" ] || { echo "missing $host (build the release preset)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian's time package)" >&2; exit 1; }
if [ -z "$base" ]; then
  base=/var/tmp
  [ -w "$base" ] || base=/tmp
fi
work=$(mktemp -d "$base/sgimemory.XXXXXX")
trap 'rm -rf "$work"' EXIT

# peak LABEL COMMAND...: prints the label and the peak resident set.
peak() {
  local label=$1; shift
  /usr/bin/time -v "$@" 2> "$work/time.txt" > /dev/null
  local kb
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  printf '| %s | %.1f MB |\n' "$label" "$(echo "$kb / 1024" | bc -l)"
}

echo "== a picture of $size x $size in $work" >&2
"$host" demo-picture "$work/picture.pam" --size "${size}x${size}"
echo "| run | peak resident memory |"
echo "|---|---|"
peak "save $size x $size RGB from PAM, verbatim (rows read from the file as asked)" "$host" save "$work/picture.pam" "$work/plain.sgi" --bits 24 -q
"$host" save "$work/picture.pam" "$work/rle.sgi" --bits 24 --rle -q
rm -f "$work/picture.pam"
picture_mb=$(( size * size * 3 / 1048576 ))
for storage in plain rle; do
  for out in pam ppm png; do
    peak "load $storage.sgi to .$out (picture: $picture_mb MB)" "$host" load "$work/$storage.sgi" "$work/out.$out"
    rm -f "$work/out.$out"
  done
done
peak "sgihost --version (the process alone)" "$host" --version
