// TIFF through libtiff. The first image (page) of a file is read as stored,
// whatever its layout: scanlines, strips or tiles, contiguous or separate
// planes, 1 to 16 bits a sample. Every layout comes to the same rows by one
// rule: the file's rows in the file's order, row 0 first (the orientation
// tag is not applied, as other programs leave it, and its loss is told).
// Grey, min-is-white, bilevel and fax pictures, and palettes of greys, give
// 1 channel; RGB and colour palettes 3; CMYK becomes RGB (3); the first
// extra sample is alpha, kept as stored when it is straight and divided out
// when it is associated; further extra samples are dropped. YCbCr goes
// through libtiff's own conversions: its JPEG codec's for JPEG files, its
// RGBA reader's for the others (old-style JPEG compression, 6, as libtiff
// decodes it, with a warning). Files are read, never mapped. A decoder's
// error, or a warning of it about the data, fails the picture ("file is
// truncated", "file is damaged: ...").
//
// Written files are one page of 8-bit samples in strips, deflate-compressed
// with the horizontal predictor.
#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <tiffio.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "hosts/common/files/system_files.h"
#include "hosts/sgihost/formats/codecs.h"
#include "hosts/common/pictures/pixel_buffer.h"
#include "hosts/common/pictures/samples.h"

namespace sgihost {

namespace {

// What libtiff said about one file. The handlers are the handle's own
// (TIFFOpenOptions'), so that threads reading other files at the same time
// keep their messages apart.
struct TiffMessages {
    std::string error;   // the first error
    std::string damage;  // the first warning about the picture's data
    bool decoding = false;  // warnings before the samples are read are about tags
};

// libtiff hands over its own format strings.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
std::string formatted(const char* format, va_list args) {
    char text[300];
    vsnprintf(text, sizeof text, format, args);
    return text;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// libtiff calls its handlers from C: no throw may leave them. Words that
// find no memory are words for memory.
int onTiffError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    try {
        if (messages->error.empty()) messages->error = formatted(format, args);
    } catch (const std::bad_alloc&) {
        messages->error = "out of memory";
    }
    return 1;  // handled: libtiff's process-wide handler stays quiet
}

int onTiffWarning(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    if (!messages->decoding || !messages->damage.empty()) return 1;
    try {
        std::string text = formatted(format, args);
        // Files of the first LZW writers, and of old-style JPEG
        // compression, decode as libtiff always decoded them; libtiff only
        // says they are old (the second is told as a loss of its own).
        if (text.find("Old-style LZW") == std::string::npos &&
            text.find("old-style JPEG compression") == std::string::npos)
            messages->damage = text;
    } catch (const std::bad_alloc&) {
        messages->damage = "out of memory";
    }
    return 1;
}

// What reaches libtiff's process-wide handlers (nothing the host opens
// should) is dropped rather than printed over the host's own words.
void quietTiff(const char*, const char*, va_list) {}

TIFFOpenOptions* tiffOptions(TiffMessages* messages) {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(quietTiff);
        TIFFSetWarningHandler(quietTiff);
    });
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    // A damaged file's tags can ask libtiff for gigabytes of strip or tag
    // buffers; no single block of a picture the host takes needs more.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(256) << 20);
    TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, messages);
    return options;
}

IoResult unsupported(const std::string& why) { return IoResult::failure("unsupported TIFF layout: " + why); }

enum class Colour { Grey, Palette, Rgb, Cmyk };

// How the stored samples of a file become the rows handed out.
struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, bits = 1, planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    Colour colour = Colour::Grey;
    bool whiteIsZero = false;
    int colourSamples = 1;  // of each pixel, before any extra sample
    int alpha = -1;         // the sample that is alpha; -1 none
    bool associated = false;
    int dropped = 0;          // extra samples after alpha
    bool throughRgba = false;  // YCbCr that libtiff converts in its RGBA reader only
    // Palette: 16-bit colours (8-bit ones widened), and whether all are grey.
    std::vector<uint16_t> red, green, blue;
    bool greyPalette = false;

    int planes() const { return planar == PLANARCONFIG_SEPARATE ? samples : 1; }
    int perPlane() const { return planar == PLANARCONFIG_SEPARATE ? 1 : samples; }
    // The bytes of one row of one plane, as libtiff decodes them.
    size_t lineBytes() const { return (static_cast<size_t>(width) * static_cast<size_t>(perPlane()) * bits + 7) / 8; }
    int32_t channels() const {
        const bool grey = colour == Colour::Grey || (colour == Colour::Palette && greyPalette);
        return (grey ? 1 : 3) + (alpha >= 0 ? 1 : 0);
    }
};

