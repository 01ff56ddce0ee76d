// What the codec's tests share: WIC driven as a client drives it, the
// codec's registration through regsvr32, the pictures sgihost.exe makes of
// the same files, and the counts that show a failure left nothing behind.
#ifndef TESTS_WIC_WIC_SUPPORT_H
#define TESTS_WIC_WIC_SUPPORT_H

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shlwapi.h>
#include <wincodec.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "hostkernel/hostkernel.h"
#include "hosts/common/wic/com.h"
#include "support/cli_fixture.h"

namespace wictest {

using cli::Bytes;
using cli::Picture;

// The codec's ids, as a client knows them from its documentation.
const GUID kContainer = {0x9e0e6c81, 0xb4c6, 0x4cc9, {0xb4, 0x67, 0x1f, 0x5e, 0x95, 0x3a, 0xc2, 0xe3}};
const CLSID kDecoder = {0x45104b30, 0x36b9, 0x47f8, {0x98, 0x51, 0x90, 0x40, 0xf1, 0xcc, 0xf1, 0x25}};
const CLSID kEncoder = {0x8dbfff78, 0x9969, 0x458b, {0x8b, 0xbb, 0xa4, 0x6f, 0xf8, 0xcf, 0x9e, 0xcb}};
constexpr const wchar_t* kDecoderKey = L"{45104B30-36B9-47F8-9851-9040F1CCF125}";
constexpr const wchar_t* kEncoderKey = L"{8DBFFF78-9969-458B-8BBB-A46FF8CF9ECB}";
const char* const kExtensions[] = {".sgi", ".rgb", ".rgba", ".bw", ".int", ".inta"};

// A COM pointer released on every way out: the host side's.
template <class T>
using Ptr = sgihost::Com<T>;

inline std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
}

inline std::string narrow(const std::wstring& w) {
    if (w.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

inline std::string hex(HRESULT hr) {
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// COM on the test's thread, and WIC's factory.
class Client {
public:
    Client() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~Client() {
        factory_.reset();
        CoUninitialize();
    }
    IWICImagingFactory* factory() {
        if (!factory_) {
            EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                       reinterpret_cast<void**>(factory_.out())),
                      S_OK);
        }
        return factory_.get();
    }

private:
    Ptr<IWICImagingFactory> factory_;
};

// A frame's pixels as CopyPixels of the whole frame gives them, tightly.
struct Decoded {
    HRESULT hr = E_FAIL;  // the first call that failed, or S_OK
    GUID format{};
    GUID container{};
    UINT width = 0, height = 0;
    Bytes pixels;
};

inline int bytesPerPixel(const GUID& format) {
    if (IsEqualGUID(format, GUID_WICPixelFormat8bppGray)) return 1;
    if (IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) || IsEqualGUID(format, GUID_WICPixelFormat24bppRGB)) return 3;
    if (IsEqualGUID(format, GUID_WICPixelFormat48bppRGB)) return 6;
    if (IsEqualGUID(format, GUID_WICPixelFormat16bppGray)) return 2;
    if (IsEqualGUID(format, GUID_WICPixelFormat64bppRGBA)) return 8;
    return 4;
}

inline Decoded pixelsOf(IWICBitmapSource* source) {
    Decoded d;
    d.hr = source->GetSize(&d.width, &d.height);
    if (SUCCEEDED(d.hr)) d.hr = source->GetPixelFormat(&d.format);
    if (FAILED(d.hr)) return d;
    const UINT stride = d.width * static_cast<UINT>(bytesPerPixel(d.format));
    d.pixels.resize(static_cast<size_t>(stride) * d.height);
    d.hr = source->CopyPixels(nullptr, stride, static_cast<UINT>(d.pixels.size()), d.pixels.data());
    return d;
}

inline Decoded decodeWith(IWICBitmapDecoder* decoder) {
    Decoded d;
    Ptr<IWICBitmapFrameDecode> frame;
    d.hr = decoder->GetContainerFormat(&d.container);
    if (SUCCEEDED(d.hr)) d.hr = decoder->GetFrame(0, frame.out());
    if (FAILED(d.hr)) return d;
    const GUID container = d.container;
    d = pixelsOf(frame.get());
    d.container = container;
    return d;
}

