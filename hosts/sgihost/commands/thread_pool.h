// Work shared out over threads: the one pool of sgihost's commands.
#ifndef SGIHOST_COMMANDS_THREAD_POOL_H
#define SGIHOST_COMMANDS_THREAD_POOL_H

#include <stddef.h>

#include <functional>

namespace sgihost {

// Runs each(i) for every i below `count` on up to `threads` threads, this one
// among them, each taking the next i as it is free; the threads used. `each`
// must not throw: an exception on a thread of the pool ends the process.
size_t onThreads(size_t count, size_t threads, const std::function<void(size_t)>& each);

}  // namespace sgihost

#endif
