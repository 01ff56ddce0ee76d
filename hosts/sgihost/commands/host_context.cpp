/*
 * Finds and opens the filter module for the commands, and supplies the options they share. The
 * callbacks of those options write into the HostContext, so a command parses its arguments before
 * it first calls module(). That first call settles the path and the outcome for good: a path set
 * later has no effect.
 */
#include "hosts/sgihost/commands/host_context.h"

#include "hosts/common/files/system_files.h"
#include "hosts/common/files/text_output.h"

namespace sgihost {

const FilterModule* HostContext::module() {
    // Set before anything can fail, so a module that cannot be loaded is tried and reported once;
    // later calls return null without a message.
    if (!tried_) {
        tried_ = true;
        std::string path = modulePath_;
        if (path.empty()) {
            const std::string fromEnvironment = environmentValue("SGIHOST_MODULE");
            // An empty value of the variable counts as none.
            path = !fromEnvironment.empty() ? fromEnvironment : executableFolder() + moduleFileName();
#ifdef SGIHOST_INSTALLED_MODULE_DIR
            // Installed, the module is not beside the executable (as in the
            // build tree) but in a folder of its own, which CMake names
            // relative to bin/. In neither place, the message names the
            // place beside the executable.
            if (fromEnvironment.empty() && factsOf(path).kind == PathKind::Missing) {
                std::string installed = executableFolder() + SGIHOST_INSTALLED_MODULE_DIR + moduleFileName();
                // The installed path is taken only if something is there; otherwise `path` stays
                // as it was, for the message.
                if (factsOf(installed).kind != PathKind::Missing) path = installed;
            }
#endif
        }
        resolvedPath_ = path;
#if defined(SGIHOST_KERNEL_OPENED_LATE)
        // Before the module, which needs it.
        IoResult kernel = openHostKernel();
        if (!kernel.ok) {
            printError("sgihost: cannot load the host kernel: " + kernel.message + "\n");
            // loaded_ is still false here, so later calls return null as well.
            return nullptr;
        }
#endif
        IoResult opened = module_.open(path);
        loaded_ = opened.ok;
        if (!loaded_) printError("sgihost: cannot load the module " + path + ": " + opened.message + "\n");
    }
    return loaded_ ? &module_ : nullptr;
}

std::vector<OptionRule> HostContext::commonOptions() {
    // Two of the callbacks capture `this`, so the rules must not be used after the context is
    // gone.
    return {
        described({"quiet", 'q', false,
                   [](const std::string&, std::string*) {
                       setQuiet(true);
                       return true;
                   }},
                  std::string(), "no warnings (what a file loses on the way)"),
        described({"max-pixels", 0, true,
                   [this](const std::string& v, std::string* why) {
                       int64_t n = 0;
                       // The upper bound is 2^40, so the value is never negative and the cast to
                       // uint64_t below keeps it.
                       if (!parseInteger(v, 0, int64_t(1) << 40, &n)) {
                           *why = "a number of pixels, 0 for no limit";
                           return false;
                       }
                       maxPixels = static_cast<uint64_t>(n);
                       return true;
                   }},
                  "N", "refuse pictures of more pixels, before anything is decoded; default 268435456 (16384 x "
                       "16384), 0 for no limit"),
        described({"module", 0, true,
                   [this](const std::string& v, std::string*) {
                       setModulePath(v);
                       return true;
                   }},
                  "P", "the module to load"),
    };
}

}  // namespace sgihost
