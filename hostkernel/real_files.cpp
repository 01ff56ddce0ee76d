// How a real file is opened, read, written and moved: the system's calls,
// given the Windows C runtime's flags and the host's 32-bit answers.
#include <cerrno>
#include <cstring>
#include <limits>

#include "hostkernel/kernel_state.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/file_names.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hostkernel {

namespace {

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

#if defined(_WIN32)
// A failed WriteFile's reason as the errno value that a host that gathers
// is told: ENOSPC for a full disk, which a user can act on, and EIO for
// everything else.
int errorOfWrite(DWORD error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
}

// Puts the handle's file pointer where the next ReadFile or WriteFile is
// to start. Not an OVERLAPPED offset: under Wine a ReadFile or WriteFile
// given one costs a round trip to the Wine server, many times the move and
// the plain call together (docs/performance.md). The pointer is this handle's alone (the C runtime's
// descriptor, which shares it, is not used for reads and writes
// meanwhile), and the caller holds the handle's io lock from the move to
// the end of the call.
bool moveTo(HANDLE system, int64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(system, to, nullptr, FILE_BEGIN) != 0;
}
#endif

int64_t ownRead(Handle* h, void* buffer, int32_t count) {
    if (h->gather && !flushGather(h)) return -1;
    if (h->readAhead) return readAhead(h, *h->readAhead, buffer, count);
    int64_t done = osReadAt(h, buffer, count, h->position);
    if (done > 0) h->position += done;
    return done;
}

int64_t ownWrite(Handle* h, const void* buffer, int32_t count) {
    int error = 0;
    int64_t done = osWriteAt(h, buffer, count, h->position, &error);
    if (done > 0) h->position += done;
    return done == 0 && error ? -1 : done;
}

// As the system's seek would move the file's offset, without asking it for
// moves from the start or the current position.
int64_t ownSeek(Handle* h, int32_t offset, int32_t origin) {
    int64_t target;
    if (origin == HOST_SEEK_SET || origin == HOST_SEEK_CUR) {
        target = (origin == HOST_SEEK_SET ? 0 : h->position) + offset;
        if (target < 0) return -1;
    } else {
        // From the end: the file's size must count what is collected.
        if (h->gather && !flushGather(h)) return -1;
        target = osSeek(h->fd, offset, origin);
        if (target < 0) return -1;
    }
    h->position = target;
    return target;
}

// Whether the file is a regular one, and its identity for the write epoch.
bool regularFile(Handle* h, int64_t* size, uint64_t* device, uint64_t* index) {
#if defined(_WIN32)
    struct _stat64 st;
    if (_fstat64(h->fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
    HANDLE system = reinterpret_cast<HANDLE>(_get_osfhandle(h->fd));
    BY_HANDLE_FILE_INFORMATION info;
    if (system == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(system, &info)) return false;
    h->system = system;
    *size = st.st_size;
    *device = info.dwVolumeSerialNumber;
    *index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
#else
    struct stat st;
    if (::fstat(h->fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = st.st_size;
    *device = static_cast<uint64_t>(st.st_dev);
    *index = static_cast<uint64_t>(st.st_ino);
#endif
    return true;
}

// Whether the C runtime reads and writes the file's bytes as they are. In
// text mode it turns line ends and stops at ^Z: only its own calls do that,
// so such a file keeps them. The host passes the raw flag; a file opened
// without it is in whatever mode the runtime's default is.
bool bytesAsTheyAre(int32_t flags) {
#if defined(_WIN32)
    return (flags & _O_BINARY) && !(flags & (_O_TEXT | _O_WTEXT | _O_U16TEXT | _O_U8TEXT));
#else
    (void)flags;
    return true;
#endif
}

}  // namespace

int64_t osReadAt(Handle* h, void* buffer, int64_t count, int64_t at) {
    int64_t done = 0;
    while (done < count) {
#if defined(_WIN32)
        const int64_t left = count - done;
        const DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!moveTo(static_cast<HANDLE>(h->system), at + done) ||
            !ReadFile(static_cast<HANDLE>(h->system), static_cast<char*>(buffer) + done, want, &n, nullptr))
            return done ? done : -1;
#else
        ssize_t n = ::pread(h->fd, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done), at + done);
        if (n < 0) return done ? done : -1;
#endif
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t osWriteAt(Handle* h, const void* buffer, int64_t count, int64_t at, int* error) {
    int64_t done = 0;
    *error = 0;
    while (done < count) {
#if defined(_WIN32)
        const int64_t left = count - done;
        const DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!moveTo(static_cast<HANDLE>(h->system), at + done) ||
            !WriteFile(static_cast<HANDLE>(h->system), static_cast<const char*>(buffer) + done, want, &n, nullptr)) {
            *error = errorOfWrite(GetLastError());
            break;
        }
#else
        ssize_t n = ::pwrite(h->fd, static_cast<const char*>(buffer) + done, static_cast<size_t>(count - done), at + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = errno ? errno : EIO;
            break;
        }
#endif
        if (n == 0) {
            *error = EIO;
            break;
        }
        done += n;
    }
    return done;
}

int osOpen(const char* name, int32_t flags, int32_t mode) {
#if defined(_WIN32)
    // The host's names are UTF-8 (host/file_names.h): the narrow _open
    // would take them in the ANSI code page.
    return filenames::openDescriptor(name, flags, mode);
#else
    const int posix = posixFlags(flags);
    if (!(posix & O_TRUNC) || (posix & O_ACCMODE) == O_RDONLY) return ::open(name, posix, posixMode(mode));
    // A regular file is cut only when it holds anything: ext4 takes a file
    // cut to nothing for one being rewritten in place and starts writing it
    // out to the disk as soon as it is closed, which a file that was empty
    // already (a new temporary, the usual file a save writes) need not pay
    // for. O_TRUNC leaves any other kind of file (a FIFO, a device) as it is.
    const int fd = ::open(name, posix & ~O_TRUNC, posixMode(mode));
    if (fd < 0) return fd;
    struct stat st;
    if (::fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size == 0)) return fd;
    if (::ftruncate(fd, 0) == 0) return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
#endif
}

int osClose(int fd) {
#if defined(_WIN32)
    return _close(fd);
#else
    return ::close(fd);
#endif
}

// Whether the handle keeps its own position and reads ahead, and the write
// epoch of a regular file.
void setUpRealFile(Handle* h, int32_t flags) {
    int64_t size = 0;
    uint64_t device = 0, index = 0;
    if (!regularFile(h, &size, &device, &index)) return;
    h->regular = true;
    h->epochSlot = epochSlot(device, index);
    // What other handles read ahead of this file before it was cut short is
    // no longer there.
    if (flags & HOST_OPEN_TRUNCATE) fileWritten(h->epochSlot);
    if ((flags & 0x0008) || !bytesAsTheyAre(flags)) return;
    h->ownPosition = true;
    if ((flags & 3) == 0) h->readAhead = makeReadAhead(size, h->epochSlot);
    else if (gatherRequested()) h->gather = makeGather();
}

int32_t readRealFile(Handle* h, void* buffer, int32_t count) {
    if (h->ownPosition) return static_cast<int32_t>(ownRead(h, buffer, count));
    return static_cast<int32_t>(osRead(h->fd, buffer, count));
}

int32_t writeRealFile(Handle* h, const void* buffer, int32_t count, bool mayGather) {
    if (h->gather) {
        if (mayGather) {
            const int64_t gathered = gatherWrite(h, buffer, count);
            if (gathered != -2) return static_cast<int32_t>(gathered);
        }
        if (!flushGather(h)) return -1;
    }
    int64_t done = h->ownPosition ? ownWrite(h, buffer, count) : osWrite(h->fd, buffer, count);
    // Even a failed write may have changed some of the file.
    if (h->regular) fileWritten(h->epochSlot);
    return static_cast<int32_t>(done);
}

int32_t seekRealFile(Handle* h, int32_t offset, int32_t origin) {
    int64_t target = h->ownPosition ? ownSeek(h, offset, origin) : osSeek(h->fd, offset, origin);
    // Beyond what the host's 32-bit result can say: the file has moved all
    // the same, as the system's seek left it.
    if (target < 0 || target > std::numeric_limits<int32_t>::max()) return -1;
    return static_cast<int32_t>(target);
}

int closeRealFile(Handle* h) {
    const bool written = !h->gather || finishGather(h);
    freeReadAhead(h->readAhead);
    h->readAhead = nullptr;
    return osClose(h->fd) == 0 && written ? 0 : -1;
}

}  // namespace hostkernel
