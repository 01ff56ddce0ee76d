/*
 * Turns two channel counts known only at run time into a loop compiled for exactly that pair: the
 * outer switch fixes the source count, the inner one the target, and the caller gets a function to
 * run on each row. A count outside 1 to 4 gives null, which has to be checked before the call.
 */
#include "hosts/common/pictures/channels.h"

#include <string.h>

namespace sgihost {

namespace {

inline uint8_t luma(uint32_t r, uint32_t g, uint32_t b) {
    // The weights sum to 1000, so white gives (255000 + 500) / 1000 = 255 and the result always
    // fits a byte; the 500 rounds, making pure red 76.
    return static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// One loop per pair of channel counts, so the compiler sees fixed strides.
template <int From, int To>
void convertRow(const uint8_t* s, uint8_t* d, size_t width) {
    if constexpr (From == To) {
        memcpy(d, s, width * From);
    } else {
        for (size_t x = 0; x < width; ++x, s += From, d += To) {
            constexpr bool fromColour = From >= 3;
            constexpr bool fromAlpha = From == 2 || From == 4;
            // Alpha is the last sample of its pixel: s[1] after grey, s[3] after RGB.
            uint8_t alpha = fromAlpha ? s[From - 1] : 255;
            if constexpr (To <= 2) {
                d[0] = fromColour ? luma(s[0], s[1], s[2]) : s[0];
                if constexpr (To == 2) d[1] = alpha;
            } else {
                d[0] = s[0];
                d[1] = fromColour ? s[1] : s[0];
                d[2] = fromColour ? s[2] : s[0];
                if constexpr (To == 4) d[3] = alpha;
            }
        }
    }
}

template <int From>
RowConverter converterTo(int32_t to) {
    switch (to) {
        case 1: return convertRow<From, 1>;
        case 2: return convertRow<From, 2>;
        case 3: return convertRow<From, 3>;
        case 4: return convertRow<From, 4>;
        default: return nullptr;
    }
}

}  // namespace

RowConverter rowConverter(int32_t from, int32_t to) {
    switch (from) {
        case 1: return converterTo<1>(to);
        case 2: return converterTo<2>(to);
        case 3: return converterTo<3>(to);
        case 4: return converterTo<4>(to);
        default: return nullptr;
    }
}

const char* channelLoss(int32_t from, int32_t to) {
    const bool alphaLost = (from == 2 || from == 4) && !(to == 2 || to == 4);
    // RGBA to grey+alpha loses colour alone; RGBA to grey loses both.
    const bool colourLost = from >= 3 && to <= 2;
    if (alphaLost && colourLost) return "colour reduced to grey and alpha dropped";
    if (alphaLost) return "alpha dropped";
    if (colourLost) return "colour reduced to grey";
    return nullptr;
}

}  // namespace sgihost
