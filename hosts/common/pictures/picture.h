// Pictures in the formats the host reads and writes itself (PNG, PAM/PNM,
// TIFF, JPEG): a reader hands out 8-bit rows, top row first; a writer takes
// them. SGI files go through the module instead (filter_module.h).
#ifndef HOSTS_COMMON_PICTURES_PICTURE_H
#define HOSTS_COMMON_PICTURES_PICTURE_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "hosts/common/files/io_result.h"

namespace sgihost {

struct PictureInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;    // of the rows handed out: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    int32_t sourceBits = 8;  // bits per sample in the file (16 is handed out reduced to 8)
    int32_t pages = 1;       // pages or images in the file; the first is read
    bool frames = false;     // the pages are an animation's frames
    // What else the rows lose of the file, in a warning's words ("CMYK
    // converted to RGB"); the two above are told by the caller.
    std::vector<std::string> losses;
};

class PictureReader {
public:
    virtual ~PictureReader() = default;
    // Opens the file and reads what describes the picture. Pictures of more
    // than maxPixels pixels are refused before their samples are read
    // (0: no limit).
    virtual IoResult open(const std::string& path, uint64_t maxPixels) = 0;
    virtual const PictureInfo& info() const = 0;
    // Picture row y (0 the top) as info().channels 8-bit samples a pixel,
    // into row. Rows may be asked for in any order, and again.
    virtual IoResult readRow(int32_t y, uint8_t* row) = 0;
};

class WorkShare;  // sgihost's (formats/work_share.h)

struct WriteOptions {
    int pngLevel = -1;     // zlib level 0-9; -1 the writer's choice (see png.cpp)
    int jpegQuality = 90;  // 1-100
    int jpegSampling = 0;  // of the chroma: 444, 422 or 420; 0 by the quality (see jpeg.cpp)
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
