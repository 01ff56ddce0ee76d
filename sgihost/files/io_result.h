// The outcome of a file operation of the host's own: a failure carries the
// reason in words that do not name the file (the caller adds the name).
#ifndef TOOLS_IO_RESULT_H
#define TOOLS_IO_RESULT_H

#include <string>

namespace sgihost {

struct IoResult {
    bool ok = true;
    std::string message;
    static IoResult failure(std::string why) { return IoResult{false, std::move(why)}; }
};

// "what: the system's reason for errno".
IoResult systemFailure(const char* what);

}  // namespace sgihost

#endif
