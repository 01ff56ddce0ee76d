#!/usr/bin/env bash
# The WIC codec (sgiwic.dll) under Wine: a 4096 x 4096 RGB picture decoded
# through WIC by a client of its own process (wic_client.exe: the decoder
# found by CreateDecoderFromFilename, the frame's pixels by CopyPixels), as
# an SGI file through our codec (verbatim and run-length) and as the same
# pixels in the formats of WIC's own decoders (BMP, TIFF uncompressed,
# PNG), in the same Wine; and sgihost.exe load of the SGI files to a PAM,
# the module's decode without WIC. Prints the fastest of the runs of each
# (in-process decode time for WIC; for sgihost.exe the whole process, less
# its start as "sgihost.exe --version" measures it).
#
#   bench/wic.sh [--runs N] [--size N] [--windows DIR]
#
# DIR: a Windows build tree (build/windows, the default, or
# build/windows64). The codec is registered in that tree's Wine prefix for
# the run and unregistered at its end. Files on /dev/shm where it can.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
windows=$root/build/windows runs=5 size=4096
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --windows) windows=$(cd "$2" && pwd); shift 2 ;;
    *) echo "usage: $0 [--runs N] [--size N] [--windows DIR]" >&2; exit 2 ;;
  esac
done
for tool in sgihost.exe sgiwic.dll wic_client.exe; do
  [ -f "$windows/$tool" ] || { echo "missing $windows/$tool (build the windows preset)" >&2; exit 1; }
done
arch=win32
objdump -f "$windows/sgiwic.dll" 2>/dev/null | grep -q x86-64 && arch=win64
base=/dev/shm
[ -w "$base" ] || base=/tmp
work=$(mktemp -d "$base/sgiwic.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== a $size x $size RGB picture, in each format, in $work" >&2
/usr/bin/python3 - "$work" "$size" <<'PY'
import random, sys
from PIL import Image
work, size = sys.argv[1], int(sys.argv[2])
# Photo-like: smooth gradients with a little noise, as cameras give.
rng = random.Random(1)
noise = bytes(rng.randrange(8) for _ in range(65536))
row = bytearray(size * 3)
data = bytearray()
for y in range(size):
    for x in range(size):
        n = noise[(x * 7 + y * 13) & 65535]
        row[3 * x] = (x * 255 // size + n) & 255
        row[3 * x + 1] = (y * 255 // size + n) & 255
        row[3 * x + 2] = ((x + y) * 127 // size + n) & 255
    data += row
im = Image.frombytes('RGB', (size, size), bytes(data))
im.save(work + '/picture.ppm')
im.save(work + '/picture.bmp')
im.save(work + '/picture.tif', compression=None)
im.save(work + '/picture.png')
PY

cat > "$work/runs.sh" <<'EOF2'
#!/usr/bin/env bash
set -euo pipefail
work=$1 windows=$2 runs=$3
cd "$work"
wine "$windows/sgihost.exe" save -q picture.ppm picture.sgi
wine "$windows/sgihost.exe" save -q --rle picture.ppm picture-rle.sgi
# (regsvr32 takes a name that starts with / for an option.)
dll=$(winepath -w "$windows/sgiwic.dll")
wine regsvr32 /s "$dll"
trap 'wine regsvr32 /s /u "$dll"' EXIT
for file in picture.sgi picture-rle.sgi picture.bmp picture.tif picture.png; do
  printf 'wic\t%s\t%s\n' "$file" "$(wine "$windows/wic_client.exe" "$file" "$runs")"
done
best() {  # label command...: the fastest of the runs, in seconds
  local label=$1; shift
  local fastest=
  for ((r = 0; r < runs; r++)); do
    local t0=$EPOCHREALTIME
    "$@" > /dev/null
    local t1=$EPOCHREALTIME
    fastest=$(echo "$t0 $t1 ${fastest:-1e9}" | awk '{d = $2 - $1; print (d < $3) ? d : $3}')
  done
  printf 'process\t%s\t%s\n' "$label" "$fastest"
}
best start wine "$windows/sgihost.exe" --version
best picture.sgi wine "$windows/sgihost.exe" load -q picture.sgi out.pam
best picture-rle.sgi wine "$windows/sgihost.exe" load -q picture-rle.sgi out.pam
EOF2
chmod +x "$work/runs.sh"
"$root/tests/support/wine.sh" --arch "$arch" "$windows/wine" session "$work/runs.sh" "$work" "$windows" "$runs" \
  > "$work/results.tsv"

echo "== $arch, $size x $size RGB, fastest of $runs"
awk -F'\t' -v size="$size" '
  $1 == "wic" { split($3, f, " "); wic[$2] = f[5] }
  $1 == "process" { proc[$2] = $3 }
  END {
    mb = size * size * 3 / 1e6
    printf "%-42s %9s %9s\n", "decode", "ms", "MB/s"
    n = split("picture.sgi picture-rle.sgi picture.bmp picture.tif picture.png", files, " ")
    names["picture.sgi"] = "WIC, our codec, SGI verbatim"
    names["picture-rle.sgi"] = "WIC, our codec, SGI run-length"
    names["picture.bmp"] = "WIC, built-in BMP"
    names["picture.tif"] = "WIC, built-in TIFF uncompressed"
    names["picture.png"] = "WIC, built-in PNG"
    for (i = 1; i <= n; i++) printf "%-42s %9.1f %9.0f\n", names[files[i]], wic[files[i]] * 1000, mb / wic[files[i]]
    for (k = 1; k <= 2; k++) {
      file = k == 1 ? "picture.sgi" : "picture-rle.sgi"
      t = proc[file] - proc["start"]
      printf "%-42s %9.1f %9.0f\n", "sgihost.exe load " (k == 1 ? "verbatim" : "run-length") " (less start)", t * 1000, mb / t
    }
    printf "%-42s %9.1f\n", "sgihost.exe --version (start)", proc["start"] * 1000
    for (k = 1; k <= 2; k++) {
      file = k == 1 ? "picture.sgi" : "picture-rle.sgi"
      printf "codec over sgihost.exe load, %-10s %6.2fx\n", (k == 1 ? "verbatim" : "run-length"), wic[file] / (proc[file] - proc["start"])
    }
  }' "$work/results.tsv"
