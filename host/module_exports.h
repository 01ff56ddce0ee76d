// The module's exports: the three entry points the host calls and DllMain.
// Nothing else leaves the module (hidden visibility and a version script on
// POSIX, a module-definition file with fixed ordinals on Windows).
#ifndef HOST_MODULE_EXPORTS_H
#define HOST_MODULE_EXPORTS_H

#include "host/host_abi.h"
#include "platform/platform.h"

#if defined(_WIN32)
#define SGIFILTER_EXPORT
#else
#define SGIFILTER_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

SGIFILTER_EXPORT int32_t HOST_API fltInfo(InfoRequest* request);
SGIFILTER_EXPORT int32_t HOST_API fltLoad(LoadRequest* request);
SGIFILTER_EXPORT int32_t HOST_API fltSave(SaveRequest* request);
SGIFILTER_EXPORT BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

#ifdef __cplusplus
}
#endif

#endif
