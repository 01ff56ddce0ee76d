// Writes the seed corpus of the fuzz targets: files made by the module's own
// saver, and small damaged files built byte by byte, each aimed at one way a
// file can go wrong; for the pictures target, TIFF files of every layout
// (where libtiff is there to write them). The same run always writes the
// same files.
//
//   fuzz_make_corpus <corpus directory>    (normally fuzz/corpus)
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "support/sgi_builder.h"
#if defined(SGI_CORPUS_TIFF)
#include "support/tiff_layouts.h"
#endif

using namespace fuzz;
using sgitest::HeaderFields;

namespace {

// Set once by main from its argument before a corpus function runs; write and picturesCorpus build
// their paths on it.
std::filesystem::path root;

// Creates the target's directory on demand and replaces a file of the same name. Files of other
// names stay, so an input that is renamed here leaves its old file behind in a corpus directory
// used before.
void write(const char* target, const std::string& name, const Bytes& bytes) {
    const std::filesystem::path dir = root / target;
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        fprintf(stderr, "cannot write %s/%s\n", target, name.c_str());
        exit(1);
    }
}

// Runs of several lengths, pairs and noise, plane by plane.
Bytes picture(int width, int height, int planes, uint32_t seed) {
    // Samples are interleaved: sample p of pixel x in row r lies at (r * width + x) * planes + p.
    // With width 4 and 3 planes, plane 1 of pixel 2 in row 1 is byte (4 + 2) * 3 + 1 = 19.
    Bytes pixels(static_cast<size_t>(width * height * planes));
    for (int p = 0; p < planes; ++p)
        for (int r = 0; r < height; ++r) {
            int x = 0;
            while (x < width) {
                // Unsigned arithmetic wraps the same way everywhere, which keeps the files
                // identical from run to run. The seed is carried on from plane to plane, so the
                // planes do not repeat one another.
                seed = seed * 1664525u + 1013904223u;
                // Two bits of the seed choose the kind of run: when both are 0 the length is 1 to
                // 140, which can pass the 127 samples one packet holds; otherwise it is 1 to 3,
                // which gives pairs and noise. The inner loop cuts a run at the end of its row.
                const int length = 1 + static_cast<int>((seed >> 8) % ((seed >> 4) % 4 == 0 ? 140 : 3));
                const uint8_t value = static_cast<uint8_t>(seed >> 24);
                for (int k = 0; k < length && x < width; ++k, ++x)
                    pixels[static_cast<size_t>((r * width + x) * planes + p)] = value;
            }
        }
    return pixels;
}

// The seed comes from the shape alone, so the plain and the run-length file of one shape hold the
// same pixels: 5 by 3 at 8 bits gives 5 * 31 + 3 + 8 = 166. The save must succeed, since a failed
// one would leave no sound seed to return.
Bytes saved(int32_t format, int32_t bits, int32_t width, int32_t height, uint32_t orientation) {
    const Bytes pixels = picture(width, height, bits / 8, static_cast<uint32_t>(width * 31 + height + bits));
    SaveRun s;
    s.format = format, s.bitsPerPixel = bits, s.width = width, s.height = height, s.orientation = orientation;
    // Only the address is kept here, so the pixels must outlive runSave.
    s.pixels = &pixels;
    runSave("mem:corpus.sgi", s);
    expectNothingHeld();
    FUZZ_CHECK(s.result == RESULT_OK);
    return getFile("mem:corpus.sgi");
}

HeaderFields shape(int storage, int xsize, int ysize, int zsize, int bpc = 1) {
    HeaderFields h;
    h.storage = storage, h.xsize = xsize, h.ysize = ysize, h.zsize = zsize, h.bpc = bpc;
    return h;
}

