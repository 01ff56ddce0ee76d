// POSIX implementations of the Windows kernel services in platform.h.
#include "platform/platform.h"

#include "platform/posix_loader.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {
struct PlatformInstanceTag {};
PlatformInstanceTag mainExecutable;
}  // namespace

DWORD (*platformThreadIdCache)(void) = nullptr;
bool platformLoaderEndsThreadQueues = false;

DWORD platformSystemThreadId(void) { return static_cast<DWORD>(syscall(SYS_gettid)); }

// The module keeps no thread_local storage: a loaded-then-unloaded module's
// dynamic TLS is left behind in every thread that touched it, where the leak
// checker of the sanitized builds trips over it at exit. The loader emulation
// keeps the id in its thread-detach key instead.
extern "C" DWORD GetCurrentThreadId(void) {
    DWORD (*cache)(void) = __atomic_load_n(&platformThreadIdCache, __ATOMIC_ACQUIRE);
    return cache ? cache() : platformSystemThreadId();
}

extern "C" HMODULE GetModuleHandleA(LPCSTR moduleName) {
    // Only the main executable's handle is asked for.
    if (moduleName) return nullptr;
    return reinterpret_cast<HMODULE>(&mainExecutable);
}

extern "C" DWORD TlsAlloc(void) {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return TLS_OUT_OF_INDEXES;
    // glibc's keys are small numbers; one that read as "none" could not serve.
    if (static_cast<DWORD>(key) == TLS_OUT_OF_INDEXES) {
        pthread_key_delete(key);
        return TLS_OUT_OF_INDEXES;
    }
    return static_cast<DWORD>(key);
}

extern "C" BOOL TlsFree(DWORD index) { return pthread_key_delete(static_cast<pthread_key_t>(index)) == 0; }
