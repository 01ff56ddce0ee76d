// The stand-in host kernel library. See hostkernel.h for what it promises.
#include "hostkernel/hostkernel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int kMaxOrdinal = 400;
std::atomic<int32_t> serviceCalls[kMaxOrdinal];

void countCall(int ordinal) { serviceCalls[ordinal].fetch_add(1, std::memory_order_relaxed); }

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

// A slot of the handle table. Its fields change under the state lock and, for
// a real file, also under io: a real file's reads, writes and seeks hold io
// alone, so that neither a slow disk nor the table's lock holds up another
// handle. kind may be read without either lock, to choose the way in.
struct Handle {
    std::atomic<int> kind{HANDLE_FREE};
    bool writable = false;
    int fd = -1;
    std::shared_ptr<MemFile> mem;
    int64_t position = 0;  // in-memory files, and real files with ownPosition
    uint32_t generation = 0;  // changes at every open and close of the slot
    // A regular file not opened for appending: its position is kept here and
    // it is read and written at that position, so positioning costs no call
    // to the system.
    bool ownPosition = false;
    // A regular file opened for reading only, read through this read-only
    // shared mapping of its first mapSize bytes; the rest by reading.
    const uint8_t* map = nullptr;
    int64_t mapSize = 0;
    uint64_t device = 0, inode = 0;
    std::mutex io;

    void clear() {
        kind.store(HANDLE_FREE, std::memory_order_release);
        writable = ownPosition = false;
        fd = -1;
        mem.reset();
        position = 0;
        map = nullptr;
        mapSize = 0;
        device = inode = 0;
    }
};

constexpr int kHandleChunkBits = 10;
constexpr int32_t kHandleChunkSize = 1 << kHandleChunkBits;
constexpr int32_t kHandleChunks = 1024;

struct State {
    std::mutex lock;
    Fault faults[HOST_OP_COUNT];
    // Whether a fault of the operation is pending or firing; while none is, a
    // real file's calls neither count down nor take the lock.
    std::atomic<bool> armed[HOST_OP_COUNT] = {};
    std::atomic<int32_t> ioCalls[HOST_OP_COUNT] = {};
    std::unordered_map<void*, int32_t> blocks;
    int64_t liveBytes = 0;
    int64_t peakBytes = 0;
    // Handle slots in chunks that are made when first needed and never
    // freed, so that a slot can be found without the lock.
    std::atomic<Handle*> chunks[kHandleChunks] = {};
    int32_t slotsMade = 0;
    int32_t openFiles = 0;
    std::map<std::string, std::shared_ptr<MemFile>> memFiles;
};

State& state() {
    static State* s = new State;  // never destroyed: the module may call in during process exit
    return *s;
}

// Called with the lock held for every counted operation; true when this call
// must fail, with the fault's kind in *kind.
bool takeFault(State& s, int op, int32_t* kind) {
    s.ioCalls[op].fetch_add(1, std::memory_order_relaxed);
    Fault& f = s.faults[op];
    if (f.firing) {
        *kind = f.kind;
        return true;
    }
    if (f.countdown <= 0) return false;
    if (--f.countdown > 0) return false;
    *kind = f.kind;
    if (f.sticky)
        f.firing = true;
    else
        s.armed[op].store(false, std::memory_order_release);
    return true;
}

thread_local int32_t threadAllocationCountdown = 0;  // 0: no fault pending for this thread

void* allocate(int ordinal, int32_t size, bool zeroed) {
    countCall(ordinal);
    const bool threadFault = threadAllocationCountdown > 0 && --threadAllocationCountdown == 0;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    int32_t kind = HOST_FAULT_ERROR;
    if (takeFault(s, HOST_OP_ALLOCATE, &kind) || threadFault) return nullptr;
    if (size < 0) return nullptr;
    // malloc(0) may give null; a 0-byte request is a valid empty block here.
    void* block = zeroed ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (!block) return nullptr;
    s.blocks[block] = size;
    s.liveBytes += size;
    if (s.liveBytes > s.peakBytes) s.peakBytes = s.liveBytes;
    return block;
}

