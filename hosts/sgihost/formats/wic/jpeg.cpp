// JPEG through the Windows Imaging Component (wic.h): grey files come as
// grey, every other kind as RGB (CMYK told, as natively), rows as stored
// whatever the EXIF orientation says (told); a file too short for the
// blocks its frame names is refused before the decoder sees it, as
// natively. Written files are grey or RGB at the quality asked.
#include <stdio.h>

#include <wincodec.h>

#include "hosts/common/files/system_files.h"
#include "hosts/sgihost/formats/codecs.h"
#include "hosts/sgihost/formats/jpeg_header.h"
#include "hosts/sgihost/formats/wic/wic.h"

namespace sgihost {

namespace {

// The size, the components and the EXIF orientation from the markers
// before the first scan (jpeg_header.h).
void jpegHeader(FILE* file, WicHeader* header) {
    JpegHeader jpeg;
    readJpegHeader(file, &jpeg);
    header->width = jpeg.width;
    header->height = jpeg.height;
    if (jpeg.huffman && tooShortForItsBlocks(jpeg.blocks, factsOf(fileno(file)).size)) header->truncated = true;
    if (jpeg.components == 4) header->losses.push_back("CMYK converted to RGB");
    const std::string turned = exifOrientationLoss(jpeg.orientation);
    if (!turned.empty()) header->losses.push_back(turned);
}

const WicFormat kJpeg = {&GUID_ContainerFormatJpeg, "JPEG", jpegHeader, WicOption::Quality, false};

}  // namespace

std::unique_ptr<PictureReader> makeJpegReader() { return makeWicReader(kJpeg); }

std::unique_ptr<PictureWriter> makeJpegWriter(const std::string&, const WriteOptions& options) {
    return makeWicWriter(kJpeg, options);
}

}  // namespace sgihost
