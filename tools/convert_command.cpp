// convert: many files at once, each on one of N threads that call the module
// side by side, as a host toolkit may.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "tools/command_line.h"
#include "tools/host_context.h"
#include "tools/image_files.h"

namespace sgihost {

namespace {

// Printed on standard output for --help; usage errors go to standard error instead. The option
// rules in runConvert enforce the ranges and defaults named here, so the two must change together.
const char kConvertHelp[] =
    "usage: sgihost convert -o DIR [--jobs N] [--to sgi|png] [--rle|--plain]\n"
    "                       [--bits 8|24|32] [--bottom-up] [--png-level N] FILE...\n"
    "\n"
    "Converts every FILE into the folder DIR (made when missing), N files at a\n"
    "time. Each is probed and read, and written under its own name with the\n"
    "extension of what it became. A progress bar is shown on a terminal; a\n"
    "summary ends the run. Exits with 1 when any file failed.\n"
    "\n"
    "  -o, --output DIR  the folder for the results\n"
    "  -j, --jobs N      files converted at once; default the number of cores\n"
    "  --to png          SGI files to PNG; other files fail\n"
    "  --to sgi          PNG, PAM, PNM and SGI files to SGI (.sgi)\n"
    "                    default: SGI files to PNG, all others to SGI\n"
    "  --rle, --plain    storage of SGI results: run-length (the default) or\n"
    "                    verbatim\n"
    "  --bits B          bits per pixel on the SGI side: asked of the module when\n"
    "                    loading, of the file when saving; default as 'load' and\n"
    "                    'save' choose\n"
    "  --bottom-up       hand the module bitmaps bottom row first when saving\n"
    "  --png-level N     zlib level of PNG results, 0 to 9, as for 'load'\n"
    "  --module P        the module to load\n";

// As a setting, Auto lets plan choose the result for each file from its kind; --to replaces it for
// the whole run.
enum class Target { Auto, Sgi, Png };

// Filled by the option rules before any thread starts and only read afterwards, so all workers
// share one copy without a lock.
struct Settings {
    Target target = Target::Auto;
    int32_t format = SGI_RLE;
    // 0 means not given: a load passes it on as it is, a save replaces it by what saveBitsFor
    // picks for the channels.
    int32_t bits = 0;
    bool bottomUp = false;
    WriteOptions write;
};

// One input file and what became of it. plan fills the first half on the main thread; then the one
// worker that drew the job's index writes the outcome, and the main thread reads it after the
// joins. That order is why no field needs a lock.
struct Job {
    std::string input;
    FileKind kind = FileKind::Unknown;
    Target target = Target::Auto;  // Sgi or Png once planned; Auto when the input is of no known kind
    std::string output;
    std::string refusal;  // found while planning
    // Outcome.
    bool ok = false;
    // failedFile is the input when planning or reading failed, and the output when writing did.
    std::string failedFile, message;
    // bytesIn is set before the conversion, so a file that fails later still counts as read in the
    // summary; bytesOut is set only after success.
    uint64_t bytesIn = 0, bytesOut = 0;
};

// A file that cannot be examined counts as 0 bytes, since the sizes serve only the summary and
// must not fail a job.
uint64_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Counts finished jobs for all workers. The counters and the terminal are touched only under
// lock_, so messages and bars of different threads do not mix.
class Progress {
public:
    // The clock starts here, after planning, so the time in the summary covers the conversions
    // alone.
    Progress(size_t total, bool shown) : total_(total), shown_(shown), start_(std::chrono::steady_clock::now()) {}

    // Reads only start_, which never changes, so it needs no lock and may be called while lock_ is
    // held.
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    // Called by a worker once per job, failed or not. Redraws are at least 0.1 s apart, except
    // after a failure, which has just erased the bar, and after the last file.
    void finished(const Job& job) {
        std::lock_guard<std::mutex> guard(lock_);
        ++done_;
        if (!job.ok) {
            ++failed_;
            // Goes back to column 0 and erases the bar, so that the failure message gets a line of
            // its own.
            if (shown_) fputs("\r\033[K", stderr);
            reportFailure(job.failedFile, job.message);
        }
        // A bar redrawn for every small file would cost more than the file.
        if (shown_ && (done_ == total_ || !job.ok || seconds() - drawnAt_ >= 0.1)) draw();
    }

    void end() {
        std::lock_guard<std::mutex> guard(lock_);
        if (shown_) fputs("\r\033[K", stderr);
    }

private:
    // The caller must hold lock_; taking it here again would deadlock, as std::mutex is not
    // recursive.
    void draw() {
        constexpr size_t kWidth = 30;
        // Rounds down, so the bar is full only when every file is done: 7 of 20 files give 7 * 30
        // / 20 = 10 marks. No files at all give a full bar instead of a division by zero.
        size_t filled = total_ ? done_ * kWidth / total_ : kWidth;
        std::string bar(filled, '#');
        bar.resize(kWidth, '-');
        drawnAt_ = seconds();
        fprintf(stderr, "\r[%s] %zu/%zu files, %zu failed, %.1f s", bar.c_str(), done_, total_, failed_, drawnAt_);
        fflush(stderr);
    }

