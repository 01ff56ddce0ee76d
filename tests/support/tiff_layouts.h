// TIFF files in the layouts other programs write, made here through
// libtiff's own writing API: scanlines, strips and tiles, contiguous and
// separate planes, 1 to 16 bits, grey, min-is-white, palette, RGB, CMYK and
// YCbCr, with straight, associated or unspecified extra samples, any
// compression this libtiff writes and an orientation tag. The cli tests read
// them back through sgihost; the fuzz corpus starts from them.
#ifndef TESTS_SUPPORT_TIFF_LAYOUTS_H
#define TESTS_SUPPORT_TIFF_LAYOUTS_H

#include <stdint.h>
#include <string.h>

#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tifftest {

struct TiffLayout {
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t samples = 3;  // samples per pixel, extra samples included
    uint16_t bits = 8;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t tile = 0;          // tile width and length (a multiple of 16); 0: strips
    uint32_t rowsPerStrip = 0;  // 0: libtiff's default
    std::vector<uint16_t> extra;  // the ExtraSamples tag; empty: none written
    uint16_t orientation = 0;     // 0: no tag
    uint16_t subsampling = 1;     // YCbCr: horizontal and vertical factor (1 or 2)
    bool greyPalette = false;     // a palette whose colours are all grey
    bool overAlpha = false;       // associated alpha with colour above it (a damaged file)
    int missingTile = -1;         // a tile left unwritten, as a writer that failed leaves it
};

// The stored value of sample s of pixel (x, y): 0 .. 2^bits - 1, different
// from its neighbours in x, y and s, so that rows, columns and planes out of
// place show. With associated alpha (the first extra sample), colour samples
// are at most the alpha, as a premultiplying writer stores them, unless the
// layout asks for the damage.
inline uint32_t storedSample(const TiffLayout& l, int x, int y, int s) {
    const uint32_t top = l.bits >= 32 ? 0xffffffffu : (1u << l.bits) - 1;
    auto raw = [&](int sample) {
        if (l.bits >= 8) {
            uint32_t v = static_cast<uint32_t>(x * 37 + y * 91 + sample * 53 + (x * y) % 11);
            return l.bits >= 16 ? (v * 2654435761u >> 12) & top : v & top;
        }
        return static_cast<uint32_t>(x + 2 * y + 3 * sample) % (top + 1);
    };
    const int colours = static_cast<int>(l.samples) - static_cast<int>(l.extra.size());
    const bool associated = !l.extra.empty() && l.extra[0] == EXTRASAMPLE_ASSOCALPHA;
    if (associated && s < colours && !l.overAlpha) return raw(s) % (raw(colours) + 1);
    return raw(s);
}

// A palette of 2^bits colours (16-bit values, as TIFF stores them).
inline void palette(const TiffLayout& l, std::vector<uint16_t>* r, std::vector<uint16_t>* g, std::vector<uint16_t>* b) {
    const size_t n = size_t(1) << l.bits;
    r->resize(n), g->resize(n), b->resize(n);
    for (size_t i = 0; i < n; ++i) {
        (*r)[i] = static_cast<uint16_t>(i * 40503u + 1234u);
        (*g)[i] = l.greyPalette ? (*r)[i] : static_cast<uint16_t>(65535u - i * 26417u);
        (*b)[i] = l.greyPalette ? (*r)[i] : static_cast<uint16_t>(i * 7919u * 3u);
    }
}

inline void putBits(std::vector<uint8_t>& line, size_t at, uint32_t bits, uint32_t v) {
    for (uint32_t i = 0; i < bits; ++i, ++at)
        if (v & (1u << (bits - 1 - i))) line[at / 8] |= static_cast<uint8_t>(0x80 >> (at % 8));
}