// The slot of a handle number, in use or not; null when it was never made.
// Safe without the lock.
Handle* slot(State& s, int32_t handle) {
    if (handle < 0 || handle >= kHandleChunks * kHandleChunkSize) return nullptr;
    Handle* chunk = s.chunks[handle >> kHandleChunkBits].load(std::memory_order_acquire);
    return chunk ? &chunk[handle & (kHandleChunkSize - 1)] : nullptr;
}

Handle* lookup(State& s, int32_t handle) {
    Handle* h = slot(s, handle);
    return h && h->kind.load(std::memory_order_acquire) != HANDLE_FREE ? h : nullptr;
}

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

bool isMemName(const char* name) { return std::strncmp(name, "mem:", 4) == 0; }

#if !defined(_WIN32)
// The host passes the Windows C runtime's _open values; give them their
// Windows meaning here. Windows files are always readable, so a file made
// "writable" is read-write for its owner, as 0666 less the umask.
int posixFlags(int32_t flags) {
    int out = O_CLOEXEC;
    switch (flags & 3) {
        case 0: out |= O_RDONLY; break;
        case 1: out |= O_WRONLY; break;
        default: out |= O_RDWR; break;
    }
    if (flags & 0x0008) out |= O_APPEND;
    if (flags & HOST_OPEN_CREATE) out |= O_CREAT;
    if (flags & HOST_OPEN_TRUNCATE) out |= O_TRUNC;
    if (flags & 0x0400) out |= O_EXCL;
    return out;
}

mode_t posixMode(int32_t mode) { return (mode & HOST_MODE_WRITE) ? 0666 : 0444; }
#endif

int32_t osOpen(const char* name, int32_t flags, int32_t mode) {
#if defined(_WIN32)
    return _open(name, flags, mode);
#else
    return ::open(name, posixFlags(flags), posixMode(mode));
#endif
}

int64_t osRead(int fd, void* buffer, int32_t count) {
    int64_t done = 0;
    while (done < count) {
#if defined(_WIN32)
        int n = _read(fd, static_cast<char*>(buffer) + done, static_cast<unsigned>(count - done));
#else
        ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
#endif
        if (n < 0) return done ? done : -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t osWrite(int fd, const void* buffer, int32_t count) {
    int64_t done = 0;
    while (done < count) {
#if defined(_WIN32)
        int n = _write(fd, static_cast<const char*>(buffer) + done, static_cast<unsigned>(count - done));
#else
        ssize_t n = ::write(fd, static_cast<const char*>(buffer) + done, static_cast<size_t>(count - done));
#endif
        if (n <= 0) return done ? done : -1;
        done += n;
    }
    return done;
}

#if !defined(_WIN32)
// As osRead and osWrite, at a position of the file's own; the file's offset
// in the system stays where it is.
int64_t osReadAt(int fd, void* buffer, int64_t count, int64_t at) {
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done), at + done);
        if (n < 0) return done ? done : -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t osWriteAt(int fd, const void* buffer, int64_t count, int64_t at) {
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd, static_cast<const char*>(buffer) + done, static_cast<size_t>(count - done), at + done);
        if (n <= 0) return done ? done : -1;
        done += n;
    }
    return done;
}

// Files this small are read, not mapped: the mapping would cost more than it
// saves.
constexpr int64_t kMapAtLeast = 64 * 1024;

void dropMap(Handle* h) {
    if (h->map) ::munmap(const_cast<uint8_t*>(h->map), static_cast<size_t>(h->mapSize));
    h->map = nullptr;
    h->mapSize = 0;
}

// Called under the state lock before a file is opened for truncation: the
// pages of a mapping that a file loses fault when touched, so the handles
// that map it go back to reading first. Only truncation in this process can
// be seen coming; another process that shrinks a file a handle maps makes
// that handle's next read of the lost part fault.
void unmapBeforeTruncation(State& s, const char* name) {
    struct stat st;
    if (::stat(name, &st) != 0) return;
    for (int32_t i = 0; i < s.slotsMade; ++i) {
        Handle* h = slot(s, i);
        if (h->kind.load(std::memory_order_relaxed) != HANDLE_REAL || !h->map ||
            h->device != static_cast<uint64_t>(st.st_dev) ||
            h->inode != static_cast<uint64_t>(st.st_ino))
            continue;
        std::lock_guard<std::mutex> io(h->io);
        dropMap(h);
    }
}

