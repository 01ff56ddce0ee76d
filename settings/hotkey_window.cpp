// The hidden window a thread's global hot key is bound to, and its class.
// This file and thread_settings.cpp call each other, by design: a settings
// record's lifetime registers the class and tears its window down, and the
// window's procedure looks the record up to find the thread's callback.
// Both stay apart so that each keeps one concern.
#include "settings/hotkey_window.h"

#include "host/results.h"
#include "settings/thread_settings.h"

namespace {

// The class, its windows and its unregistration all use the main
// executable's handle rather than the module's, so the class is one class
// for the whole process under its name.
HINSTANCE mainExecutable() { return GetModuleHandleA(nullptr); }

}  // namespace

int32_t registerHotKeyClass(void) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = hotKeyWindowProc;
    windowClass.hInstance = mainExecutable();
    windowClass.lpszClassName = HOTKEY_CLASS_NAME;
    return RegisterClassA(&windowClass) != 0 ? 1 : 0;
}

void unregisterHotKeyClass(void) { UnregisterClassA(HOTKEY_CLASS_NAME, mainExecutable()); }

int32_t setGlobalHotKey(int32_t virtualKey, uint32_t modifiers, HotKeyCallback callback, HostValue userData) {
    ThreadSettings* record = currentSettings();
    bool setMode = virtualKey != 0 && callback;
    // The fallback is shared by every thread that has no record: a hot key
    // stored there would be any such thread's, and its window nobody's.
    if (record == &fallbackSettings) return setMode ? RESULT_HOTKEY_WINDOW_FAILED : RESULT_HOTKEY_NOT_SET;
    if (!setMode) return tearDownHotKeyWindow(record);
    // The old window goes first: it may hold the very combination asked for.
    if (record->hotKeyWindow) tearDownHotKeyWindow(record);
    // Stored before the window is made: its WM_CREATE registers from them.
    record->hotKeyVirtualKey = virtualKey;
    record->hotKeyModifiers = modifiers;
    record->hotKeyCallback = callback;
    record->hotKeyUserData = userData;
    record->hotKeyWindow = CreateWindowExA(WS_EX_TOPMOST, HOTKEY_CLASS_NAME, nullptr, WS_POPUP, 0, 0, 20, 20, nullptr,
                                           nullptr, mainExecutable(), nullptr);
    return record->hotKeyWindow ? RESULT_OK : RESULT_HOTKEY_WINDOW_FAILED;
}

// Runs inside releaseSettings with settingsLock held: a lookup here could
// end in createSettings spinning on that lock for ever. The messages that
// DestroyWindow sends must not look one up either (see hotKeyWindowProc).
int32_t tearDownHotKeyWindow(ThreadSettings* record) {
    HWND window = record->hotKeyWindow;
    if (!window) return RESULT_HOTKEY_NOT_SET;
    if (!IsWindow(window)) {
        record->hotKeyWindow = nullptr;
        return RESULT_HOTKEY_NOT_SET;
    }
    BOOL unregistered = UnregisterHotKey(window, HOTKEY_ID);
    DestroyWindow(window);
    record->hotKeyWindow = nullptr;
    return unregistered ? RESULT_OK : RESULT_HOTKEY_NOT_SET;
}

// The window manager calls this on the thread that made the window, so the
// record looked up is that thread's. Only WM_CREATE and WM_HOTKEY look one
// up; everything else, WM_DESTROY and WM_NCDESTROY of a teardown included,
// goes straight to the default procedure.
LRESULT CALLBACK hotKeyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        ThreadSettings* record = currentSettings();
        // No record holds a window made for the fallback, so none is made.
        if (record == &fallbackSettings) return -1;
        if (record->hotKeyVirtualKey > 0 &&
            !RegisterHotKey(window, HOTKEY_ID, record->hotKeyModifiers, static_cast<UINT>(record->hotKeyVirtualKey)))
            return -1;
        return 0;
    }
    if (message == WM_HOTKEY) {
        if (wParam != HOTKEY_ID) return 0;
        ThreadSettings* record = currentSettings();
        if (record == &fallbackSettings || !record->hotKeyCallback) return 0;
        int32_t result = record->hotKeyCallback(record->hotKeyVirtualKey, record->hotKeyModifiers,
                                                record->hotKeyUserData);
        if (result != 1) {
            DestroyWindow(window);
            // The callback may have set a new hot key: its window stays.
            if (record->hotKeyWindow == window) record->hotKeyWindow = nullptr;
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
