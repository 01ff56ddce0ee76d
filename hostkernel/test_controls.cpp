// The test controls, for the tests, fault sweeps, fuzzers and benchmarks:
// only the `hostkernel` build has this file; the kernel that ships has the
// services alone.
#include <cstring>

#include "hostkernel/kernel_state.h"

using namespace hostkernel;

extern "C" {

int32_t HOST_API hostTestLiveBlocks(void) { return service(0, [] { return liveBlocks(); }); }

// Taken without state().lock, so other threads may have opened or closed files by the time the
// caller sees the number.
int32_t HOST_API hostTestOpenFiles(void) { return state().openFiles.load(std::memory_order_acquire); }

// An ordinal without a counter gives 0, as does a service not yet called. hostTestResetCounts
// leaves these counts alone, so compare them before and after.
int32_t HOST_API hostTestServiceCalls(int32_t ordinal) { return serviceCallCount(ordinal); }

void HOST_API hostTestFailIo(int32_t op, int32_t n, int32_t kind, int32_t sticky) {
    if (op < 0 || op >= HOST_OP_COUNT) return;
    service([&] { setFault(op, n, kind, sticky); });
}

void HOST_API hostTestFailAllocation(int32_t n) { hostTestFailIo(HOST_OP_ALLOCATE, n, HOST_FAULT_ERROR, 0); }

void HOST_API hostTestFailThreadAllocation(int32_t n) { setThreadAllocationFault(n); }

// Sets n, kind and sticky to 0 for each operation. hostTestFailThreadAllocation has a setter of
// its own, which is not called here.
void HOST_API hostTestCancelFaults(void) {
    for (int op = 0; op < HOST_OP_COUNT; ++op) hostTestFailIo(op, 0, 0, 0);
}

int32_t HOST_API hostTestIoCalls(int32_t op) {
    // ioCallCount indexes the counters by op unchecked, so the range must be tested first.
    if (op < 0 || op >= HOST_OP_COUNT) return 0;
    return service(0, [&] {
        // Keeps the sum from falling in the middle of hostTestResetCounts, which clears stripe by
        // stripe under the same lock.
        std::lock_guard<std::mutex> guard(state().lock);
        return ioCallCount(op);
    });
}

void HOST_API hostTestResetCounts(void) {
    service([] {
        std::lock_guard<std::mutex> guard(state().lock);
        resetIoCounts();
    });
}

int64_t HOST_API hostTestLiveBytes(void) { return service(int64_t{0}, [] { return liveBytes(); }); }

int64_t HOST_API hostTestPeakBytes(void) { return service(int64_t{0}, [] { return peakBytes(); }); }

void HOST_API hostTestResetPeak(void) { service([] { resetPeakBytes(); }); }

// Without memory for the file or its bytes, no file is put (a later open
// of the name fails).
void HOST_API hostTestPutMemFile(const char* name, const void* data, int32_t size) {
    if (!name || size < 0) return;
    service([&] {
        auto file = std::make_shared<MemFile>();
        // With size 0 data is not read and may be null. The copy is made before the lock is taken,
        // and the new MemFile replaces one of the same name rather than changing its bytes.
        if (size > 0) file->bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        s.memFiles[name] = file;
        memFilesChanged(s);
    });
}

// Names are looked up as the kernel's keys, which a name's copy is made
// for: each look-up can fail for memory, as no file.
int32_t HOST_API hostTestGetMemFile(const char* name, void* buffer, int32_t capacity) {
    if (!name) return -1;
    return service(-1, [&] {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.memFiles.find(name);
        if (it == s.memFiles.end()) return -1;
        const std::vector<uint8_t>& bytes = it->second->bytes;
        // For a file of 10 bytes, a capacity of 4 copies 4 and returns 10; a capacity of 0 leaves
        // buffer untouched and asks for the size alone.
        size_t n = std::min<size_t>(bytes.size(), capacity > 0 ? static_cast<size_t>(capacity) : 0);
        if (n) std::memcpy(buffer, bytes.data(), n);
        return static_cast<int32_t>(bytes.size());
    });
}

// The pointer leads into the file's own bytes, not a copy, and the lock is released on return: it
// holds only while the MemFile lives and its bytes stay unchanged. An empty file may give null
// too, but with *size 0, where a missing one leaves -1.
const uint8_t* HOST_API hostTestMemFileData(const char* name, int32_t* size) {
    if (size) *size = -1;
    if (!name) return nullptr;
    return service(static_cast<const uint8_t*>(nullptr), [&]() -> const uint8_t* {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.memFiles.find(name);
        if (it == s.memFiles.end()) return nullptr;
        if (size) *size = static_cast<int32_t>(it->second->bytes.size());
        return it->second->bytes.data();
    });
}

int32_t HOST_API hostTestRemoveMemFile(const char* name) {
    if (!name) return 0;
    return service(0, [&] {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        const int32_t removed = s.memFiles.erase(name) ? 1 : 0;
        memFilesChanged(s);
        return removed;
    });
}

void HOST_API hostTestRemoveAllMemFiles(void) {
    service([] {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        s.memFiles.clear();
        memFilesChanged(s);
    });
}

}  // extern "C"
