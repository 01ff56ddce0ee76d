// What every reader of the picture formats shares about sizes and samples:
// the size check made before any sample is read, and the reduction of wider
// samples to the 8 bits the host's rows hold.
#ifndef HOSTS_COMMON_PICTURES_SAMPLES_H
#define HOSTS_COMMON_PICTURES_SAMPLES_H

#include <stddef.h>
#include <stdint.h>

#include "hosts/common/files/io_result.h"

namespace sgihost {

// Refuses a picture with no pixels, one larger than the host handles at all
// (4 GiB of samples), or one of more than maxPixels pixels (0: no limit).
IoResult checkPictureSize(uint64_t width, uint64_t height, uint64_t maxPixels);

// a x b bytes, where the product is at most `most`: a picture that passed
// checkPictureSize may still not fit a 32-bit build's memory, or the 32-bit
// counts that Windows' calls take.
inline bool checkedBytes(uint64_t a, uint64_t b, uint64_t most, size_t* bytes) {
    if (a != 0 && b > most / a) return false;
    if (a * b > static_cast<uint64_t>(SIZE_MAX)) return false;
    *bytes = static_cast<size_t>(a * b);
    return true;
}

// v of 0..maxval as 0..255, rounded; values above maxval count as maxval.
inline uint8_t scaleSample(uint32_t v, uint32_t maxval) {
    if (v >= maxval) return 255;
    return static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
}

// count big-endian 16-bit samples of 0..maxval as 8-bit ones.
void narrowSamples16(const uint8_t* wide, uint8_t* out, size_t count, uint32_t maxval);

}  // namespace sgihost

#endif
