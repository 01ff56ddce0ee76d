// The codec as an in-process COM server: how long the DLL must stay
// loaded, the module it reaches pictures through, and the base of every
// object it hands out.
//
// Lifetime: every object of ours that a client can hold (class factories,
// decoders, frames, encoders, frame encoders) counts itself from its
// construction to its destruction, and IClassFactory::LockServer counts
// too. DllCanUnloadNow answers S_OK only while both counts are 0: COM then
// unloads the DLL, and an object still alive would call into unmapped code
// in someone else's program. The module stays loaded (server.cpp says why).
#ifndef HOSTS_WIC_SERVER_H
#define HOSTS_WIC_SERVER_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <unknwn.h>

#include <initializer_list>
#include <string>

#include "hosts/common/module/filter_module.h"

namespace sgiwic {

void objectMade();
void objectGone();
void lockServer(bool lock);

// The module beside this DLL, loaded on first use; null, with *hr set,
// when it cannot be loaded.
const sgihost::FilterModule* filterModule(HRESULT* hr);

// WIC's description of one of the codec's components (CreateComponentInfo),
// as the interface `iid` (IWICBitmapDecoderInfo, IWICBitmapEncoderInfo).
HRESULT componentInfo(const CLSID& clsid, REFIID iid, void** info);

// This DLL's own file (UTF-16), for its registration.
std::wstring serverPath();

// An object of ours behind one interface chain: its references, its count
// in the server's lifetime, and QueryInterface over the interfaces it
// names.
template <class Interface>
class ComObject : public Interface {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

protected:
    ComObject() { objectMade(); }
    virtual ~ComObject() { objectGone(); }

    // The answer to QueryInterface for an object that is each of `iids`
    // (IUnknown always).
    HRESULT answer(REFIID iid, void** out, std::initializer_list<const IID*> iids) {
        if (!out) return E_POINTER;
        *out = nullptr;
        bool known = IsEqualIID(iid, IID_IUnknown);
        for (const IID* each : iids) known = known || IsEqualIID(iid, *each);
        if (!known) return E_NOINTERFACE;
        *out = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }

private:
    LONG references_ = 1;
};

// A lock of one object's state, taken by every method that reads or
// changes it: clients in the multithreaded apartment call an object from
// any thread, at once.
class Lock {
public:
    Lock() { InitializeCriticalSection(&section_); }
    ~Lock() { DeleteCriticalSection(&section_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void enter() { EnterCriticalSection(&section_); }
    void leave() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

class Held {
public:
    explicit Held(Lock& lock) : lock_(lock) { lock_.enter(); }
    ~Held() { lock_.leave(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    Lock& lock_;
};

}  // namespace sgiwic

#endif
