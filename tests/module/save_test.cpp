// Saving: the files written, the conversation with the host's routines, and
// what every way out leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/results.h"
#include "hostkernel/hostkernel.h"
#include "settings/thread_settings.h"
#include "support/rle_reference.h"
#include "support/save_host.h"
#include "support/sgi_builder.h"
#include "support/sgi_reader.h"

using namespace sgitest;

namespace {

// Splits the text at white space and reads each word as one base 16 byte, so "01 42" gives two
// bytes and a double space is there only to group them for the eye. A word that is no hex number
// makes stoul throw, which fails the test; a value above FF would lose its high bits in the cast.
Bytes hex(const std::string& text) {
    Bytes b;
    std::istringstream in(text);
    std::string word;
    while (in >> word) b.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    return b;
}

// One string per bitmap row, in memory order, with the pixels' bytes interleaved: at 24 bits "01
// 02 03 04 05 06" is two pixels of three planes.
std::vector<Bytes> hexRows(std::initializer_list<const char*> rows) {
    std::vector<Bytes> out;
    for (const char* r : rows) out.push_back(hex(r));
    return out;
}

bool memFileExists(const std::string& name) { return hostTestMemFileData(name.c_str(), nullptr) != nullptr; }

// The header a save of these values must write.
Bytes savedHeader(int storage, int bits, int width, int height) {
    // The storage callers pass is the outcome of a comparison, 1 for run-length and 0 for
    // verbatim. A single plane is described with dimension 2 and several with 3, so 24 bits give
    // dimension 3 and zsize 3. Fields not set here keep the defaults of HeaderFields.
    HeaderFields h;
    h.storage = storage;
    h.dimension = bits == 8 ? 2 : 3;
    h.xsize = width, h.ysize = height, h.zsize = bits / 8;
    return header(h);
}

// Byte p of every pixel of a delivered row.
Bytes planeOf(const Bytes& row, int planes, int p) {
    // Starts at byte p and steps by the number of planes: with three planes, row 01 02 03 04 05 06
    // and p = 1 it takes 02 and 05.
    Bytes out;
    for (size_t x = static_cast<size_t>(p); x < row.size(); x += static_cast<size_t>(planes)) out.push_back(row[x]);
    return out;
}

// Checks after a save that the host's two structures hold what the host put there. The expected
// values are rebuilt by running the BeginRows hooks again on fresh copies, so a hook must give the
// same values each time it is run; hooks that assign constants do.
void expectHostFieldsUntouched(const SaveCall& c) {
    // The fields the save reads, as the host set them, BeginRows last.
    BitmapDesc read{};
    read.Width = c.width, read.Height = c.height, read.Orientation = c.orientation;
    // The hook changed the bitmap only if BeginRows was called. After a save refused at entry the
    // values the call was made with must still stand.
    if (c.host.reshape && c.host.count(HostRoutine::Begin)) c.host.reshape(&read);
    SaveRequest asked{};
    asked.BitsPerPixel = c.bitsPerPixel, asked.Format = c.format;
    if (c.host.rewrite && c.host.count(HostRoutine::Begin)) c.host.rewrite(&asked);
    // The odd constants must equal the ones SaveCall fills in. They sit in fields the save does
    // not use, where a stray write shows up as a difference.
    EXPECT_EQ(c.bitmap.StructSize, 0xB17B17B1u);
    EXPECT_EQ(c.bitmap.Width, read.Width);
    EXPECT_EQ(c.bitmap.Height, read.Height);
    // The bitmap's own depth is such a filler as well, so a save that took the depth from here
    // instead of from the request would not get through the tests.
    EXPECT_EQ(c.bitmap.BitsPerPixel, 0x0DDBA11);
    EXPECT_EQ(c.bitmap.BytesPerLine, 0x11223344);
    EXPECT_EQ(c.bitmap.Orientation, read.Orientation);
    EXPECT_EQ(c.bitmap.ChannelOrder, 0xC4A77E15u);
    EXPECT_EQ(c.bitmap.DataSize, 0xDA7A5123u);
    EXPECT_EQ(c.bitmap.Pixels, reinterpret_cast<void*>(static_cast<uintptr_t>(0x9123450)));
    EXPECT_EQ(c.request.Bitmap, &c.bitmap);
    EXPECT_EQ(c.request.BitsPerPixel, asked.BitsPerPixel);
    EXPECT_EQ(c.request.Format, asked.Format);
    EXPECT_EQ(c.request.HostArg1, 0xA1A1u);
    EXPECT_EQ(c.request.HostArg2, 0xA2A2u);
    EXPECT_EQ(c.request.PageNumber, 0x9A9Eu);
    EXPECT_EQ(c.request.HostFlags, 0xF1A95u);
}

// Routes the thread's file routines through recorders, so that a test sees
// every call with its arguments, in order with the host routines' calls.
struct IoTrace {
    // The routines below are plain functions without an object, so they find the running trace
    // through this static pointer. It names one list at a time, hence no two IoTrace objects may
    // live at once.
    static std::vector<std::string>*& log() {
        static std::vector<std::string>* l = nullptr;
        return l;
    }
    // When set, the position query (a move of 0 from the current position)
    // answers this instead of the real position.
    static int64_t& fakePosition() {
        // Negative means off. The value is 64 bits wide so that a test can do its sums near
        // INT32_MAX without overflow; seek narrows it when it answers.
        static int64_t p = -1;
        return p;
    }
    // Without a running trace nothing is recorded, and the file call goes ahead as usual.
    static void note(const std::string& s) {
        if (log()) log()->push_back(s);
    }
    // Each recorder notes the call first and then passes it on, so a call that fails is in the
    // trace too. The expected traces depend on this exact text: flags and mode in hex with 0x, a
    // null name as "(null)".
    static int32_t HOST_API open(const char* name, int32_t flags, int32_t mode, HostValue u) {
        char buf[128];
        snprintf(buf, sizeof buf, "open %s %#x %#x", name ? name : "(null)", flags, mode);
        note(buf);
        return hostOpen(name, flags, mode, u);
    }
    // Only the count is noted, since the bytes themselves are compared through the finished file.
    static int32_t HOST_API write(int32_t handle, const void* data, int32_t count, HostValue u) {
        note("write " + std::to_string(count));
        return hostWrite(handle, data, count, u);
    }
    // Noted as offset and then origin, so "seek 515 0" goes to byte 515 from the start and "seek 0
    // 1" asks for the current position.
    static int32_t HOST_API seek(int32_t handle, int32_t offset, int32_t origin, HostValue u) {
        note("seek " + std::to_string(offset) + " " + std::to_string(origin));
        // The real seek is made even when its answer is about to be replaced. The file therefore
        // stays where it truly is, and later writes land at the real position whatever the save
        // was told.
        int32_t real = hostSeek(handle, offset, origin, u);
        if (fakePosition() >= 0 && offset == 0 && origin == 1) return static_cast<int32_t>(fakePosition());
        return real;
    }
    static int32_t HOST_API close(int32_t handle, HostValue u) {
        note("close");
        return hostClose(handle, u);
    }

