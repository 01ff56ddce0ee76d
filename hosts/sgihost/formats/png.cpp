// PNG through libpng. libpng reports errors by longjmp: nothing with a
// destructor lives in the frames it jumps over, so each setjmp sits in a
// function of plain locals and only C objects cross it. A file whose data
// ends early is "file is truncated"; any other error, and any warning of
// libpng's about the image data, is "file is damaged: ..." in its words.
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

namespace sgihost {

namespace {

struct PngErrors {
    char message[160] = "damaged PNG data";
    // The first warning about the image data, once the rows are read;
    // warnings before are about the file's description (colour profiles,
    // text), which the host does not use.
    char damage[160] = "";
    bool readingData = false;
    bool endedEarly = false;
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
        errors->endedEarly = true;
        png_error(png, "file is truncated");
    }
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
        if (file_) fclose(file_);
    }

    IoResult open(const std::string& path, uint64_t maxPixels) override {
        file_ = openFile(path, "rb");
        if (!file_) return systemFailure("cannot open file");
        giveStreamBuffer(file_, kStreamBufferBytes, &buffer_);
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, pngError, pngWarning);
        if (!png_) return IoResult::failure("out of memory");
        pngInfo_ = png_create_info_struct(png_);
        if (!pngInfo_) return IoResult::failure("out of memory");
        PngShape shape{};
        if (!pngReadHeader(png_, pngInfo_, file_, &shape)) return failed();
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
                wide.resize(wideRow * static_cast<size_t>(height));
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
        if (errors_.endedEarly) return IoResult::truncated();
        if (strncmp(errors_.message, "cannot read file", 16) == 0) return IoResult::failure(errors_.message);
        return IoResult::damage(errors_.message);
    }

    FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // file_'s, which it outlives
    png_structp png_ = nullptr;
    png_infop pngInfo_ = nullptr;
    PngErrors errors_;
    PictureInfo info_;
    PixelBuffer pixels_;
};

// ---- writing ----------------------------------------------------------------