// A new real file's handle: whether it keeps its own position, and whether
// it is mapped.
void setUpRealFile(Handle* h, int32_t flags) {
    struct stat st;
    if (::fstat(h->fd, &st) != 0 || !S_ISREG(st.st_mode) || (flags & 0x0008)) return;
    h->ownPosition = true;
    if ((flags & 3) != 0 || st.st_size < kMapAtLeast) return;
    void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, h->fd, 0);
    if (map == MAP_FAILED) return;
    h->map = static_cast<const uint8_t*>(map);
    h->mapSize = st.st_size;
    h->device = static_cast<uint64_t>(st.st_dev);
    h->inode = static_cast<uint64_t>(st.st_ino);
}

int64_t ownRead(Handle* h, void* buffer, int32_t count) {
    int64_t done = 0;
    if (h->map && h->position < h->mapSize) {
        done = std::min<int64_t>(count, h->mapSize - h->position);
        std::memcpy(buffer, h->map + h->position, static_cast<size_t>(done));
    }
    // Past the mapping: what the file has gained since it was opened.
    if (done < count) {
        int64_t more = osReadAt(h->fd, static_cast<char*>(buffer) + done, count - done, h->position + done);
        if (more < 0 && done == 0) return -1;
        if (more > 0) done += more;
    }
    h->position += done;
    return done;
}

int64_t ownWrite(Handle* h, const void* buffer, int32_t count) {
    int64_t done = osWriteAt(h->fd, buffer, count, h->position);
    if (done > 0) h->position += done;
    return done;
}

// As the system's seek would move the file's offset, without asking it for
// moves from the start or the current position.
int64_t ownSeek(Handle* h, int32_t offset, int32_t origin) {
    int64_t target;
    if (origin == HOST_SEEK_SET || origin == HOST_SEEK_CUR) {
        target = (origin == HOST_SEEK_SET ? 0 : h->position) + offset;
        if (target < 0) return -1;
    } else {
        target = ::lseek(h->fd, offset, origin);
        if (target < 0) return -1;
    }
    h->position = target;
    return target;
}
#endif

int64_t osSeek(int fd, int32_t offset, int32_t origin) {
#if defined(_WIN32)
    return _lseeki64(fd, offset, origin);
#else
    return ::lseek(fd, offset, origin);
#endif
}

int osClose(int fd) {
#if defined(_WIN32)
    return _close(fd);
#else
    return ::close(fd);
#endif
}

int32_t faultCount(int32_t kind, int32_t count) {
    if (kind == HOST_FAULT_SHORT) return count > 0 ? count - 1 : 0;
    if (kind == HOST_FAULT_ZERO) return 0;
    return -1;
}

}  // namespace

extern "C" {

void* HOST_API hostAllocate(int32_t size) { return allocate(282, size, false); }

void* HOST_API hostAllocateZeroed(int32_t size, int32_t one) {
    (void)one;
    return allocate(285, size, true);
}

void HOST_API hostFree(void* block) {
    countCall(283);
    if (!block) return;
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.blocks.find(block);
        if (it == s.blocks.end()) std::abort();  // not ours, or freed twice: fail loudly
        s.liveBytes -= it->second;
        s.blocks.erase(it);
    }
    std::free(block);
}

