// The command-line host run as a user runs it, for the cli tests: pictures
// made here, SGI and PNG files written byte by byte, sgihost (and natively
// other programs) run in a folder of the test's own, and what they wrote
// read back. The same tests run the native sgihost and sgihost.exe, each
// through the runner of its build (support/cli_runner.h).
#ifndef TESTS_SUPPORT_CLI_FIXTURE_H
#define TESTS_SUPPORT_CLI_FIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#if !CLI_POSIX_SHELL
#include "support/sgi_reader.h"
#endif

namespace cli {

namespace fs = std::filesystem;

const std::string kHost = hostProgram();
#if CLI_POSIX_SHELL
const std::string kPictures = std::string("/usr/bin/python3 ") + CLI_PICTURES_SCRIPT;
const std::string kImageMagick = "/usr/bin/convert-im6.q16";
#endif

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- pictures -------------------------------------------------------------

inline ::testing::AssertionResult samePicture(const Picture& expected, const Picture& actual) {
    if (expected.w != actual.w || expected.h != actual.h || expected.c != actual.c)
        return ::testing::AssertionFailure() << "expected " << expected.w << "x" << expected.h << "x" << expected.c
                                             << ", got " << actual.w << "x" << actual.h << "x" << actual.c;
    if (actual.px.size() != expected.px.size())
        return ::testing::AssertionFailure() << "got " << actual.px.size() << " samples";
    for (int y = 0; y < expected.h; ++y)
        for (int x = 0; x < expected.w; ++x)
            for (int k = 0; k < expected.c; ++k)
                if (expected.at(x, y)[k] != actual.at(x, y)[k])
                    return ::testing::AssertionFailure()
                           << "first difference at x " << x << ", y " << y << " (from the top), channel " << k
                           << ": expected " << int(expected.at(x, y)[k]) << ", got " << int(actual.at(x, y)[k]);
    return ::testing::AssertionSuccess();
}

// Runs of one value, a gradient and noise side by side, so that run-length
// rows hold both kinds of packet, and no two rows or channels are alike.
inline Picture pattern(int w, int h, int c, unsigned seed = 1) {
    Picture p{w, h, c, Bytes(static_cast<size_t>(w) * h * c)};
    unsigned state = seed * 2654435761u + 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < c; ++k) {
                state = state * 1103515245u + 12345;
                uint8_t v;
                if (x < w / 3)
                    v = static_cast<uint8_t>(y * 23 + k * 61);
                else if (x < 2 * w / 3)
                    v = static_cast<uint8_t>(x * 7 + y * 3 + k * 50);
                else
                    v = static_cast<uint8_t>(state >> 16);
                p.px[(static_cast<size_t>(y) * w + x) * c + k] = v;
            }
    return p;
}

// 0.299 R + 0.587 G + 0.114 B, rounded, in whole numbers so that no halfway
// case is lost to floating point.
inline uint8_t luma(const uint8_t* s) { return static_cast<uint8_t>((299 * s[0] + 587 * s[1] + 114 * s[2] + 500) / 1000); }

// What the host makes of a picture of p.c channels when c are wanted.
inline Picture convertTo(const Picture& p, int c) {
    Picture out{p.w, p.h, c, Bytes(static_cast<size_t>(p.w) * p.h * c)};
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const uint8_t* s = p.at(x, y);
            uint8_t* d = out.px.data() + (static_cast<size_t>(y) * p.w + x) * c;
            bool colour = p.c >= 3, alpha = p.c == 2 || p.c == 4;
            uint8_t grey = colour ? luma(s) : s[0];
            uint8_t a = alpha ? s[p.c - 1] : 255;
            if (c == 1) d[0] = grey;
            if (c == 2) d[0] = grey, d[1] = a;
            if (c >= 3) {
                d[0] = s[0], d[1] = colour ? s[1] : s[0], d[2] = colour ? s[2] : s[0];
                if (c == 4) d[3] = a;
            }
        }
    return out;
}

inline void put16(Bytes& b, size_t at, unsigned v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// One run-length row: runs of 3 or more as run packets, the rest literal,
// ended by a zero count as the classic writers do.
inline Bytes rleRow(const uint8_t* s, int n) {
    Bytes out;
    int i = 0;
    while (i < n) {
        int run = 1;
        while (i + run < n && run < 127 && s[i + run] == s[i]) ++run;
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(run));
            out.push_back(s[i]);
            i += run;
            continue;
        }
        int start = i, count = 0;
        while (i < n && count < 127) {
            if (i + 2 < n && s[i] == s[i + 1] && s[i] == s[i + 2]) break;
            ++i, ++count;
        }
        out.push_back(static_cast<uint8_t>(0x80 | count));
        out.insert(out.end(), s + start, s + start + count);
    }
    out.push_back(0);
    return out;
}

