// The system's files on POSIX systems (Linux and the like); the build takes
// this file or system_files_windows.cpp, never both.
#include "hosts/common/files/system_files.h"

#include "sgi_version.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace sgihost {

const char kNameSeparators[] = "/";

namespace {

PathFacts factsOfStat(const struct stat& st) {
    PathFacts facts;
    facts.kind = S_ISREG(st.st_mode) ? PathKind::Regular : S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
    facts.identity.device = static_cast<uint64_t>(st.st_dev);
    facts.identity.inode = static_cast<uint64_t>(st.st_ino);
    facts.identity.known = true;
    facts.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    facts.mode = static_cast<unsigned>(st.st_mode & 07777);
    facts.links = static_cast<uint64_t>(st.st_nlink);
    return facts;
}

PathFacts lookUpFailed() {
    PathFacts facts;
    facts.error = errno ? errno : ENOENT;
    return facts;
}

}  // namespace

PathFacts factsOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return lookUpFailed();
    return factsOfStat(st);
}

PathFacts factsOf(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return lookUpFailed();
    return factsOfStat(st);
}


std::string sameNameKey(const std::string& name) { return name; }

std::string resolvedOutputPath(const std::string& path, PathFacts* facts) {
    PathFacts unused;
    if (!facts) facts = &unused;
    *facts = PathFacts();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        *facts = lookUpFailed();
        return path;
    }
    if (!S_ISLNK(st.st_mode)) {
        *facts = factsOfStat(st);
        return path;
    }
    if (stat(path.c_str(), &st) != 0) *facts = lookUpFailed();
    if (facts->error == ELOOP) return path;
    if (facts->error == 0) {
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
    // relative to the folder of its link. (A loop the system found above.)
    std::string at = path;
    for (int step = 0; step < 40; ++step) {
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = readlink(at.c_str(), target.data(), target.size() - 1);
        if (n <= 0) return at;
        std::string next(target.data(), static_cast<size_t>(n));
        at = next[0] == '/' ? next : folderOf(at) + "/" + next;
    }
    facts->error = ELOOP;
    return path;
}

int createTemporary(const std::string& folder, const std::string& stem, std::string* path) {
    std::string name = folder + "/" + temporaryName(stem);
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back(0);
    int fd = mkstemp(buffer.data());
    if (fd >= 0) *path = buffer.data();
    return fd;
}

