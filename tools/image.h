// The host's bitmap: 8-bit samples, 1 to 4 channels interleaved (grey,
// grey+alpha, RGB, RGBA), rows packed without padding.
#ifndef TOOLS_IMAGE_H
#define TOOLS_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <utility>
#include <vector>

namespace sgihost {

// Leaves new samples uninitialised: every way of filling an Image writes each
// sample, and clearing a large bitmap first costs a pass over all of it.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
    template <typename U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    // Memory row 0 is the bottom row of the picture instead of the top.
    bool bottomUp = false;
    std::vector<uint8_t, UninitialisedAllocator<uint8_t>> pixels;

    size_t rowBytes() const { return static_cast<size_t>(width) * static_cast<size_t>(channels); }
    uint8_t* row(int32_t r) { return pixels.data() + static_cast<size_t>(r) * rowBytes(); }
    const uint8_t* row(int32_t r) const { return pixels.data() + static_cast<size_t>(r) * rowBytes(); }
    // The memory row that holds picture row y counted from the top.
    const uint8_t* pictureRow(int32_t y) const { return row(bottomUp ? height - 1 - y : y); }

    // Sizes the pixel store; throws std::bad_alloc when it cannot be had.
    void allocate(int32_t w, int32_t h, int32_t c);
};

// Converts one row of `width` pixels from `from` to `to` channels. Grey to
// colour repeats the sample, a missing alpha is 255, colour to grey takes the
// rounded luma (0.299 R + 0.587 G + 0.114 B), a dropped alpha is discarded.
using RowConverter = void (*)(const uint8_t* source, uint8_t* target, size_t width);
RowConverter rowConverter(int32_t from, int32_t to);

// The same picture with `channels` channels, top row first.
Image convertChannels(const Image& image, int32_t channels);

// Reverses the order of the rows in memory and flips bottomUp.
void flipRows(Image& image);

}  // namespace sgihost

#endif
