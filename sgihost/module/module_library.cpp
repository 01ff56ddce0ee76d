/*
 * Wraps the system's library loader behind one handle, in a Windows half and a POSIX half that
 * answer alike. A null handle means that nothing is loaded: symbol gives null for it and close
 * does nothing. The free functions name the module's file and find the folder of the running
 * program.
 */
#include "tools/module_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace sgihost {

#if defined(_WIN32)

bool ModuleLibrary::open(const std::string& path, std::string* error) {
    // Lets go of an earlier library first, so that opening twice does not leak its handle.
    close();
    handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (!handle_) *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return handle_ != nullptr;
}

void* ModuleLibrary::symbol(const char* name) const {
    return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

void ModuleLibrary::close() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

const char* moduleFileName() { return "sgifilter.dll"; }

std::string executableFolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A path that does not fit is cut and reported as MAX_PATH long, so that length counts as
    // failure too.
    if (n == 0 || n >= MAX_PATH) return std::string();
    std::string s(path, n);
    size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

#else

bool ModuleLibrary::open(const std::string& path, std::string* error) {
    close();
    // RTLD_LOCAL: the host toolkit sees only what it looks up, as on Windows.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        *error = why ? why : "dlopen failed";
    }
    return handle_ != nullptr;
}

void* ModuleLibrary::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

void ModuleLibrary::close() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

const char* moduleFileName() { return "libsgifilter.so"; }

std::string executableFolder() {
    char path[PATH_MAX];
    // readlink writes no ending zero, so the string below is built from the length it returns.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    std::string s(path, static_cast<size_t>(n));
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

#endif

}  // namespace sgihost
