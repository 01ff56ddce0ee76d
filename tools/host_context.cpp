/*
 * Finds and loads the module once, then routes each picture to the module or to the host's own
 * readers by its first bytes. The module pointer handed out points into the HostContext, so it
 * lives no longer than that object. SGI files are probed before they are loaded, since the probe
 * supplies the bit count when the caller passes 0. Both routes answer with an Outcome.
 */
#include "tools/host_context.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "tools/image_files.h"
#include "tools/module_library.h"

namespace sgihost {

const FilterModule* HostContext::module() {
    if (!tried_) {
        // Set before the attempt, so a module that failed to load is neither tried nor reported a
        // second time.
        tried_ = true;
        std::string path = modulePath_;
        if (path.empty()) {
            const char* fromEnvironment = getenv("SGIHOST_MODULE");
            path = fromEnvironment && *fromEnvironment ? fromEnvironment : executableFolder() + moduleFileName();
#ifdef SGIHOST_INSTALLED_MODULE_DIR
            // Installed, the module is not beside the executable (as in the
            // build tree) but in a folder of its own, which CMake names
            // relative to bin/. In neither place, the message names the
            // place beside the executable.
            struct stat found;
            // Only the default place falls back to the installed folder; a path given by the
            // caller or the environment is used as it is.
            if (!(fromEnvironment && *fromEnvironment) && stat(path.c_str(), &found) != 0) {
                std::string installed = executableFolder() + SGIHOST_INSTALLED_MODULE_DIR + moduleFileName();
                if (stat(installed.c_str(), &found) == 0) path = installed;
            }
#endif
        }
        resolvedPath_ = path;
        std::string error;
        loaded_ = module_.open(path, &error);
        if (!loaded_) fprintf(stderr, "sgihost: cannot load the module %s: %s\n", path.c_str(), error.c_str());
    }
    return loaded_ ? &module_ : nullptr;
}

void reportFailure(const std::string& file, const std::string& message) {
    fprintf(stderr, "sgihost: %s: %s\n", file.c_str(), message.c_str());
}

int32_t saveBitsFor(int32_t channels) { return channels == 1 ? 8 : channels == 3 ? 24 : 32; }

Outcome loadSgi(const FilterModule& module, const std::string& path, int32_t bits, Image* image) {
    FileInfo info{};
    Outcome probed = module.probe(path, &info);
    if (!probed.ok) return probed;
    if (bits == 0) bits = loadBitsFor(info.BitsPerPixel);
    if (bits == 0)
        return Outcome{false, MODULE_RESULT_BAD_BITS_PER_PIXEL,
                       "the file has " + std::to_string(info.BitsPerPixel) + " bits per pixel: no planes to load"};
    return module.load(path, bits, image);
}

Outcome readAnyPicture(const FilterModule& module, const std::string& path, int32_t sgiBits, bool bottomUp,
                       Image* image) {
    if (sniffFileKind(path) == FileKind::Sgi) {
        Outcome loaded = loadSgi(module, path, sgiBits, image);
        // The module's load delivers the top row first, so the rows are turned only when the
        // caller wants bottomUp.
        if (loaded.ok && bottomUp) flipRows(*image);
        return loaded;
    }
    IoResult read = readPicture(path, bottomUp, image);
    if (!read.ok) return Outcome{false, 0, read.message};
    return Outcome();
}

}  // namespace sgihost
