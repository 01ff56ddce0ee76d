// GIF through the Windows Imaging Component (wic.h), read only: the first
// frame of an animation (the others told as frames), RGB, or RGBA where its
// palette has a transparent colour.
#include <stdio.h>

#include <wincodec.h>

#include "hosts/sgihost/formats/codecs.h"
#include "hosts/sgihost/formats/wic/wic.h"

namespace sgihost {

namespace {

// The logical screen's size, which the frames are drawn on.
void gifHeader(FILE* file, WicHeader* header) {
    uint8_t head[10];
    if (fread(head, 1, sizeof head, file) != sizeof head) return;
    header->width = head[6] | (head[7] << 8);
    header->height = head[8] | (head[9] << 8);
}

const WicFormat kGif = {&GUID_ContainerFormatGif, "GIF", gifHeader, WicOption::None, true};

}  // namespace

std::unique_ptr<PictureReader> makeGifReader() { return makeWicReader(kGif); }

}  // namespace sgihost
