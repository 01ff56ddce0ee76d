// Services 310, 327 and 98, which do nothing a caller can see, and the call
// counter of every service, which the test controls read.
#include "hostkernel/kernel_state.h"

namespace hostkernel {

namespace {

constexpr int kMaxOrdinal = 400;
std::atomic<int32_t> serviceCalls[kMaxOrdinal];

}  // namespace

void countCall(int ordinal) { serviceCalls[ordinal].fetch_add(1, std::memory_order_relaxed); }

int32_t serviceCallCount(int32_t ordinal) {
    if (ordinal < 0 || ordinal >= kMaxOrdinal) return 0;
    return serviceCalls[ordinal].load(std::memory_order_relaxed);
}

}  // namespace hostkernel

using hostkernel::countCall;

extern "C" {

int32_t HOST_API hostPrepareGreyBitmap(BitmapDesc*) {
    countCall(310);
    return 1;
}

int32_t HOST_API hostSettingsStarting(void) {
    countCall(327);
    return 1;
}

int32_t HOST_API hostSettingsMade(void) {
    countCall(98);
    return 1;
}

}  // extern "C"
