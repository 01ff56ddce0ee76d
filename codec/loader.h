// The loader's packet decoders and the mapping from a file's planes to the
// bytes of the pixels the host asked for.
#ifndef CODEC_LOADER_H
#define CODEC_LOADER_H

#include <stdint.h>

// Expands the run-length packets of one row of one plane (one byte per
// sample) into out, writing at most capacity samples; returns how many it
// wrote. Packets are decoded while they begin before the last byte of data,
// so a row's closing zero count is never taken as a packet; a count of 0 is
// passed over, not taken as the end. A packet that runs past length gives
// only the samples held; samples beyond capacity are dropped. Nothing is
// read past length or written past capacity, but the bytes between the
// samples returned and capacity may have been written.
int32_t decodeRleRow(const uint8_t* data, uint32_t length, uint8_t* out, int32_t capacity);

// The same for two bytes per sample: count and value are big-endian 16-bit
// words, length is still in bytes, and each sample comes out as its high byte.
int32_t decodeRleRow16(const uint8_t* data, uint32_t length, uint8_t* out, int32_t capacity);

enum { LOAD_PLANE_OPAQUE = -1 };

// For each of the pixelBytes bytes of a delivered pixel, the file plane whose
// sample it takes, or LOAD_PLANE_OPAQUE for 255. filePlanes is how many of
// the file's planes, counted from 0, are read at all.
struct PlaneMap {
    int32_t filePlanes;
    int8_t source[4];
};

// pixelBytes 1, 3 or 4; zsize >= 1.
PlaneMap planeMap(int32_t pixelBytes, int32_t zsize);

#endif
