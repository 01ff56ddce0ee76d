#include "hosts/gtk/module_access.h"

#include <dlfcn.h>

#include "hostkernel/hostkernel.h"
#include "hosts/common/files/system_files.h"

namespace sgipixbuf {

namespace {

// The module lies beside the host kernel, in the build tree and installed
// (lib/sgifilter/), and the loader's RUNPATH is what found that kernel: the
// module is taken from the same folder, by its full name. A bare name would
// be looked up by the RUNPATH of whoever calls dlopen, which a sanitizer's
// interceptor makes its own runtime instead of this loader.
std::string moduleBesideKernel() {
    Dl_info found{};
    if (!dladdr(reinterpret_cast<void*>(&hostOpen), &found) || !found.dli_fname) return sgihost::moduleFileName();
    std::string kernel = found.dli_fname;
    size_t slash = kernel.rfind('/');
    return (slash == std::string::npos ? std::string() : kernel.substr(0, slash + 1)) + sgihost::moduleFileName();
}

struct LoadedModule {
    sgihost::FilterModule module;
    bool ok = false;
    std::string error;
    LoadedModule() {
        std::string path = moduleBesideKernel();
        sgihost::IoResult opened = module.open(path);
        ok = opened.ok;
        if (!ok) error = "cannot load the module " + path + ": " + opened.message;
    }
};

}  // namespace

const sgihost::FilterModule* filterModule(std::string* error) {
    // Made on first use, under the lock that guards a function's statics,
    // and never destroyed: gdk-pixbuf never unloads a loader, and a thread
    // still inside a load while the process exits must not find the module
    // unmapped under it.
    static const LoadedModule* loaded = new LoadedModule();
    if (!loaded->ok) *error = loaded->error;
    return loaded->ok ? &loaded->module : nullptr;
}

}  // namespace sgipixbuf
