#!/usr/bin/python3
"""Pictures for the command-line host's tests, made and read without sgihost.

  cli_pictures.py dump IN RAW      any picture Pillow opens: prints "MODE W H", writes its samples
  cli_pictures.py fixtures DIR     other programs' files (Pillow's, ImageMagick's) in DIR, each with
                                   the PAM of the rows a reader must make of it, and DIR/manifest.txt

The fixtures are made on the build machine, for the native build's tests and
the Windows build's alike (which cannot run these programs): a line of the
manifest is "FILE CHANNELS BITS PAGES TOLERANCE FORMAT [WARNING[; WARNING]]",
the channels of the rows read (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA), the bits
per sample of the file, its pages, the mean difference allowed per sample (0:
none), the format's name, and the warnings a reader gives of it beside those
of its bits and pages; FILE.pam holds the rows.
"""
import os
import random
import struct
import subprocess
import sys
import zlib

IMAGEMAGICK = '/usr/bin/convert-im6.q16'
W, H = 37, 23


def dump(in_path, raw_path):
    from PIL import Image
    with Image.open(in_path) as im:
        im.load()
        # A palette is how a file holds its colours, not what they are.
        if im.mode == 'P':
            im = im.convert('RGBA' if 'transparency' in im.info else 'RGB')
        print(im.mode, im.width, im.height)
        open(raw_path, 'wb').write(im.tobytes())


def samples(channels, seed, smooth=False):
    """Runs, a gradient and noise side by side, as the C++ tests' pattern()."""
    rng = random.Random(seed)
    out = bytearray()
    for y in range(H):
        for x in range(W):
            for c in range(channels):
                if smooth:
                    out.append((x * 5 + y * 3 + c * 40) % 256)
                elif x < W // 3:
                    out.append((y * 23 + c * 61) % 256)
                elif x < 2 * W // 3:
                    out.append((x * 7 + y * 3 + c * 50) % 256)
                else:
                    out.append(rng.randrange(256))
    return bytes(out)


TUPLE_TYPES = {1: b'GRAYSCALE', 2: b'GRAYSCALE_ALPHA', 3: b'RGB', 4: b'RGB_ALPHA'}
MODES = {1: 'L', 2: 'LA', 3: 'RGB', 4: 'RGBA'}


def pam(channels, raw, maxval=255):
    return (b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n'
            % (W, H, channels, maxval, TUPLE_TYPES[channels]) + raw)


