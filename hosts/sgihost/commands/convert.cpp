// convert: many files at once, each on one of N threads that call the module
// side by side, as a host toolkit may. Every output is planned before any
// is written: none may be an input of the run, or another job's output.
#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "hosts/sgihost/commands/command.h"
#include "hosts/common/files/text_output.h"
#include "hosts/sgihost/commands/progress.h"
#include "hosts/common/files/inputs.h"
#include "hosts/sgihost/jobs/load_to_picture.h"
#include "hosts/sgihost/jobs/open_picture.h"
#include "hosts/sgihost/formats/picture_formats.h"
#include "hosts/sgihost/formats/work_share.h"
#include "hosts/sgihost/jobs/save_to_sgi.h"
#include "hosts/common/files/system_files.h"

namespace sgihost {

namespace {

namespace fs = std::filesystem;

// What SGI files become unless --to says: PNG, or PAM where this build
// writes no PNG.
const char* sgiResultExtension() {
    const PictureFormat* png = formatForExtension(".png");
    return png->makeWriter && png->makeWriter(".png", WriteOptions()) ? ".png" : ".pam";
}

struct Settings {
    std::string to;  // empty: by the input's kind
    StorageChoice storage;
    SaveSettings save;
    int32_t bits = 0;
    WriteOptions write;
    bool recursive = false;
    bool skipExisting = false;
    std::string folder, list;
    bool nulList = false;
    int64_t jobs = 0;
};

std::vector<OptionRule> convertOptions(HostContext& host, Settings* s) {
    std::vector<OptionRule> rules = {
        described({"output", 'o', true,
                   [s](const std::string& v, std::string*) {
                       s->folder = v;
                       return !v.empty();
                   }},
                  "DIR", "the folder for the results"),
        flagOption("recursive", 'r', &s->recursive,
                   "the files of FOLDERs' subfolders too, each result at its input's path under DIR; files in "
                   "FOLDERs that are no picture are passed over, and so is DIR itself where it lies in a FOLDER"),
        described({"files-from", 0, true,
                   [s](const std::string& v, std::string*) {
                       s->list = v;
                       return !v.empty();
                   }},
                  "LIST", "the names of more inputs, one a line, from the file LIST ('-': standard input)"),
        flagOption("null", '0', &s->nulList,
                   "the names in LIST end with a NUL byte instead of a newline, as find -print0 writes them"),
        flagOption("skip-existing", 0, &s->skipExisting, "leave out inputs whose result exists already"),
        jobsOption(&s->jobs, "cores the run uses, shared between the files converted at once and the parts of "
                             "each file that can run side by side (a PNG's bands); default every core"),
        described({"to", 0, true,
                   [s](const std::string& v, std::string* why) {
                       LoadOutputKind kind;
                       std::string lower = extensionOf("x." + v);
                       const PictureFormat* format = formatForExtension(lower);
                       if (format && (format->id == FormatId::Sgi || chooseLoadOutput(std::string(), v, &kind).ok)) {
                           s->to = lower.substr(1);
                           return true;
                       }
                       *why = "sgi, or " + writableExtensions(false);
                       return false;
                   }},
                  "EXT", "what every result becomes: sgi, or an extension that load writes (SGI files only)"),
    };
    for (OptionRule& rule : storageOptions(&s->storage)) {
        rule.help = rule.name == std::string("rle") ? "run-length storage of SGI results (see 'sgihost save --help')"
                                                    : "verbatim storage of SGI results, the default";
        rules.push_back(std::move(rule));
    }
    rules.push_back(bitsOption(&s->bits, "bits per pixel on the SGI side: asked of the module when loading, of the "
                                         "file when saving"));
    rules.push_back(
        flagOption("bottom-up", 0, &s->save.bottomUp, "hand the module bitmaps bottom row first when saving"));
    rules.push_back(pngLevelOption(&s->write));
    rules.push_back(jpegQualityOption(&s->write));
    rules.push_back(jpegSamplingOption(&s->write));
    return withCommonOptions(host, std::move(rules));
}

std::string convertHelp() {
    HostContext host;
    Settings settings;
    return commandHelp(
        "convert -o DIR [FILE|FOLDER]...",
        std::string("Converts every FILE, and every file in every FOLDER, into the folder DIR (made when missing), "
                    "N files at a time: SGI files to ") +
            formatForExtension(sgiResultExtension())->title + ", pictures of the other formats (" +
            readableFormats(false) +
            ") to SGI, unless --to says otherwise. Each result is named as its input with the extension of what "
            "it became, and written under a temporary name that takes the final one once it is complete. A file "
            "named twice, by any names, is converted once. Results that would overwrite an input of the run, or "
            "each other, are refused before anything is written. A progress bar is shown on a terminal; a "
            "summary ends the run, with the files that failed and how many of those were damaged.",
        convertOptions(host, &settings), "Exits with 1 when any file failed.");
}

struct Job {
    std::string input;                      // as named, for messages
    fs::path relative;                      // the result's place under the output folder
    bool fromFolder = false;                // found in a folder, not named
    const PictureFormat* format = nullptr;  // of the input, by its first bytes
    LoadOutputKind target;                  // format null: an SGI result
    bool toSgi = false;
    std::string output;
    std::string refusal;  // found while planning
    bool skipped = false;
    bool again = false;  // a file an earlier job already reads
    // A pipe or a device, read to its end by the plan: its first bytes can
    // be read only once, and the plan needs them to choose the result.
    std::unique_ptr<InputFile> stream;
    // How it went: a failure names the file it is about.
    IoResult outcome;
    uint64_t bytesIn = 0, bytesOut = 0;
};

void fail(Job& job, const std::string& file, const std::string& message) {
    job.outcome = IoResult::failure(message).about(file);
}

void convertOne(const FilterModule& module, const Settings& settings, const InputSet& inputs, uint64_t maxPixels,
                Job& job) {
    job.outcome = IoResult();
    if (!job.refusal.empty()) {
        job.bytesIn = 0;  // not read
        return fail(job, job.input, job.refusal);
    }
    job.outcome = job.toSgi ? saveToSgi(module, job.input, inputs, job.output, settings.save, &job.bytesOut,
                                        job.stream.get())
                            : loadToPicture(module, job.input, inputs, job.output, job.target, settings.bits,
                                            settings.write, maxPixels, &job.bytesOut, job.stream.get());
    job.stream.reset();  // its copy goes as soon as it is done with
}

// The regular files in a folder, and with `recursive` those of its
// subfolders. Hidden files and folders are passed over, as a shell's * does,
// and with them any temporary a run left behind; so are the subfolders
// that cannot be read, links to folders, which could lead round in a
// circle, and the output folder with everything under it: the results of
// this run, and of the runs before, are no inputs of it.
bool filesIn(const std::string& folder, bool recursive, bool top, const FileIdentity& outputFolder,
             std::vector<std::string>* found, std::string* failedFolder) {
    std::vector<FolderEntry> entries;
    if (!listFolder(folder, &entries)) {
        *failedFolder = folder;
        return !top && errno == EACCES;
    }
    std::vector<std::string> folders;
    for (const FolderEntry& entry : entries) {
        if (entry.name[0] == '.') continue;
        const std::string name = folder + "/" + entry.name;
        if (entry.kind == PathKind::Regular) found->push_back(name);
        if (entry.kind == PathKind::Folder && !entry.link && recursive && !(factsOf(name).identity == outputFolder))
            folders.push_back(name);
    }
    for (const std::string& sub : folders)
        if (!filesIn(sub, true, false, outputFolder, found, failedFolder)) return false;
    return true;
}

// The inputs of the run, named or found in folders, in the order given.
bool gatherInputs(const std::vector<std::string>& operands, bool recursive, const FileIdentity& outputFolder,
                  std::vector<Job>* jobs) {
    for (const std::string& operand : operands) {
        PathFacts facts = factsOf(operand);
        if (facts.kind != PathKind::Folder) {
            Job job;
            job.input = operand;
            job.relative = pathOfName(operand).filename();
            jobs->push_back(std::move(job));
            continue;
        }
        std::string folder = operand;
        while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
        std::vector<std::string> found;
        std::string failed;
        if (!filesIn(folder, recursive, true, outputFolder, &found, &failed)) {
            reportFailure(failed, "cannot read the folder: " + systemReason(errno));
            return false;
        }
        // In the order of their paths, as a listing of the tree shows them.
        std::vector<fs::path> paths;
        for (const std::string& name : found) paths.push_back(pathOfName(name));
        std::sort(paths.begin(), paths.end());
        for (const fs::path& path : paths) {
            Job job;
            job.input = nameOfPath(path);
            job.relative = path.lexically_relative(pathOfName(folder));
            job.fromFolder = true;
            jobs->push_back(std::move(job));
        }
    }
    return true;
}

// Runs each(i) for every i below `count` on up to `threads` threads, this one
// among them, each taking the next i as it is free; the threads used.
size_t onThreads(size_t count, size_t threads, const std::function<void(size_t)>& each) {
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) each(i);
    };
    if (threads > count) threads = count ? count : 1;
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(run);
        } catch (const std::system_error&) {
            break;  // fewer threads than asked; the others share the work
        }
    }
    run();
    for (std::thread& t : pool) t.join();
    return pool.size() + 1;
}

