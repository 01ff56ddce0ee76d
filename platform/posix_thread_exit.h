// The half of the POSIX loader emulation that must outlive the module: the
// loader lock and the per-thread slot that owes each thread its detach. It
// is a library of its own, linked never to be unloaded, as the Windows
// loader is never unloaded: a thread that ends while the module is being
// unloaded waits here, in code that stays mapped, and no longer enters the
// module once the unload has cleared the hook.
#ifndef PLATFORM_POSIX_THREAD_EXIT_H
#define PLATFORM_POSIX_THREAD_EXIT_H

#include "platform/platform.h"

#if defined(__GNUC__)
#define PLATFORM_LOADER_API __attribute__((visibility("default")))
#else
#define PLATFORM_LOADER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Serialises every notification, as the Windows loader lock does.
PLATFORM_LOADER_API void platformLoaderLock(void);
PLATFORM_LOADER_API void platformLoaderUnlock(void);

// With the loader lock held: the routine that each thread that has asked for
// its id runs at its exit, under the loader lock; null for none.
PLATFORM_LOADER_API void platformSetThreadExitHook(void (*hook)(void));

// The calling thread's id, kept in its slot (never 0) so that the registry's
// many lookups cost no system call; the first ask arms the thread's exit hook.
PLATFORM_LOADER_API DWORD platformLoaderThreadId(void);

#ifdef __cplusplus
}
#endif

#endif
