// A load under a schedule of host faults taken from the input. The file is
// loaded once cleanly and once with the faults armed; whatever fails, the
// faulted load must hand back every block and close its file, and its result
// and rows must be those of the clean load or what the fault that fired
// explains.
//
// Input: 11 schedule bytes, then the file.
//   byte 0     bits 0-1: bits per pixel (0: 8, 1: 24, 2 and 3: 32); bit 2:
//              the thread's settings record exists before the faults are
//              armed (otherwise the load makes it, under the faults)
//   byte 1     the delivery (counted from 0) at which the callback stops the
//              load; 255 for none
//   byte 2     what the callback answers then, as a signed byte (1 goes on)
//   bytes 3-10 one fault each for allocation, open, read and seek: the call
//              that fails (counted from 1; 0 for none), then the kind (bits
//              0-1: error, short or zero count) and bit 2 for sticky
#include "fuzz/harness.h"
#include "settings/thread_settings.h"

using namespace fuzz;

namespace {

constexpr size_t kScheduleBytes = 11;
constexpr int kFaultOps[] = {HOST_OP_ALLOCATE, HOST_OP_OPEN, HOST_OP_READ, HOST_OP_SEEK};

struct Fault {
    int op;
    int32_t n, kind, sticky;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kScheduleBytes) return -1;
    const uint8_t* file = data + kScheduleBytes;
    const size_t fileSize = size - kScheduleBytes;
    if (!withinCap(file, fileSize)) return -1;
    putFile(kInputFile, file, fileSize);

    const int32_t bits = (data[0] & 3) == 0 ? 8 : (data[0] & 3) == 1 ? 24 : 32;
    const bool recordFirst = data[0] & 4;
    Fault faults[4];
    for (int i = 0; i < 4; ++i) {
        const uint8_t how = data[4 + 2 * i];
        faults[i] = {kFaultOps[i], data[3 + 2 * i], (how & 3) % 3, (how >> 2) & 1};
    }

    LoadRun clean, faulted;
    for (LoadRun* run : {&clean, &faulted}) {
        run->bitsPerPixel = bits;
        run->stopAt = data[1] == 255 ? -1 : data[1];
        run->answer = static_cast<int8_t>(data[2]);
    }
    runLoad(kInputFile, clean);
    expectNothingHeld();

    if (recordFirst) currentSettings();
    hostTestResetCounts();
    for (const Fault& f : faults) hostTestFailIo(f.op, f.n, f.kind, f.sticky);
    runLoad(kInputFile, faulted);
    bool fired[HOST_OP_COUNT] = {};
    bool anyFired = false;
    for (const Fault& f : faults) {
        fired[f.op] = f.n > 0 && hostTestIoCalls(f.op) >= f.n;
        anyFired = anyFired || fired[f.op];
    }
    expectNothingHeld();

    const int32_t r = faulted.result;
    if (!anyFired) {
        FUZZ_CHECK(r == clean.result && faulted.rowHashes == clean.rowHashes);
        return 0;
    }
    bool explained = r == clean.result;
    // Without a record of its own the thread has no file routines: a failed
    // allocation while the record is made shows as a refused open.
    if (fired[HOST_OP_ALLOCATE]) explained = explained || r == RESULT_NO_MEMORY || (!recordFirst && r == RESULT_OPEN_FAILED);
    if (fired[HOST_OP_OPEN]) explained = explained || r == RESULT_OPEN_FAILED;
    if (fired[HOST_OP_READ]) explained = explained || r == RESULT_READ_FAILED;
    // Positioning results are not looked at: a failed seek leaves the file
    // where it was, and the next read takes other bytes or comes up short.
    if (fired[HOST_OP_SEEK]) explained = explained || r == RESULT_READ_FAILED || r == RESULT_OK || faulted.stopped;
    FUZZ_CHECK(explained);
    if (!fired[HOST_OP_SEEK]) {
        // Rows are read where they lie, so a fault can only cut the load short.
        FUZZ_CHECK(faulted.rowHashes.size() <= clean.rowHashes.size());
        for (size_t i = 0; i < faulted.rowHashes.size(); ++i) FUZZ_CHECK(faulted.rowHashes[i] == clean.rowHashes[i]);
    }
    return 0;
}
