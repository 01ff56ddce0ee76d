#include "settings/registry.h"

#include <atomic>

#include "host/services.h"
#include "settings/spin_lock.h"

namespace {

SettingsOwner* ownerList = nullptr;
LONG volatile registryLock = 0;
int32_t attachCount = 0;

// findThreadData's cache of each thread's last lookup that found data: the
// owner, the data and the registry's generation when the walk held the lock,
// in a cell of the thread's own, which one thread-local slot points to. A
// hit needs the same owner and the same generation; it reads the thread's
// slot and cell and the generation, which is written only when the registry
// changes, so a thread takes the lock word and walks the lists only on a miss.
//
// The slot is the Windows TLS services', not C++ thread_local storage:
// mingw-w64 builds that on emulated TLS, which allocates for every thread
// outside the host's allocator and runs destructors at thread exit that may
// point into the unloaded module. The cells are the module's own, a fixed
// number of them, so that the cache costs no allocation at all; a thread
// that finds none free is served by the walk under the lock, as before.
struct alignas(64) LookupCache {
    // Moved on, under registryLock, by every change that can make another
    // thread's cached lookup wrong: an entry's data replaced, an owner
    // unregistered with its entries, everything dropped at the last process
    // detach. So an owner node freed and made again at the same address is
    // never taken for the old one. Adding an entry or an owner changes no
    // lookup that found data, and a thread's detach drops only its own
    // entries and empties its own slot: an owner that it leaves without
    // entries is one that no cell still in date names. So in this module the
    // generation stays put from load to unload, however many threads come
    // and go.
    //
    // 64 bits on every build, the 32-bit DLL's included: a counter that could
    // wrap would, after 2^32 changes between two lookups of one thread, come
    // round to a stale cell's value and hand back its old data. 2^64 changes
    // cannot be made. The 32-bit build reads it in one 8-byte access (x87
    // fild, which only reads the line) and moves it on with cmpxchg8b: no
    // call into a library, no lock of its own.
    std::atomic<uint64_t> generation{1};
    std::atomic<DWORD> slot{TLS_OUT_OF_INDEXES};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free,
              "a hit must read the generation without a lock, on 32 bits too");
// Read by every lookup and written by few, so on a cache line of its own,
// away from the lock word that every miss writes.
LookupCache lookupCache;

struct LookupCell {
    OwnerHandle owner;
    void* data;
    uint64_t generation;
    // The thread that the cell serves, 0 while it is free: set and cleared
    // under registryLock, the rest only by that thread, which alone reads it.
    uint32_t threadId;
};
constexpr int kLookupCells = 128;
alignas(64) LookupCell lookupCells[kLookupCells];
int32_t lookupCellsTaken = 0;  // under registryLock

// Only with registryLock held.
void invalidateLookups() { lookupCache.generation.fetch_add(1, std::memory_order_release); }

// The data of the thread's last lookup when it was of this owner and nothing
// has changed since; null otherwise, and for a thread without a cell.
void* cachedLookup(const LookupCell* cell, OwnerHandle owner) {
    if (!cell || cell->owner != owner) return nullptr;
    return cell->generation == lookupCache.generation.load(std::memory_order_acquire) ? cell->data : nullptr;
}

// Only with registryLock held: a cell for the calling thread, whose slot is
// empty; null when all are taken, and then at once, so that the walks of
// threads beyond the cells hold the lock no longer than before. A cell the
// thread has already (its slot could not be set, or an earlier thread of the
// same id ended without a detach) is found by its id.
LookupCell* claimCell(uint32_t self) {
    if (lookupCellsTaken == kLookupCells) return nullptr;
    LookupCell* free = nullptr;
    for (LookupCell& cell : lookupCells) {
        if (cell.threadId == self) return &cell;
        if (!free && cell.threadId == 0) free = &cell;
    }
    if (free) {
        free->threadId = self;
        lookupCellsTaken++;
    }
    return free;
}

// Only with registryLock held: the thread's cells are free again, or all of
// them when self is 0.
void releaseCells(uint32_t self) {
    if (lookupCellsTaken == 0) return;
    for (LookupCell& cell : lookupCells)
        if (cell.threadId != 0 && (self == 0 || cell.threadId == self)) {
            cell.threadId = 0;
            lookupCellsTaken--;
        }
}

// At the last process detach, when no thread runs in the module any more.
// A later load makes a new slot, which reads null in every thread (Windows
// clears an index's slot in every thread when the index is freed, and a new
// thread starts with all clear; a new POSIX key reads null everywhere): no
// slot can point into this load's cells once they are unmapped, nor a cell
// filled in this load pass in the next one, whose generation starts again
// at 1 and whose nodes may well lie at the same addresses as this load's.
void dropLookupCache() {
    const DWORD slot = lookupCache.slot.exchange(TLS_OUT_OF_INDEXES);
    if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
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

void registrySkipGenerations(uint64_t changes) {
    spinAcquire(&registryLock);
    lookupCache.generation.fetch_add(changes, std::memory_order_release);
    spinRelease(&registryLock);
}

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
    if (lookupCache.slot.load(std::memory_order_acquire) != TLS_OUT_OF_INDEXES) return 1;
    const DWORD slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) return 0;
    lookupCache.slot.store(slot, std::memory_order_release);
    return 1;
}

