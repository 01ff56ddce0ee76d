// Any bytes as a file: probed, then, unless the header asks for more pixels
// than the cap, loaded into bitmaps of 8, 24 and 32 bits per pixel. Besides
// what harness.h checks for every call, the probe and the three loads must
// agree with each other, and a well-formed file must load to exactly the
// pixels its layout holds.
#include <algorithm>

#include "fuzz/harness.h"

using namespace fuzz;

namespace {

// The file plane that byte b of a delivered pixel of `pixelBytes` bytes
// takes, -1 for 255, when the file has zsize planes: its own planes where it
// has them, grey into colour, grey plus alpha, a missing alpha as opaque.
int pixelSource(int32_t pixelBytes, int32_t zsize, int b) {
    if (b == 3) return zsize >= 4 ? 3 : zsize == 2 ? 1 : -1;
    return zsize >= 3 && pixelBytes > 1 ? b : 0;
}

// How many of the file's planes, from plane 0, a load of `pixelBytes` bytes
// per pixel reads.
size_t planesRead(int32_t pixelBytes, int32_t zsize) {
    size_t read = 1;
    for (int b = 0; b < pixelBytes; ++b) {
        const int source = pixelSource(pixelBytes, zsize, b);
        if (source >= 0) read = std::max(read, static_cast<size_t>(source) + 1);
    }
    return read;
}

// The number of rows a load must deliver before it meets a run-length table
// entry of start 0 and length 0 in the planes it reads (a table never
// written), which ends it with RESULT_READ_FAILED at that row; -1 when the
// file has no such entry, or its tables are not whole in the file.
int64_t rowsBeforeEntryNeverWritten(const uint8_t* file, size_t size, int32_t pixelBytes) {
    const int32_t x = headerInt16(file + 6), y = headerInt16(file + 8), z = headerInt16(file + 10);
    if (file[2] != 1 || x < 1 || y < 1 || z < 1) return -1;
    const size_t height = static_cast<size_t>(y), depth = static_cast<size_t>(z);
    if (512 + 8 * height * depth > size) return -1;
    const size_t read = planesRead(pixelBytes, z);
    for (size_t r = height; r-- > 0;)
        for (size_t p = 0; p < read; ++p) {
            const uint8_t* entry = file + 512 + 4 * (p * height + r);
            if (bigEndian32(entry) == 0 && bigEndian32(entry + 4 * height * depth) == 0)
                return static_cast<int64_t>(height - 1 - r);
        }
    return -1;
}

// The rows a load of `pixelBytes` bytes per pixel must deliver from a file,
// taken apart by the format's layouts alone: row y of plane p verbatim at
// 512 + (p x ysize + y) x xsize x bpc, or run-length through the two tables,
// each packet beginning before the row's last sample decoded. A two-byte
// sample is delivered as its high byte, and its packets are big-endian
// words. A row's packets may lie anywhere in the file, the header and the
// tables included. False for anything damaged in the planes read: a row
// outside the file, a packet running past its row, a row longer than the
// 2 x xsize samples that a row of packets needs at most, a count word above
// 255, or a row that does not give exactly xsize samples (which a table
// entry never written, of start 0 and length 0, does not). Row y comes out
// interleaved, pixel after pixel, as the loader delivers it.
bool wellFormedRows(const uint8_t* file, size_t size, int32_t pixelBytes, std::vector<Bytes>* rows) {
    if (size < 512) return false;
    const int32_t x = headerInt16(file + 6), y = headerInt16(file + 8), z = headerInt16(file + 10);
    if (x < 1 || y < 1 || z < 1) return false;
    const size_t width = static_cast<size_t>(x), height = static_cast<size_t>(y), depth = static_cast<size_t>(z);
    const size_t bpc = file[3], bytes = static_cast<size_t>(pixelBytes);
    int source[4];
    for (size_t b = 0; b < bytes; ++b) source[b] = pixelSource(pixelBytes, z, static_cast<int>(b));
    const size_t read = planesRead(pixelBytes, z);
    // Whether the file holds its planes or its tables at all comes first:
    // the rows of a header's sizes alone can take gigabytes.
    if (file[2] == 0 && 512 + width * height * read * bpc > size) return false;
    if (file[2] == 1 && 512 + 8 * height * depth > size) return false;
    rows->assign(height, Bytes(width * bytes));
    Bytes samples;
    for (size_t p = 0; p < read; ++p)
        for (size_t r = 0; r < height; ++r) {
            samples.clear();
            if (file[2] == 0) {
                const uint8_t* row = file + 512 + (p * height + r) * width * bpc;
                for (size_t i = 0; i < width; ++i) samples.push_back(row[i * bpc]);
            } else {
                const uint8_t* entry = file + 512 + 4 * (p * height + r);
                const uint32_t start = bigEndian32(entry), length = bigEndian32(entry + 4 * height * depth);
                if (start > size || length > size - start || length > 2 * width * bpc || length % bpc) return false;
                const uint8_t* data = file + start;
                const uint32_t units = length / static_cast<uint32_t>(bpc);
                // Sample k of the row's data: its first byte is the high one.
                auto at = [&](uint32_t k) { return data + k * bpc; };
                for (uint32_t i = 0; i + 1 < units;) {
                    if (bpc == 2 && at(i)[0] != 0) return false;
                    const uint32_t c = at(i)[bpc - 1], n = c & 0x7Fu;
                    if (c & 0x80u) {
                        if (n > units - i - 1) return false;
                        for (uint32_t k = 1; k <= n; ++k) samples.push_back(at(i + k)[0]);
                        i += 1 + n;
                    } else {
                        samples.insert(samples.end(), n, at(i + 1)[0]);
                        i += 2;
                    }
                    if (samples.size() > width) return false;
                }
                if (samples.size() != width) return false;
            }
            Bytes& out = (*rows)[r];
            for (size_t b = 0; b < bytes; ++b) {
                if (source[b] == static_cast<int>(p))
                    for (size_t i = 0; i < width; ++i) out[i * bytes + b] = samples[i];
                if (source[b] < 0 && p == 0)
                    for (size_t i = 0; i < width; ++i) out[i * bytes + b] = 255;
            }
        }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    putFile(kInputFile, data, size);

    const ProbeRun probe = runProbe(kInputFile);
    expectNothingHeld();
    // The in-memory file gives all its bytes: only a file shorter than a
    // header can give a short header read.
    FUZZ_CHECK((probe.result == RESULT_SHORT_HEADER) == (size < 512));
    if (probe.result == RESULT_OK) {
        const FileInfo& info = probe.info;
        FUZZ_CHECK(info.Format == (data[2] == 1 ? SGI_FORMAT_RLE : SGI_FORMAT_PLAIN));
        FUZZ_CHECK(info.Width == headerInt16(data + 6) && info.Height == headerInt16(data + 8) &&
                   info.BitsPerPixel == 8 * headerInt16(data + 10));
        FUZZ_CHECK(info.Orientation == 4 && info.ChannelOrder == 0 &&
                   info.DataSize == imageSize(info.BitsPerPixel, info.Width, info.Height));
    }

    if (!withinCap(data, size)) return 0;
    for (int32_t bits : {8, 24, 32}) {
        LoadRun run;
        run.bitsPerPixel = bits;
        std::vector<Bytes> expected;
        const bool known = probe.result == RESULT_OK && wellFormedRows(data, size, bits / 8, &expected);
        if (known) run.expected = &expected;
        runLoad(kInputFile, run);
        expectNothingHeld();
        // No fault is injected and no header asks for more than the cap, so
        // running out of memory would mean a size went wrong.
        FUZZ_CHECK(run.result == RESULT_OK || run.result == RESULT_READ_FAILED || run.result == RESULT_BAD_FORMAT);
        if (probe.result != RESULT_OK) {
            FUZZ_CHECK(run.result == (probe.result == RESULT_SHORT_HEADER ? RESULT_READ_FAILED : RESULT_BAD_FORMAT));
            FUZZ_CHECK(run.rowHashes.empty());
            expectNotRewritten(run);
            continue;
        }
        // Rows without pixels, or a file without planes, are refused with
        // the descriptor as the host left it; every other accepted header
        // rewrites it.
        const int32_t xsize = headerInt16(data + 6), ysize = headerInt16(data + 8), zsize = headerInt16(data + 10);
        const bool refused = zsize <= 0 || (ysize > 0 && xsize <= 0);
        FUZZ_CHECK((run.result == RESULT_BAD_FORMAT) == refused);
        if (refused) {
            FUZZ_CHECK(run.rowHashes.empty());
            expectNotRewritten(run);
            continue;
        }
        const BitmapDesc& d = run.desc;
        FUZZ_CHECK(d.Width == probe.info.Width && d.Height == probe.info.Height);
        FUZZ_CHECK(d.BitsPerPixel == probe.info.BitsPerPixel || d.BitsPerPixel == bits);
        FUZZ_CHECK(d.Orientation == 4 && d.ChannelOrder == 0);
        FUZZ_CHECK(d.DataSize == imageSize(d.BitsPerPixel, d.Width, d.Height));
        if (known) FUZZ_CHECK(run.result == RESULT_OK);
        // A table never written ends the load at its row, whatever the rows
        // before it hold; damage before that row may end it sooner.
        const int64_t before = rowsBeforeEntryNeverWritten(data, size, bits / 8);
        if (before >= 0) {
            FUZZ_CHECK(run.result == RESULT_READ_FAILED);
            FUZZ_CHECK(static_cast<int64_t>(run.rowHashes.size()) <= before);
        }
    }
    return 0;
}
