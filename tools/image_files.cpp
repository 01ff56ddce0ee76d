/*
 * Reads PNG, PAM and PNM files into an Image and writes an Image back as one of them. Readers are
 * chosen by the file's first bytes, writers by the OutputKind that a path's ending selects. A
 * reader parses the header, checks the size, and only then fills the pixels, scaling samples to 8
 * bits; an unscaled or narrow binary raster may be mapped instead of read. Failures travel as
 * IoResult, with libpng's long jumps and std::bad_alloc turned into one on the way out.
 */
#include "tools/image_files.h"

#include <ctype.h>
#include <errno.h>
#include <setjmp.h>
#include <string.h>
#include <sys/stat.h>

#include <png.h>
#include <zlib.h>

#include <memory>
#include <new>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace sgihost {

namespace {

// SGI holds at most 32767 x 32767 x 4 bytes; nothing the host handles needs
// more, and a damaged header must not make it try.
constexpr uint64_t kMaxPixelBytes = 4ull << 30;

// Reads errno, so it must be called before any other library call can change it.
std::string systemError(const char* what) { return std::string(what) + ": " + strerror(errno); }

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Callers pass 32-bit sizes, so width * height fits in 64 bits. Dividing the limit avoids a
// further product that might not: with 4 channels, 2^30 pixels are the most allowed. The channel
// count must not be zero.
bool sizeFits(uint64_t width, uint64_t height, uint64_t channels) {
    return width > 0 && height > 0 && width <= kMaxPixelBytes && height <= kMaxPixelBytes &&
           width * height <= kMaxPixelBytes / channels;
}

// ---- PNG ------------------------------------------------------------------
//
// libpng reports errors by longjmp. Nothing with a destructor lives in the
// frames it jumps over: each setjmp sits in a function of plain locals.

struct PngErrors {
    char message[160] = "damaged PNG data";
};

// libpng requires that an error handler does not return. The text is copied into the caller's
// PngErrors before the jump, because the message may not outlive the frames that are left behind.
void pngError(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    snprintf(errors->message, sizeof errors->message, "%s", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

struct PngShape {
    uint32_t width, height;
    int channels, depth;
};

// Reads the header and asks libpng for samples of 8 or 16 bits with palettes and transparency
// expanded. False means an error jumped back here, with the text already in PngErrors.
bool pngReadHeader(png_structp png, png_infop info, FILE* file, PngShape* shape) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // Lifts libpng's own default limit on dimensions. The new bound is the largest int32_t, so the
    // later casts of width and height keep their values; sizeFits then limits the total.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    int colourType = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_interlace_handling(png);
    // Applies the requests above to info, so the queries below describe the rows as they will be
    // delivered: a 4-bit palette file with transparency reports 4 channels of 8 bits.
    png_read_update_info(png, info);
    shape->width = png_get_image_width(png, info);
    shape->height = png_get_image_height(png, info);
    shape->channels = png_get_channels(png, info);
    shape->depth = png_get_bit_depth(png, info);
    return true;
}

bool pngReadRows(png_structp png, png_bytepp rows) {
    // The jump target set in pngReadHeader died when that function returned, so each function that
    // calls into libpng this way sets its own.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

// Rounds v / maxval to 0..255; values above maxval count as maxval.
inline uint8_t scaleSample(uint32_t v, uint32_t maxval) {
    // Also keeps the result within a byte. Below it, half of maxval rounds to nearest: 5 of 9
    // gives (1275 + 4) / 9 = 142. The largest product, 65534 * 255, fits in 32 bits.
    if (v >= maxval) return 255;
    return static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
}

IoResult readPng(FILE* file, bool bottomUp, Image* image) {
    PngErrors errors;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, pngError, pngWarning);
    if (!png) return IoResult::failure("out of memory");
    png_infop info = png_create_info_struct(png);
    // Frees the libpng structures on every return and when an allocation throws. It holds the
    // addresses of the pointers, so it also works while info is null.
    struct Guard {
        png_structp* png;
        png_infop* info;
        ~Guard() { png_destroy_read_struct(png, info, nullptr); }
    } guard{&png, &info};
    if (!info) return IoResult::failure("out of memory");

    PngShape shape{};
    if (!pngReadHeader(png, info, file, &shape)) return IoResult::failure(errors.message);
    if (shape.channels < 1 || shape.channels > 4 || (shape.depth != 8 && shape.depth != 16))
        return IoResult::failure("unsupported PNG layout");
    // The factor 2 covers the two-byte samples of a 16-bit file, which are held for the whole
    // picture at once.
    if (!sizeFits(shape.width, shape.height, static_cast<uint64_t>(shape.channels) * 2))
        return IoResult::failure("image too large");

    image->allocate(static_cast<int32_t>(shape.width), static_cast<int32_t>(shape.height), shape.channels);
    image->bottomUp = bottomUp;
    const int32_t height = image->height;
    // libpng fills rows[0] with the top row of the picture. Bottom-up order comes from the
    // pointers alone: with 3 rows, rows[0] then points at memory row 2.
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    std::vector<uint8_t> wide;
    // Interlaced files visit rows in several passes, so 16-bit data is gathered in full here and
    // narrowed only after the last pass.
    if (shape.depth == 16) {
        size_t wideRow = image->rowBytes() * 2;
        wide.resize(wideRow * static_cast<size_t>(height));
        for (int32_t y = 0; y < height; ++y) rows[y] = wide.data() + static_cast<size_t>(y) * wideRow;
    } else {
        for (int32_t y = 0; y < height; ++y) rows[y] = image->row(bottomUp ? height - 1 - y : y);
    }
    if (!pngReadRows(png, rows.data())) return IoResult::failure(errors.message);
    if (shape.depth == 16) {
        size_t samples = image->rowBytes();
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* s = rows[y];
            uint8_t* d = image->row(bottomUp ? height - 1 - y : y);
            // PNG stores the high byte first: 0x12 0x34 is 4660, which scales to 18.
            for (size_t i = 0; i < samples; ++i) d[i] = scaleSample((s[2 * i] << 8) | s[2 * i + 1], 65535);
        }
    }
    return IoResult();
}

// Writes the whole picture as 8-bit samples, top row first. Like the reading functions it keeps
// only plain locals, since an error jumps back to its start.
bool pngWriteAll(png_structp png, png_infop info, FILE* file, const Image& image, int level) {
    if (setjmp(png_jmpbuf(png))) return false;
    // Indexed by channel count, so the image must have 1 to 4 channels; entry 0 only fills the
    // gap.
    static const int kColourTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                       PNG_COLOR_TYPE_RGB_ALPHA};
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 kColourTypes[image.channels], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A negative level keeps libpng's default compression.
    if (level >= 0) png_set_compression_level(png, level);
    // The fast levels: trying every filter on every row and searching for
    // long matches cost more than they save once speed is what was asked.
    if (level == 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    if (level == 1 || level == 2) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_compression_strategy(png, Z_RLE);
    }
    png_write_info(png, info);
    for (int32_t y = 0; y < image.height; ++y) png_write_row(png, image.pictureRow(y));
    png_write_end(png, info);
    return true;
}

