// Write gathering, which a host turns on for the files a thread opens from
// then on (hostGatherWrites): a real regular file's writes are collected in
// a buffer of its handle and reach the file in one positioned write when a
// write is not adjacent to what is collected, when the buffer is full,
// before a read, before a move from the end, and at close. A save's one
// write per plane row then costs a few system calls per megabyte instead of
// one per row.
//
// A write adjacent below what is collected gathers too: the saver writes a
// verbatim plane's rows at descending offsets when the bitmap's first row is
// the top row. Collected bytes sit at the start of the buffer while writes
// go up the file and at its end while they go down, so that either way the
// buffer fills before it must move.
//
// A gathered write reports its bytes as written before the system has them,
// so a failure of the write that brings them to the file (disk full, file
// size limit, I/O error) must still reach the host: the call that found it
// fails, the handle's close returns -1, and the calling thread's
// hostGatheredWriteError gives the system's error number.
#include <cstdlib>
#include <cstring>

#include "hostkernel/kernel_state.h"

namespace hostkernel {

namespace {

constexpr int32_t kGatherBytes = 1 << 20;

// Per thread, as the host asks. thread_local is fine here in the Windows
// builds too, where mingw-w64 makes it emulated TLS, whose destructors at a
// thread's exit would point into a DLL unloaded before: the module keeps
// none for that reason, but the kernel library stays loaded for the whole
// life of the process.
thread_local bool threadGathers = false;
thread_local int threadGatherError = 0;  // the first failure since the thread last asked

}  // namespace

struct Gather {
    uint8_t* bytes = nullptr;  // kGatherBytes, made at the first gathered write
    int32_t offset = 0;        // where the collected bytes begin in bytes
    int32_t size = 0;          // how many are collected
    int64_t start = 0;         // the file offset of the first of them
    bool down = false;         // the last write adjacent to them came below
    int error = 0;             // the first failure to write them out; 0: none
};

bool gatherRequested() { return threadGathers; }

// Without memory for it, the file's writes go out as they come.
Gather* makeGather() { return made<Gather>(); }

bool flushGather(Handle* h) {
    Gather& g = *h->gather;
    if (g.size == 0) return true;
    int error = 0;
    osWriteAt(h, g.bytes + g.offset, g.size, g.start, &error);
    g.size = 0;
    fileWritten(h->epochSlot);
    if (!error) return true;
    if (!g.error) g.error = error;
    if (!threadGatherError) threadGatherError = error;
    return false;
}

int64_t gatherWrite(Handle* h, const void* buffer, int32_t count) {
    Gather& g = *h->gather;
    const int64_t at = h->position;
    // Not gathered, the caller writes it itself: more than the buffer holds,
    // or anything after a failure, so that each write then has the system's
    // own answer.
    if (g.error || count > kGatherBytes) return -2;
    if (!g.bytes) g.bytes = static_cast<uint8_t*>(std::malloc(kGatherBytes));
    if (!g.bytes) return -2;
    if (g.size > 0) {
        if (at == g.start + g.size && g.size + count <= kGatherBytes) {
            if (g.offset + g.size + count > kGatherBytes) {
                std::memmove(g.bytes, g.bytes + g.offset, static_cast<size_t>(g.size));
                g.offset = 0;
            }
            std::memcpy(g.bytes + g.offset + g.size, buffer, static_cast<size_t>(count));
            g.size += count;
            g.down = false;
            h->position += count;
            return count;
        }
        if (at + count == g.start && g.size + count <= kGatherBytes) {
            if (g.offset < count) {
                const int32_t to = kGatherBytes - g.size;
                std::memmove(g.bytes + to, g.bytes + g.offset, static_cast<size_t>(g.size));
                g.offset = to;
            }
            g.offset -= count;
            std::memcpy(g.bytes + g.offset, buffer, static_cast<size_t>(count));
            g.start = at;
            g.size += count;
            g.down = true;
            h->position += count;
            return count;
        }
        // Not adjacent, or no room: what is collected goes out first, so that
        // the file receives every byte in the order it was written.
        if (!flushGather(h)) return -1;
    }
    g.offset = g.down ? kGatherBytes - count : 0;
    std::memcpy(g.bytes + g.offset, buffer, static_cast<size_t>(count));
    g.start = at;
    g.size = count;
    h->position += count;
    return count;
}

bool finishGather(Handle* h) {
    const bool ok = flushGather(h) && h->gather->error == 0;
    std::free(h->gather->bytes);
    unmade(h->gather);
    h->gather = nullptr;
    return ok;
}

}  // namespace hostkernel

extern "C" {

int32_t HOST_API hostGatherWrites(int32_t on) {
    hostkernel::threadGathers = on != 0;
    return hostkernel::threadGathers ? 1 : 0;
}

int32_t HOST_API hostGatheredWriteError(void) {
    const int error = hostkernel::threadGatherError;
    hostkernel::threadGatherError = 0;
    return error;
}

}  // extern "C"
