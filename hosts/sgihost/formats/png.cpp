// PNG: read through libpng; written here, the image data deflated in bands
// on the run's cores (png_deflate.h), or by libpng where --png-level is
// given with one thread. libpng reports errors by longjmp: nothing with a
// destructor lives in the frames it jumps over, so each setjmp sits in a
// function of plain locals and only C objects cross it. A file whose data
// ends early is "file is truncated"; a read that fails is the system's
// reason; any other error, and any warning of libpng's about the image
// data, is "file is damaged: ..." in its words.
#include <errno.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "hosts/sgihost/formats/codecs.h"
#include "hosts/common/pictures/samples.h"
#include "hosts/common/pictures/pixel_buffer.h"
#include "hosts/common/files/system_files.h"
#include "hosts/sgihost/formats/png_deflate.h"
#include "hosts/sgihost/formats/read_stream.h"
#include "hosts/sgihost/formats/work_share.h"

namespace sgihost {

namespace {

// What stopped a read: the file's bytes, their end, or the system.
enum class PngFailure { Damage, EndedEarly, ReadFailed };

struct PngErrors {
    char message[160] = "damaged PNG data";
    PngFailure kind = PngFailure::Damage;
    // The first warning about the image data, once the rows are read;
    // warnings before are about the file's description (colour profiles,
    // text), which the host does not use.
    char damage[160] = "";
    bool readingData = false;
};

void pngError(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    snprintf(errors->message, sizeof errors->message, "%s", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    if (!errors || !errors->readingData || errors->damage[0]) return;
    // "tEXt: ...": a chunk whose name starts in lower case is ancillary,
    // and nothing of the pixels.
    const bool ancillary = strlen(message) > 5 && message[4] == ':' && message[0] >= 'a' && message[0] <= 'z';
    if (!ancillary) snprintf(errors->damage, sizeof errors->damage, "%s", message);
}

// Reads for libpng, telling an end of the file apart from a failed read
// (libpng's own reader says "Read Error" for both).
void pngRead(png_structp png, png_bytep data, size_t length) {
    FILE* file = static_cast<FILE*>(png_get_io_ptr(png));
    if (fread(data, 1, length, file) == length) return;
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    if (feof(file)) {
        errors->kind = PngFailure::EndedEarly;
        png_error(png, "file is truncated");
    }
    errors->kind = PngFailure::ReadFailed;
    // No object with a destructor may live here: png_error jumps out.
    char why[160];
    snprintf(why, sizeof why, "cannot read file: %s", strerror(errno));
    png_error(png, why);
}

// ---- reading ----------------------------------------------------------------

struct PngShape {
    uint32_t width, height;
    int channels, depth, passes;
};

bool pngReadHeader(png_structp png, png_infop info, FILE* file, PngShape* shape) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, file, pngRead);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    int colourType = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    shape->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    shape->width = png_get_image_width(png, info);
    shape->height = png_get_image_height(png, info);
    shape->channels = png_get_channels(png, info);
    shape->depth = png_get_bit_depth(png, info);
    return true;
}

bool pngReadRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

bool pngReadAll(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

bool pngReadEnd(png_structp png) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_end(png, nullptr);
    return true;
}

class PngReader : public PictureReader {
public:
    ~PngReader() override {
        if (png_) png_destroy_read_struct(&png_, &pngInfo_, nullptr);
    }

    IoResult open(const std::string& path, uint64_t maxPixels) override {
        IoResult opened = file_.open(path);
        if (!opened.ok) return opened;
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, pngError, pngWarning);
        if (!png_) return IoResult::failure("out of memory");
        pngInfo_ = png_create_info_struct(png_);
        if (!pngInfo_) return IoResult::failure("out of memory");
        PngShape shape{};
        if (!pngReadHeader(png_, pngInfo_, file_.get(), &shape)) return failed();
        if (shape.channels < 1 || shape.channels > 4 || (shape.depth != 8 && shape.depth != 16))
            return IoResult::failure("unsupported PNG layout");
        IoResult fits = checkPictureSize(shape.width, shape.height, maxPixels);
        if (!fits.ok) return fits;
        info_.width = static_cast<int32_t>(shape.width);
        info_.height = static_cast<int32_t>(shape.height);
        info_.channels = shape.channels;
        info_.sourceBits = shape.depth;
        if (!pixels_.allocate(info_.width, info_.height, info_.channels)) return IoResult::failure("out of memory");