bool pngWriteHeader(png_structp png, png_infop info, FILE* file, png_uint_32 width, png_uint_32 height, int channels,
                    int level, int strategy) {
    if (setjmp(png_jmpbuf(png))) return false;
    static const int kColourTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                       PNG_COLOR_TYPE_RGB_ALPHA};
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, kColourTypes[channels], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    // The fast levels: trying every filter on every row and searching for
    // long matches cost more than they save once speed is what was asked.
    if (level == 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    if (level == 1 || level == 2) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_compression_strategy(png, Z_RLE);
    }
    if (strategy >= 0) png_set_compression_strategy(png, strategy);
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
    const int depth = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
    png_set_IHDR(png, info, width, height, depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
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
// they come once their first rows (kLookBytes) are seen, so that a load
// holds those whatever the picture's size.
constexpr size_t kHeldBytes = size_t(2) << 20;

// The zlib levels unless one is asked for, chosen by measurement on the
// batch benchmark's pictures (photo-like, flat and noise, grey to RGBA):
// level 4 makes files of full colour a little smaller than zlib's default
// level 6, and other tools' default files, in a third of the time (level 3
// costs 5 % more bytes); a palette's indices are a third or a quarter of
// the bytes, and level 9 costs little more there while it saves 10 %.
constexpr int kTrueColourLevel = 4;
constexpr int kPaletteLevel = 9;

// Unless a level is asked for, the strategy of zlib at level 4 is chosen
// by the picture (libpng's own is Z_FILTERED, which it takes for filtered
// rows). A grainy picture (a photograph, noise) gets runs only (Z_RLE):
// after the filters its grain leaves deflate's search for repeated strings
// little to find, and on the photo-like pictures of the batch benchmark and
// tiles cut from one that makes files 2 % smaller than Z_FILTERED (3 to 4 %
// smaller than ImageMagick's), in under half the time; on photographs
// decoded from JPEG the files stay the size they were. Other pictures
// (screenshots, diagrams, flat grey pictures, which a palette does not
// take) get the whole search (Z_DEFAULT_STRATEGY): outlines and text repeat
// there, and their files are 3 to 12 % smaller than with Z_FILTERED.
// Told apart by the share of samples equal to the one to their left, in
// what is held: a fifth in photo-like grain, a tenth to a half in
// photographs, more than four fifths in the flat pictures and screenshots
// measured.
bool looksGrainy(const uint8_t* samples, size_t count, int32_t channels) {
    const size_t step = static_cast<size_t>(channels);
    size_t same = 0;
    for (size_t i = step; i < count; ++i) same += samples[i] == samples[i - step];
    return 2 * same < count;
}

// What a picture that is not held whole is judged by: its first rows, held
// until they make this much (one row at least).
constexpr size_t kLookBytes = size_t(64) << 10;

class PngWriter : public PictureWriter {
public:
    explicit PngWriter(const WriteOptions& options)
        : level_(options.pngLevel >= 0 ? options.pngLevel : kTrueColourLevel),
          paletteLevel_(options.pngLevel >= 0 ? options.pngLevel : kPaletteLevel),
          chooseByPicture_(options.pngLevel < 0) {}
    ~PngWriter() override {
        if (png_) png_destroy_write_struct(&png_, &pngInfo_);
    }

    IoResult begin(FILE* out, int32_t width, int32_t height, int32_t channels) override {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors_, pngError, pngWarning);
        if (!png_) return IoResult::failure("out of memory");
        pngInfo_ = png_create_info_struct(png_);
        if (!pngInfo_) return IoResult::failure("out of memory");
        out_ = out;
        width_ = width;
        height_ = height;
        channels_ = channels;
        const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
        if (channels >= 3 && rowBytes * static_cast<size_t>(height) <= kHeldBytes) {
            held_.reserve(rowBytes * static_cast<size_t>(height));
            return IoResult();
        }
        lookRows_ = static_cast<int32_t>(std::min<size_t>(std::max<size_t>(kLookBytes / rowBytes, 1),
                                                          static_cast<size_t>(height)));
        held_.reserve(rowBytes * static_cast<size_t>(lookRows_));
        return IoResult();
    }

    IoResult writeRow(const uint8_t* row) override {
        const size_t rowBytes = static_cast<size_t>(width_) * static_cast<size_t>(channels_);
        if (!streaming_) {
            held_.insert(held_.end(), row, row + rowBytes);
            if (lookRows_ > 0)
                return held_.size() < rowBytes * static_cast<size_t>(lookRows_) ? IoResult() : writeHeldRows();
            for (int32_t x = 0; x < width_ && !palette_.full(); ++x) palette_.add(colourAt(row, x));
            return IoResult();
        }
        errno = 0;
        return fails(pngWriteRow(png_, row));
    }

    IoResult finish() override {
        if (!streaming_) {
            IoResult written = lookRows_ > 0 || palette_.full() ? writeHeldRows() : writePalette();
            if (!written.ok) return written;
        }
        errno = 0;
        return fails(pngWriteEnd(png_, pngInfo_));
    }

private:
    uint32_t colourAt(const uint8_t* row, int32_t x) const {
        const uint8_t* p = row + static_cast<size_t>(x) * static_cast<size_t>(channels_);
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(channels_ == 4 ? p[3] : 255) << 24);
    }

    // The rows held so far (all of them, or the first ones), and the rest
    // as they come.
    IoResult writeHeldRows() {
        streaming_ = true;
        const int strategy =
            !chooseByPicture_ ? -1 : looksGrainy(held_.data(), held_.size(), channels_) ? Z_RLE : Z_DEFAULT_STRATEGY;
        errno = 0;
        IoResult started = fails(pngWriteHeader(png_, pngInfo_, out_, static_cast<png_uint_32>(width_),
                                                static_cast<png_uint_32>(height_), channels_, level_, strategy));
        const size_t rowBytes = static_cast<size_t>(width_) * static_cast<size_t>(channels_);
        for (size_t at = 0; started.ok && at < held_.size(); at += rowBytes) {
            errno = 0;
            started = fails(pngWriteRow(png_, held_.data() + at));
        }
        std::vector<uint8_t>().swap(held_);
        return started;
    }

    IoResult writePalette() {
        // The colours with alpha first, so that the alpha table ends with
        // the last of them; a picture with an alpha channel keeps one even
        // when every pixel is opaque, so that readers still see its alpha.
        uint32_t ordered[256];
        int n = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < palette_.count(); ++i) {
                const bool opaque = (palette_.colour(i) >> 24) == 255;
                if (opaque == (pass == 1)) ordered[n++] = palette_.colour(i);
            }
        palette_.reorder(ordered);
        png_color colours[256];
        png_byte alphas[256];
        int alphaCount = 0;
        for (int i = 0; i < n; ++i) {
            colours[i].red = static_cast<png_byte>(ordered[i]);
            colours[i].green = static_cast<png_byte>(ordered[i] >> 8);
            colours[i].blue = static_cast<png_byte>(ordered[i] >> 16);
            alphas[i] = static_cast<png_byte>(ordered[i] >> 24);
            if (alphas[i] != 255) alphaCount = i + 1;
        }
        if (channels_ == 4 && alphaCount == 0) alphaCount = 1;
        errno = 0;
        IoResult started = fails(pngWritePaletteHeader(png_, pngInfo_, out_, static_cast<png_uint_32>(width_),
                                                       static_cast<png_uint_32>(height_), paletteLevel_, colours, alphas, n,
                                                       alphaCount));
        streaming_ = true;
        const size_t rowBytes = static_cast<size_t>(width_) * static_cast<size_t>(channels_);
        std::vector<uint8_t> indices(static_cast<size_t>(width_));
        for (int32_t y = 0; started.ok && y < height_; ++y) {
            const uint8_t* row = held_.data() + static_cast<size_t>(y) * rowBytes;
            for (int32_t x = 0; x < width_; ++x) indices[x] = palette_.indexOf(colourAt(row, x));
            errno = 0;
            started = fails(pngWriteRow(png_, indices.data()));
        }
        return started;
    }

    // libpng's own text for a failed fwrite is vague; errno is not.
    IoResult fails(bool done) {
        if (done) return IoResult();
        return errno ? systemFailure("write failed") : IoResult::failure(errors_.message);
    }

    int level_, paletteLevel_;
    bool chooseByPicture_;
    png_structp png_ = nullptr;
    png_infop pngInfo_ = nullptr;
    PngErrors errors_;
    FILE* out_ = nullptr;
    int32_t width_ = 0, height_ = 0, channels_ = 0;
    bool streaming_ = false;
    int32_t lookRows_ = 0;  // rows held to choose the compression by, where the picture is not held whole
    std::vector<uint8_t> held_;
    Palette palette_;
};

}  // namespace

std::unique_ptr<PictureReader> makePngReader() { return std::make_unique<PngReader>(); }

const char* pngLevelHelp() {
    return "zlib level of PNG output, 0 (stored) to 9 (smallest); default 4, with zlib's strategy chosen by the "
           "picture";
}

std::unique_ptr<PictureWriter> makePngWriter(const std::string&, const WriteOptions& options) {
    return std::make_unique<PngWriter>(options);
}

}  // namespace sgihost