    // The thread's whole settings record as it was before the trace, put back by the destructor.
    ThreadSettings saved;
    // Shared by the recorders and, when a test points the host's log here, by the host's routines,
    // which gives one common order. The static pointer holds this member's address, so the object
    // must stay in place while it is in use.
    std::vector<std::string> entries;
    // Copies the settings before replacing the four routines; the other way round, the recorders
    // would be saved and would stay installed after the trace is gone.
    IoTrace() {
        ThreadSettings* s = currentSettings();
        saved = *s;
        s->openRoutine = open, s->writeRoutine = write, s->seekRoutine = seek, s->closeRoutine = close;
        log() = &entries;
    }
    ~IoTrace() {
        *currentSettings() = saved;
        // The entries die with this object, so the pointer must not outlast it. The faked position
        // is switched off as well, or the next trace would start with it.
        log() = nullptr;
        fakePosition() = -1;
    }
};

// Gives each test an empty set of memory files and no armed faults, and checks afterwards that no
// file is open and no block was left behind.
class Save : public ::testing::Test {
protected:
    void SetUp() override {
        currentSettings();  // the thread's record is made before anything is counted
        hostTestCancelFaults();
        hostTestRemoveAllMemFiles();
        // Counted last, after the settings record exists and old files are gone, since either
        // could otherwise shift the number TearDown compares with.
        blocks = hostTestLiveBlocks();
    }
    void TearDown() override {
        // Cancelled first, so that a fault a test armed but never reached cannot carry over into
        // the next test.
        hostTestCancelFaults();
        EXPECT_EQ(hostTestOpenFiles(), 0);
        EXPECT_EQ(hostTestLiveBlocks(), blocks);
    }
    int32_t blocks = 0;
};

}  // namespace

// Runs each case once and compares the complete file: the 512 header bytes built by savedHeader,
// followed by the bytes spelled out in the table.
TEST_F(Save, WritesTheExampleFilesByteForByte) {
    struct Case {
        const char* name;
        int32_t bits, format, width, height;
        uint32_t orientation;
        std::vector<Bytes> rows;
        // All bytes from offset 512 on. For run-length that is the start table, the length table
        // and then the packets.
        const char* behindHeader;
        void (*reshape)(BitmapDesc*) = nullptr;  // what BeginRows does to the bitmap
        // Looked at only when reshape is set; otherwise the header is expected to carry width and
        // height.
        int32_t headerWidth = 0, headerHeight = 0;  // when it changes them
        void (*rewrite)(SaveRequest*) = nullptr;  // what BeginRows does to the request
    };
    // In the 2 x 2 run-length cases three planes of two rows make six table entries, so the tables
    // take 2 * 6 * 4 = 48 bytes and the first packet starts at 512 + 48 = 0x230. Row 01 01 packs
    // to the run 02 01, two bytes, so the next row starts at 0x232; row 0A 0D becomes the literal
    // 82 0A 0D, three bytes, which leads to 0x235. With the top row first the packets stay in the
    // same order and only the table entries swap within each plane.
    const Case cases[] = {
        {"verbatim 24", 24, SGI_FORMAT_PLAIN, 2, 1, 4, hexRows({"01 02 03 04 05 06"}), "01 04 02 05 03 06"},
        {"verbatim 32", 32, SGI_FORMAT_PLAIN, 1, 2, 4, hexRows({"01 02 03 04", "05 06 07 08"}),
         "01 05 02 06 03 07 04 08"},
        {"verbatim 8, top row first", 8, SGI_FORMAT_PLAIN, 3, 2, 0, hexRows({"01 02 03", "04 05 06"}),
         "04 05 06 01 02 03"},
        {"run-length 8, 1 x 1", 8, SGI_FORMAT_RLE, 1, 1, 4, hexRows({"42"}), "00 00 02 08  00 00 00 02  01 42"},
        {"run-length 24, bottom row first", 24, SGI_FORMAT_RLE, 2, 2, 4,
         hexRows({"01 02 03 01 02 03", "0A 0B 0C 0D 0E 0F"}),
         "00 00 02 30  00 00 02 32  00 00 02 35  00 00 02 37  00 00 02 3A  00 00 02 3C "
         "00 00 00 02  00 00 00 03  00 00 00 02  00 00 00 03  00 00 00 02  00 00 00 03 "
         "02 01  82 0A 0D  02 02  82 0B 0E  02 03  82 0C 0F"},
        {"run-length 24, top row first", 24, SGI_FORMAT_RLE, 2, 2, 0,
         hexRows({"01 02 03 01 02 03", "0A 0B 0C 0D 0E 0F"}),
         "00 00 02 32  00 00 02 30  00 00 02 37  00 00 02 35  00 00 02 3C  00 00 02 3A "
         "00 00 00 03  00 00 00 02  00 00 00 03  00 00 00 02  00 00 00 03  00 00 00 02 "
         "02 01  82 0A 0D  02 02  82 0B 0E  02 03  82 0C 0F"},
        // The header and the rows go by the bitmap as BeginRows left it.
        {"verbatim 8, BeginRows makes the bitmap 2 x 1", 8, SGI_FORMAT_PLAIN, 3, 2, 0,
         hexRows({"01 02 03", "04 05 06"}), "01 02", [](BitmapDesc* b) { b->Width = 2, b->Height = 1; }, 2, 1},
        // The planes and the storage stay those checked at entry, which the
        // host's row buffer was made for: its rows are read no further.
        {"verbatim 24, BeginRows asks for 32 bits run-length", 24, SGI_FORMAT_PLAIN, 2, 1, 4,
         hexRows({"01 02 03 04 05 06"}), "01 04 02 05 03 06", nullptr, 0, 0,
         [](SaveRequest* q) { q->BitsPerPixel = 32, q->Format = SGI_FORMAT_RLE; }},
        {"run-length 8, BeginRows asks for 24 bits verbatim", 8, SGI_FORMAT_RLE, 1, 1, 4, hexRows({"42"}),
         "00 00 02 08  00 00 00 02  01 42", nullptr, 0, 0,
         [](SaveRequest* q) { q->BitsPerPixel = 24, q->Format = SGI_FORMAT_PLAIN; }},
    };
    for (const Case& c : cases) {
        SaveCall call(c.bits, c.format, c.width, c.height, c.orientation, c.rows);
        call.host.reshape = c.reshape;
        call.host.rewrite = c.rewrite;
        ASSERT_EQ(call.run(), RESULT_OK) << c.name;
        // The depth and storage expected are those of the original request even where rewrite
        // changes them, whereas the size follows the reshaped bitmap.
        Bytes expect = savedHeader(c.format == SGI_FORMAT_RLE, c.bits, c.reshape ? c.headerWidth : c.width,
                                   c.reshape ? c.headerHeight : c.height);
        Bytes tail = hex(c.behindHeader);
        expect.insert(expect.end(), tail.begin(), tail.end());
        EXPECT_EQ(getMemFile("mem:save.sgi"), expect) << c.name;
        expectHostFieldsUntouched(call);
    }
}

