// Plays the Windows loader for the shared module on POSIX. Notifications are
// serialised by one lock, as the Windows loader lock serialises DllMain.
#include "platform/posix_loader.h"

#include "host/module_exports.h"

#include <pthread.h>


namespace {

pthread_mutex_t loaderLock = PTHREAD_MUTEX_INITIALIZER;
pthread_key_t detachKey;
bool loaded = false;
char moduleTag;

HINSTANCE self() { return reinterpret_cast<HINSTANCE>(&moduleTag); }

void onThreadExit(void*) {
    pthread_mutex_lock(&loaderLock);
    if (loaded) DllMain(self(), DLL_THREAD_DETACH, nullptr);
    pthread_mutex_unlock(&loaderLock);
}

void armThreadDetach() { pthread_setspecific(detachKey, reinterpret_cast<void*>(1)); }

__attribute__((constructor)) void moduleLoaded() {
    pthread_mutex_lock(&loaderLock);
    if (pthread_key_create(&detachKey, onThreadExit) == 0) platformThreadFirstUse = armThreadDetach;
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
    if (platformThreadFirstUse) {
        platformThreadFirstUse = nullptr;
        // No destructor may run into code that is about to be unmapped.
        pthread_key_delete(detachKey);
    }
    pthread_mutex_unlock(&loaderLock);
}

}  // namespace
