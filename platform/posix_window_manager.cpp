// The POSIX stand-in for the Windows window manager, as far as a hidden
// hot-key window needs one: a process-wide class table, windows owned by the
// thread that made them, one hot-key table that every holder shares, and a
// message queue per thread.
//
// One lock guards all of it, and no window procedure is ever called with the
// lock held: procedures call straight back in (WM_CREATE registers a hot key,
// WM_HOTKEY destroys its own window).
//
// Nothing here throws: the module is built without exceptions, and no
// caller of these functions could unwind one. The tables are plain arrays
// taken from malloc, the lock is the system's own, and a call that finds no
// memory fails as Windows' own calls fail when they find none, with its
// result for failure. (A C++ runtime's reserve for exceptions, which a
// throw out of memory needs, is itself taken from the heap when the module
// is loaded: a module loaded with memory short could not even throw.)
#include "platform/platform.h"
#include "platform/platform_test.h"
#include "platform/posix_loader.h"

#include <chrono>
#include <new>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

// An array of trivially copied items that grows with realloc: a failed
// allocation is a false answer, never a throw. An emptied table gives its
// memory back, so that a module unloaded after its last record leaves
// nothing allocated behind.
template <class T>
struct Table {
    T* items = nullptr;
    size_t count = 0, capacity = 0;

    bool append(const T& item) {
        if (count == capacity) {
            const size_t more = capacity ? 2 * capacity : 4;
            void* grown = realloc(items, more * sizeof(T));
            if (!grown) return false;
            items = static_cast<T*>(grown);
            capacity = more;
        }
        items[count++] = item;
        return true;
    }
    void erase(size_t at) {
        memmove(items + at, items + at + 1, (count - at - 1) * sizeof(T));
        if (--count == 0) {
            free(items);
            items = nullptr;
            capacity = 0;
        }
    }
    T* begin() { return items; }
    T* end() { return items + count; }
};

struct ThreadQueue {
    DWORD threadId = GetCurrentThreadId();
    Table<MSG> messages;
    ~ThreadQueue();
};

// Windows takes class names of up to 256 characters.
constexpr size_t kClassNameBytes = 257;

struct WindowClass {
    char name[kClassNameBytes];
    char menuName[kClassNameBytes];
    bool hasMenuName;
    WNDCLASSA description;
    ATOM atom;
};

struct Window {
    uintptr_t key;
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
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    Table<WindowClass> classes;
    Table<Window> windows;
    Table<HotKey> hotKeys;
    uintptr_t lastHandle = 0x10000;
    ATOM lastAtom = 0;
};

