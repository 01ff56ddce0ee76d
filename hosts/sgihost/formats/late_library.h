// A library of the system opened the first time it is needed rather than
// linked, with the addresses of a table of its functions: libtiff, libjpeg,
// libpng and zlib for the formats (late_libraries.cpp), the host kernel
// for the commands (commands/host_kernel.cpp). POSIX only (dlopen).
#ifndef SGIHOST_FORMATS_LATE_LIBRARY_H
#define SGIHOST_FORMATS_LATE_LIBRARY_H

#include <stddef.h>

#include <mutex>
#include <string>
#include <vector>

namespace sgihost {

class LateLibrary {
public:
    // `soname` names the library in messages ("libz.so.1 has no deflate");
    // the files tried are those `files` gives, in turn, or where it is
    // null the soname itself, which the dynamic loader searches for.
    // `flags` are dlopen's. The addresses of the `count` functions named go
    // to `addresses`.
    LateLibrary(const char* soname, const char* const* names, void** addresses, size_t count, int flags,
                std::vector<std::string> (*files)() = nullptr)
        : soname_(soname), names_(names), addresses_(addresses), count_(count), flags_(flags), files_(files) {}
    LateLibrary(const LateLibrary&) = delete;
    LateLibrary& operator=(const LateLibrary&) = delete;

    // Empty once the library is open with every function found; else what
    // failed: the dynamic loader's words for the first file tried, or
    // "SONAME has no NAME". Opens it the first time, on whichever thread
    // asks first; never again. Never throws.
    const std::string& problem();

private:
    void open();
    void find();

    const char* soname_;
    const char* const* names_;
    void** addresses_;
    size_t count_;
    int flags_;
    std::vector<std::string> (*files_)();
    std::once_flag once_;
    std::string problem_;
};

}  // namespace sgihost

#endif