std::string temporaryFolder() {
    const char* folder = getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

bool replaceFile(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

bool setMode(const std::string& path, unsigned mode) { return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0; }

unsigned defaultFileMode() {
    // umask can only be read by setting it; this runs before any thread is
    // started (the first output of a run), and puts it straight back.
    static const unsigned mode = [] {
        mode_t mask = umask(022);
        umask(mask);
        return 0666u & ~static_cast<unsigned>(mask);
    }();
    return mode;
}

int64_t readAt(int fd, void* buffer, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, static_cast<char*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

int openInputDescriptor(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

std::string systemReason(int error) { return strerror(error); }

IoResult writeFailure(FILE*) { return systemFailure("write failed"); }

void setBinaryMode(FILE*) {}

// ---- descriptors and streams ----------------------------------------------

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
bool nameForSignal(const std::string& path, char* out, size_t bytes) {
    if (path.size() >= bytes) return false;
    memcpy(out, path.c_str(), path.size() + 1);
    return true;
}
void removeFileFromSignal(const char* prepared) { unlink(prepared); }
bool seekStream(FILE* stream, int64_t offset, int whence) { return fseeko(stream, static_cast<off_t>(offset), whence) == 0; }
int64_t streamPosition(FILE* stream) { return static_cast<int64_t>(ftello(stream)); }

// ---- an output's folder, held open ---------------------------------------

FILE* HeldFolder::temporaryStream() {
    if (!stream_ && temporaryFd_ >= 0) {
        // "w+" on a descriptor cuts nothing: the file is as its making left it.
        stream_ = fdopen(temporaryFd_, "w+b");
        if (stream_) giveStreamBuffer(stream_, kStreamBufferBytes, &buffer_);
    }
    return stream_;
}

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

// A file that replaces another keeps what the old one had beside its bytes
// and mode, as cp --preserve and careful editors keep it: its owner and
// group, as far as this user may give them (root both; an owner a group it
// belongs to), its access list (system.posix_acl_access) and its user.*
// attributes. What cannot be kept is let go, and the file still written:
// the owner first, since a change of owner takes set-ID bits, which the
// mode then gives back; the access list after the mode, which it holds.
void keepOwner(const struct stat& old, int fd) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Neither is this user's to give.
    }
}

void keepAttributes(const std::string& oldPath, int fd) {
#if defined(__linux__)
    ssize_t size = llistxattr(oldPath.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<size_t>(size));
    size = llistxattr(oldPath.c_str(), names.data(), names.size());
    for (const char* name = names.data(); size > 0 && name < names.data() + size; name += strlen(name) + 1) {
        if (strncmp(name, "user.", 5) != 0 && strcmp(name, "system.posix_acl_access") != 0) continue;
        ssize_t n = lgetxattr(oldPath.c_str(), name, nullptr, 0);
        if (n < 0) continue;
        std::vector<char> value(static_cast<size_t>(n) + 1);
        n = lgetxattr(oldPath.c_str(), name, value.data(), value.size());
        if (n >= 0) fsetxattr(fd, name, value.data(), static_cast<size_t>(n), 0);
    }
#else
    (void)oldPath;
    (void)fd;
#endif
}

}  // namespace

bool HeldFolder::open(const std::string& folder) {
    folder_ = folder;
    // Held by its path, not opened for reading: a folder one may write in
    // but not list (a drop folder of mode 0733) is held too.
#if defined(O_PATH)
    folderFd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    if (folderFd_ < 0) return false;
    // The name through the descriptor works where /proc shows this
    // process's descriptors as the folders they hold.
    throughFolder_ = procShows(folderFd_);
    if (throughFolder_) folder_ = "/proc/self/fd/" + std::to_string(folderFd_);
    return true;
}

bool HeldFolder::createTemporary(const std::string& stem, bool unnamed) {
#if defined(O_TMPFILE)
    // Linked later through /proc/self/fd: without it, named. A file system
    // without such files refuses them, and the named one is made instead.
    if (unnamed && throughFolder_) {
        temporaryFd_ = openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (temporaryFd_ >= 0) {
            path_ = "/proc/self/fd/" + std::to_string(temporaryFd_);
            return true;
        }
    }
#else
    (void)unnamed;
#endif
    temporaryFd_ = makeNamedIn(folderFd_, stem, &name_);
    if (temporaryFd_ < 0) {
        name_.clear();
        return false;
    }
    path_ = folder_ + "/" + name_;
    return true;
}

// Links the unnamed temporary, through `fd`, under a fresh name for `stem`
// in the folder; false with errno set.
bool HeldFolder::nameTemporary(int fd, const std::string& stem) {
    const std::string through = "/proc/self/fd/" + std::to_string(fd);
    std::string name = temporaryName(stem);
    for (int attempt = 0; attempt < 100; ++attempt) {
        fillRandomLetters(&name);
        if (linkat(AT_FDCWD, through.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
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
    if (fstat(temporaryFd_, &written) != 0) return systemFailure("write failed");
    *size = written.st_size > 0 ? static_cast<uint64_t>(written.st_size) : 0;
    if (!name_.empty() && !stream_ && !throughFolder_) {
        // The module wrote it by name: it must be the one in the held folder.
        struct stat named;
        if (stat(path_.c_str(), &named) != 0 || !sameFile(named, written)) {
            // What the module made in the folder that took the name goes too.
            if (stat(path_.c_str(), &named) == 0) unlink(path_.c_str());
            closeTemporary();
            unlinkat(folderFd_, name_.c_str(), 0);
            name_.clear();
            return IoResult::failure("the output folder was moved or replaced while the file was written");
        }
    }
    // The file the rename replaces: what it has beside its bytes goes to
    // the new one, before the new one has its final name.
    struct stat old;
    const bool replacing = fstatat(folderFd_, name.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode);
    replacedLinks_ = replacing ? static_cast<uint64_t>(old.st_nlink) : 0;
    if (replacing) keepOwner(old, temporaryFd_);
    if (fchmod(temporaryFd_, static_cast<mode_t>(mode)) != 0) return systemFailure("cannot put the file in place");
    if (replacing) keepAttributes(folder_ + "/" + name, temporaryFd_);
    if (name_.empty() && !replacing) {
        // Unnamed, and no file has the name: linked while open, and so
        // under its final name before its close. Every byte went to the
        // file system at the flush; a close that still fails (a network
        // file system's late write) takes the name away again, as long as
        // it is this file's. A file that took the name since fails with
        // EEXIST, to be committed again over it.
        if (linkat(AT_FDCWD, path_.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return systemFailure("cannot put the file in place");
        const int closed = stream_ ? fclose(stream_) : ::close(temporaryFd_);
        const int error = errno;
        stream_ = nullptr;
        temporaryFd_ = -1;
        buffer_.reset();
        if (closed != 0) {
            struct stat there;
            if (fstatat(folderFd_, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, written))
                unlinkat(folderFd_, name.c_str(), 0);
            errno = error;
            return systemFailure("write failed");
        }
        return IoResult();
    }
    // Closed before it takes the name, so that a late write's failure
    // leaves the old file as it was. An unnamed temporary is kept through a
    // second descriptor meanwhile, and given a name only for the rename:
    // a process killed anywhere but between these two steps leaves nothing.
    const int kept = name_.empty() ? fcntl(temporaryFd_, F_DUPFD_CLOEXEC, 0) : -1;
    if (name_.empty() && kept < 0) return systemFailure("cannot put the file in place");
    const int closed = stream_ ? fclose(stream_) : ::close(temporaryFd_);
    stream_ = nullptr;
    temporaryFd_ = kept;
    buffer_.reset();
    if (closed != 0) return systemFailure("write failed");
    if (name_.empty() && !nameTemporary(kept, baseNameOf(name))) return systemFailure("cannot put the file in place");
    if (renameat(folderFd_, name_.c_str(), folderFd_, name.c_str()) != 0) return systemFailure("cannot put the file in place");
    name_.clear();
    closeTemporary();
    return IoResult();
}

void HeldFolder::removeTemporary() {
    closeTemporary();
    if (!name_.empty()) unlinkat(folderFd_, name_.c_str(), 0);
    name_.clear();
}

// ---- names, text and the console ------------------------------------------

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
            entries->push_back(
                {name, entry->d_type == DT_REG ? PathKind::Regular : PathKind::Folder, false, name[0] == '.'});
            errno = 0;
            continue;
        }
#endif
        struct stat st;
        const std::string full = path + "/" + name;
        entries->push_back(
            {name, factsOf(full).kind, lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode), name[0] == '.'});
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

// ---- shared libraries ----------------------------------------------------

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

// ---- mapped files ----------------------------------------------------------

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

}  // namespace sgihost
