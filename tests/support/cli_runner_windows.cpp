// The Windows build's runner of the command-line tests (cli_runner.h):
// sgihost.exe, found beside the test program, started by CreateProcessW
// with its standard output and error in files of the test's folder, and
// Windows' own codecs (WIC) for the system's decoder.
#include "support/cli_runner.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <wincodec.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace cli {

namespace {

// The first call only measures and the second fills. Lengths are passed explicitly, so no
// terminator is counted in n. Empty text returns early because MultiByteToWideChar treats a length
// of 0 as an error.
std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
}

std::string utf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

// The path is UTF-8 and goes through u8path, since a plain narrow string would be read in the
// system's code page.
std::string slurpFile(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The result keeps its trailing separator, so callers append a bare file name: "C:\t\tests.exe"
// gives "C:\t\".
std::string ownFolder() {
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    std::wstring s(path, n);
    return utf8(s.substr(0, s.find_last_of(L"\\/") + 1));
}

// The environment of this process without $SGIHOST_MODULE, with `extra`
// set, as CreateProcessW takes it.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
    // The block is a run of NUL-terminated NAME=value strings closed by one more NUL. Each
    // terminator is added as a character of its own, because appending a plain C string would drop
    // it.
    std::wstring block;
    wchar_t* all = GetEnvironmentStringsW();
    for (const wchar_t* entry = all; *entry; entry += wcslen(entry) + 1) {
        // The search for "=" starts at the second character, because Windows keeps entries whose
        // names begin with "=", such as "=C:=C:\work". There wcscspn gives 2 and the name becomes
        // "=C:" instead of an empty string.
        std::wstring name(entry, wcscspn(entry + 1, L"=") + 1);
        // Windows ignores case in variable names, so an inherited "Sgihost_Module" has to be left
        // out as well.
        for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
        bool replaced = name == L"SGIHOST_MODULE";
        for (const auto& setting : extra) replaced = replaced || name == wide(setting.first);
        if (!replaced) block += std::wstring(entry) + L'\0';
    }
    FreeEnvironmentStringsW(all);
    // Added after the filter, so a test that sets SGIHOST_MODULE itself still gets it through to
    // the program.
    for (const auto& setting : extra) block += wide(setting.first + "=" + setting.second) + L'\0';
    return block + L'\0';
}

// The TRUE in the security attributes lets the child inherit the handle; without it the standard
// handles would mean nothing there. Writing empties an existing file, while reading needs one to
// exist. The caller checks for INVALID_HANDLE_VALUE and closes the handle.
HANDLE inheritable(const std::string& path, bool writing) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(wide(path).c_str(), writing ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

const std::string& hostProgram() {
    static const std::string path = ownFolder() + "sgihost.exe";
    return path;
}

std::string makeTestFolder() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    static unsigned count = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Process id, a counter that runs on between calls, and the tick count keep names apart.
        // CreateDirectoryW fails on a name that exists, so success means the folder is new;
        // otherwise the loop tries another name, 100 times at most, and then gives an empty
        // string.
        std::wstring folder = std::wstring(base, n) + L"sgihost-cli-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++count) + L"-" + std::to_wstring(GetTickCount());
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            std::string made = utf8(folder);
            // Forward slashes match the "/" that the fixture and runProgram put between folder and
            // file name.
            for (char& c : made)
                if (c == '\\') c = '/';
            return made;
        }
    }
    return std::string();
}

void removeTestFolder(const std::string& folder) {
    // With an error code remove_all reports instead of throwing, so a file that cannot be deleted
    // does not fail the test in TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(folder), ignored);
}

std::string besideTests(const std::string& name) { return ownFolder() + name; }

std::string fixtureFolder() { return besideTests("cli-fixtures"); }

Ran runHost(const std::string& folder, const std::string& args, const RunOptions& options) {
    return runProgram(folder, hostProgram(), args, options);
}

Ran runProgram(const std::string& folder, const std::string& program, const std::string& args,
               const RunOptions& options) {
    Ran r;
    const std::string outPath = folder + "/.out", errPath = folder + "/.err";
    HANDLE out = inheritable(outPath, true), err = inheritable(errPath, true);
    // Without an input file the program reads from the NUL device and meets the end of input at
    // once, rather than waiting on the test's own console.
    HANDLE in = options.input.empty() ? inheritable("NUL", false) : inheritable(folder + "/" + options.input, false);
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot redirect the standard handles of " << program;
        return r;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    // The quotes keep a program path with spaces in one piece as the first argument. The rest is
    // passed as it stands, for the program's own start-up code to split.
    std::wstring commandLine = L"\"" + wide(program) + L"\" " + wide(args);
    std::wstring environment = environmentBlock(options.environment);
    PROCESS_INFORMATION process;
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. CREATE_UNICODE_ENVIRONMENT is needed because the block is made of wide characters;
    // without the flag it would be read as narrow text.
    const BOOL started = CreateProcessW(wide(program).c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT, &environment[0], wide(folder).c_str(), &startup,
                                        &process);
    // The child holds its own inherited copies, so these can go whether or not it started.
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
        ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
        return r;
    }
    // A hang fails the test instead of stalling the suite.
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 255);
        // TerminateProcess returns before the process is gone. Waiting makes sure that its handles
        // are closed before the output is read and the folder removed. The status stays -1.
        WaitForSingleObject(process.hProcess, INFINITE);
        ADD_FAILURE() << program << " " << args << " did not end";
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        // A crash code becomes negative here: 0xC0000005 is read as -1073741819.
        r.status = static_cast<int>(code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    r.out = slurpFile(outPath);
    r.err = slurpFile(errPath);
    return r;
}

