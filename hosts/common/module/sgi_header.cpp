/*
 * Turns the 512-byte header of an SGI file into plain fields, and derives from them a bound on the
 * file's size and the texts shown to a user. readSgiHeader fetches the bytes and hands them to
 * parseSgiHeader, which checks length and magic before it writes a field, so a failure leaves the
 * caller's struct as it was. The remaining functions work on values already parsed and touch no
 * file.
 */
#include "hosts/common/module/sgi_header.h"

#include "hosts/common/files/system_files.h"

#include <stdio.h>
#include <string.h>

namespace sgihost {

namespace {

uint32_t big16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }
// Widened to unsigned before the shift: as a plain int, a top byte of 0x80 or more would run into
// the sign bit.
uint32_t big32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

IoResult readSgiHeader(const std::string& path, SgiHeaderFields* f) {
    uint8_t h[512];
    size_t n = 0;
    IoResult read = readHead(path, h, sizeof h, &n);
    if (!read.ok) return read;
    return parseSgiHeader(h, n, f);
}

uint64_t largestSgiFile(const SgiHeaderFields& f) {
    // Fields of 0 count as 1: a header the module reads in its own way
    // must not make the bound too small.
    auto atLeastOne = [](int32_t v) { return static_cast<uint64_t>(v > 1 ? v : 1); };
    const uint64_t width = atLeastOne(f.width), rows = atLeastOne(f.height) * atLeastOne(f.planes);
    const uint64_t bpc = atLeastOne(f.bytesPerSample);
    // A run-length row of 200 one-byte samples counts as 200 + (200 + 126) / 127 + 1 = 203 bytes,
    // plus 8 for its table entries. Parsed fields are at most 65535, and bpc at most 255, so the
    // products fit 64 bits.
    const uint64_t bytes = f.storage == 1 ? 512 + 8 * rows + rows * bpc * (width + (width + 126) / 127 + 1)
                                          : 512 + rows * width * bpc;
    return bytes < kLargestSgiFile ? bytes : kLargestSgiFile;
}

IoResult parseSgiHeader(const uint8_t* h, size_t n, SgiHeaderFields* f) {
    if (n < 512) return IoResult::failure("file is shorter than an SGI header");
    if (big16(h) != 474) return IoResult::failure("not an SGI file");
    f->storage = h[2];
    f->bytesPerSample = h[3];
    f->dimension = static_cast<int32_t>(big16(h + 4));
    f->width = static_cast<int32_t>(big16(h + 6));
    f->height = static_cast<int32_t>(big16(h + 8));
    f->planes = static_cast<int32_t>(big16(h + 10));
    // Through int32_t the value becomes signed: a stored 0xffffffff reads as -1.
    f->pixmin = static_cast<int32_t>(big32(h + 12));
    f->pixmax = static_cast<int32_t>(big32(h + 16));
    const char* name = reinterpret_cast<const char*>(h + 24);
    // The count bounds the scan where the field has no closing zero.
    f->name.assign(name, strnlen(name, 80));
    f->colormap = static_cast<int32_t>(big32(h + 104));
    return IoResult();
}

std::string unreadableSgiSize(const SgiHeaderFields& f) {
    constexpr int32_t kLargest = 32767;
    // Planes are looked at only when width and height both fit.
    const bool wide = f.width > kLargest, tall = f.height > kLargest;
    std::string size;
    if (wide && tall)
        size = std::to_string(f.width) + " x " + std::to_string(f.height) + " pixels";
    else if (wide)
        size = std::to_string(f.width) + " pixels wide";
    else if (tall)
        size = std::to_string(f.height) + " pixels tall";
    else if (f.planes > kLargest)
        size = std::to_string(f.planes) + " channels";
    else
        return std::string();
    return size + ": SGI readers take sizes as signed 16-bit numbers; this file's size cannot be read";
}

const char* colourMapMeaning(int64_t id) {
    switch (id) {
        case 0: return "normal";
        case 1: return "dithered";
        case 2: return "screen";
        case 3: return "colour map";
        default: return "unknown";
    }
}

std::string colourMapLoss(const SgiHeaderFields& f) {
    // Just the last byte counts, so 0x101 warns as id 1; an id above 3 gives no warning.
    const int64_t id = f.colormap & 0xff;
    if (id == 0 || id > 3) return std::string();
    return "colour-map id " + std::to_string(id) + " (" + colourMapMeaning(id) +
           ") not applied: samples kept as stored";
}

std::string printableName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // The backslash is escaped too, as \x5c, so that a name holding the text \x41 cannot pass
        // for an escaped byte.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

}  // namespace sgihost
