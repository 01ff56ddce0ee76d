/*
 * Turns a module outcome or the thread's last Win32 error into a failing HRESULT; success is not
 * tested for, so callers ask only after a failure.
 */
#include "hosts/wic/hresults.h"

namespace sgiwic {

HRESULT probeFailure(const sgihost::ModuleOutcome& outcome) {
    if (outcome.result == RESULT_NO_MEMORY) return E_OUTOFMEMORY;
    return WINCODEC_ERR_BADHEADER;
}

HRESULT loadFailure(const sgihost::ModuleOutcome& outcome) {
    if (outcome.result == RESULT_NO_MEMORY) return E_OUTOFMEMORY;
    return WINCODEC_ERR_BADIMAGE;
}

HRESULT saveFailure(const sgihost::ModuleOutcome& outcome) {
    if (outcome.result == RESULT_NO_MEMORY) return E_OUTOFMEMORY;
    if (outcome.result == RESULT_WRITE_FAILED || outcome.result == RESULT_CREATE_FAILED) return WINCODEC_ERR_STREAMWRITE;
    return E_FAIL;
}

HRESULT lastError() {
    const DWORD error = GetLastError();
    // HRESULT_FROM_WIN32(0) is S_OK, which would report a failure as success.
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

}  // namespace sgiwic
