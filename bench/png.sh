#!/usr/bin/env bash
# SGI to PNG on real photographs (bench/photos.sh): sgihost's default
# against ImageMagick's, GraphicsMagick's, libvips' and Pillow's defaults,
# each from the same SGI file, in turns, run after run; every output is
# checked once against its input with `sgihost compare`. Prints, for the
# photographs and apart for the synthetic pictures, each program's bytes
# over ImageMagick's, each picture's median time, and the goals beside
# their targets: the photographs' bytes no more than ImageMagick's, and
# each picture written at least 2 x faster than the fastest peer (the
# least speed-up over the pictures of a megapixel or more, and over the
# smaller ones); with the spread over the runs.
#
#   bench/png.sh [--runs N] [--build DIR] [--dir DIR] [--jobs N] [--only REGEX] [--before DIR] [--peers LIST]
#
# --before DIR: the sgihost of another build takes its turns too (its
# bytes show what the synthetic pictures were before). --jobs: sgihost's
# (default every core). --only keeps the pictures whose name matches.
# --peers: of imagemagick, graphicsmagick, vips, pillow (default all).
# Defaults: 3 runs, outputs on /dev/shm.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
runs=3 base= jobs= only=. before= peers=imagemagick,graphicsmagick,vips,pillow
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --dir) base=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --before) before=$(cd "$2" && pwd)/sgihost; shift 2 ;;
    --peers) peers=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--build DIR] [--dir DIR] [--jobs N] [--only REGEX] [--before DIR] [--peers LIST]" >&2
       exit 2 ;;
  esac
done
PY=/usr/bin/python3
IM=/usr/bin/convert-im6.q16
for tool in "$build/sgihost" "$IM" /usr/bin/gm /usr/bin/vips "$PY" ${before:+"$before"}; do
  [ -x "$tool" ] || { echo "missing $tool (build the release preset; apt-get install imagemagick graphicsmagick" \
                           "libvips-tools python3-pil)" >&2; exit 1; }
done
photos=$("$root/bench/photos.sh" --build "$build")
if [ -z "$base" ]; then
  base=/dev/shm
  [ -w "$base" ] || base=/tmp
fi
work=$(mktemp -d "$base/sgipng.XXXXXX")
trap 'rm -rf "$work"' EXIT

tools=sgihost
[ -n "$before" ] && tools="$tools before"
for p in imagemagick graphicsmagick vips pillow; do [[ ,$peers, == *,$p,* ]] && tools="$tools $p"; done

# run TOOL IN OUT
run() {
  case $1 in
    sgihost) "$build/sgihost" load "$2" "$3" -q ${jobs:+--jobs "$jobs"} ;;
    before) "$before" load "$2" "$3" -q ;;
    imagemagick) "$IM" "$2" "$3" ;;
    graphicsmagick) gm convert "$2" "$3" ;;
    vips) vips copy "$2" "$3" ;;
    pillow) "$PY" -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' "$2" "$3" ;;
  esac
}

pictures=()
for f in "$photos"/photo/*.sgi "$photos"/synthetic/*.sgi; do
  name=$(basename "$(dirname "$f")")/$(basename "$f" .sgi)
  [[ $name =~ $only ]] && pictures+=("$f")
done
times=$work/times.tsv sizes=$work/sizes.tsv
: > "$times"; : > "$sizes"
echo "== ${#pictures[@]} pictures, $tools, $runs runs" >&2
for f in "${pictures[@]}"; do
  name=$(basename "$(dirname "$f")")/$(basename "$f" .sgi)
  pixels=$("$build/sgihost" info "$f" | sed -n 's/.*, \([0-9]*\) x \([0-9]*\),.*/\1 \2/p' | awk '{print $1 * $2}')
  for tool in $tools; do
    run $tool "$f" "$work/out-$tool.png" || { echo "$tool failed on $name" >&2; exit 1; }
    "$build/sgihost" compare "$work/out-$tool.png" "$f" > /dev/null ||
      { echo "$tool gave other pixels on $name" >&2; exit 1; }
    printf '%s\t%s\t%s\t%s\n' "$name" "$pixels" $tool "$(stat -c %s "$work/out-$tool.png")" >> "$sizes"
  done
