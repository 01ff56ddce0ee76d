#!/usr/bin/python3
"""SGI files written by ImageMagick, for the WIC codec's tests.

  wic_pictures.py fixtures DIR    writes DIR/NAME, an SGI file, for each line
                                  "NAME SAMPLES" of DIR/manifest.txt, and for
                                  SAMPLES 8 DIR/NAME.pam, the samples it holds
                                  (a 16-bit file's are what the module makes of
                                  them: the tests compare it with sgihost load)

Made on the build machine, where ImageMagick runs; the Windows build's
tests read them under Wine.
"""
import os
import struct
import subprocess
import sys

IMAGEMAGICK = '/usr/bin/convert-im6.q16'
W, H = 29, 13
TUPLE_TYPES = {1: b'GRAYSCALE', 2: b'GRAYSCALE_ALPHA', 3: b'RGB', 4: b'RGB_ALPHA'}


def pam(channels, raw, maxval=255):
    return (b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n'
            % (W, H, channels, maxval, TUPLE_TYPES[channels]) + raw)


def samples(channels, seed):
    """Runs, a gradient and noise side by side."""
    out = bytearray()
    state = seed * 2654435761 + 12345
    for y in range(H):
        for x in range(W):
            for c in range(channels):
                state = (state * 1103515245 + 12345) % 2 ** 32
                if x < W // 3:
                    out.append((y * 23 + c * 61) % 256)
                elif x < 2 * W // 3:
                    out.append((x * 7 + y * 3 + c * 50) % 256)
                else:
                    out.append(state >> 24)
    return bytes(out)


def fixtures(folder):
    os.makedirs(folder, exist_ok=True)
    names = []

    def magick(source, name, bits, *options):
        source_path = os.path.join(folder, name + '.source.pam')
        open(source_path, 'wb').write(source)
        subprocess.run([IMAGEMAGICK, source_path, *options, 'sgi:' + os.path.join(folder, name)], check=True)
        os.remove(source_path)
        names.append('%s %d' % (name, bits))

    for channels, kind in ((1, 'grey'), (3, 'rgb'), (4, 'rgba')):
        raw = samples(channels, channels)
        for compress in ('none', 'rle'):
            name = 'im-%s-%s.sgi' % (kind, compress)
            magick(pam(channels, raw), name, 8, '-depth', '8', '-compress', 'RLE' if compress == 'rle' else 'None')
            open(os.path.join(folder, name + '.pam'), 'wb').write(pam(channels, raw))
    # 16-bit samples (ImageMagick writes them verbatim only).
    for channels, kind in ((3, 'rgb16'), (1, 'grey16')):
        wide = [(x * 7919 + y * 104729 + c * 3331) % 65536 for y in range(H) for x in range(W) for c in range(channels)]
        source = pam(channels, b''.join(struct.pack('>H', v) for v in wide), 65535)
        magick(source, 'im-%s.sgi' % kind, 16, '-depth', '16')
    open(os.path.join(folder, 'manifest.txt'), 'w').write(''.join(n + '\n' for n in names))


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == 'fixtures':
        fixtures(sys.argv[2])
    else:
        sys.exit(__doc__)
