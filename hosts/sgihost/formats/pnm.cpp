// PAM and the PNM kinds (PBM, PGM, PPM, plain and binary). A binary raster
// is not read into memory: a save asks for every row once per plane, and
// the file is mapped (the page cache holds it once, and a row is a copy out
// of it), or where it cannot be, or is smaller than a chunk, read from its
// place in chunks of rows as they are asked for; either way the process
// holds a row or a chunk of its own, and a file cut short meanwhile gives
// "file is truncated", never a signal (MappedFile). Plain rasters and PBM's
// bits are decoded whole when opened.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "hosts/sgihost/formats/codecs.h"
#include "hosts/common/pictures/samples.h"
#include "hosts/common/pictures/pixel_buffer.h"
#include "hosts/common/files/system_files.h"

namespace sgihost {

namespace {

// The decimal digits that begin with c, each next one from next(), as a
// value of 32 bits: false when c is no digit or the value passes 32 bits
// (no sign, no base, no wrapping); *after is the first character past the
// digits. The PNM header's numbers and the PAM header's values alike.
template <typename Next>
bool readDecimal(int c, Next next, uint32_t* out, int* after) {
    if (c == EOF || !isdigit(c)) return false;
    uint64_t v = 0;
    while (c != EOF && isdigit(c)) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 0xffffffffu) return false;
        c = next();
    }
    *after = c;
    *out = static_cast<uint32_t>(v);
    return true;
}

class HeaderReader {
public:
    explicit HeaderReader(FILE* f) : file_(f) {}

    // The next whitespace-separated number, passing over comments.
    bool number(uint32_t* out) {
        int after = EOF;
        if (!readDecimal(skipSpace(), [this] { return getc(file_); }, out, &after)) return false;
        if (after != EOF) ungetc(after, file_);
        return true;
    }

    // The single whitespace byte that ends a binary header. A comment may
    // stand in its place (right after maxval): it ends with its newline,
    // which is then that byte, as netpbm reads it.
    bool endOfHeader() {
        int c = getc(file_);
        if (c == '#') {
            while (c != EOF && c != '\n') c = getc(file_);
            return c == '\n';
        }
        return c != EOF && isspace(c);
    }

    // One line of a PAM header, without its newline; false at the end of the file.
    bool line(std::string* out) {
        out->clear();
        int c;
        while ((c = getc(file_)) != EOF && c != '\n') {
            if (out->size() > 1000) return false;
            out->push_back(static_cast<char>(c));
        }
        return c != EOF || !out->empty();
    }

