// Pictures read as 8-bit rows, top row first: the readers of the formats a
// host reads itself (PNG, PAM/PNM, TIFF, JPEG), and of SGI
// files through the module (sgi_loading.h).
#ifndef HOSTS_COMMON_PICTURES_PICTURE_H
#define HOSTS_COMMON_PICTURES_PICTURE_H

#include <stdint.h>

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

}  // namespace sgihost

#endif
