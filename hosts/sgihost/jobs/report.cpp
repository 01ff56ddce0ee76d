#include "hosts/sgihost/jobs/report.h"

#include <mutex>

#include "hosts/common/files/io_result.h"
#include "hosts/common/files/text_output.h"

namespace sgihost {

namespace {

std::mutex reportLock;
bool quietRun = false;
bool toldOutputClosed = false;
std::function<void()> beforeReport, afterReport;

void report(const std::string& file, const char* kind, const std::string& message) {
    std::lock_guard<std::mutex> guard(reportLock);
    if (beforeReport) beforeReport();
    // The name quoted where it holds control characters, so that it can
    // forge no line and send the terminal nothing; a name within the
    // message is quoted where the message is made.
    // Standard output's reader gone is said once, in those words alone:
    // which file was being written there adds nothing.
    if (message == kStandardOutputClosed) {
        if (!toldOutputClosed) printError(std::string("sgihost: ") + kStandardOutputClosed + "\n");
        toldOutputClosed = true;
    } else {
        printError("sgihost: " + quotedName(file) + ": " + kind + message + "\n");
    }
    if (afterReport) afterReport();
}

}  // namespace

void reportFailure(const std::string& file, const std::string& message) { report(file, "", message); }

void reportStandardOutputClosed() { report(std::string(), "", kStandardOutputClosed); }

bool standardOutputClosedTold() {
    std::lock_guard<std::mutex> guard(reportLock);
    return toldOutputClosed;
}

void reportWarning(const std::string& file, const std::string& message) {
    if (!quietRun) report(file, "warning: ", message);
}

void setQuiet(bool quiet) { quietRun = quiet; }

void underReportLock(const std::function<void()>& fn) {
    std::lock_guard<std::mutex> guard(reportLock);
    fn();
}

void setReportHooks(std::function<void()> before, std::function<void()> after) {
    std::lock_guard<std::mutex> guard(reportLock);
    beforeReport = std::move(before);
    afterReport = std::move(after);
}

}  // namespace sgihost