// Compares the whole sequence of host and file calls, then the number of allocations and the peak
// memory, since a file with the right bytes could still come from a different order or from a row
// buffer held too long.
TEST_F(Save, TalksToTheHostAndTheFileInTheRightOrder) {
    struct Case {
        const char* name;
        int32_t bits, format, width, height;
        uint32_t orientation;
        std::vector<Bytes> rows;
        std::vector<std::string> trace;
        void (*reshape)(BitmapDesc*) = nullptr;  // what BeginRows does to the bitmap
    };
    // Verbatim rows go to 512 + file row * width, so memory row 0 of a 3 x 2 top-first bitmap goes
    // to 512 + 3 = 515. Room is reserved by seeking ahead and writing one byte: 2 * 1 * 3 = 6
    // image bytes give "seek 5 1" and "write 1", the 48 table bytes "seek 47 1". In run-length
    // saves "seek 0 1" before each row asks where it will start, and the two tables of 24 bytes
    // are written at 512 once all rows are out.
    const Case cases[] = {
        {"verbatim 8: nothing reserved, each row at its place",
         8, SGI_FORMAT_PLAIN, 3, 2, 0, hexRows({"01 02 03", "04 05 06"}),
         {"BeginRows", "open mem:save.sgi 0x8302 0x80", "write 512", "GetRow 0", "seek 515 0", "write 3",
          "GetRow 1", "seek 512 0", "write 3", "EndRows", "close"}},
        {"verbatim 24: the image reserved, the planes in turn",
         24, SGI_FORMAT_PLAIN, 2, 1, 4, hexRows({"01 02 03 04 05 06"}),
         {"BeginRows", "open mem:save.sgi 0x8302 0x80", "write 512", "seek 5 1", "write 1", "GetRow 0",
          "seek 512 0", "write 2", "GetRow 0", "seek 514 0", "write 2", "GetRow 0", "seek 516 0", "write 2",
          "EndRows", "close"}},
        {"run-length 24: the tables reserved, rows appended, tables last",
         24, SGI_FORMAT_RLE, 2, 2, 0, hexRows({"01 02 03 01 02 03", "0A 0B 0C 0D 0E 0F"}),
         {"BeginRows", "open mem:save.sgi 0x8302 0x80", "write 512", "seek 47 1", "write 1",
          "GetRow 0", "seek 0 1", "write 2", "GetRow 1", "seek 0 1", "write 3",
          "GetRow 0", "seek 0 1", "write 2", "GetRow 1", "seek 0 1", "write 3",
          "GetRow 0", "seek 0 1", "write 2", "GetRow 1", "seek 0 1", "write 3",
          "seek 512 0", "write 24", "write 24", "EndRows", "close"}},
        {"verbatim 8: BeginRows turns the bitmap bottom row first, and the rows follow",
         8, SGI_FORMAT_PLAIN, 3, 2, 0, hexRows({"01 02 03", "04 05 06"}),
         {"BeginRows", "open mem:save.sgi 0x8302 0x80", "write 512", "GetRow 0", "seek 512 0", "write 3",
          "GetRow 1", "seek 515 0", "write 3", "EndRows", "close"},
         [](BitmapDesc* b) { b->Orientation = 4; }},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so every case starts with an empty list and the settings are
        // restored between cases.
        IoTrace trace;
        SaveCall call(c.bits, c.format, c.width, c.height, c.orientation, c.rows);
        call.host.log = &trace.entries;
        call.host.reshape = c.reshape;
        // The counters run on across cases, so only the differences count. They are read after the
        // SaveCall is built, which keeps its own set-up out of the sums.
        int32_t allocations = hostTestServiceCalls(HOST_SERVICE_ALLOCATE);
        int32_t frees = hostTestServiceCalls(HOST_SERVICE_FREE);
        int64_t live = hostTestLiveBytes();
        hostTestResetPeak();
        ASSERT_EQ(call.run(), RESULT_OK) << c.name;
        EXPECT_EQ(trace.entries, c.trace) << c.name;
        // Plane row; for run-length the two tables, the packet buffer and a
        // scratch for every row, each scratch given back before the next is
        // taken, so that no more than one is ever held.
        int32_t rowsSaved = c.height * c.bits / 8;
        // For the 2 x 2 run-length case at 24 bits six rows are saved, so 4 + 6 = 10 blocks are
        // expected; a verbatim save needs the plane row alone.
        int32_t expectAllocations = c.format == SGI_FORMAT_RLE ? 4 + rowsSaved : 1;
        EXPECT_EQ(hostTestServiceCalls(HOST_SERVICE_ALLOCATE) - allocations, expectAllocations) << c.name;
        EXPECT_EQ(hostTestServiceCalls(HOST_SERVICE_FREE) - frees, expectAllocations) << c.name;
        // Two tables with a 4-byte entry for each row of each plane: 2 * 4 * 2 * 3 = 48 bytes
        // here. With the plane row of 2, the packet buffer of 4 and one scratch of 2 the peak
        // comes to 56; a second scratch held at the same time would raise it.
        int64_t tables = 2 * 4 * c.height * (c.bits / 8);
        EXPECT_EQ(hostTestPeakBytes() - live,
                  c.format == SGI_FORMAT_RLE ? c.width + tables + 2 * c.width + c.width : c.width)
            << c.name;
    }
}