int32_t HOST_API hostOpen(const char* name, int32_t flags, int32_t mode, HostValue) {
    countCall(181);
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    int32_t kind = HOST_FAULT_ERROR;
    if (takeFault(s, HOST_OP_OPEN, &kind)) return -1;
    if (!name) return -1;
    std::shared_ptr<MemFile> memFile;
    int fd = -1;
    auto mem = s.memFiles.find(name);
    if (mem != s.memFiles.end() || isMemName(name)) {
        if (mem == s.memFiles.end()) {
            if (!(flags & HOST_OPEN_CREATE)) return -1;
            mem = s.memFiles.emplace(name, std::make_shared<MemFile>()).first;
        }
        memFile = mem->second;
        if (flags & HOST_OPEN_TRUNCATE) memFile->bytes.clear();
    } else {
#if !defined(_WIN32)
        if (flags & HOST_OPEN_TRUNCATE) unmapBeforeTruncation(s, name);
#endif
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
#if !defined(_WIN32)
    if (!memFile) setUpRealFile(h, flags);
#endif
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
#if !defined(_WIN32)
            if (h->ownPosition) return static_cast<int32_t>(ownRead(h, buffer, count));
#endif
            return static_cast<int32_t>(osRead(h->fd, buffer, count));
        }
    }
    std::unique_lock<std::mutex> guard(s.lock);
    int32_t kind = HOST_FAULT_ERROR;
    bool fail = takeFault(s, HOST_OP_READ, &kind);
    Handle* h = lookup(s, handle);
    if (!h || count < 0 || (count > 0 && !buffer)) return -1;
    if (fail && kind == HOST_FAULT_ERROR) return -1;
    int32_t want = fail ? faultCount(kind, count) : count;
    if (h->mem) {
        int64_t size = static_cast<int64_t>(h->mem->bytes.size());
        int64_t n = h->position >= size ? 0 : std::min<int64_t>(want, size - h->position);
        if (n > 0) std::memcpy(buffer, h->mem->bytes.data() + h->position, static_cast<size_t>(n));
        h->position += n;
        return static_cast<int32_t>(n);
    }
    std::unique_lock<std::mutex> io;
    if (!holdIo(guard, h, &io)) return -1;
#if !defined(_WIN32)
    if (h->ownPosition) return static_cast<int32_t>(ownRead(h, buffer, want));
#endif
    return static_cast<int32_t>(osRead(h->fd, buffer, want));
}

int32_t HOST_API hostWrite(int32_t handle, const void* buffer, int32_t count, HostValue) {
    countCall(185);
    State& s = state();
    {
        std::unique_lock<std::mutex> io;
        if (Handle* h = holdRealFile(s, HOST_OP_WRITE, handle, &io)) {
            if (!h->writable || count < 0 || (count > 0 && !buffer)) return -1;
#if !defined(_WIN32)
            if (h->ownPosition) return static_cast<int32_t>(ownWrite(h, buffer, count));
#endif
            return static_cast<int32_t>(osWrite(h->fd, buffer, count));
        }
    }
    std::unique_lock<std::mutex> guard(s.lock);
    int32_t kind = HOST_FAULT_ERROR;
    bool fail = takeFault(s, HOST_OP_WRITE, &kind);
    Handle* h = lookup(s, handle);
    if (!h || !h->writable || count < 0 || (count > 0 && !buffer)) return -1;
    if (fail && kind == HOST_FAULT_ERROR) return -1;
    int32_t want = fail ? faultCount(kind, count) : count;
    if (h->mem) {
        std::vector<uint8_t>& bytes = h->mem->bytes;
        int64_t end = h->position + want;
        if (end > std::numeric_limits<int32_t>::max()) return -1;
        if (static_cast<int64_t>(bytes.size()) < end) bytes.resize(static_cast<size_t>(end));
        if (want > 0) std::memcpy(bytes.data() + h->position, buffer, static_cast<size_t>(want));
        h->position = end;
        return want;
    }
    std::unique_lock<std::mutex> io;
    if (!holdIo(guard, h, &io)) return -1;
#if !defined(_WIN32)
    if (h->ownPosition) return static_cast<int32_t>(ownWrite(h, buffer, want));
#endif
    return static_cast<int32_t>(osWrite(h->fd, buffer, want));
}

// The system's answer to a real file's move, as the host's 32-bit result.
int32_t seekRealFile(Handle* h, int32_t offset, int32_t origin) {
#if !defined(_WIN32)
    int64_t target = h->ownPosition ? ownSeek(h, offset, origin) : osSeek(h->fd, offset, origin);
#else
    int64_t target = osSeek(h->fd, offset, origin);
#endif
    // Beyond what the host's 32-bit result can say: the file has moved all
    // the same, as the system's seek left it.
    if (target < 0 || target > std::numeric_limits<int32_t>::max()) return -1;
    return static_cast<int32_t>(target);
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
    if (h->mem) {
        int64_t base = origin == HOST_SEEK_SET ? 0
                       : origin == HOST_SEEK_CUR ? h->position
                       : origin == HOST_SEEK_END ? static_cast<int64_t>(h->mem->bytes.size())
                                                 : -1;
        if (base < 0) return -1;
        int64_t target = base + offset;
        if (target < 0 || target > std::numeric_limits<int32_t>::max()) return -1;
        h->position = target;
        return static_cast<int32_t>(target);
    }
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
#if !defined(_WIN32)
        dropMap(h);
#endif
        if (!h->mem) result = osClose(h->fd);
        h->clear();
        h->generation++;
    }
    s.openFiles--;
    return result == 0 ? 0 : -1;
}

