// Per-thread settings records and the I/O wrappers that dispatch through
// them. This file and hotkey_window.cpp call each other, by design: a
// record's lifetime registers the hot-key window class and tears the
// thread's window down, and the window's procedure looks the record up.
#include "settings/thread_settings.h"

#include "host/services.h"
#include "settings/hotkey_window.h"
#include "settings/spin_lock.h"

ThreadSettings fallbackSettings = {};
std::atomic<OwnerHandle> ownerHandle{OWNER_NONE};
void (*settingsHookAfterOwnerRegistered)(void) = nullptr;

namespace {

LONG volatile settingsLock = 0;
int32_t liveSettingsCount = 0;

// A detach may remove the owner while it has no entries (see createSettings);
// each such loss costs one more registration, and a thread that keeps losing
// the race falls back instead of spinning.
constexpr int kOwnerAttempts = 4;

void dropOwnerRegisteredHere(OwnerHandle owner) {
    // Attaches happen only under settingsLock, so an owner registered by the
    // running createSettings has no entries and no callback can run here.
    unregisterOwner(owner);
    ownerHandle.store(OWNER_NONE);
}

}  // namespace

void initSettingsDefaults(ThreadSettings* record) {
    record->openRoutine = hostOpen;
    record->readRoutine = hostRead;
    record->writeRoutine = hostWrite;
    record->seekRoutine = hostSeek;
    record->closeRoutine = hostClose;
}

// The registry removes every owner left without entries at any thread's
// detach, and the module's owner has no entries at two moments: between its
// registration and the attachment of the first record, and between the drop
// of the last entry and the release callback that resets ownerHandle. So
// ownerHandle can name a removed owner. Every change of ownerHandle happens
// under settingsLock, here or in releaseSettings; createSettings therefore
// checks under that lock that the handle is still registered before using it,
// registers anew when it is not, and registers again if an attachment fails
// because a detach removed the owner in between. currentSettings reads the
// handle without the lock, which is safe because findThreadData rejects a
// removed owner (its cache too: no cached lookup still in date names one).
int32_t createSettings(void) {
    spinAcquire(&settingsLock);
    // A class this call registered is taken back when no record comes of
    // it: left registered with no record alive, it would outlive an unload of
    // the module with its window procedure pointing into unmapped code.
    bool classRegisteredHere = false;
    if (liveSettingsCount == 0) {
        hostSettingsStarting();
        classRegisteredHere = registerHotKeyClass() == 1;
    }
    // With the first record of a load, and tried again with every record
    // while it cannot be made; the module works on without it, every lookup
    // then under the registry's lock. It lasts until the last process
    // detach: a thread may still read its slot after the last record goes.
    makeLookupCache();
    auto fail = [&]() {
        if (classRegisteredHere) unregisterHotKeyClass();
        spinRelease(&settingsLock);
        return 0;
    };
    OwnerHandle owner = ownerHandle.load();
    bool registeredHere = false;
    if (owner == OWNER_NONE || !ownerIsRegistered(owner)) {
        owner = registerOwner(releaseSettings);
        ownerHandle.store(owner);
        if (owner == OWNER_NONE) return fail();
        registeredHere = true;
    }
    ThreadSettings* record = static_cast<ThreadSettings*>(hostAllocateZeroed(sizeof(ThreadSettings), 1));
    if (!record) {
        if (registeredHere) dropOwnerRegisteredHere(owner);
        return fail();
    }
    if (settingsHookAfterOwnerRegistered) settingsHookAfterOwnerRegistered();
    int attempts = 1;
    while (!attachThreadData(owner, record)) {
        // No memory for the entry, or the owner was removed meanwhile.
        bool lost = !ownerIsRegistered(owner);
        if (!lost || attempts++ >= kOwnerAttempts) {
            if (registeredHere && !lost) dropOwnerRegisteredHere(owner);
            if (lost) ownerHandle.store(OWNER_NONE);
            hostFree(record);
            return fail();
        }
        owner = registerOwner(releaseSettings);
        ownerHandle.store(owner);
        if (owner == OWNER_NONE) {
            hostFree(record);
            return fail();
        }
        registeredHere = true;
    }
    initSettingsDefaults(record);
    hostSettingsMade();
    liveSettingsCount++;
    spinRelease(&settingsLock);
    return 1;
}

void releaseSettings(void* data) {
    ThreadSettings* record = static_cast<ThreadSettings*>(data);
    spinAcquire(&settingsLock);
    // Works on this record alone: no lookup, no lock (settingsLock is held).
    if (record->hotKeyWindow) tearDownHotKeyWindow(record);
    hostFree(record);
    if (--liveSettingsCount == 0) {
        ownerHandle.store(OWNER_NONE);
        unregisterHotKeyClass();
    }
    spinRelease(&settingsLock);
}

ThreadSettings* currentSettings(void) {
    ThreadSettings* record = static_cast<ThreadSettings*>(findThreadData(ownerHandle.load()));
    if (record) return record;
    if (createSettings()) {
        record = static_cast<ThreadSettings*>(findThreadData(ownerHandle.load()));
        if (record) return record;
    }
    return &fallbackSettings;
}

int32_t settingsLiveCount(void) {
    spinAcquire(&settingsLock);
    int32_t n = liveSettingsCount;
    spinRelease(&settingsLock);
    return n;
}

// The fallback record has no routines: each wrapper then reports a plain
// failure, which the codec already handles, instead of calling through null.
int32_t ioOpen(const char* name, int32_t flags, int32_t mode) {
    ThreadSettings* s = currentSettings();
    return s->openRoutine ? s->openRoutine(name, flags, mode, s->openUserData) : -1;
}

int32_t ioRead(int32_t handle, void* buffer, int32_t count) {
    ThreadSettings* s = currentSettings();
    return s->readRoutine ? s->readRoutine(handle, buffer, count, s->readUserData) : 0;
}

int32_t ioWrite(int32_t handle, const void* buffer, int32_t count) {
    ThreadSettings* s = currentSettings();
    return s->writeRoutine ? s->writeRoutine(handle, buffer, count, s->writeUserData) : 0;
}

int32_t ioSeek(int32_t handle, int32_t offset, int32_t origin) {
    ThreadSettings* s = currentSettings();
    return s->seekRoutine ? s->seekRoutine(handle, offset, origin, s->seekUserData) : -1;
}

int32_t ioClose(int32_t handle) {
    ThreadSettings* s = currentSettings();
    return s->closeRoutine ? s->closeRoutine(handle, s->closeUserData) : -1;
}
