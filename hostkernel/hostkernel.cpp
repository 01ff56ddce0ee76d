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

struct Handle {
    bool inUse = false;
    bool writable = false;
    int fd = -1;
    std::shared_ptr<MemFile> mem;
    int64_t position = 0;  // in-memory files only
};

struct State {
    std::mutex lock;
    Fault faults[HOST_OP_COUNT];
    int32_t ioCalls[HOST_OP_COUNT] = {};
    std::unordered_map<void*, int32_t> blocks;
    int64_t liveBytes = 0;
    int64_t peakBytes = 0;
    std::vector<Handle> handles;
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
    s.ioCalls[op]++;
    Fault& f = s.faults[op];
    if (f.firing) {
        *kind = f.kind;
        return true;
    }
    if (f.countdown <= 0) return false;
    if (--f.countdown > 0) return false;
    *kind = f.kind;
    if (f.sticky) f.firing = true;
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

Handle* lookup(State& s, int32_t handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= s.handles.size()) return nullptr;
    Handle* h = &s.handles[handle];
    return h->inUse ? h : nullptr;
}

int32_t newHandle(State& s) {
    for (size_t i = 0; i < s.handles.size(); ++i)
        if (!s.handles[i].inUse) return static_cast<int32_t>(i);
    s.handles.emplace_back();
    return static_cast<int32_t>(s.handles.size() - 1);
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
    Handle h;
    h.inUse = true;
    h.writable = (flags & 3) != 0;
    auto mem = s.memFiles.find(name);
    if (mem != s.memFiles.end() || isMemName(name)) {
        if (mem == s.memFiles.end()) {
            if (!(flags & HOST_OPEN_CREATE)) return -1;
            mem = s.memFiles.emplace(name, std::make_shared<MemFile>()).first;
        }
        h.mem = mem->second;
        if (flags & HOST_OPEN_TRUNCATE) h.mem->bytes.clear();
    } else {
        h.fd = osOpen(name, flags, mode);
        if (h.fd < 0) return -1;
    }
    int32_t id = newHandle(s);
    s.handles[id] = h;
    s.openFiles++;
    return id;
}

int32_t HOST_API hostRead(int32_t handle, void* buffer, int32_t count, HostValue) {
    countCall(182);
    State& s = state();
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
    int fd = h->fd;
    guard.unlock();  // a slow disk read must not block other threads' calls
    return static_cast<int32_t>(osRead(fd, buffer, want));
}

int32_t HOST_API hostWrite(int32_t handle, const void* buffer, int32_t count, HostValue) {
    countCall(185);
    State& s = state();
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
    int fd = h->fd;
    guard.unlock();
    return static_cast<int32_t>(osWrite(fd, buffer, want));
}

int32_t HOST_API hostSeek(int32_t handle, int32_t offset, int32_t origin, HostValue) {
    countCall(184);
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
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
    int64_t target = osSeek(h->fd, offset, origin);
    if (target < 0 || target > std::numeric_limits<int32_t>::max()) return -1;
    return static_cast<int32_t>(target);
}

int32_t HOST_API hostClose(int32_t handle, HostValue) {
    countCall(176);
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Handle* h = lookup(s, handle);
    if (!h) return -1;
    int result = 0;
    if (!h->mem) result = osClose(h->fd);
    *h = Handle();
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
    return s.ioCalls[op];
}

void HOST_API hostTestResetCounts(void) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (int32_t& c : s.ioCalls) c = 0;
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

}  // extern "C"
