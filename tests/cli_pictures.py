#!/usr/bin/python3
"""Pictures for the command-line host's tests, made and read without sgihost.

  cli_pictures.py png W H CHANNELS DEPTH RAW OUT   PNG from raw samples (8 or 16 bits, big-endian)
  cli_pictures.py palette-png OUT                  a 4 x 2 indexed PNG with a transparency chunk
  cli_pictures.py dump IN RAW                      any picture Pillow opens: prints "MODE W H", writes its samples
"""
import struct
import sys
import zlib


def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)


def png(width, height, depth, colour, lines, extra=b''):
    header = struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + extra +
            chunk(b'IDAT', zlib.compress(lines)) + chunk(b'IEND', b''))


def write_png(width, height, channels, depth, raw_path, out_path):
    colour = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    data = open(raw_path, 'rb').read()
    row = width * channels * depth // 8
    lines = b''.join(b'\0' + data[y * row:(y + 1) * row] for y in range(height))
    open(out_path, 'wb').write(png(width, height, depth, colour, lines))


def write_palette_png(out_path):
    palette = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 250])
    alpha = bytes([255, 128, 0])  # the fourth entry has none: opaque
    lines = b'\0' + bytes([0, 1, 2, 3]) + b'\0' + bytes([3, 2, 1, 0])
    extra = chunk(b'PLTE', palette) + chunk(b'tRNS', alpha)
    open(out_path, 'wb').write(png(4, 2, 8, 3, lines, extra))


def dump(in_path, raw_path):
    from PIL import Image
    with Image.open(in_path) as im:
        im.load()
        # A palette is how a file holds its colours, not what they are.
        if im.mode == 'P':
            im = im.convert('RGBA' if 'transparency' in im.info else 'RGB')
        print(im.mode, im.width, im.height)
        open(raw_path, 'wb').write(im.tobytes())


if __name__ == '__main__':
    command = sys.argv[1]
    if command == 'png':
        w, h, c, d = (int(v) for v in sys.argv[2:6])
        write_png(w, h, c, d, sys.argv[6], sys.argv[7])
    elif command == 'palette-png':
        write_palette_png(sys.argv[2])
    elif command == 'dump':
        dump(sys.argv[2], sys.argv[3])
    else:
        sys.exit('unknown command ' + command)
