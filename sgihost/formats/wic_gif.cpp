// GIF through the Windows Imaging Component (wic.h), read only: the first
// frame of an animation, RGB, or RGBA where its palette has a transparent
// colour.
#include <wincodec.h>

#include "sgihost/formats/wic.h"
#include "sgihost/formats/codecs.h"

namespace sgihost {

namespace {

const WicFormat kGif = {&GUID_ContainerFormatGif, "GIF", nullptr, WicOption::None};

}  // namespace

std::unique_ptr<PictureReader> makeGifReader() { return makeWicReader(kGif); }

}  // namespace sgihost
