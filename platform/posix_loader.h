// The POSIX stand-in for the Windows loader's DllMain notifications. It is
// linked only into the shared module: process attach at load, process detach
// at unload or exit, thread detach at the exit of every thread that used the
// module (that called GetCurrentThreadId).
#ifndef PLATFORM_POSIX_LOADER_H
#define PLATFORM_POSIX_LOADER_H

// Set by the loader emulation while the module is loaded; called once per
// thread, on its first GetCurrentThreadId.
extern void (*platformThreadFirstUse)(void);

#endif