IoResult writePng(FILE* file, const Image& image, int level) {
    PngErrors errors;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, pngError, pngWarning);
    if (!png) return IoResult::failure("out of memory");
    png_infop info = png_create_info_struct(png);
    struct Guard {
        png_structp* png;
        png_infop* info;
        ~Guard() { png_destroy_write_struct(png, info); }
    } guard{&png, &info};
    if (!info) return IoResult::failure("out of memory");
    // libpng's own error text for a failed fwrite is vague; errno is not.
    errno = 0;
    // An errno set since the reset above names the system's reason, such as a full disk; otherwise
    // the text kept by pngError is used.
    if (!pngWriteAll(png, info, file, image, level))
        return IoResult::failure(errno ? systemError("write failed") : std::string(errors.message));
    return IoResult();
}

// ---- PAM and PNM ------------------------------------------------------------

class HeaderReader {
public:
    // Borrows the file and never closes it. Nothing is buffered here beyond the FILE itself, so
    // after a header the file stands exactly where the raster begins, and a second reader can
    // carry on from there.
    explicit HeaderReader(FILE* f) : file_(f) {}

    // The next whitespace-separated number, passing over comments.
    bool number(uint32_t* out) {
        int c = skipSpace();
        if (c == EOF || !isdigit(c)) return false;
        uint64_t v = 0;
        while (c != EOF && isdigit(c)) {
            v = v * 10 + static_cast<uint64_t>(c - '0');
            // Testing after each digit stops long before the 64-bit value could wrap, however many
            // digits follow.
            if (v > 0xffffffffu) return false;
            c = getc(file_);
        }
        // The byte that ended the number goes back, because endOfHeader must still find it: after
        // "255" and a newline, the newline is the header's last byte.
        if (c != EOF) ungetc(c, file_);
        *out = static_cast<uint32_t>(v);
        return true;
    }