TEST_F(Save, HandsTheHostRoutinesTheirArguments) {
    for (int32_t format : {SGI_FORMAT_PLAIN, SGI_FORMAT_RLE})
        for (int32_t bits : {8, 24, 32}) {
            const int planes = bits / 8;
            // The pixel values play no part in this test, so all bytes are alike.
            std::vector<Bytes> rows(3, Bytes(static_cast<size_t>(2 * planes), 0x5A));
            SaveCall call(bits, format, 2, 3, 4, rows);
            ASSERT_EQ(call.run(), RESULT_OK) << format << "/" << bits;
            const std::vector<HostCall>& calls = call.host.calls;
            // BeginRows, EndRows and one GetRow for each of the three rows in each plane: 5 calls
            // at 8 bits, 11 at 24 and 14 at 32. The ASSERT also guards the indexing below.
            ASSERT_EQ(calls.size(), static_cast<size_t>(2 + 3 * planes));

            const HostCall& begin = calls.front();
            EXPECT_EQ(begin.routine, HostRoutine::Begin);
            EXPECT_EQ(begin.bitmap, &call.bitmap);
            EXPECT_EQ(begin.bitsPerPixel, bits);
            // BeginRows is handed the address of the request's own RowContext and may replace the
            // value there. GetRow gets the value instead, which is why the new one is expected
            // further down.
            EXPECT_EQ(begin.rowContextAt, &call.request.RowContext);
            EXPECT_EQ(begin.rowContext, 0xC0FFEEu);
            EXPECT_EQ(begin.rowCount, 1);
            EXPECT_EQ(begin.hostArg1, 0xA1A1u);
            EXPECT_EQ(begin.hostArg2, 0xA2A2u);
            // The working words start out 0, at three distinct addresses.
            EXPECT_EQ(begin.saveState1, 0u);
            EXPECT_EQ(begin.saveState2, 0u);
            EXPECT_EQ(begin.hostRow, nullptr);
            EXPECT_NE(static_cast<void*>(begin.saveState1At), static_cast<void*>(begin.saveState2At));
            EXPECT_NE(static_cast<void*>(begin.saveState1At), static_cast<void*>(begin.hostRowAt));

            // Plane by plane, every row in memory order, with the working
            // words as BeginRows left them and the row context's value of
            // the moment.
            for (int k = 0; k < 3 * planes; ++k) {
                // Index 0 is BeginRows, so GetRow calls start at 1. The row number starts over
                // with each plane: for three planes k runs 0 to 8 and the rows are 0 1 2, 0 1 2, 0
                // 1 2. The host thus delivers every row once per plane.
                const HostCall& get = calls[static_cast<size_t>(1 + k)];
                EXPECT_EQ(get.routine, HostRoutine::GetRow);
                EXPECT_EQ(get.bitmap, &call.bitmap);
                EXPECT_EQ(get.saveState1, call.host.state1);
                EXPECT_EQ(get.hostRow, call.host.buffer.get());
                EXPECT_EQ(get.row, k % 3);
                EXPECT_EQ(get.rowCount, 1);
                EXPECT_EQ(get.rowContext, call.host.newRowContext);
                EXPECT_EQ(get.hostArg1, 0xA1A1u);
                EXPECT_EQ(get.hostArg2, 0xA2A2u);
                EXPECT_EQ(get.saveState2, call.host.state2);
            }

            const HostCall& end = calls.back();
            EXPECT_EQ(end.routine, HostRoutine::End);
            EXPECT_EQ(end.bitmap, &call.bitmap);
            // EndRows must receive the same addresses BeginRows was given, not copies, so that the
            // host can release what it stored there.
            EXPECT_EQ(end.saveState1At, begin.saveState1At);
            EXPECT_EQ(end.rowContextAt, &call.request.RowContext);
            EXPECT_EQ(end.hostRowAt, begin.hostRowAt);
            EXPECT_EQ(end.saveState2At, begin.saveState2At);
            EXPECT_EQ(end.saveState1, call.host.state1);
            EXPECT_EQ(end.hostRow, call.host.buffer.get());
            EXPECT_EQ(end.saveState2, call.host.state2);
            expectHostFieldsUntouched(call);
        }
}