class Held {
public:
    explicit Held(pthread_mutex_t& lock) : lock_(lock) { pthread_mutex_lock(&lock_); }
    ~Held() { pthread_mutex_unlock(&lock_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    pthread_mutex_t& lock_;
};

// Never destroyed, since other threads may still use windows while the
// process runs its exit handlers; and kept in the module's own storage.
WindowManager& manager() {
    alignas(WindowManager) static unsigned char storage[sizeof(WindowManager)];
    static WindowManager* instance = new (storage) WindowManager;
    return *instance;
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

// A queue in memory of its own: never a throw (operator new, even its
// nothrow form, throws inside the C++ runtime).
ThreadQueue* makeQueue() {
    void* block = malloc(sizeof(ThreadQueue));
    return block ? new (block) ThreadQueue : nullptr;
}

void endQueue(ThreadQueue* queue) {
    if (!queue) return;
    queue->~ThreadQueue();
    free(queue);
}

void endThreadQueue(void* queue) { endQueue(static_cast<ThreadQueue*>(queue)); }

void makeQueueKey() {
    void (*destructor)(void*) = platformLoaderEndsThreadQueues ? nullptr : endThreadQueue;
    queueKeyMade = pthread_key_create(&queueKey, destructor) == 0;
}

// The calling thread's queue, made at its first use; null when there is no
// memory for one.
ThreadQueue* thisThread() {
    pthread_once(&queueKeyOnce, makeQueueKey);
    if (!queueKeyMade) {
        // Out of keys: every thread shares one queue, as good as it gets.
        alignas(ThreadQueue) static unsigned char storage[sizeof(ThreadQueue)];
        static ThreadQueue* shared = new (storage) ThreadQueue;
        return shared;
    }
    ThreadQueue* queue = static_cast<ThreadQueue*>(pthread_getspecific(queueKey));
    if (!queue) {
        queue = makeQueue();
        if (queue && pthread_setspecific(queueKey, queue) != 0) {
            endQueue(queue);
            queue = nullptr;
        }
    }
    return queue;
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
        if (c.description.hInstance == instance && strcasecmp(c.name, name) == 0) return &c;
    return nullptr;
}

// Valid until the next window is made.
Window* findWindow(WindowManager& m, HWND window) {
    for (Window& w : m.windows)
        if (w.key == keyOf(window)) return &w;
    return nullptr;
}

HotKey* findCombination(WindowManager& m, UINT modifiers, UINT virtualKey) {
    UINT combination = combinationOf(modifiers);
    for (HotKey& k : m.hotKeys)
        if (k.modifiers == combination && k.virtualKey == virtualKey) return &k;
    return nullptr;
}

void forgetWindow(WindowManager& m, uintptr_t key) {
    HWND window = reinterpret_cast<HWND>(key);
    for (size_t i = m.hotKeys.count; i-- > 0;)
        if (m.hotKeys.items[i].window == window) m.hotKeys.erase(i);
    for (size_t i = m.windows.count; i-- > 0;)
        if (m.windows.items[i].key == key) m.windows.erase(i);
}

bool queueMessage(ThreadQueue& queue, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg = {};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    return queue.messages.append(msg);
}

bool matches(const MSG& msg, HWND window, UINT filterMin, UINT filterMax) {
    if (window && msg.hwnd != window) return false;
    return (filterMin == 0 && filterMax == 0) || (msg.message >= filterMin && msg.message <= filterMax);
}

// As on Windows, a thread that ends takes its windows and their hot keys
// with it, without a message: there is no thread left to run a procedure.
ThreadQueue::~ThreadQueue() {
    WindowManager& m = manager();
    Held held(m.lock);
    for (size_t i = m.windows.count; i-- > 0;)
        if (i < m.windows.count && m.windows.items[i].owner == this) forgetWindow(m, m.windows.items[i].key);
    free(messages.items);
}

BOOL destroyWindow(HWND window) {
    ThreadQueue* self = thisThread();
    if (!self) return FALSE;
    WindowManager& m = manager();
    WNDPROC procedure;
    {
        Held held(m.lock);
        Window* w = findWindow(m, window);
        // Only the owning thread may destroy a window, and only once.
        if (!w || w->owner != self || w->destroying) return FALSE;
        w->destroying = true;
        procedure = w->procedure;
    }
    procedure(window, WM_DESTROY, 0, 0);
    procedure(window, WM_NCDESTROY, 0, 0);
    Held held(m.lock);
    forgetWindow(m, keyOf(window));
    return TRUE;
}

// A name into a table's field: false when it is longer than the field takes.
template <size_t N>
bool copyName(char (&to)[N], LPCSTR from) {
    to[0] = 0;
    if (!from) return true;
    const size_t length = strlen(from);
    if (length >= N) return false;
    memcpy(to, from, length + 1);
    return true;
}

// A window's names as the test controls show them, cut to their fields.
void showName(char (&to)[64], LPCSTR from) {
    to[0] = 0;
    if (from) strncat(to, from, sizeof to - 1);
}

}  // namespace

void platformEndThreadQueue(void) {
    if (!queueKeyMade) return;
    ThreadQueue* queue = static_cast<ThreadQueue*>(pthread_getspecific(queueKey));
    pthread_setspecific(queueKey, nullptr);
    endQueue(queue);
}

extern "C" ATOM WINAPI RegisterClassA(const WNDCLASSA* windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) return 0;
    WindowClass c = {};
    c.hasMenuName = windowClass->lpszMenuName != nullptr;
    if (!copyName(c.name, windowClass->lpszClassName) || !copyName(c.menuName, windowClass->lpszMenuName)) return 0;
    c.description = *windowClass;
    c.description.lpszClassName = nullptr;
    c.description.lpszMenuName = nullptr;
    WindowManager& m = manager();
    Held held(m.lock);
    if (findClass(m, windowClass->lpszClassName, windowClass->hInstance)) return 0;
    const ATOM atom = (m.lastAtom < 0xC000 || m.lastAtom == 0xFFFF) ? 0xC000 : static_cast<ATOM>(m.lastAtom + 1);
    c.atom = atom;
    if (!m.classes.append(c)) return 0;
    m.lastAtom = atom;
    return c.atom;
}

extern "C" BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    if (!className) return FALSE;
    WindowManager& m = manager();
    Held held(m.lock);
    WindowClass* c = findClass(m, className, instance);
    if (!c) return FALSE;
    for (const Window& w : m.windows)
        if (w.classAtom == c->atom) return FALSE;
    m.classes.erase(static_cast<size_t>(c - m.classes.items));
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
    windowClass->lpszMenuName = c->hasMenuName ? c->menuName : nullptr;
    return TRUE;
}

