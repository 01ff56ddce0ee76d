// The global hot-key window: its class, setting and clearing, presses, and
// what a record's release takes with it. Natively the stand-in window manager
// presses and holds combinations; on Windows (Wine) the keys are pressed for
// real with SendInput and another thread of this process holds them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/results.h"
#include "host/module_exports.h"
#include "hostkernel/hostkernel.h"
#include "settings/hotkey_window.h"
#include "settings/thread_settings.h"
#if !defined(_WIN32)
#include "platform/platform_test.h"
#endif

namespace {

const UINT kMods = MOD_CONTROL | MOD_ALT;
const int32_t kKeyK = 'K';
const int32_t kKeyJ = 'J';

// What a hot-key callback saw, and what it answers.
struct Presses {
    int count = 0;
    int32_t answer = 1;
    int32_t key = 0;
    uint32_t modifiers = 0;
};

int32_t HOST_API onPress(int32_t key, uint32_t modifiers, HostValue userData) {
    Presses* p = reinterpret_cast<Presses*>(userData);
    p->count++;
    p->key = key;
    p->modifiers = modifiers;
    return p->answer;
}

HostValue valueOf(Presses& p) { return reinterpret_cast<HostValue>(&p); }

int32_t setKey(int32_t key, Presses& p) { return setGlobalHotKey(key, kMods, onPress, valueOf(p)); }
int32_t clearKey() { return setGlobalHotKey(0, 0, nullptr, 0); }

HWND hotKeyWindow() { return currentSettings()->hotKeyWindow; }

void threadExit() { DllMain(nullptr, DLL_THREAD_DETACH, nullptr); }

void pumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

bool classRegistered(WNDCLASSA* description = nullptr) {
    WNDCLASSA found;
    if (!GetClassInfoA(GetModuleHandleA(nullptr), HOTKEY_CLASS_NAME, &found)) return false;
    if (description) *description = found;
    return true;
}

#if defined(_WIN32)

void sendCombination(UINT modifiers, UINT key) {
    std::vector<WORD> keys;
    if (modifiers & MOD_CONTROL) keys.push_back(VK_CONTROL);
    if (modifiers & MOD_ALT) keys.push_back(VK_MENU);
    if (modifiers & MOD_SHIFT) keys.push_back(VK_SHIFT);
    keys.push_back(static_cast<WORD>(key));
    std::vector<INPUT> input(2 * keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        input[i].type = INPUT_KEYBOARD;
        input[i].ki.wVk = keys[i];
        input[input.size() - 1 - i].type = INPUT_KEYBOARD;
        input[input.size() - 1 - i].ki.wVk = keys[i];
        input[input.size() - 1 - i].ki.dwFlags = KEYEVENTF_KEYUP;
    }
    SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT));
}

// Holds a combination as another application would, for as long as it
// lives. A hot key without a window belongs to the thread that registered
// it, and only that thread can give it back.
class HeldElsewhere {
  public:
    HeldElsewhere(UINT modifiers, UINT key) {
        holder_ = std::thread([this, modifiers, key] {
            BOOL held = RegisterHotKey(nullptr, 1, modifiers, key);
            std::unique_lock<std::mutex> lock(mutex_);
            held_ = held != 0;
            decided_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return done_; });
            if (held_) UnregisterHotKey(nullptr, 1);
        });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return decided_; });
    }
    ~HeldElsewhere() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        holder_.join();
    }
    bool held() const { return held_; }

  private:
    std::thread holder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool decided_ = false;
    bool done_ = false;
    bool held_ = false;
};

// The press goes through the window manager's own hot-key matching; its
// WM_HOTKEY arrives some time later in this thread's queue.
bool pressAndPump(UINT modifiers, UINT key, const Presses& p) {
    int before = p.count;
    sendCombination(modifiers, key);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (p.count == before && std::chrono::steady_clock::now() < deadline) {
        pumpMessages();
        Sleep(5);
    }
    return p.count > before;
}

#else

class HeldElsewhere {
  public:
    HeldElsewhere(UINT modifiers, UINT key)
        : modifiers_(modifiers), key_(key), held_(platformTestHoldHotKey(modifiers, key) != 0) {}
    ~HeldElsewhere() {
        if (held_) platformTestReleaseHotKey(modifiers_, key_);
    }
    bool held() const { return held_; }