    // The single whitespace byte that ends a binary header.
    bool endOfHeader() {
        // Takes one byte and no more. A following byte that looks like whitespace, such as 0x0A,
        // is already the first sample.
        int c = getc(file_);
        return c != EOF && isspace(c);
    }

    // One line of a PAM header, without its newline; false at the end of the file.
    bool line(std::string* out) {
        out->clear();
        int c;
        while ((c = getc(file_)) != EOF && c != '\n') {
            // Keeps a file without newlines from being gathered into memory as one endless line.
            if (out->size() > 1000) return false;
            out->push_back(static_cast<char>(c));
        }
        // A last line without a newline still counts, and an empty line is a success with an empty
        // string.
        return c != EOF || !out->empty();
    }

    // A bit of a plain PBM raster: '0' or '1', whitespace optional.
    bool bit(uint32_t* out) {
        // Takes a single character, so "101" yields three bits in three calls, where number()
        // would read it as one value.
        int c = skipSpace();
        if (c != '0' && c != '1') return false;
        *out = static_cast<uint32_t>(c - '0');
        return true;
    }

private:
    int skipSpace() {
        int c = getc(file_);
        for (;;) {
            // The inner loop stops on the newline, which the next round skips as whitespace, or at
            // the end of the file, which is returned.
            if (c == '#') {
                while (c != EOF && c != '\n') c = getc(file_);
            } else if (c != EOF && isspace(c)) {
                c = getc(file_);
            } else {
                return c;
            }
        }
    }

    FILE* file_;
};

struct PnmHeader {
    char kind = 0;  // '1' to '7'
    uint32_t width = 0, height = 0, depth = 0, maxval = 0;
};

// Reads the keyed lines up to ENDHDR in any order; when a key is repeated, the later value stands.
// Ranges are left to readPnmHeader.
IoResult readPamHeader(HeaderReader& reader, PnmHeader* header) {
    std::string line;
    bool seen[4] = {};
    for (;;) {
        if (!reader.line(&line)) return IoResult::failure("damaged PAM header");
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        line.erase(0, start);
        // Without a blank in the line the search gives npos, and the whole line becomes the key,
        // as with ENDHDR.
        std::string key = line.substr(0, line.find_first_of(" \t\r"));
        if (key == "ENDHDR") break;
        // The tuple type is not consulted: DEPTH alone decides the number of channels.
        if (key == "TUPLTYPE") continue;
        static const char* const kKeys[] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
        uint32_t* fields[] = {&header->width, &header->height, &header->depth, &header->maxval};
        bool known = false;
        for (int i = 0; i < 4; ++i) {
            if (key != kKeys[i]) continue;
            char* end = nullptr;
            const char* digits = line.c_str() + key.size();
            // strtoul sets errno only on failure, so an older value must be cleared. The test
            // below then catches a missing number, one too large for unsigned long, and one too
            // large for the 32-bit field.
            errno = 0;
            unsigned long v = strtoul(digits, &end, 10);
            if (end == digits || errno || v > 0xffffffffu) return IoResult::failure("damaged PAM header");
            *fields[i] = static_cast<uint32_t>(v);
            seen[i] = known = true;
        }
        if (!known) return IoResult::failure("damaged PAM header");
    }
    // All four keys are required, since none has a default.
    if (!seen[0] || !seen[1] || !seen[2] || !seen[3]) return IoResult::failure("damaged PAM header");
    return IoResult();
}

