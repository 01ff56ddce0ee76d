// The inputs of a run. Each is known by its identity (device and inode),
// so that no output of the run can be one of them, whatever name reaches
// it. Standard input ("-"), pipes, FIFOs and devices are read once, to the
// end, into a temporary file, so that everything that reads an input (the
// sniffing, the module's probe and load, the host's readers) sees the same
// bytes; a FIFO with no writer reads as empty instead of waiting.
#ifndef SGIHOST_FILES_INPUTS_H
#define SGIHOST_FILES_INPUTS_H

#include <string>
#include <vector>

#include "sgihost/files/temporaries.h"
#include "sgihost/files/io_result.h"
#include "sgihost/files/system_files.h"

namespace sgihost {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // A folder fails; so does a terminal as standard input.
    IoResult open(const std::string& name);

    // As the user named it ("-" reads "standard input"), for messages.
    const std::string& shownName() const { return shownName_; }
    // What to open: the file itself, or the copy of a stream.
    const std::string& path() const { return path_; }
    // Of the file itself (a stream's is the stream's).
    const PathFacts& facts() const { return facts_; }
    // Bytes, of the file or of what the stream held.
    uint64_t size() const { return size_; }

private:
    std::string shownName_, path_;
    PathFacts facts_;
    uint64_t size_ = 0;
    std::string spool_;  // the copy of a stream, removed with this
    RegisteredTemporary spoolName_;
};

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