        // Rows as they come, through one row of 16-bit samples when the file
        // has them; an interlaced file needs every row at once.
        const size_t samples = pixels_.rowBytes();
        const int32_t height = info_.height;
        errors_.readingData = true;
        if (shape.passes > 1) {
            size_t wideRow = samples * (shape.depth / 8);
            std::vector<uint8_t> wide;
            std::vector<png_bytep> rows(static_cast<size_t>(height));
            if (shape.depth == 16) {
                size_t wideBytes = 0;
                if (!checkedBytes(wideRow, static_cast<uint64_t>(height), SIZE_MAX, &wideBytes))
                    return IoResult::failure("out of memory");
                wide.resize(wideBytes);
                for (int32_t y = 0; y < height; ++y) rows[y] = wide.data() + static_cast<size_t>(y) * wideRow;
            } else {
                for (int32_t y = 0; y < height; ++y) rows[y] = pixels_.row(y);
            }
            if (!pngReadAll(png_, rows.data())) return failed();
            if (shape.depth == 16)
                for (int32_t y = 0; y < height; ++y) narrowSamples16(rows[y], pixels_.row(y), samples, 65535);
        } else {
            std::vector<uint8_t> wide(shape.depth == 16 ? samples * 2 : 0);
            for (int32_t y = 0; y < height; ++y) {
                png_bytep target = shape.depth == 16 ? wide.data() : pixels_.row(y);
                if (!pngReadRow(png_, target)) return failed();
                if (shape.depth == 16) narrowSamples16(wide.data(), pixels_.row(y), samples, 65535);
            }
        }
        if (!pngReadEnd(png_)) return failed();
        if (errors_.damage[0]) return IoResult::damage(errors_.damage);
        return IoResult();
    }

    const PictureInfo& info() const override { return info_; }

    IoResult readRow(int32_t y, uint8_t* row) override {
        memcpy(row, pixels_.row(y), pixels_.rowBytes());
        return IoResult();
    }

private:
    IoResult failed() const {
        switch (errors_.kind) {
            case PngFailure::EndedEarly:
                return IoResult::truncated();
            case PngFailure::ReadFailed:
                return IoResult::failure(errors_.message);
            case PngFailure::Damage:
                break;
        }
        return IoResult::damage(errors_.message);
    }

    ReadStream file_;  // closed after libpng's reader is destroyed
    png_structp png_ = nullptr;
    png_infop pngInfo_ = nullptr;
    PngErrors errors_;
    PictureInfo info_;
    PixelBuffer pixels_;
};

// ---- writing ----------------------------------------------------------------

// What --png-level N asks for, the same rule for libpng's writer and the
// bands: no filter and zlib's whole search at 0; the Sub filter and runs
// only at 1 and 2 (trying every filter on every row and searching for long
// matches cost more than they save once speed is what was asked); else
// every filter, with Z_FILTERED. zlib's memLevel is libpng's, 8.
DeflateSettings settingsForLevel(int level) {
    if (level == 0) return {0, Z_DEFAULT_STRATEGY, 8, RowFilters::None, 0};
    if (level <= 2) return {level, Z_RLE, 8, RowFilters::Sub, 0};
    return {level, Z_FILTERED, 8, RowFilters::Adaptive, 0};
}

// A palette picture's bits per index: the fewest that hold its count.
int paletteDepth(int count) { return count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8; }

// The strategies are those libpng takes of itself for those filters
// (Z_DEFAULT_STRATEGY unfiltered, Z_FILTERED filtered), Z_RLE besides.
bool pngWriteHeader(png_structp png, png_infop info, FILE* file, png_uint_32 width, png_uint_32 height, int channels,
                    const DeflateSettings& settings) {
    if (setjmp(png_jmpbuf(png))) return false;
    static const int kColourTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                       PNG_COLOR_TYPE_RGB_ALPHA};
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, kColourTypes[channels], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, settings.level);
    if (settings.filters == RowFilters::None) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    if (settings.filters == RowFilters::Sub) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_strategy(png, settings.strategy);
    png_write_info(png, info);
    return true;
}

bool pngWriteRow(png_structp png, png_const_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_row(png, row);
    return true;
}

bool pngWriteEnd(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, info);
    return true;
}

bool pngWritePaletteHeader(png_structp png, png_infop info, FILE* file, png_uint_32 width, png_uint_32 height,
                           int level, const png_color* colours, const png_byte* alphas, int count, int alphaCount) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, paletteDepth(count), PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, count);
    if (alphaCount > 0) png_set_tRNS(png, info, alphas, alphaCount, nullptr);
    png_set_compression_level(png, level);
    // Filters work on bytes of indices, where they mostly make the data worse.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_set_packing(png);  // one index a byte in, packed to the bit depth
    return true;
}

