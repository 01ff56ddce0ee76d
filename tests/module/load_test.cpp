// fltLoad and its packet decoders: row order and flags, the descriptor, the
// file's two storages and sample sizes, plane mapping, damaged data, and
// clean-up on every way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/loader.h"
#include "host/results.h"
#include "support/load_capture.h"

using namespace sgitest;

namespace {

// planes[p][y]: row y (bottom first) of plane p.
using Planes = std::vector<std::vector<Bytes>>;

// The fields take raw 16-bit values, so a negative size is written as its bit pattern: 0xFFFF for
// -1.
HeaderFields shape(int storage, int xsize, int ysize, int zsize, int bpc = 1) {
    HeaderFields h;
    h.storage = storage, h.xsize = xsize, h.ysize = ysize, h.zsize = zsize, h.bpc = bpc;
    return h;
}

// The caller owns the state and it advances by reference, so a sequence repeats exactly from the
// same seed.
uint32_t nextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Rows that mix runs of every length with noise, so both packet kinds and
// runs longer than one packet occur.
Bytes mixedRow(int width, uint32_t& state) {
    Bytes row;
    while (static_cast<int>(row.size()) < width) {
        uint32_t r = nextRandom(state);
        // One draw decides both things: r % 200 gives a length of 1 to 200, and bit 16 chooses
        // between a run and noise.
        size_t length = 1 + r % 200;
        if (r & 0x10000) {
            row.insert(row.end(), length, static_cast<uint8_t>(nextRandom(state)));
        } else {
            for (size_t i = 0; i < length; ++i) row.push_back(static_cast<uint8_t>(nextRandom(state)));
        }
    }
    // The last stretch may overshoot the width by up to 199 samples, so the row is cut to size.
    row.resize(static_cast<size_t>(width));
    return row;
}

// The seed is a copy that mixedRow advances through its reference. The rows thus continue one
// sequence and differ from each other, while the caller's value stays as it was.
Planes mixedPlanes(int xsize, int ysize, int zsize, uint32_t seed) {
    Planes planes(static_cast<size_t>(zsize));
    for (auto& plane : planes)
        for (int y = 0; y < ysize; ++y) plane.push_back(mixedRow(xsize, seed));
    return planes;
}

// The result has the shape of the planes, [p][y], but each entry is the packed row, whose length
// varies.
std::vector<std::vector<Bytes>> packAll(const Planes& planes) {
    std::vector<std::vector<Bytes>> packets;
    for (const auto& plane : planes) {
        packets.emplace_back();
        for (const Bytes& row : plane) packets.back().push_back(packRow(row));
    }
    return packets;
}

// Planes hold one byte per sample here. Tests with two-byte samples build their rows as words and
// call rleFile or verbatimFile themselves.
Bytes sgiFile(const HeaderFields& h, const Planes& planes) {
    return h.storage == 1 ? rleFile(h, packAll(planes)) : verbatimFile(h, planes);
}

// The row expected when the file's planes and the bitmap's bytes per pixel match one to one. All
// planes must be equally wide, since the width is taken from the first.
Bytes interleave(const Planes& planes, int y) {
    Bytes pixels;
    const size_t width = planes[0][static_cast<size_t>(y)].size();
    for (size_t x = 0; x < width; ++x)
        for (const auto& plane : planes) pixels.push_back(plane[static_cast<size_t>(y)][x]);
    return pixels;
}

// What the thread's file routines were asked, in order.
struct IoCall {
    char op;  // 'r' read (value: count), 's' seek (value: offset)
    int32_t value;
    bool operator==(const IoCall& o) const { return op == o.op && value == o.value; }
};
// Global because the host calls plain functions that carry no test object. SetUp empties it; a
// test that compares the log for several files must empty it before each load.
std::vector<IoCall> ioLog;
int32_t openFlags, openMode;

int32_t HOST_API loggingOpen(const char* name, int32_t flags, int32_t mode, HostValue user) {
    openFlags = flags, openMode = mode;
    return hostOpen(name, flags, mode, user);
}
int32_t HOST_API loggingRead(int32_t handle, void* buffer, int32_t count, HostValue user) {
    // Logged before the call is passed on, so a request that fails is in the log as well.
    ioLog.push_back({'r', count});
    return hostRead(handle, buffer, count, user);
}
int32_t HOST_API loggingSeek(int32_t handle, int32_t offset, int32_t origin, HostValue user) {
    ioLog.push_back({'s', offset});
    // Origin 0 is the file's start, which lets the tests compare the logged offsets with absolute
    // file positions.
    EXPECT_EQ(origin, 0);
    return hostSeek(handle, offset, origin, user);
}

// A file of any size: its header, then zeros, as far as a 32-bit seek reaches.
Bytes virtualHeader;
// Held in 64 bits, so a read that begins near the top of the 32-bit seek range cannot overflow the
// sum in virtualRead.
int64_t virtualPosition;

int32_t HOST_API virtualRead(int32_t, void* buffer, int32_t count, HostValue) {
    ioLog.push_back({'r', count});
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < count; ++i) {
        int64_t at = virtualPosition + i;
        out[i] = at < static_cast<int64_t>(virtualHeader.size()) ? virtualHeader[static_cast<size_t>(at)] : 0;
    }
    virtualPosition += count;
    return count;
}
int32_t HOST_API virtualSeek(int32_t, int32_t offset, int32_t, HostValue) {
    ioLog.push_back({'s', offset});
    // A negative offset fails but has already been logged, so the test can tell it from an offset
    // that was not asked for.
    if (offset < 0) return -1;
    virtualPosition = offset;
    return offset;
}

// Each test starts with the module attached and an empty log, and ends by proving that nothing was
// left behind. Tests may replace routines in the thread's settings freely, since the saved copy is
// put back.
class LoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        // Fetched after the attach call, and used for the last time before the detach call in
        // TearDown.
        settings = currentSettings();
        saved = *settings;
        ioLog.clear();
    }
    void TearDown() override {
        *settings = saved;
        // Faults and in-memory files belong to the host, not to the fixture, and would otherwise
        // carry over into the next test.
        hostTestCancelFaults();
        hostTestRemoveAllMemFiles();
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        // Counted after the detach call, so that memory the module gives back only at that point
        // is not taken for a leak.
        EXPECT_EQ(hostTestLiveBlocks(), 0);
        EXPECT_EQ(hostTestOpenFiles(), 0);
    }
    // The logging routines pass each call on to the host's own, so loads behave as before. Must be
    // called before the load; TearDown undoes it.
    void logIo() {
        settings->openRoutine = loggingOpen;
        settings->readRoutine = loggingRead;
        settings->seekRoutine = loggingSeek;
    }
    ThreadSettings* settings = nullptr;
    ThreadSettings saved{};
};

