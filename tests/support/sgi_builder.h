// Small helpers for building SGI files in tests, byte by byte, so each test
// states exactly what its fixture holds.
#ifndef TESTS_SUPPORT_SGI_BUILDER_H
#define TESTS_SUPPORT_SGI_BUILDER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "hostkernel/hostkernel.h"

namespace sgitest {

using Bytes = std::vector<uint8_t>;

struct HeaderFields {
    int magic = 474;
    int storage = 0;
    int bpc = 1;
    int dimension = 3;
    int xsize = 1;
    int ysize = 1;
    int zsize = 1;
    uint8_t colormap[4] = {0, 0, 0, 0};
};

inline void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

inline void put32(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}

inline uint32_t get32(const Bytes& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

inline Bytes header(const HeaderFields& h) {
    Bytes b(512, 0);
    put16(b, 0, static_cast<uint32_t>(h.magic));
    b[2] = static_cast<uint8_t>(h.storage);
    b[3] = static_cast<uint8_t>(h.bpc);
    put16(b, 4, static_cast<uint32_t>(h.dimension));
    put16(b, 6, static_cast<uint32_t>(h.xsize));
    put16(b, 8, static_cast<uint32_t>(h.ysize));
    put16(b, 10, static_cast<uint32_t>(h.zsize));
    put32(b, 16, 255);
    for (int i = 0; i < 4; ++i) b[104 + i] = h.colormap[i];
    return b;
}

// A verbatim file: planes[p][y] is row y (bottom first) of plane p.
inline Bytes verbatimFile(HeaderFields h, const std::vector<std::vector<Bytes>>& planes) {
    h.storage = 0;
    Bytes b = header(h);
    for (const auto& plane : planes)
        for (const auto& row : plane) b.insert(b.end(), row.begin(), row.end());
    return b;
}

// A run-length file whose packet data for plane p, row y is packets[p][y],
// laid out behind the tables in plane-then-row order.
inline Bytes rleFile(HeaderFields h, const std::vector<std::vector<Bytes>>& packets) {
    h.storage = 1;
    Bytes b = header(h);
    size_t entries = static_cast<size_t>(h.ysize) * static_cast<size_t>(h.zsize);
    b.resize(512 + 8 * entries, 0);
    uint32_t at = static_cast<uint32_t>(b.size());
    for (size_t p = 0; p < packets.size(); ++p)
        for (size_t y = 0; y < packets[p].size(); ++y) {
            size_t index = p * static_cast<size_t>(h.ysize) + y;
            put32(b, 512 + 4 * index, at);
            put32(b, 512 + 4 * entries + 4 * index, static_cast<uint32_t>(packets[p][y].size()));
            b.insert(b.end(), packets[p][y].begin(), packets[p][y].end());
            at += static_cast<uint32_t>(packets[p][y].size());
        }
    return b;
}

// Packs a row as a typical writer does: runs of 3 or more as run packets,
// everything else as literals, at most 127 samples a packet, and a closing
// zero count. Samples of one byte give byte counts; samples of two bytes
// give big-endian words, count and value alike.
template <typename Sample>
inline Bytes packRow(const std::vector<Sample>& row) {
    static_assert(sizeof(Sample) == 1 || sizeof(Sample) == 2, "SGI samples are one or two bytes");
    Bytes out;
    auto put = [&](uint32_t v) {
        if (sizeof(Sample) == 2) out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    };
    size_t i = 0;
    const size_t n = row.size();
    auto runAt = [&](size_t at) {
        size_t run = 1;
        while (at + run < n && run < 127 && row[at + run] == row[at]) ++run;
        return run;
    };
    while (i < n) {
        size_t run = runAt(i);
        if (run >= 3) {
            put(static_cast<uint32_t>(run));
            put(row[i]);
            i += run;
            continue;
        }
        size_t start = i;
        while (i < n && i - start < 127 && (i == start || runAt(i) < 3)) ++i;
        put(static_cast<uint32_t>(0x80 | (i - start)));
        for (size_t k = start; k < i; ++k) put(row[k]);
    }
    put(0);
    return out;
}

// 16-bit samples as a verbatim row stores them.
inline Bytes bigEndianWords(const std::vector<uint16_t>& row) {
    Bytes out;
    for (uint16_t v : row) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

inline void putMemFile(const std::string& name, const Bytes& bytes) {
    hostTestPutMemFile(name.c_str(), bytes.data(), static_cast<int32_t>(bytes.size()));
}

inline Bytes getMemFile(const std::string& name) {
    int32_t size = 0;
    const uint8_t* data = hostTestMemFileData(name.c_str(), &size);
    if (!data || size < 0) return {};
    return Bytes(data, data + size);
}

}  // namespace sgitest

#endif
