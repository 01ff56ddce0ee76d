// The host's use of the system that is the same on every system; what
// differs lives in system_files_posix.cpp and system_files_windows.cpp,
// one of which the build takes.
#include "hosts/common/files/system_files.h"

#include <errno.h>
#include <string.h>

#include <new>
#include <vector>

namespace sgihost {

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of(kNameSeparators);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    size_t slash = path.find_last_of(kNameSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temporaryName(const std::string& stem) {
    static const char kSuffix[] = ".sgihost-XXXXXX";
    constexpr size_t kLongestName = 255;  // NAME_MAX of the usual file systems, and Windows'
    const size_t room = kLongestName - 1 - (sizeof kSuffix - 1);
    size_t keep = stem.size();
    if (keep > room) {
        keep = room;
        // Not inside a UTF-8 sequence: its continuation bytes are 10xxxxxx.
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    }
    return "." + stem.substr(0, keep) + kSuffix;
}

IoResult readHead(const std::string& path, void* buffer, size_t count, size_t* got) {
    *got = 0;
    const int fd = openInputDescriptor(path);
    if (fd < 0) return systemFailure("cannot open file");
    IoResult result;
    while (*got < count) {
        const int64_t n = readSome(fd, static_cast<char*>(buffer) + *got, count - *got);
        if (n < 0) result = systemFailure("cannot read file");
        if (n <= 0) break;
        *got += static_cast<size_t>(n);
    }
    closeDescriptor(fd);
    return result;
}

std::string createFailureReason(const std::string& path, int error) {
    std::string folder = folderOf(path);
    PathFacts facts = factsOf(folder);
    if (error == ENOENT && facts.kind == PathKind::Missing) return "no folder " + folder;
    if (error == ENOTDIR || (error == ENOENT && facts.kind != PathKind::Folder)) return folder + " is not a folder";
    if (error == EACCES || error == EPERM) return "no permission to write in " + folder;
    return systemReason(error);
}

void giveStreamBuffer(FILE* stream, size_t bytes, std::unique_ptr<char[]>* buffer) {
    buffer->reset(new (std::nothrow) char[bytes]);
    if (*buffer && setvbuf(stream, buffer->get(), _IOFBF, bytes) != 0) buffer->reset();
}

HeldFolder::~HeldFolder() {
    closeTemporary();
    if (folderFd_ >= 0) closeDescriptor(folderFd_);
}

void HeldFolder::closeTemporary() {
    if (stream_) fclose(stream_);
    else if (temporaryFd_ >= 0) closeDescriptor(temporaryFd_);
    stream_ = nullptr;
    temporaryFd_ = -1;
    buffer_.reset();
}

bool HeldFolder::copyTemporaryTo(FILE* out) {
    if (temporaryFd_ < 0 || (stream_ && fflush(stream_) != 0)) return false;
    std::vector<char> buffer(size_t(1) << 20);
    for (uint64_t at = 0;;) {
        const int64_t n = readAt(temporaryFd_, buffer.data(), buffer.size(), at);
        if (n < 0) return false;
        if (n > 0 && fwrite(buffer.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
            if (!errno) errno = EIO;
            return false;
        }
        if (static_cast<size_t>(n) < buffer.size()) break;
        at += static_cast<uint64_t>(n);
    }
    if (fflush(out) != 0) {
        if (!errno) errno = EIO;
        return false;
    }
    return true;
}

}  // namespace sgihost
