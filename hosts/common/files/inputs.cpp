#include "hosts/common/files/inputs.h"

#include <errno.h>
#include <stdio.h>

#include <vector>

namespace sgihost {

namespace {

// How long a FIFO that nobody writes to is waited for: long enough for a
// writer started after sgihost, not for ever.
int fifoWait = kDefaultFifoWaitSeconds;

}  // namespace

void setFifoWaitSeconds(int seconds) { fifoWait = seconds; }

InputFile::~InputFile() {
    if (!spool_.empty()) removeFile(spool_);
}

IoResult InputFile::open(const std::string& name, const StreamBound& bound) {
    const bool standardInput = name == "-";
    shownName_ = standardInput ? "standard input" : name;
    path_ = name;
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
    int in = openStreamInput(name, fifoWait);
    if (in < 0 && errno == ETIMEDOUT) return IoResult::failure("nothing was written to the FIFO");
    if (in < 0) return systemFailure("cannot open file");
    if (standardInput) facts_ = factsOf(in);
    if (isTerminal(in)) {
        closeDescriptor(in);
        return IoResult::failure("cannot read a picture from a terminal");
    }
    int out = createTemporary(temporaryFolder(), "input", &spool_);
    if (out < 0) {
        IoResult failed = systemFailure("cannot make a temporary copy");
        closeDescriptor(in);
        return failed;
    }
    spoolName_ = RegisteredTemporary(spool_);
    std::vector<char> buffer(1 << 20);
    IoResult result;
    // The limit is known once the head is in: until then, the head's bytes.
    uint64_t limit = bound ? kStreamHeadBytes : UINT64_MAX;
    bool limitKnown = !bound;
    for (;;) {
        if (size_ >= limit) {
            if (!limitKnown) {
                limit = bound(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(size_));
                limitKnown = true;
                if (limit == 0) break;  // no picture: the head alone is kept, for the caller's refusal
                if (size_ < limit) continue;
            }
            // At the bound: a stream that ends here was read whole.
            char more;
            int64_t n = readSome(in, &more, 1);
            if (n > 0) leftAt_ = size_;
            break;
        }
        // The head is gathered at the start of the buffer, as the bound
        // wants it; after it, whole blocks.
        const uint64_t want = limit - size_;
        char* at = limitKnown ? buffer.data() : buffer.data() + size_;
        const size_t room = limitKnown ? buffer.size() : buffer.size() - static_cast<size_t>(size_);
        int64_t n = readSome(in, at, want < room ? static_cast<size_t>(want) : room);
        if (n < 0) {
            result = systemFailure("cannot read file");
            break;
        }
        if (n == 0) break;
        for (int64_t done = 0; done < n;) {
            int64_t w = writeSome(out, at + done, static_cast<size_t>(n - done));
            if (w <= 0) {
                result = systemFailure("cannot make a temporary copy");
                break;
            }
            done += w;
        }
        if (!result.ok) break;
        size_ += static_cast<uint64_t>(n);
    }
    closeDescriptor(in);
    if (closeDescriptor(out) != 0 && result.ok) result = systemFailure("cannot make a temporary copy");
    path_ = spool_;
    return result;
}

PathFacts inputFacts(const std::string& name) { return name == "-" ? factsOfStandardInput() : factsOf(name); }

bool InputSet::contains(const FileIdentity& identity) const {
    for (const FileIdentity& i : identities_)
        if (i == identity) return true;
    return false;
}

}  // namespace sgihost
