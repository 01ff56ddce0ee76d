// The handle table and the five file routines (181, 182, 185, 184, 176):
// each call is counted, takes its fault if one is due, and goes to the room
// of its handle's kind (real_files.cpp or memory_files.cpp).
//
// While no fault of theirs is armed, a real file's calls take no lock but
// their handle's: hostOpen claims its slot from a bitmap and opens the file
// outside any lock, and hostClose gives both back the same way. In-memory
// files, and every call while a fault of its operation is armed, go under
// the state lock.
#include "hostkernel/kernel_state.h"

namespace hostkernel {

Handle* slot(State& s, int32_t handle) {
    if (handle < 0 || handle >= kHandleChunks * kHandleChunkSize) return nullptr;
    Handle* chunk = s.chunks[handle >> kHandleChunkBits].load(std::memory_order_acquire);
    return chunk ? &chunk[handle & (kHandleChunkSize - 1)] : nullptr;
}

Handle* lookup(State& s, int32_t handle) {
    Handle* h = slot(s, handle);
    return h && h->kind.load(std::memory_order_acquire) != HANDLE_FREE ? h : nullptr;
}

namespace {

// The lowest handle number that no open holds, claimed, with its slot made;
// -1 when all are taken. Handles are numbered from 0 up, as the system's
// descriptors are.
int32_t claimHandle(State& s) {
    for (int32_t w = 0; w < kHandleWords; ++w) {
        uint64_t bits = s.slotsTaken[w].load(std::memory_order_relaxed);
        while (bits != ~uint64_t{0}) {
            const int bit = __builtin_ctzll(~bits);
            if (!s.slotsTaken[w].compare_exchange_weak(bits, bits | (uint64_t{1} << bit), std::memory_order_acquire,
                                                        std::memory_order_relaxed))
                continue;
            const int32_t id = w * 64 + bit;
            std::atomic<Handle*>& chunk = s.chunks[id >> kHandleChunkBits];
            if (!chunk.load(std::memory_order_acquire)) {
                // One object holding the slots, not new[]: an array of
                // aligned elements with destructors keeps its count in front,
                // and the pointer kept would point into its block, not to it.
                // Without memory for it the number is given back, and the
                // open fails.
                HandleChunk* chunkMade = made<HandleChunk>();
                if (!chunkMade) {
                    s.slotsTaken[w].fetch_and(~(uint64_t{1} << bit), std::memory_order_release);
                    errno = ENOMEM;
                    return -1;
                }
                Handle* none = nullptr;
                if (!chunk.compare_exchange_strong(none, chunkMade->slot, std::memory_order_acq_rel))
                    unmade(chunkMade);
            }
            return id;
        }
    }
    return -1;
}

void releaseHandle(State& s, int32_t id) {
    s.slotsTaken[id / 64].fetch_and(~(uint64_t{1} << (id % 64)), std::memory_order_release);
}

// Fills a claimed slot and opens it for calls; under its io lock.
void fillHandle(State& s, Handle* h, int32_t flags, int fd, std::shared_ptr<MemFile> memFile) {
    h->clear();
    h->generation.fetch_add(1, std::memory_order_relaxed);
    h->writable = (flags & 3) != 0;
    h->fd = fd;
    const bool memory = memFile != nullptr;
    h->mem = std::move(memFile);
    if (!memory) setUpRealFile(h, flags);
    h->kind.store(memory ? HANDLE_MEMORY : HANDLE_REAL, std::memory_order_release);
    s.openFiles.fetch_add(1, std::memory_order_relaxed);
}

// Takes the slot out of use; under its io lock.
void emptyHandle(State& s, Handle* h) {
    h->clear();
    h->generation.fetch_add(1, std::memory_order_relaxed);
    s.openFiles.fetch_sub(1, std::memory_order_relaxed);
}

// Lets go of the state lock and takes the real file's io lock; false when the
// handle was closed in between (by another thread, which is the host's race).
bool holdIo(std::unique_lock<std::mutex>& stateGuard, Handle* h, std::unique_lock<std::mutex>* io) {
    const uint32_t generation = h->generation.load(std::memory_order_relaxed);
    stateGuard.unlock();
    *io = std::unique_lock<std::mutex>(h->io);
    return h->kind.load(std::memory_order_relaxed) == HANDLE_REAL &&
           h->generation.load(std::memory_order_relaxed) == generation;
}

// The way in for a real file's read, write or seek while no fault of the
// operation is armed: the call is counted and the handle's io lock taken,
// and the state lock is left alone. Null, with nothing counted, sends the
// call the long way: a fault is armed, or the handle is not a real file.
Handle* holdRealFile(State& s, int op, int32_t handle, std::unique_lock<std::mutex>* io) {
    if (s.armed[op].load(std::memory_order_acquire)) return nullptr;
    Handle* h = slot(s, handle);
    if (!h || h->kind.load(std::memory_order_acquire) != HANDLE_REAL) return nullptr;
    *io = std::unique_lock<std::mutex>(h->io);
    // Closed, or opened anew as something else, while the lock was awaited.
    if (h->kind.load(std::memory_order_relaxed) != HANDLE_REAL) {
        io->unlock();
        return nullptr;
    }
    countIo(op);
    return h;
}

bool isMemory(Handle* h) { return h->kind.load(std::memory_order_acquire) == HANDLE_MEMORY; }

}  // namespace

}  // namespace hostkernel

using namespace hostkernel;

