// What the host asks of the system, in one place: which file a name is,
// temporary files beside their final names, replacing a file by another,
// reads at an offset, streams and descriptors, copying a file out to a
// stream, and loading a shared library. Behind this header, one file per
// system (system_files_posix.cpp, system_files_windows.cpp) and one shared
// by both (system_files.cpp) are the only files of the host that include
// <unistd.h> or <windows.h>; the rest of the host is the same on every
// system.
#ifndef HOSTS_COMMON_FILES_SYSTEM_FILES_H
#define HOSTS_COMMON_FILES_SYSTEM_FILES_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hosts/common/files/io_result.h"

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
    uint64_t links = 0;  // the names the file has (hard links), where the system counts them
    // Missing: errno of the look-up that failed, ENOENT where no file has
    // the name; the user is told the system's own reason ("File name too
    // long", "Too many levels of symbolic links", "Not a directory").
    int error = 0;
};

// Follows symbolic links. Missing also when the name cannot be looked up,
// with the reason in `error`.
PathFacts factsOf(const std::string& path);
// The same for an open file.
PathFacts factsOf(int fd);

// The characters that part a name's folders: "/" on POSIX; "/" and "\\"
// on Windows.
extern const char kNameSeparators[];

// A name in the form in which the file system tells names apart, for
// telling whether two names are one: on Windows, whose file systems take a
// name in any case as the same, upper-cased as the system compares names,
// with "\\" for "/"; elsewhere the name as it is.
std::string sameNameKey(const std::string& name);

// The folder part of a name ("." for a bare name), and the last part.
std::string folderOf(const std::string& path);
std::string baseNameOf(const std::string& path);

// Where a name leads: a symbolic link's target, followed to its end, so that
// a file written in its place keeps the link; the name itself otherwise.
// `facts`, when given, gets what is there, through links (as factsOf), from
// the same look-ups; a chain of links that never ends (a loop) is Missing
// with error ELOOP, and no file may be written in its place. On Windows a
// name relative to a drive's current folder ("Z:out.sgi") comes back full,
// since the host takes names apart at their separators.
std::string resolvedOutputPath(const std::string& path, PathFacts* facts = nullptr);

// Makes a new empty file, readable and writable by its owner only, named
// from `stem` in `folder`; -1 with errno set when it cannot be made.
int createTemporary(const std::string& folder, const std::string& stem, std::string* path);

// The name of a temporary for `stem` (".STEM.sgihost-XXXXXX", the X's for
// the maker to replace): hidden, and named after the file it becomes, so
// that a user who finds one left by a crash knows what it was. A stem whose
// name would pass the longest a folder holds (255 bytes) is shortened, at a
// character's boundary, so that every name the file system takes works.
std::string temporaryName(const std::string& stem);

// Bytes of the buffer that the host's streams on files get, for outputs and
// for the inputs read through stdio: stdio's own is the file system's block
// size, 4 KB, and every 4 KB read or written is a system call (into ext4, a
// costly one). Larger buffers wrote no faster, and each of their pages is
// a fault at its first touch, which small pictures feel
// (docs/performance.md); a buffer is touched only as far as its file fills
// it.
constexpr size_t kStreamBufferBytes = size_t(256) << 10;

// Gives `stream`, before anything is read or written through it, a buffer
// of `bytes` held in *buffer, which must outlive the stream (glibc takes
// setvbuf's size only with a buffer given). A stream that cannot have it
// keeps its own.
void giveStreamBuffer(FILE* stream, size_t bytes, std::unique_ptr<char[]>* buffer);