const char* photometricName(uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_MASK: return "a transparency mask";
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB: return "L*a*b* colour";
        case PHOTOMETRIC_LOGL:
        case PHOTOMETRIC_LOGLUV: return "log-luminance colour";
        case PHOTOMETRIC_CFA:
        case 34892: return "a camera's raw samples";  // LinearRaw
        default: return nullptr;
    }
}

// The samples' kind, size and count, and the codec, of the current
// directory; refused where this reader takes no such samples.
IoResult describeSamples(TIFF* tiff, Layout* l) {
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &l->samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &l->bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &l->planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &l->compression);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &l->photometric))
        l->photometric = l->samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

    if (sampleFormat == SAMPLEFORMAT_IEEEFP) return unsupported("floating-point samples");
    if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID)
        return unsupported("signed or complex samples");
    if (l->bits < 1 || l->bits > 16) return unsupported(std::to_string(l->bits) + "-bit samples");
    if (l->samples < 1 || l->samples > 64) return unsupported(std::to_string(l->samples) + " samples a pixel");
    if (!TIFFIsCODECConfigured(l->compression))
        return unsupported("compression scheme " + std::to_string(l->compression) +
                           ", which this libtiff does not decode");
    if (l->compression == COMPRESSION_JPEG && l->bits != 8) return unsupported(std::to_string(l->bits) + "-bit JPEG data");
    return IoResult();
}

// What the colour samples are, by the photometric interpretation; how
// YCbCr reaches RGB.
IoResult describeColour(TIFF* tiff, Layout* l) {
    switch (l->photometric) {
        case PHOTOMETRIC_MINISWHITE:
            l->whiteIsZero = true;
            [[fallthrough]];
        case PHOTOMETRIC_MINISBLACK: l->colour = Colour::Grey, l->colourSamples = 1; break;
        case PHOTOMETRIC_PALETTE: l->colour = Colour::Palette, l->colourSamples = 1; break;
        case PHOTOMETRIC_RGB: l->colour = Colour::Rgb, l->colourSamples = 3; break;
        case PHOTOMETRIC_YCBCR:
            l->colour = Colour::Rgb, l->colourSamples = 3;
            // libtiff's JPEG codec hands out RGB when asked, but only of
            // contiguous samples (separate planes come out as Y, Cb and Cr
            // still); its RGBA reader converts every other YCbCr file.
            if (l->compression == COMPRESSION_JPEG && l->planar == PLANARCONFIG_CONTIG)
                TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            else
                l->throughRgba = true;
            break;
        case PHOTOMETRIC_SEPARATED: {
            uint16_t inks = INKSET_CMYK;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
            if (inks != INKSET_CMYK || l->samples < 4) return unsupported("inks other than CMYK");
            l->colour = Colour::Cmyk, l->colourSamples = 4;
            break;
        }
        default: {
            const char* name = photometricName(l->photometric);
            return unsupported(name ? std::string(name)
                                    : "photometric interpretation " + std::to_string(l->photometric));
        }
    }
    if (l->samples < l->colourSamples)
        return unsupported(std::to_string(l->samples) + " samples a pixel where the colours need " +
                           std::to_string(l->colourSamples));
    return IoResult();
}

// Extra samples: the first is alpha, unless the file says it is
// something else; a sample the tag leaves unspecified counts as alpha,
// as other programs take it.
IoResult describeExtraSamples(TIFF* tiff, Layout* l) {
    const int extra = l->samples - l->colourSamples;
    uint16_t tagged = 0;
    uint16_t* kinds = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &tagged, &kinds)) tagged = 0;
    if (extra > 0) {
        l->alpha = l->colourSamples;
        l->associated = tagged > 0 && kinds[0] == EXTRASAMPLE_ASSOCALPHA;
        l->dropped = extra - 1;
    }
    if (l->throughRgba && extra > 0) return unsupported("YCbCr with extra samples");
    return IoResult();
}

