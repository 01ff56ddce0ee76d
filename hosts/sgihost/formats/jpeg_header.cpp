/*
 * Walks a JPEG's markers up to its first scan, decoding nothing, and gathers the frame's size,
 * components, coding and block count and the EXIF orientation. readJpegHeader passes APP1 bodies
 * to exifOrientation until one yields an orientation; the reader in jpeg.cpp calls the same
 * function on the markers libjpeg saved. tooShortForItsBlocks sets a block count against the
 * file's size, so that a frame the file cannot fill is refused before decoding.
 */
#include "hosts/sgihost/formats/jpeg_header.h"

#include <string.h>

#include <vector>

namespace sgihost {

namespace {

// The TIFF structure's numbers, in its own byte order.
struct TiffOrder {
    bool little;
    uint32_t get16(const uint8_t* p) const { return little ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1]; }
    // The top byte is widened to unsigned first: shifted by 24 as an int, it could reach the sign
    // bit.
    uint32_t get32(const uint8_t* p) const {
        return little ? p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24)
                      : (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    }
};

constexpr uint32_t kOrientationTag = 0x0112;
constexpr uint32_t kShort = 3;

// Blocks of 8 x 8 samples a component of `factor` (of the largest, `most`)
// spans over `size` pixels: its samples rounded up, then its blocks.
uint64_t blocksAcross(uint32_t size, uint32_t factor, uint32_t most) {
    // 17 pixels at factor 1 of 2 give 9 samples, hence 2 blocks; at factor 2 of 2, 17 samples and
    // 3 blocks.
    const uint64_t samples = (static_cast<uint64_t>(size) * factor + most - 1) / most;
    return (samples + 7) / 8;
}

}  // namespace

int exifOrientation(const uint8_t* segment, size_t size) {
    static const uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
    // The 8 bytes are the TIFF header, so the reads up to tiff + 7 stay inside the segment.
    if (size < sizeof kExif + 8 || memcmp(segment, kExif, sizeof kExif) != 0) return 0;
    const uint8_t* tiff = segment + sizeof kExif;
    const size_t bytes = size - sizeof kExif;
    if (!(tiff[0] == 'I' && tiff[1] == 'I') && !(tiff[0] == 'M' && tiff[1] == 'M')) return 0;
    const TiffOrder order{tiff[0] == 'I'};
    if (order.get16(tiff + 2) != 42) return 0;
    const uint32_t directory = order.get32(tiff + 4);
    // bytes is at least 8 here, so the subtraction cannot wrap, and the two bytes of the entry
    // count are sure to fit.
    if (directory > bytes - 2) return 0;
    const uint32_t entries = order.get16(tiff + directory);
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t at = directory + 2 + static_cast<size_t>(12) * i;
        // The entry count comes from the file and may be too large; the first entry that does not
        // fit ends the search.
        if (at + 12 > bytes) return 0;
        const uint8_t* e = tiff + at;
        if (order.get16(e) != kOrientationTag) continue;
        if (order.get16(e + 2) != kShort || order.get32(e + 4) != 1) return 0;
        const uint32_t value = order.get16(e + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
    }
    return 0;
}

std::string exifOrientationLoss(int orientation) {
    if (orientation <= 1) return std::string();
    return "its EXIF orientation (" + std::to_string(orientation) + ") not applied: rows kept as stored";
}

// Asks for one bit a block: 100 blocks need 13 bytes. Arithmetic coding can go below that, so
// jpeg.cpp leaves such files out.
bool tooShortForItsBlocks(uint64_t blocks, uint64_t fileBytes) { return fileBytes < (blocks + 7) / 8; }

bool readJpegHeader(FILE* file, JpegHeader* header) {
    if (getc(file) != 0xFF || getc(file) != 0xD8) return false;
    for (;;) {
        int marker = getc(file);
        if (marker != 0xFF) return false;
        // Any number of 0xFF fill bytes may stand before a marker's code.
        while ((marker = getc(file)) == 0xFF) {
        }
        if (marker == EOF || marker == 0xD9) return false;
        if (marker == 0xDA) return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        const int high = getc(file), low = getc(file);
        if (high == EOF || low == EOF) return false;
        // The length counts its own two bytes, so 2 means an empty body and less is invalid.
        const size_t length = static_cast<size_t>((high << 8) | low);
        if (length < 2) return false;
        std::vector<uint8_t> body(length - 2);
        if (fread(body.data(), 1, body.size(), file) != body.size()) return false;
        // C4, C8 and CC lie in the frame range but start no frame.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (marker == 0xE1 && !header->orientation) {
            header->orientation = exifOrientation(body.data(), body.size());
        } else if (frame && body.size() >= 6) {
            header->height = (static_cast<uint32_t>(body[1]) << 8) | body[2];
            header->width = (static_cast<uint32_t>(body[3]) << 8) | body[4];
            header->components = body[5];
            header->huffman = marker <= 0xC3 || (marker >= 0xC5 && marker <= 0xC7);
            if (body.size() < 6 + 3 * static_cast<size_t>(header->components)) return false;
            uint32_t mostAcross = 1, mostDown = 1;
            for (int c = 0; c < header->components; ++c) {
                // Across in the high four bits, down in the low: with factors 0x22, 0x11 and 0x11,
                // a 16 x 16 picture has 4 + 1 + 1 = 6 blocks.
                const uint32_t factors = body[6 + 3 * c + 1];
                mostAcross = factors >> 4 > mostAcross ? factors >> 4 : mostAcross;
                mostDown = (factors & 15) > mostDown ? factors & 15 : mostDown;
            }
            header->blocks = 0;
            for (int c = 0; c < header->components; ++c) {
                const uint32_t factors = body[6 + 3 * c + 1];
                header->blocks += blocksAcross(header->width, factors >> 4, mostAcross) *
                                  blocksAcross(header->height, factors & 15, mostDown);
            }
        }
    }
}

}  // namespace sgihost
