// TIFF inputs, whatever their layout, give their stored samples, as other
// programs read them: each row of the table is a file written here through
// libtiff's own API, saved as SGI by sgihost and loaded back, against what
// ImageMagick reads of the same file (libtiff's RGBA reader where the
// colours are YCbCr, whose conversion is libtiff's; the samples themselves
// where ImageMagick's reading is not the host's rule). A file with an
// orientation tag is read as the same file without one.
#include <functional>

#include "support/cli_fixture.h"
#include "support/tiff_layouts.h"

namespace {

using namespace cli;
using tifftest::TiffLayout;

enum class Oracle {
    ImageMagick,  // what ImageMagick reads
    Libtiff,      // libtiff's RGBA reader
    Stored,       // the samples as stored (below)
};

struct TiffCase {
    const char* name;
    TiffLayout layout;
    int channels;  // of the picture read
    Oracle oracle;
    std::vector<std::string> warned;  // every warning of the save, in order
};

TiffLayout make(std::function<void(TiffLayout&)> edit) {
    TiffLayout l;
    edit(l);
    return l;
}

const uint16_t kStraight = EXTRASAMPLE_UNASSALPHA, kAssociated = EXTRASAMPLE_ASSOCALPHA,
               kUnspecified = EXTRASAMPLE_UNSPECIFIED;

// The file's pixels as libtiff's RGBA reader gives them, top row first.
Picture libtiffRgba(const std::string& path) {
    Picture p;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return p;
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    if (TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        p = Picture{static_cast<int>(w), static_cast<int>(h), 4, Bytes(raster.size() * 4)};
        for (size_t i = 0; i < raster.size(); ++i)
            for (int k = 0; k < 4; ++k) p.px[4 * i + k] = static_cast<uint8_t>(raster[i] >> (8 * k));
    }
    TIFFClose(t);
    return p;
}

// The samples as stored, each colour worked out exactly and rounded to the
// nearest 8-bit value once: a sample of its maximum, a palette's 16-bit
// colour, CMYK as each ink's absence times the black's, associated colour
// divided by its alpha and clamped where it is above it. (ImageMagick
// truncates 16-bit samples, palettes and divided colour instead, rounds
// twice below 8 bits, and reads separate planes of grey and alpha wrongly;
// libvips reads those as here.)
Picture storedSamples(const TiffLayout& l, int w, int h, int channels) {
    Picture p{w, h, channels, Bytes(static_cast<size_t>(w) * h * channels)};
    const bool alpha = channels == 2 || channels == 4;
    const int colours = alpha ? channels - 1 : channels;
    const bool associated = !l.extra.empty() && l.extra[0] == kAssociated;
    const bool palette = l.photometric == PHOTOMETRIC_PALETTE;
    const bool cmyk = l.photometric == PHOTOMETRIC_SEPARATED;
    const uint64_t top = (uint64_t(1) << l.bits) - 1;
    auto eight = [](uint64_t num, uint64_t den) {
        return static_cast<uint8_t>(num >= den ? 255 : (num * 255 + den / 2) / den);
    };
    std::vector<uint16_t> map[3];
    if (palette) tifftest::palette(l, &map[0], &map[1], &map[2]);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto stored = [&](int s) -> uint64_t { return tifftest::storedSample(l, x, y, s); };
            uint8_t* d = p.px.data() + (static_cast<size_t>(y) * w + x) * channels;
            const uint64_t a = alpha ? stored(palette ? 1 : cmyk ? 4 : colours) : top;
            for (int k = 0; k < colours; ++k) {
                uint64_t num = stored(k), den = top;
                if (palette) num = map[k][stored(0)], den = 65535;
                if (cmyk) num = (top - stored(k)) * (top - stored(3)), den = top * top;
                if (associated) num *= top, den *= a;
                d[k] = associated && a == 0 ? 0 : eight(num, den);
            }
            if (alpha) d[colours] = eight(a, top);
        }
    return p;
}

