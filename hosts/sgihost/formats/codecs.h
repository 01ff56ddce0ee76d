// The codecs' interface: what the picture format table (picture_formats.cpp)
// takes from each format's file, each defined in that file (png.cpp,
// pnm.cpp, ...). PNG, TIFF and JPEG are there only when the build has their
// libraries (SGIHOST_HAVE_PNG, ...).
#ifndef SGIHOST_FORMATS_CODECS_H
#define SGIHOST_FORMATS_CODECS_H

#include <stdint.h>

#include <memory>
#include <string>

#include "hosts/common/pictures/picture.h"
#include "hosts/sgihost/formats/picture_writer.h"

namespace sgihost {

std::unique_ptr<PictureReader> makePngReader();
std::unique_ptr<PictureWriter> makePngWriter(const std::string& extension, const WriteOptions& options);
// What this build's PNG writer does with --png-level, for the option's help
// (png.cpp, or wic/png.cpp on Windows).
const char* pngLevelHelp();

std::unique_ptr<PictureReader> makePnmReader();
std::unique_ptr<PictureWriter> makePnmWriter(const std::string& extension, const WriteOptions& options);
bool pnmWrites(const std::string& extension);
int32_t pnmChannels(int32_t channels, const std::string& extension);

std::unique_ptr<PictureReader> makeTiffReader();
std::unique_ptr<PictureWriter> makeTiffWriter(const std::string& extension, const WriteOptions& options);

std::unique_ptr<PictureReader> makeJpegReader();
std::unique_ptr<PictureWriter> makeJpegWriter(const std::string& extension, const WriteOptions& options);

// The same where libtiff, libjpeg, libpng and zlib are opened when first
// needed (late_libraries.cpp, SGIHOST_LATE_TIFF and the rest): each opens
// its libraries first, and makes one that fails every file when it cannot.
// The problems open them too, and say why they cannot be had (empty: open).
std::unique_ptr<PictureReader> lateTiffReader();
std::unique_ptr<PictureWriter> lateTiffWriter(const std::string& extension, const WriteOptions& options);
const std::string& lateTiffProblem();
std::unique_ptr<PictureReader> lateJpegReader();
std::unique_ptr<PictureWriter> lateJpegWriter(const std::string& extension, const WriteOptions& options);
const std::string& lateJpegProblem();
std::unique_ptr<PictureReader> latePngReader();
std::unique_ptr<PictureWriter> latePngWriter(const std::string& extension, const WriteOptions& options);
const std::string& latePngProblem();

// Windows' own codecs only (formats/wic/bmp.cpp, wic/gif.cpp).
std::unique_ptr<PictureReader> makeBmpReader();
std::unique_ptr<PictureWriter> makeBmpWriter(const std::string& extension, const WriteOptions& options);
std::unique_ptr<PictureReader> makeGifReader();

}  // namespace sgihost

#endif
