// The POSIX stand-in for the Windows loader's DllMain notifications. It is
// linked only into the shared module: process attach at load, process detach
// at unload or exit, thread detach at the exit of every thread that has used
// the module (that asked for its thread id). The thread exits are delivered
// by the loader library (posix_thread_exit.h), which stays loaded when the
// module goes.
#ifndef PLATFORM_POSIX_LOADER_H
#define PLATFORM_POSIX_LOADER_H

#include "platform/platform.h"

// Set by the loader emulation while the module is loaded: gives the calling
// thread's id from its per-thread slot, noting the thread for its detach.
extern DWORD (*platformThreadIdCache)(void);

DWORD platformSystemThreadId(void);

// Set by the loader emulation before any window exists: it then ends each
// thread's window queue itself, after the thread's detach.
extern bool platformLoaderEndsThreadQueues;
// Ends the calling thread's window queue, its windows and hot keys with it.
void platformEndThreadQueue(void);

#endif
