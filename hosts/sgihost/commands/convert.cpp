// convert: many files at once, each on one of N threads that call the module
// side by side, as a host toolkit may. Every output is planned before any
// is written (convert_plan.h).
#include <errno.h>
#include <stdio.h>

#include <new>

#include "hosts/common/files/name_lists.h"
#include "hosts/common/files/system_files.h"
#include "hosts/common/files/text_output.h"
#include "hosts/sgihost/commands/command.h"
#include "hosts/sgihost/commands/convert_plan.h"
#include "hosts/sgihost/commands/convert_shard.h"
#include "hosts/sgihost/commands/progress.h"
#include "hosts/sgihost/commands/thread_pool.h"
#include "hosts/sgihost/formats/work_share.h"
#include "hosts/sgihost/jobs/report.h"

namespace sgihost {

namespace {

std::vector<OptionRule> convertOptions(HostContext& host, ConvertSettings* s) {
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
        described({"shard", 0, true,
                   [s](const std::string& v, std::string* why) {
                       if (parseShard(v, &s->shard)) return true;
                       *why = "K/N, with 1 <= K <= N";
                       return false;
                   }},
                  "K/N", "convert only the K-th of N parts of the inputs, each input's part chosen by its name "
                         "under its FOLDER alone, the same on every machine: N machines, or N tasks of a job "
                         "array, over shared folders each take their part"),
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
    ConvertSettings settings;
    return commandHelp(
        "convert -o DIR [FILE|FOLDER]...",
        std::string("Converts every FILE, and every file in every FOLDER, into the folder DIR (made when missing), "
                    "N files at a time: SGI files to ") +
            formatForExtension(sgiResultExtension())->title + ", pictures of the other formats (" +
            readableFormats(false) +
            ") to SGI, unless --to says otherwise. Each result is named as its input with the extension of what "
            "it became, and written under a temporary name that takes the final one once it is complete. Every "
            "name is an input of its own, hard and symbolic links too; a file named twice by names that give one "
            "result is converted once. Results that would overwrite an input of the run, or "
            "each other, are refused before anything is written. A progress bar is shown on a terminal; a "
            "summary ends the run, with the files that failed and how many of those were damaged.",
        convertOptions(host, &settings), "Exits with 1 when any file failed.");
}

// The settings' contradictions and what is missing, as a usage error's
// words; empty when there is none.
std::string settingsError(const ConvertSettings& settings, const std::vector<std::string>& operands) {
    if (settings.storage.rle && settings.storage.plain) return "--rle and --plain contradict each other";
    const bool sgiResults = settings.to.empty() || formatForExtension("." + settings.to)->id == FormatId::Sgi;
    if ((settings.storage.rle || settings.storage.plain || settings.save.bottomUp) && !sgiResults)
        return "--rle, --plain and --bottom-up are for SGI results, not --to " + settings.to;
    if (settings.folder.empty()) return "convert needs -o DIR";
    if (operands.empty() && settings.list.empty()) return "convert needs at least one FILE";
    if (settings.nulList && settings.list.empty()) return "--null is for the list of --files-from";
    for (const std::string& operand : operands)
        if (operand == "-") return "convert reads files, not standard input: see --files-from";
    return std::string();
}

// The names the run converts: its operands, then those of its list.
// Usage: the list holds NUL bytes without --null (*usage says so).
ListRead namesToConvert(const ConvertSettings& settings, const std::vector<std::string>& operands,
                        std::vector<std::string>* names, std::string* usage) {
    *names = operands;
    if (settings.list.empty()) return ListRead::Done;
    IoResult failure;
    ListRead read = readNameList(settings.list, settings.nulList, names, &failure);
    if (read == ListRead::Failed) reportFailure(failure.file, failure.message);
    if (read == ListRead::Usage)
        *usage = "the list " + (settings.list == "-" ? std::string("on standard input") : quotedName(settings.list)) +
                 " holds NUL bytes: give --null (-0) for a list of names that end with one";
    return read;
}

// The output folder, made when missing; false when it cannot be (reported).
bool makeOutputFolder(const std::string& folder) {
    errno = 0;
    if (makeFolders(folder) && factsOf(folder).kind == PathKind::Folder) return true;
    reportFailure(folder, "cannot make the folder" + (errno ? ": " + systemReason(errno) : std::string()));
    return false;
}

// Runs the jobs of the plan that are to be done, on the threads, with the
// progress bar; the threads used. The files' threads and their writers'
// bands share the cores: each thread counts as at work while it converts a
// file, and the bands it hands out go to helpers only where a core is left
// (work_share.h).
size_t runJobs(const FilterModule& module, ConvertSettings& settings, const InputSet& inputs, uint64_t maxPixels,
               const std::vector<ConvertJob*>& work, size_t threads, Progress* progress) {
    WorkShare cores(threads);
    settings.write.share = &cores;
    const size_t used = onThreads(work.size(), threads, [&](size_t i) {
        WorkShare::Member atWork(&cores);
        ConvertJob& job = *work[i];
        // On a thread of the pool an exception would end the process: a job
        // that finds no memory fails, in words that need none where naming
        // its file would.
        try {
            convertOne(module, settings, inputs, maxPixels, job);
        } catch (const std::bad_alloc&) {
            try {
                job.outcome = IoResult::failure("out of memory").about(job.input);
            } catch (const std::bad_alloc&) {
                job.outcome = IoResult::failure("out of memory");
            }
        }
        try {
            progress->finished(job.outcome);
        } catch (const std::bad_alloc&) {
            fputs("sgihost: out of memory\n", stderr);
        }
    });
    settings.write.share = nullptr;
    return used;
}

// The summary that ends the run. Damaged inputs are counted apart: a batch
// over an archive says how many of its files are cut short or corrupt,
// beside each one's name. `part` ends it: which part of a shared run it was.
void printSummary(const std::vector<ConvertJob*>& work, size_t skipped, double seconds, size_t threads,
                  const std::string& part, size_t* failed) {
    size_t damaged = 0;
    uint64_t bytesIn = 0, bytesOut = 0;
    *failed = 0;
    for (const ConvertJob* job : work) {
        if (!job->outcome.ok) ++*failed;
        if (!job->outcome.ok && job->outcome.damaged) ++damaged;
        bytesIn += job->bytesIn;
        bytesOut += job->bytesOut;
    }
    std::string passed = damaged ? " (" + std::to_string(damaged) + " damaged)" : std::string();
    if (skipped) passed += ", " + std::to_string(skipped) + " skipped";
    printOut(formatted("converted %zu of %zu files, %zu failed%s; %llu bytes read, %llu bytes written; %.2f s on %zu threads%s\n",
                       work.size() - *failed, work.size(), *failed, passed.c_str(),
                       static_cast<unsigned long long>(bytesIn), static_cast<unsigned long long>(bytesOut), seconds,
                       threads, part.c_str()));
}

int runConvert(HostContext& host, const CommandArgs& args) {
    ConvertSettings settings;
    ParsedCommand parsed = parseCommand(args, convertOptions(host, &settings));
    if (parsed.help) return printHelp(convertHelp());
    if (!parsed.error.empty()) return usageError("convert", parsed.error);
    const std::string wrong = settingsError(settings, parsed.operands);
    if (!wrong.empty()) return usageError("convert", wrong);

    const FilterModule* module = host.module();
    if (!module) return EXIT_FAILED;
    std::vector<std::string> names;
    std::string usage;
    switch (namesToConvert(settings, parsed.operands, &names, &usage)) {
        case ListRead::Failed: return EXIT_FAILED;
        case ListRead::Usage: return usageError("convert", usage);
        case ListRead::Done: break;
    }
    if (!makeOutputFolder(settings.folder)) return EXIT_FAILED;
    settings.save.format = settings.storage.rle ? SGI_FORMAT_RLE : SGI_FORMAT_PLAIN;
    settings.save.bits = settings.bits;
    settings.save.maxPixels = host.maxPixels;
    const size_t threads = coresFor(settings.jobs);

    std::vector<ConvertJob> jobs;
    if (!gatherInputs(names, settings.recursive, factsOf(settings.folder).identity, &jobs)) return EXIT_FAILED;
    InputSet inputs;
    planConversions(*module, jobs, pathOfName(settings.folder), settings, threads, &inputs);
    keepShardPart(settings.shard, jobs);
    // Results in folders of their own under the output folder, made before
    // the threads start.
    std::vector<ConvertJob*> work;
    size_t skipped = 0;
    for (ConvertJob& job : jobs) {
        if (job.refusal.empty() && !job.skipped) makeFolders(nameOfPath(pathOfName(job.output).parent_path()));
        if (job.skipped)
            ++skipped;
        else if (!job.again)
            work.push_back(&job);
    }

    Progress progress(work.size(), isTerminal(stderr));
    const size_t used = runJobs(*module, settings, inputs, host.maxPixels, work, threads, &progress);
    progress.end();
    size_t failed = 0;
    printSummary(work, skipped, progress.seconds(), used, shardWords(settings.shard), &failed);
    return failed ? EXIT_FAILED : EXIT_DONE;
}

}  // namespace

const Command kConvertCommand = {"convert", "convert -o DIR FILE...  convert many files, on several threads",
                                 convertHelp, true, runConvert};

}  // namespace sgihost
