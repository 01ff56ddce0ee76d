#!/usr/bin/env bash
# Whole-process comparison: `sgihost load FILE OUT.pam` and `sgihost save
# IN.pam OUT.sgi` against ImageMagick, GraphicsMagick, netpbm and Pillow, on
# the same files (written by sgi_bench: photo-like, flat and noise pictures,
# grey, RGB and RGBA, verbatim and run-length) and the same kind of output.
# Loads run on three kinds of file: verbatim, the module's run-length files
# ("rle"), and run-length files written by ImageMagick ("rle-peer"), whose
# rows end with a zero count, which every peer reads.
# The programs take turns, run after run; each output is checked once with
# `sgihost compare`. For every case the script prints the median time of
# each program and the median, over the runs, of the fastest peer's time
# divided by sgihost's: the speed-up over the fastest peer. Verbatim cases
# run the floor program too (bench/floor.c: only the reads, the shuffle of
# the samples and the writes that no converter can skip), and the last
# column is the median of sgihost's time divided by the floor's.
#
#   bench/compare.sh [--runs N] [--size N] [--build DIR] [--only REGEX] [--dir DIR] [--overwrite]
#                    [--peers LIST] [--before DIR]
#
# The files go to DIR (default /dev/shm, else /tmp): on tmpfs every program's
# reads and writes cost least, and the figures show the work of decoding
# and encoding.
# --only keeps the cases whose name ("load/rgb/rle/photo") matches REGEX.
# --overwrite has every run write over the output of the run before, as a
# user who saves again does; by default each run makes a new file.
# --peers keeps the programs named in LIST, commas between (imagemagick,
# graphicsmagick, netpbm, pillow, floor; default all): "--peers floor
# --only verbatim" is sgihost against the floor alone.
# --before DIR: the sgihost of another build (an earlier commit's) takes its
# turns too, with its time over the floor's and sgihost's over its own.
# Peers that cannot do a case are left out of it: of the run-length files
# the module writes only ImageMagick reads any (netpbm and GraphicsMagick
# want a closing packet on every row, which the format does not require,
# and Pillow refuses them), so "rle-peer" is the fair run-length load;
# netpbm writes no alpha (it reads RGBA files as
# RGB, and cannot save them); Pillow writes only verbatim files. Pillow reads and writes PAM through a few lines of Python here.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
runs=5
size=4096
only=.
base=
overwrite=0
peers=imagemagick,graphicsmagick,netpbm,pillow,floor
before=
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --dir) base=$2; shift 2 ;;
    --overwrite) overwrite=1; shift ;;
    --peers) peers=$2; shift 2 ;;
    --before) before=$(cd "$2" && pwd)/sgihost; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--size N] [--build DIR] [--only REGEX] [--dir DIR] [--overwrite] [--peers LIST]" \
         "[--before DIR]" >&2
       exit 2 ;;
  esac
done

PY=/usr/bin/python3   # Debian's, with Pillow
IM=/usr/bin/convert-im6.q16
for tool in "$build/sgihost" "$build/sgi_bench" "$build/floor" "$IM" /usr/bin/gm /usr/bin/sgitopnm /usr/bin/pnmtosgi "$PY" \
  ${before:+"$before"}; do
  [ -x "$tool" ] || { echo "missing $tool (./run installs the peers; build with the release preset)" >&2; exit 1; }
done
"$PY" -c 'import PIL' || { echo "Pillow is missing (python3-pil)" >&2; exit 1; }

if [ -z "$base" ]; then
  base=/dev/shm
  [ -w "$base" ] || base=/tmp
