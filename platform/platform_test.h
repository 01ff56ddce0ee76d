// Test controls of the POSIX window manager stand-in: what a user at the
// keyboard or another application would do, and a look at the tables. Not
// part of the Windows names; tests only.
#ifndef PLATFORM_PLATFORM_TEST_H
#define PLATFORM_PLATFORM_TEST_H

#include "platform/platform.h"

#if !defined(_WIN32)

typedef struct PlatformTestWindowInfo {
    DWORD exStyle;
    DWORD style;
    int x;
    int y;
    int width;
    int height;
    HWND parent;
    HMENU menu;
    HINSTANCE instance;
    DWORD threadId;  // of the thread that made the window and receives its messages
    char className[64];
    char windowName[64];  // empty for none
} PlatformTestWindowInfo;

#ifdef __cplusplus
extern "C" {
#endif

// The combination is pressed: WM_HOTKEY (wParam the hot key's id, lParam the
// modifiers in the low word and the key in the high word) is queued for the
// window that holds it. FALSE when no window holds it.
BOOL platformTestPressHotKey(UINT modifiers, UINT virtualKey);

// Another application takes the combination (FALSE when anyone holds it
// already) or gives it back (FALSE when it did not hold it).
BOOL platformTestHoldHotKey(UINT modifiers, UINT virtualKey);
BOOL platformTestReleaseHotKey(UINT modifiers, UINT virtualKey);

// Hot keys held by anyone, windows alive, and what was asked for a window.
int platformTestHotKeyCount(void);
int platformTestWindowCount(void);
BOOL platformTestWindowInfo(HWND window, PlatformTestWindowInfo* info);

#ifdef __cplusplus
}
#endif

#endif  // !_WIN32

#endif
