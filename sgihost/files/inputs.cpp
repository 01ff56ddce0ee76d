/*
 * Turns whatever the user names as input into a path that can be opened again and again. A regular
 * file is used where it is, while standard input, FIFOs and devices are copied to a temporary file
 * that the InputFile removes when it is destroyed. The small functions at the top hide the
 * differences between Windows and POSIX descriptors from that copying. InputFile::open must
 * succeed before path and size mean anything.
 */
#include "tools/inputs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sgihost {

namespace {

#if defined(_WIN32)
// Standard input in binary mode: text mode would end the picture at its
// first byte 0x1A and change its line ends.
int openStream(const std::string& name) {
    if (name != "-") return _open(name.c_str(), _O_RDONLY | _O_BINARY);
    // A duplicate, so that closing it after the copy leaves the process's own standard input open.
    int fd = _dup(_fileno(stdin));
    if (fd >= 0) _setmode(fd, _O_BINARY);
    return fd;
}
bool isTerminal(int fd) { return _isatty(fd) != 0; }
int64_t readSome(int fd, void* buffer, size_t count) { return _read(fd, buffer, static_cast<unsigned>(count)); }
int64_t writeSome(int fd, const void* buffer, size_t count) { return _write(fd, buffer, static_cast<unsigned>(count)); }
int closeFile(int fd) { return _close(fd); }
#else
// How long a FIFO that nobody writes to is waited for: long enough for a
// writer started after sgihost, not for ever.
int fifoWaitSeconds() {
    // Unset, empty, zero, negative or non-numeric settings all give 10: "abc" becomes 0 in atoi
    // and so 10, while "3" gives 3.
    const char* setting = getenv("SGIHOST_FIFO_TIMEOUT");
    int seconds = setting && *setting ? atoi(setting) : 10;
    return seconds > 0 ? seconds : 10;
}

// A FIFO opened for reading waits for a writer as long as it takes; opened
// without waiting it is ready at once, and a bounded poll then waits for the
// first bytes (or the writer's end). The descriptor then blocks as usual.
int openStream(const std::string& name) {
    if (name == "-") return dup(STDIN_FILENO);
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fd;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        pollfd wait = {fd, POLLIN, 0};
        int ready;
        // A signal restarts the wait at its full length.
        do ready = poll(&wait, 1, fifoWaitSeconds() * 1000);
        while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            ::close(fd);
            // Set after the close, which could change errno; InputFile::open gives this value a
            // message of its own.
            errno = ETIMEDOUT;
            return -1;
        }
    }
    // Without this, a read that finds a slow writer's pipe empty for a moment would fail with
    // EAGAIN instead of waiting.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}
bool isTerminal(int fd) { return isatty(fd) != 0; }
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
int closeFile(int fd) { return ::close(fd); }
#endif

}  // namespace

InputFile::~InputFile() {
    // spool_ is empty for a regular file, so the user's own file is never removed.
    if (!spool_.empty()) remove(spool_.c_str());
}

IoResult InputFile::open(const std::string& name) {
    const bool standardInput = name == "-";
    shownName_ = standardInput ? "standard input" : name;
    path_ = name;
    // Standard input starts with default facts, whose kind is Missing, so it is always copied,
    // even when redirected from a regular file.
    facts_ = standardInput ? PathFacts() : factsOf(name);
    if (facts_.kind == PathKind::Folder) return IoResult::failure("cannot open file: it is a folder");
    if (facts_.kind == PathKind::Regular) {
        size_ = facts_.size;
        return IoResult();
    }
    if (!standardInput && facts_.kind == PathKind::Missing) {
        errno = ENOENT;
        return systemFailure("cannot open file");
    }
    int in = openStream(name);
    if (in < 0 && errno == ETIMEDOUT) return IoResult::failure("nothing was written to the FIFO");
    if (in < 0) return systemFailure("cannot open file");
    if (standardInput) facts_ = factsOf(in);
    if (isTerminal(in)) {
        closeFile(in);
        return IoResult::failure("cannot read a picture from a terminal");
    }
    int out = createTemporary(temporaryFolder(), "input", &spool_);
    if (out < 0) {
        // The message is made before closeFile, which could overwrite errno.
        IoResult failed = systemFailure("cannot make a temporary copy");
        closeFile(in);
        return failed;
    }
    spoolName_ = RegisteredTemporary(spool_);
    std::vector<char> buffer(1 << 20);
    IoResult result;
    for (;;) {
        int64_t n = readSome(in, buffer.data(), buffer.size());
        if (n < 0) {
            result = systemFailure("cannot read file");
            break;
        }
        if (n == 0) break;
        // A write may take only part of the block: of 1048576 bytes it might take 65536, and the
        // next turn goes on from there.
        for (int64_t done = 0; done < n;) {
            int64_t w = writeSome(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w <= 0) {
                result = systemFailure("cannot make a temporary copy");
                break;
            }
            done += w;
        }
        // The break above leaves only the inner loop; this one ends the copying.
        if (!result.ok) break;
        size_ += static_cast<uint64_t>(n);
    }
    closeFile(in);
    // Some write errors show only at close. An earlier failure keeps its own message.
    if (closeFile(out) != 0 && result.ok) result = systemFailure("cannot make a temporary copy");
    path_ = spool_;
    return result;
}

PathFacts inputFacts(const std::string& name) {
#if defined(_WIN32)
    return name == "-" ? factsOf(_fileno(stdin)) : factsOf(name);
#else
    return name == "-" ? factsOf(STDIN_FILENO) : factsOf(name);
#endif
}

bool InputSet::contains(const FileIdentity& identity) const {
    for (const FileIdentity& i : identities_)
        if (i == identity) return true;
    return false;
}

}  // namespace sgihost