struct DecodeCase {
    const char* name;
    Bytes data;
    // The room in samples offered to the decoder; checkDecoder puts eight guard bytes behind it.
    int32_t capacity;
    Bytes expect;
};

// Decodes from an exact heap copy, so a read past the data is an overrun,
// into room followed by guard bytes. These rows are too short for the
// decoder's pieces of 16 bytes, so nothing past the samples is written.
void checkDecoder(int32_t (*decoder)(const uint8_t*, uint32_t, uint8_t*, int32_t), const DecodeCase& c) {
    std::unique_ptr<uint8_t[]> data(new uint8_t[c.data.size()]);
    if (!c.data.empty()) std::memcpy(data.get(), c.data.data(), c.data.size());
    Bytes out(static_cast<size_t>(c.capacity) + 8, 0xEE);
    const int32_t written = decoder(data.get(), static_cast<uint32_t>(c.data.size()), out.data(), c.capacity);
    // This must stop the check on a mismatch, because the comparison and the guard loop below use
    // the count as an index.
    ASSERT_EQ(written, static_cast<int32_t>(c.expect.size())) << c.name;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + written), c.expect) << c.name;
    // The loop begins at the written count and not at the capacity, so unused room must be
    // untouched too. With room for 8 and two samples written, bytes 2 to 15 must still be 0xEE.
    for (size_t i = static_cast<size_t>(written); i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xEE) << c.name << ": byte " << i << " written";
}

// The decoding rules one byte at a time.
Bytes referenceDecode(const Bytes& data, size_t capacity) {
    Bytes out;
    size_t i = 0;
    // The last byte is not taken as a packet's count, because a run would need a value after it.
    // The size test comes first, since size() - 1 would wrap around for empty data.
    while (data.size() >= 2 && i < data.size() - 1 && out.size() < capacity) {
        // The top bit marks a literal and the other seven are the count, 0 to 127.
        const uint8_t c = data[i], n = c & 0x7F;
        if (c & 0x80) {
            ++i;
            // A literal is cut by whichever ends first, the data or the room.
            for (size_t k = 0; k < n && i + k < data.size() && out.size() < capacity; ++k) out.push_back(data[i + k]);
            // The whole count is skipped even if the copy was cut; the index then lies past the
            // data and the loop ends.
            i += n;
        } else {
            for (size_t k = 0; k < n && out.size() < capacity; ++k) out.push_back(data[i + 1]);
            // A run takes two bytes even when its count is zero, whereas 0x80, an empty literal,
            // takes one. In 00 41 83 01 02 03 the 41 is skipped as the value of an empty run and
            // 83 begins the next packet.
            i += 2;
        }
    }
    return out;
}

}  // namespace

TEST(DecodeRleRow, ExpandsPacketsWithinTheDataAndTheRoom) {
    // Each case isolates one rule. In 81 09 02 the literal gives 09, and the final 02 is ignored
    // because it is the last byte. In 02 07 the run is decoded, because only its value is last and
    // not its count.
    const DecodeCase cases[] = {
        {"zero count passed over, last byte not decoded", {0x00, 0x41, 0x83, 0x01, 0x02, 0x03, 0x02, 0x07, 0x00}, 8,
         {0x01, 0x02, 0x03, 0x07, 0x07}},
        {"length 1 writes nothing", {0x05}, 8, {}},
        {"length 0 writes nothing", {}, 8, {}},
        {"0x80 takes one byte", {0x80, 0x82, 0x04, 0x05, 0x00}, 8, {0x04, 0x05}},
        {"run of more than one packet", {0x7F, 0x11, 0x03, 0x11, 0x00}, 200, Bytes(130, 0x11)},
        {"run whose value is the last byte", {0x02, 0x07}, 8, {0x07, 0x07}},
        {"packet at the last byte not decoded", {0x81, 0x09, 0x02}, 8, {0x09}},
        {"literal running past the data gives what is held", {0x85, 0x01, 0x02}, 8, {0x01, 0x02}},
        {"run beyond the room is cut", {0x05, 0x09, 0x00}, 3, {0x09, 0x09, 0x09}},
        {"literal beyond the room is cut", {0x84, 0x01, 0x02, 0x03, 0x04, 0x00}, 2, {0x01, 0x02}},
        {"packets after a full room write nothing", {0x02, 0x01, 0x81, 0x02, 0x00}, 2, {0x01, 0x01}},
    };
    for (const DecodeCase& c : cases) checkDecoder(decodeRleRow, c);
}

// Long rows of random packets, cut anywhere and decoded into rooms smaller
// and larger than they fill, from and into buffers of exactly their size:
// the samples are the rules' samples, and nothing is touched beyond either.
// The rounds after the first 3000 make flat rows, mostly runs: short data
// that fills a large room, with a literal now and then near its end.
TEST(DecodeRleRow, LongRowsDecodeByTheRulesWithinTheirBuffers) {
    uint32_t state = 7;
    for (int round = 0; round < 6000; ++round) {
        const bool flat = round >= 3000;
        Bytes data;
        const uint32_t packets = nextRandom(state) % 80;
        for (uint32_t k = 0; k < packets; ++k) {
            const uint8_t n = static_cast<uint8_t>(nextRandom(state) % 128);
            // A flat round makes one packet in ten a literal, the others one in two.
            if (flat ? nextRandom(state) % 10 == 0 : nextRandom(state) % 2 != 0) {
                data.push_back(0x80 | n);
                for (uint8_t b = 0; b < n; ++b) data.push_back(static_cast<uint8_t>(nextRandom(state)));
            } else {
                data.insert(data.end(), {n, static_cast<uint8_t>(nextRandom(state))});
            }
        }
        // The cut may fall inside a literal or between a run's count and its value, and may leave
        // no data at all.
        if (!data.empty() && nextRandom(state) % 4 == 0) data.resize(nextRandom(state) % data.size());
        // The room is 1 to 4000 samples, while up to 79 packets of at most 127 can ask for 10033,
        // so rows both overfill it and fall short of it.
        const size_t capacity = nextRandom(state) % 4000 + 1;
        const Bytes expect = referenceDecode(data, capacity);

        // Adding empty() asks for one byte when there is no data, so the array is not of length
        // zero.
        std::unique_ptr<uint8_t[]> in(new uint8_t[data.size() + data.empty()]);
        if (!data.empty()) std::memcpy(in.get(), data.data(), data.size());
        // There are no guard bytes here: the buffer ends with the room, so a memory checker would
        // catch a write beyond it. Bytes between the written count and the capacity are not
        // compared, because the decoder may copy in larger pieces within the room.
        std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
        const int32_t written =
            decodeRleRow(in.get(), static_cast<uint32_t>(data.size()), out.get(), static_cast<int32_t>(capacity));
        ASSERT_EQ(written, static_cast<int32_t>(expect.size())) << "round " << round;
        ASSERT_EQ(Bytes(out.get(), out.get() + written), expect) << "round " << round;
    }
}