// What the file cannot describe is refused before the host is asked for
// anything; what it can is handed on to BeginRows (which refuses here, so
// that no large image is written).
TEST_F(Save, ChecksTheRequestBeforeCallingAnything) {
    struct Case {
        const char* name;
        int32_t bits, format, width, height, result;
    };
    // Result 0 marks a request that passes the checks, as it is the answer BeginRows then gives.
    // At 32767 x 21846 x 3 the pixels take 2,147,483,646 bytes and the 512 header bytes carry the
    // file past INT32_MAX; with height 21845 both come to 2,147,385,857 and fit. The run-length
    // request of 32767 x 32767 x 4 is let through. Height 65537 would look like 1 if it were cut
    // to 16 bits. Cases with two bad values fix the order of the checks: bits, format, size.
    const Case cases[] = {
        {"16 bits", 16, SGI_FORMAT_PLAIN, 4, 4, RESULT_BAD_BITS_PER_PIXEL},
        {"0 bits", 0, SGI_FORMAT_RLE, 4, 4, RESULT_BAD_BITS_PER_PIXEL},
        {"-8 bits", -8, SGI_FORMAT_PLAIN, 4, 4, RESULT_BAD_BITS_PER_PIXEL},
        {"bits checked before format", 16, 7, 4, 4, RESULT_BAD_BITS_PER_PIXEL},
        {"format 141", 24, SGI_FORMAT_PLAIN - 1, 4, 4, RESULT_BAD_FORMAT},
        {"format 144", 24, SGI_FORMAT_RLE + 1, 4, 4, RESULT_BAD_FORMAT},
        {"format 0", 8, 0, 4, 4, RESULT_BAD_FORMAT},
        {"format checked before size", 8, 0, 0, 0, RESULT_BAD_FORMAT},
        {"width 0", 24, SGI_FORMAT_RLE, 0, 4, RESULT_BAD_FORMAT},
        {"height 0", 24, SGI_FORMAT_PLAIN, 4, 0, RESULT_BAD_FORMAT},
        {"width -1", 8, SGI_FORMAT_PLAIN, -1, 4, RESULT_BAD_FORMAT},
        {"height -32768", 8, SGI_FORMAT_RLE, 4, -32768, RESULT_BAD_FORMAT},
        {"width 32768", 8, SGI_FORMAT_RLE, 32768, 1, RESULT_BAD_FORMAT},
        {"height 65537", 8, SGI_FORMAT_PLAIN, 1, 65537, RESULT_BAD_FORMAT},
        {"verbatim one byte past 2 GiB - 1", 24, SGI_FORMAT_PLAIN, 32767, 21846, RESULT_BAD_FORMAT},
        {"verbatim 32767 x 32767 x 4", 32, SGI_FORMAT_PLAIN, 32767, 32767, RESULT_BAD_FORMAT},
        {"width 32767", 8, SGI_FORMAT_PLAIN, 32767, 1, 0},
        {"height 32767", 8, SGI_FORMAT_RLE, 1, 32767, 0},
        {"verbatim just under 2 GiB", 24, SGI_FORMAT_PLAIN, 32767, 21845, 0},
        {"run-length 32767 x 32767 x 4", 32, SGI_FORMAT_RLE, 32767, 32767, 0},
    };
    for (const Case& c : cases) {
        // No rows are given, because no case gets as far as GetRow.
        SaveCall call(c.bits, c.format, c.width, c.height, 4, {});
        call.host.beginResult = 0;
        int32_t opens = hostTestIoCalls(HOST_OP_OPEN), allocations = hostTestServiceCalls(HOST_SERVICE_ALLOCATE);
        EXPECT_EQ(call.run(), c.result) << c.name;
        // BeginRows and EndRows come as a pair: a host that refuses in BeginRows still gets its
        // EndRows, while a request refused at entry leads to neither.
        int expectCalls = c.result == 0 ? 1 : 0;
        EXPECT_EQ(call.host.count(HostRoutine::Begin), expectCalls) << c.name;
        EXPECT_EQ(call.host.count(HostRoutine::End), expectCalls) << c.name;
        EXPECT_EQ(call.host.count(HostRoutine::GetRow), 0) << c.name;
        // Holds for accepted requests too: the file is opened and memory taken only after
        // BeginRows has agreed.
        EXPECT_EQ(hostTestIoCalls(HOST_OP_OPEN), opens) << c.name;
        EXPECT_EQ(hostTestServiceCalls(HOST_SERVICE_ALLOCATE), allocations) << c.name;
        EXPECT_FALSE(memFileExists("mem:save.sgi")) << c.name;
        expectHostFieldsUntouched(call);
    }
}

namespace {

// Three planes of three pixels by two rows; every plane row packs into four
// bytes (one literal packet of three).
SaveCall failureFixture(int32_t format) {
    // Bottom row first, so file rows and memory rows have the same numbers and the expected
    // offsets can be counted straight off.
    return SaveCall(24, format, 3, 2, 4,
                    hexRows({"01 02 03 04 05 06 07 08 09", "0A 0B 0C 0D 0E 0F 10 11 12"}));
}

// Six rows with 4-byte entries make 24 bytes per table, so the packets start at 560. Six packets
// of 4 bytes end the run-length file at 584, and 3 * 2 * 3 = 18 pixel bytes end the verbatim one
// at 530.
constexpr int32_t kRleData = 512 + 2 * 24;  // behind the two tables
constexpr int32_t kRleFile = kRleData + 6 * 4;
constexpr int32_t kVerbatimFile = 512 + 18;

}  // namespace

