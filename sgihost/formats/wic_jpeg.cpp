// JPEG through the Windows Imaging Component (wic.h): grey files come as
// grey, every other kind as RGB; written files are grey or RGB at the
// quality asked.
#include <wincodec.h>

#include "sgihost/formats/wic.h"
#include "sgihost/formats/codecs.h"

namespace sgihost {

namespace {

const WicFormat kJpeg = {&GUID_ContainerFormatJpeg, "JPEG", nullptr, WicOption::Quality};

}  // namespace

std::unique_ptr<PictureReader> makeJpegReader() { return makeWicReader(kJpeg); }

std::unique_ptr<PictureWriter> makeJpegWriter(const std::string&, const WriteOptions& options) {
    return makeWicWriter(kJpeg, options);
}

}  // namespace sgihost