// Counts and samples are big-endian words, and only the sample's high byte is kept. In the first
// case 0083 copies three words and gives 12 56 9A, then 0002 repeats DEF0 and gives DE DE. An
// empty literal takes one word and an empty run two, as with the byte packets.
TEST(DecodeRleRow16, ExpandsWordPacketsIntoHighBytes) {
    const DecodeCase cases[] = {
        {"literal, run, closing zero word",
         {0x00, 0x83, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x00, 0x02, 0xDE, 0xF0, 0x00, 0x00}, 8,
         {0x12, 0x56, 0x9A, 0xDE, 0xDE}},
        {"zero counts passed over", {0x00, 0x80, 0x00, 0x00, 0x77, 0x77, 0x00, 0x01, 0x44, 0x55, 0x00, 0x00}, 8,
         {0x44}},
        {"count's high byte is not part of it", {0x01, 0x02, 0x66, 0x00, 0x00, 0x00}, 8, {0x66, 0x66}},
        {"one word writes nothing", {0x00, 0x02}, 8, {}},
        {"odd trailing byte ignored", {0x00, 0x01, 0x33, 0x00, 0x05}, 8, {0x33}},
        {"literal running past the data", {0x00, 0x84, 0x10, 0x00, 0x20, 0x00}, 8, {0x10, 0x20}},
        {"run beyond the room is cut", {0x00, 0x09, 0xAB, 0xCD, 0x00, 0x00}, 4, {0xAB, 0xAB, 0xAB, 0xAB}},
    };
    for (const DecodeCase& c : cases) checkDecoder(decodeRleRow16, c);
}

TEST_F(LoadTest, OtherBitsPerPixelAreRefusedBeforeAnything) {
    // A valid file lies ready, so a refusal can only come from the bit depth. Its two planes would
    // suit 16 bits, which must be refused all the same.
    putMemFile("load.sgi", verbatimFile(shape(0, 1, 1, 2), {{{1}}, {{2}}}));
    for (int32_t bits : {16, 0, 1, 7, 25, 48, -24}) {
        // The host's counters run on from load to load, so they are read before each one and only
        // the difference counts.
        int32_t opens = hostTestIoCalls(HOST_OP_OPEN), grey = hostTestServiceCalls(HOST_SERVICE_PREPARE_GREY_BITMAP);
        Loaded l = loadFile("load.sgi", bits);
        EXPECT_EQ(l.result, RESULT_BAD_BITS_PER_PIXEL) << bits;
        EXPECT_EQ(hostTestIoCalls(HOST_OP_OPEN), opens) << bits;
        EXPECT_EQ(hostTestServiceCalls(HOST_SERVICE_PREPARE_GREY_BITMAP), grey) << bits;
        expectNotRewritten(l.desc, bits);
    }
}

TEST_F(LoadTest, GreyBitmapsAreAnnouncedBeforeTheNameIsChecked) {
    struct Case {
        int32_t bits;
        int32_t announced;
    };
    // Only 8-bit bitmaps are announced. Loading without a name shows the order: the announcement
    // has been made although the load then fails.
    for (Case c : {Case{8, 1}, Case{24, 0}, Case{32, 0}}) {
        int32_t opens = hostTestIoCalls(HOST_OP_OPEN), grey = hostTestServiceCalls(HOST_SERVICE_PREPARE_GREY_BITMAP);
        Loaded l = loadFile(nullptr, c.bits);
        EXPECT_EQ(l.result, RESULT_NO_FILE_NAME);
        EXPECT_EQ(hostTestServiceCalls(HOST_SERVICE_PREPARE_GREY_BITMAP), grey + c.announced) << c.bits;
        EXPECT_EQ(hostTestIoCalls(HOST_OP_OPEN), opens);
        expectNotRewritten(l.desc, c.bits);
    }
    int32_t grey = hostTestServiceCalls(HOST_SERVICE_PREPARE_GREY_BITMAP);
    // A load that succeeds announces once as well, not once more for its row.
    EXPECT_EQ(loadBytes(verbatimFile(shape(0, 1, 1, 1), {{{9}}}), 8).result, RESULT_OK);
    EXPECT_EQ(hostTestServiceCalls(HOST_SERVICE_PREPARE_GREY_BITMAP), grey + 1);
}

TEST_F(LoadTest, OpensForRawReadingAndRefusalGivesOpenFailed) {
    logIo();
    // The file is opened through loggingOpen, which leaves the flags and the mode for the two
    // checks below.
    Loaded ok = loadBytes(verbatimFile(shape(0, 1, 1, 1), {{{9}}}), 8);
    EXPECT_EQ(ok.result, RESULT_OK);  // the first handle of the host is 0, which is valid
    EXPECT_EQ(openFlags, 0x8000);
    EXPECT_EQ(openMode, 0x0100);

    Loaded missing = loadFile("no-such-file.sgi", 24);
    EXPECT_EQ(missing.result, RESULT_OPEN_FAILED);
    expectNotRewritten(missing.desc, 24);
}

TEST_F(LoadTest, UnreadableOrRejectedHeaderLeavesTheDescriptor) {
    Bytes good = verbatimFile(shape(0, 2, 1, 1), {{{1, 2}}});
    // Works on a copy, so each case differs from the valid file only in the bytes it names.
    auto edited = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* name;
        Bytes file;
        int32_t result;
    };
    // The header is 512 bytes, so 511 is the longest file that still fails in the read. Offset 3
    // is the sample size, and offset 107 is the low byte of the four-byte colour map field.
    const Case cases[] = {
        {"empty file", {}, RESULT_READ_FAILED},
        {"511 bytes", Bytes(good.begin(), good.begin() + 511), RESULT_READ_FAILED},
        {"swapped magic", [&] { Bytes b = edited(0, 0xDA); b[1] = 0x01; return b; }(), RESULT_BAD_FORMAT},
        {"bpc 3", edited(3, 3), RESULT_BAD_FORMAT},
        {"colour map 4", edited(107, 4), RESULT_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        Loaded l = loadBytes(c.file, 8);
        EXPECT_EQ(l.result, c.result) << c.name;
        EXPECT_TRUE(l.rows.empty()) << c.name;
        expectNotRewritten(l.desc, 8);
    }
}

