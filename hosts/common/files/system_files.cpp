// rand_s, the system's random numbers, is declared only when asked for
// before <stdlib.h>.
#if defined(_WIN32)
#define _CRT_RAND_S
#endif

#include "hosts/common/files/system_files.h"

#include "sgi_version.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include "host/file_names.h"
#else
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#endif

namespace sgihost {

namespace {

#if defined(_WIN32)
PathFacts factsOfHandle(HANDLE handle, PathKind kind, uint64_t size, unsigned mode) {
    PathFacts facts;
    facts.kind = kind;
    facts.size = size;
    facts.mode = mode;
    BY_HANDLE_FILE_INFORMATION info;
    if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info)) {
        facts.identity.device = info.dwVolumeSerialNumber;
        facts.identity.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        facts.identity.known = true;
    }
    return facts;
}

PathKind kindOf(unsigned short mode) {
    if (mode & _S_IFDIR) return PathKind::Folder;
    if (mode & _S_IFREG) return PathKind::Regular;
    return PathKind::Other;
}
#else
PathFacts factsOfStat(const struct stat& st) {
    PathFacts facts;
    facts.kind = S_ISREG(st.st_mode) ? PathKind::Regular : S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
    facts.identity.device = static_cast<uint64_t>(st.st_dev);
    facts.identity.inode = static_cast<uint64_t>(st.st_ino);
    facts.identity.known = true;
    facts.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    facts.mode = static_cast<unsigned>(st.st_mode & 07777);
    return facts;
}
#endif

}  // namespace

#if defined(_WIN32)

// Through a handle that asks for no access, which any file gives, even one
// that another program holds open without sharing it.
PathFacts factsOf(const std::string& path) {
    const std::wstring name = filenames::systemName(path.c_str());
    if (name.empty()) return PathFacts();
    HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return PathFacts();
    PathFacts facts;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
        const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
        facts = factsOfHandle(handle, folder ? PathKind::Folder : disk ? PathKind::Regular : PathKind::Other,
                              (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                              (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666);
    } else {
        facts.kind = GetFileType(handle) == FILE_TYPE_DISK ? PathKind::Regular : PathKind::Other;
    }
    CloseHandle(handle);
    return facts;
}

PathFacts factsOf(int fd) {
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0) return PathFacts();
    return factsOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), kindOf(st.st_mode),
                         st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0,
                         static_cast<unsigned>(st.st_mode & 0777));
}

#else

PathFacts factsOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return PathFacts();
    return factsOfStat(st);
}

PathFacts factsOf(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return PathFacts();
    return factsOfStat(st);
}

#endif

