// Services 282, 283 and 285: every block its own malloc, so that sanitizers
// see an overrun of any of them, and an account of the blocks given out.
//
// The account is split into shards by the block's address, each with its
// own lock and its own byte count, so that threads that allocate and free
// at once (the saver takes and gives back a scratch row for every plane
// row) seldom meet. The counts are exact once the threads are done.
//
// The peak is kept without a counter that every call must change: one
// shared atomic, changed by every allocation and free, costs more than all
// the rest at 15 threads. Instead each stripe holds slack, bytes that may be
// allocated without passing the peak: a free adds its bytes to its thread's
// stripe, and an allocation takes them from there. Only an allocation that
// finds too little slack in its stripe takes the peak's lock, gathers the
// slack of every stripe and, if all of it is too little, raises the peak by
// the rest. The peak is then exact: it rises only when live bytes would pass
// it, in an order of the calls that each thread's own order agrees with.
#include <cstdlib>

#include "hostkernel/kernel_state.h"

namespace hostkernel {

namespace {

constexpr int kShardBits = 6;

// The blocks of a shard and their sizes: a table open-addressed in memory of
// its own, so that a block's entry is never a throw. A table that cannot
// grow fails the allocation its entry was for.
class BlockTable {
public:
    size_t size() const { return live_; }

    bool insert(void* block, int32_t bytes) {
        if ((used_ + 1) * 4 > capacity_ * 3 && !grow()) return false;
        Slot* slot = find(block, true);
        if (slot->block != block) {
            if (!slot->block) ++used_;
            ++live_;
        }
        *slot = Slot{block, bytes};
        return true;
    }

    // The block's size, and the block out of the table; false when it is
    // not there.
    bool take(void* block, int32_t* bytes) {
        if (!capacity_) return false;
        Slot* slot = find(block, false);
        if (slot->block != block) return false;
        *bytes = slot->bytes;
        slot->block = removed();
        --live_;
        return true;
    }

private:
    struct Slot {
        void* block;  // null: never used; removed(): its block was freed
        int32_t bytes;
    };

    static void* removed() { return reinterpret_cast<void*>(uintptr_t{1}); }

    size_t home(void* block) const {
        uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block)) * 0xC2B2AE3D27D4EB4Full;
        return static_cast<size_t>(h ^ (h >> 31)) & (capacity_ - 1);
    }

    // The block's slot, or where it would go: the first removed slot on the
    // way when asked for room, else the empty one that ends the search.
    Slot* find(void* block, bool forRoom) {
        Slot* room = nullptr;
        for (size_t i = home(block);; i = (i + 1) & (capacity_ - 1)) {
            Slot* slot = &slots_[i];
            if (slot->block == block) return slot;
            if (!slot->block) return room ? room : slot;
            if (forRoom && !room && slot->block == removed()) room = slot;
        }
    }

    bool grow() {
        const size_t capacity = capacity_ ? 2 * capacity_ : 64;
        Slot* slots = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
        if (!slots) return false;
        Slot* old = slots_;
        const size_t oldCapacity = capacity_;
        slots_ = slots;
        capacity_ = capacity;
        used_ = live_ = 0;
        for (size_t i = 0; i < oldCapacity; ++i)
            if (old[i].block && old[i].block != removed()) insert(old[i].block, old[i].bytes);
        std::free(old);
        return true;
    }

    Slot* slots_ = nullptr;
    size_t capacity_ = 0;  // a power of two, or 0
    size_t live_ = 0;      // blocks in the table
    size_t used_ = 0;      // slots that hold a block or held one
};

struct alignas(64) Shard {
    std::mutex lock;
    BlockTable blocks;  // the blocks of this shard and their sizes
    int64_t bytes = 0;
};

struct Shards {
    Shard shard[1 << kShardBits];
};

Shard* shards() {
    // Never destroyed, as the state, and as the state in storage of its
    // own: an account of blocks must not be the allocation that fails.
    alignas(Shards) static unsigned char storage[sizeof(Shards)];
    static Shards* s = new (storage) Shards;
    return s->shard;
}