// `count` pixels from (x0, y) on, of the samples in [first, first + n), packed
// as libtiff takes them: bits most significant first, 16-bit samples in the
// machine's order.
inline std::vector<uint8_t> packRow(const TiffLayout& l, int x0, int y, int count, int first, int n) {
    std::vector<uint8_t> line((static_cast<size_t>(count) * n * l.bits + 7) / 8, 0);
    size_t at = 0;
    for (int x = x0; x < x0 + count; ++x)
        for (int s = first; s < first + n; ++s, at += l.bits) {
            const uint32_t v = storedSample(l, x, y, s);
            if (l.bits == 16) {
                const uint16_t w = static_cast<uint16_t>(v);
                memcpy(line.data() + at / 8, &w, 2);
            } else if (l.bits == 32) {
                memcpy(line.data() + at / 8, &v, 4);
            } else {
                putBits(line, at, l.bits, v);
            }
        }
    return line;
}

// YCbCr of 8-bit samples, subsampled by l.subsampling each way, in the data
// units TIFF stores: the block's luma samples row by row, then Cb and Cr.
// Luma is sample 0 of each pixel; the chroma of a block is its top left
// pixel's samples 1 and 2.
inline std::vector<uint8_t> ycbcrBlocks(const TiffLayout& l, int width, int y0) {
    const int f = l.subsampling;
    std::vector<uint8_t> units;
    for (int bx = 0; bx < width; bx += f) {
        for (int dy = 0; dy < f; ++dy)
            for (int dx = 0; dx < f; ++dx) units.push_back(static_cast<uint8_t>(storedSample(l, bx + dx, y0 + dy, 0)));
        units.push_back(static_cast<uint8_t>(storedSample(l, bx, y0, 1)));
        units.push_back(static_cast<uint8_t>(storedSample(l, bx, y0, 2)));
    }
    return units;
}

// Writes the layout as `path`, width x height pixels; false with libtiff's
// reason when it cannot. JPEG files of RGB pictures are handed to libtiff as
// RGB and stored as YCbCr, as other programs write them.
inline bool writeTiff(const std::string& path, const TiffLayout& l, int width, int height, std::string* error) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) {
        *error = "cannot create " + path;
        return false;
    }
    const bool jpegColour = l.compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_YCBCR;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.sampleFormat);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
    if (l.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    if (!l.extra.empty()) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(l.extra.size()), l.extra.data());
    if (l.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, l.orientation);
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> r, g, b;
        palette(l, &r, &g, &b);
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    if (l.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, l.subsampling, l.subsampling);
    if (jpegColour) {
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    bool ok = true;
    const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
    const int perPlane = l.planar == PLANARCONFIG_SEPARATE ? 1 : l.samples;
    if (l.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, l.tile);
        const tmsize_t tileBytes = TIFFTileSize(t);
        for (int p = 0; ok && p < planes; ++p)
            for (uint32_t ty = 0; ok && ty < static_cast<uint32_t>(height); ty += l.tile)
                for (uint32_t tx = 0; ok && tx < static_cast<uint32_t>(width); tx += l.tile) {
                    const uint32_t index = TIFFComputeTile(t, tx, ty, 0, static_cast<uint16_t>(p));
                    if (static_cast<int>(index) == l.missingTile) continue;
                    // Whole tiles, the parts past the picture's edges zero.
                    std::vector<uint8_t> tile(static_cast<size_t>(tileBytes), 0);
                    const size_t rowBytes = (static_cast<size_t>(l.tile) * perPlane * l.bits + 7) / 8;
                    for (uint32_t dy = 0; dy < l.tile && ty + dy < static_cast<uint32_t>(height); ++dy) {
                        const int count = static_cast<int>(std::min<uint32_t>(l.tile, width - tx));
                        std::vector<uint8_t> part = packRow(l, static_cast<int>(tx), static_cast<int>(ty + dy), count,
                                                            planes > 1 ? p : 0, perPlane);
                        memcpy(tile.data() + dy * rowBytes, part.data(), part.size());
                    }
                    ok = TIFFWriteEncodedTile(t, index, tile.data(), tileBytes) >= 0;
                }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip ? l.rowsPerStrip : TIFFDefaultStripSize(t, 0));
        if (l.photometric == PHOTOMETRIC_YCBCR && !jpegColour) {
            // Raw data units, a strip of `subsampling` rows at a time.
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(l.subsampling));
            for (int y = 0; ok && y < height; y += l.subsampling) {
                std::vector<uint8_t> units = ycbcrBlocks(l, width, y);
                ok = TIFFWriteEncodedStrip(t, static_cast<uint32_t>(y / l.subsampling), units.data(),
                                           static_cast<tmsize_t>(units.size())) >= 0;
            }
        } else {
            for (int p = 0; ok && p < planes; ++p)
                for (int y = 0; ok && y < height; ++y) {
                    std::vector<uint8_t> line = packRow(l, 0, y, width, planes > 1 ? p : 0, perPlane);
                    ok = TIFFWriteScanline(t, line.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(p)) >= 0;
                }
        }
    }
    if (!ok) *error = "libtiff could not write " + path;
    TIFFClose(t);
    return ok;
}

