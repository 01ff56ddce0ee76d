// The POSIX stand-in for the Windows window manager, as far as a hidden
// hot-key window needs one: a process-wide class table, windows owned by the
// thread that made them, one hot-key table that every holder shares, and a
// message queue per thread.
//
// One lock guards all of it, and no window procedure is ever called with the
// lock held: procedures call straight back in (WM_CREATE registers a hot key,
// WM_HOTKEY destroys its own window).
#include "platform/platform.h"
#include "platform/platform_test.h"
#include "platform/posix_loader.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <pthread.h>
#include <string.h>
#include <strings.h>

namespace {

struct ThreadQueue {
    DWORD threadId = GetCurrentThreadId();
    std::deque<MSG> messages;
    ~ThreadQueue();
};

struct WindowClass {
    std::string name;
    std::string menuName;
    bool hasMenuName;
    WNDCLASSA description;
    ATOM atom;
};

struct Window {
    WNDPROC procedure;
    ATOM classAtom;
    ThreadQueue* owner;
    bool destroying;
    PlatformTestWindowInfo info;
};

// A window of null is a holder outside this process.
struct HotKey {
    HWND window;
    int id;
    UINT modifiers;
    UINT virtualKey;
};

struct WindowManager {
    std::mutex lock;
    std::vector<WindowClass> classes;
    std::map<uintptr_t, Window> windows;
    std::vector<HotKey> hotKeys;
    uintptr_t lastHandle = 0x10000;
    ATOM lastAtom = 0;
};

typedef std::unique_lock<std::mutex> Held;

// Never destroyed, since other threads may still use windows while the
// process runs its exit handlers; and kept in the module's own storage, with
// tables that give their memory back whenever they empty, so that a module
// unloaded after its last record leaves nothing allocated behind.
WindowManager& manager() {
    alignas(WindowManager) static unsigned char storage[sizeof(WindowManager)];
    static WindowManager* instance = new (storage) WindowManager;
    return *instance;
}

template <class T>
void releaseIfEmpty(std::vector<T>& table) {
    if (table.empty()) std::vector<T>().swap(table);
}

// Each thread's queue hangs off a key of its own rather than thread_local
// storage: the dynamic TLS of an unloaded module stays behind in every thread
// that touched it, where the sanitized builds' leak checker trips over it.
// A thread's exit ends its queue, and with it its windows and hot keys. In
// the shared module the loader emulation does that, from its thread-exit
// hook, after the thread's detach: a key destructor would be module code,
// which a thread ending during an unload could enter just as it is unmapped.
// Linked statically (tests), the key's own destructor does it.
pthread_key_t queueKey;
pthread_once_t queueKeyOnce = PTHREAD_ONCE_INIT;
bool queueKeyMade = false;

void endThreadQueue(void* queue) { delete static_cast<ThreadQueue*>(queue); }

void makeQueueKey() {
    void (*destructor)(void*) = platformLoaderEndsThreadQueues ? nullptr : endThreadQueue;
    queueKeyMade = pthread_key_create(&queueKey, destructor) == 0;
}

ThreadQueue& thisThread() {
    pthread_once(&queueKeyOnce, makeQueueKey);
    if (!queueKeyMade) {
        // Out of keys: every thread shares one queue, as good as it gets.
        static ThreadQueue* shared = new ThreadQueue;
        return *shared;
    }
    ThreadQueue* queue = static_cast<ThreadQueue*>(pthread_getspecific(queueKey));
    if (!queue) {
        queue = new ThreadQueue;
        pthread_setspecific(queueKey, queue);
    }
    return *queue;
}

// The unloading thread's own queue goes with the module.
__attribute__((destructor)) void dropQueueKey() {
    if (!queueKeyMade) return;
    platformEndThreadQueue();
    pthread_key_delete(queueKey);
    queueKeyMade = false;
}

// Only these four modifiers tell combinations apart (not the no-repeat flag).
UINT combinationOf(UINT modifiers) { return modifiers & (MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN); }

uintptr_t keyOf(HWND window) { return reinterpret_cast<uintptr_t>(window); }

WindowClass* findClass(WindowManager& m, LPCSTR name, HINSTANCE instance) {
    for (WindowClass& c : m.classes)
        if (c.description.hInstance == instance && strcasecmp(c.name.c_str(), name) == 0) return &c;
    return nullptr;
}

Window* findWindow(WindowManager& m, HWND window) {
    auto it = m.windows.find(keyOf(window));
    return it == m.windows.end() ? nullptr : &it->second;
}

HotKey* findCombination(WindowManager& m, UINT modifiers, UINT virtualKey) {
    UINT combination = combinationOf(modifiers);
    for (HotKey& k : m.hotKeys)
        if (k.modifiers == combination && k.virtualKey == virtualKey) return &k;
    return nullptr;
}

void forgetWindow(WindowManager& m, uintptr_t key) {
    HWND window = reinterpret_cast<HWND>(key);
    for (size_t i = m.hotKeys.size(); i-- > 0;)
        if (m.hotKeys[i].window == window) m.hotKeys.erase(m.hotKeys.begin() + static_cast<long>(i));
    releaseIfEmpty(m.hotKeys);
    m.windows.erase(key);
}

void queueMessage(ThreadQueue& queue, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg = {};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    queue.messages.push_back(msg);
}

bool matches(const MSG& msg, HWND window, UINT filterMin, UINT filterMax) {
    if (window && msg.hwnd != window) return false;
    return (filterMin == 0 && filterMax == 0) || (msg.message >= filterMin && msg.message <= filterMax);
}

std::deque<MSG>::iterator findMessage(ThreadQueue& queue, HWND window, UINT filterMin, UINT filterMax) {
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it)
        if (matches(*it, window, filterMin, filterMax)) return it;
    return queue.messages.end();
}