  private:
    UINT modifiers_;
    UINT key_;
    bool held_;
};

bool pressAndPump(UINT modifiers, UINT key, const Presses& p) {
    int before = p.count;
    platformTestPressHotKey(modifiers, key);
    pumpMessages();
    return p.count > before;
}

#endif

// Whether anyone, this process included, holds the combination.
bool comboHeld(UINT modifiers, UINT key) {
    HeldElsewhere probe(modifiers, key);
    return !probe.held();
}

struct WindowFacts {
    DWORD exStyle = 0;
    DWORD style = 0;
    int x = -1, y = -1, width = -1, height = -1;
    HINSTANCE instance = nullptr;
    HWND parent = nullptr;
    DWORD threadId = 0;
    std::string className;
    std::string name;
};

bool windowFacts(HWND window, WindowFacts& facts) {
#if defined(_WIN32)
    if (!IsWindow(window)) return false;
    facts.exStyle = static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE));
    facts.style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
    RECT r;
    GetWindowRect(window, &r);
    facts.x = r.left;
    facts.y = r.top;
    facts.width = r.right - r.left;
    facts.height = r.bottom - r.top;
    facts.instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE));
    facts.parent = GetParent(window);
    facts.threadId = GetWindowThreadProcessId(window, nullptr);
    char text[64] = {};
    GetClassNameA(window, text, sizeof text);
    facts.className = text;
    text[0] = 0;
    GetWindowTextA(window, text, sizeof text);
    facts.name = text;
#else
    PlatformTestWindowInfo info;
    if (!platformTestWindowInfo(window, &info)) return false;
    facts.exStyle = info.exStyle;
    facts.style = info.style;
    facts.x = info.x;
    facts.y = info.y;
    facts.width = info.width;
    facts.height = info.height;
    facts.instance = info.instance;
    facts.parent = info.parent;
    facts.threadId = info.threadId;
    facts.className = info.className;
    facts.name = info.windowName;
#endif
    return true;
}

// A teardown inside a release runs with settingsLock held by its own
// thread: one that looked a record up, or took a lock, would spin for ever.
// Fail the test instead of hanging the suite.
void withinSeconds(int seconds, void (*step)()) {
    std::atomic<bool> done{false};
    std::thread watchdog([&done, seconds] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done.load()) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "step did not finish within %d s: a lookup or a lock in a release?\n", seconds);
                std::fflush(stderr);
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    step();
    done.store(true);
    watchdog.join();
}

class GlobalHotKey : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(classRegistered());
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    }
    void TearDown() override {
        hostTestCancelFaults();
        // Releases every record, and the windows of this thread's with them.
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        EXPECT_EQ(settingsLiveCount(), 0);
        EXPECT_EQ(hostTestLiveBlocks(), 0);
        EXPECT_FALSE(classRegistered());
        EXPECT_FALSE(comboHeld(kMods, kKeyK));
        EXPECT_FALSE(comboHeld(kMods, kKeyJ));
#if !defined(_WIN32)
        EXPECT_EQ(platformTestWindowCount(), 0);
        EXPECT_EQ(platformTestHotKeyCount(), 0);
#endif
        // Only now: a message for a window of this test must not reach a
        // callback whose user data has gone out of scope.
        pumpMessages();
    }
};

}  // namespace

TEST_F(GlobalHotKey, ClassComesWithTheFirstRecordAndGoesWithTheLast) {
    std::thread t([] {
        // A clear on a thread without a record makes one, and with it the class.
        EXPECT_EQ(clearKey(), RESULT_HOTKEY_NOT_SET);
        EXPECT_EQ(settingsLiveCount(), 1);
        ThreadSettings* s = currentSettings();
        ASSERT_NE(s, &fallbackSettings);
        EXPECT_EQ(s->hotKeyWindow, nullptr);
        EXPECT_EQ(s->hotKeyVirtualKey, 0);
        EXPECT_EQ(s->hotKeyCallback, nullptr);
        WNDCLASSA c;
        ASSERT_TRUE(classRegistered(&c));
        EXPECT_EQ(c.lpfnWndProc, &hotKeyWindowProc);
        EXPECT_EQ(c.hInstance, GetModuleHandleA(nullptr));
        EXPECT_EQ(c.style, 0u);
        EXPECT_EQ(c.cbClsExtra, 0);
        EXPECT_EQ(c.cbWndExtra, 0);
        EXPECT_EQ(c.hIcon, nullptr);
        EXPECT_EQ(c.hCursor, nullptr);
        EXPECT_EQ(c.hbrBackground, nullptr);
        EXPECT_EQ(c.lpszMenuName, nullptr);
        threadExit();
    });
    t.join();
    EXPECT_FALSE(classRegistered());
    currentSettings();
    EXPECT_TRUE(classRegistered());
}