// What the plan needs of one input, found for every input at once on the
// threads: what it is, what its first bytes say it is, the name of its
// result and what that name holds now. Only system calls and the module's
// probe of a file that is no picture; each job's own.
void lookAt(const FilterModule& module, Job& job, const fs::path& folder, const Settings& settings,
            PathFacts* facts, PathFacts* existing) {
    *facts = factsOf(job.input);
    if (facts->kind == PathKind::Other) {
        job.stream.reset(new InputFile);
        IoResult in = openInput(job.stream.get(), job.input, settings.save.maxPixels);
        if (!in.ok) {
            job.stream.reset();
            job.refusal = in.message;
            return;
        }
    }
    IoResult sniffed = sniffFile(job.stream ? job.stream->path() : job.input, &job.format);
    if (!sniffed.ok) {
        job.refusal = sniffed.message;
        return;
    }
    if (!job.format) {
        if (job.fromFolder) job.skipped = true;
        else job.refusal = unknownFormatMessage(module, job.stream ? job.stream->path() : job.input);
        return;
    }
    const bool fromSgi = job.format->id == FormatId::Sgi;
    std::string extension;
    if (settings.to.empty()) {
        job.toSgi = !fromSgi;
        // PNG, or PAM where this build writes no PNG.
        extension = !fromSgi ? ".sgi" : sgiResultExtension();
    } else {
        extension = "." + settings.to;
        job.toSgi = formatForExtension(extension)->id == FormatId::Sgi;
    }
    if (!job.toSgi) {
        if (!fromSgi) {
            job.refusal = std::string("a ") + job.format->title + " file, not an SGI file: --to " + settings.to +
                          " takes SGI files only";
            return;
        }
        IoResult chosen = chooseLoadOutput(std::string(), extension.substr(1), &job.target);
        if (!chosen.ok) {
            job.refusal = chosen.message;
            return;
        }
    }
    fs::path out = folder / job.relative;
    out.replace_extension(extension);
    job.output = nameOfPath(out.lexically_normal());
    *existing = factsOf(job.output);
}

