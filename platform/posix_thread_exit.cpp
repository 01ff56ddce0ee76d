#include "platform/posix_thread_exit.h"

#include <pthread.h>

namespace {

pthread_mutex_t loaderLock = PTHREAD_MUTEX_INITIALIZER;
void (*exitHook)(void) = nullptr;  // under loaderLock

// One key for the life of the process; its destructor lives here, so it
// may run at any thread's exit, whether a module is loaded or not.
pthread_once_t keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t exitKey;
bool keyMade = false;

void onThreadExit(void*) {
    pthread_mutex_lock(&loaderLock);
    if (exitHook) exitHook();
    pthread_mutex_unlock(&loaderLock);
}

void makeKey() { keyMade = pthread_key_create(&exitKey, onThreadExit) == 0; }

}  // namespace

extern "C" void platformLoaderLock(void) { pthread_mutex_lock(&loaderLock); }

extern "C" void platformLoaderUnlock(void) { pthread_mutex_unlock(&loaderLock); }

extern "C" void platformSetThreadExitHook(void (*hook)(void)) { exitHook = hook; }

extern "C" void platformArmThreadExit(void) {
    pthread_once(&keyOnce, makeKey);
    if (keyMade) pthread_setspecific(exitKey, reinterpret_cast<void*>(1));
}
