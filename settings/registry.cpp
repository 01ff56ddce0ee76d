#include "settings/registry.h"

#include <atomic>

#include "host/services.h"
#include "settings/spin_lock.h"

namespace {

SettingsOwner* ownerList = nullptr;
LONG volatile registryLock = 0;
int32_t attachCount = 0;

// findThreadData's cache of each thread's last lookup that found data: the
// owner, the data, and the registry's generation when the lookup held the
// lock, each in a thread-local slot of its own (a slot holds one word, and a
// block for the three would be one more allocation per thread). A hit needs
// the same owner and the same generation, and reads only the thread's slots
// and this structure, which is written only when the registry changes: a
// thread takes the lock word and walks the lists only on a miss.
//
// The slots are the Windows TLS services', not C++ thread_local storage:
// mingw-w64 builds that on emulated TLS, which allocates for every thread
// outside the host's allocator and runs destructors at thread exit that may
// point into the unloaded module.
//
// Read by every lookup and written by few, so kept on a cache line of its
// own, away from the lock word that every miss writes.
struct alignas(64) LookupCache {
    // Moved on, under registryLock, by every change that can make a cached
    // lookup wrong: an entry dropped, an entry's data replaced, an owner
    // removed. Adding an entry or an owner changes no lookup that found data.
    // So an owner node freed and made again at the same address is never
    // taken for the old one, nor a thread's new entry for its dropped one.
    // On 32 bits it would take 2^32 changes between two lookups of a thread
    // to come round to a stale value; and in this module a thread's own entry
    // goes only at its own detach or at unload.
    std::atomic<uintptr_t> generation{1};
    std::atomic<DWORD> ownerSlot{TLS_OUT_OF_INDEXES};
    std::atomic<DWORD> generationSlot{TLS_OUT_OF_INDEXES};
    // Set last, once the other two are: a reader that finds it set may use them.
    std::atomic<DWORD> dataSlot{TLS_OUT_OF_INDEXES};
};
LookupCache lookupCache;

// Only with registryLock held.
void invalidateLookups() { lookupCache.generation.fetch_add(1, std::memory_order_release); }

// The data of the thread's last lookup when it was of this owner and nothing
// has changed since; null otherwise. A fresh slot reads null, so a thread
// that has not filled its slots since they were made never hits.
void* cachedLookup(DWORD dataSlot, OwnerHandle owner) {
    void* data = TlsGetValue(dataSlot);
    if (!data) return nullptr;
    if (reinterpret_cast<OwnerHandle>(TlsGetValue(lookupCache.ownerSlot.load(std::memory_order_relaxed))) != owner)
        return nullptr;
    const uintptr_t stamp =
        reinterpret_cast<uintptr_t>(TlsGetValue(lookupCache.generationSlot.load(std::memory_order_relaxed)));
    return stamp == lookupCache.generation.load(std::memory_order_acquire) ? data : nullptr;
}

// Fills the thread's slots after a lookup that found data, with the
// generation read under the lock it held. The data slot is emptied first and
// set last, and a hit needs it set: a TlsSetValue that fails (on Windows, no
// memory for the thread's slots past the first 64) leaves the old, whole
// triple or an empty data slot, never an owner or a generation beside data
// that they did not come with.
void rememberLookup(DWORD dataSlot, OwnerHandle owner, void* data, uintptr_t generation) {
    if (!TlsSetValue(dataSlot, nullptr)) return;
    if (!TlsSetValue(lookupCache.ownerSlot.load(std::memory_order_relaxed), reinterpret_cast<void*>(owner))) return;
    if (!TlsSetValue(lookupCache.generationSlot.load(std::memory_order_relaxed), reinterpret_cast<void*>(generation)))
        return;
    TlsSetValue(dataSlot, data);
}

// At the last process detach, when no thread runs in the module any more.
// A later load makes new slots, which read null in every thread (Windows
// clears an index's slots in all threads when it is freed; a new POSIX key
// reads null everywhere): a cache filled in this load can never pass in the
// next one, whose generation starts again at 1 and whose nodes may well lie
// at the same addresses as this load's.
void dropLookupCache() {
    const DWORD dataSlot = lookupCache.dataSlot.exchange(TLS_OUT_OF_INDEXES);
    if (dataSlot == TLS_OUT_OF_INDEXES) return;
    TlsFree(dataSlot);
    TlsFree(lookupCache.ownerSlot.exchange(TLS_OUT_OF_INDEXES));
    TlsFree(lookupCache.generationSlot.exchange(TLS_OUT_OF_INDEXES));
}

// Entries (and, for the module detach, owners) unlinked under the lock and
// called back after it, in the order they were unlinked.
struct DropList {
    ThreadEntry* entries = nullptr;  // linked through next, in drop order
    ThreadEntry* lastEntry = nullptr;
    SettingsOwner* owners = nullptr;  // owners to free after the callbacks
};

// A dropped entry keeps its owner's callback in prev, the only link that no
// longer means anything once it is off its list.
void queueEntry(DropList& drops, ThreadEntry* entry, ReleaseCallback callback) {
    entry->prev = reinterpret_cast<ThreadEntry*>(callback);
    entry->next = nullptr;
    if (drops.lastEntry)
        drops.lastEntry->next = entry;
    else
        drops.entries = entry;
    drops.lastEntry = entry;
}

void queueOwner(DropList& drops, SettingsOwner* owner) {
    owner->next = drops.owners;
    drops.owners = owner;
}

void runDrops(DropList& drops) {
    if (registryHookBeforeCallbacks && drops.entries) registryHookBeforeCallbacks();
    for (ThreadEntry* entry = drops.entries; entry;) {
        ThreadEntry* next = entry->next;
        ReleaseCallback callback = reinterpret_cast<ReleaseCallback>(entry->prev);
        if (callback) callback(entry->data);
        hostFree(entry);
        entry = next;
    }
    for (SettingsOwner* owner = drops.owners; owner;) {
        SettingsOwner* next = owner->next;
        hostFree(owner);
        owner = next;
    }
}

void unlinkOwner(SettingsOwner* owner) {
    if (ownerList == owner) ownerList = owner->next;
    if (owner->prev) owner->prev->next = owner->next;
    if (owner->next) owner->next->prev = owner->prev;
}

void unlinkEntry(SettingsOwner* owner, ThreadEntry* entry) {
    if (owner->firstEntry == entry) owner->firstEntry = entry->next;
    if (entry->prev) entry->prev->next = entry->next;
    if (entry->next) entry->next->prev = entry->prev;
}

// Moves all of an owner's entries, in list order, to the drop list.
void dropAllEntries(DropList& drops, SettingsOwner* owner) {
    for (ThreadEntry* entry = owner->firstEntry; entry;) {
        ThreadEntry* next = entry->next;
        queueEntry(drops, entry, owner->releaseCallback);
        entry = next;
    }
    owner->firstEntry = nullptr;
}

}  // namespace

