// DllRegisterServer, DllUnregisterServer and DllInstall: the keys WIC
// reads to find the codec, and the keys Explorer and the photo viewers
// read to use it for the file name extensions.
//
// WIC's keys (Microsoft's "How to Write a WIC-Enabled Codec": General,
// Decoder-Specific and Encoder-Specific Registry Entries) are the codec's
// own: CLSID\{decoder} and CLSID\{encoder}, and their instance keys under
// the decoder and encoder categories; they are written whole and removed
// whole. The shell's (its "Integration with Windows Photo Gallery and
// Windows Explorer"): for each extension its Content Type and its
// PerceivedType image, the KindMap's Picture, and, under
// SystemFileAssociations, the system's WIC thumbnail provider and the
// Photo Viewer in its Open With list. Those keys may be another
// program's too: a value that is there already is left as it is, and what
// the codec adds (keys it made, values it set) is listed in its decoder's
// key (value ShellEntries), so that unregistering removes exactly that and
// nothing else, and a key it made only once nothing else is in it.
//
// A registration goes to the registry view of the DLL's own width (the
// system puts a 32-bit process's CLSID keys in the 32-bit view). The
// shell's keys are shared by both views, and Explorer and the photo
// viewers are programs of the system's own width: only the DLL of that
// width writes them (on 64-bit Windows the 64-bit one).
//
// `regsvr32 sgiwic.dll` registers for every user (HKLM\Software\Classes);
// `regsvr32 /n /i:user sgiwic.dll` for the calling user alone
// (HKCU\Software\Classes, and no KindMap, which is the machine's), which
// needs no administrator's rights. /u with either removes it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shlobj.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "hosts/wic/codec_ids.h"
#include "hosts/wic/hresults.h"
#include "hosts/wic/server.h"
#include "sgi_version.h"