// The colours of a picture while there are at most 256 of them, each with
// its index, in a small open-addressed table.
class Palette {
public:
    // False once the picture has more colours than a palette holds.
    bool add(uint32_t colour) {
        if (full_) return false;
        uint32_t at = hash(colour);
        while (used_[at]) {
            if (keys_[at] == colour) return true;
            at = (at + 1) & (kSlots - 1);
        }
        if (count_ == 256) {
            full_ = true;
            return false;
        }
        used_[at] = true;
        keys_[at] = colour;
        colours_[count_++] = colour;
        return true;
    }
    int count() const { return count_; }
    bool full() const { return full_; }
    uint32_t colour(int i) const { return colours_[i]; }
    void reorder(const uint32_t* colours) {
        for (int i = 0; i < count_; ++i) colours_[i] = colours[i];
        for (int i = 0; i < count_; ++i) indexOf_[slotOf(colours_[i])] = static_cast<uint8_t>(i);
    }
    uint8_t indexOf(uint32_t colour) const { return indexOf_[slotOf(colour)]; }

private:
    static constexpr uint32_t kSlots = 1024;
    static uint32_t hash(uint32_t c) { return (c * 2654435761u) >> 22; }
    uint32_t slotOf(uint32_t colour) const {
        uint32_t at = hash(colour);
        while (keys_[at] != colour) at = (at + 1) & (kSlots - 1);
        return at;
    }
    bool used_[kSlots] = {};
    uint32_t keys_[kSlots] = {};
    uint8_t indexOf_[kSlots] = {};
    uint32_t colours_[256] = {};
    int count_ = 0;
    bool full_ = false;
};

// A colour picture whose rows fit this is held until its last row, so that
// one of at most 256 colours (a flat picture, a diagram, a sprite) can be
// written with a palette, as other tools' default PNG output is: several
// times smaller, and lossless. Larger pictures, and grey ones, stream as
// they come.
constexpr size_t kHeldBytes = size_t(2) << 20;

// The zlib settings unless --png-level asks for a level, chosen on the
// benchmark's camera photographs and synthetic pictures (renders, stripes,
// scanned text, masks; bench/photos.sh; the figures are in
// docs/performance.md): level 7 with Z_FILTERED and zlib's largest hash
// (memLevel 9) is the least that keeps the photographs' files no larger
// than other tools' default ones, and it makes the synthetic pictures'
// smaller than the lower levels did; the levels above cost far more time
// than they save bytes. Z_FILTERED does as well as the whole search or
// better on nearly all of them, and Z_RLE, which costs least, makes
// photographs larger. The time is spread over the cores (png_deflate.h). A
// palette's indices, unfiltered, take level 9, which costs little on bytes
// that few.
const DeflateSettings kTrueColour = {7, Z_FILTERED, 9, RowFilters::Adaptive, 0};
const DeflateSettings kPaletteIndices = {9, Z_DEFAULT_STRATEGY, 9, RowFilters::None, 0};

// A picture under a megapixel is a small share of any set's bytes, and most
// often one of many in a batch, where every core has a file of its own and
// each file's CPU time is the batch's speed: its grainy bands take level 4
// with runs only, which costs a fraction of level 7's time for a little
// more of their bytes; its flat bands (text, logos, outlines) keep level 7,
// where they gain most and cost least (the figures: docs/performance.md).
constexpr uint64_t kSmallPicturePixels = 1000000;
const DeflateSettings kSmallTrueColour = {7, Z_FILTERED, 9, RowFilters::Adaptive, 4};

// The PNG writer. Unless --png-level is given with a single thread, the
// file is written here, its image data by BandedDeflate on the run's
// cores, the same file for any number of them; with --png-level on one
// thread libpng writes it: the bytes libpng writes at that level.
class PngWriter : public PictureWriter {
public:
    explicit PngWriter(const WriteOptions& options)
        : level_(options.pngLevel), share_(options.share),
          throughLibpng_(options.pngLevel >= 0 && (!options.share || options.share->cores() <= 1)) {}
    ~PngWriter() override {
        deflate_.reset();
        if (png_) png_destroy_write_struct(&png_, &pngInfo_);
    }

