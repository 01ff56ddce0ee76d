// What the host reads of a JPEG file itself, for the readers of both builds
// (jpeg.cpp through libjpeg, wic/jpeg.cpp through Windows' codecs): the
// orientation its EXIF gives, and the least data its frame can be coded in;
// and, for the writers of both, the chroma's sampling.
#ifndef SGIHOST_FORMATS_JPEG_HEADER_H
#define SGIHOST_FORMATS_JPEG_HEADER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

namespace sgihost {

// The orientation (1 to 8) of an APP1 segment's body that begins "Exif\0\0",
// from the first directory of the TIFF structure that follows; 0 when the
// segment is no EXIF or gives none.
int exifOrientation(const uint8_t* segment, size_t size);

// The warning for an orientation that is not 1 (as stored): rows are kept
// as stored, as for TIFF's orientation tag. Empty for 0 and 1.
std::string exifOrientationLoss(int orientation);

// A Huffman-coded frame codes every 8 x 8 block of every component in at
// least one bit of its first scan (a progressive file's first DC scan, a
// baseline file's only one), so a file shorter than its blocks' bits ends
// before its picture does, however its header reads. Refused as truncated
// before any block is decoded, such a file costs nothing of the size it
// names. Arithmetic coding can take less than a bit a block; its frames are
// not held to this.
bool tooShortForItsBlocks(uint64_t blocks, uint64_t fileBytes);

// The chroma's sampling a JPEG file is written with (444, 422 or 420): as
// asked, else, as other programs choose, full colour at quality 90 and
// above, where halved colour would cost more of the picture than the
// quality promises, and 4:2:0 below.
inline int jpegSampling(int quality, int asked) { return asked ? asked : quality >= 90 ? 444 : 420; }

// What the markers before the first scan say, read from the file's start.
struct JpegHeader {
    uint32_t width = 0, height = 0;
    int components = 0;
    bool huffman = false;  // a Huffman-coded frame (SOF0 to SOF3, SOF5 to SOF7)
    uint64_t blocks = 0;   // of every component, as sampled
    int orientation = 0;   // of its EXIF; 0 none
};

// Leaves the fields it does not find as they are; false when the file ends
// or its markers are damaged before the first scan's.
bool readJpegHeader(FILE* file, JpegHeader* header);

}  // namespace sgihost

#endif
