// A small bitmap made from the input is saved, taken apart by an independent
// strict reader, probed and loaded back. The file must hold the header of
// the save, the bitmap's planes at their places and, for run-length files,
// exactly the packets the encoding rules choose, laid out behind the tables
// in the order they were written; the load must give back the same pixels.
//
// Input: 4 parameter bytes, then the pixels.
//   byte 0     bit 0: run-length; bits 1-2: bits per pixel (0: 8, 1: 24,
//              2 and 3: 32); bit 3: orientation 4 (first row in memory is
//              the bottom row), otherwise bits 5-7 pick one of the other
//              orientation values; bit 4: the pixel bytes are (count, value)
//              pairs, each giving count + 1 copies of value, so short inputs
//              can make long runs
//   bytes 1-2  width - 1, big-endian, modulo 1024
//   byte 3     height - 1, modulo 64, at most as many rows as the pixel
//              bytes begin, so that the work of an input grows with its size
//   the rest   the bitmap's bytes, rows in memory order; zeros where the
//              input runs out
#include <algorithm>

#include "fuzz/harness.h"
#include "support/rle_reference.h"
#include "support/sgi_reader.h"

using namespace fuzz;

namespace {

constexpr const char* kSavedFile = "mem:fuzz-roundtrip.sgi";
constexpr size_t kParameterBytes = 4;
constexpr uint32_t kTopDown[] = {0, 1, 2, 3, 5, 8, 0x80000004u, 0xFFFFFFFFu};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kParameterBytes) return -1;
    SaveRun save;
    save.format = data[0] & 1 ? SGI_FORMAT_RLE : SGI_FORMAT_PLAIN;
    const int bitsChoice = (data[0] >> 1) & 3;
    save.bitsPerPixel = bitsChoice == 0 ? 8 : bitsChoice == 1 ? 24 : 32;
    save.orientation = data[0] & 8 ? 4 : kTopDown[data[0] >> 5];
    save.width = 1 + ((data[1] << 8) | data[2]) % 1024;
    const size_t planes = static_cast<size_t>(save.bitsPerPixel / 8);
    const size_t width = static_cast<size_t>(save.width), rowBytes = width * planes;
    const size_t rowsWanted = 1 + data[3] % 64;

    Bytes pixels;
    const uint8_t* in = data + kParameterBytes;
    const uint8_t* end = data + size;
    if (data[0] & 16) {
        for (; end - in >= 2 && pixels.size() < rowBytes * rowsWanted; in += 2)
            pixels.insert(pixels.end(), in[0] + 1u, in[1]);
    } else {
        pixels.assign(in, in + std::min<size_t>(static_cast<size_t>(end - in), rowBytes * rowsWanted));
    }
    const size_t height = std::max<size_t>(1, std::min(rowsWanted, (pixels.size() + rowBytes - 1) / rowBytes));
    save.height = static_cast<int32_t>(height);
    pixels.resize(rowBytes * height, 0);
    save.pixels = &pixels;

    runSave(kSavedFile, save);
    expectNothingHeld();
    FUZZ_CHECK(save.result == RESULT_OK);

    // Memory row r is file row y = r with orientation 4, else height - 1 - r.
    const bool bottomUp = save.orientation == 4;
    auto memoryRow = [&](size_t y) { return bottomUp ? y : height - 1 - y; };
    auto planeRow = [&](size_t p, size_t r) {
        Bytes row(width);
        for (size_t x = 0; x < width; ++x) row[x] = pixels[r * rowBytes + x * planes + p];
        return row;
    };

    const Bytes file = getFile(kSavedFile);
    const sgitest::SgiFile f = sgitest::readSgi(file);
    FUZZ_CHECK(f.error.empty());
    const bool rle = save.format == SGI_FORMAT_RLE;
    FUZZ_CHECK(f.storage == (rle ? 1 : 0) && f.bpc == 1 && f.dimension == (planes == 1 ? 2 : 3));
    FUZZ_CHECK(f.xsize == save.width && f.ysize == save.height && f.zsize == static_cast<int>(planes));
    FUZZ_CHECK(f.pixmin == 0 && f.pixmax == 255 && f.colormap == 0);
    for (size_t i = 24; i < 104; ++i) FUZZ_CHECK(file[i] == 0);  // the name, and the reserved bytes around
    for (size_t i = 108; i < 512; ++i) FUZZ_CHECK(file[i] == 0);
    FUZZ_CHECK(file[20] == 0 && file[21] == 0 && file[22] == 0 && file[23] == 0);
    for (size_t p = 0; p < planes; ++p)
        for (size_t y = 0; y < height; ++y) FUZZ_CHECK(f.planes[p][y] == planeRow(p, memoryRow(y)));
    if (rle) {
        // Written plane after plane, each plane in memory order, directly
        // behind the tables and with nothing after the last row.
        uint32_t next = static_cast<uint32_t>(512 + 8 * height * planes);
        for (size_t p = 0; p < planes; ++p)
            for (size_t r = 0; r < height; ++r) {
                const size_t y = bottomUp ? r : height - 1 - r;
                const size_t index = p * height + y;
                FUZZ_CHECK(f.starts[index] == next);
                FUZZ_CHECK(f.packets[p][y] == sgitest::referenceEncode(planeRow(p, r)));
                next += f.lengths[index];
            }
        FUZZ_CHECK(file.size() == next);
    }

    const ProbeRun probe = runProbe(kSavedFile);
    expectNothingHeld();
    FUZZ_CHECK(probe.result == RESULT_OK);
    FUZZ_CHECK(probe.info.Format == save.format && probe.info.Width == save.width &&
               probe.info.Height == save.height && probe.info.BitsPerPixel == save.bitsPerPixel);

    std::vector<Bytes> expected(height);
    for (size_t y = 0; y < height; ++y) {
        const size_t r = memoryRow(y);
        expected[y].assign(pixels.begin() + static_cast<long>(r * rowBytes),
                           pixels.begin() + static_cast<long>((r + 1) * rowBytes));
    }
    LoadRun load;
    load.bitsPerPixel = save.bitsPerPixel;
    load.expected = &expected;
    runLoad(kSavedFile, load);
    expectNothingHeld();
    FUZZ_CHECK(load.result == RESULT_OK);
    FUZZ_CHECK(load.desc.Width == save.width && load.desc.Height == save.height &&
               load.desc.BitsPerPixel == save.bitsPerPixel);
    return 0;
}