fi
work=$(mktemp -d "$base/sgicompare.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== pictures of $size x $size in $work" >&2
"$build/sgi_bench" --write_images="$work" --size="$size"
for kind in photo flat noise; do
  for planes in grey rgb rgba; do
    "$IM" "$work/$kind-$planes.pam" -compress RLE "$work/$kind-$planes-rle-peer.sgi"
  done
done

cat > "$work/pillow.py" <<'EOF'
import sys
from PIL import Image

MODES = {1: "L", 3: "RGB", 4: "RGBA"}

def read_pam(path):
    with open(path, "rb") as f:
        fields = {}
        assert f.readline().strip() == b"P7"
        while True:
            line = f.readline().strip()
            if line == b"ENDHDR":
                break
            key, _, value = line.partition(b" ")
            fields[key] = value
        w, h, d = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
        return Image.frombytes(MODES[d], (w, h), f.read(w * h * d))

def write_pam(image, path):
    d = len(image.mode)
    kind = {1: "GRAYSCALE", 3: "RGB", 4: "RGB_ALPHA"}[d]
    with open(path, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n"
                % (image.width, image.height, d, kind.encode()))
        f.write(image.tobytes())

if sys.argv[1] == "load":
    write_pam(Image.open(sys.argv[2]), sys.argv[3])
else:
    read_pam(sys.argv[2]).save(sys.argv[3], format="SGI")
EOF

# run TOOL OP PLANES STORAGE IN OUT: one conversion; fails when the tool does.
run() {
  local tool=$1 op=$2 planes=$3 storage=$4 in=$5 out=$6
  local rle=$([ "$storage" = rle ] && echo 1 || echo 0)
  case $tool/$op in
    sgihost/load) "$build/sgihost" load "$in" "$out" ;;
    sgihost/save) "$build/sgihost" save "$in" "$out" $([ $rle = 1 ] && echo --rle || echo --plain) ;;
    before/load) "$before" load "$in" "$out" ;;
    before/save) "$before" save "$in" "$out" $([ $rle = 1 ] && echo --rle || echo --plain) ;;
    imagemagick/load) "$IM" "$in" "$out" ;;
    imagemagick/save) "$IM" "$in" -compress $([ $rle = 1 ] && echo RLE || echo None) "$out" ;;
    graphicsmagick/load) gm convert "$in" "$out" ;;
    graphicsmagick/save) gm convert "$in" -compress $([ $rle = 1 ] && echo RLE || echo None) "$out" ;;
    netpbm/load) sgitopnm "$in" > "$out" 2>/dev/null ;;
    netpbm/save) pnmtosgi $([ $rle = 1 ] && echo -rle || echo -verbatim) "$in" > "$out" ;;
    pillow/load) "$PY" "$work/pillow.py" load "$in" "$out" ;;
    pillow/save) "$PY" "$work/pillow.py" save "$in" "$out" ;;
    floor/*) "$build/floor" $op "$in" "$out" ;;
  esac
}

# Peers that can do the case, of those asked for.
tools_for() {
  local op=$1 planes=$2 storage=$3
  local t="imagemagick"
  if [ "$op" = load ]; then
    [ "$storage" != rle ] && t="$t graphicsmagick netpbm pillow"
  else
    t="$t graphicsmagick"
    [ "$planes" != rgba ] && t="$t netpbm"
    [ "$storage" = verbatim ] && t="$t pillow"
  fi
  [ "$storage" = verbatim ] && t="$t floor"
  local kept=sgihost
  [ -n "$before" ] && kept="$kept before"
  for tool in $t; do
    [[ ,$peers, == *,$tool,* ]] && kept="$kept $tool"
  done
  echo $kept
}

times=$work/times.tsv
: > "$times"
for op in load save; do
  for planes in grey rgb rgba; do
    for storage in verbatim rle rle-peer; do
      for kind in photo flat noise; do
        [ $op = save ] && [ $storage = rle-peer ] && continue
        name=$op/$planes/$storage/$kind
        [[ $name =~ $only ]] || continue
        tools=$(tools_for $op $planes $storage)
        if [ $op = load ]; then in=$work/$kind-$planes-$storage.sgi; else in=$work/$kind-$planes.pam; fi
        reference=$work/$kind-$planes.pam
        echo "== $name: $tools" >&2
        for tool in $tools; do
          out=$work/out-$tool.$([ $op = load ] && echo pam || echo sgi)
          [ $tool = netpbm ] && [ $op = load ] && out=$work/out-$tool.pnm
          run $tool $op $planes $storage "$in" "$out" || { echo "$tool failed on $name" >&2; exit 1; }
          channels=rgba
          [ $tool = netpbm ] && [ $op = load ] && channels=rgb
          "$build/sgihost" compare "$out" "$reference" --channels $channels >/dev/null ||
            { echo "$tool gave other pixels on $name" >&2; exit 1; }
        done
        for ((r = 1; r <= runs; r++)); do
          for tool in $tools; do
            out=$work/out-$tool.$([ $op = load ] && echo pam || echo sgi)
            [ $tool = netpbm ] && [ $op = load ] && out=$work/out-$tool.pnm
            # Unless --overwrite, each run makes a new file. Cutting short the
            # file the run before wrote, which a disk file system may still be
            # writing out, times that file system's wait for the disk too.
            [ $overwrite = 1 ] || rm -f "$out"
            t0=$EPOCHREALTIME
            run $tool $op $planes $storage "$in" "$out"
            t1=$EPOCHREALTIME
            printf '%s\t%s\t%d\t%s\t%s\n' "$name" $tool $r "$t0" "$t1" >> "$times"
          done
        done
      done
    done
  done
done

"$PY" - "$times" <<'EOF'
import collections, statistics, sys
runs = collections.defaultdict(dict)
order = []
for line in open(sys.argv[1]):
    name, tool, r, t0, t1 = line.split("\t")
    if name not in order:
        order.append(name)
    runs[(name, tool)][int(r)] = float(t1) - float(t0)
peers = ["imagemagick", "graphicsmagick", "netpbm", "pillow"]
before = any(tool == "before" for (n, tool) in runs)
print("| case | sgihost | ImageMagick | GraphicsMagick | netpbm | Pillow | fastest peer | speed-up | floor | sgihost / floor |"
      + (" before | before / floor | sgihost / before |" if before else ""))
print("|---|---|---|---|---|---|---|---|---|---|" + ("---|---|---|" if before else ""))
def ratio(over, under):  # the median over the runs of one's time over the other's
    return statistics.median(over[r] / under[r] for r in under)
for name in order:
    med = {tool: statistics.median(v.values()) for (n, tool), v in runs.items() if n == name}
    have = [p for p in peers if p in med]
    mine = runs[(name, "sgihost")]
    cells = ["%.1f ms" % (med[t] * 1e3) if t in med else "-" for t in ["sgihost"] + peers + ["floor"]]
    fastest = min(have, key=lambda p: med[p]) if have else None
    lead = ["%s" % fastest, "%.1f x" % ratio(runs[(name, fastest)], mine)] if fastest else ["-", "-"]
    floor = ["%.2f x" % ratio(mine, runs[(name, "floor")])] if "floor" in med else ["-"]
    if before:
        old = runs[(name, "before")]
        floor += ["%.1f ms" % (med["before"] * 1e3),
                  "%.2f x" % ratio(old, runs[(name, "floor")]) if "floor" in med else "-", "%.2f x" % ratio(mine, old)]
    print("| %s | %s |" % (name, " | ".join(cells[:5] + lead + cells[5:] + floor)))
EOF
