// The handle table and the five file routines (181, 182, 185, 184, 176):
// each call is counted, takes its fault if one is due, and goes to the room
// of its handle's kind (real_files.cpp or memory_files.cpp).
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

// Under the lock: the lowest free handle number, or -1 when all are taken.
int32_t newHandle(State& s) {
    for (int32_t i = 0; i < s.slotsMade; ++i)
        if (slot(s, i)->kind.load(std::memory_order_relaxed) == HANDLE_FREE) return i;
    if (s.slotsMade == kHandleChunks * kHandleChunkSize) return -1;
    const int32_t id = s.slotsMade++;
    std::atomic<Handle*>& chunk = s.chunks[id >> kHandleChunkBits];
    if (!chunk.load(std::memory_order_relaxed)) chunk.store(new Handle[kHandleChunkSize], std::memory_order_release);
    return id;
}

// Lets go of the state lock and takes the real file's io lock; false when the
// handle was closed in between (by another thread, which is the host's race).
bool holdIo(std::unique_lock<std::mutex>& stateGuard, Handle* h, std::unique_lock<std::mutex>* io) {
    const uint32_t generation = h->generation;
    stateGuard.unlock();
    *io = std::unique_lock<std::mutex>(h->io);
    return h->kind.load(std::memory_order_relaxed) == HANDLE_REAL && h->generation == generation;
}

// The way in for a real file's read, write or seek while no fault of the
// operation is armed: the call is counted and the handle's io lock taken,
// and the table's lock is left alone. Null, with nothing counted, sends the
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
    s.ioCalls[op].fetch_add(1, std::memory_order_relaxed);
    return h;
}

}  // namespace

}  // namespace hostkernel

using namespace hostkernel;

extern "C" {

int32_t HOST_API hostOpen(const char* name, int32_t flags, int32_t mode, HostValue) {
    countCall(181);
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    int32_t kind = HOST_FAULT_ERROR;
    if (takeFault(s, HOST_OP_OPEN, &kind)) return -1;
    if (!name) return -1;
    bool refused = false;
    std::shared_ptr<MemFile> memFile = openMemFile(s, name, flags, &refused);
    if (refused) return -1;
    int fd = -1;
    if (!memFile) {
        fd = osOpen(name, flags, mode);
        if (fd < 0) return -1;
    }
    int32_t id = newHandle(s);
    if (id < 0) {
        if (fd >= 0) osClose(fd);
        return -1;
    }
    Handle* h = slot(s, id);
    std::lock_guard<std::mutex> io(h->io);
    h->clear();
    h->generation++;
    h->writable = (flags & 3) != 0;
    h->mem = memFile;
    h->fd = fd;
    if (!memFile) setUpRealFile(h, flags);
    h->kind.store(memFile ? HANDLE_MEMORY : HANDLE_REAL, std::memory_order_release);
    s.openFiles++;
    return id;
}

int32_t HOST_API hostRead(int32_t handle, void* buffer, int32_t count, HostValue) {
    countCall(182);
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
    if (h->mem) return readMemFile(h, buffer, want);
    std::unique_lock<std::mutex> io;
    if (!holdIo(guard, h, &io)) return -1;
    return readRealFile(h, buffer, want);
}

int32_t HOST_API hostWrite(int32_t handle, const void* buffer, int32_t count, HostValue) {
    countCall(185);
    State& s = state();
    {
        std::unique_lock<std::mutex> io;
        if (Handle* h = holdRealFile(s, HOST_OP_WRITE, handle, &io)) {
            if (!h->writable || count < 0 || (count > 0 && !buffer)) return -1;
            return writeRealFile(h, buffer, count);
        }
    }
    std::unique_lock<std::mutex> guard(s.lock);
    int32_t kind = HOST_FAULT_ERROR;
    bool fail = takeFault(s, HOST_OP_WRITE, &kind);
    Handle* h = lookup(s, handle);
    if (!h || !h->writable || count < 0 || (count > 0 && !buffer)) return -1;
    if (fail && kind == HOST_FAULT_ERROR) return -1;
    int32_t want = fail ? faultCount(kind, count) : count;
    if (h->mem) return writeMemFile(h, buffer, want);
    std::unique_lock<std::mutex> io;
    if (!holdIo(guard, h, &io)) return -1;
    return writeRealFile(h, buffer, want);
}

int32_t HOST_API hostSeek(int32_t handle, int32_t offset, int32_t origin, HostValue) {
    countCall(184);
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
    if (h->mem) return seekMemFile(h, offset, origin);
    std::unique_lock<std::mutex> io;
    if (!holdIo(guard, h, &io)) return -1;
    return seekRealFile(h, offset, origin);
}

int32_t HOST_API hostClose(int32_t handle, HostValue) {
    countCall(176);
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Handle* h = lookup(s, handle);
    if (!h) return -1;
    int result = 0;
    {
        // Waits for an I/O call of another thread on this handle to end.
        std::lock_guard<std::mutex> io(h->io);
        if (!h->mem) result = closeRealFile(h);
        h->clear();
        h->generation++;
    }
    s.openFiles--;
    return result;
}

}  // extern "C"
