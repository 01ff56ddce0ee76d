// Read-ahead for a regular file opened for reading only: a few windows of
// the file held by the handle, filled with positioned reads. The loader
// reads one plane row per call, each plane of a verbatim file being a
// stream of rows at descending offsets and each plane of a run-length file
// written by the module a stream of rows in ascending or descending order;
// a window per stream turns some 4,000 row reads into a few dozen system
// calls, as a mapping would, but a file that shrinks under a window gives
// short reads instead of a bus error.
//
// The windows are blocks of the file at multiples of their size, kept as a
// small cache: a miss within a window's length of where a window last
// served fills the block that holds it into the least recently used window.
// Blocks at fixed places, rather than windows placed at each read, serve any
// order of reads that stays near itself: the rows of the module's files,
// plane after plane, and the rows of other writers' run-length files, whose
// planes of one row lie side by side while the rows go down the file (a
// window placed below a read would end where the next plane of its row
// begins). Any other miss is read straight into the caller's buffer and
// starts a stream, so that jumps about a file cost one read each, not a
// window each; so does any read as large as a window.
//
// Windows hold what the file held when they were filled. A write through
// any handle of this process to the same file (a truncating open included)
// moves the file's write epoch on, and the next read through a window of an
// earlier epoch refills it; another process's writes are not seen in what a
// window already holds.
#include <cstdlib>
#include <cstring>

#include "hostkernel/kernel_state.h"

namespace hostkernel {

namespace {

// Chosen by measurement (sgi_bench load/..., and loads of other writers'
// run-length files): 64 KB blocks sit in the processor's second level cache
// when the loader copies out of them, and eight are two for each plane of an
// RGBA file, one being read and one that a row crossing a block's end needs.
constexpr int32_t kWindowBytes = 64 * 1024;
constexpr int kWindows = 8;

// Write epochs of files, by a hash of device and inode; files that share a
// slot only refill each other's windows more often than they must. Each
// slot has a cache line of its own, as writers on different threads bump
// different slots.
constexpr uint32_t kEpochSlots = 1024;
struct alignas(64) Epoch {
    std::atomic<uint32_t> value{0};
};
Epoch epochs[kEpochSlots];

struct Window {
    uint8_t* bytes = nullptr;  // capacity bytes, made at the first fill
    int64_t start = 0;         // file offset of bytes[0]
    int64_t size = 0;          // bytes held; 0 when empty
    int64_t lastRead = -1;     // where the last read of its stream began; -1: no stream
    uint64_t used = 0;         // when it last served or started a read, for reuse
};

}  // namespace

struct ReadAhead {
    Window windows[kWindows];
    int32_t capacity = 0;
    uint32_t epoch = 0;  // the file's write epoch when the windows were filled
    uint64_t clock = 0;
};

uint32_t epochSlot(uint64_t device, uint64_t inode) {
    uint64_t key = (device * 0x9E3779B97F4A7C15ull) ^ (inode * 0xC2B2AE3D27D4EB4Full);
    return static_cast<uint32_t>((key ^ (key >> 29)) % kEpochSlots);
}

void fileWritten(uint32_t slot) { epochs[slot].value.fetch_add(1, std::memory_order_release); }

ReadAhead* makeReadAhead(int64_t fileSize, uint32_t slot) {
    // Without memory for it, the file is read without windows.
    ReadAhead* ra = made<ReadAhead>();
    if (!ra) return nullptr;
    // A small file needs no more than itself (and a page for what it gains).
    int64_t capacity = fileSize + 4096;
    ra->capacity = static_cast<int32_t>(capacity < kWindowBytes ? capacity : kWindowBytes);
    ra->epoch = epochs[slot].value.load(std::memory_order_acquire);
    return ra;
}

void freeReadAhead(ReadAhead* ra) {
    if (!ra) return;
    for (Window& w : ra->windows) std::free(w.bytes);
    unmade(ra);
}

namespace {

Window* holding(ReadAhead& ra, int64_t at) {
    for (Window& w : ra.windows)
        if (w.size > 0 && at >= w.start && at < w.start + w.size) return &w;
    return nullptr;
}

// The window whose stream a miss at `at` continues: the one that last
// served a read within a window's length of it.
Window* streamOf(ReadAhead& ra, int64_t at) {
    Window* best = nullptr;
    int64_t bestDistance = ra.capacity + 1;
    for (Window& w : ra.windows) {
        if (w.lastRead < 0) continue;
        int64_t distance = at > w.lastRead ? at - w.lastRead : w.lastRead - at;
        if (distance < bestDistance) best = &w, bestDistance = distance;
    }
    return best;
}

Window* leastRecentlyUsed(ReadAhead& ra) {
    Window* oldest = &ra.windows[0];
    for (Window& w : ra.windows)
        if (w.used < oldest->used) oldest = &w;
    return oldest;
}

}  // namespace

int64_t readAhead(Handle* h, ReadAhead& ra, void* buffer, int32_t count) {
    const uint32_t now = epochs[h->epochSlot].value.load(std::memory_order_acquire);
    if (now != ra.epoch) {
        for (Window& w : ra.windows) w.size = 0;
        ra.epoch = now;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t at = h->position + done, want = count - done;
        if (Window* w = holding(ra, at)) {
            const int64_t n = want < w->start + w->size - at ? want : w->start + w->size - at;
            std::memcpy(out + done, w->bytes + (at - w->start), static_cast<size_t>(n));
            w->lastRead = at;
            w->used = ++ra.clock;
            done += n;
            continue;
        }
        Window* near = streamOf(ra, at);
        if (!near || want >= ra.capacity) {
            // No stream to follow, or more than a window: straight in.
            if (!near) {
                near = leastRecentlyUsed(ra);
                near->lastRead = at;
                near->used = ++ra.clock;
            }
            const int64_t n = osReadAt(h, out + done, want, at);
            if (n < 0 && done == 0) return -1;
            if (n > 0) done += n;
            break;
        }
        // The block goes where it keeps the most that is still wanted.
        Window* w = leastRecentlyUsed(ra);
        if (!w->bytes) {
            w->bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(ra.capacity)));
            if (!w->bytes) {
                const int64_t n = osReadAt(h, out + done, want, at);
                if (n < 0 && done == 0) return -1;
                if (n > 0) done += n;
                break;
            }
        }
        const int64_t start = at - at % ra.capacity;
        const int64_t n = osReadAt(h, w->bytes, ra.capacity, start);
        w->size = 0;
        if (n < 0) {
            if (done == 0) return -1;
            break;
        }
        w->start = start;
        w->size = n;
        w->lastRead = at;
        w->used = ++ra.clock;
        if (start + n <= at) break;  // the file ends before the read
    }
    h->position += done;
    return done;
}

}  // namespace hostkernel
