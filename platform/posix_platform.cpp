// POSIX implementations of the Windows kernel services in platform.h.
#include "platform/platform.h"

#include "platform/posix_loader.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {
struct PlatformInstanceTag {};
PlatformInstanceTag mainExecutable;
}  // namespace

void (*platformThreadFirstUse)(void) = nullptr;

extern "C" DWORD GetCurrentThreadId(void) {
    // Cached: the registry asks on every lookup.
    static thread_local DWORD id = 0;
    if (id == 0) {
        id = static_cast<DWORD>(syscall(SYS_gettid));
        // Every thread that asks uses the module; the loader emulation then
        // owes it a thread-detach notification at its exit.
        if (platformThreadFirstUse) platformThreadFirstUse();
    }
    return id;
}

extern "C" HMODULE GetModuleHandleA(LPCSTR moduleName) {
    // Only the main executable's handle is asked for.
    if (moduleName) return nullptr;
    return reinterpret_cast<HMODULE>(&mainExecutable);
}