// A palette picture's colours, each widened to 16 bits.
IoResult readPalette(TIFF* tiff, Layout* l) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &r, &g, &b)) return IoResult::damage("a palette picture without its palette");
    const size_t n = size_t(1) << l->bits;
    l->red.assign(r, r + n), l->green.assign(g, g + n), l->blue.assign(b, b + n);
    // Some writers store 8-bit colours in the 16-bit table; libtiff's
    // own reader takes a table with no entry above 255 for such a one.
    bool eightBit = true, grey = true;
    for (size_t i = 0; i < n; ++i) {
        if (l->red[i] > 255 || l->green[i] > 255 || l->blue[i] > 255) eightBit = false;
        if (l->red[i] != l->green[i] || l->red[i] != l->blue[i]) grey = false;
    }
    if (eightBit)
        for (size_t i = 0; i < n; ++i) l->red[i] *= 257, l->green[i] *= 257, l->blue[i] *= 257;
    l->greyPalette = grey;
    return IoResult();
}

// The layout of the current directory, or why it cannot be read.
IoResult describe(TIFF* tiff, Layout* l) {
    IoResult step = describeSamples(tiff, l);
    if (step.ok) step = describeColour(tiff, l);
    if (step.ok) step = describeExtraSamples(tiff, l);
    if (step.ok && l->colour == Colour::Palette) step = readPalette(tiff, l);
    return step;
}

// The samples of one row as stored: bits most significant first, 16-bit
// samples in the machine's order (libtiff swaps them).
class SampleRow {
public:
    SampleRow(const uint8_t* row, uint16_t bits) : row_(row), bits_(bits) {}
    uint32_t operator[](size_t index) const {
        if (bits_ == 8) return row_[index];
        if (bits_ == 16) {
            uint16_t v;
            memcpy(&v, row_ + 2 * index, 2);
            return v;
        }
        const size_t at = index * bits_;
        uint32_t v = 0;
        for (uint16_t i = 0; i < bits_; ++i) {
            const size_t bit = at + i;
            v = (v << 1) | ((row_[bit / 8] >> (7 - bit % 8)) & 1u);
        }
        return v;
    }

private:
    const uint8_t* row_;
    uint16_t bits_;
};

class TiffReader : public PictureReader {
public:
    ~TiffReader() override {
        if (tiff_) TIFFClose(tiff_);
    }

    IoResult open(const std::string& path, uint64_t maxPixels) override {
        FILE* probe = fopen(path.c_str(), "rb");
        if (!probe) return systemFailure("cannot open file");
        uint8_t head[16] = {};
        const size_t headBytes = fread(head, 1, sizeof head, probe);
        fclose(probe);
        fileSize_ = factsOf(path).size;
        TIFFOpenOptions* options = tiffOptions(&messages_);
        if (!options) return IoResult::failure("out of memory");
        // "m": read, never map: a file cut short under a mapping raises a
        // signal.
        tiff_ = TIFFOpenExt(path.c_str(), "rm", options);
        TIFFOpenOptionsFree(options);
        if (!tiff_) return headerFailure(head, headBytes);
        uint32_t width = 0, height = 0;
        if (!TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height))
            return IoResult::damage("no picture size");
        IoResult fits = checkPictureSize(width, height, maxPixels);
        if (!fits.ok) return fits;
        layout_.width = width;
        layout_.height = height;
        IoResult described = describe(tiff_, &layout_);
        if (!described.ok) return described;
        info_.width = static_cast<int32_t>(width);
        info_.height = static_cast<int32_t>(height);
        info_.channels = layout_.channels();
        info_.sourceBits = layout_.bits > 8 && layout_.colour != Colour::Palette ? layout_.bits : 8;
        info_.pages = TIFFNumberOfDirectories(tiff_);
        tellLosses();
        IoResult blocks = checkBlocks();
        if (!blocks.ok) return blocks;
        if (!pixels_.allocate(info_.width, info_.height, info_.channels)) return IoResult::failure("out of memory");
        // From here, an error of libtiff's is about the samples: one that a
        // reader went on past (the RGBA reader skips a strip it cannot
        // decode) still fails the picture.
        messages_.decoding = true;
        messages_.error.clear();
        IoResult read = layout_.throughRgba ? readThroughRgba() : readStored();
        if (read.ok && (!messages_.damage.empty() || !messages_.error.empty())) return damaged();
        if (read.ok && clamped_) info_.losses.push_back(
            "colour above its associated alpha in " + std::to_string(clamped_) + " pixels, clamped to it");
        return read;
    }

    const PictureInfo& info() const override { return info_; }

    IoResult readRow(int32_t y, uint8_t* row) override {
        memcpy(row, pixels_.row(y), pixels_.rowBytes());
        return IoResult();
    }

