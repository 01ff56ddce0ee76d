#!/usr/bin/env bash
# sgihost.exe under Wine, with the real DLL and the Windows loader: the
# commands as a user runs them, where they make sense on this build (SGI and
# PAM/PNM; it has no PNG, TIFF or JPEG library).
#
#   cli_wine.sh EMULATOR... SGIHOST.EXE
#
# Pictures are made here with Python, and what sgihost writes is checked
# byte for byte against them.
set -uo pipefail
exe=${!#}
emulator=("${@:1:$#-1}")
# Text comes with Windows line ends; compare it without them.
host() { "${emulator[@]}" "$exe" "$@"; }
text() { host "$@" | tr -d '\r'; }

work=$(mktemp -d /tmp/sgihost-wine.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

python3 - <<'EOF'
import random
random.seed(7)
for name, depth, kind in (("rgb.pam", 3, "RGB"), ("rgba.pam", 4, "RGB_ALPHA"), ("grey.pam", 1, "GRAYSCALE")):
    w, h = 37, 23
    pixels = bytes((x * 7 + y * 3 + c * 50 if x < 20 else random.randrange(256)) % 256
                   for y in range(h) for x in range(w) for c in range(depth))
    with open(name, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n" % (w, h, depth, kind.encode()))
        f.write(pixels)
open("fake.png", "wb").write(b"\x89PNG\r\n\x1a\n" + bytes(64))
EOF

out=$(text --version)
check "--version names the version and the DLL" grep -q "^sgihost [0-9]*\.[0-9]*\.[0-9]*" <<<"$out"
check "--version names the module file" grep -qi "^module: .*sgifilter\.dll" <<<"$out"

for picture in rgb rgba grey; do
  for storage in --plain --rle; do
    host save $picture.pam $picture.sgi $storage &&
      host load $picture.sgi $picture-back.pam
    check "$picture $storage: saved and loaded back unchanged" cmp -s $picture.pam $picture-back.pam
  done
done
check "info describes a file" test "$(text info rgb.sgi)" = "rgb.sgi: RLE, 37 x 23, 3 channels, 1 byte per sample, $(stat -c %s rgb.sgi) bytes"

cp rgb.pam keep.pam
host save keep.pam keep.pam 2>err.txt
check "an output that is the input is refused with 1" test $? -eq 1
check "... saying so" grep -q "keep.pam: output is the input" err.txt
check "... and the input is untouched" cmp -s rgb.pam keep.pam

host save rgba.pam old.sgi --plain
cp old.sgi old-copy.sgi
host save rgb.pam no/such/folder/x.sgi 2>err.txt
check "a missing folder is named" grep -q "cannot create file: no folder no/such/folder" err.txt
host save fake.png old.sgi 2>err.txt
check "a PNG is refused with the reason" grep -q "fake.png: a PNG file, which this build of sgihost does not read" err.txt
check "a failed save leaves the old file" cmp -s old.sgi old-copy.sgi
host save rgb.pam old.sgi
check "a save replaces the old file" test "$(text info old.sgi)" = "old.sgi: verbatim, 37 x 23, 3 channels, 1 byte per sample, 3065 bytes"
check "no temporary is left" test -z "$(ls -a | grep sgihost-)"

host save rgba.pam - --rle | host load - piped.pam
check "SGI through a pipe and back" cmp -s rgba.pam piped.pam
host load rgba.sgi - > stdout.pam
check "a load to standard output" cmp -s rgba.pam stdout.pam

mkdir -p in && cp rgb.pam rgba.pam grey.pam in/ && cp rgb.sgi in/ && cp fake.png in/
host convert -o out --jobs 3 in/rgb.pam in/rgba.pam in/grey.pam in/rgb.sgi >summary.txt
check "convert converts on threads" grep -q "converted 4 of 4 files, 0 failed" summary.txt
host convert -o in in/rgb.pam in/rgb.sgi >summary.txt 2>err.txt
check "convert refuses results that are inputs" grep -q "converted 0 of 2 files, 2 failed" summary.txt
# (Paths made by sgihost take Windows's separator.)
check "... saying which" grep -q "in/rgb.pam: its result in.rgb.sgi would overwrite in/rgb.sgi, an input of this run" err.txt
check "... and the inputs are untouched" cmp -s rgb.pam in/rgb.pam
host convert -o out2 -r in >summary.txt 2>err.txt
check "convert takes a folder" grep -q "converted 4 of 5 files, 1 failed" summary.txt
host load out2/rgba.sgi rgba-out2.pam
check "... whose results hold the pictures" cmp -s rgba.pam rgba-out2.pam

host compare rgb.pam rgb.sgi >/dev/null
check "compare: same is 0" test $? -eq 0
host compare rgb.pam rgba.pam >/dev/null
check "compare: different is 1" test $? -eq 1
host compare rgb.pam missing.pam >/dev/null 2>&1
check "compare: trouble is 2" test $? -eq 2

[ $failures -eq 0 ] || { echo "$failures checks failed"; exit 1; }
echo "all checks passed"
