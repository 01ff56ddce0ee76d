// A small, strict reader of SGI files for tests: it takes a file apart by
// the format's layouts alone (verbatim planes at their fixed places, or
// run-length rows through the two tables and the packets) and says what does
// not fit, so a writer's output can be checked without the module's loader.
#ifndef TESTS_SUPPORT_SGI_READER_H
#define TESTS_SUPPORT_SGI_READER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "support/rle_reference.h"
#include "support/sgi_builder.h"

namespace sgitest {

struct SgiFile {
    std::string error;  // empty when the file reads
    int storage = 0, bpc = 0, dimension = 0, xsize = 0, ysize = 0, zsize = 0;
    uint32_t pixmin = 0, pixmax = 0, colormap = 0;
    std::vector<std::vector<Bytes>> planes;  // planes[p][y], file row y (bottom first)
    // Run-length files: the table entries, and each row's packet data.
    std::vector<uint32_t> starts, lengths;
    std::vector<std::vector<Bytes>> packets;  // packets[p][y]
};

inline SgiFile readSgi(const Bytes& file) {
    SgiFile f;
    if (file.size() < 512) return f.error = "shorter than a header", f;
    auto get16 = [&](size_t at) { return (file[at] << 8) | file[at + 1]; };
    if (get16(0) != 474) return f.error = "bad magic", f;
    f.storage = file[2], f.bpc = file[3], f.dimension = get16(4);
    f.xsize = static_cast<int16_t>(get16(6)), f.ysize = static_cast<int16_t>(get16(8));
    f.zsize = static_cast<int16_t>(get16(10));
    f.pixmin = get32(file, 12), f.pixmax = get32(file, 16), f.colormap = get32(file, 104);
    if (f.bpc != 1) return f.error = "not one byte per sample", f;
    if (f.xsize < 1 || f.ysize < 1 || f.zsize < 1) return f.error = "empty image", f;
    const size_t x = static_cast<size_t>(f.xsize), y = static_cast<size_t>(f.ysize), z = static_cast<size_t>(f.zsize);
    f.planes.assign(z, std::vector<Bytes>(y));
    if (f.storage == 0) {
        if (file.size() != 512 + x * y * z) return f.error = "verbatim file of the wrong size", f;
        for (size_t p = 0; p < z; ++p)
            for (size_t r = 0; r < y; ++r) {
                auto at = file.begin() + static_cast<long>(512 + (p * y + r) * x);
                f.planes[p][r].assign(at, at + static_cast<long>(x));
            }
        return f;
    }
    if (f.storage != 1) return f.error = "unknown storage", f;
    if (file.size() < 512 + 8 * y * z) return f.error = "tables cut short", f;
    f.packets.assign(z, std::vector<Bytes>(y));
    for (size_t p = 0; p < z; ++p)
        for (size_t r = 0; r < y; ++r) {
            size_t index = p * y + r;
            uint32_t start = get32(file, 512 + 4 * index), length = get32(file, 512 + 4 * (y * z + index));
            f.starts.push_back(start);
            f.lengths.push_back(length);
            if (start < 512 + 8 * y * z || start > file.size() || length > file.size() - start)
                return f.error = "row " + std::to_string(index) + " outside the file", f;
            Bytes data(file.begin() + start, file.begin() + start + length);
            if (!decodePackets(data, &f.planes[p][r])) return f.error = "row " + std::to_string(index) + " cut short", f;
            if (f.planes[p][r].size() != x)
                return f.error = "row " + std::to_string(index) + " gives " + std::to_string(f.planes[p][r].size()) +
                                 " samples",
                       f;
            f.packets[p][r] = data;
        }
    return f;
}

}  // namespace sgitest

#endif
