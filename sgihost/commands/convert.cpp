// convert: many files at once, each on one of N threads that call the module
// side by side, as a host toolkit may. Every output is planned before any
// is written: none may be an input of the run, or another job's output.
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "sgihost/commands/command.h"
#include "sgihost/commands/progress.h"
#include "sgihost/files/inputs.h"
#include "sgihost/jobs/load_to_picture.h"
#include "sgihost/jobs/open_picture.h"
#include "sgihost/formats/picture_formats.h"
#include "sgihost/jobs/save_to_sgi.h"
#include "sgihost/files/system_files.h"

namespace sgihost {

namespace {

namespace fs = std::filesystem;

// What SGI files become unless --to says: PNG, or PAM where this build
// writes no PNG.
const char* sgiResultExtension() {
    // A writer is made just to learn whether this build has one: a missing factory and a factory
    // that returns null both lead to PAM.
    const PictureFormat* png = formatForExtension(".png");
    return png->makeWriter && png->makeWriter(".png", WriteOptions()) ? ".png" : ".pam";
}

// Built at run time because the result format and the readable formats it names depend on the
// build.
std::string convertHelp() {
    return "usage: sgihost convert -o DIR [-r] [--files-from LIST] [--skip-existing]\n"
           "                       [--jobs N] [--to EXT] [--rle|--plain] [--bits 8|24|32]\n"
           "                       [--bottom-up] [--png-level N] [--quality N] [-q]\n"
           "                       [FILE|FOLDER]...\n"
           "\n" +
           wrapText(std::string("Converts every FILE, and every file in every FOLDER, into the folder DIR (made "
                                "when missing), N files at a time: SGI files to ") +
                    formatForExtension(sgiResultExtension())->title + ", pictures of the other formats (" + readableFormats(false) +
                    ") to SGI, unless --to says otherwise. Each result is named as its input with the extension "
                    "of what it became, and written under a temporary name that takes the final one once it is "
                    "complete. Results that would overwrite an input of the run, or each other, are refused "
                    "before anything is written. A progress bar is shown on a terminal; a summary ends the run. "
                    "Exits with 1 when any file failed.") +
           "\n"
           "  -o, --output DIR     the folder for the results\n"
           "  -r, --recursive      the files of FOLDERs' subfolders too, each result at\n"
           "                       its input's path under DIR; files in FOLDERs that\n"
           "                       are no picture are passed over\n"
           "  --files-from LIST    the names of more inputs, one a line, from the file\n"
           "                       LIST ('-': standard input)\n"
           "  --skip-existing      leave out inputs whose result exists already\n"
           "  -j, --jobs N         files converted at once; default the number of cores\n"
           "  --to EXT             what every result becomes: sgi, or an extension that\n"
           "                       load writes (SGI files only)\n"
           "  --plain, --rle       storage of SGI results: verbatim (the default) or\n"
           "                       run-length (see 'sgihost save --help')\n"
           "  --bits B             bits per pixel on the SGI side: asked of the module\n"
           "                       when loading, of the file when saving\n"
           "  --bottom-up          hand the module bitmaps bottom row first when saving\n"
           "  --png-level N        zlib level of PNG results, 0 to 9; default 4\n"
           "  --quality N          JPEG quality of JPEG results, 1 to 100\n"
           "  --max-pixels N       refuse pictures of more pixels (see load)\n"
           "  -q, --quiet          no warnings\n"
           "  --module P           the module to load\n";
}

// Filled while the options are parsed and completed by runConvert before the threads start; from
// then on they all read it without a lock.
struct Settings {
    std::string to;  // empty: by the input's kind
    StorageChoice storage;
    // Only bottomUp comes straight from an option; the format, bits and pixel limit are copied in
    // by runConvert after the parse.
    SaveSettings save;
    int32_t bits = 0;
    WriteOptions write;
    bool recursive = false;
    bool skipExisting = false;
};

// One input and its fate. gatherInputs sets the input, its relative path and fromFolder, plan
// decides the rest up to skipped, and the one thread that takes the job writes the outcome and the
// byte counts. That division is why jobs need no lock.
struct Job {
    std::string input;                      // as named, for messages
    fs::path relative;                      // the result's place under the output folder
    bool fromFolder = false;                // found in a folder, not named
    const PictureFormat* format = nullptr;  // of the input, by its first bytes
    LoadOutputKind target;                  // format null: an SGI result
    bool toSgi = false;
    std::string output;
    // A job with a refusal still goes to the threads and counts as failed there, while a skipped
    // job never reaches them.
    std::string refusal;  // found while planning
    bool skipped = false;
    // How it went: a failure names the file it is about.
    IoResult outcome;
    uint64_t bytesIn = 0, bytesOut = 0;
};

void fail(Job& job, const std::string& file, const std::string& message) {
    job.outcome = IoResult::failure(message).about(file);
}

// Runs on several threads at once, each with a job of its own; everything else it is handed is
// shared and const.
void convertOne(const FilterModule& module, const Settings& settings, const InputSet& inputs, uint64_t maxPixels,
                Job& job) {
    job.outcome = IoResult();
    // Refusals found by plan become ordinary failures here, so they are told and counted like
    // those of the conversion itself, and no output is touched.
    if (!job.refusal.empty()) return fail(job, job.input, job.refusal);
    job.bytesIn = factsOf(job.input).size;
    IoResult done = job.toSgi ? saveToSgi(module, job.input, inputs, job.output, settings.save)
                              : loadToPicture(module, job.input, inputs, job.output, job.target, settings.bits,
                                              settings.write, maxPixels);
    if (!done.ok) {
        job.outcome = done;
        return;
    }
    // Measured only after success, when the result stands under its final name; a failed job keeps
    // 0.
    job.bytesOut = factsOf(job.output).size;
}

// The inputs of the run, named or found in folders, in the order given.
bool gatherInputs(const std::vector<std::string>& operands, bool recursive, std::vector<Job>* jobs) {
    for (const std::string& operand : operands) {
        PathFacts facts = factsOf(operand);
        // A name that does not exist also becomes a job, so one bad name fails by itself in plan
        // and does not stop the run.
        if (facts.kind != PathKind::Folder) {
            Job job;
            job.input = operand;
            // Only the last part of a named file is kept: a/x.sgi and b/x.sgi both aim at
            // DIR/x.png, and plan refuses the second.
            job.relative = fs::path(operand).filename();
            jobs->push_back(std::move(job));
            continue;
        }
        std::error_code error;
        std::vector<fs::path> found;
        auto take = [&found](const fs::directory_entry& entry) {
            // An entry whose type cannot be read answers false and is left out, without ending the
            // walk.
            std::error_code ignored;
            // Hidden files are passed over, as a shell's * does, and with
            // them any temporary a run left behind.
            if (entry.path().filename().string()[0] != '.' && entry.is_regular_file(ignored)) found.push_back(entry.path());
        };
        if (recursive) {
            fs::recursive_directory_iterator it(operand, fs::directory_options::skip_permission_denied, error), end;
            // A failed increment sets error and ends the loop; the check after both walks then
            // tells it from a normal end.
            for (; !error && it != end; it.increment(error)) {
                if (it->path().filename().string()[0] == '.' && it->is_directory()) {
                    // Must come before the next increment, which would otherwise descend into the
                    // hidden folder.
                    it.disable_recursion_pending();
                    continue;
                }
                take(*it);
            }
        } else {
            for (fs::directory_iterator it(operand, error), end; !error && it != end; it.increment(error)) take(*it);
        }
        // Unlike a bad file, an unreadable folder stops the whole run: which files it holds is
        // unknown, so the plan could not be complete.
        if (error) {
            reportFailure(operand, "cannot read the folder: " + error.message());
            return false;
        }
        // Directory order is unspecified. Sorting makes the order of the jobs, and so which of two
        // jobs gets a contested result name, the same on every run.
        std::sort(found.begin(), found.end());
        for (const fs::path& path : found) {
            Job job;
            job.input = path.string();
            // Keeps the subfolders: with the operand pics, pics/a/b.sgi gives a/b.sgi, and its
            // result becomes DIR/a/b.png.
            job.relative = path.lexically_relative(operand);
            job.fromFolder = true;
            jobs->push_back(std::move(job));
        }
    }
    return true;
}

// Names every result, and refuses those that would overwrite an input of the
// run or each other: by the files' identities, so that hard links and
// symbolic links count, and by name for results not yet made.
void plan(const FilterModule& module, std::vector<Job>& jobs, const fs::path& folder, const Settings& settings,
          InputSet* inputs) {
    // Orders identities by device and then inode, since an inode number is unique only within its
    // device. The map points into jobs, so the vector must not grow while plan runs.
    std::map<FileIdentity, const Job*, bool (*)(const FileIdentity&, const FileIdentity&)> inputOf(
        [](const FileIdentity& a, const FileIdentity& b) {
            return a.device != b.device ? a.device < b.device : a.inode < b.inode;
        });
    // All inputs are entered before any result is judged, because the first job's result may be
    // the last job's input.
    for (const Job& job : jobs) {
        PathFacts facts = factsOf(job.input);
        inputs->add(facts.identity);
        // A file without a known identity cannot be matched and stays out. When an input is named
        // twice, emplace keeps the first job.
        if (facts.identity.known) inputOf.emplace(facts.identity, &job);
    }
    std::map<std::string, const Job*> claimed;
    for (Job& job : jobs) {
        IoResult sniffed = sniffFile(job.input, &job.format);
        if (!sniffed.ok) {
            job.refusal = sniffed.message;
            continue;
        }
        if (!job.format) {
            // A folder may well hold other files, so those are passed over; a file the user named
            // is an error worth telling.
            if (job.fromFolder) job.skipped = true;
            else job.refusal = unknownFormatMessage(module, job.input);
            continue;
        }
        // Without --to the direction follows the input: a.png becomes a.sgi, and a.sgi becomes
        // a.png or a.pam. With --to, every job gets the same extension.
        const bool fromSgi = job.format->id == FormatId::Sgi;
        std::string extension;
        if (settings.to.empty()) {
            job.toSgi = !fromSgi;
            // PNG, or PAM where this build writes no PNG.
            extension = !fromSgi ? ".sgi" : sgiResultExtension();
        } else {
            extension = "." + settings.to;
            // The lookup cannot give null here, since the --to option accepts only extensions that
            // formatForExtension knows.
            job.toSgi = formatForExtension(extension)->id == FormatId::Sgi;
        }
        if (!job.toSgi) {
            // One side of each conversion has to be SGI. With --to png, a JPEG input is refused,
            // even one found in a folder.
            if (!fromSgi) {
                job.refusal = std::string("a ") + job.format->title + " file, not an SGI file: --to " + settings.to +
                              " takes SGI files only";
                continue;
            }
            IoResult chosen = chooseLoadOutput(std::string(), extension.substr(1), &job.target);
            if (!chosen.ok) {
                job.refusal = chosen.message;
                continue;
            }
        }
        fs::path out = folder / job.relative;
        // Replaces the last extension only: shot.v2.sgi becomes shot.v2.png.
        out.replace_extension(extension);
        // The normal form gives one spelling per path, which the claims by name below depend on.
        job.output = out.lexically_normal().string();
        // Looks at what stands at the result's place now; if nothing does, only the check by name
        // remains.
        PathFacts existing = factsOf(job.output);
        if (existing.identity.known) {
            auto input = inputOf.find(existing.identity);
            if (input != inputOf.end()) {
                // Happens, for example, with --to sgi when DIR is the input's own folder. The
                // message tells a job that would overwrite its own input from one that would
                // overwrite another's.
                job.refusal = input->second == &job ? "its result " + job.output + " would overwrite it"
                                                    : "its result " + job.output + " would overwrite " +
                                                          input->second->input + ", an input of this run";
                continue;
            }
            // Comes after the input check, so --skip-existing does not hide a clash with an input.
            // A job skipped here claims no name.
            if (settings.skipExisting) {
                job.skipped = true;
                continue;
            }
        }
        // emplace leaves an existing claim in place, so the earlier job keeps the name: of a.png
        // and a.jpg in that order, both bound for DIR/a.sgi, the second is refused with a message
        // naming the first.
        auto earlier = claimed.emplace(job.output, &job);
        if (!earlier.second)
            job.refusal = "its result " + job.output + " is already the result of " + earlier.first->second->input;
    }
}

// Appends to names, so listed inputs follow those of the command line. Returns false, with the
// failure already told, only when the list cannot be opened.
bool readNameList(const std::string& list, std::vector<std::string>* names) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (list != "-") {
        file.open(list);
        if (!file) {
            reportFailure(list, "cannot open the list of files");
            return false;
        }
        in = &file;
    }
    std::string line;
    while (std::getline(*in, line)) {
        // Lists with Windows line ends leave a carriage return that would become part of the name.
        // It goes before the test for emptiness, so that a blank line of such a list is dropped
        // too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names->push_back(line);
    }
    return true;
}

// Works in stages that must keep their order: parse and check the options, load the module, gather
// the inputs, plan all results, make the folders, and only then start the threads. The earlier
// stages can still end the run before any picture is converted.
int runConvert(HostContext& host, const CommandArgs& args) {
    Settings settings;
    std::string folder, list;
    int64_t jobsWanted = 0;
    std::vector<OptionRule> rules = storageOptions(&settings.storage);
    std::vector<OptionRule> own = {
        {"output", 'o', true,
         [&folder](const std::string& v, std::string*) {
             folder = v;
             return !v.empty();
         }},
        {"jobs", 'j', true,
         [&jobsWanted](const std::string& v, std::string* why) {
             if (parseInteger(v, 1, 1024, &jobsWanted)) return true;
             *why = "1 to 1024";
             return false;
         }},
        {"to", 0, true,
         [&settings](const std::string& v, std::string* why) {
             LoadOutputKind kind;
             // A made-up file name lets extensionOf treat the value as it treats real names. The
             // result is stored without its dot, which plan puts back.
             std::string lower = extensionOf("x." + v);
             const PictureFormat* format = formatForExtension(lower);
             // SGI is accepted at once, as it is not a load output; any other format must pass
             // chooseLoadOutput, whose kind is dropped here and chosen again by plan for each job.
             if (format && (format->id == FormatId::Sgi || chooseLoadOutput(std::string(), v, &kind).ok)) {
                 settings.to = lower.substr(1);
                 return true;
             }
             *why = "sgi, or " + writableExtensions(false);
             return false;
         }},
        flagOption("bottom-up", 0, &settings.save.bottomUp),
        flagOption("recursive", 'r', &settings.recursive),
        flagOption("skip-existing", 0, &settings.skipExisting),
        {"files-from", 0, true,
         [&list](const std::string& v, std::string*) {
             list = v;
             return !v.empty();
         }},
        bitsOption(&settings.bits),
        pngLevelOption(&settings.write),
        jpegQualityOption(&settings.write),
    };
    for (OptionRule& rule : own) rules.push_back(std::move(rule));
    // The rules write through pointers and references into the locals above, so none of those
    // values may be read before this call.
    ParsedCommand parsed = parseCommand(args, withCommonOptions(host, std::move(rules)));
    // Help is tested before the error, so a command line with both prints the help.
    if (parsed.help) return printHelp(convertHelp());
    if (!parsed.error.empty()) return usageError("convert", parsed.error);
    if (settings.storage.rle && settings.storage.plain)
        return usageError("convert", "--rle and --plain contradict each other");
    // Also true without --to, because the inputs that are not SGI then become SGI; the storage
    // options are refused only when no result can be SGI.
    const bool sgiResults = settings.to.empty() || formatForExtension("." + settings.to)->id == FormatId::Sgi;
    if ((settings.storage.rle || settings.storage.plain || settings.save.bottomUp) && !sgiResults)
        return usageError("convert", "--rle, --plain and --bottom-up are for SGI results, not --to " + settings.to);
    if (folder.empty()) return usageError("convert", "convert needs -o DIR");
    if (parsed.operands.empty() && list.empty()) return usageError("convert", "convert needs at least one FILE");
    for (const std::string& operand : parsed.operands)
        if (operand == "-") return usageError("convert", "convert reads files, not standard input: see --files-from");

    // Loaded only after the command line has passed, so usage errors and --help do not need the
    // module. The message for a null is already printed.
    const FilterModule* module = host.module();
    if (!module) return EXIT_FAILED;
    std::vector<std::string> names = parsed.operands;
    if (!list.empty() && !readNameList(list, &names)) return EXIT_FAILED;
    std::error_code error;
    fs::create_directories(folder, error);
    // The test decides, not the error code: a folder that existed before is fine, and the code
    // only adds the reason to the message.
    if (!fs::is_directory(folder)) {
        reportFailure(folder, "cannot make the folder" + (error ? ": " + error.message() : std::string()));
        return EXIT_FAILED;
    }
    settings.save.format = settings.storage.rle ? SGI_FORMAT_RLE : SGI_FORMAT_PLAIN;
    settings.save.bits = settings.bits;
    settings.save.maxPixels = host.maxPixels;

    // Must keep its size once filled, since work holds pointers to its elements.
    std::vector<Job> jobs;
    if (!gatherInputs(names, settings.recursive, &jobs)) return EXIT_FAILED;
    InputSet inputs;
    plan(*module, jobs, folder, settings, &inputs);
    // Results in folders of their own under the output folder, made before
    // the threads start.
    for (const Job& job : jobs)
        if (job.refusal.empty() && !job.skipped) fs::create_directories(fs::path(job.output).parent_path(), error);
    std::vector<Job*> work;
    size_t skipped = 0;
    for (Job& job : jobs) {
        // Skipped jobs are only counted; refused ones go into work, so that they are reported and
        // make the run fail.
        if (job.skipped)
            ++skipped;
        else
            work.push_back(&job);
    }

    // hardware_concurrency may return 0, hence the next line. More threads than jobs would be
    // idle: 3 files on 8 cores get 3 threads, and no files at all still give 1.
    size_t threads = jobsWanted > 0 ? static_cast<size_t>(jobsWanted) : std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    if (threads > work.size()) threads = work.size() ? work.size() : 1;

    Progress progress(work.size(), isTerminal(stderr));
    // The one thing the threads compete for. fetch_add hands each index to a single thread, and a
    // thread stops at the first index past the end, so a slow file holds up only its own thread.
    std::atomic<size_t> next{0};
    const uint64_t maxPixels = host.maxPixels;
    // Captures by reference, so all threads must be joined before these locals go out of scope.
    auto run = [&] {
        for (size_t i; (i = next.fetch_add(1)) < work.size();) {
            Job& job = *work[i];
            // An exception leaving a thread's function would end the process; here running out of
            // memory fails one job and the thread takes the next.
            try {
                convertOne(*module, settings, inputs, maxPixels, job);
            } catch (const std::bad_alloc&) {
                fail(job, job.input, "out of memory");
            }
            progress.finished(job.outcome);
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works too, through the direct run() below. The work
    // therefore gets done even if no thread can be started.
    for (size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(run);
        } catch (const std::system_error&) {
            break;  // fewer threads than asked; the others share the work
        }
    }
    run();
    // After the joins, the outcomes and byte counts written by the threads can be read without a
    // lock.
    for (std::thread& t : pool) t.join();
    progress.end();

    size_t failed = 0;
    uint64_t bytesIn = 0, bytesOut = 0;
    // Totals cover work alone. Of 10 inputs with 2 skipped and 1 refused, the rest going well, the
    // summary says 7 of 8 converted, 1 failed, 2 skipped.
    for (const Job* job : work) {
        if (!job->outcome.ok) ++failed;
        bytesIn += job->bytesIn;
        bytesOut += job->bytesOut;
    }
    std::string passed = skipped ? ", " + std::to_string(skipped) + " skipped" : std::string();
    printf("converted %zu of %zu files, %zu failed%s; %llu bytes read, %llu bytes written; %.2f s on %zu threads\n",
           work.size() - failed, work.size(), failed, passed.c_str(), static_cast<unsigned long long>(bytesIn),
           static_cast<unsigned long long>(bytesOut), progress.seconds(), pool.size() + 1);
    return failed ? EXIT_FAILED : EXIT_DONE;
}

}  // namespace

const Command kConvertCommand = {"convert", "convert -o DIR FILE...  convert many files, on several threads",
                                 convertHelp, true, runConvert};

}  // namespace sgihost