namespace {

// The walk that every lookup made before the cache, and that a miss makes.
// Given a cell, a walk that finds data also gives the generation that the
// data goes with, and in *cell the thread's cell: the one it had, or one
// taken now (null when none is free).
void* lockedLookup(OwnerHandle owner, LookupCell** cell, uint64_t* generation) {
    spinAcquire(&registryLock);
    void* data = nullptr;
    if (ownerList && isRegisteredOwner(owner)) {
        ThreadEntry* entry = findThreadEntry(reinterpret_cast<SettingsOwner*>(owner));
        if (entry) data = entry->data;
    }
    if (data && cell) {
        *generation = lookupCache.generation.load(std::memory_order_relaxed);
        if (!*cell) *cell = claimCell(GetCurrentThreadId());
    }
    spinRelease(&registryLock);
    return data;
}

}  // namespace

// A hit answers without registryLock, and what it gives is what the walk
// under the lock would find: nothing that could change that answer has
// happened since this thread's last walk found it. A miss walks the lists
// under the lock; a walk that finds data fills the thread's cell, and one
// that finds nothing leaves it as it is.
void* findThreadData(OwnerHandle owner) {
    const DWORD slot = lookupCache.slot.load(std::memory_order_acquire);
    if (slot == TLS_OUT_OF_INDEXES) return lockedLookup(owner, nullptr, nullptr);
    // TlsGetValue clears the thread's last error when it succeeds; the value
    // that the host's own routines left there is the host's to read.
    const DWORD lastError = GetLastError();
    LookupCell* const had = static_cast<LookupCell*>(TlsGetValue(slot));
    void* data = cachedLookup(had, owner);
    if (!data) {
        LookupCell* cell = had;
        uint64_t generation = 0;
        data = lockedLookup(owner, &cell, &generation);
        if (data && cell) {
            cell->owner = owner;
            cell->data = data;
            cell->generation = generation;
            if (cell != had) TlsSetValue(slot, cell);
        }
    }
    SetLastError(lastError);
    return data;
}

void releaseThreads(int32_t allThreads) {
    DropList drops;
    spinAcquire(&registryLock);
    if (allThreads) {
        releaseCells(0);
        if (ownerList) invalidateLookups();
        while (ownerList) {
            SettingsOwner* owner = ownerList;
            dropAllEntries(drops, owner);
            ownerList = owner->next;
            queueOwner(drops, owner);
        }
    } else {
        uint32_t self = GetCurrentThreadId();
        // Also when the registry holds nothing: the thread's entries may have
        // gone with an owner that was unregistered.
        releaseCells(self);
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
    // What keeps the thread's own cached lookups from outliving its dropped
    // entries; and a thread that goes on after its detach must not read the
    // cell it gave back, which another thread may take.
    const DWORD slot = lookupCache.slot.load(std::memory_order_acquire);
    if (!allThreads && slot != TLS_OUT_OF_INDEXES) TlsSetValue(slot, nullptr);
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