// Consumes everything up to the first byte of a binary raster, and accepts a header only when its
// depth, maxval and total size can be handled.
IoResult readPnmHeader(FILE* file, PnmHeader* header) {
    int p = getc(file), kind = getc(file);
    if (p != 'P' || kind < '1' || kind > '7') return IoResult::failure("not a PNG, PAM or PNM file");
    header->kind = static_cast<char>(kind);
    HeaderReader reader(file);
    if (kind == '7') {
        if (!reader.endOfHeader()) return IoResult::failure("damaged PAM header");
        IoResult r = readPamHeader(reader, header);
        if (!r.ok) return r;
    } else {
        bool bitmap = kind == '1' || kind == '4';
        header->depth = (kind == '3' || kind == '6') ? 3 : 1;
        // Bitmaps carry no maxval in the file; 1 stands in and passes the range check below.
        header->maxval = 1;
        if (!reader.number(&header->width) || !reader.number(&header->height) ||
            (!bitmap && !reader.number(&header->maxval)))
            return IoResult::failure("damaged PNM header");
        // Plain rasters may follow after any amount of whitespace.
        if (kind >= '4' && !reader.endOfHeader()) return IoResult::failure("damaged PNM header");
    }
    // The depth must be checked before sizeFits, which divides by it.
    if (header->depth < 1 || header->depth > 4) return IoResult::failure("unsupported PAM depth");
    if (header->maxval < 1 || header->maxval > 65535) return IoResult::failure("unsupported maxval");
    if (!sizeFits(header->width, header->height, header->depth)) return IoResult::failure("image too large");
    return IoResult();
}

// A binary raster of byte samples in the order the image keeps its rows is
// the pixel store itself: mapping it spares reading and copying a large
// input. Anything else, or a file that cannot be mapped or is cut short, is
// read row by row instead.
bool mapRaster(FILE* file, const PnmHeader& h, bool bottomUp, Image* image) {
    // Only byte samples, one per channel, match the store's layout. Text, packed bits, two-byte
    // samples and bottom-up order have to be converted or rearranged.
    if ((h.kind != '5' && h.kind != '6' && h.kind != '7') || h.maxval > 255 || bottomUp) return false;
    // ftell allows for what stdio has read ahead, so this is the raster's own offset and not the
    // end of the buffer.
    long at = ftell(file);
    if (at < 0) return false;
    size_t bytes = static_cast<size_t>(h.width) * static_cast<size_t>(h.height) * static_cast<size_t>(h.depth);
    // Mapping does not move the file position, so after a failure the caller can read the raster
    // from the same place. The image's fields are set only once the mapping exists.
    if (!image->pixels.mapFile(fileno(file), static_cast<uint64_t>(at), bytes)) return false;
    image->width = static_cast<int32_t>(h.width);
    image->height = static_cast<int32_t>(h.height);
    image->channels = static_cast<int32_t>(h.depth);
    image->bottomUp = false;
    // The mapping is private: scaling writes copies of the pages, not the file.
    if (h.maxval != 255)
        for (size_t i = 0; i < bytes; ++i) image->pixels.data()[i] = scaleSample(image->pixels.data()[i], h.maxval);
    return true;
}

