// Converting rows of 8-bit pixels between the channel layouts the host
// handles: grey, grey+alpha, RGB and RGBA, interleaved.
#ifndef HOSTS_COMMON_PICTURES_CHANNELS_H
#define HOSTS_COMMON_PICTURES_CHANNELS_H

#include <stddef.h>
#include <stdint.h>

namespace sgihost {

// Converts one row of `width` pixels from `from` to `to` channels. Grey to
// colour repeats the sample, a missing alpha is 255, colour to grey takes the
// rounded luma (0.299 R + 0.587 G + 0.114 B), a dropped alpha is discarded.
using RowConverter = void (*)(const uint8_t* source, uint8_t* target, size_t width);
RowConverter rowConverter(int32_t from, int32_t to);

// What is lost when `from` channels become `to`: null for nothing, else
// "alpha dropped", "colour reduced to grey" or both.
const char* channelLoss(int32_t from, int32_t to);

}  // namespace sgihost

#endif