done
for ((r = 1; r <= runs; r++)); do
  for f in "${pictures[@]}"; do
    name=$(basename "$(dirname "$f")")/$(basename "$f" .sgi)
    for tool in $tools; do
      rm -f "$work/out-$tool.png"
      t0=$EPOCHREALTIME
      run $tool "$f" "$work/out-$tool.png"
      t1=$EPOCHREALTIME
      printf '%s\t%s\t%d\t%s\t%s\n' "$name" $tool $r "$t0" "$t1" >> "$times"
    done
  done
done

"$PY" - "$sizes" "$times" <<'EOF'
import collections, statistics, sys
sizes, pixels, order = {}, {}, []
for line in open(sys.argv[1]):
    name, px, tool, size = line.split("\t")
    sizes[(name, tool)] = int(size)
    pixels[name] = int(px)
    if name not in order:
        order.append(name)
runs = collections.defaultdict(dict)
for line in open(sys.argv[2]):
    name, tool, r, t0, t1 = line.split("\t")
    runs[(name, tool)][int(r)] = float(t1) - float(t0)
tools = []
for (n, t) in sizes:
    if t not in tools:
        tools.append(t)
peers = [t for t in tools if t not in ("sgihost", "before")]
med = {k: statistics.median(v.values()) for k, v in runs.items()}

def speedups(name):  # the fastest peer's time over sgihost's, run by run
    mine = runs[(name, "sgihost")]
    return [min(runs[(name, p)][r] for p in peers) / mine[r] for r in mine]

print("| picture | megapixels | " + " | ".join("%s s, MB" % t for t in tools) +
      " | fastest peer | speed-up (runs) |")
print("|---|---|" + "---|" * len(tools) + "---|---|")
for name in order:
    cells = ["%.3f, %.2f" % (med[(name, t)], sizes[(name, t)] / 1e6) for t in tools]
    fastest = min(peers, key=lambda p: med[(name, p)]) if peers else "-"
    s = speedups(name) if peers else []
    spread = "%.2f x (%.2f-%.2f)" % (statistics.median(s), min(s), max(s)) if s else "-"
    print("| %s | %.2f | %s | %s | %s |" % (name, pixels[name] / 1e6, " | ".join(cells), fastest, spread))

print()
for group in ("photo", "synthetic"):
    names = [n for n in order if n.startswith(group + "/")]
    if not names or "imagemagick" not in tools:
        continue
    im = sum(sizes[(n, "imagemagick")] for n in names)
    line = ["%s %.3f x" % (t, sum(sizes[(n, t)] for n in names) / im) for t in tools]
    each = [sizes[(n, "sgihost")] / sizes[(n, "imagemagick")] for n in names]
    total = sum(med[(n, "sgihost")] for n in names)
    print("%s: %d pictures, bytes over ImageMagick's: %s; sgihost's per picture %.3f to %.3f" %
          (group, len(names), ", ".join(line), min(each), max(each)))
    print("%s: time of the whole set, over sgihost's: %s" % (group, ", ".join(
        "%s %.2f x" % (t, sum(med[(n, t)] for n in names) / total) for t in tools)))
    if "before" in tools:
        print("%s: bytes over the build before's: %.3f x" % (group, sum(sizes[(n, "sgihost")] for n in names) /
                                                            sum(sizes[(n, "before")] for n in names)))
photos = [n for n in order if n.startswith("photo/")]
if photos and "imagemagick" in tools and peers:
    ratio = sum(sizes[(n, "sgihost")] for n in photos) / sum(sizes[(n, "imagemagick")] for n in photos)
    print()
    print("| goal | target | measured |")
    print("|---|---|---|")
    print("| photographs' PNG bytes over ImageMagick's | at most 1.000 | %.4f |" % ratio)
    for label, keep in (("a megapixel or more", lambda n: pixels[n] >= 1e6), ("under a megapixel", lambda n: pixels[n] < 1e6)):
        names = [n for n in photos if keep(n)]
        if not names:
            continue
        worst = min(names, key=lambda n: statistics.median(speedups(n)))
        s = speedups(worst)
        print("| least speed-up over the fastest peer, %d photographs of %s | at least 2.0 x | %.2f x (%s; runs %.2f-%.2f) |"
              % (len(names), label, statistics.median(s), worst, min(s), max(s)))
EOF
