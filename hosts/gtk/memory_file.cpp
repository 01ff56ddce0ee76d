/*
 * Gathers bytes into a memfd and gives them back by offset or under a /proc/self/fd name. create()
 * comes first, since the writes and reads work on fd_. append() holds small pieces in pending_, so
 * flush() has to run before the file is read, by name or through readAt().
 */
#include "hosts/gtk/memory_file.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include "hosts/common/files/system_files.h"

namespace sgipixbuf {

namespace {

// A loader fed one byte at a time makes one system call per 64 KiB.
constexpr size_t kGather = 64 * 1024;

bool writeAll(int fd, const uint8_t* data, size_t count) {
    while (count > 0) {
        // write() may take part of the data, so the rest is offered again; 0 counts as a failure,
        // or the loop might never end.
        ssize_t n = write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

MemoryFile::~MemoryFile() { close(); }

sgihost::IoResult MemoryFile::create() {
    close();
    fd_ = memfd_create("sgi-pixbuf", MFD_CLOEXEC);
    if (fd_ < 0) return sgihost::systemFailure("cannot make a file in memory");
    return sgihost::IoResult();
}

sgihost::IoResult MemoryFile::append(const uint8_t* data, size_t count, uint64_t limit) {
    offered_ += count;
    if (kept_ >= limit) return sgihost::IoResult();
    // With a limit of 100 and 90 kept, 30 more bytes are cut to 10. The check above keeps this
    // subtraction from wrapping.
    if (count > limit - kept_) count = static_cast<size_t>(limit - kept_);
    kept_ += count;
    if (pending_.size() + count <= kGather) {
        pending_.insert(pending_.end(), data, data + count);
        return sgihost::IoResult();
    }
    // The pending bytes came earlier, so they go out first to keep the order.
    sgihost::IoResult flushed = flush();
    if (!flushed.ok) return flushed;
    if (count >= kGather) {
        if (!writeAll(fd_, data, count)) return sgihost::systemFailure("cannot keep the picture's data in memory");
        return sgihost::IoResult();
    }
    pending_.assign(data, data + count);
    return sgihost::IoResult();
}

sgihost::IoResult MemoryFile::flush() {
    if (pending_.empty()) return sgihost::IoResult();
    if (!writeAll(fd_, pending_.data(), pending_.size()))
        return sgihost::systemFailure("cannot keep the picture's data in memory");
    pending_.clear();
    return sgihost::IoResult();
}

int64_t MemoryFile::readAt(void* buffer, size_t count, uint64_t offset) const {
    return sgihost::readAt(fd_, buffer, count, offset);
}

void MemoryFile::close() {
    if (fd_ >= 0) ::close(fd_);
    // With -1 here a second close() cannot hit a descriptor number reused elsewhere.
    fd_ = -1;
    pending_.clear();
    pending_.shrink_to_fit();
}

}  // namespace sgipixbuf