    IoResult begin(FILE* out, int32_t width, int32_t height, int32_t channels) override {
        if (throughLibpng_) {
            png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors_, pngError, pngWarning);
            if (!png_) return IoResult::failure("out of memory");
            pngInfo_ = png_create_info_struct(png_);
            if (!pngInfo_) return IoResult::failure("out of memory");
        }
        out_ = out;
        width_ = width;
        height_ = height;
        channels_ = channels;
        size_t heldBytes = 0;
        holding_ = channels >= 3 && checkedBytes(static_cast<uint64_t>(width) * static_cast<uint64_t>(channels),
                                                 static_cast<uint64_t>(height), kHeldBytes, &heldBytes);
        if (holding_) held_.reserve(heldBytes);
        return IoResult();
    }

    IoResult writeRow(const uint8_t* row) override {
        if (holding_) {
            const size_t rowBytes = static_cast<size_t>(width_) * static_cast<size_t>(channels_);
            held_.insert(held_.end(), row, row + rowBytes);
            for (int32_t x = 0; x < width_ && !palette_.full(); ++x) palette_.add(colourAt(row, x));
            return IoResult();
        }
        if (!started_) {
            IoResult started = start(false);
            if (!started.ok) return started;
        }
        return putRow(row);
    }

    IoResult finish() override {
        if (holding_) {
            holding_ = false;
            const bool indexed = !palette_.full();
            IoResult written = start(indexed);
            const size_t rowBytes = static_cast<size_t>(width_) * static_cast<size_t>(channels_);
            for (int32_t y = 0; written.ok && y < height_; ++y) written = putRow(held_.data() + static_cast<size_t>(y) * rowBytes);
            std::vector<uint8_t>().swap(held_);
            if (!written.ok) return written;
        }
        if (throughLibpng_) {
            errno = 0;
            return fails(pngWriteEnd(png_, pngInfo_));
        }
        IoResult ended = deflate_->finish();
        if (!ended.ok) return ended;
        return chunk("IEND", nullptr, 0);
    }