private:
    // Why libtiff could not open the file: cut short before its first
    // directory, or damaged.
    IoResult headerFailure(const uint8_t* head, size_t n) {
        const bool little = head[0] == 'I';
        auto number = [&](size_t at, size_t bytes) {
            uint64_t v = 0;
            for (size_t i = 0; i < bytes; ++i) v |= uint64_t(head[at + i]) << (8 * (little ? i : bytes - 1 - i));
            return v;
        };
        const bool big = n >= 4 && number(2, 2) == 43;
        const uint64_t directory = big ? (n >= 16 ? number(8, 8) : 0) : (n >= 8 ? number(4, 4) : 0);
        if (n < (big ? 16u : 8u) || directory >= fileSize_) return IoResult::truncated();
        return IoResult::damage(messages_.error);
    }

    void tellLosses() {
        uint16_t orientation = ORIENTATION_TOPLEFT;
        if (TIFFGetField(tiff_, TIFFTAG_ORIENTATION, &orientation) && orientation != ORIENTATION_TOPLEFT)
            info_.losses.push_back("its orientation tag (" + std::to_string(orientation) +
                                   ") not applied: rows kept as stored");
        if (layout_.colour == Colour::Cmyk) info_.losses.push_back("CMYK converted to RGB");
        if (layout_.compression == COMPRESSION_OJPEG)
            info_.losses.push_back("old-style JPEG compression (deprecated), read as libtiff decodes it");
        if (layout_.dropped > 0)
            info_.losses.push_back(std::to_string(layout_.dropped) + " extra sample" + (layout_.dropped > 1 ? "s" : "") +
                                   " beyond alpha dropped");
    }

    // A strip or tile the file has no bytes for, or whose bytes lie past
    // its end, fails before anything is decoded.
    IoResult checkBlocks() {
        const bool tiled = TIFFIsTiled(tiff_) != 0;
        const uint32_t count = tiled ? TIFFNumberOfTiles(tiff_) : TIFFNumberOfStrips(tiff_);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = TIFFGetStrileOffset(tiff_, i), bytes = TIFFGetStrileByteCount(tiff_, i);
            if (bytes == 0)
                return IoResult::damage(std::string(tiled ? "tile " : "strip ") + std::to_string(i) + " holds no data");
            if (at > fileSize_ || bytes > fileSize_ - at) return IoResult::truncated();
        }
        return IoResult();
    }

    IoResult damaged() const {
        const std::string& why = messages_.error.empty() ? messages_.damage : messages_.error;
        return IoResult::damage(why);
    }

    // The stored samples, a band of rows at a time: a scanline of contiguous
    // strips, a strip of each plane of separate ones, a row of tiles. Each
    // band's rows then go through the one conversion below, in order.
    IoResult readStored() {
        const Layout& l = layout_;
        const size_t line = l.lineBytes();
        const bool tiled = TIFFIsTiled(tiff_) != 0;
        // What libtiff writes of one scanline may pass the samples' bytes
        // (it rounds for YCbCr blocks); a band's rows lie `line` apart.
        const uint64_t scanline = TIFFScanlineSize64(tiff_);
        uint32_t bandRows = 1;
        if (tiled) {
            TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &bandRows);
        } else if (l.planar == PLANARCONFIG_SEPARATE) {
            TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &bandRows);
        }
        if (bandRows == 0) return IoResult::damage("blocks of no rows");
        if (bandRows > l.height) bandRows = l.height;
        std::vector<std::unique_ptr<uint8_t[]>> planes(static_cast<size_t>(l.planes()));
        for (auto& plane : planes) {
            const size_t bytes = line * bandRows;
            plane.reset(new (std::nothrow) uint8_t[bytes > scanline ? bytes : static_cast<size_t>(scanline)]);
            if (!plane) return IoResult::failure("out of memory");
        }
        std::vector<const uint8_t*> rows(planes.size());
        for (uint32_t top = 0; top < l.height; top += bandRows) {
            const uint32_t count = top + bandRows <= l.height ? bandRows : l.height - top;
            IoResult band = tiled ? readTiles(top, count, planes) : readStrip(top, count, planes);
            if (!band.ok) return band;
            for (uint32_t r = 0; r < count; ++r) {
                for (size_t p = 0; p < planes.size(); ++p) rows[p] = planes[p].get() + r * line;
                convertRow(rows.data(), pixels_.row(static_cast<int32_t>(top + r)));
            }
        }
        return IoResult();
    }

    IoResult readStrip(uint32_t top, uint32_t count, std::vector<std::unique_ptr<uint8_t[]>>& planes) {
        const size_t bytes = layout_.lineBytes() * count;
        for (size_t p = 0; p < planes.size(); ++p) {
            bool done;
            if (layout_.planar == PLANARCONFIG_CONTIG) {
                // One scanline: libtiff decodes a strip as the rows are asked
                // for, so a picture stored as one strip is read in one row.
                done = TIFFReadScanline(tiff_, planes[p].get(), top, 0) == 1;
            } else {
                const uint32_t strip = TIFFComputeStrip(tiff_, top, static_cast<uint16_t>(p));
                done = TIFFReadEncodedStrip(tiff_, strip, planes[p].get(), static_cast<tmsize_t>(bytes)) ==
                       static_cast<tmsize_t>(bytes);
            }
            if (!done || !messages_.damage.empty()) return damaged();
        }
        return IoResult();
    }

    IoResult readTiles(uint32_t top, uint32_t count, std::vector<std::unique_ptr<uint8_t[]>>& planes) {
        const Layout& l = layout_;
        uint32_t tileWidth = 0, tileLength = 0;
        TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileLength);
        const size_t line = l.lineBytes();
        const std::string shape = "tiles of " + std::to_string(tileWidth) + " x " + std::to_string(tileLength);
        if (tileWidth == 0 || tileWidth % 16 != 0 || tileLength == 0) return unsupported(shape);
        // Tiles may be larger than the picture, but a few bytes of tags can
        // name tiles of gigabytes for a picture of a few pixels: no tile may
        // take more than twice the picture's plane (or 16 MiB, for small
        // ones). Checked before the product is made, which could not wrap.
        const uint64_t tileRow = (static_cast<uint64_t>(tileWidth) * l.perPlane() * l.bits + 7) / 8;
        const uint64_t most = std::max<uint64_t>(uint64_t(16) << 20, 2 * static_cast<uint64_t>(line) * l.height);
        if (tileRow > most / tileLength)
            return unsupported(shape + " for a picture of " + std::to_string(l.width) + " x " + std::to_string(l.height));
        const tmsize_t tileBytes = static_cast<tmsize_t>(tileRow * tileLength);
        if (TIFFTileSize64(tiff_) != static_cast<uint64_t>(tileBytes)) return unsupported(shape);
        if (tile_.size() != static_cast<size_t>(tileBytes)) {
            try {
                tile_.resize(static_cast<size_t>(tileBytes));
            } catch (const std::bad_alloc&) {
                return IoResult::failure("out of memory");
            }
        }
        for (size_t p = 0; p < planes.size(); ++p)
            for (uint32_t left = 0; left < l.width; left += tileWidth) {
                const uint32_t tile = TIFFComputeTile(tiff_, left, top, 0, static_cast<uint16_t>(p));
                if (TIFFReadEncodedTile(tiff_, tile, tile_.data(), tileBytes) != tileBytes || !messages_.damage.empty())
                    return damaged();
                // Tile widths are multiples of 16 pixels: each tile's row
                // starts on a byte of the picture's row.
                const size_t at = static_cast<size_t>(left) * l.perPlane() * l.bits / 8;
                const size_t take = line - at < tileRow ? line - at : tileRow;
                for (uint32_t r = 0; r < count; ++r)
                    memcpy(planes[p].get() + r * line + at, tile_.data() + r * tileRow, take);
            }
        return IoResult();
    }

    // One stored row to the row handed out. Each colour is worked out as an
    // exact fraction of full scale (a sample of its maximum, a palette entry
    // of 65535, a CMYK colour of the square of its maximum, straight colour
    // divided by its alpha) and rounded to 8 bits once, last: rounding at
    // the file's precision first would move samples of fewer than 8 bits by
    // several levels. Every product fits 64 bits (factors below 2^32).
    void convertRow(const uint8_t* const* planeRows, uint8_t* out) {
        const Layout& l = layout_;
        const uint64_t top = (uint64_t(1) << l.bits) - 1;
        const bool separate = l.planar == PLANARCONFIG_SEPARATE;
        const int32_t channels = info_.channels;
        const int colours = l.alpha >= 0 ? channels - 1 : channels;
        uint64_t v[4];
        const uint64_t scale = l.colour == Colour::Palette ? 65535 : l.colour == Colour::Cmyk ? top * top : top;
        for (uint32_t x = 0; x < l.width; ++x) {
            auto sample = [&](int s) -> uint64_t {
                return separate ? SampleRow(planeRows[s], l.bits)[x]
                                : SampleRow(planeRows[0], l.bits)[static_cast<size_t>(x) * l.samples + s];
            };
            switch (l.colour) {
                case Colour::Grey: v[0] = l.whiteIsZero ? top - sample(0) : sample(0); break;
                case Colour::Palette: {
                    const size_t i = static_cast<size_t>(sample(0));
                    v[0] = l.red[i], v[1] = l.green[i], v[2] = l.blue[i];
                    break;
                }
                case Colour::Rgb: v[0] = sample(0), v[1] = sample(1), v[2] = sample(2); break;
                case Colour::Cmyk: {
                    // As ImageMagick converts: each ink's absence times the black's.
                    const uint64_t k = top - sample(3);
                    for (int c = 0; c < 3; ++c) v[c] = (top - sample(c)) * k;
                    break;
                }
            }
            uint8_t* d = out + static_cast<size_t>(x) * channels;
            if (l.alpha >= 0) {
                const uint64_t a = sample(l.alpha);
                d[colours] = eighths(a, top);
                if (l.associated) {
                    unassociate(v, colours, a, top, scale, d);
                    continue;
                }
            }
            for (int c = 0; c < colours; ++c) d[c] = eighths(v[c], scale);
        }
    }

    // num / scale of full scale as 0..255, rounded.
    static uint8_t eighths(uint64_t num, uint64_t scale) {
        if (num >= scale) return 255;
        return static_cast<uint8_t>((num * 255 + scale / 2) / scale);
    }

    // Associated (premultiplied) colour to straight, rounded: colour c of
    // `scale` under alpha a of `top` is c * top / (scale * a) of full scale,
    // the exact colour a premultiplying writer started from, wherever the
    // alpha left enough of it. Colour above its alpha (or any under alpha 0)
    // is no premultiplied colour at all: it is clamped, and counted.
    void unassociate(const uint64_t* v, int colours, uint64_t a, uint64_t top, uint64_t scale, uint8_t* d) {
        bool clamped = false;
        for (int c = 0; c < colours; ++c) {
            const uint64_t num = v[c] * top, den = scale * a;
            if (num > den) {
                clamped = true;
                d[c] = a == 0 ? 0 : 255;
            } else {
                d[c] = a == 0 ? 0 : static_cast<uint8_t>((num * 255 + den / 2) / den);
            }
        }
        if (clamped) ++clamped_;
    }

    // YCbCr other than JPEG, through libtiff's RGBA reader asked for the
    // file's own orientation, so that it turns no row over.
    IoResult readThroughRgba() {
        char why[1024] = "";
        if (!TIFFRGBAImageOK(tiff_, why)) return unsupported(why);
        TIFFRGBAImage image;
        // Stop at the first strip or tile that cannot be decoded, rather
        // than leave it blank and go on.
        if (!TIFFRGBAImageBegin(&image, tiff_, 1, why)) return unsupported(why);
        image.req_orientation = image.orientation;
        const size_t count = static_cast<size_t>(info_.width) * static_cast<size_t>(info_.height);
        std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[count]);
        bool done = raster && TIFFRGBAImageGet(&image, raster.get(), layout_.width, layout_.height);
        TIFFRGBAImageEnd(&image);
        if (!raster) return IoResult::failure("out of memory");
        if (!done) return damaged();
        for (int32_t y = 0; y < info_.height; ++y) {
            uint8_t* d = pixels_.row(y);
            const uint32_t* s = raster.get() + static_cast<size_t>(y) * static_cast<size_t>(info_.width);
            for (int32_t x = 0; x < info_.width; ++x) {
                *d++ = static_cast<uint8_t>(TIFFGetR(s[x]));
                *d++ = static_cast<uint8_t>(TIFFGetG(s[x]));
                *d++ = static_cast<uint8_t>(TIFFGetB(s[x]));
            }
        }
        return IoResult();
    }

    TIFF* tiff_ = nullptr;
    TiffMessages messages_;
    uint64_t fileSize_ = 0;
    Layout layout_;
    PictureInfo info_;
    PixelBuffer pixels_;
    std::vector<uint8_t> tile_;
    uint64_t clamped_ = 0;
};

