// How the codec's failures reach a WIC client: HRESULTs, the documented
// WIC codes where one fits, and nothing that leaves a method by a throw.
#ifndef HOSTS_WIC_HRESULTS_H
#define HOSTS_WIC_HRESULTS_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <wincodec.h>

#include <new>

#include "hosts/common/module/filter_module.h"

namespace sgiwic {

// A probe's refusal (the module's or the host side's reading of the
// header): WINCODEC_ERR_BADHEADER, or E_OUTOFMEMORY.
HRESULT probeFailure(const sgihost::ModuleOutcome& outcome);
// A load's or a save's failure: WINCODEC_ERR_BADIMAGE for data the module
// found damaged or cut short, E_OUTOFMEMORY, or the file's own failure.
HRESULT loadFailure(const sgihost::ModuleOutcome& outcome);
HRESULT saveFailure(const sgihost::ModuleOutcome& outcome);
// The last Win32 error as an HRESULT (E_FAIL when there is none).
HRESULT lastError();

// Runs fn, a COM method's body, which the client calls from C: a throw
// (of the host side's strings and vectors) becomes E_OUTOFMEMORY or
// E_UNEXPECTED.
template <typename Fn>
HRESULT guarded(Fn fn) noexcept {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace sgiwic

#endif
