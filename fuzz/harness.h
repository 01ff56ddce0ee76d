// What the fuzz targets share: the input as an in-memory file, the host's
// side of a probe, a load and a save, and the checks that hold after any
// input. A failed check prints where it failed and aborts, so that libFuzzer
// keeps the input as a finding and a replay of that input fails the same way.
#ifndef FUZZ_HARNESS_H
#define FUZZ_HARNESS_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "host/results.h"
#include "host/module_exports.h"
#include "hostkernel/hostkernel.h"
#include "platform/posix_loader.h"
#include "support/host_fill.h"

#define FUZZ_STRINGIFY_(x) #x
#define FUZZ_STRINGIFY(x) FUZZ_STRINGIFY_(x)
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::fuzz::fail(#cond, __FILE__ ":" FUZZ_STRINGIFY(__LINE__)))

namespace fuzz {

[[noreturn]] inline void fail(const char* what, const char* where) {
    fprintf(stderr, "fuzz check failed at %s: %s\n", where, what);
    abort();
}

using Bytes = std::vector<uint8_t>;

namespace detail {

// Linked statically, the module has no loader emulation to keep the thread's
// id, and every file access would ask the system for it: a quarter of each
// run's time.
inline DWORD cachedThreadId() {
    static thread_local DWORD id = platformSystemThreadId();
    return id;
}
inline const bool threadIdCached = (platformThreadIdCache = cachedThreadId, true);

}  // namespace detail

constexpr const char* kInputFile = "mem:fuzz-input.sgi";
using sgitest::kHostFill;
using sgitest::kHostWord;
using sgitest::kUserData;

inline void putFile(const char* name, const uint8_t* data, size_t size) {
    hostTestPutMemFile(name, data, static_cast<int32_t>(size));
}

inline Bytes getFile(const char* name) {
    int32_t size = 0;
    const uint8_t* data = hostTestMemFileData(name, &size);
    FUZZ_CHECK(data != nullptr && size >= 0);
    return Bytes(data, data + size);
}

// Ends the thread's use of the module as a thread's exit does: the thread's
// settings record goes too, so that afterwards every block the host handed
// out must be back and every file closed, whatever the entry point did. The
// next entry point call makes a new record.
inline void expectNothingHeld() {
    hostTestCancelFaults();
    DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
    FUZZ_CHECK(hostTestLiveBlocks() == 0);
    FUZZ_CHECK(hostTestOpenFiles() == 0);
}

inline int32_t headerInt16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
inline uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The cap on what one load may be asked for. The loader holds one row at a
// time, so its memory stays within a megabyte whatever the header says; its
// time is what can run away. xsize and ysize are 16-bit: a load delivers up
// to ysize rows of xsize pixels of up to 4 bytes (the bitmap, not zsize,
// decides how many planes are read), and every row of a run-length file
// costs xsize pixels whatever its packets say, so a run-length header with
// just its 4-byte start table entries behind it asks for up to 2^30 pixels
// per few kilobytes of input. libFuzzer would stop on the time-out and
// report it as if it were a finding. Loads of run-length headers whose start
// table, as far as the file holds it, names rows of more than 64 Ki pixels in
// all (32767 x 2, or 256 x 256) are therefore passed over. A verbatim file
// must hold the bytes of the rows it delivers, so its loads cost no more than
// its size and are never capped; nor is zsize, which changes only where the
// loader looks for the length table, and whose large values are the
// interesting ones. Headers with xsize or ysize of 0 or below ask for no
// pixels.
constexpr int64_t kMaxPixels = int64_t(1) << 16;

inline bool withinCap(const uint8_t* file, size_t size) {
    if (size < 512 || file[2] != 1) return true;
    const int64_t x = headerInt16(file + 6), y = headerInt16(file + 8);
    const int64_t rowsNamed = static_cast<int64_t>(size - 512) / 4;
    return x <= 0 || y <= 0 || x * (y < rowsNamed ? y : rowsNamed) <= kMaxPixels;
}

inline bool isLoaderCode(int32_t r) {
    return r == RESULT_OK || r == RESULT_NO_MEMORY || r == RESULT_READ_FAILED || r == RESULT_NO_FILE_NAME ||
           r == RESULT_BAD_FORMAT || r == RESULT_OPEN_FAILED || r == RESULT_BAD_BITS_PER_PIXEL;
}

inline uint64_t hashBytes(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// ---- probe -----------------------------------------------------------------

struct ProbeRun {
    int32_t result = 0;
    FileInfo info;
};

// Probes the named file through a handle the host opened, as fltInfo is
// meant to be called, and checks what holds for any file.
inline ProbeRun runProbe(const char* name) {
    ProbeRun p;
    const int32_t handle = hostOpen(name, HOST_OPEN_RAW, HOST_MODE_READ, 0);
    FUZZ_CHECK(handle >= 0);
    memset(&p.info, kHostFill, sizeof p.info);
    InfoRequest request;
    memset(&request, kHostFill, sizeof request);
    request.FileHandle = handle;
    request.Info = &p.info;
    const InfoRequest before = request;
    p.result = fltInfo(&request);
    hostClose(handle, 0);
    FUZZ_CHECK(memcmp(&request, &before, sizeof request) == 0);
    FUZZ_CHECK(p.result == RESULT_OK || p.result == RESULT_SHORT_HEADER || p.result == RESULT_BAD_FORMAT);
    FUZZ_CHECK(p.info.StructSize == kHostWord && static_cast<uint32_t>(p.info.PageCount) == kHostWord &&
               p.info.HostFlags == kHostWord);
    if (p.result != RESULT_OK) {
        FileInfo untouched;
        memset(&untouched, kHostFill, sizeof untouched);
        FUZZ_CHECK(memcmp(&p.info, &untouched, sizeof untouched) == 0);
        return p;
    }
    // The name and its terminator, and not a byte of the host's array more.
    const char* name1 = p.info.Format == SGI_FORMAT_RLE ? "Run Length" : "None";
    const size_t used = strlen(name1) + 1;
    FUZZ_CHECK(memcmp(p.info.Compression, name1, used) == 0);
    for (size_t i = used; i < sizeof p.info.Compression; ++i)
        FUZZ_CHECK(static_cast<uint8_t>(p.info.Compression[i]) == kHostFill);
    return p;
}

// ---- load ------------------------------------------------------------------

struct LoadRun {
    int32_t bitsPerPixel = 24;
    // The delivery (counted from 0) at which the callback answers `answer`
    // instead of 1; -1 for none.
    int32_t stopAt = -1;
    int32_t answer = 1;
    // The rows the file holds, indexed by file row, when they are known.
    const std::vector<Bytes>* expected = nullptr;

    int32_t result = 0;
    BitmapDesc desc;
    std::vector<uint64_t> rowHashes;  // in the order delivered
    bool stopped = false;
};

namespace detail {

inline int32_t HOST_API watchRow(HostValue context, BitmapDesc* bitmap, uint8_t* row, int32_t flags, int32_t y,
                                 int32_t rowCount, HostValue userData) {
    LoadRun* run = reinterpret_cast<LoadRun*>(context);
    FUZZ_CHECK(!run->stopped);
    FUZZ_CHECK(bitmap == &run->desc && rowCount == 1 && userData == kUserData);
    const int32_t height = bitmap->Height;
    FUZZ_CHECK(y == height - 1 - static_cast<int32_t>(run->rowHashes.size()) && y >= 0);
    FUZZ_CHECK(flags == (y == 0 ? 10 : y == height - 1 ? 5 : 0));
    FUZZ_CHECK(bitmap->Width >= 0);
    const size_t bytes = static_cast<size_t>(bitmap->Width) * static_cast<size_t>(run->bitsPerPixel / 8);
    FUZZ_CHECK(row != nullptr || bytes == 0);
    // Reads every byte the host may read, so a short pixel row shows.
    run->rowHashes.push_back(hashBytes(row, bytes));
    if (run->expected) {
        const Bytes& want = (*run->expected)[static_cast<size_t>(y)];
        FUZZ_CHECK(want.size() == bytes && memcmp(row, want.data(), bytes) == 0);
    }
    if (static_cast<int32_t>(run->rowHashes.size()) - 1 == run->stopAt && run->answer != 1) {
        run->stopped = true;
        return run->answer;
    }
    return 1;
}

}  // namespace detail

// Loads the named file as a host would and checks what holds for any file:
// the request and the host's fields of the descriptor are left alone, rows
// come top row first with the agreed arguments, a callback's stop is the
// result, and a successful load delivers every row.
inline void runLoad(const char* name, LoadRun& run) {
    memset(&run.desc, kHostFill, sizeof run.desc);
    run.desc.BitsPerPixel = run.bitsPerPixel;
    LoadRequest request;
    memset(&request, kHostFill, sizeof request);
    request.FileName = name;
    request.Bitmap = &run.desc;
    request.Callback = detail::watchRow;
    request.UserData = kUserData;
    request.CallbackContext = reinterpret_cast<HostValue>(&run);
    const LoadRequest before = request;
    run.result = fltLoad(&request);
    FUZZ_CHECK(memcmp(&request, &before, sizeof request) == 0);
    void* mark;
    memset(&mark, kHostFill, sizeof mark);
    FUZZ_CHECK(run.desc.StructSize == kHostWord && static_cast<uint32_t>(run.desc.BytesPerLine) == kHostWord &&
               run.desc.Pixels == mark);
    const size_t rows = run.rowHashes.size();
    if (run.stopped) {
        FUZZ_CHECK(run.result == run.answer && static_cast<int32_t>(rows) == run.stopAt + 1);
        return;
    }
    FUZZ_CHECK(isLoaderCode(run.result));
    if (run.result == RESULT_OK) FUZZ_CHECK(rows == static_cast<size_t>(run.desc.Height > 0 ? run.desc.Height : 0));
}

// Whether the loader rewrote the descriptor: the fields it writes all differ
// from the host's marks once it has (Orientation and ChannelOrder always).
inline bool rewritten(const BitmapDesc& d) { return d.Orientation != kHostWord || d.ChannelOrder != kHostWord; }

inline void expectNotRewritten(const LoadRun& run) {
    const BitmapDesc& d = run.desc;
    FUZZ_CHECK(static_cast<uint32_t>(d.Width) == kHostWord && static_cast<uint32_t>(d.Height) == kHostWord &&
               d.BitsPerPixel == run.bitsPerPixel && d.Orientation == kHostWord && d.ChannelOrder == kHostWord &&
               d.DataSize == kHostWord);
}

// Rows padded to 4 bytes, in the host's 32-bit arithmetic.
inline uint32_t imageSize(int32_t bitsPerPixel, int32_t width, int32_t height) {
    const uint32_t row = ((static_cast<uint32_t>(bitsPerPixel) * static_cast<uint32_t>(width) + 31u) >> 3) & ~3u;
    return row * static_cast<uint32_t>(height);
}

// ---- save ------------------------------------------------------------------

// A bitmap in memory and the host routines that hand its rows to fltSave.
// The run is the request's RowContext, so the routines need no global.
struct SaveRun {
    int32_t format = SGI_FORMAT_PLAIN;
    int32_t bitsPerPixel = 24;
    int32_t width = 1, height = 1;
    uint32_t orientation = 4;
    const Bytes* pixels = nullptr;  // height rows of width x P bytes, memory order

    int32_t result = 0;
    int32_t beginCalls = 0, endCalls = 0, getRowCalls = 0;
    uint8_t* hostRow = nullptr;
};

namespace detail {

constexpr HostValue kState1 = 0x51, kState2 = 0x52, kArg1 = 0xA1, kArg2 = 0xA2;

inline size_t rowBytes(const SaveRun* s) {
    return static_cast<size_t>(s->width) * static_cast<size_t>(s->bitsPerPixel / 8);
}

inline int32_t HOST_API beginRows(BitmapDesc*, HostValue* saveState1, int32_t bitsPerPixel, HostValue* rowContext,
                                  uint8_t** hostRow, int32_t rowsPerDelivery, HostValue hostArg1, HostValue hostArg2,
                                  HostValue* saveState2) {
    SaveRun* s = reinterpret_cast<SaveRun*>(*rowContext);
    FUZZ_CHECK(s->beginCalls++ == 0);
    FUZZ_CHECK(*saveState1 == 0 && *saveState2 == 0 && *hostRow == nullptr);
    FUZZ_CHECK(bitsPerPixel == s->bitsPerPixel && rowsPerDelivery == 1 && hostArg1 == kArg1 && hostArg2 == kArg2);
    // Exactly one row, its own block: a read past the row shows.
    s->hostRow = static_cast<uint8_t*>(malloc(rowBytes(s)));
    *hostRow = s->hostRow;
    *saveState1 = kState1;
    *saveState2 = kState2;
    return 1;
}

// Rows 0 to height - 1 once for each plane, plane after plane.
inline int32_t HOST_API getRow(BitmapDesc*, HostValue saveState1, uint8_t* hostRow, int32_t row, int32_t rowCount,
                               HostValue rowContext, HostValue hostArg1, HostValue hostArg2, HostValue saveState2) {
    SaveRun* s = reinterpret_cast<SaveRun*>(rowContext);
    const int32_t call = s->getRowCalls++;
    FUZZ_CHECK(call < s->height * (s->bitsPerPixel / 8));
    FUZZ_CHECK(row == call % s->height && rowCount == 1);
    FUZZ_CHECK(saveState1 == kState1 && saveState2 == kState2 && hostArg1 == kArg1 && hostArg2 == kArg2);
    FUZZ_CHECK(hostRow == s->hostRow);
    const size_t n = rowBytes(s);
    memcpy(hostRow, s->pixels->data() + static_cast<size_t>(row) * n, n);
    return 1;
}

inline int32_t HOST_API endRows(BitmapDesc*, HostValue* saveState1, HostValue* rowContext, uint8_t** hostRow,
                                HostValue* saveState2) {
    SaveRun* s = reinterpret_cast<SaveRun*>(*rowContext);
    FUZZ_CHECK(s->endCalls++ == 0);
    FUZZ_CHECK(*saveState1 == kState1 && *saveState2 == kState2 && *hostRow == s->hostRow);
    free(s->hostRow);
    s->hostRow = nullptr;
    return 0;
}

}  // namespace detail

// Saves the bitmap to the named file and checks the conversation with the
// host: BeginRows and EndRows once each, every row delivered once per plane,
// the bitmap record only read.
inline void runSave(const char* name, SaveRun& s) {
    BitmapDesc bitmap;
    memset(&bitmap, kHostFill, sizeof bitmap);
    bitmap.Width = s.width;
    bitmap.Height = s.height;
    bitmap.Orientation = s.orientation;
    const BitmapDesc bitmapBefore = bitmap;
    SaveRequest request;
    memset(&request, kHostFill, sizeof request);
    request.FileName = name;
    request.Bitmap = &bitmap;
    request.BitsPerPixel = s.bitsPerPixel;
    request.Format = s.format;
    request.RowContext = reinterpret_cast<HostValue>(&s);
    request.HostArg1 = detail::kArg1;
    request.HostArg2 = detail::kArg2;
    request.BeginRows = detail::beginRows;
    request.EndRows = detail::endRows;
    request.GetRow = detail::getRow;
    s.result = fltSave(&request);
    FUZZ_CHECK(memcmp(&bitmap, &bitmapBefore, sizeof bitmap) == 0);
    FUZZ_CHECK(s.beginCalls == 1 && s.endCalls == 1);
    if (s.result == RESULT_OK) FUZZ_CHECK(s.getRowCalls == s.height * (s.bitsPerPixel / 8));
}

}  // namespace fuzz

#endif
