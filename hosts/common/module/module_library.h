// A shared library loaded at run time, as the host toolkit loads the module:
// open, look up its exports, and unload when done. How the system does it
// is files/system_files' to know.
#ifndef HOSTS_COMMON_MODULE_MODULE_LIBRARY_H
#define HOSTS_COMMON_MODULE_MODULE_LIBRARY_H

#include <string>

#include "hosts/common/files/io_result.h"

namespace sgihost {

class ModuleLibrary {
public:
    ModuleLibrary() = default;
    ~ModuleLibrary() { close(); }
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // Fails with the system's reason when the library cannot be loaded.
    IoResult open(const std::string& path);
    // Null when the library has no such export.
    void* symbol(const char* name) const;
    void close();

private:
    void* handle_ = nullptr;
};

}  // namespace sgihost

#endif
