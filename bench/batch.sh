#!/usr/bin/env bash
# Batches: `sgihost convert` over many small files, on 1 thread and on
# more, against ImageMagick run once per file by `xargs -P N` (the way a
# batch of files is usually put through it) with the most jobs, both
# directions: PNG to SGI and SGI to PNG. Runs alternate and the median of
# each is taken; the script prints files per second with the spread over
# the runs, the speed-ups, and the sizes of the PNG files made by sgihost
# and by ImageMagick (its default settings). Each run also times the floor
# program's arithmetic on 1 thread and on the most jobs' (`floor spin`): what
# the machine gives that many jobs at the most while the batches run (a
# machine shared with other work gives less than its cores), the ceiling of
# the jobs' speed-up.
#
#   bench/batch.sh [--files N] [--size N] [--jobs LIST] [--runs N] [--build DIR] [--dir DIR]
#                  [--set mixed|tiles] [--before DIR]
#
# --before DIR: the sgihost of another build (an earlier commit's) takes
# its turns too, on 1 job and on the most.
# Defaults: 2000 files of 256 x 256, on 1, 4 and 15 jobs (LIST: commas
# between), 3 runs, files on /dev/shm. The set "mixed" has photo-like,
# flat and noise pictures, grey, RGB and RGBA, in turn; "tiles" has tiles
# of 256 x 256 (--size) cut at steps of 32 pixels from one RGB photo-like
# picture of 2048 x 2048, as a photograph cut into tiles for a map.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
files=2000 size=256 jobs=1,4,15 runs=3 base= set=mixed before=
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --dir) base=$2; shift 2 ;;
    --set) set=$2; shift 2 ;;
    --before) before=$(cd "$2" && pwd)/sgihost; shift 2 ;;
    *) echo "usage: $0 [--files N] [--size N] [--jobs LIST] [--runs N] [--build DIR] [--dir DIR] [--set mixed|tiles]" \
         "[--before DIR]" >&2
       exit 2 ;;
  esac
done
IM=/usr/bin/convert-im6.q16
host=$build/sgihost
for tool in "$host" "$build/sgi_bench" "$build/floor" "$IM" ${before:+"$before"}; do
  [ -x "$tool" ] || { echo "missing $tool (build the release preset; ./run installs ImageMagick)" >&2; exit 1; }
done
if [ -z "$base" ]; then
  base=/dev/shm
  [ -w "$base" ] || base=/tmp
fi
work=$(mktemp -d "$base/sgibatch.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== $files pictures of $size x $size ($set) in $work" >&2
mkdir -p "$work/src" "$work/png" "$work/sgi"
case $set in
  mixed)
    "$build/sgi_bench" --write_images="$work/src" --size="$size"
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
    ;;
  tiles)
    "$build/sgi_bench" --write_images="$work/src" --size=2048
    mkdir -p "$work/tiles"
    python3 - "$work/src/photo-rgb.pam" "$work/tiles" "$files" "$size" <<'EOF'
import sys
source, to, files, side = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(source, "rb").read()
raster = data.index(b"ENDHDR\n") + 7
width = 2048
across = (width - side) // 32 + 1
if files > across * across:
    sys.exit("at most %d tiles of %d x %d" % (across * across, side, side))
for i in range(files):
    x0, y0 = i % across * 32, i // across * 32
    rows = b"".join(data[raster + ((y0 + y) * width + x0) * 3:][:side * 3] for y in range(side))
    with open("%s/p%05d.pam" % (to, i), "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" % (side, side) + rows)
EOF
    "$host" convert -q -o "$work/sgi" "$work/tiles" > /dev/null
    "$host" convert -q -o "$work/png" "$work/sgi" > /dev/null
    rm -rf "$work/tiles"
    ;;
  *) echo "$0: no such set: $set (mixed or tiles)" >&2; exit 2 ;;
esac
# ImageMagick's argument pairs: one process per file.
for ((i = 0; i < files; i++)); do
  printf -v name 'p%05d' "$i"
  echo "$work/png/$name.png $work/out-im/$name.sgi"
done > "$work/im-to-sgi.txt"
for ((i = 0; i < files; i++)); do
  printf -v name 'p%05d' "$i"
  echo "$work/sgi/$name.sgi $work/out-im/$name.png"
done > "$work/im-to-png.txt"

IFS=, read -r -a job_counts <<< "$jobs"
most=${job_counts[-1]}

