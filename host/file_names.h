// File names cross the host boundary as UTF-8, on every system: the host
// passes its own names (on Windows made from its UTF-16 command line), the
// module hands them on unchanged, and the kernel opens them. On Windows
// both sides open a name through the system's wide calls, in the form made
// here, so that a name with characters of no code page (CJK, emoji) opens
// and a path longer than MAX_PATH works.
#ifndef HOST_FILE_NAMES_H
#define HOST_FILE_NAMES_H

#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string.h>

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

// The name to give CreateFileW and its kin. Bytes that are not UTF-8 are
// taken in the ANSI code page, as a host that predates UTF-8 names passes
// them. A name whose full path reaches MAX_PATH takes the \\?\ form, in
// which the system neither cuts it nor parses it again: made absolute
// first, '/' turned to '\' and "." and ".." resolved, since the form
// passes the name on as it stands. Shorter names stay as they are.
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
    if (wide.empty() || wide.compare(0, 4, L"\\\\?\\") == 0 || wide.compare(0, 4, L"\\\\.\\") == 0) return wide;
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

}  // namespace filenames

#endif

#endif
