/*
 * Shares out indices through one atomic counter: the caller and the pool's threads run the same
 * loop until it passes count, then the caller joins them.
 */
#include "hosts/sgihost/commands/thread_pool.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace sgihost {

size_t onThreads(size_t count, size_t threads, const std::function<void(size_t)>& each) {
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) each(i);
    };
    // 3 items on 8 threads start only 2 beside the caller.
    if (threads > count) threads = count ? count : 1;
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(run);
        } catch (const std::system_error&) {
            break;  // fewer threads than asked; the others share the work
        }
    }
    run();
    for (std::thread& t : pool) t.join();
    return pool.size() + 1;
}

}  // namespace sgihost
