// File names cross the host boundary as UTF-8, on every system: the host
// passes its own names (on Windows made from its UTF-16 command line), the
// module hands them on unchanged, and the kernel opens them. On Windows
// both sides open a name here: through the system's wide calls, so that a
// name with characters of no code page (CJK, emoji) opens and a path
// longer than MAX_PATH works, and shared for deletion too, so that a
// temporary that is still open can be removed when the run is stopped.
#ifndef HOST_FILE_NAMES_H
#define HOST_FILE_NAMES_H

#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

namespace filenames {

// UTF-16 of UTF-8 bytes; empty when they are not UTF-8 (or empty).
inline std::wstring wideOfUtf8(const char* utf8, size_t size) {
    if (size == 0 || size > 0x7fffffff) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, static_cast<int>(size), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, static_cast<int>(size), &wide[0], n);
    return wide;
}

// UTF-8 of UTF-16; a lone surrogate becomes U+FFFD.
inline std::string utf8OfWide(const wchar_t* wide, size_t size) {
    if (size == 0 || size > 0x7fffffff) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), &utf8[0], n, nullptr, nullptr);
    return utf8;
}

// Whether a name is in the \\?\ form, with either kind of slash: a user's
// own ("\\?\C:\pics"), or one the host made from it by joining names
// with '/' ("//?/C:/pics/a.sgi").
inline bool verbatimForm(const std::wstring& name) {
    return name.size() >= 4 && (name[0] == L'\\' || name[0] == L'/') && (name[1] == L'\\' || name[1] == L'/') &&
           name[2] == L'?' && (name[3] == L'\\' || name[3] == L'/');
}

// The name to give CreateFileW and its kin. Bytes that are not UTF-8 are
// taken in the ANSI code page, as a host that predates UTF-8 names passes
// them. A name whose full path reaches MAX_PATH takes the \\?\ form, in
// which the system neither cuts it nor parses it again: made absolute
// first, '/' turned to '\' and "." and ".." resolved, since the form
// passes the name on as it stands. Shorter names stay as they are. A name
// given in that form has its '/' turned to '\': the host joins names with
// '/', which the form does not translate.
inline std::wstring systemName(const char* name) {
    const size_t size = strlen(name);
    std::wstring wide = wideOfUtf8(name, size);
    if (wide.empty() && size > 0) {
        const int n = MultiByteToWideChar(CP_ACP, 0, name, static_cast<int>(size), nullptr, 0);
        if (n > 0) {
            wide.assign(static_cast<size_t>(n), L'\0');
            MultiByteToWideChar(CP_ACP, 0, name, static_cast<int>(size), &wide[0], n);
        }
    }
    if (verbatimForm(wide)) {
        for (wchar_t& c : wide)
            if (c == L'/') c = L'\\';
        return wide;
    }
    if (wide.empty() || wide.compare(0, 4, L"\\\\.\\") == 0) return wide;
    // (A folder's name may be 12 characters shorter than a file's.)
    const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0 || need <= MAX_PATH - 12) return wide;
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), need, &full[0], nullptr);
    if (got == 0 || got >= need) return wide;
    full.resize(got);
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
    return L"\\\\?\\" + full;
}

// The errno value for a failed call's GetLastError().
inline int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: return EACCES;
        // Another program holds the file open without sharing it: told as
        // "the file is in use by another program" (the host's words for EBUSY).
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EBUSY;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;  // symbolic links that lead round in a circle
        case ERROR_DIRECTORY:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME: return EINVAL;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        default: return EIO;
    }
}

// A C runtime descriptor on the named file, as _open(name, flags, mode)
// gives it, or -1 with errno set. The file is shared for reading, writing
// and deletion; a file made without _S_IWRITE in `mode` is read-only.
// Without _O_BINARY or _O_TEXT the runtime's default mode applies, as for
// _open.
inline int openDescriptor(const char* name, int flags, int mode) {
    const std::wstring wide = systemName(name);
    if (wide.empty()) {
        errno = ENOENT;
        return -1;
    }
    const int access = flags & (_O_RDONLY | _O_WRONLY | _O_RDWR);
    const DWORD rights = access == _O_WRONLY ? GENERIC_WRITE : access == _O_RDWR ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    if (flags & _O_CREAT)
        disposition = (flags & _O_EXCL) ? CREATE_NEW : (flags & _O_TRUNC) ? CREATE_ALWAYS : OPEN_ALWAYS;
    else if (flags & _O_TRUNC)
        disposition = TRUNCATE_EXISTING;
    const DWORD attributes = (flags & _O_CREAT) && !(mode & _S_IWRITE) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    HANDLE handle = CreateFileW(wide.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoOf(GetLastError());
        return -1;
    }
    int text = flags & _O_TEXT;
    if (!(flags & (_O_TEXT | _O_BINARY)) && !(_fmode & _O_BINARY)) text = _O_TEXT;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                   text | (flags & _O_APPEND) | (access == _O_RDONLY ? _O_RDONLY : 0));
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

}  // namespace filenames

#endif

#endif
