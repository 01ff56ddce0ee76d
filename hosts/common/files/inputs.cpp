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

// An input is opened in three steps, the same for every command: what the
// name is (a folder or a name the system cannot look up is refused with the
// system's reason), a regular file taken as it is, anything else opened as
// a stream and copied.
IoResult InputFile::open(const std::string& name, const StreamBound& bound) {
    const bool standardInput = name == "-";
    shownName_ = standardInput ? "standard input" : name;
    path_ = name;
    if (!standardInput) {
        IoResult named = lookUp(name);
        if (!named.ok || facts_.kind == PathKind::Regular) return named;
    }
    int in = -1;
    IoResult opened = openStream(name, &in);
    if (!opened.ok) return opened;
    if (standardInput) facts_ = factsOf(in);
    return spool(in, bound);
}

IoResult InputFile::lookUp(const std::string& name) {
    facts_ = factsOf(name);
    if (facts_.kind == PathKind::Folder) return IoResult::failure("cannot open file: it is a folder");
    if (facts_.kind == PathKind::Missing) {
        errno = facts_.error;
        return systemFailure("cannot open file");
    }
    size_ = facts_.size;
    return IoResult();
}

IoResult InputFile::openStream(const std::string& name, int* in) {
    *in = openStreamInput(name, fifoWait);
    if (*in < 0 && errno == ETIMEDOUT) return IoResult::failure("nothing was written to the FIFO");
    if (*in < 0) return systemFailure("cannot open file");
    if (isTerminal(*in)) {
        closeDescriptor(*in);
        *in = -1;
        return IoResult::failure("cannot read a picture from a terminal");
    }
    return IoResult();
}

IoResult InputFile::spool(int in, const StreamBound& bound) {
    int out = createTemporary(temporaryFolder(), "input", &spool_);
    if (out < 0) {
        IoResult failed = systemFailure("cannot make a temporary copy");
        closeDescriptor(in);
        return failed;
    }
    spoolName_ = RegisteredTemporary(spool_);
    IoResult result = copyBounded(in, out, bound);
    closeDescriptor(in);
    if (closeDescriptor(out) != 0 && result.ok) result = systemFailure("cannot make a temporary copy");
    path_ = spool_;
    return result;
}

IoResult InputFile::copyBounded(int in, int out, const StreamBound& bound) {
    std::vector<char> buffer(1 << 20);
    // The limit is known once the head is in: until then, the head's bytes.
    uint64_t limit = bound ? kStreamHeadBytes : UINT64_MAX;
    bool limitKnown = !bound;
    for (;;) {
        if (size_ >= limit) {
            if (!limitKnown) {
                limit = bound(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(size_));
                limitKnown = true;
                if (limit == 0) return IoResult();  // no picture: the head alone is kept, for the caller's refusal
                if (size_ < limit) continue;
            }
            // At the bound: a stream that ends here was read whole.
            char more;
            if (readSome(in, &more, 1) > 0) leftAt_ = size_;
            return IoResult();
        }
        // The head is gathered at the start of the buffer, as the bound
        // wants it; after it, whole blocks.
        const uint64_t want = limit - size_;
        char* at = limitKnown ? buffer.data() : buffer.data() + size_;
        const size_t room = limitKnown ? buffer.size() : buffer.size() - static_cast<size_t>(size_);
        const int64_t n = readSome(in, at, want < room ? static_cast<size_t>(want) : room);
        if (n < 0) return systemFailure("cannot read file");
        if (n == 0) return IoResult();
        for (int64_t done = 0; done < n;) {
            const int64_t w = writeSome(out, at + done, static_cast<size_t>(n - done));
            if (w <= 0) return systemFailure("cannot make a temporary copy");
            done += w;
        }
        size_ += static_cast<uint64_t>(n);
    }
}

PathFacts inputFacts(const std::string& name) { return name == "-" ? factsOfStandardInput() : factsOf(name); }

bool InputSet::contains(const FileIdentity& identity) const {
    for (const FileIdentity& i : identities_)
        if (i == identity) return true;
    return false;
}

}  // namespace sgihost