// As on Windows, a thread that ends takes its windows and their hot keys
// with it, without a message: there is no thread left to run a procedure.
ThreadQueue::~ThreadQueue() {
    WindowManager& m = manager();
    Held held(m.lock);
    for (auto it = m.windows.begin(); it != m.windows.end();) {
        uintptr_t key = it->first;
        bool mine = it->second.owner == this;
        ++it;
        if (mine) forgetWindow(m, key);
    }
}

BOOL destroyWindow(HWND window) {
    ThreadQueue& self = thisThread();
    WindowManager& m = manager();
    WNDPROC procedure;
    {
        Held held(m.lock);
        Window* w = findWindow(m, window);
        // Only the owning thread may destroy a window, and only once.
        if (!w || w->owner != &self || w->destroying) return FALSE;
        w->destroying = true;
        procedure = w->procedure;
    }
    procedure(window, WM_DESTROY, 0, 0);
    procedure(window, WM_NCDESTROY, 0, 0);
    Held held(m.lock);
    forgetWindow(m, keyOf(window));
    return TRUE;
}

void copyName(char (&to)[64], LPCSTR from) {
    to[0] = 0;
    if (from) strncat(to, from, sizeof to - 1);
}

}  // namespace

void platformEndThreadQueue(void) {
    if (!queueKeyMade) return;
    ThreadQueue* queue = static_cast<ThreadQueue*>(pthread_getspecific(queueKey));
    pthread_setspecific(queueKey, nullptr);
    delete queue;
}

extern "C" ATOM WINAPI RegisterClassA(const WNDCLASSA* windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) return 0;
    WindowManager& m = manager();
    Held held(m.lock);
    if (findClass(m, windowClass->lpszClassName, windowClass->hInstance)) return 0;
    WindowClass c;
    c.name = windowClass->lpszClassName;
    c.hasMenuName = windowClass->lpszMenuName != nullptr;
    if (c.hasMenuName) c.menuName = windowClass->lpszMenuName;
    c.description = *windowClass;
    c.description.lpszClassName = nullptr;
    c.description.lpszMenuName = nullptr;
    m.lastAtom = (m.lastAtom < 0xC000 || m.lastAtom == 0xFFFF) ? 0xC000 : static_cast<ATOM>(m.lastAtom + 1);
    c.atom = m.lastAtom;
    m.classes.push_back(c);
    return c.atom;
}