// The folder an output is made in, held open from the making of its
// temporary to its rename, so that both happen in that one folder even
// when another takes the folder's name meanwhile (a batch's output folder
// moved aside and made again): the temporary is made, renamed and removed
// through the open folder (openat, renameat, unlinkat), and the folder that
// took the name gets nothing. The temporary's descriptor, from its making,
// is what the host's writers write through (temporaryStream: never opened
// again by name, which would cut it short, and ext4 writes out a file cut
// to nothing as soon as it is closed) and what takes its mode.
// temporaryPath() reaches the temporary through the open folder too
// (/proc/self/fd/N/NAME on Linux), for what opens it by name (the module).
// Where the system has no such name, it is the folder's name, and the
// rename first checks that the file there is the one made in the held
// folder. Without descriptors for folders (Windows) the folder is held by
// its name alone.
class HeldFolder {
public:
    HeldFolder() = default;
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // False with errno set.
    bool open(const std::string& folder);
    // A new empty temporary for `stem` (see temporaryName), readable and
    // writable by its owner only; false with errno set. `unnamed`: where
    // the file system can (O_TMPFILE on Linux), made with no name at all,
    // to be linked under its final name when committed, or named only for
    // the rename over a file that has it: nothing is left behind by a
    // process that dies, and one link costs less than a create and a
    // rename (both under the folder's lock).
    bool createTemporary(const std::string& stem, bool unnamed);
    const std::string& temporaryPath() const { return path_; }
    // Whether the temporary has a name in the folder, which a run stopped
    // by a signal must remove.
    bool temporaryNamed() const { return !name_.empty(); }
    // A stream on the temporary for the host's writers, on the descriptor
    // of its making, with a buffer of kStreamBufferBytes; it lives until the
    // commit or the removal. Null with errno set.
    FILE* temporaryStream();
    // Copies what the temporary holds to `out` (after its stream's last
    // bytes); false with errno set.
    bool copyTemporaryTo(FILE* out);
    // Gives the temporary `mode` and puts it in place under `name` in the
    // folder, its stream flushed and closed; *size gets its bytes. Where no
    // file has the name, an unnamed temporary is linked there, and fails
    // with error EEXIST where a file took the name since: commit again to
    // replace it. A file that has the name is replaced by a rename, an
    // unnamed temporary given a name for it only between its close and the
    // rename; the file replaced gives the new one its owner and group (as
    // far as this user may), its access list and its user.* extended
    // attributes (POSIX), as cp --preserve keeps them.
    IoResult commitTemporary(const std::string& name, unsigned mode, uint64_t* size);
    // The names (hard links) that the file the last commit replaced had,
    // itself among them; 0 when it replaced none. Its other names keep it.
    uint64_t replacedLinks() const { return replacedLinks_; }
    // Removes the temporary, when there is one.
    void removeTemporary();

private:
    void closeTemporary();
    bool nameTemporary(int fd, const std::string& stem);

    std::string folder_;
    std::string name_;  // the temporary's, in the folder; empty when it has none
    std::string path_;
    int folderFd_ = -1;     // the held folder's descriptor; -1 where folders are held by name
    int temporaryFd_ = -1;  // the temporary's descriptor
    FILE* stream_ = nullptr;  // on temporaryFd_
    std::unique_ptr<char[]> buffer_;
    bool throughFolder_ = false;  // path_ reaches the temporary through folderFd_ (never on Windows)
    uint64_t replacedLinks_ = 0;
};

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

// "write failed: REASON" for a write to `stream` that failed, in the
// system's words. Wine's C runtime says EINVAL of a write that moved fewer
// bytes than asked (a disk that filled up on the way) and gives the
// system's reason only at the next write: where it said EINVAL of a file
// on a disk, the write is tried once more, a byte at the file's end, whose
// failure tells the reason ("No space left on device"). The file is being
// given up, its end no longer matters; a file that takes the byte after
// all loses it again. Elsewhere errno is the reason already.
IoResult writeFailure(FILE* stream);

// Opens a file to be read (in binary mode); -1 with errno set.
int openInputDescriptor(const std::string& path);

// A file's bytes mapped for reading, for a reader that reads them more than
// once (a save asks for every row once per plane): the page cache holds
// them once, and each read is a copy out of it with no system call. The
// pages are the page cache's, counted in the process's resident size while
// they are mapped, never memory of its own. A file cut short under the
// mapping would raise a bus error at the first page past its new end:
// copyOut catches that on its own thread and fails, so that the read fails
// as a truncated file does, and the process goes on. Windows' build maps
// nothing (map fails, and the reader reads the file).
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the file's first `bytes` bytes; false, with nothing mapped,
    // where that cannot be done.
    bool map(int fd, uint64_t bytes);
    bool mapped() const { return base_ != nullptr; }
    uint64_t size() const { return size_; }
    // Copies count bytes from offset to `to`; false when they pass the
    // mapping's end or the file shrank beneath them.
    bool copyOut(uint64_t offset, void* to, size_t count) const;

private:
    const uint8_t* base_ = nullptr;
    uint64_t size_ = 0;
};

// Opens the file, reads up to `count` of its first bytes (*got: fewer for a
// shorter file) and closes it.
IoResult readHead(const std::string& path, void* buffer, size_t count, size_t* got);

// Why a file could not be created in its folder, for errno: names the
// folder when it is missing or cannot be written.
std::string createFailureReason(const std::string& path, int error);

// The system's text for an error number.
std::string systemReason(int error);

// Standard input and output in binary mode (a no-op where there is no
// other mode).
void setBinaryMode(FILE* stream);

