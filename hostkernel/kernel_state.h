// What the rooms of the host kernel share, inside the library only: the
// fault schedule, the handle table, the in-memory files, and the few calls
// each room offers the others. Each room keeps the rest of its state to
// itself: memory.cpp the blocks, services.cpp the call counters.
#ifndef HOSTKERNEL_KERNEL_STATE_H
#define HOSTKERNEL_KERNEL_STATE_H

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "hostkernel/hostkernel.h"

namespace hostkernel {

// --- the way into every service

// Runs the body of a service, which the module or a host calls through a C
// entry point: no exception may leave it, since a caller built without
// exceptions, or with a C++ runtime of its own (as every release build of
// the module and the hosts carries, hidden), cannot unwind one and aborts.
// What can throw in a body is a failed allocation (the containers of the
// in-memory files and of the test controls) or, in principle, a lock the
// system refuses: the service then gives its documented failure, with
// errno ENOMEM (EIO for anything but memory) for a host that asks why.
// What the kernel itself needs to serve a call is taken without throwing
// (made(), below, and the block account's own table): a library loaded when
// memory is already short has no reserve of its C++ runtime to throw with
// (that reserve is taken from the heap at load), and a throw would end the
// process.
template <typename Result, typename Body>
Result service(Result failed, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    } catch (...) {
        errno = EIO;
    }
    return failed;
}

template <typename Body>
void service(Body&& body) noexcept {
    service(0, [&] {
        body();
        return 0;
    });
}

// An object of T in memory of its own, or null when there is none: never a
// throw (operator new, even its nothrow form, throws inside the C++ runtime).
// Given back with unmade().
template <typename T>
T* made() {
    constexpr size_t alignment = alignof(T) > sizeof(void*) ? alignof(T) : sizeof(void*);
#if defined(_WIN32)
    void* block = _aligned_malloc(sizeof(T), alignment);
    if (!block) return nullptr;
#else
    void* block = nullptr;
    if (posix_memalign(&block, alignment, sizeof(T)) != 0) return nullptr;
#endif
    return new (block) T();
}

template <typename T>
void unmade(T* object) {
    if (!object) return;
    object->~T();
#if defined(_WIN32)
    _aligned_free(object);
#else
    std::free(object);
#endif
}

// --- services.cpp: every service counts its calls, and the counted
// operations (allocation, open, read, write, seek) their own

void countCall(int ordinal);
int32_t serviceCallCount(int32_t ordinal);
void countIo(int op);
int32_t ioCallCount(int op);
void resetIoCounts();
// Counters that every thread adds to are split into stripes, a cache line
// each, so that threads seldom share one; this is the calling thread's.
constexpr int kStripes = 16;
int threadStripe();

// --- memory.cpp: the blocks of 282 and 285

int32_t liveBlocks();
int64_t liveBytes();
int64_t peakBytes();
void resetPeakBytes();

// --- the shared state

struct Fault {
    int32_t countdown = 0;  // 0: none pending
    int32_t kind = HOST_FAULT_ERROR;
    bool sticky = false;
    bool firing = false;  // sticky fault that has started
};

struct MemFile {
    std::vector<uint8_t> bytes;
};

enum HandleKind { HANDLE_FREE = 0, HANDLE_REAL = 1, HANDLE_MEMORY = 2 };

struct ReadAhead;
struct Gather;

// A slot of the handle table. Its fields change under io, and for an
// in-memory file also under the state lock: a real file's open, reads,
// writes, seeks and close hold io alone, so that neither a slow disk nor the
// table's lock holds up another handle. kind and generation may be read
// without either lock, to choose the way in.
// A cache line or more each: the slots of files that threads hold at once
// are neighbours, and every read, write and seek writes its slot (the
// position, the lock), which would otherwise pass the line from core to
// core between threads that share nothing.
struct alignas(64) Handle {
    std::atomic<int> kind{HANDLE_FREE};
    bool writable = false;
    int fd = -1;  // the C runtime's descriptor on Windows
#if defined(_WIN32)
    // A regular file's system handle (the descriptor's own, closed with
    // it), for positioned reads and writes.
    void* system = nullptr;
#endif
    std::shared_ptr<MemFile> mem;
    int64_t position = 0;  // in-memory files, and real files with ownPosition
    std::atomic<uint32_t> generation{0};  // changes at every open and close of the slot
    // A regular file not opened for appending (nor, on Windows, in text
    // mode): its position is kept here and it is read and written at that
    // position, so positioning costs no call to the system.
    bool ownPosition = false;
    // A regular file: the slot of its write epoch (read_ahead.cpp).
    bool regular = false;
    uint32_t epochSlot = 0;
    // A regular file opened for reading only: its read-ahead windows.
    ReadAhead* readAhead = nullptr;
    // A regular file opened for writing by a thread that gathers writes.
    Gather* gather = nullptr;
    std::mutex io;

    void clear() {
        kind.store(HANDLE_FREE, std::memory_order_release);
        writable = ownPosition = regular = false;
        fd = -1;
#if defined(_WIN32)
        system = nullptr;
#endif
        mem.reset();
        position = 0;
        epochSlot = 0;
        readAhead = nullptr;
        gather = nullptr;
    }
};

constexpr int kHandleChunkBits = 10;
constexpr int32_t kHandleChunkSize = 1 << kHandleChunkBits;
constexpr int32_t kHandleChunks = 1024;
struct HandleChunk {
    Handle slot[kHandleChunkSize];
};

constexpr int32_t kHandleWords = kHandleChunks * kHandleChunkSize / 64;

