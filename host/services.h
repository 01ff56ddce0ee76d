// The host kernel library's services that the module imports. The host
// library is closed and exports them by ordinal; the ordinal of each service
// is part of the contract (the Windows import library binds to it, not to
// the name), so each has its name here, HOST_SERVICE_..., which the kernel's
// call counts (hostTestServiceCalls) are asked by. hostkernel.def and
// hostkernel_imports.def must give every service the same number.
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

// Each service's ordinal stands above its declaration.
enum { HOST_SERVICE_ALLOCATE = 282, HOST_SERVICE_FREE = 283, HOST_SERVICE_ALLOCATE_ZEROED = 285 };
HOSTKERNEL_API void* HOST_API hostAllocate(int32_t size);
HOSTKERNEL_API void HOST_API hostFree(void* block);
HOSTKERNEL_API void* HOST_API hostAllocateZeroed(int32_t size, int32_t one);

enum {
    HOST_SERVICE_OPEN = 181, HOST_SERVICE_READ = 182, HOST_SERVICE_WRITE = 185,
    HOST_SERVICE_SEEK = 184, HOST_SERVICE_CLOSE = 176,
};
HOSTKERNEL_API int32_t HOST_API hostOpen(const char* name, int32_t flags, int32_t mode, HostValue userData);
HOSTKERNEL_API int32_t HOST_API hostRead(int32_t handle, void* buffer, int32_t count, HostValue userData);
HOSTKERNEL_API int32_t HOST_API hostWrite(int32_t handle, const void* buffer, int32_t count, HostValue userData);
HOSTKERNEL_API int32_t HOST_API hostSeek(int32_t handle, int32_t offset, int32_t origin, HostValue userData);
HOSTKERNEL_API int32_t HOST_API hostClose(int32_t handle, HostValue userData);

// Told about the bitmap of every 8-bit load before the file is opened.
enum { HOST_SERVICE_PREPARE_GREY_BITMAP = 310 };
HOSTKERNEL_API int32_t HOST_API hostPrepareGreyBitmap(BitmapDesc* bitmap);
// Told when the first per-thread settings record is about to be made.
enum { HOST_SERVICE_SETTINGS_STARTING = 327 };
HOSTKERNEL_API int32_t HOST_API hostSettingsStarting(void);
// Told once for every per-thread settings record made.
enum { HOST_SERVICE_SETTINGS_MADE = 98 };
HOSTKERNEL_API int32_t HOST_API hostSettingsMade(void);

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
