// The system's files on Windows, through the wide (UTF-16) calls; the build
// takes this file or system_files_posix.cpp, never both.

// rand_s, the system's random numbers, is declared only when asked for
// before <stdlib.h>.
#define _CRT_RAND_S

#include "hosts/common/files/system_files.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>

#include <shellapi.h>

#include <vector>

#include "host/file_names.h"

namespace sgihost {

const char kNameSeparators[] = "/\\";

namespace {

PathFacts factsOfHandle(HANDLE handle, PathKind kind, uint64_t size, unsigned mode) {
    PathFacts facts;
    facts.kind = kind;
    facts.size = size;
    facts.mode = mode;
    BY_HANDLE_FILE_INFORMATION info;
    if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info)) {
        facts.links = info.nNumberOfLinks;
        facts.identity.device = info.dwVolumeSerialNumber;
        facts.identity.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        facts.identity.known = true;
    }
    return facts;
}

PathKind kindOf(unsigned short mode) {
    if (mode & _S_IFDIR) return PathKind::Folder;
    if (mode & _S_IFREG) return PathKind::Regular;
    return PathKind::Other;
}

}  // namespace

// Through a handle that asks for no access, which any file gives, even one
// that another program holds open without sharing it.
PathFacts factsOf(const std::string& path) {
    PathFacts facts;
    facts.error = ENOENT;
    const std::wstring name = filenames::systemName(path.c_str());
    if (name.empty()) return facts;
    HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        facts.error = filenames::errnoOf(GetLastError());
        return facts;
    }
    facts.error = 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
        const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
        facts = factsOfHandle(handle, folder ? PathKind::Folder : disk ? PathKind::Regular : PathKind::Other,
                              (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                              (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666);
    } else {
        facts.kind = GetFileType(handle) == FILE_TYPE_DISK ? PathKind::Regular : PathKind::Other;
    }
    CloseHandle(handle);
    return facts;
}

PathFacts factsOf(int fd) {
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0) {
        PathFacts failed;
        failed.error = errno;
        return failed;
    }
    return factsOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), kindOf(st.st_mode),
                         st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0,
                         static_cast<unsigned>(st.st_mode & 0777));
}

std::string sameNameKey(const std::string& name) {
    std::wstring wide = filenames::wideOfUtf8(name.data(), name.size());
    if (wide.empty()) return name;
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    // The invariant upper case, as NTFS and the system's own comparisons
    // (CompareStringOrdinal ignoring case) fold names: one to one, without
    // a locale's rules.
    std::wstring upper(wide.size(), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()), &upper[0],
                      static_cast<int>(upper.size()), nullptr, nullptr, 0) != static_cast<int>(upper.size()))
        return filenames::utf8OfWide(wide.data(), wide.size());
    return filenames::utf8OfWide(upper.data(), upper.size());
}

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// "Z:out.sgi": a name relative to the current folder of drive Z, which
// every Windows program resolves so. Taken apart at its separators it
// would lose its drive (folder ".", name "Z:out.sgi": on NTFS a stream of
// the current folder), so it is made full first.
bool driveRelative(const std::string& path) {
    return path.size() > 2 && isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && !isSeparator(path[2]);
}

std::string fullName(const std::string& path) {
    const std::wstring wide = filenames::wideOfUtf8(path.data(), path.size());
    const DWORD need = wide.empty() ? 0 : GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0) return path;
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), need, &full[0], nullptr);
    if (got == 0 || got >= need) return path;
    return filenames::utf8OfWide(full.data(), got);
}

// The bytes of a name that are its root, for which no folder is made:
// C:\ or C:, \\server\share\, \\?\C:\, \\?\UNC\server\share\ (with either
// slash), \ alone; 0 for a relative name.
size_t rootLength(const std::string& path) {
    size_t at = 0;
    if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && path[2] == '?' && isSeparator(path[3])) {
        at = 4;
        if (path.compare(at, 4, "UNC\\") == 0 || path.compare(at, 4, "UNC/") == 0) {
            at += 4;
        } else {
            return path.size() >= at + 2 && path[at + 1] == ':' ? at + 3 : at;
        }
    } else if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        at = 2;
    } else if (path.size() >= 2 && path[1] == ':') {
        return path.size() > 2 && isSeparator(path[2]) ? 3 : 2;
    } else {
        return path.size() >= 1 && isSeparator(path[0]) ? 1 : 0;
    }
    // A server and a share.
    for (int part = 0; part < 2 && at < path.size(); ++part) {
        while (at < path.size() && !isSeparator(path[at])) ++at;
        if (at < path.size()) ++at;
    }
    return at;
}

}  // namespace

