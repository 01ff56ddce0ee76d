#include "hosts/sgihost/formats/work_share.h"

#include <new>
#include <system_error>

namespace sgihost {

WorkShare::WorkShare(size_t cores) : cores_(cores ? cores : 1) {}

WorkShare::~WorkShare() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

WorkShare::Member::Member(WorkShare* share) : share_(share) {
    if (!share_) return;
    std::lock_guard<std::mutex> hold(share_->mutex_);
    share_->busy_++;
}

WorkShare::Member::~Member() {
    if (!share_) return;
    {
        std::lock_guard<std::mutex> hold(share_->mutex_);
        share_->busy_--;
    }
    share_->changed_.notify_all();
}

void WorkShare::startHelpers() {
    // One more helper for each task queued, up to a core each: a picture
    // of two bands starts one thread, not one a core.
    if (started_ || helpers_.size() + 1 >= cores_) return;
    try {
        helpers_.emplace_back([this] { helperLoop(); });
    } catch (const std::system_error&) {
        started_ = true;  // no more threads; the members run what is left
    } catch (const std::bad_alloc&) {
        started_ = true;
    }
}

bool WorkShare::submit(std::function<void()> task) {
    if (cores_ == 1) {
        task();
        return true;
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (queue_.size() >= 2 * cores_) return false;
        startHelpers();
        try {
            queue_.push_back(std::move(task));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    changed_.notify_all();
    return true;
}

void WorkShare::waitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!done()) {
        if (!queue_.empty()) {
            std::function<void()> task = std::move(queue_.front());
            queue_.pop_front();
            hold.unlock();
            task();
            hold.lock();
            continue;
        }
        // Not at work while it waits: a helper may have the core. (A
        // thread that is no Member has no core to give.)
        const bool gave = busy_ > 0;
        if (gave) busy_--;
        changed_.notify_all();
        changed_.wait(hold);
        if (gave) busy_++;
    }
}

void WorkShare::finished() {
    // Under the lock, so that a waiter between its test and its wait
    // cannot miss it.
    { std::lock_guard<std::mutex> hold(mutex_); }
    changed_.notify_all();
}

void WorkShare::helperLoop() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || (!queue_.empty() && busy_ < cores_); });
        if (stopping_) return;
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        busy_++;
        hold.unlock();
        task();
        hold.lock();
        busy_--;
        changed_.notify_all();
    }
}

}  // namespace sgihost