// A first record that cannot be made takes its class registration back, so
// that no class outlives the module with no record alive; a class that other
// code registered is left alone.
TEST_F(GlobalHotKey, AFailedFirstRecordLeavesNoClassOfItsOwn) {
    std::thread t([] {
        for (int k = 1; k <= 3; ++k) {  // the owner node, the record, the entry
            hostTestFailAllocation(k);
            EXPECT_EQ(currentSettings(), &fallbackSettings) << k;
            EXPECT_FALSE(classRegistered()) << k;
        }
        WNDCLASSA other = {};
        other.lpfnWndProc = DefWindowProcA;
        other.hInstance = GetModuleHandleA(nullptr);
        other.lpszClassName = HOTKEY_CLASS_NAME;
        ASSERT_NE(RegisterClassA(&other), 0);
        hostTestFailAllocation(1);
        EXPECT_EQ(currentSettings(), &fallbackSettings);
        EXPECT_TRUE(classRegistered());
        EXPECT_TRUE(UnregisterClassA(HOTKEY_CLASS_NAME, GetModuleHandleA(nullptr)));
        threadExit();
    });
    t.join();
}

// Other code of the process registered the class first: the module's own
// registration fails, records are made all the same, and the last release
// still unregisters the class for everyone.
TEST_F(GlobalHotKey, ClassRegisteredElsewhereIsUsedAndStillUnregistered) {
    WNDCLASSA other = {};
    other.lpfnWndProc = DefWindowProcA;
    other.hInstance = GetModuleHandleA(nullptr);
    other.lpszClassName = HOTKEY_CLASS_NAME;
    ASSERT_NE(RegisterClassA(&other), 0);
    ASSERT_NE(currentSettings(), &fallbackSettings);
    WNDCLASSA inForce;
    ASSERT_TRUE(classRegistered(&inForce));
    EXPECT_NE(inForce.lpfnWndProc, &hotKeyWindowProc);
    // That class's procedure registers no hot key, so a clear finds none.
    Presses p;
    EXPECT_EQ(setKey(kKeyK, p), RESULT_OK);
    EXPECT_FALSE(comboHeld(kMods, kKeyK));
    EXPECT_EQ(clearKey(), RESULT_HOTKEY_NOT_SET);
}

TEST_F(GlobalHotKey, WindowIsAHiddenTopmostPopupOfTheMainExecutable) {
    Presses p;
    ASSERT_EQ(setKey(kKeyK, p), RESULT_OK);
    ThreadSettings* s = currentSettings();
    EXPECT_EQ(s->hotKeyVirtualKey, kKeyK);
    EXPECT_EQ(s->hotKeyModifiers, kMods);
    EXPECT_EQ(s->hotKeyCallback, &onPress);
    EXPECT_EQ(s->hotKeyUserData, valueOf(p));
    EXPECT_TRUE(comboHeld(kMods, kKeyK));
    WindowFacts f;
    ASSERT_TRUE(windowFacts(s->hotKeyWindow, f));
    EXPECT_EQ(f.className, HOTKEY_CLASS_NAME);
    EXPECT_EQ(f.instance, GetModuleHandleA(nullptr));
    EXPECT_EQ(f.threadId, GetCurrentThreadId());
    EXPECT_EQ(f.parent, nullptr);
    EXPECT_EQ(f.name, "");
    EXPECT_EQ(f.x, 0);
    EXPECT_EQ(f.y, 0);
    EXPECT_EQ(f.width, 20);
    EXPECT_EQ(f.height, 20);
#if defined(_WIN32)
    // The system adds styles of its own; these must be among them.
    EXPECT_TRUE(f.exStyle & WS_EX_TOPMOST);
    EXPECT_TRUE(f.style & WS_POPUP);
    EXPECT_FALSE(IsWindowVisible(s->hotKeyWindow));
#else
    EXPECT_EQ(f.exStyle, static_cast<DWORD>(WS_EX_TOPMOST));
    EXPECT_EQ(f.style, static_cast<DWORD>(WS_POPUP));
#endif
}

