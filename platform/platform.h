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

#include <errno.h>
#include <pthread.h>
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
typedef struct PlatformMenu* HMENU;
typedef struct PlatformIcon* HICON;
typedef HICON HCURSOR;
typedef struct PlatformBrush* HBRUSH;

#define TRUE 1
#define FALSE 0

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// The window manager: a process-wide class table, windows owned by the
// thread that made them, one hot-key table for everyone and a message queue
// per thread that PeekMessageA and DispatchMessageA drain
// (posix_window_manager.cpp).
typedef LRESULT(CALLBACK* WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA, *LPWNDCLASSA;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

// What WM_NCCREATE and WM_CREATE point to in lParam.
typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA;

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_HOTKEY 0x0312
#define WM_USER 0x0400

#define WS_POPUP 0x80000000L
#define WS_EX_TOPMOST 0x00000008L

#define MOD_ALT 0x0001
#define MOD_CONTROL 0x0002
#define MOD_SHIFT 0x0004
#define MOD_WIN 0x0008

#define PM_REMOVE 0x0001

#define TLS_OUT_OF_INDEXES ((DWORD)0xFFFFFFFF)

#define MAKELPARAM(low, high) ((LPARAM)(uint32_t)(((uint32_t)(uint16_t)(low)) | (((uint32_t)(uint16_t)(high)) << 16)))

#ifdef __cplusplus
extern "C" {
#endif

DWORD GetCurrentThreadId(void);
HMODULE GetModuleHandleA(LPCSTR moduleName);

// Thread-local slots: POSIX keys with no destructor, so that nothing runs
// for a slot at thread exit. A new index reads null in every thread, as a
// Windows one does. The reads and writes are inline below.
DWORD WINAPI TlsAlloc(void);
BOOL WINAPI TlsFree(DWORD index);

ATOM WINAPI RegisterClassA(const WNDCLASSA* windowClass);
BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance);
BOOL WINAPI GetClassInfoA(HINSTANCE instance, LPCSTR className, LPWNDCLASSA windowClass);
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL WINAPI DestroyWindow(HWND window);
BOOL WINAPI IsWindow(HWND window);
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WINAPI RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey);
BOOL WINAPI UnregisterHotKey(HWND window, int id);
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL WINAPI TranslateMessage(const MSG* message);
LRESULT WINAPI DispatchMessageA(const MSG* message);

#ifdef __cplusplus
}
#endif

// Both return the new value, with full barriers, like the Windows originals.
static inline LONG InterlockedIncrement(LONG volatile* word) { return __atomic_add_fetch(word, 1, __ATOMIC_SEQ_CST); }
static inline LONG InterlockedDecrement(LONG volatile* word) { return __atomic_sub_fetch(word, 1, __ATOMIC_SEQ_CST); }

// The thread's last error is errno, the system's own per-thread error code.
static inline DWORD GetLastError(void) { return (DWORD)errno; }
static inline void SetLastError(DWORD error) { errno = (int)error; }

// Like the Windows original, a read that succeeds clears the thread's last
// error, so that the code above sees here what it must cope with there.
static inline LPVOID TlsGetValue(DWORD index) {
    void* value = pthread_getspecific((pthread_key_t)index);
    errno = 0;
    return value;
}
static inline BOOL TlsSetValue(DWORD index, LPVOID value) {
    return pthread_setspecific((pthread_key_t)index, value) == 0;
}

#endif  // !_WIN32

#endif