    // A bit of a plain PBM raster: '0' or '1', whitespace optional.
    bool bit(uint32_t* out) {
        int c = skipSpace();
        if (c != '0' && c != '1') return false;
        *out = static_cast<uint32_t>(c - '0');
        return true;
    }

private:
    int skipSpace() {
        int c = getc(file_);
        for (;;) {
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

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\r'; }

// A PAM header line's value after its key: digits, then blanks only.
bool pamValue(const std::string& line, size_t at, uint32_t* out) {
    while (at < line.size() && isBlank(static_cast<unsigned char>(line[at]))) ++at;
    auto charAt = [&line](size_t i) { return i < line.size() ? static_cast<unsigned char>(line[i]) : EOF; };
    int after = EOF;
    if (!readDecimal(charAt(at), [&] { return charAt(++at); }, out, &after)) return false;
    while (after != EOF && isBlank(after)) after = charAt(++at);
    return after == EOF;
}

// The tuple types whose samples the rows hand out as they are, and their
// depths; another kind (CMYK, a mask, a type of the writer's own) is
// refused rather than taken for grey or colour by its depth alone.
struct TupleType {
    const char* name;
    uint32_t depth;
};
const TupleType kTupleTypes[] = {
    {"BLACKANDWHITE", 1}, {"GRAYSCALE", 1},       {"RGB", 3},
    {"BLACKANDWHITE_ALPHA", 2}, {"GRAYSCALE_ALPHA", 2}, {"RGB_ALPHA", 4},
};

// The tuple type in a message: its printable characters, at most 40.
std::string shownTupleType(const std::string& type) {
    std::string shown;
    for (char c : type) {
        if (shown.size() == 40) return shown + "...";
        shown.push_back(c >= 0x20 && c < 0x7f ? c : '?');
    }
    return shown;
}

IoResult readPamHeader(HeaderReader& reader, PnmHeader* header) {
    const IoResult damaged = IoResult::failure("damaged PAM header");
    std::string line, tupleType;
    bool seen[4] = {};
    for (;;) {
        if (!reader.line(&line)) return damaged;
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        line.erase(0, start);
        std::string key = line.substr(0, line.find_first_of(" \t\r"));
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE") {
            // Several lines make one type, their values joined by a blank.
            const size_t from = line.find_first_not_of(" \t\r", key.size());
            if (from == std::string::npos) continue;
            const size_t to = line.find_last_not_of(" \t\r");
            if (!tupleType.empty()) tupleType += ' ';
            tupleType += line.substr(from, to + 1 - from);
            continue;
        }
        static const char* const kKeys[] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
        uint32_t* fields[] = {&header->width, &header->height, &header->depth, &header->maxval};
        bool known = false;
        for (int i = 0; i < 4; ++i) {
            if (key != kKeys[i]) continue;
            if (!pamValue(line, key.size(), fields[i])) return damaged;
            seen[i] = known = true;
        }
        if (!known) return damaged;
    }
    if (!seen[0] || !seen[1] || !seen[2] || !seen[3]) return damaged;
    // Without a tuple type, the depth says what the samples are.
    if (tupleType.empty()) return IoResult();
    for (const TupleType& known : kTupleTypes) {
        if (tupleType != known.name) continue;
        if (header->depth == known.depth) return IoResult();
        return IoResult::failure("damaged PAM header: TUPLTYPE " + tupleType + " with DEPTH " +
                                 std::to_string(header->depth));
    }
    return IoResult::failure("unsupported PAM tuple type " + shownTupleType(tupleType));
}

// A sample above the file's maxval is no value the file can mean: damage,
// as netpbm takes it, not the largest value.
IoResult overMaxval(uint32_t sample, uint32_t maxval) {
    return IoResult::damage("sample value " + std::to_string(sample) + " exceeds the image maxval of " +
                            std::to_string(maxval));
}

// The first of count samples above maxval: 8-bit ones, or big-endian
// 16-bit ones where maxval is above 255.
bool firstOverMaxval(const uint8_t* raw, size_t count, uint32_t maxval, uint32_t* found) {
    if (maxval == 255 || maxval == 65535) return false;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = maxval > 255 ? (static_cast<uint32_t>(raw[2 * i]) << 8) | raw[2 * i + 1] : raw[i];
        if (v > maxval) {
            *found = v;
            return true;
        }
    }
    return false;
}

IoResult readPnmHeader(FILE* file, PnmHeader* header, uint64_t maxPixels) {
    int p = getc(file), kind = getc(file);
    if (p != 'P' || kind < '1' || kind > '7') return IoResult::failure("not a PAM or PNM file");
    header->kind = static_cast<char>(kind);
    HeaderReader reader(file);
    if (kind == '7') {
        if (!reader.endOfHeader()) return IoResult::failure("damaged PAM header");
        IoResult r = readPamHeader(reader, header);
        if (!r.ok) return r;
    } else {
        bool bitmap = kind == '1' || kind == '4';
        header->depth = (kind == '3' || kind == '6') ? 3 : 1;
        header->maxval = 1;
        if (!reader.number(&header->width) || !reader.number(&header->height) ||
            (!bitmap && !reader.number(&header->maxval)))
            return IoResult::failure("damaged PNM header");
        // Plain rasters may follow after any amount of whitespace.
        if (kind >= '4' && !reader.endOfHeader()) return IoResult::failure("damaged PNM header");
    }
    if (header->depth < 1 || header->depth > 4) return IoResult::failure("unsupported PAM depth");
    if (header->maxval < 1 || header->maxval > 65535) return IoResult::failure("unsupported maxval");
    return checkPictureSize(header->width, header->height, maxPixels);
}

// Read at once from a binary raster: stays in the processor's second level
// cache while its rows are copied out.
constexpr size_t kChunkBytes = 256 * 1024;

class PnmReader : public PictureReader {
public:
    ~PnmReader() override {
        if (file_) fclose(file_);
    }