namespace {

int32_t openFile(const char* name, int32_t flags, int32_t mode) {
    State& s = state();
    int32_t kind = HOST_FAULT_ERROR;
    if (faultDue(HOST_OP_OPEN, &kind)) return -1;
    if (!name) return -1;
    if (isMemName(name) || s.anyMemFiles.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(s.lock);
        bool refused = false;
        std::shared_ptr<MemFile> memFile = openMemFile(s, name, flags, &refused);
        if (refused) return -1;
        if (memFile) {
            const int32_t id = claimHandle(s);
            if (id < 0) return -1;
            Handle* h = slot(s, id);
            std::lock_guard<std::mutex> io(h->io);
            fillHandle(s, h, flags, -1, std::move(memFile));
            return id;
        }
    }
    const int fd = osOpen(name, flags, mode);
    if (fd < 0) return -1;
    const int32_t id = claimHandle(s);
    if (id < 0) {
        osClose(fd);
        return -1;
    }
    Handle* h = slot(s, id);
    std::lock_guard<std::mutex> io(h->io);
    fillHandle(s, h, flags, fd, nullptr);
    return id;
}

int32_t readFile(int32_t handle, void* buffer, int32_t count) {
    State& s = state();
    {
        std::unique_lock<std::mutex> io;
        if (Handle* h = holdRealFile(s, HOST_OP_READ, handle, &io)) {
            if (count < 0 || (count > 0 && !buffer)) return -1;
            return readRealFile(h, buffer, count);
        }
    }
    std::unique_lock<std::mutex> guard(s.lock);
    int32_t kind = HOST_FAULT_ERROR;
    bool fail = takeFault(s, HOST_OP_READ, &kind);
    Handle* h = lookup(s, handle);
    if (!h || count < 0 || (count > 0 && !buffer)) return -1;
    if (fail && kind == HOST_FAULT_ERROR) return -1;
    int32_t want = fail ? faultCount(kind, count) : count;
    if (isMemory(h)) return readMemFile(h, buffer, want);
    std::unique_lock<std::mutex> io;
    if (!holdIo(guard, h, &io)) return -1;
    return readRealFile(h, buffer, want);
}

int32_t writeFile(int32_t handle, const void* buffer, int32_t count) {
    State& s = state();
    {
        std::unique_lock<std::mutex> io;
        if (Handle* h = holdRealFile(s, HOST_OP_WRITE, handle, &io)) {
            if (!h->writable || count < 0 || (count > 0 && !buffer)) return -1;
            return writeRealFile(h, buffer, count, true);
        }
    }
    std::unique_lock<std::mutex> guard(s.lock);
    int32_t kind = HOST_FAULT_ERROR;
    bool fail = takeFault(s, HOST_OP_WRITE, &kind);
    Handle* h = lookup(s, handle);
    if (!h || !h->writable || count < 0 || (count > 0 && !buffer)) return -1;
    if (fail && kind == HOST_FAULT_ERROR) return -1;
    int32_t want = fail ? faultCount(kind, count) : count;
    if (isMemory(h)) return writeMemFile(h, buffer, want);
    std::unique_lock<std::mutex> io;
    if (!holdIo(guard, h, &io)) return -1;
    return writeRealFile(h, buffer, want, !fail);
}

int32_t seekFile(int32_t handle, int32_t offset, int32_t origin) {
    State& s = state();
    {
        std::unique_lock<std::mutex> io;
        if (Handle* h = holdRealFile(s, HOST_OP_SEEK, handle, &io)) return seekRealFile(h, offset, origin);
    }
    std::unique_lock<std::mutex> guard(s.lock);
    int32_t kind = HOST_FAULT_ERROR;
    bool fail = takeFault(s, HOST_OP_SEEK, &kind);
    Handle* h = lookup(s, handle);
    if (!h || fail) return -1;
    if (isMemory(h)) return seekMemFile(h, offset, origin);
    std::unique_lock<std::mutex> io;
    if (!holdIo(guard, h, &io)) return -1;
    return seekRealFile(h, offset, origin);
}

int32_t closeFile(int32_t handle) {
    State& s = state();
    Handle* h = lookup(s, handle);
    if (!h) return -1;
    int result = 0;
    if (isMemory(h)) {
        std::lock_guard<std::mutex> guard(s.lock);
        std::lock_guard<std::mutex> io(h->io);
        if (!isMemory(h)) return -1;  // closed by another thread meanwhile: the host's race
        emptyHandle(s, h);
    } else {
        // Waits for an I/O call of another thread on this handle to end.
        std::lock_guard<std::mutex> io(h->io);
        if (h->kind.load(std::memory_order_relaxed) != HANDLE_REAL) return -1;
        result = closeRealFile(h);
        emptyHandle(s, h);
    }
    releaseHandle(s, handle);
    return result;
}

}  // namespace

extern "C" {

int32_t HOST_API hostOpen(const char* name, int32_t flags, int32_t mode, HostValue) {
    countCall(HOST_SERVICE_OPEN);
    return service(-1, [&] { return openFile(name, flags, mode); });
}

int32_t HOST_API hostRead(int32_t handle, void* buffer, int32_t count, HostValue) {
    countCall(HOST_SERVICE_READ);
    return service(-1, [&] { return readFile(handle, buffer, count); });
}

int32_t HOST_API hostWrite(int32_t handle, const void* buffer, int32_t count, HostValue) {
    countCall(HOST_SERVICE_WRITE);
    return service(-1, [&] { return writeFile(handle, buffer, count); });
}

int32_t HOST_API hostSeek(int32_t handle, int32_t offset, int32_t origin, HostValue) {
    countCall(HOST_SERVICE_SEEK);
    return service(-1, [&] { return seekFile(handle, offset, origin); });
}

int32_t HOST_API hostClose(int32_t handle, HostValue) {
    countCall(HOST_SERVICE_CLOSE);
    return service(-1, [&] { return closeFile(handle); });
}

}  // extern "C"
