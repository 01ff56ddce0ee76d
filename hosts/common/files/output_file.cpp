#include "hosts/common/files/output_file.h"

#include <errno.h>

#include <memory>

#include "hosts/common/files/system_files.h"

namespace sgihost {

IoResult OutputFile::open(const std::string& name, bool seeks, const InputSet& inputs) {
    shownName_ = name == "-" ? "standard output" : name;
    toStandardOutput_ = name == "-";
    std::string folder;
    PathFacts facts;
    if (toStandardOutput_) {
        if (!seeks) return IoResult();
        folder = temporaryFolder();
    } else {
        // Through symbolic links to the file they name, so the link stays.
        finalPath_ = resolvedOutputPath(name, &facts);
        IoResult allowed = checkOutputName(finalPath_);
        if (!allowed.ok) return allowed;
        if (facts.kind == PathKind::Folder) return IoResult::failure("cannot create file: it is a folder");
        // A name the system cannot look up (a loop of symbolic links, a
        // file taken for a folder) is no place for a file either; a loop
        // is left as it is, not replaced by a file.
        if (facts.kind == PathKind::Missing && facts.error != ENOENT)
            return IoResult::failure("cannot create file: " + createFailureReason(finalPath_, facts.error));
        if (inputs.contains(facts.identity)) return IoResult::failure("output is the input");
        if (facts.kind == PathKind::Other) {
            if (!seeks) return IoResult();
            folder = temporaryFolder();
        } else {
            renameAtEnd_ = true;
            folder = folderOf(finalPath_);
            mode_ = facts.kind == PathKind::Regular ? facts.mode : defaultFileMode();
        }
    }
    // The folder is opened first and the temporary made in it: from here on
    // every step of the file goes through this one folder (system_files.h).
    // It is made without a name where the file system can, whatever the
    // output's name holds: a file it replaces is replaced by a rename, for
    // which it is given a name only at the commit (HeldFolder), so that a
    // run killed while it writes (SIGKILL, which no handler sees) leaves
    // nothing.
    stem_ = baseNameOf(toStandardOutput_ ? std::string("output") : finalPath_);
    if (!folder_.open(folder) || !folder_.createTemporary(stem_, true)) {
        int error = errno;
        if (!renameAtEnd_) return IoResult::failure("cannot make a temporary file: " + systemReason(error));
        return IoResult::failure("cannot create file: " + createFailureReason(finalPath_, error));
    }
    path_ = folder_.temporaryPath();
    if (folder_.temporaryNamed()) registered_ = RegisteredTemporary(path_);
    return IoResult();
}

IoResult OutputFile::stream(FILE** out) {
    if (!stream_) {
        if (!path_.empty()) {
            stream_ = folder_.temporaryStream();
        } else if (toStandardOutput_) {
            setBinaryMode(stdout);
            stream_ = stdout;
            // A file that standard output was sent to takes large writes as
            // any output does; a pipe or a terminal keeps stdio's own.
            // (Never freed: standard output is flushed at the exit, after
            // the destructors of statics.)
            static std::unique_ptr<char[]>* const buffer = new std::unique_ptr<char[]>();
            if (!*buffer && factsOfStandardOutput().kind == PathKind::Regular)
                giveStreamBuffer(stdout, kStreamBufferBytes, buffer);
        } else {
            stream_ = openFile(finalPath_, "wb");
            ownsStream_ = stream_ != nullptr;
        }
        if (!stream_) return systemFailure("cannot create file");
    }
    *out = stream_;
    return IoResult();
}

IoResult OutputFile::commit() {
    IoResult result;
    if (stream_ && (ownsStream_ || stream_ == stdout)) {
        if (fflush(stream_) != 0 || ferror(stream_)) result = failed(writeFailure(stream_));
        if (ownsStream_ && fclose(stream_) != 0 && result.ok) result = writeFailed("write failed");
    }
    stream_ = nullptr;
    ownsStream_ = false;
    if (result.ok && !path_.empty()) {
        if (renameAtEnd_) {
            const std::string name = baseNameOf(finalPath_);
            result = folder_.commitTemporary(name, mode_, &size_);
            // A file took the name while this one was written: it is
            // replaced as any file is, by a rename.
            if (!result.ok && result.error == EEXIST && !folder_.temporaryNamed())
                result = folder_.commitTemporary(name, mode_, &size_);
            const uint64_t links = folder_.replacedLinks();
            if (result.ok && links > 1)
                warnings_.push_back(std::to_string(links - 1) + (links == 2 ? " other name keeps" : " other names keep") +
                                    " the old picture: the file it had is replaced, not written over");
        } else if (toStandardOutput_) {
            setBinaryMode(stdout);
            if (!folder_.copyTemporaryTo(stdout)) result = writeFailed("write failed");
        } else {
            FILE* out = openFile(finalPath_, "wb");
            if (!out) {
                result = systemFailure("cannot create file");
            } else {
                if (!folder_.copyTemporaryTo(out)) result = systemFailure("write failed");
                if (fclose(out) != 0 && result.ok) result = systemFailure("write failed");
            }
        }
    }
    if (!result.ok) {
        abandon();
        return result;
    }
    // A renamed temporary is the final file now, not ours to remove.
    if (!renameAtEnd_ && !path_.empty()) folder_.removeTemporary();
    registered_.forget();
    path_.clear();
    done_ = true;
    return result;
}

void OutputFile::abandon() {
    if (done_) return;
    done_ = true;
    if (ownsStream_) fclose(stream_);
    stream_ = nullptr;
    ownsStream_ = false;
    if (!path_.empty()) folder_.removeTemporary();
    registered_.forget();
    path_.clear();
}

}  // namespace sgihost
