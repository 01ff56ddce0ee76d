#!/usr/bin/env bash
# The fixed cost of a process, what a script that starts sgihost once per
# file (find -exec, a make rule) pays every time: `sgihost --version`, and
# a load and a save of a 1 x 1 picture, against the floor program
# (bench/floor.c: libc alone; "floor none" does nothing at all), netpbm,
# ImageMagick and GraphicsMagick on the same files. The programs take
# turns, turn after turn; the script prints the median time of each, its
# spread (the middle half of the turns), and what it costs over the process
# that does nothing.
#
#   bench/startup.sh [--turns N] [--build DIR] [--dir DIR] [--before DIR]
#
# --before DIR: the sgihost of another build (an earlier commit's) takes
# its turns too, in each of sgihost's cases.
# Defaults: 200 turns, files on /dev/shm.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
turns=200 base= before=
while [ $# -gt 0 ]; do
  case $1 in
    --turns) turns=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --dir) base=$2; shift 2 ;;
    --before) before=$(cd "$2" && pwd)/sgihost; shift 2 ;;
    *) echo "usage: $0 [--turns N] [--build DIR] [--dir DIR] [--before DIR]" >&2; exit 2 ;;
  esac
done
IM=/usr/bin/convert-im6.q16
host=$build/sgihost floor=$build/floor
for tool in "$host" "$floor" "$IM" /usr/bin/gm /usr/bin/sgitopnm ${before:+"$before"}; do
  [ -x "$tool" ] || { echo "missing $tool (build the release preset; ./run installs the peers)" >&2; exit 1; }
done
if [ -z "$base" ]; then
  base=/dev/shm
  [ -w "$base" ] || base=/tmp
fi
work=$(mktemp -d "$base/sgistart.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf 'P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x80' > "$work/one.pam"
"$floor" save "$work/one.pam" "$work/one.sgi"
"$host" load "$work/one.sgi" "$work/check.pam" -q
cmp -s "$work/one.pam" "$work/check.pam" || { echo "sgihost and the floor disagree on a 1 x 1 file" >&2; exit 1; }

# LABEL|COMMAND, run with the work folder as the current one.
cases=(
  "nothing (floor none)|$floor none"
  "sgihost --version|$host --version"
  "load: floor|$floor load one.sgi out-floor.pam"
  "load: sgihost to PAM|$host load one.sgi out-host.pam"
  "load: sgihost to PNG|$host load one.sgi out-host.png"
  "load: netpbm|sgitopnm one.sgi > out-netpbm.pnm 2> /dev/null"
  "load: ImageMagick|$IM one.sgi out-im.pam"
  "load: GraphicsMagick|gm convert one.sgi out-gm.pam"
  "save: floor|$floor save one.pam out-floor.sgi"
  "save: sgihost|$host save one.pam out-host.sgi"
  "save: ImageMagick|$IM one.pam out-im.sgi"
  "save: GraphicsMagick|gm convert one.pam out-gm.sgi"
)
if [ -n "$before" ]; then
  for c in "${cases[@]}"; do
    case $c in
      *"|$host "*) label=${c%%|*} command=${c#*|}
                   cases+=("$label, before|$before ${command#"$host "}") ;;
    esac
  done
fi
cd "$work"
times=$work/times.tsv
: > "$times"
for ((t = 1; t <= turns; t++)); do
  for c in "${cases[@]}"; do
    label=${c%%|*} command=${c#*|}
    t0=$EPOCHREALTIME
    eval "$command" > /dev/null
    t1=$EPOCHREALTIME
    printf '%s\t%s\t%s\n' "$label" "$t0" "$t1" >> "$times"
  done
done

python3 - "$times" <<'EOF'
import collections, statistics, sys
times, order = collections.defaultdict(list), []
for line in open(sys.argv[1]):
    label, t0, t1 = line.rstrip("\n").split("\t")
    if label not in order:
        order.append(label)
    times[label].append((float(t1) - float(t0)) * 1e3)
def quartiles(v):
    q = statistics.quantiles(v, n=4)
    return q[0], statistics.median(v), q[2]
nothing = statistics.median(times[order[0]])
print("| process | median | middle half of the turns | over doing nothing |")
print("|---|---|---|---|")
for label in order:
    low, mid, high = quartiles(times[label])
    print("| %s | %.2f ms | %.2f to %.2f ms | %+.2f ms |" % (label, mid, low, high, mid - nothing))
EOF
