// The header check, the probe and the header a save builds.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/sgi_format.h"
#include "host/module_exports.h"
#include "host/results.h"
#include "settings/thread_settings.h"
#include "support/host_fill.h"
#include "support/sgi_builder.h"

using namespace sgitest;

namespace {

// Opens bytes as an in-memory file and probes it as a host would.
struct Probe {
    // What fltInfo returned; info is worth reading as a report only when this is RESULT_OK.
    int32_t result;
    FileInfo info;
};

// Both structures are filled with a known byte before the call, so a test can tell what the probe
// wrote from what it left alone. The handle is closed before returning, and the result is a plain
// copy that outlives it.
Probe probe(const Bytes& file) {
    putMemFile("probe.sgi", file);
    int32_t handle = hostOpen("probe.sgi", HOST_OPEN_RAW, HOST_MODE_READ, 0);
    EXPECT_GE(handle, 0);
    Probe p;
    std::memset(&p.info, kHostFill, sizeof p.info);
    InfoRequest request;
    std::memset(&request, kHostFill, sizeof request);
    request.FileHandle = handle;
    request.Info = &p.info;
    p.result = fltInfo(&request);
    // Nothing here sets StructSize, so it must still hold the fill: the probe may not write to the
    // request's size.
    EXPECT_EQ(request.StructSize, kHostWord);
    hostClose(handle, 0);
    return p;
}

// Compares raw bytes and not members, so a write to any part of the structure is noticed, padding
// included.
bool untouched(const FileInfo& info) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info);
    for (size_t i = 0; i < sizeof info; ++i)
        if (bytes[i] != kHostFill) return false;
    return true;
}

// The name only labels a failure; shape is turned into the header bytes that are probed.
struct HeaderCase {
    const char* name;
    HeaderFields shape;
    int32_t result;
};

// Starts from the default fields, which the plain case shows to be acceptable, so each case states
// just what it changes. The parameter is a plain function pointer, so the lambdas passed in cannot
// capture.
HeaderFields with(void (*edit)(HeaderFields&)) {
    HeaderFields h;
    edit(h);
    return h;
}

}  // namespace

TEST(HeaderCheck, AcceptsAndRejectsTheRightFields) {
    // The two wide fields are judged differently. A colour map of 0xFFFFFF03 passes because its
    // last byte alone is looked at, while dimension 0x0103 fails although its low byte is a valid
    // 3. A zsize of 0 passes this check.
    const HeaderCase cases[] = {
        {"plain", HeaderFields{}, RESULT_OK},
        {"colour map 0x00000100 (only byte 107 counts)", with([](HeaderFields& h) { h.colormap[2] = 1; }), RESULT_OK},
        {"colour map 0xFFFFFF03", with([](HeaderFields& h) { h.colormap[0] = h.colormap[1] = h.colormap[2] = 0xFF, h.colormap[3] = 3; }), RESULT_OK},
        {"colour map 4", with([](HeaderFields& h) { h.colormap[3] = 4; }), RESULT_BAD_FORMAT},
        {"swapped magic", with([](HeaderFields& h) { h.magic = 0xDA01; }), RESULT_BAD_FORMAT},
        {"storage 2", with([](HeaderFields& h) { h.storage = 2; }), RESULT_BAD_FORMAT},
        {"bpc 0", with([](HeaderFields& h) { h.bpc = 0; }), RESULT_BAD_FORMAT},
        {"bpc 2", with([](HeaderFields& h) { h.bpc = 2; }), RESULT_OK},
        {"bpc 3", with([](HeaderFields& h) { h.bpc = 3; }), RESULT_BAD_FORMAT},
        {"dimension 0", with([](HeaderFields& h) { h.dimension = 0; }), RESULT_BAD_FORMAT},
        {"dimension 1", with([](HeaderFields& h) { h.dimension = 1; }), RESULT_OK},
        {"dimension 4", with([](HeaderFields& h) { h.dimension = 4; }), RESULT_BAD_FORMAT},
        {"dimension 0x0103", with([](HeaderFields& h) { h.dimension = 0x0103; }), RESULT_BAD_FORMAT},
        {"zsize 0", with([](HeaderFields& h) { h.zsize = 0; }), RESULT_OK},
    };
    for (const HeaderCase& c : cases) {
        Probe p = probe(header(c.shape));
        EXPECT_EQ(p.result, c.result) << c.name;
        // A refused header must leave the caller's FileInfo exactly as it was, with no partly
        // filled report.
        if (c.result != RESULT_OK) {
            EXPECT_TRUE(untouched(p.info)) << c.name;
        }
    }
}

