#include "hosts/common/files/temporaries.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "hosts/common/files/system_files.h"

namespace sgihost {

namespace {

// The handler may run on any thread at any moment, so it may touch only
// what needs no lock and no allocation: fixed slots whose names stay in
// place once written. A slot is free (0), being written (1) or live (2).
// The states lie apart from the names, and both are left to the zeroed
// memory a program starts with, so that the 8 MB of names cost nothing
// until a name is written: initialising them would touch every page.
constexpr int kSlots = 2048;
constexpr size_t kPathBytes = 4096;

std::atomic<int> states[kSlots];
alignas(8) char paths[kSlots][kPathBytes];  // as nameForSignal made them

void removeLiveTemporaries() {
    for (int i = 0; i < kSlots; ++i)
        if (states[i].load(std::memory_order_acquire) == 2) removeFileFromSignal(paths[i]);
}

extern "C" void removeAndEnd(int signal) {
    removeLiveTemporaries();
    // Ends the process as the signal would have, for the caller's shell.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

void setUpSignals() {
    ::signal(SIGINT, removeAndEnd);
    ::signal(SIGTERM, removeAndEnd);
#if defined(SIGHUP)
    ::signal(SIGHUP, removeAndEnd);
#endif
    // Ignored, not handled: a handler that removed the temporaries here
    // would end a run whose failure the host can report in words ("standard
    // output closed", "File too large"), and whose other files in a batch
    // may still convert.
#if defined(SIGPIPE)
    ::signal(SIGPIPE, SIG_IGN);
#endif
#if defined(SIGXFSZ)
    ::signal(SIGXFSZ, SIG_IGN);
#endif
    // A Windows console stops a program by events, not signals: Ctrl-C,
    // Ctrl-Break, and closing its window, which no signal tells.
    onConsoleInterruption(removeLiveTemporaries);
}

RegisteredTemporary::RegisteredTemporary(const std::string& path) {
    for (int i = 0; i < kSlots; ++i) {
        int free = 0;
        if (!states[i].compare_exchange_strong(free, 1, std::memory_order_acquire)) continue;
        // The name in the form the handler hands to the system as it is.
        if (!nameForSignal(path, paths[i], kPathBytes)) {
            states[i].store(0, std::memory_order_release);
            return;
        }
        states[i].store(2, std::memory_order_release);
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
    if (slot_ >= 0) states[slot_].store(0, std::memory_order_release);
    slot_ = -1;
}

}  // namespace sgihost
