// The cores of a run, shared between the jobs a command runs side by side
// (convert's files) and the pieces of work a job hands out (a PNG writer's
// bands). A share of N cores keeps at most N threads at work at once: the
// threads of the jobs themselves, each counted while it works (a Member),
// and up to N - 1 helpers, which take handed-out tasks only while fewer
// than N threads work. A job that waits for its tasks runs queued ones
// itself meanwhile. So a batch whose N jobs keep every core busy runs each
// job's tasks on the job's own thread, and a single big picture has its
// tasks spread over every core.
//
// The queue holds at most two tasks a core, however many jobs hand them
// out: past that, submit refuses and the caller runs the task itself. What
// the queued tasks hold (a PNG's bands) is so bounded for the run, not for
// each job.
//
// Tasks are plain computation: they never wait for another task, and never
// throw (each catches what it can raise and records its own failure).
#ifndef SGIHOST_FORMATS_WORK_SHARE_H
#define SGIHOST_FORMATS_WORK_SHARE_H

#include <stddef.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sgihost {

class WorkShare {
public:
    // At least one core; a helper is started as each task comes, up to one
    // for every core but the first.
    explicit WorkShare(size_t cores);
    ~WorkShare();
    WorkShare(const WorkShare&) = delete;
    WorkShare& operator=(const WorkShare&) = delete;

    size_t cores() const { return cores_; }

    // A thread doing a job's work, counted as busy for its lifetime.
    class Member {
    public:
        explicit Member(WorkShare* share);
        ~Member();
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;

    private:
        WorkShare* share_;
    };

    // Queues a task. With one core it runs here at once. False (the task
    // not taken) when two tasks a core are queued already, or the queue
    // cannot grow: the caller runs it.
    bool submit(std::function<void()> task);
    // Runs queued tasks on this thread, a Member's, until `done` (read
    // under the share's lock) holds; waits when none is queued.
    void waitUntil(const std::function<bool()>& done);
    // Tells the waiters that a task finished (after its result is stored).
    void finished();
    // The lock the tasks' results are read and written under.
    std::mutex& lock() { return mutex_; }

private:
    void helperLoop();
    void startHelpers();  // under the lock

    const size_t cores_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> helpers_;
    size_t busy_ = 0;  // threads at work: members not waiting, helpers running a task
    bool started_ = false;  // no more helpers can be had
    bool stopping_ = false;
};

}  // namespace sgihost

#endif
