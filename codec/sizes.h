// Checked size arithmetic. Every size or file offset derived from a header or
// a host record goes through these, so that nothing wraps: each result is a
// value that fits the 32-bit signed counts and offsets of the file routines.
#ifndef CODEC_SIZES_H
#define CODEC_SIZES_H

#include <stdint.h>

constexpr int64_t SIZE_LIMIT = INT32_MAX;

// a * b, when both are >= 0 and the product fits; false otherwise.
inline bool sizeMul(int64_t a, int64_t b, int32_t* out) {
    if (a < 0 || b < 0) return false;
    if (a != 0 && b > SIZE_LIMIT / a) return false;
    *out = static_cast<int32_t>(a * b);
    return true;
}

// a + b, when both are >= 0 and the sum fits; false otherwise.
inline bool sizeAdd(int64_t a, int64_t b, int32_t* out) {
    if (a < 0 || b < 0 || a > SIZE_LIMIT - b) return false;
    *out = static_cast<int32_t>(a + b);
    return true;
}

// a * b * c, all >= 0, when the product fits.
inline bool sizeMul3(int64_t a, int64_t b, int64_t c, int32_t* out) {
    int32_t ab;
    return sizeMul(a, b, &ab) && sizeMul(ab, c, out);
}

#endif
