// The host's bitmap: 8-bit samples, 1 to 4 channels interleaved (grey,
// grey+alpha, RGB, RGBA), rows packed without padding.
#ifndef TOOLS_IMAGE_H
#define TOOLS_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace sgihost {

// The pixel store of an Image: a block of its own, left uninitialised (every
// way of filling an Image writes each sample, and clearing a large bitmap
// first costs a pass over all of it), or a private copy-on-write mapping of
// the raster of a file, which spares reading a large input at all: only the
// pages touched are brought in, and nothing written reaches the file.
class PixelStore {
  public:
    PixelStore() = default;
    PixelStore(PixelStore&& other) noexcept { take(other); }
    PixelStore& operator=(PixelStore&& other) noexcept {
        if (this != &other) {
            clear();
            take(other);
        }
        return *this;
    }
    PixelStore(const PixelStore&) = delete;
    PixelStore& operator=(const PixelStore&) = delete;
    ~PixelStore() { clear(); }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void clear();
    // Throws std::bad_alloc when the block cannot be had.
    void resize(size_t bytes);
    // Maps `bytes` bytes of the open file `fd` from `offset` on; false (and
    // the store left empty) when the file cannot be mapped or is too short.
    bool mapFile(int fd, uint64_t offset, size_t bytes);

  private:
    void take(PixelStore& other) noexcept {
        data_ = other.data_;
        size_ = other.size_;
        mapping_ = other.mapping_;
        mappingBytes_ = other.mappingBytes_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.mapping_ = nullptr;
        other.mappingBytes_ = 0;
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    void* mapping_ = nullptr;  // set when data_ lies in a mapping
    size_t mappingBytes_ = 0;
};

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    // Memory row 0 is the bottom row of the picture instead of the top.
    bool bottomUp = false;
    PixelStore pixels;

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