// One file of each kind of layout, small, for the fuzz target of the
// host's readers to start from.
struct NamedLayout {
    const char* name;
    TiffLayout layout;
};

inline std::vector<NamedLayout> corpusLayouts() {
    auto with = [](void (*edit)(TiffLayout&)) {
        TiffLayout l;
        edit(l);
        return l;
    };
    return {
        {"rgb-strips", TiffLayout()},
        {"rgba-separate-strips-lzw", with([](TiffLayout& l) {
             l.samples = 4, l.extra = {EXTRASAMPLE_UNASSALPHA}, l.planar = PLANARCONFIG_SEPARATE, l.rowsPerStrip = 3,
             l.compression = COMPRESSION_LZW;
         })},
        {"rgba-tiles-deflate", with([](TiffLayout& l) {
             l.samples = 4, l.extra = {EXTRASAMPLE_UNASSALPHA}, l.tile = 16, l.compression = COMPRESSION_ADOBE_DEFLATE;
         })},
        {"rgba-separate-tiles-packbits", with([](TiffLayout& l) {
             l.samples = 4, l.extra = {EXTRASAMPLE_UNASSALPHA}, l.tile = 16, l.planar = PLANARCONFIG_SEPARATE,
             l.compression = COMPRESSION_PACKBITS;
         })},
        {"associated-tiles", with([](TiffLayout& l) { l.samples = 4, l.extra = {EXTRASAMPLE_ASSOCALPHA}, l.tile = 16; })},
        {"grey-alpha-separate", with([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_MINISBLACK, l.samples = 2, l.extra = {EXTRASAMPLE_UNASSALPHA},
             l.planar = PLANARCONFIG_SEPARATE;
         })},
        {"fax-g4", with([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_MINISWHITE, l.samples = 1, l.bits = 1, l.compression = COMPRESSION_CCITTFAX4;
         })},
        {"bilevel-tiles", with([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_MINISBLACK, l.samples = 1, l.bits = 1, l.tile = 16;
         })},
        {"grey-4-bit", with([](TiffLayout& l) { l.photometric = PHOTOMETRIC_MINISBLACK, l.samples = 1, l.bits = 4; })},
        {"palette-2-bit", with([](TiffLayout& l) { l.photometric = PHOTOMETRIC_PALETTE, l.samples = 1, l.bits = 2; })},
        {"rgb-16-separate", with([](TiffLayout& l) { l.bits = 16, l.planar = PLANARCONFIG_SEPARATE; })},
        {"grey-12-bit", with([](TiffLayout& l) { l.photometric = PHOTOMETRIC_MINISBLACK, l.samples = 1, l.bits = 12; })},
        {"cmyk-separate-tiles", with([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_SEPARATED, l.samples = 4, l.planar = PLANARCONFIG_SEPARATE, l.tile = 16;
         })},
        {"extra-samples", with([](TiffLayout& l) {
             l.samples = 6, l.extra = {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED};
         })},
        {"orientation-bottom-left", with([](TiffLayout& l) { l.orientation = ORIENTATION_BOTLEFT; })},
        {"ycbcr-2x2", with([](TiffLayout& l) { l.photometric = PHOTOMETRIC_YCBCR, l.subsampling = 2; })},
        {"jpeg-ycbcr-tiles", with([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_YCBCR, l.subsampling = 2, l.compression = COMPRESSION_JPEG, l.tile = 16;
         })},
        {"missing-tile", with([](TiffLayout& l) { l.tile = 16, l.missingTile = 1; })},
    };
}

}  // namespace tifftest

#endif