// Makes the save fail at one step after another and checks the same things each time: the result,
// one BeginRows and one EndRows, the latter as the last host call, the file closed if it was
// opened, all memory returned, and the size of the file left behind.
TEST_F(Save, EveryWayOutEndsTheRowsClosesAndFrees) {
    struct Case {
        const char* name;
        int32_t format;
        void (*arrange)(SaveCall&);
        int32_t result;
        int32_t fileSize;  // -1: no file was created
    };
    // The fault numbers count calls from the moment of arming. Run-length allocations are 1 plane
    // row, 2 and 3 the tables, 4 packet buffer, 5 to 10 a scratch per row; writes are 1 header, 2
    // reserving byte, 3 to 8 rows, 9 and 10 the tables; seek 1 reserves and seek 2 onward ask for
    // each row's position. So a failing allocation 8 stops the fourth row with three written, 560
    // + 12 bytes, and a short write 4 leaves the second row at 3 of its 4 bytes. Adding a call to
    // the save shifts these numbers.
    const Case cases[] = {
        {"BeginRows refuses", SGI_FORMAT_RLE, [](SaveCall& c) { c.host.beginResult = 0; }, 0, -1},
        {"BeginRows answers 7", SGI_FORMAT_PLAIN, [](SaveCall& c) { c.host.beginResult = 7; }, 7, -1},
        {"BeginRows makes Width 0", SGI_FORMAT_RLE,
         [](SaveCall& c) { c.host.reshape = [](BitmapDesc* b) { b->Width = 0; }; }, RESULT_BAD_FORMAT, -1},
        {"BeginRows makes Height 32768, verbatim", SGI_FORMAT_PLAIN,
         [](SaveCall& c) { c.host.reshape = [](BitmapDesc* b) { b->Height = 32768; }; }, RESULT_BAD_FORMAT, -1},
        {"the open routine refuses", SGI_FORMAT_RLE,
         [](SaveCall&) { hostTestFailIo(HOST_OP_OPEN, 1, HOST_FAULT_ERROR, 0); }, RESULT_CREATE_FAILED, -1},
        {"no file name", SGI_FORMAT_PLAIN, [](SaveCall& c) { c.fileName.clear(); }, RESULT_CREATE_FAILED, -1},
        {"header write short", SGI_FORMAT_RLE, [](SaveCall&) { hostTestFailIo(HOST_OP_WRITE, 1, HOST_FAULT_SHORT, 0); },
         RESULT_WRITE_FAILED, 511},
        {"no plane row", SGI_FORMAT_RLE, [](SaveCall&) { hostTestFailAllocation(1); }, RESULT_NO_MEMORY, 512},
        {"no plane row, verbatim", SGI_FORMAT_PLAIN,
         [](SaveCall&) { hostTestFailAllocation(1); }, RESULT_NO_MEMORY, 512},
        {"reserving write short", SGI_FORMAT_RLE,
         [](SaveCall&) { hostTestFailIo(HOST_OP_WRITE, 2, HOST_FAULT_ERROR, 0); }, RESULT_WRITE_FAILED, 512},
        {"no start table", SGI_FORMAT_RLE, [](SaveCall&) { hostTestFailAllocation(2); }, RESULT_NO_MEMORY, kRleData},
        {"no length table", SGI_FORMAT_RLE, [](SaveCall&) { hostTestFailAllocation(3); }, RESULT_NO_MEMORY, kRleData},
        {"no packet buffer", SGI_FORMAT_RLE, [](SaveCall&) { hostTestFailAllocation(4); }, RESULT_NO_MEMORY, kRleData},
        {"no scratch for the first row", SGI_FORMAT_RLE, [](SaveCall&) { hostTestFailAllocation(5); }, RESULT_NO_MEMORY,
         kRleData},
        {"no scratch for the fourth row", SGI_FORMAT_RLE,
         [](SaveCall&) { hostTestFailAllocation(8); }, RESULT_NO_MEMORY, kRleData + 3 * 4},
        {"GetRow answers 2 at once", SGI_FORMAT_RLE,
         [](SaveCall& c) { c.host.failingGetRow = 0, c.host.getRowFailure = 2; }, 2, kRleData},
        {"row write short", SGI_FORMAT_RLE, [](SaveCall&) { hostTestFailIo(HOST_OP_WRITE, 4, HOST_FAULT_SHORT, 0); },
         RESULT_WRITE_FAILED, kRleData + 4 + 3},
        {"position query fails", SGI_FORMAT_RLE,
         [](SaveCall&) { hostTestFailIo(HOST_OP_SEEK, 3, HOST_FAULT_ERROR, 0); }, RESULT_WRITE_FAILED, kRleData + 4},
        {"start table write short", SGI_FORMAT_RLE,
         [](SaveCall&) { hostTestFailIo(HOST_OP_WRITE, 9, HOST_FAULT_SHORT, 0); }, RESULT_WRITE_FAILED, kRleFile},
        {"length table write fails", SGI_FORMAT_RLE,
         [](SaveCall&) { hostTestFailIo(HOST_OP_WRITE, 10, HOST_FAULT_ERROR, 0); }, RESULT_WRITE_FAILED, kRleFile},
        {"verbatim row write short", SGI_FORMAT_PLAIN,
         [](SaveCall&) { hostTestFailIo(HOST_OP_WRITE, 5, HOST_FAULT_SHORT, 0); }, RESULT_WRITE_FAILED, kVerbatimFile},
        {"verbatim GetRow fails", SGI_FORMAT_PLAIN, [](SaveCall& c) { c.host.failingGetRow = 2; }, 0, kVerbatimFile},
    };
    for (const Case& c : cases) {
        SaveCall call = failureFixture(c.format);
        // Arms the fault last, right before the run, because allocations or file calls made in
        // between would use up the count.
        c.arrange(call);
        int32_t closes = hostTestServiceCalls(HOST_SERVICE_CLOSE);
        EXPECT_EQ(call.run(), c.result) << c.name;
        hostTestCancelFaults();
        EXPECT_EQ(call.host.count(HostRoutine::Begin), 1) << c.name;
        EXPECT_EQ(call.host.count(HostRoutine::End), 1) << c.name;
        EXPECT_EQ(call.host.calls.back().routine, HostRoutine::End) << c.name;
        // As BeginRows left them, also when it refused.
        EXPECT_EQ(call.host.calls.back().saveState1, call.host.state1) << c.name;
        EXPECT_EQ(call.host.calls.back().saveState2, call.host.state2) << c.name;
        // An opened file is closed exactly once, and where none was created the close routine must
        // not be called at all.
        EXPECT_EQ(hostTestServiceCalls(HOST_SERVICE_CLOSE) - closes, c.fileSize < 0 ? 0 : 1) << c.name;
        EXPECT_EQ(hostTestOpenFiles(), 0) << c.name;
        EXPECT_EQ(hostTestLiveBlocks(), blocks) << c.name;
        if (c.fileSize < 0) {
            EXPECT_FALSE(memFileExists("mem:save.sgi")) << c.name;
        } else {
            // A failed save leaves what it wrote; a run-length file keeps
            // its reserved room open, the last byte of it 0x30.
            Bytes file = getMemFile("mem:save.sgi");
            EXPECT_EQ(static_cast<int32_t>(file.size()), c.fileSize) << c.name;
            // Applies to saves stopped after the room was reserved but before all rows were
            // written. A file of the full size has reached the writing of the tables, so it is
            // left out.
            if (c.format == SGI_FORMAT_RLE && c.fileSize >= kRleData && c.fileSize < kRleFile) {
                EXPECT_EQ(file[kRleData - 1], 0x30) << c.name;
            }
        }
        expectHostFieldsUntouched(call);
        // The next case may expect that no file exists, and a file from this one would spoil that
        // check.
        hostTestRemoveAllMemFiles();
    }
}

