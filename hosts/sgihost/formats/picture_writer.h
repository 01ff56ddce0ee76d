// A picture written in one of the formats sgihost writes itself (PNG,
// PAM/PNM, TIFF, JPEG; BMP on Windows): the writer takes 8-bit rows, top
// row first, as the readers of hosts/common/pictures/picture.h hand them
// out. SGI files are written through the module instead.
#ifndef SGIHOST_FORMATS_PICTURE_WRITER_H
#define SGIHOST_FORMATS_PICTURE_WRITER_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "hosts/common/files/io_result.h"

namespace sgihost {

class WorkShare;  // work_share.h

struct WriteOptions {
    int pngLevel = -1;     // zlib level 0-9; -1 the writer's choice (see png.cpp)
    int jpegQuality = 90;  // 1-100
    int jpegSampling = 0;  // of the chroma: 444, 422 or 420; 0 by the quality (jpegSampling)
    // The run's cores, for a writer that spreads its work over them (PNG);
    // null: the writer's thread alone.
    WorkShare* share = nullptr;
};

class PictureWriter {
public:
    virtual ~PictureWriter() = default;
    // Starts the file on `out` for a picture of that size whose rows will
    // come with `channels` samples a pixel (one the format holds: see
    // PictureFormat::channelsFor).
    virtual IoResult begin(FILE* out, int32_t width, int32_t height, int32_t channels) = 0;
    // The next row, top to bottom.
    virtual IoResult writeRow(const uint8_t* row) = 0;
    // After the last row; the file is complete when this succeeds.
    virtual IoResult finish() = 0;
    // After begin(): where the file differs from what the options asked, as
    // far as the writer can tell (an encoder that keeps a choice of its
    // own), in a warning's words.
    virtual std::vector<std::string> differences() const { return {}; }
};

}  // namespace sgihost

#endif