# time_run LABEL COMMAND...: appends "LABEL RUN start end" to the times,
# with an empty output folder each time.
times=$work/times.txt
: > "$times"
time_run() {
  local label=$1; shift
  rm -rf "$work/out" "$work/out-im"
  mkdir -p "$work/out-im"
  local t0=$EPOCHREALTIME
  "$@" > /dev/null
  local t1=$EPOCHREALTIME
  echo "$label $r $t0 $t1" >> "$times"
}

for ((r = 1; r <= runs; r++)); do
  echo "== run $r of $runs" >&2
  time_run spin-1 "$build/floor" spin 1
  time_run spin-$most "$build/floor" spin "$most"
  for way in to-sgi to-png; do
    from=$work/png
    [ $way = to-png ] && from=$work/sgi
    for j in "${job_counts[@]}"; do
      time_run $way/sgihost-$j "$host" convert -q --jobs "$j" -o "$work/out" "$from"
      if [ -n "$before" ] && { [ "$j" = "${job_counts[0]}" ] || [ "$j" = "$most" ]; }; then
        time_run $way/before-$j "$before" convert -q --jobs "$j" -o "$work/out" "$from"
      fi
    done
    time_run $way/imagemagick xargs -P "$most" -n 2 "$IM" < "$work/im-$way.txt"
  done
done
# The PNG files of the last runs, side by side.
"$host" convert -q --jobs "$most" -o "$work/out" "$work/sgi" > /dev/null
mkdir -p "$work/out-im"
xargs -P "$most" -n 2 "$IM" < "$work/im-to-png.txt"
ours=$(du -sb "$work/out" | cut -f1)
theirs=$(du -sb "$work/out-im" | cut -f1)

python3 - "$times" "$files" "$jobs" "$ours" "$theirs" <<'EOF'
import collections, statistics, sys
times = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    label, r, t0, t1 = line.split()
    times[label][int(r)] = float(t1) - float(t0)
files, jobs, ours, theirs = int(sys.argv[2]), sys.argv[3].split(","), int(sys.argv[4]), int(sys.argv[5])
def rate(label):  # files per second: the median, and the slowest and fastest run
    if label not in times:
        return ""
    v = [files / t for t in times[label].values()]
    return "%.0f (%.0f-%.0f)" % (statistics.median(v), min(v), max(v))
def ratio(slow, fast):  # the run by run ratio of two times
    if slow not in times or fast not in times:
        return ""
    v = [times[slow][r] / times[fast][r] for r in times[fast]]
    return "%.1f x (%.1f-%.1f)" % (statistics.median(v), min(v), max(v))
one, most = jobs[0], jobs[-1]
def jobsWord(n):
    return "%s job%s" % (n, "" if n == "1" else "s")
print("Files per second, the median and the range over %d runs:" % len(times["to-sgi/imagemagick"]))
print()
print("| batch of %d files | %s | ImageMagick, xargs -P%s | %s / %s | sgihost / ImageMagick |" %
      (files, " | ".join(jobsWord(j) for j in jobs), most, jobsWord(most), jobsWord(one)))
print("|---|%s---|---|---|" % ("---|" * len(jobs)))
for way, title in (("to-sgi", "PNG to SGI"), ("to-png", "SGI to PNG")):
    # The build given by --before, on the first and the most jobs, a row of its own.
    for who, named in (("sgihost", ""), ("before", ", before")):
        if "%s/%s-%s" % (way, who, one) not in times:
            continue
        mine = who == "sgihost"
        print("| %s%s | %s | %s | %s | %s |" % (
            title, named, " | ".join(rate("%s/%s-%s" % (way, who, j)) for j in jobs),
            rate(way + "/imagemagick") if mine else "",
            ratio("%s/%s-%s" % (way, who, one), "%s/%s-%s" % (way, who, most)),
            ratio(way + "/imagemagick", "%s/%s-%s" % (way, who, most))))
# Each run's arithmetic: the most threads' work over one's, in the same time.
spin = sorted(int(most) * times["spin-1"][r] / times["spin-" + most][r] for r in times["spin-" + most])
print()
print("The machine's ceiling: %s threads of arithmetic did %.1f x (%.1f-%.1f) one thread's work in the same time" %
      (most, statistics.median(spin), spin[0], spin[-1]))
print()
print("PNG files made: sgihost %d bytes, ImageMagick %d bytes (%.3f x)" % (ours, theirs, ours / theirs))
EOF
