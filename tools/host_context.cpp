#include "tools/host_context.h"

#include <stdio.h>
#include <stdlib.h>

#include "tools/image_files.h"
#include "tools/module_library.h"

namespace sgihost {

const FilterModule* HostContext::module() {
    if (!tried_) {
        tried_ = true;
        std::string path = modulePath_;
        if (path.empty()) {
            const char* fromEnvironment = getenv("SGIHOST_MODULE");
            path = fromEnvironment && *fromEnvironment ? fromEnvironment : executableFolder() + moduleFileName();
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
        if (loaded.ok && bottomUp) flipRows(*image);
        return loaded;
    }
    IoResult read = readPicture(path, bottomUp, image);
    if (!read.ok) return Outcome{false, 0, read.message};
    return Outcome();
}

}  // namespace sgihost