TEST_F(GlobalHotKey, PressCallsTheCallbackAndItsAnswerDecidesTheWindow) {
    for (int32_t answer : {1, 0, 2}) {
        SCOPED_TRACE(answer);
        Presses p;
        p.answer = answer;
        ASSERT_EQ(setKey(kKeyK, p), RESULT_OK);
        HWND window = hotKeyWindow();
        ASSERT_TRUE(pressAndPump(kMods, kKeyK, p));
        EXPECT_EQ(p.count, 1);
        EXPECT_EQ(p.key, kKeyK);
        EXPECT_EQ(p.modifiers, kMods);
        if (answer == 1) {
            EXPECT_TRUE(IsWindow(window));
            EXPECT_EQ(hotKeyWindow(), window);
            EXPECT_TRUE(pressAndPump(kMods, kKeyK, p));
            EXPECT_EQ(p.count, 2);
            EXPECT_EQ(clearKey(), RESULT_OK);
        } else {
            // Destroying the window gave the combination back as well.
            EXPECT_FALSE(IsWindow(window));
            EXPECT_EQ(hotKeyWindow(), nullptr);
            EXPECT_FALSE(comboHeld(kMods, kKeyK));
            EXPECT_EQ(clearKey(), RESULT_HOTKEY_NOT_SET);
        }
    }
}

int32_t HOST_API moveToJ(int32_t key, uint32_t modifiers, HostValue userData) {
    onPress(key, modifiers, userData);
    setGlobalHotKey(kKeyJ, kMods, onPress, userData);
    return 0;
}

// The callback's answer ends the window it was called for, not the one it
// set up in its place.
TEST_F(GlobalHotKey, ACallbackThatSetsANewHotKeyKeepsTheNewOne) {
    Presses p;
    ASSERT_EQ(setGlobalHotKey(kKeyK, kMods, moveToJ, valueOf(p)), RESULT_OK);
    HWND first = hotKeyWindow();
    ASSERT_TRUE(pressAndPump(kMods, kKeyK, p));
    HWND second = hotKeyWindow();
    EXPECT_FALSE(IsWindow(first));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(IsWindow(second));
    EXPECT_FALSE(comboHeld(kMods, kKeyK));
    EXPECT_TRUE(pressAndPump(kMods, kKeyJ, p));
    EXPECT_EQ(p.count, 2);
    EXPECT_EQ(p.key, kKeyJ);
}

TEST_F(GlobalHotKey, OnlyItsOwnHotKeyIdCallsTheCallback) {
    Presses p;
    ASSERT_EQ(setKey(kKeyK, p), RESULT_OK);
    HWND window = hotKeyWindow();
    PostMessageA(window, WM_HOTKEY, HOTKEY_ID + 1, MAKELPARAM(kMods, kKeyK));
    pumpMessages();
    EXPECT_EQ(p.count, 0);
    EXPECT_TRUE(IsWindow(window));
    PostMessageA(window, WM_HOTKEY, HOTKEY_ID, MAKELPARAM(kMods, kKeyK));
    pumpMessages();
    EXPECT_EQ(p.count, 1);
}

TEST_F(GlobalHotKey, EveryFormOfClearTearsDownAndIgnoresItsArguments) {
    struct Form {
        const char* name;
        int32_t key;
        bool withCallback;
    };
    const Form forms[] = {
        {"nothing", 0, false},
        {"key without callback", kKeyJ, false},
        {"callback without key", 0, true},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        Presses p, other;
        ASSERT_EQ(setKey(kKeyK, p), RESULT_OK);
        HWND window = hotKeyWindow();
        HotKeyCallback callback = form.withCallback ? onPress : nullptr;
        EXPECT_EQ(setGlobalHotKey(form.key, MOD_SHIFT, callback, valueOf(other)), RESULT_OK);
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(hotKeyWindow(), nullptr);
        EXPECT_FALSE(comboHeld(kMods, kKeyK));
        EXPECT_FALSE(comboHeld(MOD_SHIFT, kKeyJ));
        ThreadSettings* s = currentSettings();
        EXPECT_EQ(s->hotKeyVirtualKey, kKeyK);
        EXPECT_EQ(s->hotKeyModifiers, kMods);
        EXPECT_EQ(s->hotKeyCallback, &onPress);
        EXPECT_EQ(s->hotKeyUserData, valueOf(p));
        EXPECT_EQ(setGlobalHotKey(form.key, MOD_SHIFT, callback, valueOf(other)), RESULT_HOTKEY_NOT_SET);
    }
}

