// What every command shares: the module, loaded once on first use, and the
// way failures are told.
#ifndef TOOLS_HOST_CONTEXT_H
#define TOOLS_HOST_CONTEXT_H

#include <string>

#include "tools/filter_module.h"
#include "tools/image.h"

namespace sgihost {

enum ExitStatus { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

class HostContext {
public:
    // The module's path from --module, then $SGIHOST_MODULE, then beside the executable.
    void setModulePath(std::string path) { modulePath_ = std::move(path); }

    // Null, with a message already printed, when the module cannot be loaded.
    const FilterModule* module();
    // The module file that module() loads or tried to load.
    const std::string& modulePath() const { return resolvedPath_; }

private:
    std::string modulePath_;
    std::string resolvedPath_;
    FilterModule module_;
    bool tried_ = false;
    bool loaded_ = false;
};

// "sgihost: FILE: MESSAGE" on standard error.
void reportFailure(const std::string& file, const std::string& message);

// The bits per pixel of an SGI file written from a picture of `channels`
// channels: grey 8, grey+alpha 32, RGB 24, RGBA 32.
int32_t saveBitsFor(int32_t channels);

// Reads a picture of any kind the host knows: SGI files through the module
// (with `sgiBits` bits per pixel, or what the probe reports when 0), PNG,
// PAM and PNM through the host's own readers.
Outcome readAnyPicture(const FilterModule& module, const std::string& path, int32_t sgiBits, bool bottomUp,
                       Image* image);

// Decodes an SGI file through the module, the probe first: with `bits` bits
// per pixel, or by what the probe reports when 0.
Outcome loadSgi(const FilterModule& module, const std::string& path, int32_t bits, Image* image);

// The command "convert"; args are what follows the command's name.
int runConvert(HostContext& host, const std::vector<std::string>& args);

// The demo's picture: a smooth gradient with sharp shapes and a
// half-transparent region, RGBA.
Image drawDemoPicture(int32_t width, int32_t height);

}  // namespace sgihost

#endif