// ---- descriptors and streams ----------------------------------------------

// Opens an input to be read once to its end: "-" is a duplicate of standard
// input (in binary mode). A FIFO that nobody writes to is waited for at most
// `fifoWaitSeconds`, then fails with ETIMEDOUT. -1 with errno set.
int openStreamInput(const std::string& name, int fifoWaitSeconds);
// Reads or writes up to count bytes, going on after interruptions; the
// count done, 0 at the end, or -1 with errno set.
int64_t readSome(int fd, void* buffer, size_t count);
int64_t writeSome(int fd, const void* buffer, size_t count);
// 0, or -1 with errno set.
int closeDescriptor(int fd);
bool isTerminal(int fd);
bool isTerminal(FILE* stream);
// What standard input and standard output are.
PathFacts factsOfStandardInput();
PathFacts factsOfStandardOutput();
// A name in the form that removeFileFromSignal takes, made ahead of any
// signal into `out` (of `bytes`, aligned for any character type); false
// when it does not fit. On Windows
// it is the name's full UTF-16 form, so that the console's handler makes
// nothing and takes no lock (the heap's, the process's for the current
// folder) that a thread it interrupts may hold.
bool nameForSignal(const std::string& path, char* out, size_t bytes);
// Removes a file by a name that nameForSignal made, in a way that is safe
// inside a signal handler.
void removeFileFromSignal(const char* prepared);
// Positions a stream at an offset of 64 bits; false with errno set.
bool seekStream(FILE* stream, int64_t offset, int whence);
// Where a stream is, or -1.
int64_t streamPosition(FILE* stream);

// ---- names, text and the console ------------------------------------------
//
// Inside the host every name and every text is UTF-8, on every system. On
// Windows the command line, the environment and every file name go through
// the system's wide (UTF-16) calls, never through the ANSI code page.

// The program's arguments after its name.
std::vector<std::string> commandLineArguments(int argc, char** argv);
// The value of an environment variable; empty when it is not set.
std::string environmentValue(const char* name);
// A stream on a named file, as fopen's modes "rb", "wb" and "w+b" say; null
// with errno set.
FILE* openFile(const std::string& path, const char* mode);
// Removes a file by name; false with errno set.
bool removeFile(const std::string& path);
// A name as the C++ library's paths take it, and a path back as a name,
// with '/' between its parts on every system (a Windows name in the
// verbatim form, \\?\C:\..., as the same file without it). (Only for
// taking names apart and putting them together: the library's own calls
// on files cut names longer than MAX_PATH on Windows, so the host's go
// through the calls here.)
std::filesystem::path pathOfName(const std::string& name);
std::string nameOfPath(const std::filesystem::path& path);

struct FolderEntry {
    std::string name;   // the last part
    PathKind kind;      // through symbolic links
    bool link = false;  // a symbolic link (on Windows, any reparse point)
    // Hidden from listings: a name that begins with a dot, and on Windows
    // a file or folder with the hidden attribute too.
    bool hidden = false;
};
// What a folder holds, but "." and ".."; false with errno set when it
// cannot be read.
bool listFolder(const std::string& path, std::vector<FolderEntry>* entries);
// Makes a folder and those above it that are missing; false with errno set.
bool makeFolders(const std::string& path);
// Writes text to a stream that is a console, in the console's characters,
// and says so; false (nothing written) for any other stream, which takes
// the bytes as they are.
bool writeToConsole(FILE* stream, const std::string& text);

// Whether the system lets a file of this name be made and put in place:
// on Windows not under a name the system keeps for a device (CON, NUL,
// AUX, COM1...), nor one that ends in a dot or a space, which Windows
// would cut, nor over a file that another program holds open. The failure
// says why.
IoResult checkOutputName(const std::string& path);

// Calls `removeAll` when the console asks the process to stop (Ctrl-C,
// Ctrl-Break, its window closed, the session ending), before the process
// ends as it would have. Nothing where signals do that (POSIX).
void onConsoleInterruption(void (*removeAll)());

// ---- shared libraries ----------------------------------------------------

// Loads the shared library at `path` into *library, what the host toolkit
// sees of it only what it looks up; fails with the system's reason.
IoResult openSharedLibrary(const std::string& path, void** library);
// Null when the library has no such export.
void* sharedLibrarySymbol(void* library, const char* name);
void closeSharedLibrary(void* library);
// The module's file name on this system ("libsgifilter.so", "sgifilter.dll").
const char* moduleFileName();
// The folder that holds the running executable, with a trailing separator;
// empty when it cannot be found.
std::string executableFolder();

}  // namespace sgihost

#endif
