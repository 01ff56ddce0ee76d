// TIFF through the Windows Imaging Component (wic.h): the first page of a
// file, with the warning for the others. Its decoder hands a grey page with
// alpha out as RGBA; the first directory's fields say what the page holds,
// so that the rows have the channels the native reader gives: grey
// (min-is-white and bilevel too) as grey, RGB, YCbCr and CMYK as RGB, a
// palette as grey where its colours are greys, else RGB, and the first
// sample after the colours as alpha; CMYK's conversion is told, as natively.
// Written files are one page of 8-bit samples, deflate-compressed where the
// encoder can.
#include <stdio.h>

#include <wincodec.h>

#include <vector>

#include "hosts/sgihost/formats/wic/wic.h"
#include "hosts/sgihost/formats/codecs.h"

namespace sgihost {

namespace {

constexpr uint32_t kNoPhotometric = 0xffffffffu;

struct TiffFields {
    uint32_t width = 0, height = 0;
    uint32_t samples = 1, bits = 1, photometric = kNoPhotometric, compression = 1;
};

// The first directory of a classic TIFF file; false for anything else (a
// BigTIFF file, damage), which the decoder's pixel format then describes.
bool readFirstDirectory(FILE* file, TiffFields* fields) {
    uint8_t head[8];
    if (fread(head, 1, 8, file) != 8) return false;
    const bool little = head[0] == 'I';
    auto get16 = [little](const uint8_t* p) -> uint32_t { return little ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1]; };
    auto get32 = [little](const uint8_t* p) -> uint32_t {
        return little ? p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24)
                      : (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    };
    // Offsets are of 32 bits, up to 4 GiB: a long holds only half of them
    // on Windows.
    if (get16(head + 2) != 42 || _fseeki64(file, static_cast<int64_t>(get32(head + 4)), SEEK_SET) != 0)
        return false;
    uint8_t countBytes[2];
    if (fread(countBytes, 1, 2, file) != 2) return false;
    const uint32_t entries = get16(countBytes);
    std::vector<uint8_t> table(static_cast<size_t>(entries) * 12);
    if (fread(table.data(), 1, table.size(), file) != table.size()) return false;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* e = table.data() + 12 * i;
        const uint32_t tag = get16(e), type = get16(e + 2), count = get32(e + 4);
        if (count == 0 || (type != 3 && type != 4)) continue;
        // The first value: in the entry when the values fit there, else where it points.
        uint8_t at[4];
        const uint8_t* value = e + 8;
        if (count > (type == 3 ? 2u : 1u)) {
            if (_fseeki64(file, static_cast<int64_t>(get32(e + 8)), SEEK_SET) != 0 || fread(at, 1, 4, file) != 4)
                return false;
            value = at;
        }
        const uint32_t first = type == 3 ? get16(value) : get32(value);
        switch (tag) {
            case 256: fields->width = first; break;
            case 257: fields->height = first; break;
            case 258: fields->bits = first; break;
            case 259: fields->compression = first; break;
            case 262: fields->photometric = first; break;
            case 277: fields->samples = first; break;
            default: break;
        }
    }
    return true;
}

void tiffHeader(FILE* file, WicHeader* header) {
    TiffFields f;
    if (!readFirstDirectory(file, &f)) return;
    header->width = f.width;
    header->height = f.height;
    if (f.compression == 6) header->layout = "old-style JPEG compression (6)";
    // Without the tag, three samples or more are RGB, fewer grey.
    const uint32_t photometric = f.photometric != kNoPhotometric ? f.photometric : f.samples >= 3 ? 2 : 1;
    uint32_t colourSamples;
    bool grey;
    switch (photometric) {
        case 0:  // min-is-white
        case 1: colourSamples = 1, grey = true; break;
        case 2:  // RGB
        case 6: colourSamples = 3, grey = false; break;  // YCbCr
        case 5:  // CMYK, made RGB
            colourSamples = 4, grey = false;
            header->losses.push_back("CMYK converted to RGB");
            break;
        // A palette, whose colours the decoder's palette says are greys
        // or not, and anything else, which the decoder refuses or knows.
        default: return;
    }
    // The first sample after the colours is alpha, whatever the file calls it.
    header->channels = (grey ? 1 : 3) + (f.samples > colourSamples ? 1 : 0);
    header->sourceBits = f.bits > 8 ? static_cast<int32_t>(f.bits) : 8;
}

const WicFormat kTiff = {&GUID_ContainerFormatTiff, "TIFF", tiffHeader, WicOption::Deflate, false};

}  // namespace

std::unique_ptr<PictureReader> makeTiffReader() { return makeWicReader(kTiff); }

std::unique_ptr<PictureWriter> makeTiffWriter(const std::string&, const WriteOptions& options) {
    return makeWicWriter(kTiff, options);
}

}  // namespace sgihost