std::vector<std::string> warningsIn(const std::string& err) {
    std::vector<std::string> found;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(": warning: ");
        if (at != std::string::npos) found.push_back(line.substr(at + 11));
    }
    return found;
}

// The pixels of a damaged associated-alpha file whose colour is above its alpha.
int pixelsAboveAlpha(const TiffLayout& l, int w, int h) {
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                if (tifftest::storedSample(l, x, y, k) > tifftest::storedSample(l, x, y, 3)) {
                    ++n;
                    break;
                }
    return n;
}

TEST_F(Cli, TiffLayoutsGiveTheirStoredSamples) {
    const int w = 37, h = 22;  // tiles of 16 end part way, both ways
    const TiffLayout overAlpha = make([](TiffLayout& l) { l.samples = 4, l.extra = {kAssociated}, l.overAlpha = true; });
    const std::string grey2 = "grey+alpha saved as RGBA (an SGI file has 1, 3 or 4 planes)";
    const std::string wide = "16-bit samples reduced to 8 bits";
    const TiffCase cases[] = {
        {"rgb-strips", {}, 3, Oracle::ImageMagick, {}},
        {"rgba-strips-lzw", make([](TiffLayout& l) {
             l.samples = 4, l.extra = {kStraight}, l.rowsPerStrip = 5, l.compression = COMPRESSION_LZW;
         }), 4, Oracle::ImageMagick, {}},
        // Straight alpha kept as stored, never multiplied in, and separate
        // planes the right way up.
        {"rgba-separate-strips", make([](TiffLayout& l) {
             l.samples = 4, l.extra = {kStraight}, l.planar = PLANARCONFIG_SEPARATE, l.rowsPerStrip = 3;
         }), 4, Oracle::ImageMagick, {}},
        {"rgba-tiles-deflate", make([](TiffLayout& l) {
             l.samples = 4, l.extra = {kStraight}, l.tile = 16, l.compression = COMPRESSION_ADOBE_DEFLATE;
         }), 4, Oracle::ImageMagick, {}},
        {"rgba-separate-tiles-packbits", make([](TiffLayout& l) {
             l.samples = 4, l.extra = {kStraight}, l.tile = 16, l.planar = PLANARCONFIG_SEPARATE,
             l.compression = COMPRESSION_PACKBITS;
         }), 4, Oracle::ImageMagick, {}},
        {"grey-tiles", make([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_MINISBLACK, l.samples = 1, l.tile = 32;
         }), 1, Oracle::ImageMagick, {}},
        {"grey-alpha-separate", make([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_MINISBLACK, l.samples = 2, l.extra = {kStraight},
             l.planar = PLANARCONFIG_SEPARATE;
         }), 2, Oracle::Stored, {grey2}},
        {"min-is-white", make([](TiffLayout& l) { l.photometric = PHOTOMETRIC_MINISWHITE, l.samples = 1; }), 1,
         Oracle::ImageMagick, {}},
        // Bilevel and fax pictures are grey, not RGB.
        {"fax-g4", make([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_MINISWHITE, l.samples = 1, l.bits = 1, l.compression = COMPRESSION_CCITTFAX4;
         }), 1, Oracle::ImageMagick, {}},
        {"bilevel-tiles", make([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_MINISBLACK, l.samples = 1, l.bits = 1, l.tile = 16;
         }), 1, Oracle::ImageMagick, {}},
        {"grey-2-bit", make([](TiffLayout& l) { l.photometric = PHOTOMETRIC_MINISBLACK, l.samples = 1, l.bits = 2; }), 1,
         Oracle::ImageMagick, {}},
        {"grey-4-bit-separate-tiles", make([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_MINISBLACK, l.samples = 2, l.bits = 4, l.extra = {kStraight}, l.tile = 16,
             l.planar = PLANARCONFIG_SEPARATE;
         }), 2, Oracle::Stored, {grey2}},
        {"palette-4-bit", make([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_PALETTE, l.samples = 1, l.bits = 4, l.compression = COMPRESSION_LZW;
         }), 3, Oracle::Stored, {}},
        {"palette-of-greys", make([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_PALETTE, l.samples = 1, l.greyPalette = true;
         }), 1, Oracle::Stored, {}},
        {"rgb-16-separate-deflate", make([](TiffLayout& l) {
             l.bits = 16, l.planar = PLANARCONFIG_SEPARATE, l.rowsPerStrip = 5, l.compression = COMPRESSION_ADOBE_DEFLATE;
         }), 3, Oracle::Stored, {wide}},
        {"grey-16-tiles", make([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_MINISBLACK, l.samples = 1, l.bits = 16, l.tile = 16;
         }), 1, Oracle::Stored, {wide}},
        // CMYK is RGB, with no alpha added.
        {"cmyk", make([](TiffLayout& l) { l.photometric = PHOTOMETRIC_SEPARATED, l.samples = 4; }), 3,
         Oracle::ImageMagick, {"CMYK converted to RGB"}},
        {"cmyk-separate-tiles", make([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_SEPARATED, l.samples = 4, l.planar = PLANARCONFIG_SEPARATE, l.tile = 16;
         }), 3, Oracle::ImageMagick, {"CMYK converted to RGB"}},
        // Below 8 bits colours were rounded at the file's precision, then
        // again to 8 bits: several levels off.
        {"cmyk-4-bit", make([](TiffLayout& l) { l.photometric = PHOTOMETRIC_SEPARATED, l.samples = 4, l.bits = 4; }),
         3, Oracle::Stored, {"CMYK converted to RGB"}},
        // Associated alpha was copied as if it were straight.
        {"associated-strips", make([](TiffLayout& l) { l.samples = 4, l.extra = {kAssociated}; }), 4, Oracle::Stored,
         {}},
        {"associated-separate-tiles", make([](TiffLayout& l) {
             l.samples = 4, l.extra = {kAssociated}, l.planar = PLANARCONFIG_SEPARATE, l.tile = 16;
         }), 4, Oracle::Stored, {}},
        {"associated-4-bit", make([](TiffLayout& l) { l.samples = 4, l.bits = 4, l.extra = {kAssociated}; }), 4,
         Oracle::Stored, {}},
        {"associated-grey", make([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_MINISBLACK, l.samples = 2, l.extra = {kAssociated};
         }), 2, Oracle::Stored, {grey2}},
        {"associated-colour-above-alpha", overAlpha, 4, Oracle::Stored,
         {"colour above its associated alpha in " + std::to_string(pixelsAboveAlpha(overAlpha, w, h)) +
          " pixels, clamped to it"}},
        {"extra-samples-beyond-alpha", make([](TiffLayout& l) {
             l.samples = 6, l.extra = {kStraight, kUnspecified, kUnspecified}, l.tile = 16;
         }), 4, Oracle::Stored, {"2 extra samples beyond alpha dropped"}},
        {"extra-sample-unspecified", make([](TiffLayout& l) { l.samples = 4, l.extra = {kUnspecified}; }), 4,
         Oracle::Stored, {}},
        // One orientation rule for every layout: the rows as stored.
        {"orientation-bottom-left-tiles", make([](TiffLayout& l) {
             l.samples = 4, l.extra = {kStraight}, l.tile = 16, l.orientation = ORIENTATION_BOTLEFT;
         }), 4, Oracle::ImageMagick, {"its orientation tag (4) not applied: rows kept as stored"}},
        {"orientation-bottom-right-separate", make([](TiffLayout& l) {
             l.planar = PLANARCONFIG_SEPARATE, l.orientation = ORIENTATION_BOTRIGHT;
         }), 3, Oracle::ImageMagick, {"its orientation tag (3) not applied: rows kept as stored"}},
        {"ycbcr-2x2", make([](TiffLayout& l) { l.photometric = PHOTOMETRIC_YCBCR, l.subsampling = 2; }), 3,
         Oracle::Libtiff, {}},
        {"ycbcr-1x1-bottom-left", make([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_YCBCR, l.orientation = ORIENTATION_BOTLEFT;
         }), 3, Oracle::Libtiff, {"its orientation tag (4) not applied: rows kept as stored"}},
        {"jpeg-ycbcr-strips", make([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_YCBCR, l.subsampling = 2, l.compression = COMPRESSION_JPEG, l.rowsPerStrip = 16;
         }), 3, Oracle::Libtiff, {}},
        {"jpeg-ycbcr-tiles", make([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_YCBCR, l.subsampling = 2, l.compression = COMPRESSION_JPEG, l.tile = 16;
         }), 3, Oracle::Libtiff, {}},
        // libtiff's JPEG codec converts only contiguous samples to RGB:
        // separate planes must not come as Y, Cb and Cr taken for RGB.
        {"jpeg-ycbcr-separate", make([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_YCBCR, l.compression = COMPRESSION_JPEG, l.planar = PLANARCONFIG_SEPARATE,
             l.rowsPerStrip = 16;
         }), 3, Oracle::Libtiff, {}},
        {"jpeg-grey", make([](TiffLayout& l) {
             l.photometric = PHOTOMETRIC_MINISBLACK, l.samples = 1, l.compression = COMPRESSION_JPEG, l.rowsPerStrip = 8;
         }), 1, Oracle::Libtiff, {}},
    };
    for (const TiffCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tif = std::string(c.name) + ".tif";
        std::string error;
        ASSERT_TRUE(tifftest::writeTiff(path(tif), c.layout, w, h, &error)) << error;
        Ran saved = host("save " + tif + " out.sgi");
        EXPECT_EQ(saved.status, 0) << saved.err;
        EXPECT_EQ(warningsIn(saved.err), c.warned) << saved.err;
        Ran loaded = host("load out.sgi out.pam -q");
        EXPECT_EQ(loaded.status, 0) << loaded.err;
        if (saved.status != 0 || loaded.status != 0) continue;

        // The same file without an orientation tag: its rows as stored.
        std::string plain = tif;
        if (c.layout.orientation) {
            TiffLayout untagged = c.layout;
            untagged.orientation = 0;
            plain = std::string(c.name) + "-untagged.tif";
            ASSERT_TRUE(tifftest::writeTiff(path(plain), untagged, w, h, &error)) << error;
        }
        Picture expected;
        if (c.oracle == Oracle::Stored) {
            expected = storedSamples(c.layout, w, h, c.channels);
        } else {
            Picture rgba = c.oracle == Oracle::Libtiff ? libtiffRgba(path(plain))
                                                        : viaImageMagick(plain, Picture{w, h, 4, {}});
            ASSERT_EQ(rgba.px.size(), static_cast<size_t>(w) * h * 4) << "the oracle read the file";
            expected = convertTo(rgba, c.channels);
        }
        // An SGI file keeps grey+alpha as RGBA.
        EXPECT_TRUE(samePicture(c.channels == 2 ? convertTo(expected, 4) : expected, readNetpbm("out.pam")));
    }
}

