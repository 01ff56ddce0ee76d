// The one result type of the host: it worked, or here is why not. The
// reason is in words that do not name the file; whoever reports it adds the
// name, and `file` says which file that is where the caller cannot know it
// (a job that reads one file and writes another). Outcomes that need more
// beside the reason carry it alongside (the module's result code: see
// ModuleOutcome).
#ifndef HOSTS_COMMON_FILES_IO_RESULT_H
#define HOSTS_COMMON_FILES_IO_RESULT_H

#include <string>

namespace sgihost {

struct IoResult {
    bool ok = true;
    std::string message;
    std::string file;  // the file the failure is about; empty: the caller's
    // The input's own bytes are at fault: cut short, or damaged where its
    // decoder said so. A batch counts these apart from other failures.
    bool damaged = false;
    int error = 0;  // errno of the system call that failed, where one did

    static IoResult failure(std::string why) { return IoResult{false, std::move(why), std::string(), false, 0}; }
    // "file is truncated": the data ends before the picture does.
    static IoResult truncated() { return IoResult{false, "file is truncated", std::string(), true, 0}; }
    // "file is damaged: WHY", in the decoder's words where it has some.
    static IoResult damage(const std::string& why) {
        return IoResult{false, why.empty() ? "file is damaged" : "file is damaged: " + why, std::string(), true, 0};
    }
    // The same reason, about `name`.
    IoResult about(const std::string& name) const {
        IoResult named = *this;
        if (!named.ok && named.file.empty()) named.file = name;
        return named;
    }
};

// "what: the system's reason for errno", with errno kept in `error`.
IoResult systemFailure(const char* what);

// A write to standard output that failed because its reader went away
// (EPIPE: SIGPIPE is ignored, so writes fail instead of ending the run).
// Reported in these words alone, without a file's name.
constexpr const char* kStandardOutputClosed = "standard output closed";
// A failure of writing to standard output in those words where it was
// EPIPE; any other failure as it is.
IoResult onStandardOutput(const IoResult& failure);

}  // namespace sgihost

#endif