int32_t HOST_API hostPrepareGreyBitmap(BitmapDesc*) {
    countCall(310);
    return 1;
}

int32_t HOST_API hostSettingsStarting(void) {
    countCall(327);
    return 1;
}

int32_t HOST_API hostSettingsMade(void) {
    countCall(98);
    return 1;
}

// The test controls: only in the build that tests, fault sweeps, fuzzers and
// benchmarks link. The kernel that ships has the services alone.
#if defined(HOSTKERNEL_TEST_CONTROLS)

int32_t HOST_API hostTestLiveBlocks(void) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int32_t>(s.blocks.size());
}

int32_t HOST_API hostTestOpenFiles(void) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.openFiles;
}

int32_t HOST_API hostTestServiceCalls(int32_t ordinal) {
    if (ordinal < 0 || ordinal >= kMaxOrdinal) return 0;
    return serviceCalls[ordinal].load(std::memory_order_relaxed);
}

void HOST_API hostTestFailIo(int32_t op, int32_t n, int32_t kind, int32_t sticky) {
    if (op < 0 || op >= HOST_OP_COUNT) return;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Fault& f = s.faults[op];
    f = Fault();
    s.armed[op].store(n > 0, std::memory_order_release);
    if (n <= 0) return;
    f.countdown = n;
    f.kind = kind;
    f.sticky = sticky != 0;
}

void HOST_API hostTestFailAllocation(int32_t n) { hostTestFailIo(HOST_OP_ALLOCATE, n, HOST_FAULT_ERROR, 0); }

void HOST_API hostTestFailThreadAllocation(int32_t n) { threadAllocationCountdown = n > 0 ? n : 0; }

void HOST_API hostTestCancelFaults(void) {
    for (int op = 0; op < HOST_OP_COUNT; ++op) hostTestFailIo(op, 0, 0, 0);
}

int32_t HOST_API hostTestIoCalls(int32_t op) {
    if (op < 0 || op >= HOST_OP_COUNT) return 0;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.ioCalls[op].load(std::memory_order_relaxed);
}

void HOST_API hostTestResetCounts(void) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (std::atomic<int32_t>& c : s.ioCalls) c.store(0, std::memory_order_relaxed);
}

int64_t HOST_API hostTestLiveBytes(void) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.liveBytes;
}

int64_t HOST_API hostTestPeakBytes(void) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.peakBytes;
}

void HOST_API hostTestResetPeak(void) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.peakBytes = s.liveBytes;
}

void HOST_API hostTestPutMemFile(const char* name, const void* data, int32_t size) {
    if (!name || size < 0) return;
    auto file = std::make_shared<MemFile>();
    if (size > 0) file->bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.memFiles[name] = file;
}

int32_t HOST_API hostTestGetMemFile(const char* name, void* buffer, int32_t capacity) {
    if (!name) return -1;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.memFiles.find(name);
    if (it == s.memFiles.end()) return -1;
    const std::vector<uint8_t>& bytes = it->second->bytes;
    size_t n = std::min<size_t>(bytes.size(), capacity > 0 ? static_cast<size_t>(capacity) : 0);
    if (n) std::memcpy(buffer, bytes.data(), n);
    return static_cast<int32_t>(bytes.size());
}

const uint8_t* HOST_API hostTestMemFileData(const char* name, int32_t* size) {
    if (size) *size = -1;
    if (!name) return nullptr;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.memFiles.find(name);
    if (it == s.memFiles.end()) return nullptr;
    if (size) *size = static_cast<int32_t>(it->second->bytes.size());
    return it->second->bytes.data();
}

int32_t HOST_API hostTestRemoveMemFile(const char* name) {
    if (!name) return 0;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.memFiles.erase(name) ? 1 : 0;
}

void HOST_API hostTestRemoveAllMemFiles(void) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.memFiles.clear();
}

#endif  // HOSTKERNEL_TEST_CONTROLS

}  // extern "C"
