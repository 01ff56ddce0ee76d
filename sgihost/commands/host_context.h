// What every command shares: the module, loaded once on first use; the
// options every command takes (-q, --max-pixels, --module); and the way
// failures and warnings are told.
#ifndef TOOLS_HOST_CONTEXT_H
#define TOOLS_HOST_CONTEXT_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/filter_module.h"

namespace sgihost {

enum ExitStatus { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// The largest picture read or loaded unless --max-pixels says otherwise:
// 16384 x 16384. A few kilobytes of run-length data can describe a picture
// of 32767 x 32767 x 4 (4 GiB of samples), and a batch of such files would
// take hours; the limit refuses them before anything is decoded.
constexpr uint64_t kDefaultMaxPixels = 16384ull * 16384ull;

class HostContext {
public:
    // The module's path from --module, then $SGIHOST_MODULE, then beside the
    // executable, then where an installed tree keeps it (lib/sgifilter/).
    void setModulePath(std::string path) { modulePath_ = std::move(path); }

    // Null, with a message already printed, when the module cannot be loaded.
    const FilterModule* module();
    // The module file that module() loads or tried to load.
    const std::string& modulePath() const { return resolvedPath_; }

    // The options every command takes, for its parser.
    std::vector<OptionRule> commonOptions();

    uint64_t maxPixels = kDefaultMaxPixels;  // 0: no limit

private:
    std::string modulePath_;
    std::string resolvedPath_;
    FilterModule module_;
    bool tried_ = false;
    bool loaded_ = false;
};

// "sgihost: FILE: MESSAGE" on standard error.
void reportFailure(const std::string& file, const std::string& message);
// "sgihost: FILE: warning: MESSAGE" on standard error, unless -q was given.
void reportWarning(const std::string& file, const std::string& message);
void setQuiet(bool quiet);

// Runs around every report, so that a progress bar can be taken off the
// line first and drawn again after; null for none.
void setReportHooks(std::function<void()> before, std::function<void()> after);
// Runs fn under the lock that reports take.
void underReportLock(const std::function<void()>& fn);

}  // namespace sgihost

#endif
