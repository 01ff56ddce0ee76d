// Placeholder until the window manager layer exists: no class, no window.
#include "settings/hotkey_window.h"

#include "codec/results.h"
#include "settings/thread_settings.h"

int32_t registerHotKeyClass(void) { return 0; }

void unregisterHotKeyClass(void) {}

int32_t setGlobalHotKey(int32_t, uint32_t, HotKeyCallback, HostValue) { return RESULT_HOTKEY_WINDOW_FAILED; }

int32_t tearDownHotKeyWindow(ThreadSettings* record) {
    if (!record->hotKeyWindow) return RESULT_HOTKEY_NOT_SET;
    record->hotKeyWindow = nullptr;
    return RESULT_HOTKEY_NOT_SET;
}