// An SGI file of p, written here byte by byte: one plane per channel.
inline Bytes sgiFile(const Picture& p, bool rle) {
    Bytes f(512, 0);
    f[0] = 0x01, f[1] = 0xDA, f[2] = rle ? 1 : 0, f[3] = 1;
    put16(f, 4, p.c == 1 ? 2 : 3);
    put16(f, 6, p.w), put16(f, 8, p.h), put16(f, 10, p.c);
    put32(f, 16, 255);
    std::vector<Bytes> rows;  // plane by plane, bottom row first
    for (int k = 0; k < p.c; ++k)
        for (int y = 0; y < p.h; ++y) {
            Bytes plane(p.w);
            for (int x = 0; x < p.w; ++x) plane[x] = p.at(x, p.h - 1 - y)[k];
            rows.push_back(rle ? rleRow(plane.data(), p.w) : plane);
        }
    if (rle) {
        size_t tables = f.size();
        f.resize(tables + 8 * rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            put32(f, tables + 4 * i, static_cast<uint32_t>(f.size()));
            put32(f, tables + 4 * (rows.size() + i), static_cast<uint32_t>(rows[i].size()));
            f.insert(f.end(), rows[i].begin(), rows[i].end());
        }
    } else {
        for (const Bytes& r : rows) f.insert(f.end(), r.begin(), r.end());
    }
    return f;
}

