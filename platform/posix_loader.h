// The POSIX stand-in for the Windows loader's DllMain notifications. It is
// linked only into the shared module: process attach at load, process detach
// at unload or exit, thread detach at the exit of every thread that used the
// module (that asked for its thread id).
#ifndef PLATFORM_POSIX_LOADER_H
#define PLATFORM_POSIX_LOADER_H

#include "platform/platform.h"

// Set by the loader emulation while the module is loaded: gives the calling
// thread's id from its per-thread slot, noting the thread for its detach.
extern DWORD (*platformThreadIdCache)(void);

DWORD platformSystemThreadId(void);

#endif