// libtiff writes through these on the host's stream, which it positions
// (a TIFF's directory is written after the image and linked from the header).
tmsize_t streamRead(thandle_t h, void* buffer, tmsize_t size) {
    return static_cast<tmsize_t>(fread(buffer, 1, static_cast<size_t>(size), static_cast<FILE*>(h)));
}
tmsize_t streamWrite(thandle_t h, void* buffer, tmsize_t size) {
    return static_cast<tmsize_t>(fwrite(buffer, 1, static_cast<size_t>(size), static_cast<FILE*>(h)));
}
toff_t streamSeek(thandle_t h, toff_t offset, int whence) {
    FILE* f = static_cast<FILE*>(h);
    if (!seekStream(f, static_cast<int64_t>(offset), whence)) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(streamPosition(f));
}
int streamClose(thandle_t) { return 0; }  // the stream is the host's
toff_t streamSize(thandle_t h) {
    FILE* f = static_cast<FILE*>(h);
    int64_t at = streamPosition(f);
    seekStream(f, 0, SEEK_END);
    int64_t end = streamPosition(f);
    seekStream(f, at, SEEK_SET);
    return static_cast<toff_t>(end);
}
int noMap(thandle_t, void**, toff_t*) { return 0; }
void noUnmap(thandle_t, void*, toff_t) {}