def fixtures(folder):
    from PIL import Image
    os.makedirs(folder, exist_ok=True)
    manifest = []

    def add(name, channels, rows, bits=8, pages=1, tolerance=0, kind=None, warnings=()):
        open(os.path.join(folder, name + '.pam'), 'wb').write(pam(channels, rows))
        manifest.append(' '.join(['%s %d %d %d %g %s' % (name, channels, bits, pages, tolerance, kind)] +
                                 (['; '.join(warnings)] if warnings else [])))

    def magick(source, name, *options, kind=''):
        source_path = os.path.join(folder, name + '.source.pam')
        open(source_path, 'wb').write(source)
        subprocess.run([IMAGEMAGICK, source_path, *options, kind + os.path.join(folder, name)], check=True)
        os.remove(source_path)

    def pillow(channels, raw, name, **options):
        Image.frombytes(MODES[channels], (W, H), raw).save(os.path.join(folder, name), **options)

    # TIFF by ImageMagick, LZW-compressed, and pages of which the first is read.
    for channels, name in ((1, 'im-grey-lzw.tif'), (3, 'im-rgb-lzw.tif')):
        raw = samples(channels, channels)
        magick(pam(channels, raw), name, '-compress', 'lzw')
        add(name, channels, raw, kind='TIFF')
    first, second = samples(3, 10), samples(1, 11)
    for part, raw in (('a', pam(3, first)), ('b', pam(1, second))):
        open(os.path.join(folder, 'page-%s.pam' % part), 'wb').write(raw)
    subprocess.run([IMAGEMAGICK, os.path.join(folder, 'page-a.pam'), os.path.join(folder, 'page-b.pam'),
                    '-compress', 'zip', os.path.join(folder, 'im-pages.tif')], check=True)
    for part in 'ab':
        os.remove(os.path.join(folder, 'page-%s.pam' % part))
    add('im-pages.tif', 3, first, pages=2, kind='TIFF')
    # TIFF by Pillow: grey with alpha (unassociated), RGBA.
    for channels, name in ((2, 'pil-grey-alpha.tif'), (4, 'pil-rgba.tif')):
        raw = samples(channels, 20 + channels)
        pillow(channels, raw, name, compression='tiff_deflate')
        add(name, channels, raw, kind='TIFF')

    # Grey of fewer than 8 bits: ImageMagick's TIFF of 1 bit (bilevel, and
    # fax's Group 4) and of 4 bits, and PNG of 1, 2 and 4 bits, each read
    # as 8-bit grey (v * 255 / (2^bits - 1)).
    grey = samples(1, 80, smooth=True)
    for name, options in (('im-grey1.tif', ['-monochrome', '-compress', 'none']),
                          ('im-fax4.tif', ['-monochrome', '-compress', 'Group4']),
                          ('im-grey4.tif', ['-depth', '4', '-type', 'Grayscale', '-compress', 'lzw'])):
        magick(pam(1, grey), name, *options)
        with Image.open(os.path.join(folder, name)) as back:
            add(name, 1, back.convert('L').tobytes(), bits=8, kind='TIFF')
    for bits in (1, 2, 4):
        top = (1 << bits) - 1
        values = [v * top // 255 for v in grey]
        rows = b''
        for y in range(H):
            packed, acc, held = bytearray(), 0, 0
            for v in values[y * W:(y + 1) * W]:
                acc, held = acc << bits | v, held + bits
                if held == 8:
                    packed.append(acc)
                    acc, held = 0, 0
            if held:
                packed.append(acc << (8 - held))
            rows += b'\0' + bytes(packed)

        def chunk(kind, body):
            return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
        name = 'grey%d.png' % bits
        open(os.path.join(folder, name), 'wb').write(
            b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, bits, 0, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
        add(name, 1, bytes((v * 255 + top // 2) // top for v in values), kind='PNG')

    # CMYK by ImageMagick, JPEG (Adobe's, its inks stored inverted) and
    # TIFF: RGB as each ink's absence times the black's.
    rgb = samples(3, 90, smooth=True)
    for name, options in (('im-cmyk.jpg', ['-quality', '95']), ('im-cmyk.tif', ['-compress', 'lzw'])):
        magick(pam(3, rgb), name, '-colorspace', 'CMYK', *options)
        with Image.open(os.path.join(folder, name)) as back:
            inks = back.tobytes()  # Pillow's CMYK: the inks, whatever the file stores
        rows = bytes(((255 - inks[4 * i + c]) * (255 - inks[4 * i + 3]) + 127) // 255
                     for i in range(W * H) for c in range(3))
        add(name, 3, rows, tolerance=0.5, kind=name[-3:].upper().replace('JPG', 'JPEG').replace('TIF', 'TIFF'),
            warnings=['CMYK converted to RGB'])

    # JPEG by Pillow whose EXIF says it is to be turned to be seen: read as
    # stored, and told.
    exif = Image.Exif()
    exif[0x0112] = 6
    Image.frombytes('RGB', (W, H), samples(3, 95, smooth=True)).save(
        os.path.join(folder, 'pil-exif-turned.jpg'), quality=95, exif=exif.tobytes())
    with Image.open(os.path.join(folder, 'pil-exif-turned.jpg')) as back:
        add('pil-exif-turned.jpg', 3, back.tobytes(), tolerance=3, kind='JPEG',
            warnings=['its EXIF orientation (6) not applied: rows kept as stored'])

    # 16-bit PNG by ImageMagick, rounded to 8 bits as v * 255 / 65535.
    wide = [(x * 7919 + y * 104729 + c * 3331) % 65536 for y in range(H) for x in range(W) for c in range(3)]
    magick(pam(3, b''.join(struct.pack('>H', v) for v in wide), 65535), 'im-rgb16.png', kind='PNG48:')
    add('im-rgb16.png', 3, bytes(min(255, (v * 255 + 32767) // 65535) for v in wide), bits=16, kind='PNG')
    # Palettes by Pillow: opaque (RGB) and with a transparent colour (RGBA).
    raw = samples(3, 30, smooth=True)
    indexed = Image.frombytes('RGB', (W, H), raw).quantize(64)
    indexed.save(os.path.join(folder, 'pil-palette.png'))
    add('pil-palette.png', 3, indexed.convert('RGB').tobytes(), kind='PNG')
    indexed.info['transparency'] = 3
    indexed.save(os.path.join(folder, 'pil-palette-alpha.png'), transparency=3)
    with Image.open(os.path.join(folder, 'pil-palette-alpha.png')) as back:
        add('pil-palette-alpha.png', 4, back.convert('RGBA').tobytes(), kind='PNG')

    # JPEG by Pillow, smooth, grey and RGB: what any decoder makes of it,
    # closely (decoders may differ most in how they spread the colour planes
    # sampled at half the size).
    for channels, name, tolerance in ((1, 'pil-grey.jpg', 1.5), (3, 'pil-rgb.jpg', 3)):
        pillow(channels, samples(channels, 40, smooth=True), name, quality=95)
        with Image.open(os.path.join(folder, name)) as back:
            add(name, channels, back.tobytes(), tolerance=tolerance, kind='JPEG')

    # BMP by Pillow: RGB, and grey through a palette of greys.
    for channels, name in ((3, 'pil-rgb.bmp'), (1, 'pil-grey.bmp')):
        raw = samples(channels, 50 + channels)
        pillow(channels, raw, name)
        add(name, channels, raw, kind='BMP')
    # GIF: Pillow's palette, ImageMagick's with a transparent colour, and
    # two frames of which the first is read.
    indexed = Image.frombytes('RGB', (W, H), samples(3, 60, smooth=True)).quantize(128)
    indexed.save(os.path.join(folder, 'pil-palette.gif'))
    with Image.open(os.path.join(folder, 'pil-palette.gif')) as back:
        add('pil-palette.gif', 3, back.convert('RGB').tobytes(), kind='GIF')
    rgba = bytearray(samples(4, 61, smooth=True))
    for i in range(3, len(rgba), 4):
        rgba[i] = 0 if (i // 4) % 5 == 0 else 255
    magick(pam(4, bytes(rgba)), 'im-alpha.gif')
    with Image.open(os.path.join(folder, 'im-alpha.gif')) as back:
        add('im-alpha.gif', 4, back.convert('RGBA').tobytes(), kind='GIF')
    frames = [Image.frombytes('RGB', (W, H), samples(3, 70 + i)).quantize(32) for i in range(2)]
    frames[0].save(os.path.join(folder, 'pil-frames.gif'), save_all=True, append_images=frames[1:])
    with Image.open(os.path.join(folder, 'pil-frames.gif')) as back:
        add('pil-frames.gif', 3, back.convert('RGB').tobytes(), pages=2, kind='GIF')

    # Not in the manifest: JPEG of a kilobyte whose frames, baseline and
    # progressive, name 32767 x 32767 (a noisy picture's, cut short).
    noise = Image.frombytes('RGB', (256, 256), bytes(random.Random(7).randrange(256) for _ in range(256 * 256 * 3)))
    for name, progressive in (('pil-cut-32767.jpg', False), ('pil-cut-32767-progressive.jpg', True)):
        path = os.path.join(folder, name)
        noise.save(path, quality=90, progressive=progressive)
        data = bytearray(open(path, 'rb').read())
        at = 2
        while data[at + 1] not in (0xc0, 0xc2):
            at += 2 + struct.unpack('>H', data[at + 2:at + 4])[0]
        data[at + 5:at + 9] = struct.pack('>HH', 32767, 32767)
        open(path, 'wb').write(bytes(data[:1059]))

    open(os.path.join(folder, 'manifest.txt'), 'w').write('\n'.join(manifest) + '\n')


if __name__ == '__main__':
    command = sys.argv[1]
    if command == 'dump':
        dump(sys.argv[2], sys.argv[3])
    elif command == 'fixtures':
        fixtures(sys.argv[2])
    else:
        sys.exit('unknown command ' + command)