namespace {

// Holds one COM reference and gives it back at the end of the scope, on early returns too. The
// pointer stays null when the call meant to fill it failed. Copying one would release the same
// reference twice.
template <class T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p) p->Release();
    }
};

}  // namespace

// As Pillow would hand the file out: grey formats as grey, a pixel format
// or palette with alpha as RGBA, everything else as RGB.
Picture decodedBySystem(const std::string& folder, const std::string& name) {
    Picture p;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Released<IWICImagingFactory> factory;
    Released<IWICBitmapDecoder> decoder;
    Released<IWICBitmapFrameDecode> frame;
    Released<IWICFormatConverter> converter;
    Released<IWICPalette> palette;
    WICPixelFormatGUID format;
    UINT width = 0, height = 0;
    // Each step runs only if the one before it succeeded, so hr ends up holding the first failure
    // and no null pointer is used.
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory.p));
    if (SUCCEEDED(hr))
        hr = factory.p->CreateDecoderFromFilename(wide(folder + "/" + name).c_str(), nullptr, GENERIC_READ,
                                                   WICDecodeMetadataCacheOnLoad, &decoder.p);
    if (SUCCEEDED(hr)) hr = decoder.p->GetFrame(0, &frame.p);
    if (SUCCEEDED(hr)) hr = frame.p->GetSize(&width, &height);
    if (SUCCEEDED(hr)) hr = frame.p->GetPixelFormat(&format);
    if (FAILED(hr)) {
        ADD_FAILURE() << "Windows' codecs cannot open " << name << ": error " << std::hex << hr;
        return p;
    }
    const bool grey = IsEqualGUID(format, GUID_WICPixelFormat8bppGray) || IsEqualGUID(format, GUID_WICPixelFormat16bppGray) ||
                      IsEqualGUID(format, GUID_WICPixelFormatBlackWhite);
    bool alpha = IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) || IsEqualGUID(format, GUID_WICPixelFormat32bppRGBA) ||
                 IsEqualGUID(format, GUID_WICPixelFormat64bppRGBA);
    // CopyPalette fails for a picture that has no palette. The chain then stops, and alpha keeps
    // what the pixel format said.
    BOOL paletteAlpha = FALSE;
    if (SUCCEEDED(factory.p->CreatePalette(&palette.p)) && SUCCEEDED(frame.p->CopyPalette(palette.p)) &&
        SUCCEEDED(palette.p->HasAlpha(&paletteAlpha)) && paletteAlpha)
        alpha = true;
    // Black-and-white and 16-bit grey are brought to 8-bit grey as well. Everything else becomes
    // four bytes per pixel, even without alpha; the fourth is dropped at the end.
    const GUID& wanted = grey ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat32bppRGBA;
    hr = factory.p->CreateFormatConverter(&converter.p);
    if (SUCCEEDED(hr))
        hr = converter.p->Initialize(frame.p, wanted, WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom);
    // Rows are packed without padding, as Picture::at expects: a width of 5 gives 5 bytes for grey
    // and 20 for RGBA.
    const UINT stride = width * (grey ? 1 : 4);
    Bytes all(static_cast<size_t>(stride) * height);
    if (SUCCEEDED(hr)) hr = converter.p->CopyPixels(nullptr, stride, static_cast<UINT>(all.size()), all.data());
    if (FAILED(hr)) {
        ADD_FAILURE() << "Windows' codecs cannot decode " << name << ": error " << std::hex << hr;
        return p;
    }
    // The size is set only after the pixels were read, so each failure above returns a picture of
    // 0 by 0 with no channels.
    p.w = static_cast<int>(width);
    p.h = static_cast<int>(height);
    p.c = grey ? 1 : alpha ? 4 : 3;
    if (p.c != 3) {
        p.px = std::move(all);
    } else {
        // Keeps the first three bytes of each four, so 8 bytes for two pixels become 6.
        for (size_t i = 0; i < all.size(); i += 4) p.px.insert(p.px.end(), all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(i + 3));
    }
    return p;
}

}  // namespace cli