    IoResult open(const std::string& path, uint64_t maxPixels) override {
        file_ = openFile(path, "rb");
        if (!file_) return systemFailure("cannot open file");
        IoResult r = readPnmHeader(file_, &header_, maxPixels);
        if (!r.ok) return r;
        info_.width = static_cast<int32_t>(header_.width);
        info_.height = static_cast<int32_t>(header_.height);
        info_.channels = static_cast<int32_t>(header_.depth);
        info_.sourceBits = header_.maxval > 255 ? 16 : 8;
        samples_ = static_cast<size_t>(info_.width) * static_cast<size_t>(info_.channels);
        binary_ = header_.kind == '5' || header_.kind == '6' || header_.kind == '7';
        if (binary_) {
            long at = ftell(file_);
            if (at < 0) return systemFailure("cannot read file");
            rasterAt_ = static_cast<uint64_t>(at);
            rawRowBytes_ = samples_ * (header_.maxval > 255 ? 2 : 1);
            chunkRows_ = static_cast<int32_t>(kChunkBytes / rawRowBytes_);
            if (chunkRows_ < 1) chunkRows_ = 1;
            if (chunkRows_ > info_.height) chunkRows_ = info_.height;
            const PathFacts facts = factsOf(fileno(file_));
            if (facts.kind == PathKind::Regular && facts.size > rasterAt_ + kChunkBytes)
                mapping_.map(fileno(file_), facts.size);
            return IoResult();
        }
        return decodeWhole();
    }

    const PictureInfo& info() const override { return info_; }

    IoResult readRow(int32_t y, uint8_t* row) override {
        if (!binary_) {
            memcpy(row, pixels_.row(y), samples_);
            return IoResult();
        }
        if (mapping_.mapped()) {
            const uint64_t at = rasterAt_ + static_cast<uint64_t>(y) * rawRowBytes_;
            const bool direct = header_.maxval == 255;
            if (!direct) raw_.resize(rawRowBytes_);
            if (!mapping_.copyOut(at, direct ? row : raw_.data(), rawRowBytes_)) return IoResult::truncated();
            if (!direct) return convertRaw(raw_.data(), row);
            return IoResult();
        }
        // Rows come from a chunk of the raster that holds them, read whole:
        // a save asks for every row once per plane, in order, and a read of
        // one row at a time would cost a system call and its look-ups in the
        // page cache per row, four times over for RGBA.
        const int32_t first = y - y % chunkRows_;
        if (raw_.empty() || first != chunkFirst_) {
            const int32_t rows = first + chunkRows_ <= info_.height ? chunkRows_ : info_.height - first;
            raw_.resize(rawRowBytes_ * static_cast<size_t>(chunkRows_));
            chunkFirst_ = -1;
            const uint64_t at = rasterAt_ + static_cast<uint64_t>(first) * rawRowBytes_;
            int64_t n = readAt(fileno(file_), raw_.data(), rawRowBytes_ * static_cast<size_t>(rows), at);
            if (n < 0) return systemFailure("cannot read file");
            if (static_cast<size_t>(n) != rawRowBytes_ * static_cast<size_t>(rows))
                return IoResult::truncated();
            chunkFirst_ = first;
        }
        return convertRaw(raw_.data() + static_cast<size_t>(y - first) * rawRowBytes_, row);
    }

private:
    // A row of the raster as the file has it, to 8-bit samples; a sample
    // above the file's maxval is damage.
    IoResult convertRaw(const uint8_t* raw, uint8_t* row) const {
        uint32_t over = 0;
        if (firstOverMaxval(raw, samples_, header_.maxval, &over)) return overMaxval(over, header_.maxval);
        if (header_.maxval > 255)
            narrowSamples16(raw, row, samples_, header_.maxval);
        else if (header_.maxval != 255)
            for (size_t i = 0; i < samples_; ++i) row[i] = scaleSample(raw[i], header_.maxval);
        else
            memcpy(row, raw, samples_);
        return IoResult();
    }