std::string resolvedOutputPath(const std::string& path, PathFacts* facts) {
    PathFacts unused;
    if (!facts) facts = &unused;
    const std::string resolved = driveRelative(path) ? fullName(path) : path;
    *facts = factsOf(resolved);
    return resolved;
}

int createTemporary(const std::string& folder, const std::string& stem, std::string* path) {
    std::string name = folder + "/" + temporaryName(stem);
    // Six letters and digits of the system's random numbers, again while
    // the name is taken; made in the UTF-8 name, which stays the one the
    // rest of the host knows it by.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (size_t i = name.size() - 6; i < name.size(); ++i) {
            unsigned int random = 0;
            rand_s(&random);
            name[i] = kLetters[random % 36];
        }
        int fd = filenames::openDescriptor(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            *path = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

std::string temporaryFolder() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH + 1) return ".";
    std::string folder = filenames::utf8OfWide(buffer, n);
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

bool replaceFile(const std::string& from, const std::string& to) {
    // One rename, which happens whole or not at all, as rename() on POSIX,
    // and reaches the disk before it returns. (ReplaceFileW would keep the
    // old file's attributes and access list, but it takes several steps,
    // fails where no file has the name yet, and can leave the old file
    // moved aside under a name of its own when a later step fails.)
    if (MoveFileExW(filenames::systemName(from.c_str()).c_str(), filenames::systemName(to.c_str()).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = filenames::errnoOf(GetLastError());
    return false;
}

bool setMode(const std::string& path, unsigned mode) {
    return _wchmod(filenames::systemName(path.c_str()).c_str(), (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD) == 0;
}

unsigned defaultFileMode() { return 0666; }

int64_t readAt(int fd, void* buffer, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        // The C runtime's move and read: a read given its offset goes
        // through the Wine server, many times their cost
        // (docs/performance.md). The descriptor is the reader's alone.
        if (_lseeki64(fd, static_cast<int64_t>(offset + done), SEEK_SET) < 0) return -1;
        size_t want = count - done;
        int n = _read(fd, static_cast<char*>(buffer) + done, want > 0x40000000u ? 0x40000000u : static_cast<unsigned>(want));
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

int openInputDescriptor(const std::string& path) {
    return filenames::openDescriptor(path.c_str(), _O_RDONLY | _O_BINARY, 0);
}

std::string systemReason(int error) {
    // A sharing violation (host/file_names.h); the runtime's own words for
    // EBUSY say nothing a user can act on.
    if (error == EBUSY) return "the file is in use by another program";
    return strerror(error);
}

void setBinaryMode(FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

IoResult writeFailure(FILE* stream) {
    const int said = errno;
    const int fd = stream ? _fileno(stream) : -1;
    HANDLE handle = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
    if ((said == EINVAL || said == 0) && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK) {
        const int64_t end = _lseeki64(fd, 0, SEEK_END);
        const char byte = 0;
        if (end >= 0 && _write(fd, &byte, 1) == 1) {
            _chsize_s(fd, end);
            errno = said ? said : EIO;
        }
        // else errno is the system's reason now
    }
    return systemFailure("write failed");
}

// ---- descriptors and streams ----------------------------------------------

// Standard input in binary mode: text mode would end the picture at its
// first byte 0x1A and change its line ends.
int openStreamInput(const std::string& name, int) {
    if (name != "-") return filenames::openDescriptor(name.c_str(), _O_RDONLY | _O_BINARY, 0);
    int fd = _dup(_fileno(stdin));
    if (fd >= 0) _setmode(fd, _O_BINARY);
    return fd;
}
int64_t readSome(int fd, void* buffer, size_t count) {
    return _read(fd, buffer, count > 0x40000000u ? 0x40000000u : static_cast<unsigned>(count));
}
int64_t writeSome(int fd, const void* buffer, size_t count) {
    return _write(fd, buffer, count > 0x40000000u ? 0x40000000u : static_cast<unsigned>(count));
}
int closeDescriptor(int fd) { return _close(fd); }
bool isTerminal(int fd) { return _isatty(fd) != 0; }
bool isTerminal(FILE* stream) { return isTerminal(_fileno(stream)); }
PathFacts factsOfStandardInput() { return factsOf(_fileno(stdin)); }
PathFacts factsOfStandardOutput() { return factsOf(_fileno(stdout)); }
// The full UTF-16 name, with its terminating zero, made when the file is
// registered; the console's control handler, on a thread of its own while
// the others go on, only hands it to DeleteFileW. A file still open (the
// module's, the writers') goes when its last handle does, at the end of
// the process: every file the host opens is shared for deletion.
bool nameForSignal(const std::string& path, char* out, size_t bytes) {
    std::wstring name = filenames::systemName(path.c_str());
    if (name.empty()) return false;
    if (name.compare(0, 4, L"\\\\?\\") != 0) {
        const DWORD need = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
        std::wstring full(need, L'\0');
        const DWORD got = need ? GetFullPathNameW(name.c_str(), need, &full[0], nullptr) : 0;
        if (got > 0 && got < need) name.assign(full.data(), got);
    }
    const size_t size = (name.size() + 1) * sizeof(wchar_t);
    if (size > bytes) return false;
    memcpy(out, name.c_str(), size);
    return true;
}
void removeFileFromSignal(const char* prepared) { DeleteFileW(reinterpret_cast<const wchar_t*>(prepared)); }
bool seekStream(FILE* stream, int64_t offset, int whence) { return _fseeki64(stream, offset, whence) == 0; }
int64_t streamPosition(FILE* stream) { return _ftelli64(stream); }

// ---- an output's folder, held open ---------------------------------------

FILE* HeldFolder::temporaryStream() {
    if (!stream_ && temporaryFd_ >= 0) {
        stream_ = _fdopen(temporaryFd_, "w+b");
        if (stream_) giveStreamBuffer(stream_, kStreamBufferBytes, &buffer_);
    }
    return stream_;
}

// By name: the folder's name is looked up again for every step.
bool HeldFolder::open(const std::string& folder) {
    folder_ = folder;
    return true;
}

bool HeldFolder::createTemporary(const std::string& stem, bool) {
    temporaryFd_ = sgihost::createTemporary(folder_, stem, &path_);
    if (temporaryFd_ < 0) return false;
    name_ = baseNameOf(path_);
    return true;
}

IoResult HeldFolder::commitTemporary(const std::string& name, unsigned mode, uint64_t* size) {
    if (stream_ && (fflush(stream_) != 0 || ferror(stream_))) return writeFailure(stream_);
    struct _stat64 st;
    *size = temporaryFd_ >= 0 && _fstat64(temporaryFd_, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // Closed before it is moved: the mode and the move go by name.
    const int closed = stream_ ? fclose(stream_) : temporaryFd_ >= 0 ? closeDescriptor(temporaryFd_) : 0;
    stream_ = nullptr;
    temporaryFd_ = -1;
    buffer_.reset();
    if (closed != 0) return systemFailure("write failed");
    const std::string finalName = folder_ + "/" + name;
    const PathFacts old = factsOf(finalName);
    replacedLinks_ = old.kind == PathKind::Regular ? old.links : 0;
    if (!setMode(path_, mode) || !replaceFile(path_, finalName)) return systemFailure("cannot put the file in place");
    name_.clear();
    return IoResult();
}

void HeldFolder::removeTemporary() {
    closeTemporary();
    if (!name_.empty()) removeFile(path_);
    name_.clear();
}

// ---- names, text and the console ------------------------------------------

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) {
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        return args;
    }
    for (int i = 1; i < count; ++i) args.push_back(filenames::utf8OfWide(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    return args;
}

std::string environmentValue(const char* name) {
    const std::wstring wide = filenames::wideOfUtf8(name, strlen(name));
    const wchar_t* value = wide.empty() ? nullptr : _wgetenv(wide.c_str());
    return value ? filenames::utf8OfWide(value, wcslen(value)) : std::string();
}

FILE* openFile(const std::string& path, const char* mode) {
    const bool plus = strchr(mode, '+') != nullptr;
    int flags = _O_BINARY;
    if (mode[0] == 'r')
        flags |= plus ? _O_RDWR : _O_RDONLY;
    else
        flags |= (plus ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_TRUNC;
    const int fd = filenames::openDescriptor(path.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    FILE* stream = _fdopen(fd, mode);
    if (!stream) _close(fd);
    return stream;
}

bool removeFile(const std::string& path) {
    if (DeleteFileW(filenames::systemName(path.c_str()).c_str())) return true;
    errno = filenames::errnoOf(GetLastError());
    return false;
}

// The library takes the verbatim form's "\\?" for a root of its own, and
// loses it as it joins and normalises paths: the name goes in without it,
// as the same file (\\?\C:\x is C:\x, \\?\UNC\server\share is
// \\server\share), and systemName gives it back to a name long enough to
// need it.
std::filesystem::path pathOfName(const std::string& name) {
    const std::wstring wide = filenames::wideOfUtf8(name.data(), name.size());
    if (filenames::verbatimForm(wide)) {
        if (name.size() > 8 && name.compare(4, 3, "UNC") == 0 && isSeparator(name[7]))
            return std::filesystem::u8path("\\\\" + name.substr(8));
        if (name.size() > 6 && isalpha(static_cast<unsigned char>(name[4])) && name[5] == ':')
            return std::filesystem::u8path(name.substr(4));
    }
    return std::filesystem::u8path(name);
}

// With '/' between the parts (the library's generic form would also make
// a network name's two leading backslashes one '/').
std::string nameOfPath(const std::filesystem::path& path) {
    std::string name = path.u8string();
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

bool listFolder(const std::string& path, std::vector<FolderEntry>* entries) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(filenames::systemName((path + "/*").c_str()).c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        errno = filenames::errnoOf(GetLastError());
        return false;
    }
    do {
        const std::string name = filenames::utf8OfWide(found.cFileName, wcslen(found.cFileName));
        if (name == "." || name == "..") continue;
        const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entries->push_back({name, folder ? PathKind::Folder : PathKind::Regular,
                            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
                            name[0] == '.' || (found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0});
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        errno = filenames::errnoOf(error);
        return false;
    }
    return true;
}

bool makeFolders(const std::string& path) {
    // Each folder from the top down, below the name's root; those that are
    // there already stay.
    const size_t root = rootLength(path);
    for (size_t at = path.find_first_of("/\\", root > 0 ? root : 1);; at = path.find_first_of("/\\", at + 1)) {
        const std::string part = path.substr(0, at);
        if (part.size() > root && part.back() != ':' && part.back() != '/' && part.back() != '\\' &&
            !CreateDirectoryW(filenames::systemName(part.c_str()).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = filenames::errnoOf(GetLastError());
            return false;
        }
        if (at == std::string::npos) return true;
    }
}

bool writeToConsole(FILE* stream, const std::string& text) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
    fflush(stream);
    // Bytes that are not UTF-8 (a name's, in a message) show as U+FFFD.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return true;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    for (size_t done = 0; done < wide.size();) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(wide.size() - done > 16384 ? 16384 : wide.size() - done);
        if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) break;
        done += written;
    }
    return true;
}

namespace {

// The names Windows keeps for devices, in any case and with any extension
// ("nul.png" is the null device too).
bool isDeviceName(std::string stem) {
    for (char& c : stem) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (stem == device) return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}

}  // namespace

IoResult checkOutputName(const std::string& path) {
    const std::string base = baseNameOf(path);
    if (base.empty() || base == "." || base == "..") return IoResult();
    const std::string stem = base.substr(0, base.find('.'));
    if (isDeviceName(stem))
        return IoResult::failure("cannot create file: " + stem + " is the name of a device on Windows, not of a file");
    if (base.back() == '.' || base.back() == ' ')
        return IoResult::failure("cannot create file: Windows takes no file name that ends in a dot or a space");
    // A file that another program holds open without sharing it can be
    // neither written nor replaced: said now, before anything is read.
    HANDLE handle = CreateFileW(filenames::systemName(path.c_str()).c_str(), DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    } else if (GetLastError() == ERROR_SHARING_VIOLATION || GetLastError() == ERROR_LOCK_VIOLATION) {
        return IoResult::failure("cannot create file: " + systemReason(EBUSY));
    }
    return IoResult();
}

namespace {

void (*interruptionCleaner)() = nullptr;

// On a thread the system starts for the event, while the process's own
// threads go on: one may be anywhere, inside Windows' encoders, the heap
// or the C runtime's streams, holding their locks. The handler therefore
// only hands the temporaries' names, made beforehand, to DeleteFileW, and
// then ends the process at once, as the system's own handler would end it
// (STATUS_CONTROL_C_EXIT) but without its way out: ExitProcess, and the C
// runtime's exit that the next handler (its SIGINT) takes, stop the other
// threads where they are and then run every library's clean-up, which
// waits for ever on a lock that a stopped thread held. Nothing is left to
// clean up: the temporaries are gone, and the files still open close with
// the process.
BOOL WINAPI onControlEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (interruptionCleaner) interruptionCleaner();
            TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

void onConsoleInterruption(void (*removeAll)()) {
    interruptionCleaner = removeAll;
    SetConsoleCtrlHandler(onControlEvent, TRUE);
}

// ---- shared libraries ----------------------------------------------------

IoResult openSharedLibrary(const std::string& path, void** library) {
    HMODULE loaded = LoadLibraryW(filenames::systemName(path.c_str()).c_str());
    *library = reinterpret_cast<void*>(loaded);
    if (!loaded) return IoResult::failure("LoadLibrary failed with error " + std::to_string(GetLastError()));
    return IoResult();
}

void* sharedLibrarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeSharedLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

const char* moduleFileName() { return "sgifilter.dll"; }

std::string executableFolder() {
    static wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    if (n == 0 || n >= 32768) return std::string();
    std::string s = filenames::utf8OfWide(path, n);
    size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

// ---- mapped files ----------------------------------------------------------

// Nothing is mapped here: the readers read the file.
MappedFile::~MappedFile() {}
bool MappedFile::map(int, uint64_t) { return false; }
bool MappedFile::copyOut(uint64_t, void*, size_t) const { return false; }

}  // namespace sgihost
