// The fields of an SGI file's 512-byte header, read by the host itself for
// what the module's probe does not report (sample size, planes, pixel range,
// colour map, image name). The module is still what decides whether a file
// loads; this is only description.
#ifndef HOSTS_COMMON_MODULE_SGI_HEADER_H
#define HOSTS_COMMON_MODULE_SGI_HEADER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "hosts/common/files/io_result.h"

namespace sgihost {

// The module reaches a file with signed 32-bit offsets: no SGI file it
// reads or writes can hold a byte past this, and what would is refused with
// these words.
constexpr uint64_t kLargestSgiFile = 0x7fffffffu;
constexpr const char* kTooLargeForSgi = "too large for an SGI file (over 2 GiB)";

struct SgiHeaderFields {
    int32_t storage = 0;         // 0 verbatim, 1 run-length
    int32_t bytesPerSample = 0;  // bpc
    int32_t dimension = 0;
    int32_t width = 0, height = 0, planes = 0;  // xsize, ysize, zsize (unsigned 16-bit)
    int64_t pixmin = 0, pixmax = 0;
    int64_t colormap = 0;
    std::string name;  // up to 79 bytes, as stored
};

// Fails when fewer than 512 bytes can be read or the magic number is not 474.
IoResult readSgiHeader(const std::string& path, SgiHeaderFields* fields);
// The same, of a header in memory (`size` bytes at `bytes`).
IoResult parseSgiHeader(const uint8_t* bytes, size_t size, SgiHeaderFields* fields);

// The most bytes a file of that header can take up: its header, its tables
// and its rows, each run-length row at its longest (a count for every 127
// samples, and the closing zero), and never past kLargestSgiFile.
uint64_t largestSgiFile(const SgiHeaderFields& fields);

// xsize, ysize and zsize are 16-bit fields that every SGI reader, the
// module included, takes as signed numbers: a header that stores 32768 or
// more in one of them describes no picture anyone can read. The words for
// such a header ("40000 pixels wide: ..."); empty when its sizes are
// readable.
std::string unreadableSgiSize(const SgiHeaderFields& fields);

// What a colour-map id means: 0 normal, 1 dithered (packed RGB samples),
// 2 screen, 3 a colour map rather than a picture.
const char* colourMapMeaning(int64_t id);
// The module reads the id by its last byte, and loads every file's samples
// as stored whatever the id says: the warning for a file whose id is not 0
// ("colour-map id 1 (dithered) not applied: samples kept as stored"), or
// empty.
std::string colourMapLoss(const SgiHeaderFields& fields);

// The image name with every byte that is not printable ASCII as \xNN.
std::string printableName(const std::string& name);

}  // namespace sgihost

#endif