// The CRC-32 of PNG's chunks (and of zlib).
inline uint32_t crc32Of(const uint8_t* data, size_t size) {
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// PNG of p, written here byte by byte: 8-bit samples, or the 16-bit ones
// in `wide`; with a palette (RGB triples) and its alphas, p holds indices.
// The image data is one stream of deflate's stored blocks.
inline Bytes pngFile(const Picture& p, const std::vector<uint16_t>* wide = nullptr, const Bytes& palette = Bytes(),
                     const Bytes& alphas = Bytes()) {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&](const char* kind, const Bytes& body) {
        const size_t at = file.size();
        file.resize(at + 12 + body.size());
        put32(file, at, static_cast<uint32_t>(body.size()));
        memcpy(&file[at + 4], kind, 4);
        if (!body.empty()) memcpy(&file[at + 8], body.data(), body.size());
        put32(file, at + 8 + body.size(), crc32Of(&file[at + 4], 4 + body.size()));
    };
    static const uint8_t kColourTypes[] = {0, 0, 4, 2, 6};
    Bytes header(13, 0);
    put32(header, 0, static_cast<uint32_t>(p.w));
    put32(header, 4, static_cast<uint32_t>(p.h));
    header[8] = wide ? 16 : 8;
    header[9] = palette.empty() ? kColourTypes[p.c] : 3;
    chunk("IHDR", header);
    if (!palette.empty()) chunk("PLTE", palette);
    if (!alphas.empty()) chunk("tRNS", alphas);
    Bytes raw;
    const size_t samples = static_cast<size_t>(p.w) * p.c;
    for (int y = 0; y < p.h; ++y) {
        raw.push_back(0);  // no filter
        for (size_t i = 0; i < samples; ++i) {
            const size_t at = static_cast<size_t>(y) * samples + i;
            if (wide) raw.push_back(static_cast<uint8_t>((*wide)[at] >> 8)), raw.push_back(static_cast<uint8_t>((*wide)[at]));
            else raw.push_back(p.px[at]);
        }
    }
    Bytes data = {0x78, 0x01};
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
    for (size_t at = 0; at == 0 || at < raw.size(); at += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        data.push_back(at + n >= raw.size() ? 1 : 0);
        data.push_back(static_cast<uint8_t>(n)), data.push_back(static_cast<uint8_t>(n >> 8));
        data.push_back(static_cast<uint8_t>(~n)), data.push_back(static_cast<uint8_t>(~n >> 8));
        data.insert(data.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    }
    data.resize(data.size() + 4);
    put32(data, data.size() - 4, (b << 16) | a);
    chunk("IDAT", data);
    chunk("IEND", Bytes());
    return file;
}

// A TIFF file of old-style JPEG compression (6) around a baseline JPEG
// stream of colour sampled 4:2:0, as its writers made them: the whole
// stream named by JPEGInterchangeFormat, the one strip its entropy-coded
// data. Little-endian: the header, the stream at 8, then the directory.
inline Bytes oldStyleJpegTiff(const Bytes& jpeg, uint32_t w, uint32_t h) {
    size_t scan = 2;  // just past the start-of-scan segment
    while (scan + 4 < jpeg.size() && jpeg[scan] == 0xff) {
        const size_t length = (size_t(jpeg[scan + 2]) << 8) | jpeg[scan + 3];
        const bool sos = jpeg[scan + 1] == 0xda;
        scan += 2 + length;
        if (sos) break;
    }
    Bytes t(8 + jpeg.size());
    t[0] = t[1] = 'I', t[2] = 42;
    std::copy(jpeg.begin(), jpeg.end(), t.begin() + 8);
    if (t.size() % 2) t.push_back(0);
    constexpr uint32_t kEntries = 13;
    const uint32_t ifd = static_cast<uint32_t>(t.size()), bits = ifd + 2 + 12 * kEntries + 4;
    auto little = [&t](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) t.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<uint8_t>(ifd >> (8 * i));
    little(kEntries, 2);
    const uint32_t at = 8, bytes = static_cast<uint32_t>(jpeg.size()), data = static_cast<uint32_t>(scan);
    const uint32_t fields[kEntries][4] = {  // tag, type (3 short, 4 long), count, value
        {256, 3, 1, w},         {257, 3, 1, h},          {258, 3, 3, bits},      {259, 3, 1, 6},
        {262, 3, 1, 6},         {273, 4, 1, at + data},  {277, 3, 1, 3},         {278, 3, 1, h},
        {279, 4, 1, bytes - data}, {284, 3, 1, 1},       {513, 4, 1, at},        {514, 4, 1, bytes},
        {530, 3, 2, 2 | 2 << 16},  // YCbCr subsampling 2, 2
    };
    for (const auto& f : fields) little(f[0], 2), little(f[1], 2), little(f[2], 4), little(f[3], 4);
    little(0, 4);
    little(8, 2), little(8, 2), little(8, 2);  // bits per sample
    return t;
}

// ---- running things -------------------------------------------------------

// Temporaries a run may have left in a folder.
inline std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(fs::u8path(folder))) {
        std::string name = entry.path().filename().u8string();
        if (contains(name, ".sgihost-")) found.push_back(name);
    }
    return found;
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline Bytes slurpBytes(const std::string& path) {
    const std::string s = slurp(path);
    return Bytes(s.begin(), s.end());
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        dir = makeTestFolder();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { removeTestFolder(dir); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // A shell command run in the test's folder; its output is captured.
    // The Windows build has no POSIX shell: the tests and cases that need
    // one are the native build's.
    Ran shell(const std::string& command) const {
#if CLI_POSIX_SHELL
        return runShell(dir, command);
#else
        ADD_FAILURE() << "no POSIX shell in this build: " << command;
        return Ran();
#endif
    }
    Ran host(const std::string& args) const { return runHost(dir, args); }
    Ran host(const std::string& args, const RunOptions& options) const { return runHost(dir, args, options); }

    void write(const std::string& name, const Bytes& bytes) const {
        std::ofstream(fs::u8path(path(name)), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void write(const std::string& name, const std::string& text) const { write(name, Bytes(text.begin(), text.end())); }
    Bytes read(const std::string& name) const {
        std::string s = slurp(path(name));
        return Bytes(s.begin(), s.end());
    }
    bool exists(const std::string& name) const { return fs::exists(fs::u8path(path(name))); }

    // PAM of 8-bit samples, or of 16-bit samples with maxval 65535 when wide is given.
    void writePam(const std::string& name, const Picture& p, const std::vector<uint16_t>* wide = nullptr) const {
        static const char* const kTypes[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
        std::string head = "P7\n# made by the test\nWIDTH " + std::to_string(p.w) + "\nHEIGHT " + std::to_string(p.h) +
                           "\nDEPTH " + std::to_string(p.c) + "\nMAXVAL " + (wide ? "65535" : "255") +
                           "\nTUPLTYPE " + kTypes[p.c] + "\nENDHDR\n";
        Bytes b(head.begin(), head.end());
        if (wide)
            for (uint16_t v : *wide) b.push_back(static_cast<uint8_t>(v >> 8)), b.push_back(static_cast<uint8_t>(v));
        else
            b.insert(b.end(), p.px.begin(), p.px.end());
        write(name, b);
    }
    void writePnm(const std::string& name, const Picture& p) const {
        std::string head = std::string(p.c == 1 ? "P5" : "P6") + "\n" + std::to_string(p.w) + " " +
                           std::to_string(p.h) + "\n# a comment\n255\n";
        Bytes b(head.begin(), head.end());
        b.insert(b.end(), p.px.begin(), p.px.end());
        write(name, b);
    }
    // PNG of 8 or 16 bits (pngFile).
    void writePng(const std::string& name, const Picture& p, const std::vector<uint16_t>* wide = nullptr) const {
        write(name, pngFile(p, wide));
    }

    // The tool's PAM, PGM and PPM output (and ImageMagick's PAM), read here.
    Picture readNetpbm(const std::string& name) const { return parseNetpbm(read(name)); }
    static Picture parseNetpbm(const Bytes& b) {
        Picture p;
        std::string text(b.begin(), b.end());
        size_t at = 0;
        if (text.compare(0, 3, "P7\n") == 0) {
            size_t end = text.find("ENDHDR\n");
            if (end == std::string::npos) return p;
            std::istringstream head(text.substr(3, end - 3));
            std::string key;
            int maxval = 0;
            while (head >> key) {
                if (key == "WIDTH") head >> p.w;
                else if (key == "HEIGHT") head >> p.h;
                else if (key == "DEPTH") head >> p.c;
                else if (key == "MAXVAL") head >> maxval;
                else head.ignore(1000, '\n');
            }
            if (maxval != 255) return Picture();
            at = end + 7;
        } else if (text.compare(0, 2, "P5") == 0 || text.compare(0, 2, "P6") == 0) {
            p.c = text[1] == '5' ? 1 : 3;
            std::istringstream head(text.substr(2, 64));
            int maxval = 0;
            head >> p.w >> p.h >> maxval;
            if (maxval != 255) return Picture();
            at = 2 + static_cast<size_t>(head.tellg()) + 1;
        } else {
            return p;
        }
        p.px.assign(b.begin() + static_cast<long>(at), b.end());
        return p;
    }

    // Any picture, as the system's own decoder reads it (Pillow natively,
    // Windows' codecs on Windows).
    Picture decoded(const std::string& name) const { return decodedBySystem(dir, name); }

    // An SGI file as a reader other than the module's reads it, in the size
    // and channels of `like`: natively ImageMagick (Pillow and netpbm want
    // run-length rows to end with a zero count, which the module does not
    // write); on Windows, which has no other reader, the tests' own strict
    // reader of the format's layouts.
    Picture sgiRead(const std::string& name, const Picture& like) const {
#if CLI_POSIX_SHELL
        static const char* const kKinds[] = {"", "gray", "", "rgb", "rgba"};
        Ran r = shell(kImageMagick + " " + name + " -depth 8 " + kKinds[like.c] + ":" + name + ".im");
        if (r.status != 0) {
            ADD_FAILURE() << "ImageMagick cannot read " << name << ": " << r.err;
            return Picture();
        }
        return Picture{like.w, like.h, like.c, read(name + ".im")};
#else
        const sgitest::SgiFile file = sgitest::readSgi(read(name));
        if (!file.error.empty()) {
            ADD_FAILURE() << name << ": " << file.error;
            return Picture();
        }
        Picture planes{file.xsize, file.ysize, file.zsize > 4 ? 4 : file.zsize,
                       Bytes(static_cast<size_t>(file.xsize) * file.ysize * (file.zsize > 4 ? 4 : file.zsize))};
        for (int k = 0; k < file.zsize && k < 4; ++k)
            for (int y = 0; y < file.ysize; ++y)
                for (int x = 0; x < file.xsize; ++x)
                    planes.px[(static_cast<size_t>(y) * file.xsize + x) * planes.c + k] =
                        file.planes[k][file.ysize - 1 - y][x];
        return convertTo(planes, like.c);
#endif
    }

#if CLI_POSIX_SHELL
    // The names of the tests written before the Windows build ran them.
    Picture viaPillow(const std::string& name) const { return decoded(name); }
    Picture viaImageMagick(const std::string& name, const Picture& like) const { return sgiRead(name, like); }
#endif

    std::string dir;
};

}  // namespace cli

#endif
