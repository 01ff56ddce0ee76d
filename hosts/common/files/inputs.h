// The inputs of a run. Each is known by its identity (device and inode),
// so that no output of the run can be one of them, whatever name reaches
// it. Standard input ("-"), pipes, FIFOs and devices are read once into a
// temporary file, so that everything that reads an input (the sniffing, the
// module's probe and load, the host's readers) sees the same bytes; a FIFO
// with no writer reads as empty instead of waiting. What is kept of a
// stream is bounded by what its first bytes say (StreamBound), so that an
// endless one (/dev/zero, a program that never stops) cannot fill the disk.
#ifndef HOSTS_COMMON_FILES_INPUTS_H
#define HOSTS_COMMON_FILES_INPUTS_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "hosts/common/files/temporaries.h"
#include "hosts/common/files/io_result.h"
#include "hosts/common/files/system_files.h"

namespace sgihost {

// How much of a stream to keep, told from its first kStreamHeadBytes
// bytes (all of it, when it is shorter): 0 when they begin no picture the
// caller reads, and nothing more is read; else the most bytes that any
// picture they begin can take, past which the stream is not read.
using StreamBound = std::function<uint64_t(const uint8_t* head, size_t size)>;
constexpr size_t kStreamHeadBytes = 512;

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // A folder fails; so does a terminal as standard input. A stream is
    // read to its end, or as far as `bound` says (all of it without one).
    IoResult open(const std::string& name, const StreamBound& bound = StreamBound());
    // A stream that went on past its bound: the bytes kept; 0 when every
    // byte was read (or the input is a file).
    uint64_t streamLeftAt() const { return leftAt_; }

    // As the user named it ("-" reads "standard input"), for messages.
    const std::string& shownName() const { return shownName_; }
    // What to open: the file itself, or the copy of a stream.
    const std::string& path() const { return path_; }
    // Of the file itself (a stream's is the stream's).
    const PathFacts& facts() const { return facts_; }
    // Bytes, of the file or of what the stream held.
    uint64_t size() const { return size_; }
    // Whether it was read as a stream, into a copy.
    bool isStream() const { return !spool_.empty(); }

private:
    // The steps of open(): the named file's facts, the stream's descriptor,
    // the copy, and the copy's bytes as far as the bound says.
    IoResult lookUp(const std::string& name);
    IoResult openStream(const std::string& name, int* in);
    IoResult spool(int in, const StreamBound& bound);
    IoResult copyBounded(int in, int out, const StreamBound& bound);

    std::string shownName_, path_;
    PathFacts facts_;
    uint64_t size_ = 0;
    uint64_t leftAt_ = 0;
    std::string spool_;  // the copy of a stream, removed with this
    RegisteredTemporary spoolName_;
};

// How long a FIFO given as an input is waited for, at most, when nobody
// writes to it ($SGIHOST_FIFO_TIMEOUT); set before any input is opened.
constexpr int kDefaultFifoWaitSeconds = 10;
void setFifoWaitSeconds(int seconds);

// What the input `name` is, without reading it: standard input's for "-".
PathFacts inputFacts(const std::string& name);

// The identities of a run's inputs.
class InputSet {
public:
    void add(const FileIdentity& identity) {
        if (identity.known) identities_.push_back(identity);
    }
    bool contains(const FileIdentity& identity) const;

private:
    std::vector<FileIdentity> identities_;
};

}  // namespace sgihost

#endif
