// The DLL's entry points: DllMain, DllGetClassObject, DllCanUnloadNow
// (registration.cpp has DllRegisterServer, DllUnregisterServer and
// DllInstall). None lets a throw out.
#include "hosts/wic/server.h"

#include "host/file_names.h"
#include "hosts/common/wic/com.h"
#include "hosts/wic/codec_ids.h"
#include "hosts/wic/decoder.h"
#include "hosts/wic/encoder.h"
#include "hosts/wic/hresults.h"

namespace sgiwic {

namespace {

HMODULE self = nullptr;
LONG liveObjects = 0;
LONG serverLocks = 0;

// The module, loaded by the first object that needs it and never let go:
// unloading it would save little (the codec itself unloads when unused),
// and under Wine every load and unload of it keeps two of the process's
// handles, which a long-lived client that frees unused libraries every
// few minutes would pile up. Once this DLL is unloaded the module stays
// with one reference; loaded again, the DLL takes another.
SRWLOCK moduleLock = SRWLOCK_INIT;
sgihost::FilterModule* loadedModule = nullptr;

class ClassFactory : public ComObject<IClassFactory> {
public:
    using Create = HRESULT (*)(REFIID iid, void** out);
    explicit ClassFactory(Create create) : create_(create) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return answer(iid, out, {&IID_IClassFactory});
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return create_(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        lockServer(lock != FALSE);
        return S_OK;
    }

private:
    Create create_;
};

}  // namespace

void objectMade() { InterlockedIncrement(&liveObjects); }
void objectGone() { InterlockedDecrement(&liveObjects); }
void lockServer(bool lock) {
    if (lock)
        InterlockedIncrement(&serverLocks);
    else
        InterlockedDecrement(&serverLocks);
}

HRESULT componentInfo(const CLSID& clsid, REFIID iid, void** info) {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    sgihost::Com<IWICImagingFactory> factory;
    sgihost::Com<IWICComponentInfo> component;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory.out()));
    if (SUCCEEDED(hr)) hr = factory->CreateComponentInfo(clsid, component.out());
    if (SUCCEEDED(hr)) hr = component->QueryInterface(iid, info);
    return hr;
}

std::wstring serverPath() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(self, &path[0], static_cast<DWORD>(path.size()));
    path.resize(n < path.size() ? n : 0);
    return path;
}

const sgihost::FilterModule* filterModule(HRESULT* hr) {
    AcquireSRWLockExclusive(&moduleLock);
    if (!loadedModule) {
        try {
            // The module lies beside the codec, installed and in the build
            // tree, as it lies beside the host kernel that this DLL imports.
            const std::wstring own = serverPath();
            const std::wstring folder = own.substr(0, own.find_last_of(L"\\/") + 1);
            const std::wstring modulePath = folder + L"sgifilter.dll";
            auto* module = new sgihost::FilterModule();
            if (module->open(filenames::utf8OfWide(modulePath.data(), modulePath.size())).ok)
                loadedModule = module;
            else
                delete module;
        } catch (...) {
        }
    }
    const sgihost::FilterModule* module = loadedModule;
    ReleaseSRWLockExclusive(&moduleLock);
    if (!module) *hr = WINCODEC_ERR_COMPONENTINITIALIZEFAILURE;
    return module;
}

}  // namespace sgiwic

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        sgiwic::self = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return sgiwic::guarded([&]() -> HRESULT {
        if (!out) return E_POINTER;
        *out = nullptr;
        sgiwic::ClassFactory::Create create = nullptr;
        if (IsEqualCLSID(clsid, sgiwic::kDecoderClsid)) create = sgiwic::createDecoder;
        if (IsEqualCLSID(clsid, sgiwic::kEncoderClsid)) create = sgiwic::createEncoder;
        if (!create) return CLASS_E_CLASSNOTAVAILABLE;
        auto* factory = new sgiwic::ClassFactory(create);
        const HRESULT hr = factory->QueryInterface(iid, out);
        factory->Release();
        return hr;
    });
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    const bool unused = InterlockedCompareExchange(&sgiwic::liveObjects, 0, 0) == 0 &&
                        InterlockedCompareExchange(&sgiwic::serverLocks, 0, 0) == 0;
    return unused ? S_OK : S_FALSE;
}