void (*registryHookBeforeCallbacks)(void) = nullptr;

bool isRegisteredOwner(OwnerHandle owner) {
    for (SettingsOwner* node = ownerList; node; node = node->next)
        if (reinterpret_cast<OwnerHandle>(node) == owner) return true;
    return false;
}

ThreadEntry* findThreadEntry(SettingsOwner* owner) {
    uint32_t self = GetCurrentThreadId();
    for (ThreadEntry* entry = owner->firstEntry; entry; entry = entry->next)
        if (entry->threadId == self) return entry;
    return nullptr;
}

bool ownerIsRegistered(OwnerHandle owner) {
    spinAcquire(&registryLock);
    bool registered = isRegisteredOwner(owner);
    spinRelease(&registryLock);
    return registered;
}

OwnerHandle registerOwner(ReleaseCallback releaseCallback) {
    spinAcquire(&registryLock);
    SettingsOwner* node = static_cast<SettingsOwner*>(hostAllocateZeroed(sizeof(SettingsOwner), 1));
    if (node) {
        node->releaseCallback = releaseCallback;
        node->next = ownerList;
        if (ownerList) ownerList->prev = node;
        ownerList = node;
    }
    spinRelease(&registryLock);
    return node ? reinterpret_cast<OwnerHandle>(node) : OWNER_NONE;
}

int32_t unregisterOwner(OwnerHandle owner) {
    DropList drops;
    spinAcquire(&registryLock);
    if (!ownerList || !isRegisteredOwner(owner)) {
        spinRelease(&registryLock);
        return 0;
    }
    SettingsOwner* node = reinterpret_cast<SettingsOwner*>(owner);
    unlinkOwner(node);
    dropAllEntries(drops, node);
    queueOwner(drops, node);
    invalidateLookups();
    spinRelease(&registryLock);
    runDrops(drops);
    return 1;
}

int32_t attachThreadData(OwnerHandle owner, void* data) {
    spinAcquire(&registryLock);
    int32_t result = 0;
    if (ownerList && isRegisteredOwner(owner)) {
        SettingsOwner* node = reinterpret_cast<SettingsOwner*>(owner);
        ThreadEntry* entry = findThreadEntry(node);
        if (!entry) {
            entry = static_cast<ThreadEntry*>(hostAllocateZeroed(sizeof(ThreadEntry), 1));
            if (entry) {
                entry->next = node->firstEntry;
                if (node->firstEntry) node->firstEntry->prev = entry;
                node->firstEntry = entry;
                entry->threadId = GetCurrentThreadId();
            }
        } else if (entry->data != data) {
            // This thread's cache may hold the old data.
            invalidateLookups();
        }
        if (entry) {
            entry->data = data;
            result = 1;
        }
    }
    spinRelease(&registryLock);
    return result;
}

