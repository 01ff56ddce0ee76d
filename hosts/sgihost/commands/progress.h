// The progress of a batch: files done and failed, each failure told as its
// file ends, and on a terminal a bar, drawn under the lock that every report
// takes, so that a failure or warning of any thread takes it off the line
// first and draws it again after.
#ifndef SGIHOST_COMMANDS_PROGRESS_H
#define SGIHOST_COMMANDS_PROGRESS_H

#include <stddef.h>

#include <atomic>
#include <chrono>

#include "hosts/common/files/io_result.h"

namespace sgihost {

class Progress {
public:
    // `shown`: draw the bar (standard error is a terminal).
    Progress(size_t total, bool shown);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Seconds since the batch began.
    double seconds() const;
    // One file is done, as `outcome` says; a failure is reported at once.
    void finished(const IoResult& outcome);
    // Takes the bar off the line before the summary.
    void end();

private:
    void draw();  // under the report lock

    const size_t total_;
    std::atomic<size_t> done_{0}, failed_{0};
    const bool shown_;
    double drawnAt_ = -1;
    const std::chrono::steady_clock::time_point start_;
};

}  // namespace sgihost

#endif