TEST(Probe, ReportsTheHeaderValues) {
    struct Case {
        HeaderFields shape;
        int32_t format, width, height, bits;
        uint32_t dataSize;
        const char* compression;
    };
    // The arguments follow the header's order: storage, bytes per sample, width, height, planes.
    auto shape = [](int storage, int bpc, int x, int y, int z) {
        HeaderFields h;
        h.storage = storage, h.bpc = bpc, h.xsize = x, h.ysize = y, h.zsize = z;
        return h;
    };
    // Depth is 8 times zsize whatever the bytes per sample. The size pads each row to four bytes:
    // 5 pixels of 16 bits take 10 bytes, padded to 12. Width 0x8000 comes back as -32768, because
    // the 16-bit field is read as signed.
    const Case cases[] = {
        {shape(0, 1, 3, 2, 3), SGI_FORMAT_PLAIN, 3, 2, 24, 24, "None"},
        {shape(1, 1, 1, 5, 1), SGI_FORMAT_RLE, 1, 5, 8, 20, "Run Length"},
        {shape(1, 1, 7, 3, 4), SGI_FORMAT_RLE, 7, 3, 32, 84, "Run Length"},
        {shape(0, 2, 7, 3, 4), SGI_FORMAT_PLAIN, 7, 3, 32, 84, "None"},  // two bytes per sample reported alike
        {shape(0, 1, 9, 9, 0), SGI_FORMAT_PLAIN, 9, 9, 0, 0, "None"},
        {shape(0, 1, 5, 1, 2), SGI_FORMAT_PLAIN, 5, 1, 16, 12, "None"},
        {shape(0, 1, 0x8000, 1, 1), SGI_FORMAT_PLAIN, -32768, 1, 8, sgiImageSize(8, -32768, 1), "None"},
    };
    for (const Case& c : cases) {
        Probe p = probe(header(c.shape));
        // Fatal, because after a refusal info holds only fill, and the string comparison below
        // needs a terminated string.
        ASSERT_EQ(p.result, RESULT_OK);
        EXPECT_EQ(p.info.Format, c.format);
        EXPECT_EQ(p.info.Width, c.width);
        EXPECT_EQ(p.info.Height, c.height);
        EXPECT_EQ(p.info.BitsPerPixel, c.bits);
        EXPECT_EQ(p.info.DataSize, c.dataSize);
        EXPECT_STREQ(p.info.Compression, c.compression);
        EXPECT_EQ(p.info.Orientation, 4u);
        EXPECT_EQ(p.info.ChannelOrder, 0u);
        // Only the zero terminator is copied; the host's bytes behind it stay.
        size_t copied = std::strlen(c.compression) + 1;
        // For "None" this is index 5, just past the terminator at index 4; for "Run Length" it is
        // index 11.
        EXPECT_EQ(static_cast<uint8_t>(p.info.Compression[copied]), kHostFill);
        // These three fields belong to the host: a successful probe leaves them holding the fill.
        EXPECT_EQ(p.info.StructSize, kHostWord);
        EXPECT_EQ(static_cast<uint32_t>(p.info.PageCount), kHostWord);
        EXPECT_EQ(p.info.HostFlags, kHostWord);
    }
}

