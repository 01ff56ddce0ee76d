// PNG through the Windows Imaging Component (wic.h). Its decoder hands a
// grey file with alpha, or one with a transparency chunk, out as RGBA: the
// header and the chunks before the image data say what the file holds, so
// that the rows are what the native reader makes of it (grey, grey+alpha,
// RGB or RGBA; a palette as RGB, with alpha when it has a transparency
// chunk; 16-bit samples told).
#include <stdio.h>
#include <string.h>

#include <wincodec.h>

#include "hosts/sgihost/formats/wic/wic.h"
#include "hosts/sgihost/formats/codecs.h"

namespace sgihost {

namespace {

uint32_t big32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Chunks looked at before the image data: more than any file has in front of it.
constexpr int kMostChunks = 1000;

void pngHeader(FILE* file, WicHeader* header) {
    uint8_t signature[8];
    if (fread(signature, 1, 8, file) != 8) return;
    int colourType = -1, depth = 0;
    bool transparency = false;
    for (int i = 0; i < kMostChunks; ++i) {
        uint8_t head[8];
        if (fread(head, 1, 8, file) != 8) return;
        const uint32_t length = big32(head);
        if (length > 0x7fffffffu) return;
        if (memcmp(head + 4, "IHDR", 4) == 0) {
            uint8_t fields[13];
            if (length != 13 || fread(fields, 1, 13, file) != 13) return;
            header->width = big32(fields);
            header->height = big32(fields + 4);
            depth = fields[8];
            colourType = fields[9];
            if (fseek(file, 4, SEEK_CUR) != 0) return;
            continue;
        }
        if (memcmp(head + 4, "tRNS", 4) == 0) transparency = true;
        if (memcmp(head + 4, "IDAT", 4) == 0 || memcmp(head + 4, "IEND", 4) == 0) break;
        if (_fseeki64(file, static_cast<int64_t>(length) + 4, SEEK_CUR) != 0) return;
    }
    // Grey, -, RGB, palette, grey+alpha, -, RGBA; a transparency chunk adds alpha.
    static const int32_t kChannels[] = {1, 0, 3, 3, 2, 0, 4};
    if (colourType < 0 || colourType > 6 || kChannels[colourType] == 0) return;
    header->channels = kChannels[colourType] + (transparency && colourType <= 3 ? 1 : 0);
    header->sourceBits = depth == 16 ? 16 : 8;
}

const WicFormat kPng = {&GUID_ContainerFormatPng, "PNG", pngHeader, WicOption::None, false};

}  // namespace

std::unique_ptr<PictureReader> makePngReader() { return makeWicReader(kPng); }

// Windows' PNG encoder has no compression level to set.
const char* pngLevelHelp() { return "taken, but of no effect in this build: Windows' PNG encoder has no level"; }

std::unique_ptr<PictureWriter> makePngWriter(const std::string&, const WriteOptions& options) {
    return makeWicWriter(kPng, options);
}

}  // namespace sgihost
