#!/usr/bin/env bash
# eog, the image viewer, opens an SGI file on a virtual screen through the
# loader (the loaders cache and MIME database in the environment, made by
# the fixture pixbuf_cache), and a screenshot shows the picture's colours:
# two halves of colours no window's chrome has, each over a good part of
# the area the picture takes at its size. Only the colours are checked,
# not the pixels, since the window's size, zoom and chrome are eog's.
#
#   eog_screenshot.sh SGIHOST
set -euo pipefail
host=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/sgifilter-eog.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# 320 x 240: the top half magenta, the bottom half green; saved run-length.
/usr/bin/python3 - <<'PY'
rows = [b'\xff\x00\xff' * 320] * 120 + [b'\x00\xc8\x00' * 320] * 120
open('picture.ppm', 'wb').write(b'P6\n320 240\n255\n' + b''.join(rows))
PY
"$host" save picture.ppm picture.sgi --rle

cat >look.sh <<'LOOK'
#!/usr/bin/env bash
# Inside the virtual screen: starts eog, then looks until the colours show.
set -u
eog picture.sgi >eog.log 2>&1 &
viewer=$!
shown=1
for _ in $(seq 60); do
    sleep 0.5
    kill -0 "$viewer" 2>/dev/null || break
    import -window root shot.png 2>/dev/null || continue
    if /usr/bin/python3 - <<'PY'
from PIL import Image
pixels = Image.open('shot.png').convert('RGB').getdata()
def near(p, q):
    return all(abs(a - b) <= 12 for a, b in zip(p, q))
magenta = sum(1 for p in pixels if near(p, (255, 0, 255)))
green = sum(1 for p in pixels if near(p, (0, 200, 0)))
open('counts.txt', 'w').write(f'magenta {magenta}, green {green} pixels\n')
raise SystemExit(0 if magenta > 10000 and green > 10000 else 1)
PY
    then
        shown=0
        break
    fi
done
kill "$viewer" 2>/dev/null
wait "$viewer" 2>/dev/null
exit $shown
LOOK
chmod +x look.sh

export HOME=$work/home GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
mkdir -p "$HOME"
if xvfb-run -a -s "-screen 0 1024x768x24" ./look.sh; then
    echo "eog shows the picture's colours"
    exit 0
fi
echo "FAIL: no screenshot showed the picture's colours (the last: $(cat counts.txt 2>/dev/null)); eog said:"
cat eog.log
exit 1
