// What the host asks of the file system, in one place: which file a name
// is, temporary files beside their final names, replacing a file by
// another, reads at an offset, and copying a file out to a stream. The rest
// of the host never includes <unistd.h> or <windows.h> for these.
#ifndef TOOLS_SYSTEM_FILES_H
#define TOOLS_SYSTEM_FILES_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

namespace sgihost {

// A file as the system knows it, whatever name reaches it: hard links and
// symbolic links to one file have one identity.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool known = false;
    bool operator==(const FileIdentity& o) const { return known && o.known && device == o.device && inode == o.inode; }
};

enum class PathKind { Missing, Regular, Folder, Other };  // Other: a pipe, device, socket

struct PathFacts {
    PathKind kind = PathKind::Missing;
    FileIdentity identity;
    uint64_t size = 0;  // regular files
    unsigned mode = 0;  // permission bits
};

// Follows symbolic links. Missing also when the name cannot be looked up.
PathFacts factsOf(const std::string& path);
// The same for an open file.
PathFacts factsOf(int fd);

// The folder part of a name ("." for a bare name), and the last part.
std::string folderOf(const std::string& path);
std::string baseNameOf(const std::string& path);

// Where a name leads: a symbolic link's target, followed to its end, so that
// a file written in its place keeps the link; the name itself otherwise.
std::string resolvedOutputPath(const std::string& path);

// Makes a new empty file, readable and writable by its owner only, named
// from `stem` in `folder`; -1 with errno set when it cannot be made.
int createTemporary(const std::string& folder, const std::string& stem, std::string* path);

// The folder for temporaries that belong to no output folder ($TMPDIR).
std::string temporaryFolder();

// Renames `from` over `to` in one step; false with errno set.
bool replaceFile(const std::string& from, const std::string& to);
// Gives the file the permission bits; false with errno set.
bool setMode(const std::string& path, unsigned mode);
// The bits a new file gets: 0666 less the process's umask.
unsigned defaultFileMode();

// Reads count bytes at offset, going on after short reads; the count read
// (less at the end of the file, which a file cut short meanwhile moves), or
// -1 with errno set.
int64_t readAt(int fd, void* buffer, size_t count, uint64_t offset);

// Copies the whole file to `out`; false with errno set.
bool copyFileTo(const std::string& path, FILE* out);

// The system's text for an error number.
std::string systemReason(int error);

// Standard input and output in binary mode (a no-op where there is no
// other mode).
void setBinaryMode(FILE* stream);

}  // namespace sgihost

#endif
