#include "tools/host_context.h"

namespace sgihost {

namespace {

inline uint8_t ramp(int64_t v, int64_t span) { return static_cast<uint8_t>(span > 0 ? (v * 255 + span / 2) / span : 0); }

}  // namespace

Image drawDemoPicture(int32_t width, int32_t height) {
    Image picture;
    picture.allocate(width, height, 4);
    const int64_t w = width, h = height;
    const int64_t cx = w * 2 / 3, cy = h / 3, radius = (w < h ? w : h) / 5;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = picture.row(y);
        for (int32_t x = 0; x < width; ++x, p += 4) {
            // Smooth: red across, green down, blue along the other diagonal.
            p[0] = ramp(x, w - 1);
            p[1] = ramp(y, h - 1);
            p[2] = ramp((w - 1 - x) + y, w + h - 2);
            p[3] = 255;
            const int64_t dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy <= radius * radius) {  // a yellow disc
                p[0] = 255, p[1] = 220, p[2] = 0;
            } else if (x >= w / 8 && x < w / 3 && y >= h / 6 && y < h / 2) {  // a black square
                p[0] = p[1] = p[2] = 0;
            } else if (y > h * 3 / 5 && x - w / 10 > (h - y) && x - w / 10 < (h - y) + w / 12) {  // a white stripe
                p[0] = p[1] = p[2] = 255;
            } else if (y >= h * 5 / 8 && y < h * 7 / 8 && x >= w / 2 && x < w * 7 / 8) {
                // Half transparent, over a checkerboard so that runs and literals mix.
                bool dark = ((x / 8) + (y / 8)) % 2 == 0;
                p[0] = dark ? 40 : 200, p[1] = dark ? 40 : 200, p[2] = dark ? 120 : 240;
                p[3] = 128;
            }
        }
    }
    return picture;
}

}  // namespace sgihost
