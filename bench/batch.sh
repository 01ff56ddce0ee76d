#!/usr/bin/env bash
# Batches: `sgihost convert` over many small files, on 1 thread and on N,
# against ImageMagick run once per file by `xargs -P N` (the way a batch of
# files is usually put through it), both directions: PNG to SGI and SGI to
# PNG. Runs alternate and the median of each is taken; the script prints
# files per second, the speed-ups, and the sizes of the PNG files made by
# sgihost and by ImageMagick (its default settings).
#
#   bench/batch.sh [--files N] [--size N] [--jobs N] [--runs N] [--build DIR] [--dir DIR]
#
# Defaults: 2000 files of 256 x 256 (photo-like, flat and noise, grey, RGB
# and RGBA, in turn), 15 jobs, 3 runs, files on /dev/shm.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
files=2000 size=256 jobs=15 runs=3 base=
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --dir) base=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--size N] [--jobs N] [--runs N] [--build DIR] [--dir DIR]" >&2; exit 2 ;;
  esac
done
IM=/usr/bin/convert-im6.q16
host=$build/sgihost
for tool in "$host" "$build/sgi_bench" "$IM"; do
  [ -x "$tool" ] || { echo "missing $tool (build the release preset; ./run installs ImageMagick)" >&2; exit 1; }
done
if [ -z "$base" ]; then
  base=/dev/shm
  [ -w "$base" ] || base=/tmp
fi
work=$(mktemp -d "$base/sgibatch.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== $files pictures of $size x $size in $work" >&2
mkdir -p "$work/src"
"$build/sgi_bench" --write_images="$work/src" --size="$size"
mkdir -p "$work/png" "$work/sgi"
sources=()
for kind in photo flat noise; do
  for planes in grey rgb rgba; do
    "$host" save "$work/src/$kind-$planes.pam" "$work/src/$kind-$planes.sgi" -q
    "$host" load "$work/src/$kind-$planes.sgi" "$work/src/$kind-$planes.png" -q
    sources+=("$kind-$planes")
  done
done
for ((i = 0; i < files; i++)); do
  s=${sources[$((i % ${#sources[@]}))]}
  printf -v name 'p%05d' "$i"
  cp "$work/src/$s.png" "$work/png/$name.png"
  cp "$work/src/$s.sgi" "$work/sgi/$name.sgi"
done
# ImageMagick's argument pairs: one process per file.
for ((i = 0; i < files; i++)); do
  printf -v name 'p%05d' "$i"
  echo "$work/png/$name.png $work/out-im/$name.sgi"
done > "$work/im-to-sgi.txt"
for ((i = 0; i < files; i++)); do
  printf -v name 'p%05d' "$i"
  echo "$work/sgi/$name.sgi $work/out-im/$name.png"
done > "$work/im-to-png.txt"

# time_run LABEL COMMAND...: appends "LABEL seconds" to the times, with an
# empty output folder each time.
times=$work/times.txt
: > "$times"
time_run() {
  local label=$1; shift
  rm -rf "$work/out" "$work/out-im"
  mkdir -p "$work/out-im"
  local t0=$EPOCHREALTIME
  "$@" > /dev/null
  local t1=$EPOCHREALTIME
  echo "$label $t0 $t1" >> "$times"
}

for ((r = 1; r <= runs; r++)); do
  echo "== run $r of $runs" >&2
  time_run to-sgi/sgihost-1 "$host" convert -q --jobs 1 -o "$work/out" "$work/png"
  time_run to-sgi/sgihost-$jobs "$host" convert -q --jobs "$jobs" -o "$work/out" "$work/png"
  time_run to-sgi/imagemagick-$jobs xargs -P "$jobs" -n 2 "$IM" < "$work/im-to-sgi.txt"
  time_run to-png/sgihost-1 "$host" convert -q --jobs 1 -o "$work/out" "$work/sgi"
  time_run to-png/sgihost-$jobs "$host" convert -q --jobs "$jobs" -o "$work/out" "$work/sgi"
  time_run to-png/imagemagick-$jobs xargs -P "$jobs" -n 2 "$IM" < "$work/im-to-png.txt"
done
# The PNG files of the last runs, side by side.
"$host" convert -q --jobs "$jobs" -o "$work/out" "$work/sgi" > /dev/null
mkdir -p "$work/out-im"
xargs -P "$jobs" -n 2 "$IM" < "$work/im-to-png.txt"
ours=$(du -sb "$work/out" | cut -f1)
theirs=$(du -sb "$work/out-im" | cut -f1)

python3 - "$times" "$files" "$jobs" "$ours" "$theirs" <<'EOF'
import collections, statistics, sys
times = collections.defaultdict(list)
for line in open(sys.argv[1]):
    label, t0, t1 = line.split()
    times[label].append(float(t1) - float(t0))
files, jobs, ours, theirs = int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
med = {label: statistics.median(v) for label, v in times.items()}
print("| batch of %d files | sgihost, 1 job | sgihost, %s jobs | ImageMagick, xargs -P%s | %s jobs / 1 job | sgihost / ImageMagick |" % (files, jobs, jobs, jobs))
print("|---|---|---|---|---|---|")
for way, title in (("to-sgi", "PNG to SGI"), ("to-png", "SGI to PNG")):
    one, many, im = med[way + "/sgihost-1"], med[way + "/sgihost-" + jobs], med[way + "/imagemagick-" + jobs]
    print("| %s | %.0f files/s | %.0f files/s | %.0f files/s | %.1f x | %.1f x |" %
          (title, files / one, files / many, files / im, one / many, im / many))
print()
print("PNG files made: sgihost %d bytes, ImageMagick %d bytes (%.3f x)" % (ours, theirs, ours / theirs))
EOF