TEST(Probe, ShortFileGivesZeroAndLeavesInfoAlone) {
    // 511 is one byte short of a full header. The bytes present are valid, so length alone can
    // cause the refusal.
    for (size_t size : {0u, 1u, 511u}) {
        Bytes file = header(HeaderFields{});
        file.resize(size);
        Probe p = probe(file);
        EXPECT_EQ(p.result, RESULT_SHORT_HEADER) << size;
        EXPECT_TRUE(untouched(p.info)) << size;
    }
}

TEST(Probe, SeeksToTheStartAndLeavesThePositionAfterTheHeader) {
    Bytes file = header(HeaderFields{});
    // With one byte behind the header, position 512 is not the end of the file, so reading too far
    // would show in the final position.
    file.push_back(0x77);
    putMemFile("seek.sgi", file);
    int32_t handle = hostOpen("seek.sgi", HOST_OPEN_RAW, HOST_MODE_READ, 0);
    uint8_t skip[100];
    // Moves the position to 100. A probe that did not seek back would find only 413 of the 513
    // bytes and report a short header.
    ASSERT_EQ(hostRead(handle, skip, 100, 0), 100);
    FileInfo info{};
    InfoRequest request{};
    request.FileHandle = handle;
    request.Info = &info;
    EXPECT_EQ(fltInfo(&request), RESULT_OK);
    // Seeking by 0 from the current position returns that position without moving it.
    EXPECT_EQ(hostSeek(handle, 0, HOST_SEEK_CUR, 0), 512);
    hostClose(handle, 0);
    EXPECT_EQ(hostTestOpenFiles(), 0);
}

// Three pixels of 24 bits take 9 bytes, padded to 12, and two rows make 24. A row of exactly 4
// bytes gets no padding, and a depth of 0 gives size 0.
TEST(ImageSize, RowsArePaddedToFourBytes) {
    EXPECT_EQ(sgiImageSize(24, 3, 2), 24u);
    EXPECT_EQ(sgiImageSize(8, 1, 5), 20u);
    EXPECT_EQ(sgiImageSize(32, 7, 3), 84u);
    EXPECT_EQ(sgiImageSize(8, 4, 1), 4u);
    EXPECT_EQ(sgiImageSize(0, 100, 100), 0u);
}

TEST(SaveHeader, DescribesPlanesStorageAndSize) {
    struct Case {
        int32_t format, bits;
        uint8_t storage, dimension, zsize;
    };
    // One plane is described with dimension 2, several with dimension 3; zsize is the depth
    // divided by 8.
    const Case cases[] = {{SGI_FORMAT_PLAIN, 8, 0, 2, 1},
                          {SGI_FORMAT_RLE, 24, 1, 3, 3},
                          {SGI_FORMAT_PLAIN, 32, 0, 3, 4},
                          {SGI_FORMAT_RLE, 8, 1, 2, 1}};
    for (const Case& c : cases) {
        uint8_t h[512];
        // Filled with a nonzero byte, so any header byte the builder fails to clear differs from
        // the zeros expected.
        std::memset(h, 0xEE, sizeof h);
        // The width needs more than 16 bits, so only 0x2345 is stored; height 300 is 0x012C, high
        // byte first.
        buildSgiHeader(h, c.format, c.bits, 0x12345, 300);
        Bytes expect(512, 0);
        expect[0] = 0x01, expect[1] = 0xDA, expect[2] = c.storage, expect[3] = 1;
        expect[5] = c.dimension;
        expect[6] = 0x23, expect[7] = 0x45;  // low 16 bits of the width
        expect[8] = 0x01, expect[9] = 0x2C;
        expect[11] = c.zsize;
        expect[19] = 0xFF;
        EXPECT_EQ(Bytes(h, h + 512), expect) << c.format << "/" << c.bits;
        // A header built for saving must also pass the module's own check.
        EXPECT_TRUE(validateSgiHeader(h));
    }
}
