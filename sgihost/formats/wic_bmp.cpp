// BMP through the Windows Imaging Component (wic.h). Written files are
// 24-bit RGB: few readers take a BMP file's alpha.
#include <wincodec.h>

#include "sgihost/formats/wic.h"
#include "sgihost/formats/codecs.h"

namespace sgihost {

namespace {

const WicFormat kBmp = {&GUID_ContainerFormatBmp, "BMP", nullptr, WicOption::None};

}  // namespace

std::unique_ptr<PictureReader> makeBmpReader() { return makeWicReader(kBmp); }

std::unique_ptr<PictureWriter> makeBmpWriter(const std::string&, const WriteOptions& options) {
    return makeWicWriter(kBmp, options);
}

}  // namespace sgihost
