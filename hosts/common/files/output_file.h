// Where an output goes, written so that a user's file is never lost and no
// half-written file is left under its name:
//  - a new name or a regular file: a temporary beside it in the same folder
//    is written (by a writer or by the module) and renamed over the final
//    name only when everything is written; on failure, or SIGINT/SIGTERM,
//    the temporary goes and an existing file stays as it was. The folder is
//    held open from the temporary's making to its rename (HeldFolder), so
//    both happen in the folder the output was opened in. The temporary has
//    no name at all where the file system allows (O_TMPFILE): for a name
//    that no file has it is linked under the final name once complete, and
//    for a file it replaces it is given a name only for the rename, so that
//    a process killed meanwhile leaves nothing. A file replaced gives the
//    new one its owner, group, access list and user.* attributes (as far as
//    the user may); its other hard links keep the old file, as warned. A
//    file that takes the name meanwhile is replaced by a rename, as any
//    other;
//  - standard output ("-"), a pipe, a terminal or a device: written straight
//    through by writers that do not position their file; for those that do
//    (the module, and the writers of formats laid out by position), made
//    in a temporary file and copied out once complete.
// An output that is one of the run's inputs, or a folder, is refused before
// anything is opened for writing.
#ifndef HOSTS_COMMON_FILES_OUTPUT_FILE_H
#define HOSTS_COMMON_FILES_OUTPUT_FILE_H

#include <stdio.h>

#include <string>
#include <vector>

#include "hosts/common/files/temporaries.h"
#include "hosts/common/files/inputs.h"
#include "hosts/common/files/io_result.h"
#include "hosts/common/files/system_files.h"

namespace sgihost {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { abandon(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // `seeks`: whoever writes the file positions it.
    IoResult open(const std::string& name, bool seeks, const InputSet& inputs);

    // "standard output" for "-", else the name given.
    const std::string& shownName() const { return shownName_; }
    // The file a writer that opens files itself (the module) creates: a
    // temporary's name. Empty when the output is written straight through.
    const std::string& path() const { return path_; }
    // A stream on the output for the host's own writers; opened on first use.
    IoResult stream(FILE** out);

    // Everything is written: flushed, closed and renamed, or copied out.
    IoResult commit();
    // The bytes of the file put in place (0 for a stream or a device).
    uint64_t size() const { return size_; }
    // What the user is warned of once the file is in place: that other
    // names (hard links) of the file it replaced keep the old picture.
    const std::vector<std::string>& warnings() const { return warnings_; }
    // A writer's failure on this output, as the user is told it: in the
    // words for a reader gone where the output is standard output.
    IoResult failed(const IoResult& failure) const {
        return toStandardOutput_ ? onStandardOutput(failure) : failure;
    }
    // Removes whatever was written; the final name keeps what it had.
    void abandon();

private:
    IoResult writeFailed(const char* what) const { return failed(systemFailure(what)); }

    std::string shownName_;
    std::string finalPath_;  // the name to rename over, or the stream to copy to
    // The temporary, when there is one, in the output's folder or in
    // $TMPDIR; path_ is its name for opening (folder_.temporaryPath()).
    HeldFolder folder_;
    std::string path_;
    std::string stem_;  // what the temporary's name is made from
    RegisteredTemporary registered_;
    bool renameAtEnd_ = false;  // else copy the temporary out to finalPath_ or standard output
    bool toStandardOutput_ = false;
    unsigned mode_ = 0;
    FILE* stream_ = nullptr;
    bool ownsStream_ = false;  // else the folder's temporary's, or standard output
    uint64_t size_ = 0;
    bool done_ = false;
    std::vector<std::string> warnings_;
};

}  // namespace sgihost

#endif
