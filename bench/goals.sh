#!/usr/bin/env bash
# Every performance goal's figure beside its target, in one run, and the
# machine's limits beside what sgihost does against them:
#
#   1. PNG output on real photographs (bench/png.sh): bytes against
#      ImageMagick's, speed against the fastest peer
#   2. saves against the floor (bench/compare.sh --peers floor), RGBA most
#   3. the start (bench/startup.sh): --version over a C program that does
#      nothing, and the failed opens and stats of its start (strace)
#   4. the limits: JPEG decoding (libjpeg-turbo's djpeg, one core, on a
#      photograph) and PNG inflating (zlib alone, one core, on sgihost's own
#      PNG of it) against sgihost saving the same files; the machine's
#      memory and cores on 15 jobs (`floor copy`, `floor spin`) against a
#      batch of 15 jobs (bench/batch.sh)
#
#   bench/goals.sh [--runs N] [--turns N] [--build DIR] [--dir DIR] [--quick]
#
# Each part prints its own tables as it goes (medians with their spread);
# the summary comes last. --quick: one run of each and 50 turns, for a look.
# Defaults: 3 runs, 200 turns.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
runs=3 turns=200 dir=
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --turns) turns=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --quick) runs=1; turns=50; shift ;;
    *) echo "usage: $0 [--runs N] [--turns N] [--build DIR] [--dir DIR] [--quick]" >&2; exit 2 ;;
  esac
done
for tool in "$build/sgihost" "$build/floor" /usr/bin/djpeg /usr/bin/strace; do
  [ -x "$tool" ] || { echo "missing $tool (build the release preset; apt-get install libjpeg-turbo-progs strace)" >&2
                      exit 1; }
done
out=$(mktemp -d "${TMPDIR:-/tmp}/sgigoals.XXXXXX")
trap 'rm -rf "$out"' EXIT
dirArgs=()
[ -n "$dir" ] && dirArgs=(--dir "$dir")
echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== 1. PNG output on photographs"
"$root/bench/png.sh" --runs "$runs" --build "$build" "${dirArgs[@]}" | tee "$out/png.txt"

echo "== 2. saves against the floor"
"$root/bench/compare.sh" --runs $((runs < 5 ? 5 : runs)) --build "$build" --peers floor --only 'save/.*/verbatim' \
  "${dirArgs[@]}" | tee "$out/floor.txt"

echo "== 3. the start"
"$root/bench/startup.sh" --turns "$turns" --build "$build" "${dirArgs[@]}" | tee "$out/start.txt"
failed=$(cd "$out" && strace -f -e trace=openat,open,stat,newfstatat,access "$build/sgihost" --version 2>&1 |
           grep -v ld.so.preload | grep -c ENOENT || true)
echo "failed opens and stats of --version's start: $failed" | tee "$out/opens.txt"

echo "== 4. the machine's limits"
photos=$("$root/bench/photos.sh" --build "$build")
jpeg=$(ls "$photos"/files/usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg)
work=$(mktemp -d "${dir:-/dev/shm}/sgilimits.XXXXXX")
trap 'rm -rf "$out" "$work"' EXIT
"$build/sgihost" load "$photos/photo/bridge.sgi" "$work/bridge.png" -q
cat > "$work/inflate.py" <<'EOF'
import struct, sys, time, zlib
data = open(sys.argv[1], "rb").read()
at, idat = 8, b""
while at < len(data):
    n, kind = struct.unpack(">I4s", data[at:at + 8])
    if kind == b"IDAT":
        idat += data[at + 8:at + 8 + n]
    at += 12 + n
