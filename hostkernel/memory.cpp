// Services 282, 283 and 285: every block its own malloc, so that sanitizers
// see an overrun of any of them, and an account of the blocks given out.
#include <cstdlib>
#include <unordered_map>

#include "hostkernel/kernel_state.h"

namespace hostkernel {

namespace {

// The blocks given out and their sizes, under the state lock.
struct Accounts {
    std::unordered_map<void*, int32_t> blocks;
    int64_t liveBytes = 0;
    int64_t peakBytes = 0;
};

Accounts& accounts() {
    static Accounts* a = new Accounts;  // never destroyed, as the state
    return *a;
}

void* allocate(int ordinal, int32_t size, bool zeroed) {
    countCall(ordinal);
    const bool threadFault = takeThreadAllocationFault();
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    int32_t kind = HOST_FAULT_ERROR;
    if (takeFault(s, HOST_OP_ALLOCATE, &kind) || threadFault) return nullptr;
    if (size < 0) return nullptr;
    // malloc(0) may give null; a 0-byte request is a valid empty block here.
    void* block = zeroed ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (!block) return nullptr;
    Accounts& a = accounts();
    a.blocks[block] = size;
    a.liveBytes += size;
    if (a.liveBytes > a.peakBytes) a.peakBytes = a.liveBytes;
    return block;
}

}  // namespace

int32_t liveBlocks() {
    std::lock_guard<std::mutex> guard(state().lock);
    return static_cast<int32_t>(accounts().blocks.size());
}

int64_t liveBytes() {
    std::lock_guard<std::mutex> guard(state().lock);
    return accounts().liveBytes;
}

int64_t peakBytes() {
    std::lock_guard<std::mutex> guard(state().lock);
    return accounts().peakBytes;
}

void resetPeakBytes() {
    std::lock_guard<std::mutex> guard(state().lock);
    accounts().peakBytes = accounts().liveBytes;
}

}  // namespace hostkernel

using namespace hostkernel;

extern "C" {

void* HOST_API hostAllocate(int32_t size) { return allocate(282, size, false); }

void* HOST_API hostAllocateZeroed(int32_t size, int32_t one) {
    (void)one;
    return allocate(285, size, true);
}

void HOST_API hostFree(void* block) {
    countCall(283);
    if (!block) return;
    {
        std::lock_guard<std::mutex> guard(state().lock);
        Accounts& a = accounts();
        auto it = a.blocks.find(block);
        if (it == a.blocks.end()) std::abort();  // not ours, or freed twice: fail loudly
        a.liveBytes -= it->second;
        a.blocks.erase(it);
    }
    std::free(block);
}

}  // extern "C"