std::string folderOf(const std::string& path) {
#if defined(_WIN32)
    size_t slash = path.find_last_of("/\\");
#else
    size_t slash = path.rfind('/');
#endif
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
#if defined(_WIN32)
    size_t slash = path.find_last_of("/\\");
#else
    size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string resolvedOutputPath(const std::string& path, PathFacts* facts) {
    PathFacts unused;
    if (!facts) facts = &unused;
#if defined(_WIN32)
    *facts = factsOf(path);
    return path;
#else
    struct stat st;
    *facts = PathFacts();
    if (lstat(path.c_str(), &st) != 0) return path;
    if (!S_ISLNK(st.st_mode)) {
        *facts = factsOfStat(st);
        return path;
    }
    if (stat(path.c_str(), &st) == 0) {
        *facts = factsOfStat(st);
        // A link to a pipe or device (/dev/stdout) is opened by its name.
        if (!S_ISREG(st.st_mode)) return path;
        char* real = realpath(path.c_str(), nullptr);
        if (!real) return path;
        std::string resolved = real;
        free(real);
        return resolved;
    }
    // A link to a file not yet made: where the file will be. Each target is
    // relative to the folder of its link; a loop ends after a fixed number
    // of steps, and the create then fails.
    std::string at = path;
    for (int step = 0; step < 40; ++step) {
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = readlink(at.c_str(), target.data(), target.size() - 1);
        if (n <= 0) return at;
        std::string next(target.data(), static_cast<size_t>(n));
        at = next[0] == '/' ? next : folderOf(at) + "/" + next;
    }
    return at;
#endif
}

std::string temporaryName(const std::string& stem) {
    static const char kSuffix[] = ".sgihost-XXXXXX";
    constexpr size_t kLongestName = 255;  // NAME_MAX of the usual file systems, and Windows'
    const size_t room = kLongestName - 1 - (sizeof kSuffix - 1);
    size_t keep = stem.size();
    if (keep > room) {
        keep = room;
        // Not inside a UTF-8 sequence: its continuation bytes are 10xxxxxx.
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    }
    return "." + stem.substr(0, keep) + kSuffix;
}

int createTemporary(const std::string& folder, const std::string& stem, std::string* path) {
    std::string name = folder + "/" + temporaryName(stem);
#if defined(_WIN32)
    // Six letters and digits of the system's random numbers, again while
    // the name is taken; made in the UTF-8 name, which stays the one the
    // rest of the host knows it by.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (size_t i = name.size() - 6; i < name.size(); ++i) {
            unsigned int random = 0;
            rand_s(&random);
            name[i] = kLetters[random % 36];
        }
        int fd = filenames::openDescriptor(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            *path = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
#else
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back(0);
    int fd = mkstemp(buffer.data());
    if (fd >= 0) *path = buffer.data();
    return fd;
#endif
}

std::string temporaryFolder() {
#if defined(_WIN32)
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH + 1) return ".";
    std::string folder = filenames::utf8OfWide(buffer, n);
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
#else
    const char* folder = getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
#endif
}