extern "C" HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                                       int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                       LPVOID param) {
    if (!className) return nullptr;
    ThreadQueue* self = thisThread();
    if (!self) return nullptr;
    WindowManager& m = manager();
    HWND window;
    WNDPROC procedure;
    {
        Held held(m.lock);
        WindowClass* c = findClass(m, className, instance);
        if (!c || (parent && !findWindow(m, parent))) return nullptr;
        window = reinterpret_cast<HWND>(m.lastHandle + 4);
        Window w = {};
        w.key = keyOf(window);
        w.procedure = procedure = c->description.lpfnWndProc;
        w.classAtom = c->atom;
        w.owner = self;
        w.info.exStyle = exStyle;
        w.info.style = style;
        w.info.x = x;
        w.info.y = y;
        w.info.width = width;
        w.info.height = height;
        w.info.parent = parent;
        w.info.menu = menu;
        w.info.instance = instance;
        w.info.threadId = self->threadId;
        showName(w.info.className, className);
        showName(w.info.windowName, windowName);
        if (!m.windows.append(w)) return nullptr;
        m.lastHandle += 4;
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
    ThreadQueue* self = thisThread();
    if (!self) return FALSE;
    WindowManager& m = manager();
    Held held(m.lock);
    Window* w = findWindow(m, window);
    if (!w || w->owner != self) return FALSE;
    if (findCombination(m, modifiers, virtualKey)) return FALSE;
    for (HotKey& k : m.hotKeys)
        if (k.window == window && k.id == id) {
            // The same window and id again: the new combination replaces the old.
            k.modifiers = combinationOf(modifiers);
            k.virtualKey = virtualKey;
            return TRUE;
        }
    return m.hotKeys.append(HotKey{window, id, combinationOf(modifiers), virtualKey}) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI UnregisterHotKey(HWND window, int id) {
    if (!window) return FALSE;
    ThreadQueue* self = thisThread();
    if (!self) return FALSE;
    WindowManager& m = manager();
    Held held(m.lock);
    Window* w = findWindow(m, window);
    if (!w || w->owner != self) return FALSE;
    for (size_t i = 0; i < m.hotKeys.count; ++i)
        if (m.hotKeys.items[i].window == window && m.hotKeys.items[i].id == id) {
            m.hotKeys.erase(i);
            return TRUE;
        }
    return FALSE;
}

// A message that finds no room in its queue is not posted, as on Windows
// when a queue is full.
extern "C" BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ThreadQueue* self = thisThread();
    WindowManager& m = manager();
    Held held(m.lock);
    ThreadQueue* target = self;
    if (window) {
        Window* w = findWindow(m, window);
        if (!w) return FALSE;
        target = w->owner;
    }
    if (!target) return FALSE;
    return queueMessage(*target, window, message, wParam, lParam) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!message) return FALSE;
    ThreadQueue* self = thisThread();
    if (!self) return FALSE;
    WindowManager& m = manager();
    Held held(m.lock);
    for (size_t i = 0; i < self->messages.count; ++i) {
        if (!matches(self->messages.items[i], window, filterMin, filterMax)) continue;
        *message = self->messages.items[i];
        if (removeFlags & PM_REMOVE) self->messages.erase(i);
        return TRUE;
    }
    return FALSE;
}

// No keyboard here, so no character messages to make.
extern "C" BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }

extern "C" LRESULT WINAPI DispatchMessageA(const MSG* message) {
    if (!message || !message->hwnd) return 0;
    ThreadQueue* self = thisThread();
    if (!self) return 0;
    WindowManager& m = manager();
    WNDPROC procedure;
    {
        Held held(m.lock);
        Window* w = findWindow(m, message->hwnd);
        // A message left behind by a window destroyed since goes nowhere.
        if (!w || w->owner != self) return 0;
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
    return queueMessage(*w->owner, k->window, WM_HOTKEY, static_cast<WPARAM>(k->id),
                        MAKELPARAM(k->modifiers, k->virtualKey))
               ? TRUE
               : FALSE;
}

extern "C" BOOL platformTestHoldHotKey(UINT modifiers, UINT virtualKey) {
    WindowManager& m = manager();
    Held held(m.lock);
    if (findCombination(m, modifiers, virtualKey)) return FALSE;
    return m.hotKeys.append(HotKey{nullptr, 0, combinationOf(modifiers), virtualKey}) ? TRUE : FALSE;
}

extern "C" BOOL platformTestReleaseHotKey(UINT modifiers, UINT virtualKey) {
    WindowManager& m = manager();
    Held held(m.lock);
    HotKey* k = findCombination(m, modifiers, virtualKey);
    if (!k || k->window) return FALSE;
    m.hotKeys.erase(static_cast<size_t>(k - m.hotKeys.items));
    return TRUE;
}

extern "C" int platformTestHotKeyCount(void) {
    WindowManager& m = manager();
    Held held(m.lock);
    return static_cast<int>(m.hotKeys.count);
}

extern "C" int platformTestWindowCount(void) {
    WindowManager& m = manager();
    Held held(m.lock);
    return static_cast<int>(m.windows.count);
}

extern "C" BOOL platformTestWindowInfo(HWND window, PlatformTestWindowInfo* info) {
    WindowManager& m = manager();
    Held held(m.lock);
    Window* w = findWindow(m, window);
    if (!w || !info) return FALSE;
    *info = w->info;
    return TRUE;
}
