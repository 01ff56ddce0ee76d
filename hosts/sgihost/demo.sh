#!/usr/bin/env bash
# The demo: draws a picture of its own, saves it through the module as a
# 32-bit run-length and a 24-bit verbatim SGI file, probes both, loads both
# back to PNG and checks that the round trips lost nothing; where the build
# has the gdk-pixbuf loader, gdk-pixbuf's own thumbnailer reads both files
# through it too, as a file manager would.
#
#   hosts/sgihost/demo.sh BUILD_DIR     (./run demo passes the release build)
#
# Everything goes to demo-output/ in the checkout, or to $DEMO_DIR.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: hosts/sgihost/demo.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${DEMO_DIR:-$root/demo-output}
host=$build/sgihost
[ -x "$host" ] || { echo "demo: $host is missing; build first" >&2; exit 1; }
mkdir -p "$out"
cd "$out"

micros() { local t=$EPOCHREALTIME; echo $((10#${t/[.,]/})); }
bytes() { stat -c %s "$1"; }

# step LABEL FILE COMMAND...: runs the command, then prints the label, the
# file it made with its size, and the time it took.
step() {
  local label=$1 file=$2; shift 2
  local start; start=$(micros)
  "$@"
  local took=$(( $(micros) - start ))
  printf '  %-8s %-22s %9s bytes  %4d.%03d ms\n' "$label" "$file" "$(bytes "$file")" $((took / 1000)) $((took % 1000))
}

echo "== sgihost demo in $out"
echo "   (sgihost: $host"
echo "    module:  $build/libsgifilter.so)"
step drew     picture.pam         "$host" demo-picture picture.pam --size 640x480
step saved    picture-rle32.sgi   "$host" save picture.pam picture-rle32.sgi --rle --bits 32
# The 24-bit file leaves the picture's alpha out on purpose: -q silences
# the warning that save gives for it, and the line below says so instead.
step saved    picture-plain24.sgi "$host" save picture.pam picture-plain24.sgi --plain --bits 24 -q
echo "  (24 bits a pixel keep red, green and blue: the alpha is left out on purpose)"
echo "== probed"
"$host" info picture-rle32.sgi picture-plain24.sgi | sed 's/^/  /'
echo "== loaded back"
step loaded   from-rle32.png      "$host" load picture-rle32.sgi from-rle32.png
step loaded   from-plain24.png    "$host" load picture-plain24.sgi from-plain24.png
echo "== compared with the picture drawn"
"$host" compare picture.pam from-rle32.png --channels rgba | sed 's/^/  /'
"$host" compare picture.pam from-plain24.png --channels rgb | sed 's/^/  /'
ratio=$(( 100 * $(bytes picture-rle32.sgi) / $(bytes picture.pam) ))
echo "== the round trips are lossless: RGBA through the 32-bit RLE file (${ratio}% of the PAM's size), RGB through the 24-bit verbatim file"

# The loader, from a loaders cache of its own here (the system's is left
# alone). A loader built with a sanitizer loads only into programs that
# have its runtime, which gdk-pixbuf's tools do not.
loader=$build/libpixbufloader-sgi.so
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0 2>/dev/null || true)
undefined=$(nm -D --undefined-only "$loader" 2>/dev/null || true)
if [ -f "$loader" ] && [ -x "$query" ] && command -v gdk-pixbuf-thumbnailer >/dev/null &&
  ! grep -q '__[at]san_init' <<<"$undefined"; then
  echo "== read through gdk-pixbuf (loader: $loader)"
  "$query" "$loader" >loaders.cache
  export GDK_PIXBUF_MODULE_FILE=$out/loaders.cache
  step thumbed  gtk-rle32.png       gdk-pixbuf-thumbnailer -s 640 picture-rle32.sgi gtk-rle32.png
  step thumbed  gtk-plain24.png     gdk-pixbuf-thumbnailer -s 640 picture-plain24.sgi gtk-plain24.png
  "$host" compare picture.pam gtk-rle32.png --channels rgba | sed 's/^/  /'
  "$host" compare picture.pam gtk-plain24.png --channels rgb | sed 's/^/  /'
  echo "== GTK programs see the same pixels (a thumbnail at the picture's own size is the picture)"
fi