inline Decoded decodeFile(IWICImagingFactory* factory, const std::string& path) {
    Ptr<IWICBitmapDecoder> decoder;
    Decoded d;
    d.hr = factory->CreateDecoderFromFilename(wide(path).c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                              decoder.out());
    return FAILED(d.hr) ? d : decodeWith(decoder.get());
}

inline IStream* memoryStream(const Bytes& bytes) {
    return SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
}

// `source` in `format`, converted by WIC as the codec converts it: where
// WIC has no direct conversion (Wine's lacks some), through 32bppBGRA.
inline Decoded convertedTo(IWICBitmapSource* source, const GUID& format) {
    Ptr<IWICBitmapSource> direct, straight, twice;
    Decoded d;
    d.hr = WICConvertBitmapSource(format, source, direct.out());
    if (SUCCEEDED(d.hr)) d = pixelsOf(direct.get());
    if (d.hr != WINCODEC_ERR_UNSUPPORTEDOPERATION) return d;
    d.hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, source, straight.out());
    if (SUCCEEDED(d.hr)) d.hr = WICConvertBitmapSource(format, straight.get(), twice.out());
    return SUCCEEDED(d.hr) ? pixelsOf(twice.get()) : d;
}

inline Decoded decodeBytes(IWICImagingFactory* factory, const Bytes& bytes) {
    Ptr<IStream> stream;
    *stream.out() = memoryStream(bytes);
    Ptr<IWICBitmapDecoder> decoder;
    Decoded d;
    d.hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.out());
    return FAILED(d.hr) ? d : decodeWith(decoder.get());
}

// A picture of grey, grey+alpha, RGB or RGBA as the codec hands it over:
// 8bppGray, 24bppBGR, 32bppBGRA (grey with alpha as BGRA, grey repeated).
inline Bytes inWicLayout(const Picture& p) {
    Bytes out;
    const int c = p.c == 2 ? 4 : p.c;
    out.reserve(static_cast<size_t>(p.w) * p.h * c);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const uint8_t* s = p.at(x, y);
            if (p.c == 1) out.push_back(s[0]);
            if (p.c == 2) out.insert(out.end(), {s[0], s[0], s[0], s[1]});
            if (p.c == 3) out.insert(out.end(), {s[2], s[1], s[0]});
            if (p.c == 4) out.insert(out.end(), {s[2], s[1], s[0], s[3]});
        }
    return out;
}

inline const GUID& wicFormatOf(int channels) {
    return channels == 1 ? GUID_WICPixelFormat8bppGray
           : channels == 3 ? GUID_WICPixelFormat24bppBGR
                           : GUID_WICPixelFormat32bppBGRA;
}

// ---- what a failure may leave behind ----------------------------------------

// The handles this process holds: every handle value that names an
// object. (Wine's GetProcessHandleCount answers 0, and its list of the
// system's handles, NtQuerySystemInformation's, can bring its server down
// while other processes start and end.) Handle values are multiples of 4,
// the lowest free one given first.
inline ULONG processHandles() {
    ULONG count = 0;
    for (uintptr_t value = 4; value < 65536; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) count++;
    }
    return count;
}

// The codec's temporary files of this process in the temporary folder
// (other tests' processes make their own meanwhile).
inline std::vector<std::string> codecTemporaries() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    std::vector<std::string> found;
    WIN32_FIND_DATAW entry;
    const std::wstring pattern =
        std::wstring(folder, n) + L"sgiwic-" + std::to_wstring(GetCurrentProcessId()) + L"-*";
    HANDLE listing = FindFirstFileW(pattern.c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) return found;
    do found.push_back(narrow(entry.cFileName));
    while (FindNextFileW(listing, &entry));
    FindClose(listing);
    return found;
}

// The bytes of every busy block of every heap of the process.
inline uint64_t heapBytes() {
    HANDLE heaps[256];
    const DWORD count = GetProcessHeaps(256, heaps);
    uint64_t busy = 0;
    for (DWORD i = 0; i < count && i < 256; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return busy;
}

// Whether the codec holds no object (it would unload now).
inline HRESULT codecUnloadable() {
    HMODULE codec = GetModuleHandleW(L"sgiwic.dll");
    if (!codec) return S_OK;
    using CanUnload = HRESULT(STDAPICALLTYPE*)();
    auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(codec, "DllCanUnloadNow")));
    return canUnload ? canUnload() : E_FAIL;
}