// Names every result, and refuses those that would overwrite an input of the
// run or each other: by the files' identities, so that hard links and
// symbolic links count, and by name for results not yet made. The look at
// each file is done on the threads; what is decided from them, in order,
// here, before any job starts.
void plan(const FilterModule& module, std::vector<Job>& jobs, const fs::path& folder, const Settings& settings,
          size_t threads, InputSet* inputs) {
    std::vector<PathFacts> facts(jobs.size()), existing(jobs.size());
    onThreads(jobs.size(), threads,
              [&](size_t i) {
                  // On a thread of the pool an exception would end the process.
                  try {
                      lookAt(module, jobs[i], folder, settings, &facts[i], &existing[i]);
                  } catch (const std::bad_alloc&) {
                      jobs[i].refusal = "out of memory";
                  }
              });
    std::map<FileIdentity, const Job*, bool (*)(const FileIdentity&, const FileIdentity&)> inputOf(
        [](const FileIdentity& a, const FileIdentity& b) {
            return a.device != b.device ? a.device < b.device : a.inode < b.inode;
        });
    // One file named twice, by any names, is one job: the first.
    for (size_t i = 0; i < jobs.size(); ++i) {
        inputs->add(facts[i].identity);
        jobs[i].bytesIn = jobs[i].stream ? jobs[i].stream->size() : facts[i].size;
        if (facts[i].identity.known && !inputOf.emplace(facts[i].identity, &jobs[i]).second) jobs[i].again = true;
    }
    std::map<std::string, const Job*> claimed;
    for (size_t i = 0; i < jobs.size(); ++i) {
        Job& job = jobs[i];
        if (job.again) {
            // The first of its names is the job; this one is nothing.
            job.skipped = false;
            job.refusal.clear();
            job.output.clear();
            continue;
        }
        if (!job.refusal.empty() || job.skipped) continue;
        if (existing[i].identity.known) {
            auto input = inputOf.find(existing[i].identity);
            if (input != inputOf.end()) {
                job.refusal = input->second == &job ? "its result " + job.output + " would overwrite it"
                                                    : "its result " + job.output + " would overwrite " +
                                                          input->second->input + ", an input of this run";
                continue;
            }
            if (settings.skipExisting) {
                job.skipped = true;
                continue;
            }
        }
        auto earlier = claimed.emplace(job.output, &job);
        if (!earlier.second)
            job.refusal = "its result " + job.output + " is already the result of " + earlier.first->second->input;
    }
}

