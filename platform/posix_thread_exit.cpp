#include "platform/posix_thread_exit.h"

#include <pthread.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

pthread_mutex_t loaderLock = PTHREAD_MUTEX_INITIALIZER;
void (*exitHook)(void) = nullptr;  // under loaderLock

// One key for the life of the process; its destructor lives here, so it may
// run at any thread's exit, whether a module is loaded or not.
pthread_once_t keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t slotKey;
bool keyMade = false;

void onThreadExit(void*) {
    pthread_mutex_lock(&loaderLock);
    if (exitHook) exitHook();
    // The detach asked for the thread's id and so filled the slot again;
    // empty it, or the thread would be told of its exit once more.
    pthread_setspecific(slotKey, nullptr);
    pthread_mutex_unlock(&loaderLock);
}

void makeKey() { keyMade = pthread_key_create(&slotKey, onThreadExit) == 0; }

}  // namespace

extern "C" void platformLoaderLock(void) { pthread_mutex_lock(&loaderLock); }

extern "C" void platformLoaderUnlock(void) { pthread_mutex_unlock(&loaderLock); }

extern "C" void platformSetThreadExitHook(void (*hook)(void)) { exitHook = hook; }

extern "C" DWORD platformLoaderThreadId(void) {
    pthread_once(&keyOnce, makeKey);
    void* slot = keyMade ? pthread_getspecific(slotKey) : nullptr;
    if (slot) return static_cast<DWORD>(reinterpret_cast<uintptr_t>(slot));
    const DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
    if (keyMade) pthread_setspecific(slotKey, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
    return id;
}