// What cannot be read is refused with its reason, and nothing is written.
TEST_F(Cli, TiffLayoutsThatCannotBeReadAreRefusedWithTheReason) {
    struct Case {
        const char* name;
        TiffLayout layout;
        const char* said;
    } const cases[] = {
        {"float", make([](TiffLayout& l) { l.bits = 32, l.sampleFormat = SAMPLEFORMAT_IEEEFP; }),
         "unsupported TIFF layout: floating-point samples"},
        {"signed", make([](TiffLayout& l) { l.bits = 16, l.sampleFormat = SAMPLEFORMAT_INT; }),
         "unsupported TIFF layout: signed or complex samples"},
        {"lab", make([](TiffLayout& l) { l.photometric = PHOTOMETRIC_CIELAB; }),
         "unsupported TIFF layout: L*a*b* colour"},
        {"32-bit", make([](TiffLayout& l) { l.bits = 32; }), "unsupported TIFF layout: 32-bit samples"},
        // A tile its writer never wrote (libtiff: "Invalid tile byte count").
        {"missing-tile", make([](TiffLayout& l) { l.tile = 16, l.missingTile = 1; }),
         "file is damaged: tile 1 holds no data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tif = std::string(c.name) + ".tif";
        std::string error;
        ASSERT_TRUE(tifftest::writeTiff(path(tif), c.layout, 37, 22, &error)) << error;
        Ran r = host("save " + tif + " out.sgi");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "sgihost: " + tif + ": " + c.said + "\n");
        EXPECT_FALSE(exists("out.sgi"));
    }
}