class TiffWriter : public PictureWriter {
public:
    ~TiffWriter() override {
        if (tiff_) TIFFCleanup(tiff_);
    }

    IoResult begin(FILE* out, int32_t width, int32_t height, int32_t channels) override {
        TIFFOpenOptions* options = tiffOptions(&messages_);
        if (!options) return IoResult::failure("out of memory");
        tiff_ = TIFFClientOpenExt("output", "w", static_cast<thandle_t>(out), streamRead, streamWrite, streamSeek,
                                  streamClose, streamSize, noMap, noUnmap, options);
        TIFFOpenOptionsFree(options);
        if (!tiff_) return failed("cannot start the TIFF file");
        const bool alpha = channels == 2 || channels == 4;
        TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
        TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(channels));
        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(8));
        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        if (alpha) {
            uint16_t kind = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff_, TIFFTAG_EXTRASAMPLES, 1, &kind);
        }
        TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff_, 0));
        line_.resize(static_cast<size_t>(width) * static_cast<size_t>(channels));
        return IoResult();
    }

    IoResult writeRow(const uint8_t* row) override {
        // libtiff may change the samples it is handed (the predictor works in place).
        memcpy(line_.data(), row, line_.size());
        errno = 0;
        if (TIFFWriteScanline(tiff_, line_.data(), static_cast<uint32_t>(next_++), 0) < 0) return failed("write failed");
        return IoResult();
    }

    IoResult finish() override {
        errno = 0;
        bool done = TIFFFlush(tiff_) == 1;
        TIFFCleanup(tiff_);
        tiff_ = nullptr;
        if (!done) return failed("write failed");
        return IoResult();
    }

private:
    IoResult failed(const char* what) {
        if (errno) return systemFailure(what);
        return IoResult::failure(std::string(what) + (messages_.error.empty() ? "" : ": " + messages_.error));
    }

    TIFF* tiff_ = nullptr;
    TiffMessages messages_;
    int32_t next_ = 0;
    std::vector<uint8_t> line_;
};

}  // namespace

std::unique_ptr<PictureReader> makeTiffReader() { return std::make_unique<TiffReader>(); }

std::unique_ptr<PictureWriter> makeTiffWriter(const std::string&, const WriteOptions&) {
    return std::make_unique<TiffWriter>();
}

}  // namespace sgihost