// Tries the mapping first, then falls back to one row at a time, placing each picture row in
// memory according to bottomUp. A file that ends early gives a failure with the image partly
// filled.
IoResult readPnm(FILE* file, bool bottomUp, Image* image) {
    PnmHeader h;
    IoResult r = readPnmHeader(file, &h);
    if (!r.ok) return r;
    if (mapRaster(file, h, bottomUp, image)) return IoResult();
    image->allocate(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height), static_cast<int32_t>(h.depth));
    image->bottomUp = bottomUp;
    const int32_t height = image->height;
    const size_t samples = image->rowBytes();
    const IoResult truncated = IoResult::failure("file is truncated");
    HeaderReader plain(file);
    std::vector<uint8_t> raw;
    // Packed bitmap rows are padded to whole bytes: a width of 10 takes 2 bytes. Plain and
    // one-byte rasters need no spare row.
    if (h.kind == '4')
        raw.resize((h.width + 7) / 8);
    else if (h.maxval > 255)
        raw.resize(samples * 2);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* d = image->row(bottomUp ? height - 1 - y : y);
        switch (h.kind) {
            case '1':
                for (size_t i = 0; i < samples; ++i) {
                    uint32_t v;
                    if (!plain.bit(&v)) return truncated;
                    d[i] = v ? 0 : 255;  // PBM: 1 is black
                }
                break;
            case '2':
            case '3':
                for (size_t i = 0; i < samples; ++i) {
                    uint32_t v;
                    // A sample that is not a number is reported in the same way as a missing one.
                    if (!plain.number(&v)) return truncated;
                    d[i] = scaleSample(v, h.maxval);
                }
                break;
            case '4':
                if (fread(raw.data(), 1, raw.size(), file) != raw.size()) return truncated;
                // The leftmost pixel is the highest bit: pixel 10 is bit 0x20 of byte 1. A set bit
                // is black, hence 0.
                for (size_t x = 0; x < samples; ++x) d[x] = (raw[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
                break;
            default:
                // Kinds 5, 6 and 7 differ only in channels, already counted in samples. Two-byte
                // samples come high byte first.
                if (h.maxval > 255) {
                    if (fread(raw.data(), 1, raw.size(), file) != raw.size()) return truncated;
                    for (size_t i = 0; i < samples; ++i)
                        d[i] = scaleSample((raw[2 * i] << 8) | raw[2 * i + 1], h.maxval);
                } else {
                    // Byte samples go straight into the image and are scaled in place when maxval
                    // is not 255.
                    if (fread(d, 1, samples, file) != samples) return truncated;
                    if (h.maxval != 255)
                        for (size_t i = 0; i < samples; ++i) d[i] = scaleSample(d[i], h.maxval);
                }
                break;
        }
    }
    return IoResult();
}

// Takes 1 to 4 channels, as the index is not checked.
const char* tupleType(int32_t channels) {
    static const char* const kTypes[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    return kTypes[channels];
}

IoResult writePnm(FILE* file, OutputKind kind, const Image& image) {
    // PGM and PPM fix the channel count, so colour may become grey and alpha may be lost;
    // otherwise the image's own count is kept.
    int32_t channels = kind == OutputKind::Pgm ? 1 : kind == OutputKind::Ppm ? 3 : image.channels;
    if (kind == OutputKind::Pam)
        fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", image.width,
                image.height, channels, tupleType(channels));
    else
        fprintf(file, "P%c\n%d %d\n255\n", channels == 1 ? '5' : '6', image.width, image.height);
    const size_t width = static_cast<size_t>(image.width);
    // Rows are packed without padding, so a matching top-down image is already the raster and goes
    // out in one write. A bottom-up one with the same channels takes the loop below, where the
    // converter merely copies.
    if (channels == image.channels && !image.bottomUp) {
        if (fwrite(image.pixels.data(), 1, image.pixels.size(), file) != image.pixels.size())
            return IoResult::failure(systemError("write failed"));
        return IoResult();
    }
    RowConverter convert = rowConverter(image.channels, channels);
    std::vector<uint8_t> row(width * static_cast<size_t>(channels));
    for (int32_t y = 0; y < image.height; ++y) {
        convert(image.pictureRow(y), row.data(), width);
        if (fwrite(row.data(), 1, row.size(), file) != row.size()) return IoResult::failure(systemError("write failed"));
    }
    return IoResult();
}

