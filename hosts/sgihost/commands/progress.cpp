/*
 * Counts finished files from any thread and redraws a bar on standard error. While shown, it lends
 * the report code two hooks, one wiping the line and one drawing it again; they capture this
 * object, so it must live until its destructor clears them.
 */
#include "hosts/sgihost/commands/progress.h"

#include <stdio.h>

#include <string>

#include "hosts/common/files/text_output.h"
#include "hosts/sgihost/jobs/report.h"

namespace sgihost {

Progress::Progress(size_t total, bool shown) : total_(total), shown_(shown), start_(std::chrono::steady_clock::now()) {
    if (shown_) setReportHooks([] { printError("\r\033[K"); }, [this] { draw(); });
}

Progress::~Progress() {
    if (shown_) setReportHooks(nullptr, nullptr);
}

double Progress::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::finished(const IoResult& outcome) {
    if (!outcome.ok) failed_.fetch_add(1);
    // failed_ rises before done_, so a bar that shows the last file done also counts its failure.
    done_.fetch_add(1);
    if (!outcome.ok) reportFailure(outcome.file, outcome.message);
    // A bar redrawn for every small file would cost more than the file.
    if (shown_) underReportLock([this] {
            // drawnAt_ starts at -1, so the first file draws at once.
            if (done_.load() == total_ || seconds() - drawnAt_ >= 0.1) draw();
        });
}

void Progress::end() {
    if (shown_) underReportLock([] { printError("\r\033[K"); });
}

void Progress::draw() {
    constexpr size_t kWidth = 30;
    const size_t done = done_.load();
    // 7 of 20 files give 7 * 30 / 20 = 10 marks; an empty batch shows a full bar instead of
    // dividing by zero.
    size_t filled = total_ ? done * kWidth / total_ : kWidth;
    std::string bar(filled, '#');
    bar.resize(kWidth, '-');
    drawnAt_ = seconds();
    printError(formatted("\r[%s] %zu/%zu files, %zu failed, %.1f s", bar.c_str(), done, total_, failed_.load(), drawnAt_));
    fflush(stderr);
}

}  // namespace sgihost