int32_t makeLookupCache(void) {
    if (lookupCache.dataSlot.load(std::memory_order_acquire) != TLS_OUT_OF_INDEXES) return 1;
    const DWORD ownerSlot = TlsAlloc();
    const DWORD generationSlot = TlsAlloc();
    const DWORD dataSlot = TlsAlloc();
    if (ownerSlot == TLS_OUT_OF_INDEXES || generationSlot == TLS_OUT_OF_INDEXES || dataSlot == TLS_OUT_OF_INDEXES) {
        const DWORD made[] = {ownerSlot, generationSlot, dataSlot};
        for (DWORD slot : made)
            if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
        return 0;
    }
    lookupCache.ownerSlot.store(ownerSlot, std::memory_order_relaxed);
    lookupCache.generationSlot.store(generationSlot, std::memory_order_relaxed);
    lookupCache.dataSlot.store(dataSlot, std::memory_order_release);
    return 1;
}

namespace {

// The walk that every lookup made before the cache, and that a miss makes.
void* lockedLookup(OwnerHandle owner, uintptr_t* generation) {
    spinAcquire(&registryLock);
    void* data = nullptr;
    *generation = lookupCache.generation.load(std::memory_order_relaxed);
    if (ownerList && isRegisteredOwner(owner)) {
        ThreadEntry* entry = findThreadEntry(reinterpret_cast<SettingsOwner*>(owner));
        if (entry) data = entry->data;
    }
    spinRelease(&registryLock);
    return data;
}

}  // namespace

// A hit answers without registryLock, and what it gives is what the walk
// under the lock would find: nothing that could change that answer has
// happened since this thread's last walk found it. A miss walks the lists
// under the lock; a walk that finds data fills the cache, and one that finds
// nothing leaves it as it is.
void* findThreadData(OwnerHandle owner) {
    uintptr_t generation;
    const DWORD dataSlot = lookupCache.dataSlot.load(std::memory_order_acquire);
    if (dataSlot == TLS_OUT_OF_INDEXES) return lockedLookup(owner, &generation);
    // TlsGetValue clears the thread's last error when it succeeds; the value
    // that the host's own routines left there is the host's to read.
    const DWORD lastError = GetLastError();
    void* data = cachedLookup(dataSlot, owner);
    if (!data) {
        data = lockedLookup(owner, &generation);
        if (data) rememberLookup(dataSlot, owner, data, generation);
    }
    SetLastError(lastError);
    return data;
}

void releaseThreads(int32_t allThreads) {
    DropList drops;
    spinAcquire(&registryLock);
    if (allThreads) {
        if (ownerList) invalidateLookups();
        while (ownerList) {
            SettingsOwner* owner = ownerList;
            dropAllEntries(drops, owner);
            ownerList = owner->next;
            queueOwner(drops, owner);
        }
    } else if (ownerList) {
        uint32_t self = GetCurrentThreadId();
        for (SettingsOwner* owner = ownerList; owner;) {
            SettingsOwner* nextOwner = owner->next;
            for (ThreadEntry* entry = owner->firstEntry; entry;) {
                ThreadEntry* next = entry->next;
                if (entry->threadId == self) {
                    unlinkEntry(owner, entry);
                    queueEntry(drops, entry, owner->releaseCallback);
                }
                entry = next;
            }
            if (!owner->firstEntry) {
                unlinkOwner(owner);
                queueOwner(drops, owner);
            }
            owner = nextOwner;
        }
        if (drops.entries || drops.owners) invalidateLookups();
    }
    spinRelease(&registryLock);
    runDrops(drops);
}

int32_t registryOwnerCount(void) {
    spinAcquire(&registryLock);
    int32_t n = 0;
    for (SettingsOwner* owner = ownerList; owner; owner = owner->next) n++;
    spinRelease(&registryLock);
    return n;
}

int32_t registryEntryCount(void) {
    spinAcquire(&registryLock);
    int32_t n = 0;
    for (SettingsOwner* owner = ownerList; owner; owner = owner->next)
        for (ThreadEntry* entry = owner->firstEntry; entry; entry = entry->next) n++;
    spinRelease(&registryLock);
    return n;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            attachCount++;
            break;
        case DLL_PROCESS_DETACH:
            if (--attachCount == 0) {
                releaseThreads(1);
                dropLookupCache();
            }
            break;
        case DLL_THREAD_DETACH:
            releaseThreads(0);
            break;
        default:
            break;
    }
    return TRUE;
}

int32_t moduleAttachCount(void) { return attachCount; }