// A few bytes of tags can name tiles of gigabytes for a picture of a few
// pixels: such a file is refused before any tile is allocated. The tags of
// a good 16 x 16 file, one tile, are rewritten.
TEST_F(Cli, ATiffWhoseTilesAreFarLargerThanItsPictureIsRefusedBeforeTheyAreRead) {
    const TiffLayout layout = make([](TiffLayout& l) { l.tile = 16, l.compression = COMPRESSION_ADOBE_DEFLATE; });
    std::string error;
    ASSERT_TRUE(tifftest::writeTiff(path("tiles.tif"), layout, 16, 16, &error)) << error;
    Bytes b = read("tiles.tif");
    ASSERT_TRUE(b.size() > 8 && b[0] == 'I') << "written in the machine's order, little-endian here";
    auto number = [&b](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
        return v;
    };
    const size_t ifd = number(4, 4);
    int rewritten = 0;
    for (uint32_t e = 0, n = number(ifd, 2); e < n; ++e) {
        const size_t entry = ifd + 2 + 12 * e;
        const uint32_t tag = number(entry, 2);
        if (tag != TIFFTAG_TILEWIDTH && tag != TIFFTAG_TILELENGTH) continue;
        const uint32_t v = tag == TIFFTAG_TILEWIDTH ? 32768 : 16384;  // as SHORT or LONG, both little-endian
        b[entry + 8] = static_cast<uint8_t>(v), b[entry + 9] = static_cast<uint8_t>(v >> 8);
        ++rewritten;
    }
    ASSERT_EQ(rewritten, 2);
    write("huge-tiles.tif", b);
    Ran r = host("save huge-tiles.tif out.sgi");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sgihost: huge-tiles.tif: unsupported TIFF layout: tiles of 32768 x 16384 for a picture of 16 x 16\n");
    EXPECT_FALSE(exists("out.sgi"));
}