// Only the path is lowered, so the suffix must be given in lower case: "A.PNG" matches ".png".
bool endsWith(const std::string& s, const char* suffix) {
    size_t n = strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

}  // namespace

// A file that cannot be opened is Unknown as well; readPicture, called next by readAnyPicture,
// opens it again and reports the reason.
FileKind sniffFileKind(const std::string& path) {
    File file(fopen(path.c_str(), "rb"));
    if (!file) return FileKind::Unknown;
    uint8_t head[8] = {};
    size_t n = fread(head, 1, sizeof head, file.get());
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n == 8 && memcmp(head, kPngSignature, 8) == 0) return FileKind::Png;
    if (n >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return FileKind::Pnm;
    if (n >= 2 && head[0] == 0x01 && head[1] == 0xDA) return FileKind::Sgi;
    return FileKind::Unknown;
}

IoResult readPicture(const std::string& path, bool bottomUp, Image* image) {
    File file(fopen(path.c_str(), "rb"));
    if (!file) return IoResult::failure(systemError("cannot open file"));
    uint8_t head[8] = {};
    size_t n = fread(head, 1, sizeof head, file.get());
    if (ferror(file.get())) return IoResult::failure(systemError("cannot read file"));
    // The readers expect the file at its first byte, signature included.
    rewind(file.get());
    try {
        // Both readers may throw from their allocations; the handler below turns that into a
        // failure, and the file is closed on every way out.
        if (n == 8 && png_sig_cmp(head, 0, 8) == 0) return readPng(file.get(), bottomUp, image);
        if (n >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return readPnm(file.get(), bottomUp, image);
    } catch (const std::bad_alloc&) {
        return IoResult::failure("out of memory");
    }
    return IoResult::failure("not a PNG, PAM or PNM file");
}

OutputKind outputKindFor(const std::string& path) {
    // Standard output has no ending to go by and gets PAM, which can hold any of the four channel
    // counts.
    if (path == "-" || endsWith(path, ".pam")) return OutputKind::Pam;
    if (endsWith(path, ".png")) return OutputKind::Png;
    if (endsWith(path, ".pgm")) return OutputKind::Pgm;
    if (endsWith(path, ".ppm")) return OutputKind::Ppm;
    return OutputKind::Unknown;
}

IoResult writePicture(const std::string& path, OutputKind kind, const Image& image, const WriteOptions& options) {
    if (image.width <= 0 || image.height <= 0) return IoResult::failure("the image has no pixels to write");
    const bool toStdout = path == "-";
    FILE* file = stdout;
    if (toStdout) {
#if defined(_WIN32)
        // Text mode would put an extra byte before each pixel byte that equals a newline.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
    } else {
        file = fopen(path.c_str(), "wb");
        if (!file) return IoResult::failure(systemError("cannot create file"));
    }
    IoResult r;
    try {
        r = kind == OutputKind::Png ? writePng(file, image, options.pngLevel) : writePnm(file, kind, image);
    } catch (const std::bad_alloc&) {
        r = IoResult::failure("out of memory");
    }
    // Buffered bytes may fail only when they are flushed, so success is not certain before this.
    if (r.ok && fflush(file) != 0) r = IoResult::failure(systemError("write failed"));
    // Catches errors from calls whose results were not looked at, such as the fprintf of the
    // header.
    if (r.ok && ferror(file)) r = IoResult::failure("write failed");
    // The file is closed even after a failure, but a failing close replaces only a success, so the
    // first message survives. Standard output stays open.
    if (!toStdout && fclose(file) != 0 && r.ok) r = IoResult::failure(systemError("write failed"));
    if (!r.ok && !toStdout) {
        // Never remove a device or pipe the user named as the output.
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) remove(path.c_str());
    }
    return r;
}

}  // namespace sgihost
