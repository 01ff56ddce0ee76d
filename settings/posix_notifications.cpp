// Plays the Windows loader for the shared module on POSIX. The notifications
// go through the loader library (posix_thread_exit.h), which serialises them
// under its lock, as the Windows loader lock serialises DllMain, and is never
// unloaded.
#include "platform/posix_loader.h"

#include "host/module_exports.h"
#include "platform/posix_thread_exit.h"

namespace {

char moduleTag;

HINSTANCE self() { return reinterpret_cast<HINSTANCE>(&moduleTag); }

void onThreadExit() {
    DllMain(self(), DLL_THREAD_DETACH, nullptr);
    // After the detach, whose teardown of the thread's hot-key window still
    // needs the queue.
    platformEndThreadQueue();
}

__attribute__((constructor)) void moduleLoaded() {
    platformLoaderLock();
    platformLoaderEndsThreadQueues = true;
    platformSetThreadExitHook(onThreadExit);
    __atomic_store_n(&platformThreadIdCache, &platformLoaderThreadId, __ATOMIC_RELEASE);
    DllMain(self(), DLL_PROCESS_ATTACH, nullptr);
    platformLoaderUnlock();
}

__attribute__((destructor)) void moduleUnloaded() {
    platformLoaderLock();
    // Like Windows, the unloading thread gets no thread detach of its own:
    // the process detach releases every record, its own included.
    DllMain(self(), DLL_PROCESS_DETACH, nullptr);
    // Once the lock is released the module's code may be unmapped: a thread
    // ending now finds no hook, and one that was in its detach has returned
    // from it, since it held the lock.
    platformSetThreadExitHook(nullptr);
    __atomic_store_n(&platformThreadIdCache, nullptr, __ATOMIC_RELEASE);
    platformLoaderUnlock();
}

}  // namespace
