// Pictures through the Windows Imaging Component (windowscodecs.dll), the
// codecs of every Windows since Vista, for the formats the Windows build
// reads and writes itself: the reader (reader.cpp) and the writer
// (writer.cpp) that png.cpp, jpeg.cpp, tiff.cpp, bmp.cpp and gif.cpp here
// make rows of the format table with, each saying what is particular to its
// format. COM itself is the host side's (hosts/common/wic/com.h).
//
// A reader opens the file through the host's own files (a FILE* read
// through a stream of ours), refuses a picture over --max-pixels by the
// size its header gives before the decoder sees it (some decoders decode
// the whole frame as they start), decodes the first frame with the decoder
// of the format its first bytes said, and hands out rows from bands it asks
// the decoder for (CopyPixels of a rectangle), never the whole picture at
// once.
// Rows are as the native build's readers hand them out: grey stays grey,
// alpha is straight (32bppRGBA, never the premultiplied kind), and 16-bit
// samples are rounded to 8 bits here, as natively, where the decoder gives
// them.
//
// A writer encodes rows onto the output's stream, in bands (WritePixels),
// in the pixel layout the encoder takes for the rows' channels.
#ifndef SGIHOST_FORMATS_WIC_WIC_H
#define SGIHOST_FORMATS_WIC_WIC_H

#include <stdint.h>
#include <stdio.h>

#include <guiddef.h>

#include <memory>
#include <string>
#include <vector>

#include "hosts/common/pictures/picture.h"
#include "hosts/sgihost/formats/picture_writer.h"

namespace sgihost {

// A band of rows is this many bytes or one row, whichever is more: a save
// asks for every row once per plane, in order, and a band per row would ask
// the decoder once per row.
constexpr size_t kWicBandBytes = 256 * 1024;

// What a file's own header says: the picture's size, and, where the
// decoder's pixel format cannot tell, the rows that the native readers make
// of it (a grey picture with alpha comes from the decoder as RGBA), and
// what they lose of it, in the native readers' words: Windows' decoders
// convert CMYK and leave an EXIF orientation unapplied without a word.
struct WicHeader {
    uint32_t width = 0, height = 0;  // 0: as the decoder says
    int32_t channels = 0;            // 0: as the decoder's pixel format says
    int32_t sourceBits = 0;          // 0: as the decoder's pixel format says
    std::vector<std::string> losses;
    // The file ends before its picture can, whatever its header says: it
    // is refused before the decoder sees it (a decoder that decodes the
    // whole frame as it starts would take memory for the size it names).
    bool truncated = false;
    // A layout that Windows' decoder may not read ("old-style JPEG
    // compression (6)"): a decoder that fails on it is told as not reading
    // it, not as finding the file damaged; one that reads it warns.
    const char* layout = nullptr;
};

// Reads the header from the first bytes of the open file (at its start);
// leaves what it does not find as it is.
using WicHeaderReader = void (*)(FILE* file, WicHeader* header);

// Which of the WriteOptions the format's encoder takes.
enum class WicOption { None, Quality, Deflate };

struct WicFormat {
    const GUID* container;   // GUID_ContainerFormatPng, ...
    const char* title;       // "PNG", for messages
    WicHeaderReader header;
    WicOption option;
    bool frames;             // its pictures are an animation's frames, not pages
};

std::unique_ptr<PictureReader> makeWicReader(const WicFormat& format);
std::unique_ptr<PictureWriter> makeWicWriter(const WicFormat& format, const WriteOptions& options);

}  // namespace sgihost

#endif
