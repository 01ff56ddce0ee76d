// The low-memory sweeps of the hosts' tests: a body run once for each
// n = 1, 2, ..., each time in a child process of its own, the allocations of
// the objects named failing from their n-th on and for good (the failing
// allocator, support/failing_malloc.c, which the test links), until a run in
// which none failed. A process that has run out of memory meets that: every
// later allocation of its own fails too. The body says what was wrong with
// what it met, or nothing (its result, or its documented failure); a child
// that ends by a signal is wrong whatever it said (an exception let out
// through a C entry point aborts the process).
#ifndef TESTS_SUPPORT_LOW_MEMORY_H
#define TESTS_SUPPORT_LOW_MEMORY_H

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/failing_malloc.h"

namespace lowmem {

// Within a body: the allocations of `objects` fail from their `from`-th on
// while one lives.
class Failing {
public:
    Failing(const char* objects, long from) { sgiTestFailAllocations(objects, from); }
    ~Failing() { sgiTestStopFailing(); }
    Failing(const Failing&) = delete;
    Failing& operator=(const Failing&) = delete;
};

struct Swept {
    long runs = 0;                   // children run
    std::vector<std::string> wrong;  // "from allocation N: WHAT"
};

// Runs body(n) for n = 1, 2, ... up to `most`; a sweep that never ends in a
// run without a failed allocation is wrong too. Stops at the tenth wrong run.
// $SGI_TEST_SWEEP_FROM starts it at another n, for a debugger that follows
// the first child.
inline Swept sweep(const std::function<std::string(long from)>& body, long most = 3000) {
    Swept swept;
    const char* start = getenv("SGI_TEST_SWEEP_FROM");
    for (long n = start ? atol(start) : 1;; ++n) {
        if (n > most) {
            swept.wrong.push_back("still failing after " + std::to_string(most) + " runs");
            break;
        }
        int said[2];
        if (pipe(said) != 0) {
            swept.wrong.push_back("no pipe");
            break;
        }
        const long failedBefore = sgiTestAllocationsFailed();
        const pid_t child = fork();
        if (child == 0) {
            close(said[0]);
            alarm(120);  // a hang is wrong too
            const std::string wrong = body(n);
            const bool failedAny = sgiTestAllocationsFailed() > failedBefore;
            for (size_t at = 0; at < wrong.size();) {
                const ssize_t k = write(said[1], wrong.data() + at, wrong.size() - at);
                if (k <= 0) break;
                at += static_cast<size_t>(k);
            }
            _exit(failedAny ? 0 : 3);
        }
        close(said[1]);
        std::string text;
        char buffer[512];
        for (ssize_t k; (k = read(said[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(k));
        close(said[0]);
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) {
            swept.wrong.push_back("no child process");
            break;
        }
        ++swept.runs;
        const std::string at = "from allocation " + std::to_string(n) + ": ";
        if (WIFSIGNALED(status))
            swept.wrong.push_back(at + "ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                                  strsignal(WTERMSIG(status)) + ")" + (text.empty() ? "" : ", after: " + text));
        else if (!text.empty())
            swept.wrong.push_back(at + text);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) break;  // none failed: nothing further to sweep
        if (swept.wrong.size() >= 10) break;
    }
    return swept;
}

}  // namespace lowmem

#endif
