/*
 * Holds pixel memory and changes its layout. A PixelStore owns either a heap block or a file
 * mapping, and a non-null mapping_ decides how clear() releases it; both ways of filling it clear
 * first. Channel conversion picks a function for a pair of counts once, then runs it for each row,
 * reading through pictureRow so that the result is top row first whichever way the source is
 * stored.
 */
#include "tools/image.h"

#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

namespace sgihost {

void PixelStore::clear() {
    // A mapping must be released by its own start and length: data_ may lie some bytes past
    // mapping_, and size_ leaves those bytes out.
    if (mapping_)
        munmap(mapping_, mappingBytes_);
    else
        delete[] data_;
    data_ = nullptr;
    size_ = 0;
    mapping_ = nullptr;
    mappingBytes_ = 0;
}

void PixelStore::resize(size_t bytes) {
    // Freeing the old block first keeps the two from existing at once, and leaves the store empty
    // if new throws.
    clear();
    if (bytes == 0) return;
    data_ = new uint8_t[bytes];
    size_ = bytes;
}

bool PixelStore::mapFile(int fd, uint64_t offset, size_t bytes) {
    clear();
    struct stat st;
    if (bytes == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    uint64_t fileBytes = static_cast<uint64_t>(st.st_size);
    // Subtracting instead of adding offset and bytes keeps the test from wrapping around.
    if (offset > fileBytes || bytes > fileBytes - offset) return false;
    // A mapping starts on a page; the raster starts where the header ends.
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages and a raster at 5000, start is 4096 and lead is 904.
    uint64_t start = offset - offset % page;
    size_t lead = static_cast<size_t>(offset - start);
    if (bytes > SIZE_MAX - lead) return false;
    void* mapping = mmap(nullptr, lead + bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, static_cast<off_t>(start));
    if (mapping == MAP_FAILED) return false;
    madvise(mapping, lead + bytes, MADV_SEQUENTIAL);
    mapping_ = mapping;
    mappingBytes_ = lead + bytes;
    data_ = static_cast<uint8_t*>(mapping) + lead;
    size_ = bytes;
    return true;
}

void Image::allocate(int32_t w, int32_t h, int32_t c) {
    width = w;
    height = h;
    channels = c;
    pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(c));
}

namespace {

inline uint8_t luma(uint32_t r, uint32_t g, uint32_t b) {
    // The weights add up to 1000 and the 500 rounds to nearest: white gives 255500 / 1000 = 255,
    // so the result fits a byte.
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

Image convertChannels(const Image& image, int32_t channels) {
    Image out;
    out.allocate(image.width, image.height, channels);
    // Null for counts outside 1 to 4, so both counts must be in that range here.
    RowConverter convert = rowConverter(image.channels, channels);
    for (int32_t y = 0; y < image.height; ++y)
        convert(image.pictureRow(y), out.row(y), static_cast<size_t>(image.width));
    return out;
}

void flipRows(Image& image) {
    size_t bytes = image.rowBytes();
    std::vector<uint8_t> spare(bytes);
    // The indexes meet in the middle: an odd middle row stays put, and with no rows bottom is -1
    // and nothing moves.
    for (int32_t top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom) {
        memcpy(spare.data(), image.row(top), bytes);
        memcpy(image.row(top), image.row(bottom), bytes);
        memcpy(image.row(bottom), spare.data(), bytes);
    }
    image.bottomUp = !image.bottomUp;
}

}  // namespace sgihost