// Old-style JPEG compression (6), whose files libtiff decodes while it
// calls them deprecated: read, as libtiff and other programs read them,
// with a warning (once refused as damage on libtiff's words).
TEST_F(Cli, OldStyleJpegInTiffIsReadWithAWarning) {
    const int w = 40, h = 24;
    Picture smooth{w, h, 3, Bytes()};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            smooth.px.insert(smooth.px.end(), {static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 9),
                                               static_cast<uint8_t>((x + y) * 4)});
    write("in.sgi", sgiFile(smooth, false));
    ASSERT_EQ(host("load in.sgi in.jpg --sampling 420").status, 0);
    write("old.tif", oldStyleJpegTiff(read("in.jpg"), w, h));

    Ran r = host("save old.tif out.sgi");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "sgihost: old.tif: warning: old-style JPEG compression (deprecated), read as libtiff decodes it\n");
    ASSERT_EQ(host("load out.sgi out.pam").status, 0);
    // libtiff's colours, which spread the halved colour planes in a way of
    // their own: close to what a JPEG decoder makes of the stream itself.
    const Picture got = readNetpbm("out.pam");
    EXPECT_TRUE(samePicture(convertTo(libtiffRgba(path("old.tif")), 3), got));
    const Picture stream = decoded("in.jpg");
    ASSERT_EQ(stream.px.size(), got.px.size());
    double total = 0;
    for (size_t i = 0; i < got.px.size(); ++i) total += std::abs(int(got.px[i]) - int(stream.px[i]));
    EXPECT_LT(total / got.px.size(), 3.0);
}

}  // namespace
