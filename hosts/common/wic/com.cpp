/*
 * Lets WIC's codecs work on a C runtime FILE through COM's IStream, and puts their failures into
 * words. A file operation that fails goes through failed(), which keeps the first errno for the
 * owner while the codec sees only an HRESULT. Once detach() has cleared file_, the calls that
 * would use the file return E_UNEXPECTED, so a codec may hold the stream longer than the file is
 * open.
 */
#include "hosts/common/wic/com.h"

#include <errno.h>
#include <io.h>
#include <string.h>

namespace sgihost {

IoResult makeFactory(IWICImagingFactory** factory) {
    // COM must already be joined on this thread, as a living ComOnThread does, or the call fails.
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory));
    if (FAILED(hr)) return IoResult::failure("the Windows Imaging Component cannot be started");
    return IoResult();
}

HRESULT STDMETHODCALLTYPE FileStream::QueryInterface(REFIID iid, void** out) {
    // The three interfaces form one line of inheritance, so the same pointer answers for each.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISequentialStream) || IsEqualIID(iid, IID_IStream)) {
        *out = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FileStream::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&references_)); }

ULONG STDMETHODCALLTYPE FileStream::Release() {
    // The count is judged by the value the decrement returned: once it is down, another thread's
    // Release may delete the object, and references_ must not be read again.
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE FileStream::Read(void* buffer, ULONG count, ULONG* done) {
    if (done) *done = 0;
    if (!file_) return E_UNEXPECTED;
    const size_t n = fread(buffer, 1, count, file_);
    if (done) *done = static_cast<ULONG>(n);
    // A short read at the end of the file is still a success: with 40 bytes left of 100 asked for,
    // done is 40 and ended_ is set. It stays set after a later Seek.
    if (n < count) {
        if (ferror(file_)) return failed(STG_E_READFAULT);
        ended_ = true;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FileStream::Write(const void* buffer, ULONG count, ULONG* done) {
    if (done) *done = 0;
    if (!file_) return E_UNEXPECTED;
    // Cleared so that an errno left by an earlier call is not taken for this write's, above all a
    // stale ENOSPC.
    errno = 0;
    const size_t n = fwrite(buffer, 1, count, file_);
    if (done) *done = static_cast<ULONG>(n);
    if (n < count) return failed(errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FileStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) {
    if (!file_) return E_UNEXPECTED;
    // Indexed by STREAM_SEEK_SET, CUR and END, which are 0, 1 and 2; origin is unsigned, so the
    // upper check is enough.
    static const int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
    if (_fseeki64(file_, move.QuadPart, kOrigins[origin]) != 0) return failed(STG_E_SEEKERROR);
    if (at) at->QuadPart = static_cast<ULONGLONG>(_ftelli64(file_));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FileStream::SetSize(ULARGE_INTEGER size) {
    if (!file_) return E_UNEXPECTED;
    // Buffered bytes go out first, as writing them after the resize could lengthen the file again.
    if (fflush(file_) != 0 || _chsize_s(_fileno(file_), static_cast<int64_t>(size.QuadPart)) != 0)
        return failed(STG_E_MEDIUMFULL);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FileStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE FileStream::Commit(DWORD) {
    if (!file_) return E_UNEXPECTED;
    return fflush(file_) == 0 ? S_OK : failed(STG_E_MEDIUMFULL);
}

HRESULT STDMETHODCALLTYPE FileStream::Revert() { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE FileStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

HRESULT STDMETHODCALLTYPE FileStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

HRESULT STDMETHODCALLTYPE FileStream::Stat(STATSTG* facts, DWORD) {
    if (!file_) return E_UNEXPECTED;
    memset(facts, 0, sizeof *facts);  // no name: none is ever asked for
    facts->type = STGTY_STREAM;
    // The length comes from the descriptor, which knows nothing of bytes still in the FILE's
    // buffer.
    if (fflush(file_) != 0) return failed(STG_E_MEDIUMFULL);
    const int64_t size = _filelengthi64(_fileno(file_));
    if (size < 0) return failed(STG_E_ACCESSDENIED);
    facts->cbSize.QuadPart = static_cast<ULONGLONG>(size);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FileStream::Clone(IStream**) { return E_NOTIMPL; }

HRESULT FileStream::failed(HRESULT hr) {
    // Later failures often follow from the first, so they don't replace it; EIO stands in for a
    // zero errno, which error() would report as no failure.
    if (!error_) error_ = errno ? errno : EIO;
    return hr;
}

std::string failureReason(HRESULT hr) {
    switch (hr) {
        case WINCODEC_ERR_BADHEADER: return " found its header bad";
        case WINCODEC_ERR_BADIMAGE: return " found its image data bad";
        case WINCODEC_ERR_BADSTREAMDATA: return " found its data bad";
        case WINCODEC_ERR_UNKNOWNIMAGEFORMAT: return " found data of no kind it knows";
        case WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT: return " takes no such pixels";
        case WINCODEC_ERR_UNSUPPORTEDOPERATION: return " does not do what it holds";
        case WINCODEC_ERR_UNSUPPORTEDVERSION: return " does not know its version";
        default: {
            char code[48];
            // The cast prints a negative HRESULT as its eight digits: E_FAIL gives " failed (error
            // 0x80004005)", well within the 48 bytes.
            snprintf(code, sizeof code, " failed (error 0x%08lX)", static_cast<unsigned long>(hr));
            return code;
        }
    }
}

}  // namespace sgihost
