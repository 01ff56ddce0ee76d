// The SGI image file: the 512-byte big-endian header, its check, the values
// a reader takes from it, and the header a save writes.
//
// Verbatim files hold the planes one after another from offset 512, each
// plane row after row, bottom row first. Run-length files hold two tables of
// ysize x zsize big-endian 32-bit entries at 512 (row starts) and
// 512 + 4 x ysize x zsize (row lengths); the packet data lies wherever the
// tables say. A packet's count byte with the top bit set is followed by that
// many literal samples; otherwise by one sample repeated that many times.
#ifndef CODEC_SGI_FORMAT_H
#define CODEC_SGI_FORMAT_H

#include <stdint.h>

#include "host/results.h"

enum {
    SGI_HEADER_SIZE = 512,
    SGI_MAGIC = 474,
    SGI_STORAGE_VERBATIM = 0,
    SGI_STORAGE_RLE = 1,
    SGI_ORIENTATION_BOTTOM_UP = 4,
};

struct SgiHeaderValues {
    int32_t storage;       // SGI_STORAGE_VERBATIM or SGI_STORAGE_RLE
    int32_t bytesPerSample;  // 1 or 2
    int32_t width;         // xsize, sign-extended
    int32_t height;        // ysize, sign-extended
    int32_t planes;        // zsize, sign-extended
    int32_t bitsPerPixel;  // planes x 8
    uint32_t dataSize;     // by sgiImageSize
};

inline uint16_t readBigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t readBigEndian32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void writeBigEndian16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void writeBigEndian32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Accepts magic 474, storage 0 or 1, bpc 1 or 2, dimension 1 to 3 and a
// colour-map id whose last byte is 0 to 3; nothing else is looked at.
bool validateSgiHeader(const uint8_t* header);

// The values of a header that passed validateSgiHeader.
SgiHeaderValues sgiHeaderValues(const uint8_t* header);

// Bytes of an image whose rows are padded to multiples of 4 bytes, computed
// in 32-bit unsigned arithmetic as the host expects (it wraps for huge sizes).
uint32_t sgiImageSize(int32_t bitsPerPixel, int32_t width, int32_t height);

// The 512 header bytes of a save: storage from the format, dimension and
// zsize from the bits per pixel (8, 24 or 32), the low 16 bits of width and
// height, pixmax 255, everything else 0.
void buildSgiHeader(uint8_t* header, int32_t format, int32_t bitsPerPixel, int32_t width, int32_t height);

#endif