t0 = time.perf_counter()
zlib.decompress(idat)
print("%.6f" % (time.perf_counter() - t0))
EOF
limits=$out/limits.tsv
: > "$limits"
for ((r = 1; r <= runs + 2; r++)); do
  t0=$EPOCHREALTIME; djpeg -outfile /dev/null "$jpeg"; t1=$EPOCHREALTIME
  "$build/sgihost" save "$jpeg" "$work/from-jpeg.sgi" -q; t2=$EPOCHREALTIME
  inflate=$(/usr/bin/python3 "$work/inflate.py" "$work/bridge.png")
  t3=$EPOCHREALTIME; "$build/sgihost" save "$work/bridge.png" "$work/from-png.sgi" -q; t4=$EPOCHREALTIME
  "$build/floor" copy 1; t5=$EPOCHREALTIME; "$build/floor" copy 15; t6=$EPOCHREALTIME
  "$build/floor" spin 1; t7=$EPOCHREALTIME; "$build/floor" spin 15; t8=$EPOCHREALTIME
  printf '%s\n' "$t0 $t1 $t2 $inflate $t3 $t4 $t5 $t6 $t7 $t8" >> "$limits"
done
"$root/bench/batch.sh" --runs "$runs" --jobs 1,15 --files 1000 --build "$build" "${dirArgs[@]}" | tee "$out/batch.txt"

/usr/bin/python3 - "$out" <<'EOF'
import os, re, statistics, sys
out = sys.argv[1]
def text(name):
    return open(os.path.join(out, name)).read()
def spread(values, fmt="%.2f"):
    v = sorted(values)
    return (fmt + " (" + fmt + "-" + fmt + ")") % (statistics.median(v), v[0], v[-1])
print()
print("| goal or limit | target or limit | measured |")
print("|---|---|---|")
for line in text("png.txt").splitlines():
    if line.startswith("| photographs'") or line.startswith("| least speed-up"):
        print(line)
floor = {}
for line in text("floor.txt").splitlines():
    m = re.match(r"\| save/(\w+)/verbatim/(\w+) \|.*\| ([0-9.]+) x \|$", line)
    if m:
        floor.setdefault(m.group(1), []).append(float(m.group(3)))
for planes in ("grey", "rgb", "rgba"):
    if planes in floor:
        print("| %s saves over the floor (photo, flat, noise) | within 1.3 x | %s |" %
              (planes.upper() if planes != "grey" else "grey", ", ".join("%.2f x" % v for v in floor[planes])))
for line in text("start.txt").splitlines():
    if line.startswith("| sgihost --version"):
        cells = [c.strip() for c in line.strip("|").split("|")]
        print("| `sgihost --version` over a C program that does nothing | within 0.5 ms | %s (median %s; middle half %s) |"
              % (cells[3], cells[1], cells[2]))
print("| %s | none | %s |" % ("failed opens and stats of its start", text("opens.txt").split(": ")[1].strip()))
rows = [list(map(float, l.split())) for l in open(os.path.join(out, "limits.tsv"))]
djpeg = [r[1] - r[0] for r in rows]
fromJpeg = [r[2] - r[1] for r in rows]
inflate = [r[3] for r in rows]
fromPng = [r[5] - r[4] for r in rows]
copy = [15 * (r[6] - r[5]) / (r[7] - r[6]) for r in rows]
spin = [15 * (r[8] - r[7]) / (r[9] - r[8]) for r in rows]
print("| JPEG decode, one core a file (djpeg of a 10.7-megapixel photograph) | %s s | save from it: %s s, %s x the decode |"
      % (spread(djpeg, "%.3f"), spread(fromJpeg, "%.3f"), spread([b / a for a, b in zip(djpeg, fromJpeg)])))
print("| PNG inflate, one core a file (zlib alone, sgihost's PNG of it) | %s s | save from it: %s s, %s x the inflate |"
      % (spread(inflate, "%.3f"), spread(fromPng, "%.3f"), spread([b / a for a, b in zip(inflate, fromPng)])))
batch = text("batch.txt")
scaling = re.findall(r"\| ([A-Z]+ to [A-Z]+)[^|]*\|[^|]*\|[^|]*\|[^|]*\| ([0-9.]+) x \(([0-9.]+)-([0-9.]+)\)", batch)
speedups = ", ".join("%s %s x" % (name, s) for name, s, lo, hi in scaling) or "see the batch table above"
print("| batches on 15 jobs: 15 jobs' work over one's | memory %s, arithmetic %s (floor copy, floor spin) | %s |"
      % (spread(copy, "%.1f") + " x", spread(spin, "%.1f") + " x", speedups))
EOF
