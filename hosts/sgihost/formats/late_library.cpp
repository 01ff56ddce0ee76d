#include "hosts/sgihost/formats/late_library.h"

#include <dlfcn.h>

#include <new>

namespace sgihost {

const std::string& LateLibrary::problem() {
    std::call_once(once_, [this] { open(); });
    return problem_;
}

// Run once through pthread_once, a C routine that no exception may cross:
// a name that cannot be made for want of memory is a library not opened.
void LateLibrary::open() {
    try {
        find();
    } catch (const std::bad_alloc&) {
        problem_ = "out of memory";  // short enough to need no allocation
    }
}

void LateLibrary::find() {
    const std::vector<std::string> files = files_ ? files_() : std::vector<std::string>{soname_};
    // Never closed: the functions found are kept for the process's life.
    void* handle = nullptr;
    std::string first;
    for (const std::string& file : files) {
        handle = dlopen(file.c_str(), flags_);
        if (handle) break;
        const char* why = dlerror();
        if (first.empty() && why) first = why;
    }
    if (!handle) {
        problem_ = first.empty() ? std::string(soname_) + ": cannot be opened" : first;
        return;
    }
    for (size_t i = 0; i < count_; ++i) {
        addresses_[i] = dlsym(handle, names_[i]);
        if (!addresses_[i]) {
            problem_ = std::string(soname_) + " has no " + names_[i];
            return;
        }
    }
}

}  // namespace sgihost