extern "C" BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    if (!className) return FALSE;
    WindowManager& m = manager();
    Held held(m.lock);
    WindowClass* c = findClass(m, className, instance);
    if (!c) return FALSE;
    for (const auto& entry : m.windows)
        if (entry.second.classAtom == c->atom) return FALSE;
    m.classes.erase(m.classes.begin() + (c - m.classes.data()));
    releaseIfEmpty(m.classes);
    return TRUE;
}

extern "C" BOOL WINAPI GetClassInfoA(HINSTANCE instance, LPCSTR className, LPWNDCLASSA windowClass) {
    if (!className || !windowClass) return FALSE;
    WindowManager& m = manager();
    Held held(m.lock);
    WindowClass* c = findClass(m, className, instance);
    if (!c) return FALSE;
    *windowClass = c->description;
    windowClass->lpszClassName = className;
    windowClass->lpszMenuName = c->hasMenuName ? c->menuName.c_str() : nullptr;
    return TRUE;
}

extern "C" HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                                       int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                       LPVOID param) {
    if (!className) return nullptr;
    ThreadQueue& self = thisThread();
    WindowManager& m = manager();
    HWND window;
    WNDPROC procedure;
    {
        Held held(m.lock);
        WindowClass* c = findClass(m, className, instance);
        if (!c || (parent && !findWindow(m, parent))) return nullptr;
        m.lastHandle += 4;
        window = reinterpret_cast<HWND>(m.lastHandle);
        Window w = {};
        w.procedure = procedure = c->description.lpfnWndProc;
        w.classAtom = c->atom;
        w.owner = &self;
        w.info.exStyle = exStyle;
        w.info.style = style;
        w.info.x = x;
        w.info.y = y;
        w.info.width = width;
        w.info.height = height;
        w.info.parent = parent;
        w.info.menu = menu;
        w.info.instance = instance;
        w.info.threadId = self.threadId;
        copyName(w.info.className, className);
        copyName(w.info.windowName, windowName);
        m.windows.emplace(keyOf(window), w);
    }
    CREATESTRUCTA create = {param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                            windowName, className, exStyle};
    LPARAM createParam = reinterpret_cast<LPARAM>(&create);
    if (!procedure(window, WM_NCCREATE, 0, createParam) || procedure(window, WM_CREATE, 0, createParam) == -1) {
        destroyWindow(window);
        return nullptr;
    }
    // The procedure may have destroyed the window while it was being made.
    return IsWindow(window) ? window : nullptr;
}

extern "C" BOOL WINAPI DestroyWindow(HWND window) { return destroyWindow(window); }

extern "C" BOOL WINAPI IsWindow(HWND window) {
    WindowManager& m = manager();
    Held held(m.lock);
    return findWindow(m, window) != nullptr;
}

extern "C" LRESULT WINAPI DefWindowProcA(HWND, UINT message, WPARAM, LPARAM) {
    // Creation goes on only when WM_NCCREATE answers TRUE.
    return message == WM_NCCREATE ? TRUE : 0;
}

// Only window hot keys: a hot key of a thread without a window is not
// needed here and fails.
extern "C" BOOL WINAPI RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) {
    if (!window) return FALSE;
    ThreadQueue& self = thisThread();
    WindowManager& m = manager();
    Held held(m.lock);
    Window* w = findWindow(m, window);
    if (!w || w->owner != &self) return FALSE;
    if (findCombination(m, modifiers, virtualKey)) return FALSE;
    for (HotKey& k : m.hotKeys)
        if (k.window == window && k.id == id) {
            // The same window and id again: the new combination replaces the old.
            k.modifiers = combinationOf(modifiers);
            k.virtualKey = virtualKey;
            return TRUE;
        }
    m.hotKeys.push_back(HotKey{window, id, combinationOf(modifiers), virtualKey});
    return TRUE;
}

