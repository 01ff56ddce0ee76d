#include "tools/cleanup.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#if defined(_WIN32)
#include <io.h>
#define unlinkPath _unlink
#else
#include <unistd.h>
#define unlinkPath unlink
#endif

namespace sgihost {

namespace {

// The handler may run on any thread at any moment, so it may touch only
// what needs no lock and no allocation: fixed slots whose names stay in
// place once written. A slot is free (0), being written (1) or live (2).
constexpr int kSlots = 2048;
constexpr size_t kPathBytes = 4096;

struct Slot {
    std::atomic<int> state{0};
    char path[kPathBytes];
};

Slot slots[kSlots];

extern "C" void removeAndEnd(int signal) {
    for (Slot& slot : slots)
        if (slot.state.load(std::memory_order_acquire) == 2) unlinkPath(slot.path);
    // Ends the process as the signal would have, for the caller's shell.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

void removeTemporariesOnSignals() {
    ::signal(SIGINT, removeAndEnd);
    ::signal(SIGTERM, removeAndEnd);
#if defined(SIGHUP)
    ::signal(SIGHUP, removeAndEnd);
#endif
}

RegisteredTemporary::RegisteredTemporary(const std::string& path) {
    if (path.size() >= kPathBytes) return;  // no such name can be made anyway
    for (int i = 0; i < kSlots; ++i) {
        int free = 0;
        if (!slots[i].state.compare_exchange_strong(free, 1, std::memory_order_acquire)) continue;
        memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(2, std::memory_order_release);
        slot_ = i;
        return;
    }
}

RegisteredTemporary& RegisteredTemporary::operator=(RegisteredTemporary&& other) noexcept {
    if (this != &other) {
        forget();
        slot_ = other.slot_;
        other.slot_ = -1;
    }
    return *this;
}

void RegisteredTemporary::forget() {
    if (slot_ >= 0) slots[slot_].state.store(0, std::memory_order_release);
    slot_ = -1;
}

}  // namespace sgihost
