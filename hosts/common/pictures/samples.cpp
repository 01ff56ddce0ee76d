#include "hosts/common/pictures/samples.h"

#include <string>

namespace sgihost {

namespace {

// The host's own limit, whatever --max-pixels says: SGI files hold at most
// 32767 x 32767 x 4 samples, and a damaged header must not make it try more.
constexpr uint64_t kMostSampleBytes = 4ull << 30;

}  // namespace

IoResult checkPictureSize(uint64_t width, uint64_t height, uint64_t maxPixels) {
    if (width == 0 || height == 0) return IoResult::failure("the picture has no pixels");
    if (width > kMostSampleBytes || height > kMostSampleBytes || width * height > kMostSampleBytes / 4)
        return IoResult::failure("image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    if (maxPixels && width * height > maxPixels)
        return IoResult::failure("image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                                 " is more than --max-pixels " + std::to_string(maxPixels));
    return IoResult();
}

void narrowSamples16(const uint8_t* wide, uint8_t* out, size_t count, uint32_t maxval) {
    for (size_t i = 0; i < count; ++i)
        out[i] = scaleSample((static_cast<uint32_t>(wide[2 * i]) << 8) | wide[2 * i + 1], maxval);
}

}  // namespace sgihost
