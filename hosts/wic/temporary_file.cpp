#include "hosts/wic/temporary_file.h"

#include <memory>
#include <new>

#include "host/file_names.h"
#include "hosts/wic/hresults.h"

namespace sgiwic {

namespace {

// Large enough that a picture is copied in few calls, small enough to
// cost nothing beside the picture.
constexpr ULONG kChunk = 1u << 20;

HRESULT writeAll(HANDLE handle, const uint8_t* data, size_t count) {
    while (count > 0) {
        const DWORD want = count > kChunk ? kChunk : static_cast<DWORD>(count);
        DWORD done = 0;
        if (!WriteFile(handle, data, want, &done, nullptr) || done == 0) return lastError();
        data += done;
        count -= done;
    }
    return S_OK;
}

}  // namespace

HRESULT TemporaryFile::create() {
    close();
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH) return lastError();
    static LONG made = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = std::wstring(folder, n) + L"sgiwic-" + std::to_wstring(GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(InterlockedIncrement(&made)) + L"-" +
                                  std::to_wstring(GetTickCount()) + L".tmp";
        handle_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE) {
            name_ = filenames::utf8OfWide(name.data(), name.size());
            return S_OK;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return lastError();
    }
    return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
}

HRESULT TemporaryFile::write(const void* data, size_t count) {
    if (!open()) return E_UNEXPECTED;
    return writeAll(handle_, static_cast<const uint8_t*>(data), count);
}

HRESULT TemporaryFile::copyFrom(IStream* stream, uint64_t most, uint64_t* copied) {
    *copied = 0;
    if (!open()) return E_UNEXPECTED;
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kChunk]);
    if (!chunk) return E_OUTOFMEMORY;
    while (*copied < most) {
        const ULONG want = most - *copied > kChunk ? kChunk : static_cast<ULONG>(most - *copied);
        ULONG got = 0;
        const HRESULT read = stream->Read(chunk.get(), want, &got);
        if (FAILED(read)) return WINCODEC_ERR_STREAMREAD;
        if (got > want) return WINCODEC_ERR_STREAMREAD;
        if (got == 0) break;
        const HRESULT written = writeAll(handle_, chunk.get(), got);
        if (FAILED(written)) return written;
        *copied += got;
        // S_FALSE: the stream has no more.
        if (read == S_FALSE) break;
    }
    return S_OK;
}

HRESULT TemporaryFile::copyTo(IStream* stream) {
    if (!open()) return E_UNEXPECTED;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN)) return lastError();
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kChunk]);
    if (!chunk) return E_OUTOFMEMORY;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle_, chunk.get(), kChunk, &got, nullptr)) return lastError();
        if (got == 0) return S_OK;
        for (ULONG at = 0; at < got;) {
            ULONG written = 0;
            const HRESULT hr = stream->Write(chunk.get() + at, got - at, &written);
            if (FAILED(hr) || written == 0) return FAILED(hr) ? hr : WINCODEC_ERR_STREAMWRITE;
            at += written;
        }
    }
}

void TemporaryFile::close() {
    if (open()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    name_.clear();
}

}  // namespace sgiwic