// The lock guards the fault schedule and the in-memory files; allocations
// and real files keep away from it while no fault of theirs is armed.
struct State {
    std::mutex lock;
    Fault faults[HOST_OP_COUNT];
    // Whether a fault of the operation is pending or firing; while none is,
    // calls neither count down nor take the lock.
    std::atomic<bool> armed[HOST_OP_COUNT] = {};
    // Handle slots in chunks that are made when first needed and never
    // freed, so that a slot can be found without a lock; a set bit of
    // slotsTaken is a slot that an open has claimed and its close not yet
    // given back.
    std::atomic<Handle*> chunks[kHandleChunks] = {};
    std::atomic<uint64_t> slotsTaken[kHandleWords] = {};
    std::atomic<int32_t> openFiles{0};
    std::map<std::string, std::shared_ptr<MemFile>> memFiles;
    // Whether memFiles has any file, so that opening a real file's name
    // need not look there under the lock.
    std::atomic<bool> anyMemFiles{false};
};

State& state();

// --- faults.cpp

// Called with the lock held for every counted operation; true when this call
// must fail, with the fault's kind in *kind.
bool takeFault(State& s, int op, int32_t* kind);
// Counts a call of the operation and tells whether it must fail, taking the
// lock only while a fault of the operation is armed.
bool faultDue(int op, int32_t* kind);
// What a read or write that fails with kind moves instead of count bytes.
int32_t faultCount(int32_t kind, int32_t count);
// The calling thread's own allocation fault: true when this allocation is
// the one it names.
bool takeThreadAllocationFault();
void setThreadAllocationFault(int32_t n);
// Sets the operation's one pending fault (n <= 0 cancels it).
void setFault(int op, int32_t n, int32_t kind, int32_t sticky);

// --- files.cpp: the handle table

// The slot of a handle number, in use or not; null when it was never made.
// Safe without the lock.
Handle* slot(State& s, int32_t handle);
// The slot of an open handle; null for any other number.
Handle* lookup(State& s, int32_t handle);

// --- real_files.cpp: how a real file is opened, read, written and moved

// The system's open of a file, given the host's flags and mode.
int osOpen(const char* name, int32_t flags, int32_t mode);
int osClose(int fd);
// A new real file's handle, just opened: how it will be read and written.
void setUpRealFile(Handle* h, int32_t flags);
// Under the handle's io lock: count bytes at the handle's position.
int32_t readRealFile(Handle* h, void* buffer, int32_t count);
// mayGather is false for a call that a fault cuts short: its bytes go to the
// file as they would without gathering.
int32_t writeRealFile(Handle* h, const void* buffer, int32_t count, bool mayGather);
// Under the handle's io lock, the system's reads and writes of a file with
// its own position, at a given offset: pread and pwrite on POSIX; on Windows
// ReadFile and WriteFile on the descriptor's system handle, its file pointer
// put there first. The bytes read, fewer at the file's end; -1 when nothing
// could be read for an error.
int64_t osReadAt(Handle* h, void* buffer, int64_t count, int64_t at);
// The bytes written; when they are fewer than count, *error is the reason
// as an errno value (ENOSPC, EFBIG, EIO...), else 0.
int64_t osWriteAt(Handle* h, const void* buffer, int64_t count, int64_t at, int* error);
// The system's answer to a real file's move, as the host's 32-bit result.
int32_t seekRealFile(Handle* h, int32_t offset, int32_t origin);
// Under the handle's io lock, at close: 0, or -1 when the system's close
// failed or bytes gathered for the file never reached it.
int closeRealFile(Handle* h);

// --- read_ahead.cpp: the windows of a file opened for reading only

// The write epoch slot of a file; a write to the file moves its epoch on.
uint32_t epochSlot(uint64_t device, uint64_t inode);
void fileWritten(uint32_t slot);
ReadAhead* makeReadAhead(int64_t fileSize, uint32_t slot);
void freeReadAhead(ReadAhead* ra);
// Under the handle's io lock: count bytes at the handle's position, which
// moves past them; -1 when nothing could be read for an error.
int64_t readAhead(Handle* h, ReadAhead& ra, void* buffer, int32_t count);

// --- write_gather.cpp: a file's writes collected before they go out

// Whether the calling thread asked for gathering.
bool gatherRequested();
Gather* makeGather();
// Under the handle's io lock, at its position: count, or -1 when what was
// collected before could not be written out, or -2 when this write cannot
// be gathered and must go to the file itself (after flushGather): too
// large, or after a failure.
int64_t gatherWrite(Handle* h, const void* buffer, int32_t count);
// Writes out what is collected; false when that failed (noted for the
// handle and for the calling thread).
bool flushGather(Handle* h);
// At close: flushes and lets go; false when any gathered write failed.
bool finishGather(Handle* h);

// --- memory_files.cpp: in-memory files

bool isMemName(const char* name);
// Under the state lock, after memFiles changed.
void memFilesChanged(State& s);
// Under the state lock: the in-memory file that an open of name reaches
// (made when the flags create it), or null when the name is not one. *refused
// is set when it is one that cannot be opened so.
std::shared_ptr<MemFile> openMemFile(State& s, const char* name, int32_t flags, bool* refused);
// Under the state lock.
int32_t readMemFile(Handle* h, void* buffer, int32_t count);
int32_t writeMemFile(Handle* h, const void* buffer, int32_t count);
int32_t seekMemFile(Handle* h, int32_t offset, int32_t origin);

}  // namespace hostkernel

#endif
