// The one result type of the host: it worked, or here is why not. The
// reason is in words that do not name the file; whoever reports it adds the
// name, and `file` says which file that is where the caller cannot know it
// (a job that reads one file and writes another). Outcomes that need more
// beside the reason carry it alongside (the module's result code: see
// ModuleOutcome).
#ifndef SGIHOST_FILES_IO_RESULT_H
#define SGIHOST_FILES_IO_RESULT_H

#include <string>

namespace sgihost {

struct IoResult {
    bool ok = true;
    std::string message;
    std::string file;  // the file the failure is about; empty: the caller's

    static IoResult failure(std::string why) { return IoResult{false, std::move(why), std::string()}; }
    // The same reason, about `name`.
    IoResult about(const std::string& name) const {
        IoResult named = *this;
        if (!named.ok && named.file.empty()) named.file = name;
        return named;
    }
};

// "what: the system's reason for errno".
IoResult systemFailure(const char* what);

}  // namespace sgihost

#endif
