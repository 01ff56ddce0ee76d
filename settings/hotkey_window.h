// The thread's optional global hot key, bound to a hidden window of the
// module's own class "VornGlobalHotKeyClass".
#ifndef SETTINGS_HOTKEY_WINDOW_H
#define SETTINGS_HOTKEY_WINDOW_H

#include <stdint.h>

#include "host/host_abi.h"
#include "platform/platform.h"

struct ThreadSettings;

#define HOTKEY_CLASS_NAME "VornGlobalHotKeyClass"
enum { HOTKEY_ID = 555 };

int32_t registerHotKeyClass(void);
void unregisterHotKeyClass(void);
int32_t setGlobalHotKey(int32_t virtualKey, uint32_t modifiers, HotKeyCallback callback, HostValue userData);
int32_t tearDownHotKeyWindow(ThreadSettings* record);
LRESULT CALLBACK hotKeyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#endif