TEST_F(LoadTest, RowsComeTopFirstWithTheirFlagsAndArguments) {
    struct Case {
        int storage, ysize;
        std::vector<int32_t> flags;
    };
    // The first row carries 5, the last 10 and those between 0. A single row is both first and
    // last and carries 10 only.
    const Case cases[] = {
        {0, 1, {10}}, {1, 1, {10}}, {0, 2, {5, 10}}, {1, 2, {5, 10}}, {0, 4, {5, 0, 0, 10}}, {1, 3, {5, 0, 10}},
    };
    for (const Case& c : cases) {
        Planes planes(1);
        // Each sample names its place: row 2 holds 32, 33, 34, so a wrong row or a shifted column
        // shows in the values.
        for (int y = 0; y < c.ysize; ++y) planes[0].push_back({uint8_t(16 * y), uint8_t(16 * y + 1), uint8_t(16 * y + 2)});
        Loaded l = loadBytes(sgiFile(shape(c.storage, 3, c.ysize, 1), planes), 8);
        ASSERT_EQ(l.result, RESULT_OK);
        expectRewritten(l.desc, 3, c.ysize, 8);
        ASSERT_EQ(l.rows.size(), c.flags.size());
        for (size_t i = 0; i < l.rows.size(); ++i) {
            int32_t y = c.ysize - 1 - static_cast<int32_t>(i);
            EXPECT_EQ(l.rows[i].y, y);
            EXPECT_EQ(l.rows[i].flags, c.flags[i]) << "row " << y;
            EXPECT_EQ(l.rows[i].pixels, planes[0][static_cast<size_t>(y)]);
        }
    }
}

