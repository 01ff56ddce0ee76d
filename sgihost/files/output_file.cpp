/*
 * Gives a writer a stream and makes the result appear under its final name only at commit. A
 * regular or new file is written as a temporary in the same folder and renamed. Standard output
 * and devices are written directly, or through a temporary copied out at the end if the writer
 * needs to seek. The order is open, stream, then commit or abandon; path_ is empty exactly when
 * writing is direct.
 */
#include "sgihost/files/output_file.h"

#include <errno.h>

#include "sgihost/files/system_files.h"

namespace sgihost {

IoResult OutputFile::open(const std::string& name, bool seeks, const InputSet& inputs) {
    shownName_ = name == "-" ? "standard output" : name;
    toStandardOutput_ = name == "-";
    std::string folder;
    if (toStandardOutput_) {
        if (!seeks) return IoResult();
        folder = temporaryFolder();
    } else {
        // Through symbolic links to the file they name, so the link stays.
        finalPath_ = resolvedOutputPath(name);
        IoResult allowed = checkOutputName(finalPath_);
        if (!allowed.ok) return allowed;
        PathFacts facts = factsOf(finalPath_);
        if (facts.kind == PathKind::Folder) return IoResult::failure("cannot create file: it is a folder");
        if (inputs.contains(facts.identity)) return IoResult::failure("output is the input");
        // A device or FIFO has to be written into; a rename would put a regular file in its place.
        if (facts.kind == PathKind::Other) {
            if (!seeks) return IoResult();
            folder = temporaryFolder();
        } else {
            renameAtEnd_ = true;
            folder = folderOf(finalPath_);
            // An overwritten file keeps its permission bits, so 0640 stays 0640.
            mode_ = facts.kind == PathKind::Regular ? facts.mode : defaultFileMode();
        }
    }
    // The folder is opened first and the temporary made in it: from here on
    // every step of the file goes through this one folder (system_files.h).
    if (!folder_.open(folder) ||
        !folder_.createTemporary(baseNameOf(toStandardOutput_ ? std::string("output") : finalPath_))) {
        // Saved at once, as later calls may change errno.
        int error = errno;
        if (!renameAtEnd_) return IoResult::failure("cannot make a temporary file: " + systemReason(error));
        return IoResult::failure("cannot create file: " + createFailureReason(finalPath_, error));
    }
    path_ = folder_.temporaryPath();
    registered_ = RegisteredTemporary(path_);
    return IoResult();
}

IoResult OutputFile::stream(FILE** out) {
    if (!stream_) {
        if (!path_.empty()) {
            // Opened for reading too, since a writer may read back what it wrote, as the TIFF
            // callbacks can.
            stream_ = openFile(path_, "w+b");
        } else if (toStandardOutput_) {
            setBinaryMode(stdout);
            stream_ = stdout;
        } else {
            stream_ = openFile(finalPath_, "wb");
        }
        if (!stream_) return systemFailure("cannot create file");
        ownsStream_ = stream_ != stdout;
    }
    *out = stream_;
    return IoResult();
}

IoResult OutputFile::commit() {
    IoResult result;
    if (stream_) {
        // The stream is flushed and closed before the temporary is renamed or copied, or its last
        // buffered bytes could be missing.
        if (fflush(stream_) != 0 || ferror(stream_)) result = writeFailed("write failed");
        if (ownsStream_ && fclose(stream_) != 0 && result.ok) result = writeFailed("write failed");
        stream_ = nullptr;
    }
    if (result.ok && !path_.empty()) {
        if (renameAtEnd_) {
            result = folder_.commitTemporary(baseNameOf(finalPath_), mode_);
        } else if (toStandardOutput_) {
            setBinaryMode(stdout);
            if (!copyFileTo(path_, stdout)) result = writeFailed("write failed");
        } else {
            FILE* out = openFile(finalPath_, "wb");
            if (!out) {
                result = systemFailure("cannot create file");
            } else {
                if (!copyFileTo(path_, out)) result = systemFailure("write failed");
                if (fclose(out) != 0 && result.ok) result = systemFailure("write failed");
            }
        }
    }
    if (!result.ok) {
        // The stream is already closed and null here, so this only removes the temporary.
        abandon();
        return result;
    }
    // A renamed temporary is the final file now, not ours to remove.
    if (!renameAtEnd_ && !path_.empty()) folder_.removeTemporary();
    registered_.forget();
    path_.clear();
    // Makes a later abandon do nothing, so the finished file stays.
    done_ = true;
    return result;
}

void OutputFile::abandon() {
    if (done_) return;
    done_ = true;
    if (stream_ && ownsStream_) fclose(stream_);
    stream_ = nullptr;
    if (!path_.empty()) folder_.removeTemporary();
    registered_.forget();
    path_.clear();
}

}  // namespace sgihost
