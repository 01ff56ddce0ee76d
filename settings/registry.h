// The settings registry: for each registered owner, one data pointer per
// thread. Owners and entries are linked lists, newest first, guarded by
// registryLock. Release callbacks never run while registryLock is held: the
// nodes to drop are unlinked under the lock into a private list, and called
// back and freed after it is released.
//
// Every I/O call of the module looks its thread's data up, on many threads
// at once, so findThreadData answers from a per-thread cache of the thread's
// last lookup when nothing has changed since, without the lock (registry.cpp).
#ifndef SETTINGS_REGISTRY_H
#define SETTINGS_REGISTRY_H

#include <stdint.h>

#include "host/module_exports.h"
#include "platform/platform.h"

typedef void (*ReleaseCallback)(void* data);

struct ThreadEntry {
    ThreadEntry* prev;
    ThreadEntry* next;
    void* data;
    uint32_t threadId;
};

struct SettingsOwner {
    SettingsOwner* prev;
    SettingsOwner* next;
    ThreadEntry* firstEntry;
    ReleaseCallback releaseCallback;
};

// An owner is named by its node's address; all bits set means none.
typedef uintptr_t OwnerHandle;
#define OWNER_NONE (~static_cast<OwnerHandle>(0))

OwnerHandle registerOwner(ReleaseCallback releaseCallback);
int32_t unregisterOwner(OwnerHandle owner);
int32_t attachThreadData(OwnerHandle owner, void* data);
void* findThreadData(OwnerHandle owner);
// Makes findThreadData's per-thread cache, once per load; 1 when it is in
// use. Callers are serialised (createSettings calls it under settingsLock).
// Without it every lookup takes the lock. The last process detach drops it.
int32_t makeLookupCache(void);
void releaseThreads(int32_t allThreads);
// Taken under registryLock; for callers outside the registry.
bool ownerIsRegistered(OwnerHandle owner);

// Only with registryLock held.
bool isRegisteredOwner(OwnerHandle owner);
ThreadEntry* findThreadEntry(SettingsOwner* owner);

// Registered owners and entries, for tests and the stress checks.
int32_t registryOwnerCount(void);
int32_t registryEntryCount(void);

// Test seam: called, when set, after the lock is released and before the
// release callbacks of a drop run.
extern void (*registryHookBeforeCallbacks)(void);
// Test seam: moves the lookup cache's generation on by that many changes at
// once, as that many changes of the registry would.
void registrySkipGenerations(uint64_t changes);

// Process attaches not yet matched by a detach.
int32_t moduleAttachCount(void);

#endif
