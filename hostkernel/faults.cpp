// The fault schedule: one pending fault at most for each counted operation,
// and one for the calling thread's allocations.
#include "hostkernel/kernel_state.h"

namespace hostkernel {

namespace {

thread_local int32_t threadAllocationCountdown = 0;  // 0: no fault pending for this thread

}  // namespace

State& state() {
    // Never destroyed: the module may call in during process exit. Made in
    // storage of its own, so that the first service of a process cannot
    // fail for memory (a State takes nothing from the heap until files in
    // memory are made).
    alignas(State) static unsigned char storage[sizeof(State)];
    static State* s = new (storage) State;
    return *s;
}

bool takeFault(State& s, int op, int32_t* kind) {
    countIo(op);
    Fault& f = s.faults[op];
    if (f.firing) {
        *kind = f.kind;
        return true;
    }
    if (f.countdown <= 0) return false;
    if (--f.countdown > 0) return false;
    *kind = f.kind;
    if (f.sticky)
        f.firing = true;
    else
        s.armed[op].store(false, std::memory_order_release);
    return true;
}

bool faultDue(int op, int32_t* kind) {
    State& s = state();
    if (!s.armed[op].load(std::memory_order_acquire)) {
        countIo(op);
        return false;
    }
    std::lock_guard<std::mutex> guard(s.lock);
    return takeFault(s, op, kind);
}

int32_t faultCount(int32_t kind, int32_t count) {
    if (kind == HOST_FAULT_SHORT) return count > 0 ? count - 1 : 0;
    if (kind == HOST_FAULT_ZERO) return 0;
    return -1;
}

bool takeThreadAllocationFault() { return threadAllocationCountdown > 0 && --threadAllocationCountdown == 0; }

void setThreadAllocationFault(int32_t n) { threadAllocationCountdown = n > 0 ? n : 0; }

void setFault(int op, int32_t n, int32_t kind, int32_t sticky) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Fault& f = s.faults[op];
    f = Fault();
    s.armed[op].store(n > 0, std::memory_order_release);
    if (n <= 0) return;
    f.countdown = n;
    f.kind = kind;
    f.sticky = sticky != 0;
}

}  // namespace hostkernel
