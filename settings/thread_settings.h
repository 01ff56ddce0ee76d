// Per-thread settings: each thread that does file I/O through the module has
// its own record of file routines (the host's defaults) and hot-key state,
// attached to it in the registry under the module's one owner. The codec
// reaches files only through the io* wrappers here.
#ifndef SETTINGS_THREAD_SETTINGS_H
#define SETTINGS_THREAD_SETTINGS_H

#include <atomic>
#include <stdint.h>

#include "host/host_abi.h"
#include "platform/platform.h"
#include "settings/registry.h"

typedef int32_t(HOST_API* OpenRoutine)(const char* name, int32_t flags, int32_t mode, HostValue userData);
typedef int32_t(HOST_API* ReadRoutine)(int32_t handle, void* buffer, int32_t count, HostValue userData);
typedef int32_t(HOST_API* WriteRoutine)(int32_t handle, const void* buffer, int32_t count, HostValue userData);
typedef int32_t(HOST_API* SeekRoutine)(int32_t handle, int32_t offset, int32_t origin, HostValue userData);
typedef int32_t(HOST_API* CloseRoutine)(int32_t handle, HostValue userData);

struct ThreadSettings {
    OpenRoutine openRoutine;
    ReadRoutine readRoutine;
    WriteRoutine writeRoutine;
    SeekRoutine seekRoutine;
    CloseRoutine closeRoutine;
    HostValue openUserData;
    HostValue readUserData;
    HostValue writeUserData;
    HostValue seekUserData;
    HostValue closeUserData;
    HWND hotKeyWindow;
    int32_t hotKeyVirtualKey;
    uint32_t hotKeyModifiers;
    HotKeyCallback hotKeyCallback;
    HostValue hotKeyUserData;
};

// Low-level open flags and modes the codec passes (the Windows C runtime's).
enum {
    IO_OPEN_READ_RAW = 0x8000,
    IO_OPEN_CREATE_RAW = 0x8302,  // raw, truncate, create, read and write
    IO_MODE_READABLE = 0x0100,
    IO_MODE_WRITABLE = 0x0080,
    IO_SEEK_START = 0,
    IO_SEEK_CURRENT = 1,
};

int32_t ioOpen(const char* name, int32_t flags, int32_t mode);
int32_t ioRead(int32_t handle, void* buffer, int32_t count);
int32_t ioWrite(int32_t handle, const void* buffer, int32_t count);
int32_t ioSeek(int32_t handle, int32_t offset, int32_t origin);
int32_t ioClose(int32_t handle);

ThreadSettings* currentSettings(void);
int32_t createSettings(void);
void releaseSettings(void* record);
void initSettingsDefaults(ThreadSettings* record);

extern ThreadSettings fallbackSettings;
extern std::atomic<OwnerHandle> ownerHandle;

// Records made and not yet released (read under settingsLock).
int32_t settingsLiveCount(void);

// Test seam: called, when set, inside createSettings between the owner's
// registration and the record's attachment, with settingsLock held.
extern void (*settingsHookAfterOwnerRegistered)(void);

#endif