// The names in a list of inputs: one a line (a CR before the newline
// dropped), or, with --null, each ended by a NUL byte; empty ones are
// passed over. A NUL in a list of lines is a usage error: the list was
// written for --null, and read by lines it would give one file's pixels
// another's name.
enum class ListRead { Done, Failed, Usage };

ListRead readNameList(const std::string& list, bool nul, std::vector<std::string>* names) {
    FILE* in = list == "-" ? stdin : openFile(list, "rb");
    if (!in) {
        reportFailure(list, systemFailure("cannot open the list of files").message);
        return ListRead::Failed;
    }
    std::string bytes;
    char buffer[1 << 16];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
    const bool failed = ferror(in) != 0;
    IoResult why = failed ? systemFailure("cannot read the list of files") : IoResult();
    if (in != stdin) fclose(in);
    if (failed) {
        reportFailure(list == "-" ? "standard input" : list, why.message);
        return ListRead::Failed;
    }
    if (!nul && bytes.find('\0') != std::string::npos) return ListRead::Usage;
    const char end = nul ? '\0' : '\n';
    for (size_t at = 0; at < bytes.size();) {
        size_t stop = bytes.find(end, at);
        if (stop == std::string::npos) stop = bytes.size();
        std::string name = bytes.substr(at, stop - at);
        if (!nul && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names->push_back(name);
        at = stop + 1;
    }
    return ListRead::Done;
}

int runConvert(HostContext& host, const CommandArgs& args) {
    Settings settings;
    ParsedCommand parsed = parseCommand(args, convertOptions(host, &settings));
    if (parsed.help) return printHelp(convertHelp());
    if (!parsed.error.empty()) return usageError("convert", parsed.error);
    if (settings.storage.rle && settings.storage.plain)
        return usageError("convert", "--rle and --plain contradict each other");
    const bool sgiResults = settings.to.empty() || formatForExtension("." + settings.to)->id == FormatId::Sgi;
    if ((settings.storage.rle || settings.storage.plain || settings.save.bottomUp) && !sgiResults)
        return usageError("convert", "--rle, --plain and --bottom-up are for SGI results, not --to " + settings.to);
    const std::string& folder = settings.folder;
    const std::string& list = settings.list;
    if (folder.empty()) return usageError("convert", "convert needs -o DIR");
    if (parsed.operands.empty() && list.empty()) return usageError("convert", "convert needs at least one FILE");
    if (settings.nulList && list.empty()) return usageError("convert", "--null is for the list of --files-from");
    for (const std::string& operand : parsed.operands)
        if (operand == "-") return usageError("convert", "convert reads files, not standard input: see --files-from");

    const FilterModule* module = host.module();
    if (!module) return EXIT_FAILED;
    std::vector<std::string> names = parsed.operands;
    if (!list.empty()) {
        ListRead read = readNameList(list, settings.nulList, &names);
        if (read == ListRead::Failed) return EXIT_FAILED;
        if (read == ListRead::Usage)
            return usageError("convert", "the list " + (list == "-" ? std::string("on standard input") : list) +
                                             " holds NUL bytes: give --null (-0) for a list of names that end with one");
    }
    errno = 0;
    if (!makeFolders(folder) || factsOf(folder).kind != PathKind::Folder) {
        reportFailure(folder, "cannot make the folder" + (errno ? ": " + systemReason(errno) : std::string()));
        return EXIT_FAILED;
    }
    settings.save.format = settings.storage.rle ? SGI_FORMAT_RLE : SGI_FORMAT_PLAIN;
    settings.save.bits = settings.bits;
    settings.save.maxPixels = host.maxPixels;

    const size_t threads = coresFor(settings.jobs);
    std::vector<Job> jobs;
    if (!gatherInputs(names, settings.recursive, factsOf(folder).identity, &jobs)) return EXIT_FAILED;
    InputSet inputs;
    plan(*module, jobs, pathOfName(folder), settings, threads, &inputs);
    // Results in folders of their own under the output folder, made before
    // the threads start.
    for (const Job& job : jobs)
        if (job.refusal.empty() && !job.skipped) makeFolders(nameOfPath(pathOfName(job.output).parent_path()));
    std::vector<Job*> work;
    size_t skipped = 0;
    for (Job& job : jobs) {
        if (job.skipped)
            ++skipped;
        else if (!job.again)
            work.push_back(&job);
    }


    Progress progress(work.size(), isTerminal(stderr));
    const uint64_t maxPixels = host.maxPixels;
    // The files' threads and their writers' bands share the cores: each
    // thread counts as at work while it converts a file, and the bands it
    // hands out go to helpers only where a core is left (work_share.h).
    WorkShare cores(threads);
    settings.write.share = &cores;
    const size_t used = onThreads(work.size(), threads, [&](size_t i) {
        WorkShare::Member atWork(&cores);
        Job& job = *work[i];
        try {
            convertOne(*module, settings, inputs, maxPixels, job);
        } catch (const std::bad_alloc&) {
            fail(job, job.input, "out of memory");
        }
        progress.finished(job.outcome);
    });
    progress.end();

    size_t failed = 0, damaged = 0;
    uint64_t bytesIn = 0, bytesOut = 0;
    for (const Job* job : work) {
        if (!job->outcome.ok) ++failed;
        if (!job->outcome.ok && job->outcome.damaged) ++damaged;
        bytesIn += job->bytesIn;
        bytesOut += job->bytesOut;
    }
    // Damaged inputs are counted apart: a batch over an archive says how
    // many of its files are cut short or corrupt, beside each one's name.
    std::string passed = damaged ? " (" + std::to_string(damaged) + " damaged)" : std::string();
    if (skipped) passed += ", " + std::to_string(skipped) + " skipped";
    printOut(formatted("converted %zu of %zu files, %zu failed%s; %llu bytes read, %llu bytes written; %.2f s on %zu threads\n",
                       work.size() - failed, work.size(), failed, passed.c_str(), static_cast<unsigned long long>(bytesIn),
                       static_cast<unsigned long long>(bytesOut), progress.seconds(), used));
    return failed ? EXIT_FAILED : EXIT_DONE;
}

}  // namespace

const Command kConvertCommand = {"convert", "convert -o DIR FILE...  convert many files, on several threads",
                                 convertHelp, true, runConvert};

}  // namespace sgihost
