// The one place that knows how a shared library is loaded on this platform,
// so the rest of the host never includes <dlfcn.h> or <windows.h>.
#ifndef TOOLS_MODULE_LIBRARY_H
#define TOOLS_MODULE_LIBRARY_H

#include <string>

namespace sgihost {

class ModuleLibrary {
public:
    ModuleLibrary() = default;
    ~ModuleLibrary() { close(); }
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // False with a reason in *error when the library cannot be loaded.
    bool open(const std::string& path, std::string* error);
    // Null when the library has no such export.
    void* symbol(const char* name) const;
    void close();

private:
    void* handle_ = nullptr;
};

// The module's file name on this platform ("libsgifilter.so", "sgifilter.dll").
const char* moduleFileName();

// The folder that holds the running executable, with a trailing separator;
// empty when it cannot be found.
std::string executableFolder();

}  // namespace sgihost

#endif