Bytes rows(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

// A run-length file of one plane and one row whose table entries are given.
Bytes oneRowRle(int xsize, uint32_t start, uint32_t length, const Bytes& data) {
    Bytes b = sgitest::header(shape(1, xsize, 1, 1));
    // 512 header bytes, one 4-byte start and one 4-byte length make 520. The row data is appended
    // there, which is why callers pass 520 as the start of a row that is in its proper place.
    b.resize(520, 0);
    sgitest::put32(b, 512, start);
    sgitest::put32(b, 516, length);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

void loadCorpus() {
    const char* t = "load";
    write(t, "saved-plain-8", saved(SGI_FORMAT_PLAIN, 8, 5, 3, 4));
    write(t, "saved-plain-24-top-down", saved(SGI_FORMAT_PLAIN, 24, 4, 3, 0));
    write(t, "saved-plain-32", saved(SGI_FORMAT_PLAIN, 32, 3, 2, 4));
    write(t, "saved-plain-1x1", saved(SGI_FORMAT_PLAIN, 8, 1, 1, 4));
    write(t, "saved-rle-8-long-rows", saved(SGI_FORMAT_RLE, 8, 300, 2, 4));
    write(t, "saved-rle-24", saved(SGI_FORMAT_RLE, 24, 130, 3, 0));
    write(t, "saved-rle-32", saved(SGI_FORMAT_RLE, 32, 7, 4, 4));
    write(t, "saved-rle-1x1", saved(SGI_FORMAT_RLE, 8, 1, 1, 4));

    // The header check, one field at a time.
    auto edited = [](void (*edit)(HeaderFields&)) {
        // Two pixels in one verbatim row, matched by the two bytes appended below. An edit changes
        // one field and the data stays complete, so a refusal can be traced to that field.
        HeaderFields h = shape(0, 2, 1, 1);
        edit(h);
        Bytes b = sgitest::header(h);
        b.insert(b.end(), {0x10, 0x20});
        return b;
    };
    write(t, "header-magic-swapped", edited([](HeaderFields& h) { h.magic = 0xDA01; }));
    write(t, "header-storage-2", edited([](HeaderFields& h) { h.storage = 2; }));
    write(t, "header-bpc-0", edited([](HeaderFields& h) { h.bpc = 0; }));
    write(t, "header-bpc-3", edited([](HeaderFields& h) { h.bpc = 3; }));
    write(t, "header-dimension-0", edited([](HeaderFields& h) { h.dimension = 0; }));
    write(t, "header-dimension-4", edited([](HeaderFields& h) { h.dimension = 4; }));
    write(t, "header-colormap-4", edited([](HeaderFields& h) { h.colormap[3] = 4; }));
    // The field is big-endian, so this makes it 256 with a last byte of 0; a check that looked at
    // the last byte alone would let it through.
    write(t, "header-colormap-high-bytes", edited([](HeaderFields& h) { h.colormap[2] = 1; }));
    Bytes shortHeader = sgitest::header(shape(0, 1, 1, 1));
    shortHeader.resize(300);
    write(t, "header-cut-short", shortHeader);
    write(t, "header-only", sgitest::header(shape(0, 1, 1, 1)));

    // Sizes the loader must not take at face value.
    write(t, "size-xsize-negative", sgitest::header(shape(0, -32768, 2, 1)));
    // In the 16-bit field -1 is stored as 0xFFFF, which reads as 65535 if taken as unsigned.
    write(t, "size-ysize-negative", sgitest::header(shape(1, 4, -1, 3)));
    write(t, "size-xsize-0", sgitest::header(shape(1, 0, 2, 1)));
    write(t, "size-ysize-0", sgitest::header(shape(0, 3, 0, 3)));
    // The last plane would begin at 512 + 3 * 32767 * 32767 = 3221029379, above the largest signed
    // 32-bit number, 2147483647. The file itself is a bare header.
    write(t, "size-verbatim-offsets-past-32-bits", sgitest::header(shape(0, 32767, 32767, 4)));
    // One table entry for each row of each plane makes 32767 * 32767 entries of 4 bytes, so the
    // two tables together would end at byte 8589410824. Only 64 bytes of them are present.
    Bytes tallRle = sgitest::header(shape(1, 1, 32767, 32767));
    tallRle.resize(512 + 64, 0);
    write(t, "size-rle-length-table-past-32-bits", tallRle);
    write(t, "size-zsize-0", sgitest::verbatimFile(shape(0, 2, 1, 0), {}));
    write(t, "size-zsize-2", sgitest::verbatimFile(shape(0, 2, 2, 2), {{rows({1, 2}), rows({3, 4})},
                                                                       {rows({5, 6}), rows({7, 8})}}));
    // In a packet's first byte the high bit marks literals and the low seven bits count: 0x83 is
    // followed by three samples as they are, while 3, 4 means three copies of 4. A count of 0 ends
    // the row.
    write(t, "size-zsize-5-rle", sgitest::rleFile(shape(1, 3, 1, 5), {{rows({0x83, 1, 2, 3, 0})},
                                                                     {rows({3, 4, 0})},
                                                                     {rows({3, 5, 0})},
                                                                     {rows({3, 6, 0})},
                                                                     {rows({3, 7, 0})}}));
    write(t, "bpc-2-verbatim", sgitest::verbatimFile(shape(0, 3, 2, 1, 2),
                                                     {{sgitest::bigEndianWords({0x1234, 0x5678, 0x9ABC}),
                                                       sgitest::bigEndianWords({0x0102, 0x0304, 0x0506})}}));
    write(t, "bpc-2-rle", sgitest::rleFile(shape(1, 4, 1, 3, 2), {{sgitest::packRow<uint16_t>({1, 1, 1, 2})},
                                                                 {sgitest::packRow<uint16_t>({3, 4, 5, 6})},
                                                                 {sgitest::packRow<uint16_t>({7, 7, 7, 7})}}));

    // Damaged run-length rows and tables.
    write(t, "rle-length-0", oneRowRle(3, 520, 0, rows({3, 9})));
    // The length covers the count 3 but not the value 9 that belongs to it.
    write(t, "rle-length-1", oneRowRle(3, 520, 1, rows({3, 9})));
    // In 32 bits, 520 + 0xFFFFFFFF wraps to 519, so an end computed that way would seem to lie
    // inside the file.
    write(t, "rle-length-huge", oneRowRle(3, 520, 0xFFFFFFFFu, rows({3, 9, 0})));
    write(t, "rle-start-past-end", oneRowRle(3, 5000, 3, rows({3, 9, 0})));
    write(t, "rle-start-negative", oneRowRle(3, 0x80000000u, 3, rows({3, 9, 0})));
    write(t, "rle-start-in-header", oneRowRle(3, 0, 8, rows({})));
    write(t, "rle-entry-never-written", oneRowRle(3, 0, 0, rows({3, 9, 0})));
    Bytes reserved = oneRowRle(3, 300, 2, rows({}));
    // Bytes 300 and 301 belong to the header's reserved area. They hold a whole row, three copies
    // of 9, without an ending 0, and the entry's length of 2 covers just that packet.
    reserved[300] = 3, reserved[301] = 9;
    write(t, "rle-row-in-header-reserved-bytes", reserved);
    // 0x84 announces four literals, but a length of 3 covers only the first two. The others are
    // present in the file, so reading them would go past the row without going past the end of the
    // file.
    write(t, "rle-literal-past-length", oneRowRle(4, 520, 3, rows({0x84, 1, 2, 3, 4, 0})));
    // Two runs of 127 come to 254 samples for a row of 3.
    write(t, "rle-too-many-samples", oneRowRle(3, 520, 5, rows({0x7F, 9, 0x7F, 8, 0})));
    write(t, "rle-too-few-samples", oneRowRle(6, 520, 3, rows({2, 9, 0})));
    // If a zero count is taken as an empty run with its value byte 0x41, what follows fills the
    // row exactly: three literals and two copies of 7. If it is taken as the end, the row is
    // empty.
    write(t, "rle-zero-counts", oneRowRle(5, 520, 9, rows({0x00, 0x41, 0x83, 0x01, 0x02, 0x03, 0x02, 0x07, 0x00})));
    write(t, "rle-literal-zero-count", oneRowRle(2, 520, 5, rows({0x80, 0x80, 0x82, 5, 6})));
    Bytes tables = sgitest::rleFile(shape(1, 2, 3, 3), {});
    // Three rows in three planes need nine entries, 36 bytes a table. The 20 bytes kept hold five
    // starts and no lengths.
    tables.resize(512 + 20);
    write(t, "rle-tables-cut-short", tables);
    Bytes lastPlane = saved(SGI_FORMAT_PLAIN, 24, 4, 2, 4);
    // A row of one plane is 4 bytes, so the last row of the last plane keeps one sample of its
    // four.
    lastPlane.resize(lastPlane.size() - 3);
    write(t, "verbatim-cut-in-last-plane", lastPlane);
}

Bytes withSchedule(std::initializer_list<uint8_t> schedule, const Bytes& file) {
    Bytes b(schedule);
    // Three leading bytes and four pairs make 11. A shorter schedule is filled with zeros, so
    // later pairs may be left out; the file must begin at byte 11 whatever the schedule's length.
    b.resize(11, 0);
    b.insert(b.end(), file.begin(), file.end());
    return b;
}

void faultsCorpus() {
    const char* t = "faults";
    const Bytes rle24 = saved(SGI_FORMAT_RLE, 24, 7, 3, 4);
    const Bytes plain32 = saved(SGI_FORMAT_PLAIN, 32, 5, 2, 4);
    const Bytes rle8 = saved(SGI_FORMAT_RLE, 8, 9, 4, 4);
    // bits, stop at, answer; then (n, kind) for allocation, open, read, seek
    write(t, "none", withSchedule({1, 255, 1}, rle24));
    write(t, "allocation-1-record", withSchedule({1, 255, 1, 1, 0}, rle24));
    write(t, "allocation-3", withSchedule({5, 255, 1, 3, 0}, rle24));
    write(t, "allocation-5-sticky", withSchedule({5, 255, 1, 5, 4}, rle24));
    write(t, "open-1", withSchedule({2, 255, 1, 0, 0, 1, 0}, plain32));
    // The pairs go by position: bytes 3-4 are for allocation, 5-6 for open, 7-8 for read and 9-10
    // for seek. Here the zero pairs only fill the places before read's (2, 1).
    write(t, "read-2-short", withSchedule({5, 255, 1, 0, 0, 0, 0, 2, 1}, rle24));
    write(t, "read-4-zero", withSchedule({6, 255, 1, 0, 0, 0, 0, 4, 2}, plain32));
    write(t, "read-1-error-8", withSchedule({4, 255, 1, 0, 0, 0, 0, 1, 0}, rle8));
    write(t, "seek-2-sticky", withSchedule({5, 255, 1, 0, 0, 0, 0, 0, 0, 2, 4}, rle24));
    write(t, "seek-1-verbatim", withSchedule({6, 255, 1, 0, 0, 0, 0, 0, 0, 1, 0}, plain32));
    write(t, "callback-stops-row-1", withSchedule({4, 1, 0}, rle8));
    write(t, "callback-stops-and-read-fails", withSchedule({5, 2, 2, 0, 0, 0, 0, 5, 1}, rle24));
}

// The inverse of the parameter decoding in the round-trip target; the two must change together.
// Width must be 1 to 1024 and height 1 to 64, because the target reduces larger ones by modulo.
// Without bottomUp, bits 5-7 stay 0, which picks orientation 0 there.
Bytes parameters(int rle, int bitsChoice, bool bottomUp, bool pairs, int width, int height, const Bytes& pixels) {
    Bytes b(4);
    b[0] = static_cast<uint8_t>(rle | (bitsChoice << 1) | (bottomUp ? 8 : 0) | (pairs ? 16 : 0));
    // Width 400 is stored as 399, that is 0x018F: 1 here and 0x8F in the next byte.
    b[1] = static_cast<uint8_t>((width - 1) >> 8);
    b[2] = static_cast<uint8_t>(width - 1);
    b[3] = static_cast<uint8_t>(height - 1);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

void roundtripCorpus() {
    const char* t = "roundtrip";
    const char* bitsName[] = {"8", "24", "32"};
    for (int rle = 0; rle < 2; ++rle)
        for (int bits = 0; bits < 3; ++bits) {
            const int width = 3 + 40 * bits, height = 2 + bits;
            const std::string name = std::string(rle ? "rle-" : "plain-") + bitsName[bits];
            const Bytes pixels = picture(width, height, 1 + 2 * bits, 7);
            write(t, name, parameters(rle, bits, bits != 1, false, width, height, pixels));
        }
    // Runs around the packet limit of 127, as (count - 1, value) pairs.
    write(t, "rle-runs-127-128-129", parameters(1, 0, true, true, 400, 1, rows({126, 1, 127, 2, 128, 3, 0, 4})));
    write(t, "rle-runs-254-255-top-down", parameters(1, 1, false, true, 520, 1,
                                                     rows({253, 5, 0, 6, 254, 7, 1, 8, 0, 9, 0, 9, 0, 10})));
    write(t, "rle-pairs-and-singles", parameters(1, 2, true, true, 12, 2, rows({1, 1, 0, 2, 1, 3, 0, 4, 2, 5, 0, 6})));
    write(t, "rle-width-1", parameters(1, 0, true, false, 1, 1, rows({0x42})));
    // Each count of 255 gives 256 copies, so four pairs fill exactly the widest row the parameters
    // can describe.
    write(t, "plain-width-1024", parameters(0, 0, true, true, 1024, 1, rows({255, 1, 255, 2, 255, 3, 255, 4})));
}

#if defined(SGI_CORPUS_TIFF)
// The command-line host's readers: TIFF files of every layout, written by
// libtiff, whole and cut short.
void picturesCorpus() {
    const std::filesystem::path scratch = root / "pictures" / ".layout.tif";
    for (const tifftest::NamedLayout& named : tifftest::corpusLayouts()) {
        std::string error;
        // TIFF tile sides are multiples of 16, and neither 19 nor 17 is one, so in the tiled
        // layouts the tiles at the right and bottom edges reach beyond the picture.
        if (!tifftest::writeTiff(scratch.string(), named.layout, 19, 17, &error)) {
            fprintf(stderr, "%s\n", error.c_str());
            exit(1);
        }
        std::ifstream in(scratch, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        write("pictures", std::string("tiff-") + named.name, bytes);
        // The cut copy keeps the first half of the bytes, rounded down. It is made only for tiled
        // layouts that have no tile missing already, so each such file carries a single kind of
        // damage.
        if (named.layout.tile && named.layout.missingTile < 0)
            write("pictures", std::string("tiff-") + named.name + "-cut", Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2));
    }
    // The scratch file lies inside the corpus directory and would otherwise remain there as one
    // more input.
    std::filesystem::remove(scratch);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
        return 2;
    }
    root = argv[1];
    loadCorpus();
    faultsCorpus();
    roundtripCorpus();
#if defined(SGI_CORPUS_TIFF)
    picturesCorpus();
#endif
    return 0;
}
