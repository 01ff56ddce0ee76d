// What the picture format table (picture_formats.cpp) takes from each
// format's file, and the helpers the readers share. PNG, TIFF and JPEG are
// there only when the build has their libraries (SGIHOST_HAVE_PNG, ...).
#ifndef TOOLS_FORMAT_FILES_H
#define TOOLS_FORMAT_FILES_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "tools/picture.h"

namespace sgihost {

std::unique_ptr<PictureReader> makePngReader();
std::unique_ptr<PictureWriter> makePngWriter(const std::string& extension, const WriteOptions& options);

std::unique_ptr<PictureReader> makePnmReader();
std::unique_ptr<PictureWriter> makePnmWriter(const std::string& extension, const WriteOptions& options);
int32_t pnmChannels(int32_t channels, const std::string& extension);

std::unique_ptr<PictureReader> makeTiffReader();
std::unique_ptr<PictureWriter> makeTiffWriter(const std::string& extension, const WriteOptions& options);

std::unique_ptr<PictureReader> makeJpegReader();
std::unique_ptr<PictureWriter> makeJpegWriter(const std::string& extension, const WriteOptions& options);

// Refuses a picture with no pixels, one larger than the host handles at all
// (4 GiB of samples), or one of more than maxPixels pixels (0: no limit).
IoResult checkPictureSize(uint64_t width, uint64_t height, uint64_t maxPixels);

// v of 0..maxval as 0..255, rounded; values above maxval count as maxval.
inline uint8_t scaleSample(uint32_t v, uint32_t maxval) {
    if (v >= maxval) return 255;
    return static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
}

// count big-endian 16-bit samples of 0..maxval as 8-bit ones.
void narrowSamples16(const uint8_t* wide, uint8_t* out, size_t count, uint32_t maxval);

}  // namespace sgihost

#endif
