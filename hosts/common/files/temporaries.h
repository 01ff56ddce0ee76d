// Temporaries that a run has made and not yet renamed or removed. On SIGINT,
// SIGTERM or SIGHUP (on Windows: Ctrl-C, Ctrl-Break or the console closed)
// they are removed before the process ends as the signal or the console
// says, so that an interrupted run leaves no half-written file, under any
// name. The signals that a write can raise (SIGPIPE, a reader gone;
// SIGXFSZ, past the file size limit) are ignored instead: the write fails
// with EPIPE or EFBIG, and the run's own clean-up removes what it made.
#ifndef HOSTS_COMMON_FILES_TEMPORARIES_H
#define HOSTS_COMMON_FILES_TEMPORARIES_H

#include <string>

namespace sgihost {

// Once, before the first temporary is made.
void setUpSignals();

// Keeps `path` on the list while it lives; forget() (or the destructor)
// takes it off without removing the file.
class RegisteredTemporary {
public:
    RegisteredTemporary() = default;
    explicit RegisteredTemporary(const std::string& path);
    ~RegisteredTemporary() { forget(); }
    RegisteredTemporary(const RegisteredTemporary&) = delete;
    RegisteredTemporary& operator=(const RegisteredTemporary&) = delete;
    RegisteredTemporary(RegisteredTemporary&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
    RegisteredTemporary& operator=(RegisteredTemporary&& other) noexcept;

    void forget();

private:
    int slot_ = -1;
};

}  // namespace sgihost

#endif
