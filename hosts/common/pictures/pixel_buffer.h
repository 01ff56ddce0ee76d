// A picture's 8-bit samples in memory, rows packed without padding, top row
// first. The block is left uninitialised: every way of filling one writes
// each sample, and clearing a large picture first costs a pass over it.
#ifndef HOSTS_COMMON_PICTURES_PIXEL_BUFFER_H
#define HOSTS_COMMON_PICTURES_PIXEL_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <new>

#include "hosts/common/pictures/samples.h"

namespace sgihost {

class PixelBuffer {
public:
    // False when the block cannot be had.
    bool allocate(int32_t width, int32_t height, int32_t channels) {
        width_ = width;
        height_ = height;
        channels_ = channels;
        size_t bytes = 0;
        if (width < 0 || height < 0 || channels < 0 ||
            !checkedBytes(static_cast<uint64_t>(width) * static_cast<uint64_t>(channels),
                          static_cast<uint64_t>(height), SIZE_MAX, &bytes)) {
            data_.reset();
            return false;
        }
        data_.reset(new (std::nothrow) uint8_t[bytes ? bytes : 1]);
        return data_ != nullptr;
    }
    void clear() {
        data_.reset();
        width_ = height_ = channels_ = 0;
    }

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t channels() const { return channels_; }
    size_t rowBytes() const { return static_cast<size_t>(width_) * static_cast<size_t>(channels_); }
    uint8_t* row(int32_t y) { return data_.get() + static_cast<size_t>(y) * rowBytes(); }
    const uint8_t* row(int32_t y) const { return data_.get() + static_cast<size_t>(y) * rowBytes(); }
    bool empty() const { return !data_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    int32_t width_ = 0, height_ = 0, channels_ = 0;
};

}  // namespace sgihost

#endif