struct Counts {
    int32_t blocks = 0, files = 0;
    ULONG handles = 0;
    size_t temporaries = 0;
    static Counts now() {
        Counts c;
        c.blocks = hostTestLiveBlocks();
        c.files = hostTestOpenFiles();
        c.handles = processHandles();
        c.temporaries = codecTemporaries().size();
        return c;
    }
    // The counts once Wine's own threads of the moment (COM's, the
    // thread pool's) have had their handles back: a leak stays, they do
    // not.
    static Counts settled(const Counts& before) {
        Counts c = now();
        for (int wait = 0; wait < 10 && c.handles != before.handles; ++wait) {
            Sleep(50);
            c = now();
        }
        return c;
    }
};

// ---- the codec's registration ---------------------------------------------

// A program, waited for (two minutes at most); its exit code.
inline DWORD runAndWait(const std::wstring& program, const std::wstring& args) {
    std::wstring line = L"\"" + program + L"\" " + args;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return static_cast<DWORD>(-1);
    DWORD code = static_cast<DWORD>(-2);
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// A program of the system's own folder (regsvr32).
inline DWORD runSystemProgram(const std::wstring& name, const std::wstring& args) {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    return runAndWait(std::wstring(system) + L"\\" + name, args);
}

inline std::wstring beside(const std::wstring& name) {
    return wide(cli::besideTests(narrow(name)));
}

// regsvr32 of this process's width on the codec of the build.
inline DWORD regsvr32(const std::wstring& options) {
    return runSystemProgram(L"regsvr32.exe", options + L" \"" + beside(L"sgiwic.dll") + L"\"");
}

// A key and everything under it, as text: each key's path, and its values
// sorted by name (type and bytes), for comparing the registry before and
// after. An absent key is one line that says so.
inline void dumpKey(HKEY root, const std::wstring& path, std::string* out, REGSAM view = 0) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
        *out += "[" + narrow(path) + "] absent\n";
        return;
    }
    *out += "[" + narrow(path) + "]\n";
    std::map<std::string, std::string> values;
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD nameSize = 16384, type = 0, size = 0;
        if (RegEnumValueW(key, i, name, &nameSize, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        std::vector<BYTE> data(size + 2);
        nameSize = 16384;
        RegEnumValueW(key, i, name, &nameSize, nullptr, &type, data.data(), &size);
        std::string text = std::to_string(type) + ":";
        for (DWORD b = 0; b < size; ++b) text += hex(data[b]).substr(8) + " ";
        values[narrow(name)] = text;
    }
    for (const auto& value : values) *out += "  \"" + value.first + "\" = " + value.second + "\n";
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD size = 256;
        if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.push_back(name);
    }
    RegCloseKey(key);
    std::sort(subkeys.begin(), subkeys.end());
    for (const std::wstring& sub : subkeys) dumpKey(root, path + L"\\" + sub, out, view);
}

// Every key the codec may write under a root (HKLM or HKCU), and the
// keys around them that it must leave as they were.
inline std::string registrySnapshot(HKEY root) {
    std::string out;
    const std::wstring classes = L"Software\\Classes";
    dumpKey(root, classes + L"\\CLSID\\" + kDecoderKey, &out);
    dumpKey(root, classes + L"\\CLSID\\" + kEncoderKey, &out);
    dumpKey(root, classes + L"\\CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}", &out);
    dumpKey(root, classes + L"\\CLSID\\{AC757296-3522-4E11-9862-C17BE5A1767E}", &out);
    for (const char* ext : kExtensions) {
        dumpKey(root, classes + L"\\" + wide(ext), &out);
        dumpKey(root, classes + L"\\SystemFileAssociations\\" + wide(ext), &out);
    }
    dumpKey(root, classes + L"\\SystemFileAssociations", &out);
    dumpKey(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap", &out);
    return out;
}

inline std::string readValue(HKEY root, const std::wstring& path, const wchar_t* name) {
    wchar_t data[2048];
    DWORD size = sizeof data;
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return "<absent>";
    return narrow(data);
}

}  // namespace wictest

#endif
