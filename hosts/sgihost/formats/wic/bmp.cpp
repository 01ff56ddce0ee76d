// BMP through the Windows Imaging Component (wic.h). Written files are
// 24-bit RGB: few readers take a BMP file's alpha.
#include <stdio.h>

#include <wincodec.h>

#include "hosts/sgihost/formats/codecs.h"
#include "hosts/sgihost/formats/wic/wic.h"

namespace sgihost {

namespace {

uint32_t little32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The size from the bitmap header after the file's own: 16 bits each way
// in the oldest one, 32 in the others, where a negative height is a
// picture stored top row first.
void bmpHeader(FILE* file, WicHeader* header) {
    uint8_t head[26];
    if (fread(head, 1, sizeof head, file) != sizeof head) return;
    if (little32(head + 14) == 12) {
        header->width = head[18] | (head[19] << 8);
        header->height = head[20] | (head[21] << 8);
        return;
    }
    const int32_t width = static_cast<int32_t>(little32(head + 18)), height = static_cast<int32_t>(little32(head + 22));
    if (width <= 0 || height == 0 || height == INT32_MIN) return;
    header->width = static_cast<uint32_t>(width);
    header->height = static_cast<uint32_t>(height < 0 ? -height : height);
}

const WicFormat kBmp = {&GUID_ContainerFormatBmp, "BMP", bmpHeader, WicOption::None, false};

}  // namespace

std::unique_ptr<PictureReader> makeBmpReader() { return makeWicReader(kBmp); }

std::unique_ptr<PictureWriter> makeBmpWriter(const std::string&, const WriteOptions& options) {
    return makeWicWriter(kBmp, options);
}

}  // namespace sgihost
