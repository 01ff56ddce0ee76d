#include "settings/registry.h"

#include "host/services.h"
#include "settings/spin_lock.h"

namespace {

SettingsOwner* ownerList = nullptr;
LONG volatile registryLock = 0;
int32_t attachCount = 0;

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
        }
        if (entry) {
            entry->data = data;
            result = 1;
        }
    }
    spinRelease(&registryLock);
    return result;
}

void* findThreadData(OwnerHandle owner) {
    spinAcquire(&registryLock);
    void* data = nullptr;
    if (ownerList && isRegisteredOwner(owner)) {
        ThreadEntry* entry = findThreadEntry(reinterpret_cast<SettingsOwner*>(owner));
        if (entry) data = entry->data;
    }
    spinRelease(&registryLock);
    return data;
}

void releaseThreads(int32_t allThreads) {
    DropList drops;
    spinAcquire(&registryLock);
    if (allThreads) {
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
            if (--attachCount == 0) releaseThreads(1);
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
