// What every command shares: the module, loaded once on first use, and the
// options every command takes (-q, --max-pixels, --module). Failures and
// warnings are told through jobs/report.h.
#ifndef SGIHOST_COMMANDS_HOST_CONTEXT_H
#define SGIHOST_COMMANDS_HOST_CONTEXT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "hosts/sgihost/commands/command_line.h"
#include "hosts/sgihost/jobs/report.h"
#include "hosts/common/module/filter_module.h"
#include "hosts/common/module/sgi_loading.h"

namespace sgihost {

enum ExitStatus { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// Where sgihost opens the host kernel itself rather than link it
// (host_kernel.cpp, SGIHOST_KERNEL_OPENED_LATE): opens it, once, from
// beside the executable or where an installed tree keeps it.
IoResult openHostKernel();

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

    uint64_t maxPixels = kDefaultMaxPixels;  // --max-pixels; 0: no limit

private:
    std::string modulePath_;
    std::string resolvedPath_;
    FilterModule module_;
    bool tried_ = false;
    bool loaded_ = false;
};

}  // namespace sgihost

#endif
