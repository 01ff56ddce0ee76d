// In-memory files: a name registered with hostTestPutMemFile, or any name
// that starts with "mem:" when it is created, opens a byte vector instead of
// a file on disk. Every call on one runs under the state lock.
#include <cstring>
#include <limits>

#include "hostkernel/kernel_state.h"

namespace hostkernel {

bool isMemName(const char* name) { return std::strncmp(name, "mem:", 4) == 0; }

// Has to run after each change to whether memFiles is empty, or the flag goes stale.
void memFilesChanged(State& s) { s.anyMemFiles.store(!s.memFiles.empty(), std::memory_order_release); }

// A null result has two meanings: with *refused false the name is no memory file, with it true a
// "mem:" name was neither registered nor to be created.
std::shared_ptr<MemFile> openMemFile(State& s, const char* name, int32_t flags, bool* refused) {
    *refused = false;
    auto mem = s.memFiles.find(name);
    if (mem == s.memFiles.end()) {
        if (!isMemName(name)) return nullptr;
        if (!(flags & HOST_OPEN_CREATE)) {
            *refused = true;
            return nullptr;
        }
        mem = s.memFiles.emplace(name, std::make_shared<MemFile>()).first;
        memFilesChanged(s);
    }
    std::shared_ptr<MemFile> file = mem->second;
    // Openers of one name share these bytes, so this empties the file for earlier ones too.
    if (flags & HOST_OPEN_TRUNCATE) file->bytes.clear();
    return file;
}

int32_t readMemFile(Handle* h, void* buffer, int32_t count) {
    int64_t size = static_cast<int64_t>(h->mem->bytes.size());
    // A seek or truncation can leave the position past the end, which reads as 0 bytes; with 10
    // bytes held, 5 asked for at 8 give 2.
    int64_t n = h->position >= size ? 0 : std::min<int64_t>(count, size - h->position);
    if (n > 0) std::memcpy(buffer, h->mem->bytes.data() + h->position, static_cast<size_t>(n));
    h->position += n;
    return static_cast<int32_t>(n);
}

int32_t writeMemFile(Handle* h, const void* buffer, int32_t count) {
    std::vector<uint8_t>& bytes = h->mem->bytes;
    int64_t end = h->position + count;
    // Checked before the resize, so a refused write changes nothing.
    if (end > std::numeric_limits<int32_t>::max()) return -1;
    // Growing zero-fills any gap: 2 bytes written at 10 into a 4-byte file make 12, with 4 to 9
    // zero.
    if (static_cast<int64_t>(bytes.size()) < end) bytes.resize(static_cast<size_t>(end));
    if (count > 0) std::memcpy(bytes.data() + h->position, buffer, static_cast<size_t>(count));
    h->position = end;
    return count;
}

int32_t seekMemFile(Handle* h, int32_t offset, int32_t origin) {
    int64_t base = origin == HOST_SEEK_SET ? 0
                   : origin == HOST_SEEK_CUR ? h->position
                   : origin == HOST_SEEK_END ? static_cast<int64_t>(h->mem->bytes.size())
                                             : -1;
    // Only an unknown origin gives a negative base.
    if (base < 0) return -1;
    int64_t target = base + offset;
    // A target past the end is allowed; the file grows only when written there.
    if (target < 0 || target > std::numeric_limits<int32_t>::max()) return -1;
    h->position = target;
    return static_cast<int32_t>(target);
}

}  // namespace hostkernel