    std::mutex lock_;
    size_t total_, done_ = 0, failed_ = 0;
    bool shown_;
    // Starting at -1 makes the first finished job at least 1 s "late", so the bar appears at once.
    double drawnAt_ = -1;
    std::chrono::steady_clock::time_point start_;
};

void fail(Job& job, const std::string& file, const std::string& message) {
    job.ok = false;
    job.failedFile = file;
    job.message = message;
}

// Why a file of no kind the host knows cannot be converted, in the module's
// words where it has some.
std::string unknownKindMessage(const FilterModule& module, const Job& job, Target target) {
    // The module looks at the file again. Success here means that it has become an SGI file since
    // plan sniffed it.
    FileInfo info{};
    Outcome probed = module.probe(job.input, &info);
    if (probed.ok) return "the file changed while it was converted";
    // A file that cannot be opened is reported as such whatever the target, because its kind was
    // never found out.
    if (target == Target::Png || probed.result == MODULE_RESULT_OPEN_FAILED) return probed.message;
    if (target == Target::Sgi) return "not a PNG, PAM, PNM or SGI file";
    return probed.message + ", nor a PNG, PAM or PNM file";
}

// Touches no job but its own, so workers can run it side by side. The first step that fails
// records its reason through fail and ends the job.
void convertOne(const FilterModule& module, const Settings& settings, Job& job) {
    job.ok = true;
    if (!job.refusal.empty()) return fail(job, job.input, job.refusal);
    // Passes the target of the whole run, since the job's own is still Auto here and would not
    // tell what the user asked for.
    if (job.target == Target::Auto) return fail(job, job.input, unknownKindMessage(module, job, settings.target));
    job.bytesIn = fileSize(job.input);
    Image image;
    if (job.target == Target::Png) {
        // Reached only with an explicit --to png: without it, plan sends other kinds to SGI.
        if (job.kind != FileKind::Sgi)
            return fail(job, job.input,
                        std::string(job.kind == FileKind::Png ? "a PNG" : "a PAM or PNM") +
                            " file, not an SGI file: --to png takes SGI files only");
        Outcome loaded = loadSgi(module, job.input, settings.bits, &image);
        if (!loaded.ok) return fail(job, job.input, loaded.message);
        IoResult written = writePicture(job.output, OutputKind::Png, image, settings.write);
        if (!written.ok) return fail(job, job.output, written.message);
    } else {
        Outcome read = readAnyPicture(module, job.input, 0, settings.bottomUp, &image);
        if (!read.ok) return fail(job, job.input, read.message);
        int32_t bits = settings.bits ? settings.bits : saveBitsFor(image.channels);
        Outcome saved = module.save(image, job.output, settings.format, bits);
        if (!saved.ok) return fail(job, job.output, saved.message);
    }
    job.bytesOut = fileSize(job.output);
}

// Names every result, and refuses those that would overwrite their input or
// each other.
void plan(std::vector<Job>& jobs, const std::filesystem::path& folder, Target target) {
    // Maps each result path to the first job that took it. The pointers hold because the vector is
    // not resized after planning.
    std::map<std::string, const Job*> claimed;
    for (Job& job : jobs) {
        job.kind = sniffFileKind(job.input);
        // The target stays Auto and the output empty; convertOne later words the reason.
        if (job.kind == FileKind::Unknown) continue;
        job.target = target != Target::Auto ? target : job.kind == FileKind::Sgi ? Target::Png : Target::Sgi;
        std::filesystem::path out = folder / std::filesystem::path(job.input).filename();
        // Only the last extension is replaced, so a/photo.pam and b/photo.ppm both become
        // DIR/photo.sgi, and the second is refused below.
        out.replace_extension(job.target == Target::Png ? ".png" : ".sgi");
        job.output = out.string();
        std::error_code error;
        // Compares the files themselves, not the spelling of their paths, so links and "./" are
        // seen through. With the error argument, a result that does not exist yet gives false
        // instead of an exception.
        if (std::filesystem::equivalent(job.input, job.output, error)) {
            job.refusal = "its result " + job.output + " would overwrite it";
            continue;
        }
        // emplace leaves an existing entry alone, so the earliest input keeps the name and every
        // later one is refused with that input named.
        auto earlier = claimed.emplace(job.output, &job);
        if (!earlier.second) job.refusal = "its result " + job.output + " is already the result of " + earlier.first->second->input;
    }
}

}  // namespace

// Parses the options, loads the module, makes the folder and plans all results before the first
// thread starts; only then can clashes between files be ruled out without locking. A bad command
// line gives EXIT_USAGE, any failed file EXIT_FAILED.
int runConvert(HostContext& host, const std::vector<std::string>& args) {
    Settings settings;
    std::string folder;
    long jobsWanted = 0;
    // Makes a rule for an option without a value. The setter is captured by copy, because the rule
    // is used after this call has returned.
    auto flag = [](const char* name, std::function<void()> set) {
        return OptionRule{name, 0, false, [set](const std::string&, std::string*) {
                              set();
                              return true;
                          }};
    };
    ParsedCommand parsed = parseCommand(
        args,
        {{"output", 'o', true,
          [&folder](const std::string& v, std::string*) {
              folder = v;
              return !v.empty();
          }},
         {"jobs", 'j', true,
          [&jobsWanted](const std::string& v, std::string* why) {
              // Since 0 is not accepted, jobsWanted == 0 later means that the option was not
              // given.
              if (parseInteger(v, 1, 1024, &jobsWanted)) return true;
              *why = "1 to 1024";
              return false;
          }},
         {"to", 0, true,
          [&settings](const std::string& v, std::string* why) {
              if (v == "sgi" || v == "png") {
                  settings.target = v == "sgi" ? Target::Sgi : Target::Png;
                  return true;
              }
              *why = "sgi or png";
              return false;
          }},
         flag("rle", [&settings] { settings.format = SGI_RLE; }),
         flag("plain", [&settings] { settings.format = SGI_PLAIN; }),
         flag("bottom-up", [&settings] { settings.bottomUp = true; }),
         {"bits", 0, true,
          [&settings](const std::string& v, std::string* why) {
              long n = 0;
              // The range alone would let 16 through, so the three widths are checked one by one.
              if (parseInteger(v, 8, 32, &n) && (n == 8 || n == 24 || n == 32)) {
                  settings.bits = static_cast<int32_t>(n);
                  return true;
              }
              *why = "8, 24 or 32";
              return false;
          }},
         {"png-level", 0, true,
          [&settings](const std::string& v, std::string* why) {
              long n = 0;
              if (parseInteger(v, 0, 9, &n)) {
                  settings.write.pngLevel = static_cast<int>(n);
                  return true;
              }
              *why = "0 to 9";
              return false;
          }},
         {"module", 0, true, [&host](const std::string& v, std::string*) {
              // Works because host.module() is first asked for below, after parsing.
              host.setModulePath(v);
              return true;
          }}});
    if (parsed.help) {
        fputs(kConvertHelp, stdout);
        return EXIT_DONE;
    }
    auto usage = [](const std::string& message) {
        fprintf(stderr, "sgihost: %s\nsee 'sgihost convert --help'\n", message.c_str());
        return EXIT_USAGE;
    };
    if (!parsed.error.empty()) return usage(parsed.error);
    if (folder.empty()) return usage("convert needs -o DIR");
    if (parsed.operands.empty()) return usage("convert needs at least one FILE");

    // Fetched once on this thread; the workers share it through a const reference.
    const FilterModule* module = host.module();
    if (!module) return EXIT_FAILED;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The folder's existence decides, not the error code, which only adds a reason to the message.
    if (!std::filesystem::is_directory(folder)) {
        reportFailure(folder, "cannot make the folder" + (error ? ": " + error.message() : std::string()));
        return EXIT_FAILED;
    }

    std::vector<Job> jobs(parsed.operands.size());
    for (size_t i = 0; i < jobs.size(); ++i) jobs[i].input = parsed.operands[i];
    plan(jobs, folder, settings.target);

    // hardware_concurrency may return 0 when the number is unknown; the next line turns that into
    // one thread.
    size_t threads = jobsWanted > 0 ? static_cast<size_t>(jobsWanted) : std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    if (threads > jobs.size()) threads = jobs.size();

    // Looks at standard error, where the bar goes, so redirecting the summary on standard output
    // does not hide it.
    Progress progress(jobs.size(), isatty(STDERR_FILENO) != 0);
    std::atomic<size_t> next{0};
    auto work = [&] {
        // fetch_add hands each index to exactly one worker. The counter runs past the end once per
        // worker, which is how each learns to stop.
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            try {
                // An exception leaving a thread would end the whole program; caught here, a
                // picture too large for memory fails alone.
                convertOne(*module, settings, jobs[i]);
            } catch (const std::bad_alloc&) {
                fail(jobs[i], jobs[i].input, "out of memory");
            }
            progress.finished(jobs[i]);
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because this thread works too: 4 threads mean 3 in the pool, and the run goes on
    // even if none can be started.
    for (size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads than asked; the others share the work
        }
    }
    work();
    // The jobs' outcomes may be read only after every worker has been joined.
    for (std::thread& t : pool) t.join();
    progress.end();

    size_t failed = 0;
    uint64_t bytesIn = 0, bytesOut = 0;
    for (const Job& job : jobs) {
        if (!job.ok) ++failed;
        bytesIn += job.bytesIn;
        bytesOut += job.bytesOut;
    }
    printf("converted %zu of %zu files, %zu failed; %llu bytes read, %llu bytes written; %.2f s on %zu threads\n",
           jobs.size() - failed, jobs.size(), failed, static_cast<unsigned long long>(bytesIn),
           static_cast<unsigned long long>(bytesOut), progress.seconds(), pool.size() + 1);
    fflush(stdout);
    return failed ? EXIT_FAILED : EXIT_DONE;
}

}  // namespace sgihost