namespace sgiwic {

namespace {

constexpr const wchar_t* kDecoderCategory = L"{7ED96837-96F0-4812-B211-F13C24117ED3}";
constexpr const wchar_t* kEncoderCategory = L"{AC757296-3522-4E11-9862-C17BE5A1767E}";
// IThumbnailProvider's IID, and the system's photo thumbnail provider.
constexpr const wchar_t* kThumbnailHandler = L"{e357fccd-a995-4576-b01f-234630154e96}";
constexpr const wchar_t* kPhotoThumbnailProvider = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";
constexpr const wchar_t* kKindMap = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap";
constexpr const wchar_t* kRecordValue = L"ShellEntries";

std::wstring guidText(const GUID& guid) {
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

struct Scope {
    HKEY root;             // HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER
    std::wstring classes;  // "Software\Classes"
    bool machine;
};

// Writes keys and values under the scope's root, and lists in `record`
// what it added to keys that are not the codec's own.
class Writer {
public:
    explicit Writer(const Scope& scope) : scope_(scope) {}

    // A key of the codec's own, made if need be.
    HRESULT key(const std::wstring& path, HKEY* key) {
        const LSTATUS status = RegCreateKeyExW(scope_.root, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                               nullptr, key, nullptr);
        return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
    }
    HRESULT text(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
        return set(path, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    HRESULT number(const std::wstring& path, const wchar_t* name, DWORD value) {
        return set(path, name, REG_DWORD, &value, sizeof value);
    }
    HRESULT bytes(const std::wstring& path, const wchar_t* name, const BYTE* value, DWORD size) {
        return set(path, name, REG_BINARY, value, size);
    }

    // In a key that may be shared: makes the keys of `path` that are not
    // there, and sets the text value when it is not there, each listed.
    HRESULT sharedText(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
        HRESULT hr = sharedKey(path);
        if (FAILED(hr)) return hr;
        HKEY k = nullptr;
        LSTATUS status = RegOpenKeyExW(scope_.root, path.c_str(), 0, KEY_READ | KEY_WRITE, &k);
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
        if (RegQueryValueExW(k, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
            RegCloseKey(k);
            return S_OK;  // another program's
        }
        status = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(k);
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
        record_.push_back(L"V:" + path + L"|" + (name ? name : L"") + L"|" + value);
        return S_OK;
    }
    HRESULT sharedKey(const std::wstring& path) {
        // Each missing key of the path, outermost first.
        for (size_t at = path.find(L'\\'); ; at = path.find(L'\\', at + 1)) {
            const std::wstring part = at == std::wstring::npos ? path : path.substr(0, at);
            HKEY k = nullptr;
            DWORD made = 0;
            const LSTATUS status =
                RegCreateKeyExW(scope_.root, part.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &k, &made);
            if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
            RegCloseKey(k);
            if (made == REG_CREATED_NEW_KEY) record_.push_back(L"K:" + part);
            if (at == std::wstring::npos) return S_OK;
        }
    }

    const std::vector<std::wstring>& record() const { return record_; }

private:
    HRESULT set(const std::wstring& path, const wchar_t* name, DWORD type, const void* data, DWORD size) {
        HKEY k = nullptr;
        HRESULT hr = key(path, &k);
        if (FAILED(hr)) return hr;
        const LSTATUS status = RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(k);
        return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
    }

    const Scope& scope_;
    std::vector<std::wstring> record_;
};

// Whether this DLL is of the system's own width: always for the 64-bit
// one; the 32-bit one unless it runs on 64-bit Windows.
bool ofSystemWidth() {
#if defined(_WIN64)
    return true;
#else
    BOOL wow = FALSE;
    return !IsWow64Process(GetCurrentProcess(), &wow) || !wow;
#endif
}

HRESULT writeComponent(Writer& w, const Scope& scope, const CLSID& clsid, const wchar_t* name,
                       const wchar_t* category, bool decoder) {
    const std::wstring id = guidText(clsid);
    const std::wstring key = scope.classes + L"\\CLSID\\" + id;
    wchar_t version[32];
    swprintf(version, 32, L"%d.%d.%d.0", SGI_VERSION_MAJOR, SGI_VERSION_MINOR, SGI_VERSION_PATCH);
    std::wstring extensions;
    for (const Extension& e : kExtensions) extensions += (extensions.empty() ? L"" : L",") + std::wstring(e.extension);
    HRESULT hr = S_OK;
    auto text = [&](const std::wstring& path, const wchar_t* value, const std::wstring& data) {
        if (SUCCEEDED(hr)) hr = w.text(path, value, data);
    };
    auto number = [&](const wchar_t* value, DWORD data) {
        if (SUCCEEDED(hr)) hr = w.number(key, value, data);
    };
    text(key, nullptr, name);
    text(key, L"FriendlyName", name);
    text(key, L"Author", L"sgifilter");
    text(key, L"Description", L"SGI image files through the sgifilter module");
    text(key, L"Vendor", guidText(kVendor));
    text(key, L"ContainerFormat", guidText(kContainerFormat));
    text(key, L"Version", version);
    text(key, L"SpecVersion", L"1.0.0.0");
    text(key, L"MimeTypes", kMimeTypes);
    text(key, L"FileExtensions", extensions);
    number(L"SupportAnimation", 0);
    number(L"SupportChromakey", 0);
    number(L"SupportLossless", 1);
    number(L"SupportMultiframe", 0);
    for (const GUID* format : {&GUID_WICPixelFormat8bppGray, &GUID_WICPixelFormat24bppBGR, &GUID_WICPixelFormat32bppBGRA})
        text(key + L"\\Formats\\" + guidText(*format), nullptr, L"");
    text(key + L"\\InprocServer32", nullptr, serverPath());
    text(key + L"\\InprocServer32", L"ThreadingModel", L"Both");
    if (decoder) {
        // SGI's magic number 474 (01 DA), storage 0 or 1, 1 or 2 bytes a
        // sample. Each of the four values is needed: a pattern without one
        // is dropped, with every other.
        static const BYTE pattern[] = {0x01, 0xda, 0x00, 0x00};
        static const BYTE mask[] = {0xff, 0xff, 0xfe, 0xfc};
        const std::wstring patterns = key + L"\\Patterns\\0";
        if (SUCCEEDED(hr)) hr = w.number(patterns, L"Position", 0);
        if (SUCCEEDED(hr)) hr = w.number(patterns, L"Length", sizeof pattern);
        if (SUCCEEDED(hr)) hr = w.bytes(patterns, L"Pattern", pattern, sizeof pattern);
        if (SUCCEEDED(hr)) hr = w.bytes(patterns, L"Mask", mask, sizeof mask);
        if (SUCCEEDED(hr)) hr = w.number(patterns, L"EndOfStream", 0);
    }
    const std::wstring instance = scope.classes + L"\\CLSID\\" + category + L"\\Instance\\" + id;
    text(instance, L"CLSID", id);
    text(instance, L"FriendlyName", name);
    return hr;
}

HRESULT writeShellEntries(Writer& w, const Scope& scope) {
    HRESULT hr = S_OK;
    for (const Extension& e : kExtensions) {
        const std::wstring ext = scope.classes + L"\\" + e.extension;
        const std::wstring system = scope.classes + L"\\SystemFileAssociations\\" + e.extension;
        if (SUCCEEDED(hr)) hr = w.sharedText(ext, L"Content Type", e.mimeType);
        if (SUCCEEDED(hr)) hr = w.sharedText(ext, L"PerceivedType", L"image");
        if (SUCCEEDED(hr))
            hr = w.sharedText(system + L"\\ShellEx\\" + kThumbnailHandler, nullptr, kPhotoThumbnailProvider);
        if (SUCCEEDED(hr)) hr = w.sharedKey(system + L"\\OpenWithList\\PhotoViewer.dll");
        if (SUCCEEDED(hr) && scope.machine) hr = w.sharedText(kKindMap, e.extension, L"Picture");
    }
    return hr;
}

// What an earlier registration added to shared keys, from its record.
std::vector<std::wstring> readRecord(const Scope& scope) {
    std::vector<std::wstring> record;
    HKEY k = nullptr;
    const std::wstring key = scope.classes + L"\\CLSID\\" + guidText(kDecoderClsid);
    if (RegOpenKeyExW(scope.root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return record;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(k, kRecordValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_MULTI_SZ) {
        std::vector<wchar_t> text(size / sizeof(wchar_t) + 2, L'\0');
        if (RegQueryValueExW(k, kRecordValue, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) ==
            ERROR_SUCCESS)
            for (const wchar_t* each = text.data(); *each; each += wcslen(each) + 1) record.push_back(each);
    }
    RegCloseKey(k);
    return record;
}

bool keyIsEmpty(HKEY root, const std::wstring& path) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD subkeys = 0, values = 0;
    const bool empty = RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                        nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                       subkeys == 0 && values == 0;
    RegCloseKey(k);
    return empty;
}

// Removes the value if it still holds what was set.
void removeValue(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WRITE, &k) != ERROR_SUCCESS) return;
    const wchar_t* valueName = name.empty() ? nullptr : name.c_str();
    std::vector<wchar_t> held(value.size() + 2, L'\0');
    DWORD type = 0, size = static_cast<DWORD>(held.size() * sizeof(wchar_t));
    if (RegQueryValueExW(k, valueName, nullptr, &type, reinterpret_cast<BYTE*>(held.data()), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ && value == held.data())
        RegDeleteValueW(k, valueName);
    RegCloseKey(k);
}

HRESULT unregisterScope(const Scope& scope) {
    const std::vector<std::wstring> record = readRecord(scope);
    for (const CLSID* clsid : {&kDecoderClsid, &kEncoderClsid}) {
        const std::wstring id = guidText(*clsid);
        RegDeleteTreeW(scope.root, (scope.classes + L"\\CLSID\\" + id).c_str());
        const wchar_t* category = clsid == &kDecoderClsid ? kDecoderCategory : kEncoderCategory;
        RegDeleteTreeW(scope.root, (scope.classes + L"\\CLSID\\" + category + L"\\Instance\\" + id).c_str());
    }
    // Values first, then the keys made, innermost first.
    for (auto it = record.rbegin(); it != record.rend(); ++it) {
        if (it->compare(0, 2, L"V:") != 0) continue;
        const size_t bar = it->find(L'|', 2), second = it->find(L'|', bar + 1);
        if (bar == std::wstring::npos || second == std::wstring::npos) continue;
        removeValue(scope.root, it->substr(2, bar - 2), it->substr(bar + 1, second - bar - 1), it->substr(second + 1));
    }
    for (auto it = record.rbegin(); it != record.rend(); ++it)
        if (it->compare(0, 2, L"K:") == 0 && keyIsEmpty(scope.root, it->substr(2)))
            RegDeleteKeyW(scope.root, it->substr(2).c_str());
    return S_OK;
}

HRESULT registerScope(const Scope& scope) {
    unregisterScope(scope);
    Writer w(scope);
    // The categories' keys are WIC's (a user's registry may lack them, and
    // their CLSID key too): made where missing, and listed.
    HRESULT hr = S_OK;
    for (const wchar_t* category : {kDecoderCategory, kEncoderCategory})
        if (SUCCEEDED(hr)) hr = w.sharedKey(scope.classes + L"\\CLSID\\" + category + L"\\Instance");
    if (SUCCEEDED(hr)) hr = writeComponent(w, scope, kDecoderClsid, L"SGI Decoder", kDecoderCategory, true);
    if (SUCCEEDED(hr)) hr = writeComponent(w, scope, kEncoderClsid, L"SGI Encoder", kEncoderCategory, false);
    if (SUCCEEDED(hr) && ofSystemWidth()) hr = writeShellEntries(w, scope);
    // The record, even of a registration that failed half way, so that
    // unregistering takes back what it did write.
    std::wstring list;
    for (const std::wstring& entry : w.record()) list += entry + L'\0';
    list += L'\0';
    HKEY k = nullptr;
    if (SUCCEEDED(w.key(scope.classes + L"\\CLSID\\" + guidText(kDecoderClsid), &k))) {
        RegSetValueExW(k, kRecordValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                       static_cast<DWORD>(list.size() * sizeof(wchar_t)));
        RegCloseKey(k);
    }
    if (FAILED(hr)) unregisterScope(scope);
    // The shell drops the empty thumbnails it made of files it could not read.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return hr;
}

Scope machineScope() { return Scope{HKEY_LOCAL_MACHINE, L"Software\\Classes", true}; }
Scope userScope() { return Scope{HKEY_CURRENT_USER, L"Software\\Classes", false}; }

}  // namespace

}  // namespace sgiwic

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    return sgiwic::guarded([] { return sgiwic::registerScope(sgiwic::machineScope()); });
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    return sgiwic::guarded([] {
        const HRESULT hr = sgiwic::unregisterScope(sgiwic::machineScope());
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
        return hr;
    });
}

// regsvr32 /i:user /n (per user) or /i:machine /n.
extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR command) {
    return sgiwic::guarded([&]() -> HRESULT {
        sgiwic::Scope scope;
        if (!command || !*command || _wcsicmp(command, L"machine") == 0)
            scope = sgiwic::machineScope();
        else if (_wcsicmp(command, L"user") == 0)
            scope = sgiwic::userScope();
        else
            return E_INVALIDARG;
        if (install) return sgiwic::registerScope(scope);
        const HRESULT hr = sgiwic::unregisterScope(scope);
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
        return hr;
    });
}
