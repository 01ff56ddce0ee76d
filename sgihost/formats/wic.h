// Pictures through the Windows Imaging Component (windowscodecs.dll), the
// codecs of every Windows since Vista, for the formats the Windows build
// reads and writes itself: the shared plumbing of the readers and writers
// of wic_png.cpp, wic_jpeg.cpp, wic_tiff.cpp, wic_bmp.cpp and wic_gif.cpp,
// each of which says what is particular to its format.
//
// A reader opens the file through the host's own files (a FILE* read
// through a stream of ours), decodes the first frame with the decoder of
// the format its first bytes said, refuses pictures over --max-pixels
// before any pixel is decoded, and hands out rows from bands it asks the
// decoder for (CopyPixels of a rectangle), never the whole picture at once.
// Rows are as the native build's readers hand them out: grey stays grey,
// alpha is straight (32bppRGBA, never the premultiplied kind), and 16-bit
// samples are rounded to 8 bits here, as natively, where the decoder gives
// them.
//
// A writer encodes rows onto the output's stream, in bands (WritePixels),
// in the pixel layout the encoder takes for the rows' channels.
#ifndef SGIHOST_FORMATS_WIC_H
#define SGIHOST_FORMATS_WIC_H

#include <stdint.h>
#include <stdio.h>

#include <guiddef.h>

#include <memory>
#include <string>

#include "sgihost/formats/picture.h"

namespace sgihost {

// What a file's own header says of the rows that the native readers make
// of it, where the decoder's pixel format cannot tell (a grey picture with
// alpha comes from the decoder as RGBA).
struct WicLayout {
    int32_t channels = 0;    // 0: as the decoder's pixel format says
    int32_t sourceBits = 0;  // 0: as the decoder's pixel format says
};

// Reads the layout from the first bytes of the open file (at its start);
// leaves it as it is when the header is not one it knows.
using WicLayoutReader = void (*)(FILE* file, WicLayout* layout);

// Which of the WriteOptions the format's encoder takes.
enum class WicOption { None, Quality, Deflate };

struct WicFormat {
    const GUID* container;   // GUID_ContainerFormatPng, ...
    const char* title;       // "PNG", for messages
    WicLayoutReader layout;  // null: the decoder's pixel format says it all
    WicOption option;
};

std::unique_ptr<PictureReader> makeWicReader(const WicFormat& format);
std::unique_ptr<PictureWriter> makeWicWriter(const WicFormat& format, const WriteOptions& options);

}  // namespace sgihost

#endif
