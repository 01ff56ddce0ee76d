// JPEG through the Windows Imaging Component (wic.h): grey files come as
// grey, every other kind as RGB; written files are grey or RGB at the
// quality asked.
#include <stdio.h>

#include <wincodec.h>

#include "hosts/sgihost/formats/codecs.h"
#include "hosts/sgihost/formats/wic/wic.h"

namespace sgihost {

namespace {

// The size from the first frame header (SOF0 to SOF15, which are not DHT,
// JPG or DAC), found marker by marker before the scan begins.
void jpegHeader(FILE* file, WicHeader* header) {
    if (getc(file) != 0xFF || getc(file) != 0xD8) return;
    for (;;) {
        int marker = getc(file);
        if (marker != 0xFF) return;
        while ((marker = getc(file)) == 0xFF) {
        }
        if (marker == EOF || marker == 0xD9 || marker == 0xDA) return;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        const int high = getc(file), low = getc(file);
        if (high == EOF || low == EOF) return;
        const long length = (high << 8) | low;
        if (length < 2) return;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            uint8_t frame[5];
            if (fread(frame, 1, 5, file) != 5) return;
            header->height = static_cast<uint32_t>((frame[1] << 8) | frame[2]);
            header->width = static_cast<uint32_t>((frame[3] << 8) | frame[4]);
            return;
        }
        if (fseek(file, length - 2, SEEK_CUR) != 0) return;
    }
}

const WicFormat kJpeg = {&GUID_ContainerFormatJpeg, "JPEG", jpegHeader, WicOption::Quality};

}  // namespace

std::unique_ptr<PictureReader> makeJpegReader() { return makeWicReader(kJpeg); }

std::unique_ptr<PictureWriter> makeJpegWriter(const std::string&, const WriteOptions& options) {
    return makeWicWriter(kJpeg, options);
}

}  // namespace sgihost