Shard& shardOf(void* block) {
    // Blocks are at least 8-byte aligned: the bits above mixed, the top ones taken.
    const uint64_t a = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block)) >> 3) * 0x9E3779B97F4A7C15ull;
    return shards()[a >> (64 - kShardBits)];
}

struct alignas(64) Slack {
    std::atomic<int64_t> bytes{0};
};
Slack slack[kStripes];
std::mutex peakLock;
int64_t peak = 0;  // under peakLock

// Takes back every stripe's slack; under peakLock.
int64_t gatherSlack() {
    int64_t total = 0;
    for (Slack& s : slack) total += s.bytes.exchange(0, std::memory_order_relaxed);
    return total;
}

void bytesTaken(int64_t size, int stripe) {
    std::atomic<int64_t>& mine = slack[stripe].bytes;
    int64_t have = mine.load(std::memory_order_relaxed);
    while (have >= size)
        if (mine.compare_exchange_weak(have, have - size, std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> guard(peakLock);
    const int64_t total = gatherSlack();
    if (total >= size)
        mine.fetch_add(total - size, std::memory_order_relaxed);
    else
        peak += size - total;
}

void bytesGivenBack(int64_t size, int stripe) { slack[stripe].bytes.fetch_add(size, std::memory_order_relaxed); }

void* allocate(int ordinal, int32_t size, bool zeroed) {
    countCall(ordinal);
    const bool threadFault = takeThreadAllocationFault();
    int32_t kind = HOST_FAULT_ERROR;
    if (faultDue(HOST_OP_ALLOCATE, &kind) || threadFault) return nullptr;
    if (size < 0) return nullptr;
    // malloc(0) may give null; a 0-byte request is a valid empty block here.
    void* block = zeroed ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (!block) return nullptr;
    {
        Shard& shard = shardOf(block);
        std::lock_guard<std::mutex> guard(shard.lock);
        // The account's own entry may find no memory either: the block is
        // then given back, and the request fails as the allocator's would.
        if (!shard.blocks.insert(block, size)) {
            std::free(block);
            return nullptr;
        }
        shard.bytes += size;
    }
    bytesTaken(size, threadStripe());
    return block;
}

}  // namespace

int32_t liveBlocks() {
    size_t total = 0;
    for (int i = 0; i < (1 << kShardBits); ++i) {
        std::lock_guard<std::mutex> guard(shards()[i].lock);
        total += shards()[i].blocks.size();
    }
    return static_cast<int32_t>(total);
}

int64_t liveBytes() {
    int64_t total = 0;
    for (int i = 0; i < (1 << kShardBits); ++i) {
        std::lock_guard<std::mutex> guard(shards()[i].lock);
        total += shards()[i].bytes;
    }
    return total;
}

int64_t peakBytes() {
    std::lock_guard<std::mutex> guard(peakLock);
    return peak;
}

// With no slack left anywhere, the peak is what is live.
void resetPeakBytes() {
    std::lock_guard<std::mutex> guard(peakLock);
    peak -= gatherSlack();
}

}  // namespace hostkernel

using namespace hostkernel;

extern "C" {

void* HOST_API hostAllocate(int32_t size) {
    return service(static_cast<void*>(nullptr), [&] { return allocate(HOST_SERVICE_ALLOCATE, size, false); });
}

void* HOST_API hostAllocateZeroed(int32_t size, int32_t one) {
    (void)one;
    return service(static_cast<void*>(nullptr), [&] { return allocate(HOST_SERVICE_ALLOCATE_ZEROED, size, true); });
}

void HOST_API hostFree(void* block) {
    countCall(HOST_SERVICE_FREE);
    if (!block) return;
    service([&] {
        int32_t size;
        {
            Shard& shard = shardOf(block);
            std::lock_guard<std::mutex> guard(shard.lock);
            // Not ours, or freed twice: fail loudly.
            if (!shard.blocks.take(block, &size)) std::abort();
            shard.bytes -= size;
        }
        bytesGivenBack(size, threadStripe());
        // Only once the block has left the account: malloc may hand the
        // address straight to another thread's allocation.
        std::free(block);
    });
}

}  // extern "C"
