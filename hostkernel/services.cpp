// Services 310, 327 and 98, which do nothing a caller can see, and the
// counters of every service's calls and of the counted operations, which
// the test controls read.
#include "hostkernel/kernel_state.h"

namespace hostkernel {

namespace {

// The services the module imports, in the order of their counters.
constexpr int32_t kOrdinals[] = {
    HOST_SERVICE_ALLOCATE, HOST_SERVICE_FREE,  HOST_SERVICE_ALLOCATE_ZEROED,     HOST_SERVICE_OPEN,
    HOST_SERVICE_READ,     HOST_SERVICE_WRITE, HOST_SERVICE_SEEK,                HOST_SERVICE_CLOSE,
    HOST_SERVICE_PREPARE_GREY_BITMAP, HOST_SERVICE_SETTINGS_STARTING, HOST_SERVICE_SETTINGS_MADE};
constexpr int kServices = sizeof kOrdinals / sizeof kOrdinals[0];

// Every service's counter by its ordinal: a look-up on the way of every call.
constexpr int kMaxOrdinal = 400;
struct ServiceIndex {
    int8_t of[kMaxOrdinal];
    constexpr ServiceIndex() : of() {
        for (int o = 0; o < kMaxOrdinal; ++o) of[o] = -1;
        for (int i = 0; i < kServices; ++i) of[kOrdinals[i]] = static_cast<int8_t>(i);
    }
};
constexpr ServiceIndex kIndex;

int serviceIndex(int32_t ordinal) { return ordinal >= 0 && ordinal < kMaxOrdinal ? kIndex.of[ordinal] : -1; }

// Every call adds to a counter, from every thread at once when a host
// converts files on all its threads: one shared counter would bounce its
// cache line between them at every call. So each thread adds to one of a
// few stripes, and a count is the sum of the stripes, exact once the
// threads are done.
struct alignas(64) Stripe {
    std::atomic<int32_t> services[kServices];
    std::atomic<int32_t> io[HOST_OP_COUNT];
};
static_assert(sizeof(Stripe) == 64, "a stripe is one cache line");

Stripe stripes[kStripes];
std::atomic<uint32_t> nextStripe{0};

Stripe& myStripe() { return stripes[threadStripe()]; }

}  // namespace

int threadStripe() {
    thread_local const int mine = static_cast<int>(nextStripe.fetch_add(1, std::memory_order_relaxed) % kStripes);
    return mine;
}

void countCall(int ordinal) {
    const int index = serviceIndex(ordinal);
    if (index >= 0) myStripe().services[index].fetch_add(1, std::memory_order_relaxed);
}

int32_t serviceCallCount(int32_t ordinal) {
    const int index = serviceIndex(ordinal);
    if (index < 0) return 0;
    int32_t total = 0;
    for (Stripe& s : stripes) total += s.services[index].load(std::memory_order_relaxed);
    return total;
}

void countIo(int op) { myStripe().io[op].fetch_add(1, std::memory_order_relaxed); }

int32_t ioCallCount(int op) {
    int32_t total = 0;
    for (Stripe& s : stripes) total += s.io[op].load(std::memory_order_relaxed);
    return total;
}

void resetIoCounts() {
    for (Stripe& s : stripes)
        for (std::atomic<int32_t>& c : s.io) c.store(0, std::memory_order_relaxed);
}

}  // namespace hostkernel

using hostkernel::countCall;

extern "C" {

int32_t HOST_API hostPrepareGreyBitmap(BitmapDesc*) {
    countCall(HOST_SERVICE_PREPARE_GREY_BITMAP);
    return 1;
}

int32_t HOST_API hostSettingsStarting(void) {
    countCall(HOST_SERVICE_SETTINGS_STARTING);
    return 1;
}

int32_t HOST_API hostSettingsMade(void) {
    countCall(HOST_SERVICE_SETTINGS_MADE);
    return 1;
}

}  // extern "C"
