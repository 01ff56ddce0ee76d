// The image data of a PNG, filtered and deflated in bands of rows that may
// be compressed side by side, on the cores of a WorkShare, into the one
// zlib stream of the file's IDAT chunks.
//
// The picture's rows are cut into bands of a fixed number of rows, which
// the row's length alone decides (kBandBytes of filtered rows, one row at
// least), never the number of threads: each band is filtered and deflated
// on its own, with the 32 KiB of filtered rows before it as its preset
// dictionary, and ended on a byte boundary by a sync flush (the last band
// by the stream's end); the bands' outputs, joined in order behind the
// zlib header, are one deflate stream, and their Adler-32 checksums are
// combined into the stream's. So the file is the same byte for byte
// however many threads made it, and any reader reads it as one stream.
// Each band costs a few bytes against a single stream.
//
// Memory: the bands in flight, each its rows, their filtered copy and its
// output: for each writer at most two a core and one more, of which those
// queued for the cores are at most two a core for the whole run
// (WorkShare); a writer whose band the full queue refused deflates it
// itself and writes every band it has in flight before it goes on, rather
// than hold more of its own.
#ifndef SGIHOST_FORMATS_PNG_DEFLATE_H
#define SGIHOST_FORMATS_PNG_DEFLATE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <deque>
#include <memory>
#include <vector>

#include "hosts/common/files/io_result.h"
#include "hosts/sgihost/formats/work_share.h"

namespace sgihost {

// Bytes of filtered rows in a band: small enough that a picture of a
// megapixel makes a band for every core, large enough that what the bands
// cost against one stream stays within a few bytes a band
// (docs/performance.md).
constexpr size_t kBandBytes = size_t(128) << 10;

enum class RowFilters {
    None,      // every row unfiltered (palette indices)
    Sub,       // every row by the Sub filter
    Adaptive,  // each row by the filter whose bytes take the fewest bits (below)
};

struct DeflateSettings {
    int level = 7;      // zlib's, 0 to 9
    int strategy = 1;   // zlib's Z_FILTERED
    int memLevel = 9;   // zlib's, 1 to 9
    RowFilters filters = RowFilters::Adaptive;
    // Where not 0, the level a grainy band takes instead, with runs only
    // (Z_RLE, memLevel 8): one where fewer than half of the samples equal
    // the one a pixel to their left, told from the band's own rows, as
    // deflate's search finds little in grain. The other bands keep the
    // settings above.
    int grainLevel = 0;
};

// A PNG number: 4 bytes, the most significant first.
inline void putBigEndian32(uint8_t* to, uint32_t v) {
    to[0] = static_cast<uint8_t>(v >> 24);
    to[1] = static_cast<uint8_t>(v >> 16);
    to[2] = static_cast<uint8_t>(v >> 8);
    to[3] = static_cast<uint8_t>(v);
}

// One PNG chunk: its length, type, the data given in up to three pieces,
// and its CRC. False with errno set when the write failed.
bool writePngChunk(FILE* out, const char type[4], const uint8_t* a, size_t aBytes, const uint8_t* b = nullptr,
                   size_t bBytes = 0, const uint8_t* c = nullptr, size_t cBytes = 0);

class BandedDeflate {
public:
    // Rows of rowBytes bytes, `pixelBytes` a pixel (the filters' distance),
    // `height` of them; IDAT chunks to `out`. `share` null: all on this
    // thread.
    BandedDeflate(FILE* out, size_t rowBytes, size_t pixelBytes, int32_t height, const DeflateSettings& settings,
                  WorkShare* share);
    ~BandedDeflate();
    BandedDeflate(const BandedDeflate&) = delete;
    BandedDeflate& operator=(const BandedDeflate&) = delete;

    // The next row, top to bottom, as it is (unfiltered).
    IoResult row(const uint8_t* row);
    // After the last row: the last chunks written. The file's other chunks
    // (IHDR before, IEND after) are the caller's.
    IoResult finish();

    struct Band;

private:
    enum class Waiting { None, Front, Every };
    IoResult dispatch();
    IoResult writeDone(Waiting waiting);
    IoResult writeBand(Band& band);
    void waitForAll();

    FILE* out_;
    size_t rowBytes_, pixelBytes_;
    int32_t height_;
    DeflateSettings settings_;
    WorkShare* share_;
    int32_t bandRows_;     // rows a band holds
    int32_t contextRows_;  // rows before a band that its dictionary is filtered from
    int32_t rowsIn_ = 0;   // rows given so far
    std::unique_ptr<Band> filling_;
    std::deque<std::shared_ptr<Band>> inFlight_;
    size_t mostInFlight_;
    uint32_t adler_ = 1;
    bool headerWritten_ = false;
    IoResult failure_;
};

}  // namespace sgihost

#endif
