// Plays the Windows loader for the shared module on POSIX. Notifications are
// serialised by one lock, as the Windows loader lock serialises DllMain.
#include "platform/posix_loader.h"

#include "host/module_exports.h"

#include <pthread.h>
#include <stdint.h>

namespace {

pthread_mutex_t loaderLock = PTHREAD_MUTEX_INITIALIZER;
pthread_key_t detachKey;
bool loaded = false;
char moduleTag;

HINSTANCE self() { return reinterpret_cast<HINSTANCE>(&moduleTag); }

void onThreadExit(void*) {
    pthread_mutex_lock(&loaderLock);
    if (loaded) DllMain(self(), DLL_THREAD_DETACH, nullptr);
    // The detach asked for the thread's id and so filled the slot again;
    // empty it, or the thread would be told of its exit once more.
    pthread_setspecific(detachKey, nullptr);
    pthread_mutex_unlock(&loaderLock);
}

// The slot that owes the thread its detach also holds its id (never 0), so
// the registry's many lookups cost no system call.
DWORD cachedThreadId() {
    void* slot = pthread_getspecific(detachKey);
    if (slot) return static_cast<DWORD>(reinterpret_cast<uintptr_t>(slot));
    DWORD id = platformSystemThreadId();
    pthread_setspecific(detachKey, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
    return id;
}

__attribute__((constructor)) void moduleLoaded() {
    pthread_mutex_lock(&loaderLock);
    if (pthread_key_create(&detachKey, onThreadExit) == 0)
        __atomic_store_n(&platformThreadIdCache, &cachedThreadId, __ATOMIC_RELEASE);
    loaded = true;
    DllMain(self(), DLL_PROCESS_ATTACH, nullptr);
    pthread_mutex_unlock(&loaderLock);
}

__attribute__((destructor)) void moduleUnloaded() {
    pthread_mutex_lock(&loaderLock);
    // Like Windows, the unloading thread gets no thread detach of its own:
    // the process detach releases every record, its own included.
    DllMain(self(), DLL_PROCESS_DETACH, nullptr);
    loaded = false;
    if (platformThreadIdCache) {
        __atomic_store_n(&platformThreadIdCache, nullptr, __ATOMIC_RELEASE);
        // No destructor may run into code that is about to be unmapped.
        pthread_key_delete(detachKey);
    }
    pthread_mutex_unlock(&loaderLock);
}

}  // namespace