private:
    uint32_t colourAt(const uint8_t* row, int32_t x) const {
        const uint8_t* p = row + static_cast<size_t>(x) * static_cast<size_t>(channels_);
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(channels_ == 4 ? p[3] : 255) << 24);
    }

    // The file's head: with a palette of the colours held, or with the
    // picture's own samples.
    IoResult start(bool indexed) {
        started_ = true;
        indexed_ = indexed;
        png_color colours[256];
        png_byte alphas[256];
        int alphaCount = 0;
        if (indexed) orderPalette(colours, alphas, &alphaCount);
        const int count = palette_.count();
        if (throughLibpng_) {
            errno = 0;
            if (indexed)
                return fails(pngWritePaletteHeader(png_, pngInfo_, out_, static_cast<png_uint_32>(width_),
                                                   static_cast<png_uint_32>(height_), level_, colours, alphas, count,
                                                   alphaCount));
            return fails(pngWriteHeader(png_, pngInfo_, out_, static_cast<png_uint_32>(width_),
                                        static_cast<png_uint_32>(height_), channels_, settingsForLevel(level_)));
        }
        static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        static const uint8_t kColourTypes[] = {0, 0, 4, 2, 6};
        errno = 0;
        if (fwrite(kSignature, 1, 8, out_) != 8) return systemFailure("write failed");
        uint8_t header[13];
        putBigEndian32(header, static_cast<uint32_t>(width_));
        putBigEndian32(header + 4, static_cast<uint32_t>(height_));
        header[8] = static_cast<uint8_t>(indexed ? paletteDepth(count) : 8);
        header[9] = indexed ? 3 : kColourTypes[channels_];
        header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, not interlaced
        IoResult written = chunk("IHDR", header, sizeof header);
        size_t rowBytes = static_cast<size_t>(width_) * static_cast<size_t>(channels_);
        size_t pixelBytes = static_cast<size_t>(channels_);
        const bool small = static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_) < kSmallPicturePixels;
        DeflateSettings settings = level_ >= 0 ? settingsForLevel(level_) : small ? kSmallTrueColour : kTrueColour;
        if (indexed) {
            uint8_t entries[3 * 256];
            for (int i = 0; i < count; ++i) {
                entries[3 * i] = colours[i].red;
                entries[3 * i + 1] = colours[i].green;
                entries[3 * i + 2] = colours[i].blue;
            }
            if (written.ok) written = chunk("PLTE", entries, 3 * static_cast<size_t>(count));
            if (written.ok && alphaCount > 0) written = chunk("tRNS", alphas, static_cast<size_t>(alphaCount));
            const size_t bits = static_cast<size_t>(width_) * static_cast<size_t>(paletteDepth(count));
            rowBytes = (bits + 7) / 8;
            pixelBytes = 1;
            settings = kPaletteIndices;
            if (level_ >= 0) settings.level = level_;
            indices_.assign(rowBytes, 0);
        }
        if (!written.ok) return written;
        deflate_.reset(new BandedDeflate(out_, rowBytes, pixelBytes, height_, settings, share_));
        return IoResult();
    }

    // Colours with alpha first, so that the alpha table ends with the last
    // of them; a picture with an alpha channel keeps one even when every
    // pixel is opaque, so that readers still see its alpha.
    void orderPalette(png_color* colours, png_byte* alphas, int* alphaCount) {
        uint32_t ordered[256];
        int n = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < palette_.count(); ++i) {
                const bool opaque = (palette_.colour(i) >> 24) == 255;
                if (opaque == (pass == 1)) ordered[n++] = palette_.colour(i);
            }
        palette_.reorder(ordered);
        *alphaCount = 0;
        for (int i = 0; i < n; ++i) {
            colours[i].red = static_cast<png_byte>(ordered[i]);
            colours[i].green = static_cast<png_byte>(ordered[i] >> 8);
            colours[i].blue = static_cast<png_byte>(ordered[i] >> 16);
            alphas[i] = static_cast<png_byte>(ordered[i] >> 24);
            if (alphas[i] != 255) *alphaCount = i + 1;
        }
        if (channels_ == 4 && *alphaCount == 0) *alphaCount = 1;
    }

    IoResult putRow(const uint8_t* row) {
        if (indexed_) {
            // libpng packs the indices itself (png_set_packing); here they
            // are packed to the depth, the first pixel in the high bits.
            const int depth = throughLibpng_ ? 8 : paletteDepth(palette_.count());
            if (indices_.size() < static_cast<size_t>(width_)) indices_.resize(static_cast<size_t>(width_));
            memset(indices_.data(), 0, indices_.size());
            for (int32_t x = 0; x < width_; ++x) {
                const unsigned index = palette_.indexOf(colourAt(row, x));
                const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(depth);
                indices_[bit / 8] |= static_cast<uint8_t>(index << (8 - depth - bit % 8));
            }
            row = indices_.data();
        }
        if (throughLibpng_) {
            errno = 0;
            return fails(pngWriteRow(png_, row));
        }
        return deflate_->row(row);
    }

    IoResult chunk(const char* type, const uint8_t* data, size_t bytes) {
        if (writePngChunk(out_, type, data, bytes)) return IoResult();
        return errno ? systemFailure("write failed") : IoResult::failure("write failed");
    }

    // libpng's own text for a failed fwrite is vague; errno is not.
    IoResult fails(bool done) {
        if (done) return IoResult();
        return errno ? systemFailure("write failed") : IoResult::failure(errors_.message);
    }

    const int level_;  // --png-level; -1: not given
    WorkShare* share_;
    const bool throughLibpng_;
    png_structp png_ = nullptr;
    png_infop pngInfo_ = nullptr;
    PngErrors errors_;
    FILE* out_ = nullptr;
    int32_t width_ = 0, height_ = 0, channels_ = 0;
    bool holding_ = false;  // every row held, to see whether a palette takes the picture
    bool started_ = false;
    bool indexed_ = false;
    std::vector<uint8_t> held_;
    std::vector<uint8_t> indices_;  // a row of them
    Palette palette_;
    std::unique_ptr<BandedDeflate> deflate_;
};

}  // namespace

std::unique_ptr<PictureReader> makePngReader() { return std::make_unique<PngReader>(); }

const char* pngLevelHelp() {
    return "zlib level of PNG output, 0 (stored) to 9 (smallest); by default level 7 with Z_FILTERED (the grainy "
           "parts of a picture under a megapixel at level 4 with runs only), each row's filter chosen by the fewest "
           "bits, the rows deflated in bands on every core, the same file for any --jobs. With a level and --jobs 1 "
           "the file is the bytes libpng writes at that level; with more jobs the bands are deflated side by side, "
           "the same file for any number of jobs from 2";
}

std::unique_ptr<PictureWriter> makePngWriter(const std::string&, const WriteOptions& options) {
    return std::make_unique<PngWriter>(options);
}

}  // namespace sgihost
