/*
 * Reads and writes SGI header fields at their fixed byte offsets. validateSgiHeader has to pass
 * before sgiHeaderValues is called, because the latter copies fields without checking them.
 */
#include "codec/sgi_format.h"

#include <string.h>

bool validateSgiHeader(const uint8_t* header) {
    if (readBigEndian16(header) != SGI_MAGIC) return false;
    if (header[2] > 1) return false;
    if (header[3] != 1 && header[3] != 2) return false;
    uint16_t dimension = readBigEndian16(header + 4);
    if (dimension < 1 || dimension > 3) return false;
    // Only the last byte of the big-endian colour-map id is examined.
    return header[107] <= 3;
}

SgiHeaderValues sgiHeaderValues(const uint8_t* header) {
    SgiHeaderValues v;
    v.storage = header[2];
    v.bytesPerSample = header[3];
    // Sizes are signed and validation does not look at them, so 0xFFFF arrives here as -1 and
    // callers must handle zero and negative values.
    v.width = static_cast<int16_t>(readBigEndian16(header + 6));
    v.height = static_cast<int16_t>(readBigEndian16(header + 8));
    v.planes = static_cast<int16_t>(readBigEndian16(header + 10));
    v.bitsPerPixel = v.planes * 8;
    v.dataSize = sgiImageSize(v.bitsPerPixel, v.width, v.height);
    return v;
}

uint32_t sgiImageSize(int32_t bitsPerPixel, int32_t width, int32_t height) {
    // Rounds the row's bits up to whole 4-byte units: 24 bits x 5 pixels gives 120 + 31 = 151,
    // shifted to 18, masked to 16 bytes.
    uint32_t row = ((static_cast<uint32_t>(bitsPerPixel) * static_cast<uint32_t>(width) + 31u) >> 3) & ~3u;
    return row * static_cast<uint32_t>(height);
}

void buildSgiHeader(uint8_t* header, int32_t format, int32_t bitsPerPixel, int32_t width, int32_t height) {
    memset(header, 0, SGI_HEADER_SIZE);
    writeBigEndian16(header, SGI_MAGIC);
    header[2] = format == SGI_FORMAT_RLE ? SGI_STORAGE_RLE : SGI_STORAGE_VERBATIM;
    header[3] = 1;
    uint32_t planes = static_cast<uint32_t>(bitsPerPixel / 8);
    // 8 bits per pixel gives one plane and dimension 2; 24 gives three planes and dimension 3.
    writeBigEndian16(header + 4, planes == 1 ? 2 : 3);
    writeBigEndian16(header + 6, static_cast<uint32_t>(width) & 0xFFFFu);
    writeBigEndian16(header + 8, static_cast<uint32_t>(height) & 0xFFFFu);
    writeBigEndian16(header + 10, planes);
    writeBigEndian32(header + 16, 255);
}
