// The host kernel library's services that the module imports. The host
// library is closed and exports them by ordinal; the ordinal of each service
// is part of the contract (the Windows import library binds to it, not to
// the name), so it is written beside every declaration.
#ifndef HOST_SERVICES_H
#define HOST_SERVICES_H

#include "host/host_abi.h"

#if defined(_WIN32) && defined(HOSTKERNEL_BUILD)
// hostkernel.def alone decides what leaves the DLL and under which ordinal;
// dllexport here would add a second, decorated export of every routine.
#define HOSTKERNEL_API
#elif defined(_WIN32)
#define HOSTKERNEL_API __declspec(dllimport)
#else
#define HOSTKERNEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

HOSTKERNEL_API void* HOST_API hostAllocate(int32_t size);                     // 282
HOSTKERNEL_API void HOST_API hostFree(void* block);                           // 283
HOSTKERNEL_API void* HOST_API hostAllocateZeroed(int32_t size, int32_t one);  // 285

HOSTKERNEL_API int32_t HOST_API hostOpen(const char* name, int32_t flags, int32_t mode, HostValue userData);  // 181
HOSTKERNEL_API int32_t HOST_API hostRead(int32_t handle, void* buffer, int32_t count, HostValue userData);      // 182
HOSTKERNEL_API int32_t HOST_API hostWrite(int32_t handle, const void* buffer, int32_t count,
                                          HostValue userData);                                                 // 185
HOSTKERNEL_API int32_t HOST_API hostSeek(int32_t handle, int32_t offset, int32_t origin, HostValue userData);  // 184
HOSTKERNEL_API int32_t HOST_API hostClose(int32_t handle, HostValue userData);                                  // 176

// Told about the bitmap of every 8-bit load before the file is opened.
HOSTKERNEL_API int32_t HOST_API hostPrepareGreyBitmap(BitmapDesc* bitmap);  // 310
// Told when the first per-thread settings record is about to be made.
HOSTKERNEL_API int32_t HOST_API hostSettingsStarting(void);  // 327
// Told once for every per-thread settings record made.
HOSTKERNEL_API int32_t HOST_API hostSettingsMade(void);  // 98

#ifdef __cplusplus
}
#endif

// Low-level open flags and modes of the host's file routines (the values of
// the Windows C runtime's _open).
enum {
    HOST_OPEN_READ_ONLY = 0x0000,
    HOST_OPEN_READ_WRITE = 0x0002,
    HOST_OPEN_CREATE = 0x0100,
    HOST_OPEN_TRUNCATE = 0x0200,
    HOST_OPEN_RAW = 0x8000,
    HOST_MODE_READ = 0x0100,
    HOST_MODE_WRITE = 0x0080,
};

enum { HOST_SEEK_SET = 0, HOST_SEEK_CUR = 1, HOST_SEEK_END = 2 };

#endif