bool replaceFile(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    // One rename, which happens whole or not at all, as rename() on POSIX,
    // and reaches the disk before it returns. (ReplaceFileW would keep the
    // old file's attributes and access list, but it takes several steps,
    // fails where no file has the name yet, and can leave the old file
    // moved aside under a name of its own when a later step fails.)
    if (MoveFileExW(filenames::systemName(from.c_str()).c_str(), filenames::systemName(to.c_str()).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = filenames::errnoOf(GetLastError());
    return false;
#else
    return rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool setMode(const std::string& path, unsigned mode) {
#if defined(_WIN32)
    return _wchmod(filenames::systemName(path.c_str()).c_str(), (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD) == 0;
#else
    return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
#endif
}

unsigned defaultFileMode() {
#if defined(_WIN32)
    return 0666;
#else
    // umask can only be read by setting it; this runs before any thread is
    // started (the first output of a run), and puts it straight back.
    static const unsigned mode = [] {
        mode_t mask = umask(022);
        umask(mask);
        return 0666u & ~static_cast<unsigned>(mask);
    }();
    return mode;
#endif
}

int64_t readAt(int fd, void* buffer, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
#if defined(_WIN32)
        // The C runtime's move and read: a read given its offset goes
        // through the Wine server, at some 50 us a call, where these two
        // cost 2 us. The descriptor is the reader's alone.
        if (_lseeki64(fd, static_cast<int64_t>(offset + done), SEEK_SET) < 0) return -1;
        size_t want = count - done;
        int n = _read(fd, static_cast<char*>(buffer) + done, want > 0x40000000u ? 0x40000000u : static_cast<unsigned>(want));
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
#else
        ssize_t n = pread(fd, static_cast<char*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
#endif
    }
    return static_cast<int64_t>(done);
}

IoResult readHead(const std::string& path, void* buffer, size_t count, size_t* got) {
    *got = 0;
#if defined(_WIN32)
    const int fd = filenames::openDescriptor(path.c_str(), _O_RDONLY | _O_BINARY, 0);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0) return systemFailure("cannot open file");
    IoResult result;
    while (*got < count) {
        const int64_t n = readSome(fd, static_cast<char*>(buffer) + *got, count - *got);
        if (n < 0) result = systemFailure("cannot read file");
        if (n <= 0) break;
        *got += static_cast<size_t>(n);
    }
    closeDescriptor(fd);
    return result;
}

std::string createFailureReason(const std::string& path, int error) {
    std::string folder = folderOf(path);
    PathFacts facts = factsOf(folder);
    if (error == ENOENT && facts.kind == PathKind::Missing) return "no folder " + folder;
    if (error == ENOTDIR || (error == ENOENT && facts.kind != PathKind::Folder)) return folder + " is not a folder";
    if (error == EACCES || error == EPERM) return "no permission to write in " + folder;
    return systemReason(error);
}

std::string systemReason(int error) {
#if defined(_WIN32)
    // A sharing violation (host/file_names.h); the runtime's own words for
    // EBUSY say nothing a user can act on.
    if (error == EBUSY) return "the file is in use by another program";
#endif
    return strerror(error);
}

void setBinaryMode(FILE* stream) {
#if defined(_WIN32)
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

// ---- descriptors and streams ----------------------------------------------

#if defined(_WIN32)

// Standard input in binary mode: text mode would end the picture at its
// first byte 0x1A and change its line ends.
int openStreamInput(const std::string& name, int) {
    if (name != "-") return filenames::openDescriptor(name.c_str(), _O_RDONLY | _O_BINARY, 0);
    int fd = _dup(_fileno(stdin));
    if (fd >= 0) _setmode(fd, _O_BINARY);
    return fd;
}
int64_t readSome(int fd, void* buffer, size_t count) {
    return _read(fd, buffer, count > 0x40000000u ? 0x40000000u : static_cast<unsigned>(count));
}
int64_t writeSome(int fd, const void* buffer, size_t count) {
    return _write(fd, buffer, count > 0x40000000u ? 0x40000000u : static_cast<unsigned>(count));
}
int closeDescriptor(int fd) { return _close(fd); }
bool isTerminal(int fd) { return _isatty(fd) != 0; }
bool isTerminal(FILE* stream) { return isTerminal(_fileno(stream)); }
PathFacts factsOfStandardInput() { return factsOf(_fileno(stdin)); }
PathFacts factsOfStandardOutput() { return factsOf(_fileno(stdout)); }
// From the console's control handler, on a thread of its own while the
// others go on: no allocation, the name's wide form made in place. A file
// still open (the module's, the writers') goes when its last handle does,
// at the end of the process: every file the host opens is shared for
// deletion.
void removeFileFromSignal(const char* path) {
    static wchar_t name[32768], full[32768 + 4];
    const int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, name, 32768);
    if (n <= 0) return;
    wcscpy(full, L"\\\\?\\");
    const DWORD got = GetFullPathNameW(name, 32768, full + 4, nullptr);
    if (got > 0 && got < 32768 && wcsncmp(full + 4, L"\\\\", 2) != 0) {
        DeleteFileW(full);
        return;
    }
    DeleteFileW(name);
}
bool seekStream(FILE* stream, int64_t offset, int whence) { return _fseeki64(stream, offset, whence) == 0; }
int64_t streamPosition(FILE* stream) { return _ftelli64(stream); }

#else

// A FIFO opened for reading waits for a writer as long as it takes; opened
// without waiting it is ready at once, and a bounded poll then waits for the
// first bytes (or the writer's end). The descriptor then blocks as usual.
int openStreamInput(const std::string& name, int fifoWaitSeconds) {
    if (name == "-") return dup(STDIN_FILENO);
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fd;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        pollfd wait = {fd, POLLIN, 0};
        int ready;
        do ready = poll(&wait, 1, fifoWaitSeconds * 1000);
        while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            ::close(fd);
            errno = ETIMEDOUT;
            return -1;
        }
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}
int64_t readSome(int fd, void* buffer, size_t count) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, count);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}
int64_t writeSome(int fd, const void* buffer, size_t count) {
    for (;;) {
        ssize_t n = ::write(fd, buffer, count);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}
int closeDescriptor(int fd) { return ::close(fd); }
bool isTerminal(int fd) { return isatty(fd) != 0; }
bool isTerminal(FILE* stream) { return isTerminal(fileno(stream)); }
PathFacts factsOfStandardInput() { return factsOf(STDIN_FILENO); }
PathFacts factsOfStandardOutput() { return factsOf(STDOUT_FILENO); }
void removeFileFromSignal(const char* path) { unlink(path); }
bool seekStream(FILE* stream, int64_t offset, int whence) { return fseeko(stream, static_cast<off_t>(offset), whence) == 0; }
int64_t streamPosition(FILE* stream) { return static_cast<int64_t>(ftello(stream)); }

#endif

// ---- an output's folder, held open ---------------------------------------

void giveStreamBuffer(FILE* stream, size_t bytes, std::unique_ptr<char[]>* buffer) {
    buffer->reset(new (std::nothrow) char[bytes]);
    if (*buffer && setvbuf(stream, buffer->get(), _IOFBF, bytes) != 0) buffer->reset();
}

HeldFolder::~HeldFolder() {
    closeTemporary();
#if !defined(_WIN32)
    if (fd_ >= 0) ::close(fd_);
#endif
}

void HeldFolder::closeTemporary() {
    if (stream_) fclose(stream_);
    else if (file_ >= 0) closeDescriptor(file_);
    stream_ = nullptr;
    file_ = -1;
    buffer_.reset();
}

FILE* HeldFolder::temporaryStream() {
    if (!stream_ && file_ >= 0) {
#if defined(_WIN32)
        stream_ = _fdopen(file_, "w+b");
#else
        // "w+" on a descriptor cuts nothing: the file is as its making left it.
        stream_ = fdopen(file_, "w+b");
#endif
        if (stream_) giveStreamBuffer(stream_, kStreamBufferBytes, &buffer_);
    }
    return stream_;
}

bool HeldFolder::copyTemporaryTo(FILE* out) {
    if (file_ < 0 || (stream_ && fflush(stream_) != 0)) return false;
    std::vector<char> buffer(size_t(1) << 20);
    for (uint64_t at = 0;;) {
        const int64_t n = readAt(file_, buffer.data(), buffer.size(), at);
        if (n < 0) return false;
        if (n > 0 && fwrite(buffer.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
            if (!errno) errno = EIO;
            return false;
        }
        if (static_cast<size_t>(n) < buffer.size()) break;
        at += static_cast<uint64_t>(n);
    }
    if (fflush(out) != 0) {
        if (!errno) errno = EIO;
        return false;
    }
    return true;
}

#if !defined(_WIN32)

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether /proc shows this process's descriptors as the files they hold,
// as it does once it does at all: asked of the first folder held.
enum class ProcNames { Unknown, Work, Fail };
std::atomic<ProcNames> procNames{ProcNames::Unknown};

bool procShows(int fd) {
    ProcNames known = procNames.load(std::memory_order_relaxed);
    if (known != ProcNames::Unknown) return known == ProcNames::Work;
    struct stat held, named;
    const std::string through = "/proc/self/fd/" + std::to_string(fd);
    const bool work = fstat(fd, &held) == 0 && stat(through.c_str(), &named) == 0 && sameFile(held, named);
    procNames.store(work ? ProcNames::Work : ProcNames::Fail, std::memory_order_relaxed);
    return work;
}

// The six letters of a temporary's name. O_EXCL, not these, keeps two makers
// apart; they only make a clash unlikely, and a clash is tried again.
void fillRandomLetters(std::string* name) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<uint64_t> made{0};
    thread_local uint64_t state = 0;
    if (state == 0) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        state = (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
                (static_cast<uint64_t>(getpid()) << 40) ^ reinterpret_cast<uintptr_t>(&state) ^
                made.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
    }
    // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (size_t i = name->size() - 6; i < name->size(); ++i, z /= 62) (*name)[i] = kLetters[z % 62];
}

// A new file of a fresh name for `stem` in the folder, made through its
// descriptor; -1 with errno set.
int makeNamedIn(int folder, const std::string& stem, std::string* name) {
    *name = temporaryName(stem);
    for (int attempt = 0; attempt < 100; ++attempt) {
        fillRandomLetters(name);
        const int fd = openat(folder, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

bool HeldFolder::open(const std::string& folder) {
    folder_ = folder;
    // Held by its path, not opened for reading: a folder one may write in
    // but not list (a drop folder of mode 0733) is held too.
#if defined(O_PATH)
    fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    if (fd_ < 0) return false;
    // The name through the descriptor works where /proc shows this
    // process's descriptors as the folders they hold.
    throughFolder_ = procShows(fd_);
    if (throughFolder_) folder_ = "/proc/self/fd/" + std::to_string(fd_);
    return true;
}

bool HeldFolder::createTemporary(const std::string& stem, bool unnamed) {
#if defined(O_TMPFILE)
    // Linked later through /proc/self/fd: without it, named. A file system
    // without such files refuses them, and the named one is made instead.
    if (unnamed && throughFolder_) {
        file_ = openat(fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (file_ >= 0) {
            path_ = "/proc/self/fd/" + std::to_string(file_);
            return true;
        }
    }
#else
    (void)unnamed;
#endif
    file_ = makeNamedIn(fd_, stem, &name_);
    if (file_ < 0) {
        name_.clear();
        return false;
    }
    path_ = folder_ + "/" + name_;
    return true;
}

bool HeldFolder::nameTemporary(const std::string& stem) {
    std::string name = temporaryName(stem);
    for (int attempt = 0; attempt < 100; ++attempt) {
        fillRandomLetters(&name);
        if (linkat(AT_FDCWD, path_.c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            name_ = name;
            path_ = folder_ + "/" + name_;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

IoResult HeldFolder::commitTemporary(const std::string& name, unsigned mode, uint64_t* size) {
    if (stream_ && (fflush(stream_) != 0 || ferror(stream_))) return systemFailure("write failed");
    struct stat written;
    if (fstat(file_, &written) != 0) return systemFailure("write failed");
    *size = written.st_size > 0 ? static_cast<uint64_t>(written.st_size) : 0;
    if (name_.empty()) {
        // Unnamed: linked while open, and so under its final name before
        // its close. Every byte went to the file system at the flush; a
        // close that still fails (a network file system's late write)
        // takes the name away again, as long as it is this file's.
        if (fchmod(file_, static_cast<mode_t>(mode)) != 0) return systemFailure("cannot put the file in place");
        if (linkat(AT_FDCWD, path_.c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return systemFailure("cannot put the file in place");
        const int closed = stream_ ? fclose(stream_) : ::close(file_);
        const int error = errno;
        stream_ = nullptr;
        file_ = -1;
        buffer_.reset();
        if (closed != 0) {
            struct stat there;
            if (fstatat(fd_, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, written))
                unlinkat(fd_, name.c_str(), 0);
            errno = error;
            return systemFailure("write failed");
        }
        return IoResult();
    }
    if (!stream_ && !throughFolder_) {
        // The module wrote it by name: it must be the one in the held folder.
        struct stat named;
        if (stat(path_.c_str(), &named) != 0 || !sameFile(named, written)) {
            // What the module made in the folder that took the name goes too.
            if (stat(path_.c_str(), &named) == 0) unlink(path_.c_str());
            closeTemporary();
            unlinkat(fd_, name_.c_str(), 0);
            name_.clear();
            return IoResult::failure("the output folder was moved or replaced while the file was written");
        }
    }
    if (fchmod(file_, static_cast<mode_t>(mode)) != 0) return systemFailure("cannot put the file in place");
    const int closed = stream_ ? fclose(stream_) : ::close(file_);
    stream_ = nullptr;
    file_ = -1;
    buffer_.reset();
    if (closed != 0) return systemFailure("write failed");
    if (renameat(fd_, name_.c_str(), fd_, name.c_str()) != 0) return systemFailure("cannot put the file in place");
    name_.clear();
    return IoResult();
}

void HeldFolder::removeTemporary() {
    closeTemporary();
    if (!name_.empty()) unlinkat(fd_, name_.c_str(), 0);
    name_.clear();
}

#else

// By name: the folder's name is looked up again for every step.
bool HeldFolder::open(const std::string& folder) {
    folder_ = folder;
    return true;
}

bool HeldFolder::createTemporary(const std::string& stem, bool) {
    file_ = sgihost::createTemporary(folder_, stem, &path_);
    if (file_ < 0) return false;
    name_ = baseNameOf(path_);
    return true;
}

bool HeldFolder::nameTemporary(const std::string&) {
    errno = EINVAL;  // every temporary here has a name
    return false;
}

IoResult HeldFolder::commitTemporary(const std::string& name, unsigned mode, uint64_t* size) {
    if (stream_ && (fflush(stream_) != 0 || ferror(stream_))) return systemFailure("write failed");
    struct _stat64 st;
    *size = file_ >= 0 && _fstat64(file_, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // Closed before it is moved: the mode and the move go by name.
    const int closed = stream_ ? fclose(stream_) : file_ >= 0 ? closeDescriptor(file_) : 0;
    stream_ = nullptr;
    file_ = -1;
    buffer_.reset();
    if (closed != 0) return systemFailure("write failed");
    if (!setMode(path_, mode) || !replaceFile(path_, folder_ + "/" + name))
        return systemFailure("cannot put the file in place");
    name_.clear();
    return IoResult();
}

void HeldFolder::removeTemporary() {
    closeTemporary();
    if (!name_.empty()) removeFile(path_);
    name_.clear();
}

#endif

// ---- names, text and the console ------------------------------------------

#if defined(_WIN32)

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) {
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        return args;
    }
    for (int i = 1; i < count; ++i) args.push_back(filenames::utf8OfWide(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    return args;
}

std::string environmentValue(const char* name) {
    const std::wstring wide = filenames::wideOfUtf8(name, strlen(name));
    const wchar_t* value = wide.empty() ? nullptr : _wgetenv(wide.c_str());
    return value ? filenames::utf8OfWide(value, wcslen(value)) : std::string();
}

FILE* openFile(const std::string& path, const char* mode) {
    const bool plus = strchr(mode, '+') != nullptr;
    int flags = _O_BINARY;
    if (mode[0] == 'r')
        flags |= plus ? _O_RDWR : _O_RDONLY;
    else
        flags |= (plus ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_TRUNC;
    const int fd = filenames::openDescriptor(path.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    FILE* stream = _fdopen(fd, mode);
    if (!stream) _close(fd);
    return stream;
}

bool removeFile(const std::string& path) {
    if (DeleteFileW(filenames::systemName(path.c_str()).c_str())) return true;
    errno = filenames::errnoOf(GetLastError());
    return false;
}

std::filesystem::path pathOfName(const std::string& name) { return std::filesystem::u8path(name); }
std::string nameOfPath(const std::filesystem::path& path) { return path.generic_u8string(); }

bool listFolder(const std::string& path, std::vector<FolderEntry>* entries) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(filenames::systemName((path + "/*").c_str()).c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        errno = filenames::errnoOf(GetLastError());
        return false;
    }
    do {
        const std::string name = filenames::utf8OfWide(found.cFileName, wcslen(found.cFileName));
        if (name == "." || name == "..") continue;
        const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entries->push_back({name, folder ? PathKind::Folder : PathKind::Regular,
                            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        errno = filenames::errnoOf(error);
        return false;
    }
    return true;
}

bool makeFolders(const std::string& path) {
    // Each folder from the top down; those that are there already stay.
    for (size_t at = path.find_first_of("/\\", 1);; at = path.find_first_of("/\\", at + 1)) {
        const std::string part = path.substr(0, at);
        if (!part.empty() && part.back() != ':' && part.back() != '/' && part.back() != '\\' &&
            !CreateDirectoryW(filenames::systemName(part.c_str()).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = filenames::errnoOf(GetLastError());
            return false;
        }
        if (at == std::string::npos) return true;
    }
}

bool writeToConsole(FILE* stream, const std::string& text) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
    fflush(stream);
    // Bytes that are not UTF-8 (a name's, in a message) show as U+FFFD.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return true;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    for (size_t done = 0; done < wide.size();) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(wide.size() - done > 16384 ? 16384 : wide.size() - done);
        if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) break;
        done += written;
    }
    return true;
}

namespace {

// The names Windows keeps for devices, in any case and with any extension
// ("nul.png" is the null device too).
bool isDeviceName(std::string stem) {
    for (char& c : stem) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (stem == device) return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}

}  // namespace

IoResult checkOutputName(const std::string& path) {
    const std::string base = baseNameOf(path);
    if (base.empty() || base == "." || base == "..") return IoResult();
    const std::string stem = base.substr(0, base.find('.'));
    if (isDeviceName(stem))
        return IoResult::failure("cannot create file: " + stem + " is the name of a device on Windows, not of a file");
    if (base.back() == '.' || base.back() == ' ')
        return IoResult::failure("cannot create file: Windows takes no file name that ends in a dot or a space");
    // A file that another program holds open without sharing it can be
    // neither written nor replaced: said now, before anything is read.
    HANDLE handle = CreateFileW(filenames::systemName(path.c_str()).c_str(), DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    } else if (GetLastError() == ERROR_SHARING_VIOLATION || GetLastError() == ERROR_LOCK_VIOLATION) {
        return IoResult::failure("cannot create file: " + systemReason(EBUSY));
    }
    return IoResult();
}

namespace {

void (*interruptionCleaner)() = nullptr;

BOOL WINAPI onControlEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (interruptionCleaner) interruptionCleaner();
            break;
        default: break;
    }
    // Not handled: the next handler, and at last the system's, which ends the process.
    return FALSE;
}

}  // namespace

void onConsoleInterruption(void (*removeAll)()) {
    interruptionCleaner = removeAll;
    SetConsoleCtrlHandler(onControlEvent, TRUE);
}

#else

std::vector<std::string> commandLineArguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

std::string environmentValue(const char* name) {
    const char* value = getenv(name);
    return value ? value : std::string();
}

FILE* openFile(const std::string& path, const char* mode) { return fopen(path.c_str(), mode); }

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

std::filesystem::path pathOfName(const std::string& name) { return std::filesystem::path(name); }
std::string nameOfPath(const std::filesystem::path& path) { return path.string(); }

bool listFolder(const std::string& path, std::vector<FolderEntry>* entries) {
    DIR* folder = opendir(path.c_str());
    if (!folder) return false;
    errno = 0;
    while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The kind the folder's entry gives (most file systems give one)
        // spares two look-ups a file; a link is followed to its file's.
#if defined(DT_REG)
        if (entry->d_type == DT_REG || entry->d_type == DT_DIR) {
            entries->push_back({name, entry->d_type == DT_REG ? PathKind::Regular : PathKind::Folder, false});
            errno = 0;
            continue;
        }
#endif
        struct stat st;
        const std::string full = path + "/" + name;
        entries->push_back({name, factsOf(full).kind, lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)});
        errno = 0;
    }
    const int error = errno;
    closedir(folder);
    errno = error;
    return error == 0;
}

bool makeFolders(const std::string& path) {
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (!part.empty() && part.back() != '/' && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) return true;
    }
}

bool writeToConsole(FILE*, const std::string&) { return false; }

IoResult checkOutputName(const std::string&) { return IoResult(); }

void onConsoleInterruption(void (*)()) {}

#endif

// ---- shared libraries ----------------------------------------------------

#if defined(_WIN32)

IoResult openSharedLibrary(const std::string& path, void** library) {
    HMODULE loaded = LoadLibraryW(filenames::systemName(path.c_str()).c_str());
    *library = reinterpret_cast<void*>(loaded);
    if (!loaded) return IoResult::failure("LoadLibrary failed with error " + std::to_string(GetLastError()));
    return IoResult();
}

void* sharedLibrarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeSharedLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

const char* moduleFileName() { return "sgifilter.dll"; }

std::string executableFolder() {
    static wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    if (n == 0 || n >= 32768) return std::string();
    std::string s = filenames::utf8OfWide(path, n);
    size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

#else

IoResult openSharedLibrary(const std::string& path, void** library) {
    // The library of the module's own folder that it needs (the loader's,
    // which its RUNPATH names), opened by its full name first where it is
    // there: the dynamic loader then finds it loaded, rather than search the
    // RUNPATH's folder and its hardware subfolders for it, a failed open
    // and stat for each. Never closed, as the module's own need of it
    // would not close it either.
    const std::string companion = folderOf(path) + "/libsgiloader.so." + std::to_string(SGI_VERSION_MAJOR);
    if (factsOf(companion).kind == PathKind::Regular) dlopen(companion.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_LOCAL: the host toolkit sees only what it looks up, as on Windows.
    *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!*library) {
        const char* why = dlerror();
        return IoResult::failure(why ? why : "dlopen failed");
    }
    return IoResult();
}

void* sharedLibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

void closeSharedLibrary(void* library) { dlclose(library); }

const char* moduleFileName() { return "libsgifilter.so"; }

std::string executableFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    std::string s(path, static_cast<size_t>(n));
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

#endif

// ---- mapped files ----------------------------------------------------------

#if defined(_WIN32)

MappedFile::~MappedFile() {}
bool MappedFile::map(int, uint64_t) { return false; }
bool MappedFile::copyOut(uint64_t, void*, size_t) const { return false; }

#else

namespace {

// The copy under way on this thread, where a bus error jumps back to.
// Volatile, and fenced around the copy: the compiler sees that memcpy
// never reads it and would drop the stores around the call.
thread_local sigjmp_buf* volatile busGuard = nullptr;
struct sigaction previousBusAction;

void onBusError(int signal, siginfo_t* info, void* context) {
    if (busGuard) siglongjmp(*busGuard, 1);
    // Not a mapped file's: what the signal would have done without us.
    if (previousBusAction.sa_flags & SA_SIGINFO) {
        if (previousBusAction.sa_sigaction) return previousBusAction.sa_sigaction(signal, info, context);
    } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        return previousBusAction.sa_handler(signal);
    }
    // The default: the fault comes again once this returns, and ends the
    // process as it would have.
    sigaction(SIGBUS, &previousBusAction, nullptr);
}

void catchBusErrors() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = onBusError;
        // Not blocked while it runs, so that the jump out of it leaves the
        // signal as it was.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previousBusAction);
    });
}

}  // namespace

MappedFile::~MappedFile() {
    if (base_) munmap(const_cast<uint8_t*>(base_), static_cast<size_t>(size_));
}

bool MappedFile::map(int fd, uint64_t bytes) {
    if (base_ || bytes == 0 || bytes > SIZE_MAX) return false;
    catchBusErrors();
    int flags = MAP_SHARED;
#if defined(MAP_POPULATE)
    flags |= MAP_POPULATE;  // every page at once, rather than a fault a page
#endif
    void* at = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ, flags, fd, 0);
    if (at == MAP_FAILED) return false;
    base_ = static_cast<const uint8_t*>(at);
    size_ = bytes;
    return true;
}

bool MappedFile::copyOut(uint64_t offset, void* to, size_t count) const {
    if (!base_ || offset > size_ || count > size_ - offset) return false;
    sigjmp_buf jump;
    sigjmp_buf* const outer = busGuard;
    if (sigsetjmp(jump, 0)) {
        busGuard = outer;
        return false;
    }
    busGuard = &jump;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    memcpy(to, base_ + offset, count);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    busGuard = outer;
    return true;
}

#endif

}  // namespace sgihost
