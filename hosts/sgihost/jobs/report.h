// How failures and warnings reach the user: one line each on standard
// error, under one lock, so that the lines of jobs on several threads never
// mix and a progress bar can be taken off the line first and drawn again
// after.
#ifndef SGIHOST_JOBS_REPORT_H
#define SGIHOST_JOBS_REPORT_H

#include <functional>
#include <string>

namespace sgihost {

// "sgihost: FILE: MESSAGE" on standard error; "sgihost: standard output
// closed" alone, and once a run, for kStandardOutputClosed.
void reportFailure(const std::string& file, const std::string& message);
void reportStandardOutputClosed();
// Whether it was said: a write that failed so leaves standard output's
// error flag set, which is then no new failure.
bool standardOutputClosedTold();
// "sgihost: FILE: warning: MESSAGE" on standard error, unless -q was given.
void reportWarning(const std::string& file, const std::string& message);
void setQuiet(bool quiet);

// Runs around every report, so that a progress bar can be taken off the
// line first and drawn again after; null for none.
void setReportHooks(std::function<void()> before, std::function<void()> after);
// Runs fn under the lock that reports take.
void underReportLock(const std::function<void()>& fn);

}  // namespace sgihost

#endif
