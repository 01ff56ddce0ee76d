#!/usr/bin/env bash
# The shipped artefact: sgifilter.dll, loaded by sgihost.exe through the
# Windows loader under Wine, against the native module loaded by the native
# sgihost, on the same files (sgi_bench's pictures: photo-like, flat and
# noise; grey, RGB and RGBA; verbatim and run-length), in turns, and PNG
# to SGI and SGI to PNG, where sgihost.exe's PNG is Windows' own codec (WIC)
# and the native sgihost's libpng. Prints, per case, the median time of
# each and the ratio Wine / native, and the sizes of the PNG files each
# side wrote. The Wine side
# pays for starting a Windows process under Wine too, which the empty run
# ("sgihost.exe --version") measures on its own; the last column is the
# ratio with each side's start-up taken away.
#
#   bench/wine.sh [--runs N] [--size N] [--native DIR] [--windows DIR] [--only REGEX] [--dir DIR]
#
# DIR defaults: build/release (native), build/windows (32-bit; give
# build/windows64 for the 64-bit DLL). Files on /dev/shm by default.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
native=$root/build/release windows=$root/build/windows runs=5 size=4096 only=. base=
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --native) native=$2; shift 2 ;;
    --windows) windows=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --dir) base=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--size N] [--native DIR] [--windows DIR] [--only REGEX] [--dir DIR]" >&2; exit 2 ;;
  esac
done
for tool in "$native/sgihost" "$native/sgi_bench" "$windows/sgihost.exe"; do
  [ -x "$tool" ] || { echo "missing $tool (build the release and the windows presets)" >&2; exit 1; }
done
arch=win32
objdump -f "$windows/sgifilter.dll" 2>/dev/null | grep -q x86-64 && arch=win64
if [ -z "$base" ]; then
  base=/dev/shm
  [ -w "$base" ] || base=/tmp
fi
work=$(mktemp -d "$base/sgiwine.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files"
echo "== pictures of $size x $size in $work" >&2
"$native/sgi_bench" --write_images="$work/files" --size="$size"
# The PNG inputs, made once by the native sgihost from the verbatim files.
for planes in grey rgb rgba; do
  for kind in photo flat noise; do
    "$native/sgihost" load -q "$work/files/$kind-$planes-verbatim.sgi" "$work/files/$kind-$planes.png"
  done
done

# One Wine session for every run, as a user's desktop has: its server and
# background processes are started once.
exec_wine() { "$root/tests/support/wine.sh" --arch "$arch" "$windows/wine" "$@"; }
cat > "$work/runs.sh" <<'EOF'
#!/usr/bin/env bash
# Inside the Wine session: every case, native and Windows in turns.
set -euo pipefail
work=$1 native=$2 windows=$3 runs=$4 only=$5
times=$work/times.tsv
: > "$times"
cd "$work/files"
one() {  # label side command...
  local label=$1 side=$2; shift 2
  rm -f "$work/out.pam" "$work/out.sgi" "$work/out.png"
  local t0=$EPOCHREALTIME
  "$@" > /dev/null
  local t1=$EPOCHREALTIME
  local png=0
  [ -f "$work/out.png" ] && png=$(stat -c %s "$work/out.png")
  printf '%s\t%s\t%s\t%s\t%s\n' "$label" "$side" "$t0" "$t1" "$png" >> "$times"
}
for ((r = 1; r <= runs; r++)); do
  one start/--version native "$native/sgihost" --version
  one start/--version wine wine "$windows/sgihost.exe" --version
  for op in load save; do
    for planes in grey rgb rgba; do
      for storage in verbatim rle; do
        for kind in photo flat noise; do
          name=$op/$planes/$storage/$kind
          [[ $name =~ $only ]] || continue
          flag=$([ $storage = rle ] && echo --rle || echo --plain)
          if [ $op = load ]; then
            one "$name" native "$native/sgihost" load "$kind-$planes-$storage.sgi" "$work/out.pam"
            one "$name" wine wine "$windows/sgihost.exe" load "$kind-$planes-$storage.sgi" "$work/out.pam"
          else
            one "$name" native "$native/sgihost" save "$kind-$planes.pam" "$work/out.sgi" $flag
            one "$name" wine wine "$windows/sgihost.exe" save "$kind-$planes.pam" "$work/out.sgi" $flag
          fi
        done
      done
    done
  done
  for planes in grey rgb rgba; do
    for kind in photo flat noise; do
      name=png-to-sgi/$planes/$kind
      if [[ $name =~ $only ]]; then
        one "$name" native "$native/sgihost" save "$kind-$planes.png" "$work/out.sgi"
        one "$name" wine wine "$windows/sgihost.exe" save "$kind-$planes.png" "$work/out.sgi"
      fi
      name=sgi-to-png/$planes/$kind
      if [[ $name =~ $only ]]; then
        one "$name" native "$native/sgihost" load "$kind-$planes-verbatim.sgi" "$work/out.png"
        one "$name" wine wine "$windows/sgihost.exe" load "$kind-$planes-verbatim.sgi" "$work/out.png"
      fi
    done
  done
done
EOF
chmod +x "$work/runs.sh"
echo "== $runs runs under Wine ($arch)" >&2
exec_wine session "$work/runs.sh" "$work" "$native" "$windows" "$runs" "$only"

python3 - "$work/times.tsv" <<'EOF'
import collections, statistics, sys
runs = collections.defaultdict(list)
png = {}
order = []
for line in open(sys.argv[1]):
    name, side, t0, t1, size = line.split("\t")
    if name not in order:
        order.append(name)
    runs[(name, side)].append(float(t1) - float(t0))
    if int(size):
        png[(name, side)] = int(size)
# The second ratio takes each side's start-up (the empty run) away first:
# what is left is the work on the file, the module's included.
start_n = statistics.median(runs[("start/--version", "native")])
start_w = statistics.median(runs[("start/--version", "wine")])
print("| case | native | DLL under Wine | Wine / native | less the start-up |")
print("|---|---|---|---|---|")
for name in order:
    n = statistics.median(runs[(name, "native")])
    w = statistics.median(runs[(name, "wine")])
    less = "" if name.startswith("start/") else "%.2f x" % ((w - start_w) / max(n - start_n, 1e-4))
    print("| %s | %.0f ms | %.0f ms | %.2f x | %s |" % (name, n * 1e3, w * 1e3, w / n, less))
if png:
    print()
    print("| PNG written | libpng (native) | WIC (Wine) | WIC / libpng |")
    print("|---|---|---|---|")
    for name in order:
        if (name, "native") in png and (name, "wine") in png:
            n, w = png[(name, "native")], png[(name, "wine")]
            print("| %s | %d bytes | %d bytes | %.2f x |" % (name, n, w, w / n))
EOF