// GetRow failing at the second row of plane 1: the rows before it stand
// behind the untouched tables.
TEST_F(Save, GetRowFailureLeavesTheRowsWrittenSoFar) {
    SaveCall call = failureFixture(SGI_FORMAT_RLE);
    // Counted from 0 over all GetRow calls: rows 0 and 1 of plane 0, row 0 of plane 1, and then
    // the failing call for row 1.
    call.host.failingGetRow = 3;
    // The save returns the host routine's own answer, so a failure value of 0 comes back as 0 and
    // not as one of the save's error codes.
    call.host.getRowFailure = 0;
    EXPECT_EQ(call.run(), 0);
    EXPECT_EQ(call.host.rowsAsked(), (std::vector<int32_t>{0, 1, 0, 1}));
    EXPECT_EQ(call.host.count(HostRoutine::End), 1);
    Bytes expect = savedHeader(1, 24, 3, 2);
    // The 48 table bytes read as zeros up to the reserving byte at the end. Starts and lengths are
    // written only after the last row, so none of them has reached the file.
    expect.resize(kRleData, 0);
    expect.back() = 0x30;
    // Each packet is 83, a literal of three, and the row's three bytes: 01 04 07 and 0A 0D 10 for
    // plane 0, then 02 05 08 for plane 1.
    Bytes rows = hex("83 01 04 07  83 0A 0D 10  83 02 05 08");
    expect.insert(expect.end(), rows.begin(), rows.end());
    EXPECT_EQ(getMemFile("mem:save.sgi"), expect);
}

// Results of the positioning calls and of a verbatim save's reserving write
// are not looked at: each row goes to its place all the same.
TEST_F(Save, VerbatimSaveGoesOnPastAFailedReserve) {
    for (int op : {HOST_OP_WRITE, HOST_OP_SEEK}) {
        SaveCall call = failureFixture(SGI_FORMAT_PLAIN);
        // The second write is the reserving byte and the first seek is the move before it. Either
        // may fail without harm to the result, since the rows are placed by absolute offsets and
        // together cover all 18 bytes, including any spot where that byte may have landed.
        hostTestFailIo(op, op == HOST_OP_WRITE ? 2 : 1, HOST_FAULT_ERROR, 0);
        EXPECT_EQ(call.run(), RESULT_OK) << op;
        hostTestCancelFaults();
        EXPECT_EQ(getMemFile("mem:save.sgi"),
                  [] {
                      Bytes b = savedHeader(0, 24, 3, 2);
                      Bytes planes = hex("01 04 07 0A 0D 10  02 05 08 0B 0E 11  03 06 09 0C 0F 12");
                      b.insert(b.end(), planes.begin(), planes.end());
                      return b;
                  }())
            << op;
    }
}