TEST_F(GlobalHotKey, ClearAfterTheWindowWasDestroyedElsewhere) {
    Presses p;
    ASSERT_EQ(setKey(kKeyK, p), RESULT_OK);
    ASSERT_TRUE(DestroyWindow(hotKeyWindow()));
    EXPECT_EQ(clearKey(), RESULT_HOTKEY_NOT_SET);
    EXPECT_EQ(hotKeyWindow(), nullptr);
}

TEST_F(GlobalHotKey, SettingAgainReplacesTheWindow) {
    Presses first, second, third;
    ASSERT_EQ(setKey(kKeyK, first), RESULT_OK);
    HWND firstWindow = hotKeyWindow();
    // The same combination again: only free if the old window gave it back
    // before the new one was made.
    ASSERT_EQ(setKey(kKeyK, second), RESULT_OK);
    HWND secondWindow = hotKeyWindow();
    EXPECT_NE(secondWindow, firstWindow);
    EXPECT_FALSE(IsWindow(firstWindow));
    EXPECT_TRUE(IsWindow(secondWindow));
    EXPECT_TRUE(pressAndPump(kMods, kKeyK, second));
    EXPECT_EQ(first.count, 0);
#if !defined(_WIN32)
    EXPECT_EQ(platformTestWindowCount(), 1);
#endif
    ASSERT_EQ(setKey(kKeyJ, third), RESULT_OK);
    EXPECT_FALSE(IsWindow(secondWindow));
    EXPECT_FALSE(comboHeld(kMods, kKeyK));
    EXPECT_TRUE(comboHeld(kMods, kKeyJ));
}

TEST_F(GlobalHotKey, ACombinationHeldElsewhereMakesNoWindow) {
    Presses j, k;
    ASSERT_EQ(setKey(kKeyJ, j), RESULT_OK);
    HWND old = hotKeyWindow();
    {
        HeldElsewhere other(kMods, kKeyK);
        ASSERT_TRUE(other.held());
        EXPECT_EQ(setKey(kKeyK, k), RESULT_HOTKEY_WINDOW_FAILED);
        ThreadSettings* s = currentSettings();
        EXPECT_EQ(s->hotKeyWindow, nullptr);
        EXPECT_FALSE(IsWindow(old));
        EXPECT_EQ(s->hotKeyVirtualKey, kKeyK);
        EXPECT_EQ(s->hotKeyModifiers, kMods);
        EXPECT_EQ(s->hotKeyCallback, &onPress);
        EXPECT_EQ(s->hotKeyUserData, valueOf(k));
        EXPECT_FALSE(comboHeld(kMods, kKeyJ));
#if !defined(_WIN32)
        EXPECT_EQ(platformTestWindowCount(), 0);
#endif
        EXPECT_EQ(clearKey(), RESULT_HOTKEY_NOT_SET);
    }
    EXPECT_EQ(setKey(kKeyK, k), RESULT_OK);
}

TEST_F(GlobalHotKey, NegativeKeyMakesAWindowWithoutAHotKey) {
    Presses p;
    ASSERT_EQ(setKey(-kKeyK, p), RESULT_OK);
    HWND window = hotKeyWindow();
    EXPECT_TRUE(IsWindow(window));
    EXPECT_FALSE(comboHeld(kMods, kKeyK));
#if !defined(_WIN32)
    EXPECT_EQ(platformTestHotKeyCount(), 0);
#endif
    // No hot key to unregister, but the window goes all the same.
    EXPECT_EQ(clearKey(), RESULT_HOTKEY_NOT_SET);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(hotKeyWindow(), nullptr);
}

