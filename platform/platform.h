// The Windows services the module uses, under their Windows names. The DLL
// build takes them from <windows.h>; the POSIX build gets our own small
// declarations of just these names, implemented in this folder, so the code
// above this layer reads the same on both.
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else

#include <stdint.h>

#define WINAPI
#define CALLBACK

typedef int BOOL;
typedef uint32_t DWORD;
typedef int32_t LONG;  // 32 bits, as on Windows
typedef uint32_t UINT;
typedef uint16_t ATOM;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef void* LPVOID;
typedef const char* LPCSTR;
typedef struct PlatformInstance* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct PlatformWindow* HWND;

#define TRUE 1
#define FALSE 0

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#ifdef __cplusplus
extern "C" {
#endif

DWORD GetCurrentThreadId(void);
HMODULE GetModuleHandleA(LPCSTR moduleName);

#ifdef __cplusplus
}
#endif

// Both return the new value, with full barriers, like the Windows originals.
static inline LONG InterlockedIncrement(LONG volatile* word) { return __atomic_add_fetch(word, 1, __ATOMIC_SEQ_CST); }
static inline LONG InterlockedDecrement(LONG volatile* word) { return __atomic_sub_fetch(word, 1, __ATOMIC_SEQ_CST); }

#endif  // !_WIN32

#endif
