/*
 * Keeps at most one shared library open per object: opening closes the earlier one first, and a
 * lookup with none open gives null.
 */
#include "hosts/common/module/module_library.h"

#include "hosts/common/files/system_files.h"

namespace sgihost {

IoResult ModuleLibrary::open(const std::string& path) {
    close();
    return openSharedLibrary(path, &handle_);
}

void* ModuleLibrary::symbol(const char* name) const { return handle_ ? sharedLibrarySymbol(handle_, name) : nullptr; }

void ModuleLibrary::close() {
    if (handle_) closeSharedLibrary(handle_);
    handle_ = nullptr;
}

}  // namespace sgihost