extern "C" BOOL WINAPI UnregisterHotKey(HWND window, int id) {
    if (!window) return FALSE;
    ThreadQueue& self = thisThread();
    WindowManager& m = manager();
    Held held(m.lock);
    Window* w = findWindow(m, window);
    if (!w || w->owner != &self) return FALSE;
    for (size_t i = 0; i < m.hotKeys.size(); ++i)
        if (m.hotKeys[i].window == window && m.hotKeys[i].id == id) {
            m.hotKeys.erase(m.hotKeys.begin() + static_cast<long>(i));
            releaseIfEmpty(m.hotKeys);
            return TRUE;
        }
    return FALSE;
}

extern "C" BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ThreadQueue& self = thisThread();
    WindowManager& m = manager();
    Held held(m.lock);
    ThreadQueue* target = &self;
    if (window) {
        Window* w = findWindow(m, window);
        if (!w) return FALSE;
        target = w->owner;
    }
    queueMessage(*target, window, message, wParam, lParam);
    return TRUE;
}

extern "C" BOOL WINAPI PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!message) return FALSE;
    ThreadQueue& self = thisThread();
    WindowManager& m = manager();
    Held held(m.lock);
    auto it = findMessage(self, window, filterMin, filterMax);
    if (it == self.messages.end()) return FALSE;
    *message = *it;
    if (removeFlags & PM_REMOVE) self.messages.erase(it);
    return TRUE;
}

// No keyboard here, so no character messages to make.
extern "C" BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }

extern "C" LRESULT WINAPI DispatchMessageA(const MSG* message) {
    if (!message || !message->hwnd) return 0;
    ThreadQueue& self = thisThread();
    WindowManager& m = manager();
    WNDPROC procedure;
    {
        Held held(m.lock);
        Window* w = findWindow(m, message->hwnd);
        // A message left behind by a window destroyed since goes nowhere.
        if (!w || w->owner != &self) return 0;
        procedure = w->procedure;
    }
    return procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

extern "C" BOOL platformTestPressHotKey(UINT modifiers, UINT virtualKey) {
    WindowManager& m = manager();
    Held held(m.lock);
    HotKey* k = findCombination(m, modifiers, virtualKey);
    if (!k || !k->window) return FALSE;
    Window* w = findWindow(m, k->window);
    if (!w) return FALSE;
    queueMessage(*w->owner, k->window, WM_HOTKEY, static_cast<WPARAM>(k->id),
                 MAKELPARAM(k->modifiers, k->virtualKey));
    return TRUE;
}

extern "C" BOOL platformTestHoldHotKey(UINT modifiers, UINT virtualKey) {
    WindowManager& m = manager();
    Held held(m.lock);
    if (findCombination(m, modifiers, virtualKey)) return FALSE;
    m.hotKeys.push_back(HotKey{nullptr, 0, combinationOf(modifiers), virtualKey});
    return TRUE;
}

extern "C" BOOL platformTestReleaseHotKey(UINT modifiers, UINT virtualKey) {
    WindowManager& m = manager();
    Held held(m.lock);
    HotKey* k = findCombination(m, modifiers, virtualKey);
    if (!k || k->window) return FALSE;
    m.hotKeys.erase(m.hotKeys.begin() + (k - m.hotKeys.data()));
    releaseIfEmpty(m.hotKeys);
    return TRUE;
}

extern "C" int platformTestHotKeyCount(void) {
    WindowManager& m = manager();
    Held held(m.lock);
    return static_cast<int>(m.hotKeys.size());
}

extern "C" int platformTestWindowCount(void) {
    WindowManager& m = manager();
    Held held(m.lock);
    return static_cast<int>(m.windows.size());
}

extern "C" BOOL platformTestWindowInfo(HWND window, PlatformTestWindowInfo* info) {
    WindowManager& m = manager();
    Held held(m.lock);
    Window* w = findWindow(m, window);
    if (!w || !info) return FALSE;
    *info = w->info;
    return TRUE;
}