// A header without rows loads as an empty image. One whose rows have no
// pixels or no planes is refused before the descriptor is rewritten, so
// that the host's descriptor, BitsPerPixel included, serves another reader.
TEST_F(LoadTest, HeadersWithoutRowsOrPlanes) {
    struct Case {
        const char* name;
        HeaderFields h;
        int32_t bits;
        int32_t result;
    };
    // Planes are required even when there are no rows, a width is not: zsize 0 with ysize 0 is
    // refused, xsize 0 with ysize 0 loads. 0xFFFF and 0xFFFD are -1 and -3, and a negative ysize
    // counts as no rows.
    const Case cases[] = {
        {"ysize 0", shape(0, 5, 0, 3), 24, RESULT_OK},
        {"ysize 0, run-length", shape(1, 5, 0, 3), 24, RESULT_OK},
        {"negative ysize", shape(1, 5, 0xFFFF, 4), 32, RESULT_OK},
        {"xsize 0 and no rows", shape(1, 0, 0, 1), 8, RESULT_OK},
        {"xsize 0 with rows", shape(0, 0, 2, 1), 8, RESULT_BAD_FORMAT},
        {"negative xsize with rows", shape(1, 0xFFFD, 2, 1), 24, RESULT_BAD_FORMAT},
        {"zsize 0", shape(0, 3, 2, 0), 24, RESULT_BAD_FORMAT},
        {"zsize 0 and no rows", shape(1, 4, 0, 0), 8, RESULT_BAD_FORMAT},
        {"negative zsize", shape(1, 4, 2, 0xFFFF), 32, RESULT_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t allocations = hostTestServiceCalls(HOST_SERVICE_ALLOCATE);
        // The file is the header alone, so an attempt to read tables or pixels would fail the
        // cases that expect success.
        Loaded l = loadBytes(header(c.h), c.bits);
        EXPECT_EQ(l.result, c.result) << c.name;
        EXPECT_TRUE(l.rows.empty()) << c.name;
        if (c.result == RESULT_OK)
            expectRewritten(l.desc, static_cast<int16_t>(c.h.xsize), static_cast<int16_t>(c.h.ysize), c.bits);
        else
            expectNotRewritten(l.desc, c.bits);
        EXPECT_EQ(hostTestServiceCalls(HOST_SERVICE_ALLOCATE), allocations) << c.name << ": a buffer was asked for";
    }
}

TEST_F(LoadTest, ACallbackAnswerOtherThanOneEndsTheLoad) {
    struct Case {
        std::vector<int32_t> answers;
        int32_t result;
        size_t rows;
    };
    // The image has three rows, and the answer becomes the load's result unchanged. The 7 is given
    // to the last row: even with nothing left to deliver it replaces RESULT_OK.
    const Case cases[] = {{{0}, 0, 1}, {{2}, 2, 1}, {{1, -3}, -3, 2}, {{1, 1, 7}, 7, 3}};
    for (int storage : {0, 1}) {
        Bytes file = sgiFile(shape(storage, 4, 3, 3), mixedPlanes(4, 3, 3, 7));
        for (const Case& c : cases) {
            Loaded l = loadBytes(file, 24, c.answers);
            EXPECT_EQ(l.result, c.result);
            EXPECT_EQ(l.rows.size(), c.rows);
            // The descriptor is rewritten before the first row is delivered, so stopping early
            // does not bring the old one back.
            expectRewritten(l.desc, 4, 3, 24);
        }
    }
}

TEST_F(LoadTest, VerbatimPlaneRowsAreReadWhereTheyLieAndInterleaved) {
    logIo();
    Loaded l = loadBytes(verbatimFile(shape(0, 2, 1, 3), {{{1, 2}}, {{3, 4}}, {{5, 6}}}), 24);
    ASSERT_EQ(l.result, RESULT_OK);
    ASSERT_EQ(l.rows.size(), 1u);
    EXPECT_EQ(l.rows[0].pixels, (Bytes{1, 3, 5, 2, 4, 6}));
    // After the 512 header bytes each plane takes two bytes, so the planes start at 512, 514 and
    // 516. The pixels are put together only after all three have been read.
    const std::vector<IoCall> expect = {{'r', 512}, {'s', 512}, {'r', 2}, {'s', 514}, {'r', 2}, {'s', 516}, {'r', 2}};
    EXPECT_EQ(ioLog, expect);
}

// Every plane row costs one positioning and one read; each table one read,
// straight after the header, with a seek only past the tables' surplus planes.
TEST_F(LoadTest, OnePositioningAndOneReadPerPlaneRow) {
    struct Case {
        int storage, zsize, bits;
    };
    // The last three cases have a plane count that differs from the bytes per pixel, so some
    // planes are left unread or one plane serves several bytes.
    for (Case c : {Case{0, 3, 24}, Case{1, 3, 24}, Case{1, 4, 24}, Case{1, 1, 32}, Case{0, 4, 8}}) {
        const int xsize = 6, ysize = 3;
        Bytes file = sgiFile(shape(c.storage, xsize, ysize, c.zsize), mixedPlanes(xsize, ysize, c.zsize, 3));
        // The number of planes the loader fetches, taken from its own mapping; surplus planes must
        // cost no reads.
        const int read = planeMap(c.bits / 8, c.zsize).filePlanes;
        std::vector<IoCall> expect = {{'r', 512}};
        if (c.storage == 1) {
            // With four planes of three rows, of which three are used, 36 bytes of the start table
            // are read. The length table begins at 512 + 48 = 560, so a seek has to skip the 12
            // bytes of the fourth plane. If all planes are used, the tables follow each other and
            // no seek is expected.
            const int32_t entries = ysize * c.zsize, tableBytes = 4 * ysize * read;
            expect.push_back({'r', tableBytes});
            if (read < c.zsize) expect.push_back({'s', 512 + 4 * entries});
            expect.push_back({'r', tableBytes});
        }
        for (int y = ysize - 1; y >= 0; --y)
            for (int f = 0; f < read; ++f) {
                if (c.storage == 0) {
                    // Planes lie one after another, each bottom row first. For the top row, y = 2,
                    // plane 0 is at 512 + 2 * 6 = 524 and plane 1 at 512 + 5 * 6 = 542.
                    expect.push_back({'s', 512 + (f * ysize + y) * xsize});
                    expect.push_back({'r', xsize});
                } else {
                    const size_t index = static_cast<size_t>(f * ysize + y);
                    // Both tables are ordered by plane and then by row, so one index serves for
                    // the start and, after all the start entries, for the length.
                    expect.push_back({'s', static_cast<int32_t>(get32(file, 512 + 4 * index))});
                    expect.push_back({'r', static_cast<int32_t>(get32(file, 512 + 4 * (ysize * c.zsize + index)))});
                }
            }
        // Emptied for each case, since the log of the previous load would otherwise stand in front
        // of the expected calls.
        ioLog.clear();
        logIo();
        Loaded l = loadBytes(file, c.bits);
        EXPECT_EQ(l.result, RESULT_OK);
        EXPECT_EQ(ioLog, expect) << "storage " << c.storage << ", zsize " << c.zsize << ", " << c.bits << " bits";
    }
}

TEST_F(LoadTest, BothStoragesDeliverTheImage) {
    struct Case {
        int xsize, ysize, planes;
    };
    // The widths 129, 130 and 300 exceed the 127 samples of one packet, and 1 x 1 is the smallest
    // image.
    for (Case c : {Case{1, 1, 1}, Case{5, 3, 3}, Case{130, 4, 4}, Case{129, 2, 1}, Case{300, 3, 3}}) {
        // Both storages are built from the same planes, so they must deliver identical rows.
        Planes planes = mixedPlanes(c.xsize, c.ysize, c.planes, static_cast<uint32_t>(c.xsize));
        for (int storage : {0, 1}) {
            Loaded l = loadBytes(sgiFile(shape(storage, c.xsize, c.ysize, c.planes), planes), 8 * c.planes);
            ASSERT_EQ(l.result, RESULT_OK);
            expectRewritten(l.desc, c.xsize, c.ysize, 8 * c.planes);
            ASSERT_EQ(static_cast<int>(l.rows.size()), c.ysize);
            for (const LoadedRow& row : l.rows)
                EXPECT_EQ(row.pixels, interleave(planes, row.y))
                    << c.xsize << "x" << c.ysize << "x" << c.planes << " storage " << storage << " row " << row.y;
        }
    }
}

TEST_F(LoadTest, TwoByteSamplesDeliverTheirHighByte) {
    struct Case {
        int xsize, ysize, planes;
    };
    for (Case c : {Case{3, 2, 1}, Case{4, 2, 3}, Case{140, 3, 4}}) {
        uint32_t state = 99;
        std::vector<std::vector<std::vector<uint16_t>>> samples(static_cast<size_t>(c.planes));
        // The high planes are what the load must deliver; stored holds the same samples as
        // big-endian words for the verbatim file.
        Planes high(static_cast<size_t>(c.planes)), stored(static_cast<size_t>(c.planes));
        std::vector<std::vector<Bytes>> packets(static_cast<size_t>(c.planes));
        for (size_t p = 0; p < samples.size(); ++p)
            for (int y = 0; y < c.ysize; ++y) {
                Bytes top = mixedRow(c.xsize, state);
                std::vector<uint16_t> row;
                // The random low byte must have no effect: a sample 0x12F0 arrives as 0x12 and is
                // not rounded up to 0x13.
                for (uint8_t v : top) row.push_back(static_cast<uint16_t>(v << 8 | (nextRandom(state) & 0xFF)));
                high[p].push_back(top);
                stored[p].push_back(bigEndianWords(row));
                packets[p].push_back(packRow(row));
            }
        for (int storage : {0, 1}) {
            HeaderFields h = shape(storage, c.xsize, c.ysize, c.planes, 2);
            Loaded l = loadBytes(storage ? rleFile(h, packets) : verbatimFile(h, stored), 8 * c.planes);
            ASSERT_EQ(l.result, RESULT_OK);
            expectRewritten(l.desc, c.xsize, c.ysize, 8 * c.planes);
            ASSERT_EQ(static_cast<int>(l.rows.size()), c.ysize);
            for (const LoadedRow& row : l.rows)
                EXPECT_EQ(row.pixels, interleave(high, row.y)) << c.planes << " planes, storage " << storage;
        }
    }
}

TEST_F(LoadTest, FilePlanesMapOntoThePixelsAsked) {
    struct Case {
        int zsize, pixelBytes;
        std::vector<int> source;  // file plane of each pixel byte, -1 for 255
    };
    // With one or two planes, plane 0 fills all three colours. The fourth byte comes from plane 1
    // of a two-plane file, from plane 3 where there is one, and is 255 otherwise. One byte per
    // pixel takes plane 0 alone, and planes beyond those needed are ignored.
    const Case cases[] = {
        {1, 1, {0}},          {3, 3, {0, 1, 2}},       {4, 4, {0, 1, 2, 3}},    {1, 3, {0, 0, 0}},
        {1, 4, {0, 0, 0, -1}}, {2, 1, {0}},            {2, 3, {0, 0, 0}},       {2, 4, {0, 0, 0, 1}},
        {3, 1, {0}},          {3, 4, {0, 1, 2, -1}},   {4, 1, {0}},             {4, 3, {0, 1, 2}},
        {5, 4, {0, 1, 2, 3}},
    };
    const int xsize = 3, ysize = 2;
    for (const Case& c : cases) {
        // The samples encode their place: plane 2, row 1, column 0 holds 0x80 + 4 + 1 = 0x85, so a
        // mix-up among the first four planes, the rows or the columns shows.
        Planes planes(static_cast<size_t>(c.zsize));
        for (int p = 0; p < c.zsize; ++p)
            for (int y = 0; y < ysize; ++y)
                planes[static_cast<size_t>(p)].push_back(
                    {uint8_t(0x40 * p + 4 * y + 1), uint8_t(0x40 * p + 4 * y + 2), uint8_t(0x40 * p + 4 * y + 3)});
        for (int storage : {0, 1}) {
            Loaded l = loadBytes(sgiFile(shape(storage, xsize, ysize, c.zsize), planes), 8 * c.pixelBytes);
            std::string what = "zsize " + std::to_string(c.zsize) + " into " + std::to_string(c.pixelBytes) +
                               " bytes, storage " + std::to_string(storage);
            ASSERT_EQ(l.result, RESULT_OK) << what;
            expectRewritten(l.desc, xsize, ysize, 8 * c.pixelBytes);
            ASSERT_EQ(l.rows.size(), 2u);
            for (const LoadedRow& row : l.rows) {
                Bytes expect;
                for (size_t x = 0; x < static_cast<size_t>(xsize); ++x)
                    for (int source : c.source)
                        expect.push_back(source < 0 ? 255
                                                    : planes[static_cast<size_t>(source)][static_cast<size_t>(row.y)][x]);
                EXPECT_EQ(row.pixels, expect) << what << ", row " << row.y;
            }
        }
    }
}

// Two cases decode bytes that are no packets. The header begins 01 DA 01, which gives one DA and
// leaves the third byte undecoded. The last table byte is the 3 of a length; with the 03 08 after
// it, it reads as a run of three 3s.
TEST_F(LoadTest, DamagedRunLengthRowsStayInTheirBuffers) {
    struct Case {
        const char* name;
        int xsize, ysize, zsize;
        std::vector<std::vector<Bytes>> packets;  // [p][y]
        // Changes the finished file after rleFile has filled in the tables; null leaves it as
        // built.
        std::function<void(Bytes&)> edit;
        int32_t result;
        std::vector<Bytes> rows;  // in delivery order
        int32_t bits = 0;         // of the bitmap; 0 for 8 x zsize
    };
    // The length table follows the start entries, so with one entry in all its only length is at
    // 512 + 4 = 516.
    auto setLength = [](size_t entry, size_t entries, uint32_t length) {
        return [=](Bytes& b) { put32(b, 512 + 4 * (entries + entry), length); };
    };
    // The one sample needed comes first, followed by 1000 runs of 127 samples that must not be
    // written into a row one pixel wide.
    Bytes padded = {0x01, 0x42};
    for (int i = 0; i < 1000; ++i) padded.insert(padded.end(), {0x7F, 0x55});
    // In the 3 x 2 cases with one plane the starts are at 512 and 516, the lengths at 520 and 524,
    // and the packets from 528. Entry 0 is the bottom row, which is delivered last, so damage to
    // it still lets the top row out. Samples the packets do not supply are 0, even after a fuller
    // row or plane.
    const Case cases[] = {
        {"row far longer than the width", 1, 1, 1, {{padded}}, nullptr, RESULT_OK, {{0x42}}},
        {"runs of one and a closing zero, one pixel wide", 1, 1, 1, {{{0x01, 0x42, 0x00}}}, nullptr, RESULT_OK, {{0x42}}},
        {"runs of one and a closing zero, two pixels wide", 2, 1, 1, {{{0x01, 0x42, 0x01, 0x43, 0x00}}}, nullptr,
         RESULT_OK, {{0x42, 0x43}}},
        {"length 0", 3, 1, 1, {{{0x03, 0x42, 0x00}}}, setLength(0, 1, 0), RESULT_OK, {{0, 0, 0}}},
        {"length 1", 3, 1, 1, {{{0x03}}}, nullptr, RESULT_OK, {{0, 0, 0}}},
        {"literal past the row's length", 4, 1, 1, {{{0x84, 0x01, 0x02}}},
         [](Bytes& b) { b.insert(b.end(), {0x03, 0x04}); }, RESULT_OK, {{0x01, 0x02, 0, 0}}},
        {"more samples than the width", 2, 1, 1, {{{0x7F, 0x09, 0x00}}}, nullptr, RESULT_OK, {{0x09, 0x09}}},
        {"long literal beyond the width", 2, 1, 1, {{{0x86, 1, 2, 3, 4, 5, 6, 0x00}}}, nullptr, RESULT_OK, {{1, 2}}},
        {"short plane after a full one", 3, 1, 3, {{{0x03, 0x01, 0x00}}, {{0x01, 0x02, 0x00}}, {{0x00}}}, nullptr,
         RESULT_OK, {{1, 2, 0, 1, 0, 0, 1, 0, 0}}},
        {"short row after a full one", 3, 2, 1, {{{0x01, 0x08, 0x00}, {0x03, 0x07, 0x00}}}, nullptr, RESULT_OK,
         {{7, 7, 7}, {8, 0, 0}}},
        // Wrapped to a negative offset, the seek would fail and the read
        // would take whatever follows the tables.
        {"row offset beyond the seek range", 2, 1, 1, {{{0x02, 0x42, 0x00}}},
         [](Bytes& b) { put32(b, 512, 0x80000000u | get32(b, 512)); }, RESULT_READ_FAILED, {}},
        {"row data beyond the file's end", 3, 2, 1, {{{0x03, 0x08, 0x00}, {0x03, 0x07, 0x00}}},
         [](Bytes& b) { put32(b, 512, static_cast<uint32_t>(b.size())); }, RESULT_READ_FAILED, {{7, 7, 7}}},
        // Only an entry of start 0 and length 0, a table never written, is
        // damage, at the row it names; any other entry is followed wherever
        // it points.
        {"tables all zero, as a save cut short leaves them", 3, 2, 1, {{{0x03, 0x08, 0x00}, {0x03, 0x07, 0x00}}},
         [](Bytes& b) { std::fill(b.begin() + 512, b.begin() + 528, 0); }, RESULT_READ_FAILED, {}},
        {"an entry never written after rows that were", 3, 2, 1, {{{0x03, 0x08, 0x00}, {0x03, 0x07, 0x00}}},
         [](Bytes& b) { put32(b, 512, 0), put32(b, 520, 0); }, RESULT_READ_FAILED, {{7, 7, 7}}},
        {"entries never written in a plane not read", 1, 2, 4,
         {{{0x01, 0x08, 0x00}, {0x01, 0x07, 0x00}}, {{0x00}, {0x00}}, {{0x00}, {0x00}}, {{0x00}, {0x00}}},
         [](Bytes& b) {
             // With two rows per plane, entries 2 and 3 are those of plane 1, and the lengths
             // start at entry 8. An 8-bit load uses plane 0 only, so the emptied entries must not
             // matter.
             for (size_t entry : {2, 3}) put32(b, 512 + 4 * entry, 0), put32(b, 512 + 4 * (8 + entry), 0);
         },
         RESULT_OK, {{7}, {8}}, 8},
        {"start 0 with a length: the header's bytes as packets", 3, 2, 1, {{{0x03, 0x08, 0x00}, {0x03, 0x07, 0x00}}},
         [](Bytes& b) { put32(b, 512, 0); }, RESULT_OK, {{7, 7, 7}, {0xDA, 0, 0}}},
        {"packets in the header's reserved bytes", 3, 2, 1, {{{0x03, 0x08, 0x00}, {0x03, 0x07, 0x00}}},
         [](Bytes& b) {
             // Five bytes of packets: a literal of two samples and a run of one, whose value is
             // the row's last byte.
             b[200] = 0x82, b[201] = 0x2A, b[202] = 0x2B, b[203] = 0x01, b[204] = 0x2C;
             // The second entry of each table belongs to the top row, so the row from the header
             // comes out first.
             put32(b, 516, 200), put32(b, 524, 5);
         },
         RESULT_OK, {{0x2A, 0x2B, 0x2C}, {8, 8, 8}}},
        {"row starting at the tables' last byte", 3, 2, 1, {{{0x03, 0x08, 0x00}, {0x03, 0x07, 0x00}}},
         [](Bytes& b) { put32(b, 512, 527); }, RESULT_OK, {{7, 7, 7}, {3, 3, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t bits = c.bits ? c.bits : 8 * c.zsize;
        Bytes file = rleFile(shape(1, c.xsize, c.ysize, c.zsize), c.packets);
        if (c.edit) c.edit(file);
        Loaded l = loadBytes(file, bits);
        EXPECT_EQ(l.result, c.result) << c.name;
        // Holds for the failing cases as well, because the header was valid and the damage is met
        // only afterwards.
        expectRewritten(l.desc, c.xsize, c.ysize, bits);
        std::vector<Bytes> rows;
        for (const LoadedRow& r : l.rows) rows.push_back(r.pixels);
        EXPECT_EQ(rows, c.rows) << c.name;
    }
}

TEST_F(LoadTest, OffsetsBeyondTheSeekRangeFailWithoutSeeking) {
    struct Case {
        const char* name;
        HeaderFields h;
        int32_t bits;
        std::vector<int32_t> answers;
        int32_t result;
        size_t rows;
    };
    // Plane 2's top row would start at 512 + 2 * 1073676289 + 1073643522, far past 2147483647,
    // while that of plane 1, at 2147320323, is still in reach. The length table would start at
    // 4294705668, which is negative as a signed 32-bit offset. The cases that reach their data
    // answer 0 to the first row, which saves delivering the other 32766.
    const Case cases[] = {
        {"verbatim plane 2 of a 32767 x 32767 image", shape(0, 32767, 32767, 3), 24, {}, RESULT_READ_FAILED, 0},
        {"verbatim plane 0 of the same reaches", shape(0, 32767, 32767, 3), 8, {0}, 0, 1},
        {"two-byte samples of plane 0 reach", shape(0, 32767, 32767, 1, 2), 8, {0}, 0, 1},
        {"length table behind 32767 x 32767 start entries", shape(1, 4, 32767, 32767), 24, {}, RESULT_READ_FAILED, 0},
    };
    for (const Case& c : cases) {
        virtualHeader = header(c.h);
        // The position is not reset by opening a file, so each load would otherwise begin where
        // the last one stopped.
        virtualPosition = 0;
        ioLog.clear();
        settings->readRoutine = virtualRead;
        settings->seekRoutine = virtualSeek;
        // The empty file only provides something to open; header and data come from the virtual
        // routines.
        Loaded l = loadBytes(Bytes(), c.bits, c.answers);
        EXPECT_EQ(l.result, c.result) << c.name;
        EXPECT_EQ(l.rows.size(), c.rows) << c.name;
        // An offset that had wrapped would be logged as negative even though virtualSeek refuses
        // it, so the log proves that the range was checked beforehand.
        for (const IoCall& call : ioLog)
            if (call.op == 's') {
                EXPECT_GE(call.value, 0) << c.name;
            }
    }
}

TEST_F(LoadTest, VerbatimFileCutShortInItsLastPlane) {
    // Planes lie bottom row first and rows are delivered top first, so the
    // first row delivered needs the file's last bytes.
    Bytes file = verbatimFile(shape(0, 2, 2, 3), mixedPlanes(2, 2, 3, 5));
    // The byte removed belongs to the top row of plane 2. The rows of planes 0 and 1 are read in
    // full before it, yet no row may be delivered from them.
    file.pop_back();
    Loaded l = loadBytes(file, 24);
    EXPECT_EQ(l.result, RESULT_READ_FAILED);
    EXPECT_TRUE(l.rows.empty());
    expectRewritten(l.desc, 2, 2, 24);
}

// Each step that can fail, hit in turn: its result, whether the descriptor
// was rewritten, which rows got out; blocks and files are checked by every
// load. Grey loads take the plane row too, so their buffers come in the
// same order as the others'.
TEST_F(LoadTest, EveryFailingStepCleansUp) {
    struct Case {
        const char* name;
        int storage, zsize;
        // The n-th call of op, counted from 1, fails in the manner of kind.
        int op, n, kind;
        int32_t result;
        bool rewritten;
        size_t rows;
    };
    const int A = HOST_OP_ALLOCATE, R = HOST_OP_READ, O = HOST_OP_OPEN;
    const int kShort = HOST_FAULT_SHORT, kZero = HOST_FAULT_ZERO, kError = HOST_FAULT_ERROR;
    // The numbers follow the order of calls. Allocations are pixel row, plane row, start table,
    // length table and packet buffer. With three planes and two rows, verbatim reads are the
    // header, then 2 to 4 for the top row and 5 to 7 for the bottom one. Run-length files read
    // their tables second and third, which moves the rows to 4 to 6 and 7 to 9. A failure in the
    // last read therefore leaves one row delivered.
    const Case cases[] = {
        {"open refused", 0, 3, O, 1, kError, RESULT_OPEN_FAILED, false, 0},
        {"header read short", 0, 3, R, 1, kShort, RESULT_READ_FAILED, false, 0},
        {"header read failing", 1, 3, R, 1, kError, RESULT_READ_FAILED, false, 0},
        {"pixel row", 0, 3, A, 1, kError, RESULT_NO_MEMORY, true, 0},
        {"plane row", 0, 3, A, 2, kError, RESULT_NO_MEMORY, true, 0},
        {"pixel row, run-length", 1, 3, A, 1, kError, RESULT_NO_MEMORY, true, 0},
        {"plane row, run-length", 1, 3, A, 2, kError, RESULT_NO_MEMORY, true, 0},
        {"start table copy", 1, 3, A, 3, kError, RESULT_NO_MEMORY, true, 0},
        {"length table copy", 1, 3, A, 4, kError, RESULT_NO_MEMORY, true, 0},
        {"packet buffer", 1, 3, A, 5, kError, RESULT_NO_MEMORY, true, 0},
        {"pixel row, grey", 0, 1, A, 1, kError, RESULT_NO_MEMORY, true, 0},
        {"plane row, grey", 0, 1, A, 2, kError, RESULT_NO_MEMORY, true, 0},
        {"plane row, grey run-length", 1, 1, A, 2, kError, RESULT_NO_MEMORY, true, 0},
        {"start table copy, grey", 1, 1, A, 3, kError, RESULT_NO_MEMORY, true, 0},
        {"length table copy, grey", 1, 1, A, 4, kError, RESULT_NO_MEMORY, true, 0},
        {"packet buffer, grey", 1, 1, A, 5, kError, RESULT_NO_MEMORY, true, 0},
        {"start table read", 1, 3, R, 2, kShort, RESULT_READ_FAILED, true, 0},
        {"length table read", 1, 3, R, 3, kZero, RESULT_READ_FAILED, true, 0},
        {"first row read", 0, 3, R, 2, kShort, RESULT_READ_FAILED, true, 0},
        {"last row read", 0, 3, R, 7, kError, RESULT_READ_FAILED, true, 1},
        {"first row read, run-length", 1, 3, R, 4, kShort, RESULT_READ_FAILED, true, 0},
        {"last row read, run-length", 1, 3, R, 9, kZero, RESULT_READ_FAILED, true, 1},
    };
    for (const Case& c : cases) {
        const int32_t bits = 8 * c.zsize;
        Bytes file = sgiFile(shape(c.storage, 3, 2, c.zsize), mixedPlanes(3, 2, c.zsize, 11));
        // Armed just before the load and cancelled right after it, so a fault that was not reached
        // cannot strike the next case.
        hostTestFailIo(c.op, c.n, c.kind, 0);
        Loaded l = loadBytes(file, bits);
        hostTestCancelFaults();
        EXPECT_EQ(l.result, c.result) << c.name;
        EXPECT_EQ(l.rows.size(), c.rows) << c.name;
        if (c.rewritten)
            expectRewritten(l.desc, 3, 2, bits);
        else
            expectNotRewritten(l.desc, bits);
    }
}

// Every allocation and every read of a clean load, failed in turn, for the
// shapes whose buffers differ. Every load takes the pixel row and the plane
// row, and a run-length one the two table copies and the packet buffer.
TEST_F(LoadTest, EveryAllocationAndReadCanFail) {
    struct Case {
        HeaderFields h;
        int32_t bits;
        // The allocations a clean load must make, checked first; the failure loops below run over
        // the counted calls.
        int32_t allocations;
    };
    const Case cases[] = {
        {shape(0, 5, 3, 1), 8, 2},  {shape(1, 5, 3, 1), 8, 5},  {shape(0, 5, 3, 1, 2), 8, 2},
        {shape(1, 5, 3, 1, 2), 8, 5}, {shape(1, 5, 3, 2), 32, 5}, {shape(0, 5, 3, 4), 24, 2},
        {shape(1, 5, 3, 4), 24, 5},
    };
    for (const Case& c : cases) {
        Bytes file;
        // sgiFile can only pack one-byte samples, so two-byte files are put together here from
        // rows of a single repeated word.
        if (c.h.bpc == 1) {
            file = sgiFile(c.h, mixedPlanes(c.h.xsize, c.h.ysize, c.h.zsize, 2));
        } else {
            std::vector<uint16_t> row(static_cast<size_t>(c.h.xsize), 0x1234);
            std::vector<std::vector<Bytes>> rows(static_cast<size_t>(c.h.zsize));
            for (auto& plane : rows)
                for (int y = 0; y < c.h.ysize; ++y) plane.push_back(c.h.storage ? packRow(row) : bigEndianWords(row));
            file = c.h.storage ? rleFile(c.h, rows) : verbatimFile(c.h, rows);
        }
        // Stored once under a name, so the clean load and each failing one read the same file.
        putMemFile("load.sgi", file);
        // The counts must describe the clean load alone, because they become the limits of the
        // loops below. For one run-length plane of three rows there are six reads: the header, two
        // tables and three rows.
        hostTestResetCounts();
        ASSERT_EQ(loadFile("load.sgi", c.bits).result, RESULT_OK);
        const int32_t allocations = hostTestIoCalls(HOST_OP_ALLOCATE), reads = hostTestIoCalls(HOST_OP_READ);
        EXPECT_EQ(allocations, c.allocations) << "storage " << c.h.storage << " zsize " << c.h.zsize << " bpc " << c.h.bpc;
        for (int op : {HOST_OP_ALLOCATE, HOST_OP_READ}) {
            const int32_t calls = op == HOST_OP_ALLOCATE ? allocations : reads;
            // Counting from 1 up to the clean load's total makes each call fail once, including
            // the last.
            for (int32_t n = 1; n <= calls; ++n) {
                hostTestFailIo(op, n, HOST_FAULT_SHORT, 0);
                Loaded l = loadFile("load.sgi", c.bits);
                hostTestCancelFaults();
                // The result depends only on the kind of call that failed, not on which one it
                // was. That blocks and files were given back is checked in TearDown too.
                EXPECT_EQ(l.result, op == HOST_OP_ALLOCATE ? RESULT_NO_MEMORY : RESULT_READ_FAILED)
                    << "storage " << c.h.storage << " zsize " << c.h.zsize << " bpc " << c.h.bpc << ": call " << n;
            }
        }
    }
}