    IoResult decodeWhole() {
        if (!pixels_.allocate(info_.width, info_.height, info_.channels)) return IoResult::failure("out of memory");
        const IoResult truncated = IoResult::truncated();
        HeaderReader plain(file_);
        std::vector<uint8_t> bits(header_.kind == '4' ? (header_.width + 7) / 8 : 0);
        for (int32_t y = 0; y < info_.height; ++y) {
            uint8_t* d = pixels_.row(y);
            switch (header_.kind) {
                case '1':
                    for (size_t i = 0; i < samples_; ++i) {
                        uint32_t v;
                        if (!plain.bit(&v)) return truncated;
                        d[i] = v ? 0 : 255;  // PBM: 1 is black
                    }
                    break;
                case '4':
                    if (fread(bits.data(), 1, bits.size(), file_) != bits.size()) return truncated;
                    for (size_t x = 0; x < samples_; ++x) d[x] = (bits[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
                    break;
                default:  // '2', '3'
                    for (size_t i = 0; i < samples_; ++i) {
                        uint32_t v;
                        if (!plain.number(&v)) return truncated;
                        if (v > header_.maxval) return overMaxval(v, header_.maxval);
                        d[i] = scaleSample(v, header_.maxval);
                    }
                    break;
            }
        }
        return IoResult();
    }

    FILE* file_ = nullptr;
    PnmHeader header_;
    PictureInfo info_;
    size_t samples_ = 0;
    bool binary_ = false;
    uint64_t rasterAt_ = 0;
    size_t rawRowBytes_ = 0;
    int32_t chunkRows_ = 1;    // rows of the raster read at once
    int32_t chunkFirst_ = -1;  // the first row in raw_; -1: none
    std::vector<uint8_t> raw_;
    MappedFile mapping_;  // of the whole file, where it could be mapped
    PixelBuffer pixels_;  // plain rasters and PBM
};

const char* tupleType(int32_t channels) {
    static const char* const kTypes[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    return kTypes[channels];
}

class PnmWriter : public PictureWriter {
public:
    explicit PnmWriter(bool pam) : pam_(pam) {}

    IoResult begin(FILE* out, int32_t width, int32_t height, int32_t channels) override {
        out_ = out;
        rowBytes_ = static_cast<size_t>(width) * static_cast<size_t>(channels);
        int n = pam_ ? fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", width,
                               height, channels, tupleType(channels))
                     : fprintf(out, "P%c\n%d %d\n255\n", channels == 1 ? '5' : '6', width, height);
        return n < 0 ? writeFailure(out) : IoResult();
    }

    IoResult writeRow(const uint8_t* row) override {
        if (fwrite(row, 1, rowBytes_, out_) != rowBytes_) return writeFailure(out_);
        return IoResult();
    }

    IoResult finish() override { return IoResult(); }

private:
    bool pam_;
    FILE* out_ = nullptr;
    size_t rowBytes_ = 0;
};

}  // namespace

std::unique_ptr<PictureReader> makePnmReader() { return std::make_unique<PnmReader>(); }

// Every extension but PBM's: its bits would lose every grey.
bool pnmWrites(const std::string& extension) { return extension != ".pbm"; }

std::unique_ptr<PictureWriter> makePnmWriter(const std::string& extension, const WriteOptions&) {
    if (!pnmWrites(extension)) return nullptr;
    return std::make_unique<PnmWriter>(extension == ".pam");
}

// PAM keeps every kind; PGM is grey and PPM colour, neither with alpha; a
// ".pnm" name takes whichever of the two the picture is.
int32_t pnmChannels(int32_t channels, const std::string& extension) {
    if (extension == ".pam") return channels;
    if (extension == ".pgm") return 1;
    if (extension == ".ppm") return 3;
    return channels <= 2 ? 1 : 3;
}

}  // namespace sgihost
