// The far end of hotkey_e2e.sh: sets the global hot key Ctrl+Alt+K on its
// main thread, shows a window of its own for the X server to focus (a key
// from outside reaches Wine only through a focused Wine window), says
// "ready", and pumps messages until the callback has run or time is up.
//
//   hotkey_e2e.exe [seconds]     exit 0 when the callback ran, 1 if not
#include <stdio.h>
#include <stdlib.h>

#include "host/results.h"
#include "host/module_exports.h"
#include "settings/hotkey_window.h"
#include "settings/thread_settings.h"

namespace {

const char kTitle[] = "sgifilter hot-key e2e";

int presses = 0;

int32_t HOST_API onPress(int32_t key, uint32_t modifiers, HostValue) {
    presses++;
    printf("callback key=%d modifiers=%u\n", static_cast<int>(key), static_cast<unsigned>(modifiers));
    fflush(stdout);
    // Any answer but 1 ends the hot key, which takes its window with it.
    return 0;
}

HWND makeFocusableWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "HotKeyEndToEndClass";
    if (!RegisterClassA(&windowClass)) return nullptr;
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, kTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                  240, 120, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window) {
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        SetForegroundWindow(window);
    }
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 30;
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    HWND visible = makeFocusableWindow();
    if (!visible) {
        printf("no window\n");
        return 1;
    }
    int32_t result = setGlobalHotKey('K', MOD_CONTROL | MOD_ALT, onPress, 0);
    if (result != RESULT_OK) {
        printf("setGlobalHotKey gave %d\n", static_cast<int>(result));
        return 1;
    }
    printf("ready %s\n", kTitle);
    fflush(stdout);

    DWORD deadline = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
    while (presses == 0 && static_cast<int32_t>(deadline - GetTickCount()) > 0) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    bool ended = currentSettings()->hotKeyWindow == nullptr;
    if (presses && ended) printf("hot key ended\n");
    if (!presses) printf("timeout: no callback within %d s\n", seconds);
    DestroyWindow(visible);
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    fflush(stdout);
    return presses == 1 && ended ? 0 : 1;
}