// A row must lie where its table entry says: one whose data would reach past
// the last offset a 32-bit signed position can name ends the save there.
TEST_F(Save, RowsEndAtTheLastAddressableByte) {
    for (int64_t position : {int64_t{INT32_MAX} - 2, int64_t{INT32_MAX} - 1}) {
        IoTrace trace;
        // Has to follow the construction of the trace and is undone by its destructor, so each
        // round sets it again.
        IoTrace::fakePosition() = position;
        SaveCall call(8, SGI_FORMAT_RLE, 1, 1, 4, hexRows({"42"}));
        // The pixel 42 packs into two bytes, 01 42. From INT32_MAX - 2 the row's end is exactly
        // INT32_MAX and is accepted; from INT32_MAX - 1 it is one more and the save is refused.
        bool fits = position + 2 <= INT32_MAX;
        EXPECT_EQ(call.run(), fits ? RESULT_OK : RESULT_WRITE_FAILED) << position;
        EXPECT_EQ(call.host.count(HostRoutine::End), 1);
        Bytes file = getMemFile("mem:save.sgi");
        if (fits) {
            // 512 header bytes, two tables of 4 and the two packet bytes. The data really lies at
            // 520, but the table entry repeats the position the save was told.
            ASSERT_EQ(file.size(), 522u);
            EXPECT_EQ(get32(file, 512), static_cast<uint32_t>(position));
            EXPECT_EQ(get32(file, 516), 2u);
        } else {
            // Neither the row nor the tables were written.
            ASSERT_EQ(file.size(), 520u);
            EXPECT_EQ(get32(file, 512), 0u);
            EXPECT_EQ(file[519], 0x30);
        }
    }
}


// Reads every saved file back with readSgi and compares pixels, packets and table entries.
// Orientation 1 is among the values to show that anything tried here other than 4 is saved as top
// row first.
TEST_F(Save, SavedFilesReadBackByTheLayouts) {
    const int sizes[][2] = {{1, 1}, {1, 5}, {7, 1}, {3, 3}, {13, 7}, {255, 3}, {301, 5}};
    unsigned seed = 1;
    for (int32_t bits : {8, 24, 32})
        for (int32_t format : {SGI_FORMAT_PLAIN, SGI_FORMAT_RLE})
            for (uint32_t orientation : {4u, 0u, 1u})
                for (const auto& size : sizes) {
                    const int w = size[0], h = size[1], planes = bits / 8;
                    std::vector<Bytes> rows = sampleRows(w, h, planes, seed++);
                    SaveCall call(bits, format, w, h, orientation, rows);
                    std::string what = std::to_string(bits) + "/" + std::to_string(format) + "/" +
                                       std::to_string(orientation) + " " + std::to_string(w) + "x" +
                                       std::to_string(h);
                    ASSERT_EQ(call.run(), RESULT_OK) << what;
                    Bytes file = getMemFile("mem:save.sgi");
                    SgiFile f = readSgi(file);
                    ASSERT_EQ(f.error, "") << what;
                    EXPECT_EQ(Bytes(file.begin(), file.begin() + 512),
                              savedHeader(format == SGI_FORMAT_RLE, bits, w, h));
                    for (int p = 0; p < planes; ++p)
                        for (int y = 0; y < h; ++y) {
                            // File row 0 is the bottom one. With three rows stored top first it
                            // comes from memory row 2, whereas with orientation 4 the numbers
                            // agree.
                            int r = orientation == 4 ? y : h - 1 - y;
                            Bytes expect = planeOf(rows[static_cast<size_t>(r)], planes, p);
                            ASSERT_EQ(f.planes[static_cast<size_t>(p)][static_cast<size_t>(y)], expect)
                                << what << " plane " << p << " row " << y;
                            if (format == SGI_FORMAT_RLE) {
                                // Decoding to the right pixels is not enough: the packets must
                                // match the reference encoder byte for byte, so another valid
                                // split into runs and literals fails here.
                                EXPECT_EQ(f.packets[static_cast<size_t>(p)][static_cast<size_t>(y)],
                                          referenceEncode(expect))
                                    << what;
                            }
                        }
                    if (format == SGI_FORMAT_RLE) {
                        // Packet data directly behind the tables, in the
                        // order written: plane by plane, memory row 0 first.
                        uint32_t next = static_cast<uint32_t>(512 + 8 * h * planes);
                        for (int p = 0; p < planes; ++p)
                            for (int r = 0; r < h; ++r) {
                                int y = orientation == 4 ? r : h - 1 - r;
                                // The tables are ordered by plane and then by file row, while the
                                // packets follow memory order. With the top row first the starts
                                // therefore fall within a plane as the index rises.
                                size_t index = static_cast<size_t>(p * h + y);
                                EXPECT_EQ(f.starts[index], next) << what;
                                next += f.lengths[index];
                            }
                        // The last packet ends the file, with nothing after it and, by the check
                        // above, no gap between rows.
                        EXPECT_EQ(file.size(), next) << what;
                    }
                }
}

// Saves the same bitmap to disk and to a memory file and expects equal bytes, which ties the other
// tests' memory files to what a real file system receives.
TEST_F(Save, WritesARealFileItsOwnerCanRead) {
    namespace fs = std::filesystem;
    // A random directory name keeps test runs that happen at the same time out of each other's
    // files.
    std::random_device seed;
    fs::path dir = fs::temp_directory_path() / ("sgisave-" + std::to_string(seed()));
    fs::create_directories(dir);
    std::string path = (dir / "picture.sgi").string();
    std::vector<Bytes> rows = sampleRows(17, 9, 3, 99);
    // Both formats use the same path, so the second save also has to replace the first file
    // entirely; leftover bytes behind the new end would break the comparison.
    for (int32_t format : {SGI_FORMAT_PLAIN, SGI_FORMAT_RLE}) {
        SaveCall disk(24, format, 17, 9, 4, rows);
        disk.fileName = path;
        ASSERT_EQ(disk.run(), RESULT_OK);
        SaveCall memory(24, format, 17, 9, 4, rows);
        ASSERT_EQ(memory.run(), RESULT_OK);
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first iterator are needed, because without them the
        // line would declare a function instead of reading the file.
        Bytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(onDisk, getMemFile("mem:save.sgi")) << format;
        fs::perms perms = fs::status(path).permissions();
        EXPECT_NE(perms & fs::perms::owner_read, fs::perms::none);
        EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);
    }
    fs::remove_all(dir);
}