// The thread's detach releases its record, on the thread itself, while
// settingsLock is held.
TEST_F(GlobalHotKey, ThreadExitTakesItsWindowAndHotKeyWithoutALookupOrALock) {
    std::thread t([] {
        Presses p;
        ASSERT_EQ(setKey(kKeyK, p), RESULT_OK);
        HWND window = hotKeyWindow();
        withinSeconds(10, threadExit);
        EXPECT_FALSE(IsWindow(window));
        EXPECT_FALSE(comboHeld(kMods, kKeyK));
        EXPECT_EQ(settingsLiveCount(), 0);
    });
    t.join();
    EXPECT_EQ(hostTestLiveBlocks(), 0);
    EXPECT_FALSE(classRegistered());
#if !defined(_WIN32)
    EXPECT_EQ(platformTestWindowCount(), 0);
    EXPECT_EQ(platformTestHotKeyCount(), 0);
#endif
}

// With no record to be had, a thread gets the shared fallback: the set
// fails, the clear finds nothing, the procedure ignores it, and the fallback
// is left as it was.
TEST_F(GlobalHotKey, FallbackRecordSetsNothing) {
    hostTestFailIo(HOST_OP_ALLOCATE, 1, HOST_FAULT_ERROR, 1);
    ASSERT_EQ(currentSettings(), &fallbackSettings);
    Presses p;
    EXPECT_EQ(setKey(kKeyK, p), RESULT_HOTKEY_WINDOW_FAILED);
    EXPECT_EQ(clearKey(), RESULT_HOTKEY_NOT_SET);
    EXPECT_EQ(hotKeyWindowProc(nullptr, WM_CREATE, 0, 0), -1);
    EXPECT_EQ(hotKeyWindowProc(nullptr, WM_HOTKEY, HOTKEY_ID, 0), 0);
    EXPECT_EQ(p.count, 0);
    ThreadSettings zero = {};
    EXPECT_EQ(std::memcmp(&fallbackSettings, &zero, sizeof zero), 0);
    EXPECT_FALSE(comboHeld(kMods, kKeyK));
#if !defined(_WIN32)
    EXPECT_EQ(platformTestWindowCount(), 0);
#endif
    hostTestCancelFaults();
    // The failed attempts registered the class; the last release of a real
    // record takes it away again.
    EXPECT_NE(currentSettings(), &fallbackSettings);
}

// Messages other than WM_CREATE and WM_HOTKEY make no record: the teardown
// of a release sends them while settingsLock is held.
TEST_F(GlobalHotKey, OtherMessagesMakeNoRecord) {
    std::thread t([] {
        for (UINT message : {WM_DESTROY, WM_NCDESTROY, WM_NULL, WM_USER})
            EXPECT_EQ(hotKeyWindowProc(nullptr, message, 0, 0), DefWindowProcA(nullptr, message, 0, 0));
        EXPECT_EQ(settingsLiveCount(), 0);
    });
    t.join();
}

TEST_F(GlobalHotKey, ThreadsMakeWindowsAtOnce) {
    const int kThreads = 8;
    const int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0;
        auto barrier = [&](int target) {
            std::unique_lock<std::mutex> lock(m);
            if (++arrived == target) cv.notify_all();
            cv.wait(lock, [&] { return arrived >= target; });
        };
        std::atomic<int> sharedWinners{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                Presses shared, own;
                // Every thread asks for the same combination at once: only
                // one window can hold it.
                barrier(kThreads);
                int32_t r = setKey(kKeyK, shared);
                if (r == RESULT_OK) sharedWinners++;
                else EXPECT_EQ(r, RESULT_HOTKEY_WINDOW_FAILED);
                barrier(2 * kThreads);
                int32_t key = 'A' + i;
                EXPECT_EQ(setKey(key, own), RESULT_OK);
#if defined(_WIN32)
                PostMessageA(hotKeyWindow(), WM_HOTKEY, HOTKEY_ID, MAKELPARAM(kMods, key));
                pumpMessages();
#else
                platformTestPressHotKey(kMods, static_cast<UINT>(key));
                pumpMessages();
#endif
                EXPECT_EQ(own.count, 1);
                EXPECT_EQ(own.key, key);
                EXPECT_EQ(shared.count, 0);
                threadExit();
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(sharedWinners.load(), 1) << round;
        EXPECT_EQ(settingsLiveCount(), 0);
        EXPECT_EQ(hostTestLiveBlocks(), 0);
        for (int i = 0; i < kThreads; ++i) EXPECT_FALSE(comboHeld(kMods, 'A' + i)) << i;
#if !defined(_WIN32)
        EXPECT_EQ(platformTestWindowCount(), 0);
        EXPECT_EQ(platformTestHotKeyCount(), 0);
#endif
    }
}
