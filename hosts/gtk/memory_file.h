// A file that lives in memory only, for the module, which reaches pictures
// by name through the host kernel's open routine: what gdk-pixbuf hands over
// as bytes (an incremental load) or wants back as bytes (a save to a
// callback) goes through one of these, named by its descriptor under
// /proc/self/fd. The one place of the loader with Linux's own file calls.
#ifndef HOSTS_GTK_MEMORY_FILE_H
#define HOSTS_GTK_MEMORY_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "hosts/common/files/io_result.h"

namespace sgipixbuf {

// The name under which the module can open the open descriptor fd again:
// the same file, from its start, whatever the descriptor's position.
std::string descriptorPath(int fd);

class MemoryFile {
public:
    MemoryFile() = default;
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    sgihost::IoResult create();
    // Adds bytes at the end. Bytes past `limit` in all are counted but not
    // kept (the module cannot reach them).
    sgihost::IoResult append(const uint8_t* data, size_t count, uint64_t limit);
    // Everything appended is in the file, for the module to read.
    sgihost::IoResult flush();
    // The bytes offered so far, kept or not.
    uint64_t offered() const { return offered_; }
    // The name the module opens it by; valid while this object lives.
    std::string path() const { return descriptorPath(fd_); }
    // Reads up to `count` bytes at `offset`: the count, 0 at the end, -1
    // with errno set.
    int64_t readAt(void* buffer, size_t count, uint64_t offset) const;
    // Lets the memory go, as when only the picture's size was wanted.
    void close();

private:
    int fd_ = -1;
    uint64_t offered_ = 0;
    uint64_t kept_ = 0;           // in the file or pending
    std::vector<uint8_t> pending_;  // small writes gathered for one system call
};

}  // namespace sgipixbuf

#endif
