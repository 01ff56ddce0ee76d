#include "hosts/sgihost/commands/convert_plan.h"

#include <errno.h>

#include <algorithm>
#include <map>
#include <new>

#include "hosts/common/files/folder_walk.h"
#include "hosts/common/files/system_files.h"
#include "hosts/common/files/text_output.h"
#include "hosts/sgihost/commands/thread_pool.h"
#include "hosts/sgihost/jobs/open_picture.h"
#include "hosts/sgihost/jobs/report.h"

namespace sgihost {

namespace fs = std::filesystem;

namespace {

void fail(ConvertJob& job, const std::string& file, const std::string& message) {
    job.outcome = IoResult::failure(message).about(file);
}

// What the plan needs of one input, found for every input at once on the
// threads: what it is, what its first bytes say it is, the name of its
// result and what that name holds now. Only system calls and the module's
// probe of a file that is no picture; each job's own.
// What an SGI file becomes without --to in this run: PNG where this build
// writes it and its library can be had (opened here, once), else PAM.
const char* sgiResultHere() {
    const char* extension = sgiResultExtension();
    return codecProblem(*formatForExtension(extension)).empty() ? extension : ".pam";
}

void lookAt(const FilterModule& module, ConvertJob& job, const fs::path& folder, const ConvertSettings& settings,
            PathFacts* facts, PathFacts* existing) {
    // Opened as every command opens an input; a stream is read now, and its
    // copy kept for the job.
    auto input = std::make_unique<InputFile>();
    IoResult in = openInput(input.get(), job.input, settings.save.maxPixels);
    *facts = input->facts();
    if (!in.ok) {
        job.refusal = in.message;
        return;
    }
    if (input->isStream()) job.stream = std::move(input);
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
        extension = !fromSgi ? ".sgi" : sgiResultHere();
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

}  // namespace

const char* sgiResultExtension() {
    const PictureFormat* png = formatForExtension(".png");
    return writesExtension(*png, ".png") ? ".png" : ".pam";
}

bool gatherInputs(const std::vector<std::string>& operands, bool recursive, const FileIdentity& outputFolder,
                  std::vector<ConvertJob>* jobs) {
    for (const std::string& operand : operands) {
        PathFacts facts = factsOf(operand);
        if (facts.kind != PathKind::Folder) {
            ConvertJob job;
            job.input = operand;
            job.relative = pathOfName(operand).filename();
            jobs->push_back(std::move(job));
            continue;
        }
        std::string folder = operand;
        while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
        std::vector<std::string> found;
        std::string failed;
        if (!filesIn(folder, recursive, outputFolder, &found, &failed)) {
            reportFailure(failed, "cannot read the folder: " + systemReason(errno));
            return false;
        }
        // In the order of their paths, as a listing of the tree shows them.
        std::vector<fs::path> paths;
        for (const std::string& name : found) paths.push_back(pathOfName(name));
        std::sort(paths.begin(), paths.end());
        for (const fs::path& path : paths) {
            ConvertJob job;
            job.input = nameOfPath(path);
            job.relative = path.lexically_relative(pathOfName(folder));
            job.fromFolder = true;
            jobs->push_back(std::move(job));
        }
    }
    return true;
}

void planConversions(const FilterModule& module, std::vector<ConvertJob>& jobs, const fs::path& folder,
                     const ConvertSettings& settings, size_t threads, InputSet* inputs) {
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
    const auto byIdentity = [](const FileIdentity& a, const FileIdentity& b) {
        return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    };
    std::map<FileIdentity, const ConvertJob*, decltype(byIdentity)> inputOf(byIdentity), resultOf(byIdentity);
    // One file named twice is one job, the first, where both names give
    // one result (first.png and ./first.png). Other names of one file
    // (hard links, symbolic links) are names of their own, each with its
    // result, as cp gives each its copy.
    std::map<std::pair<std::pair<uint64_t, uint64_t>, std::string>, const ConvertJob*> named;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const FileIdentity& identity = facts[i].identity;
        inputs->add(identity);
        jobs[i].bytesIn = jobs[i].stream ? jobs[i].stream->size() : facts[i].size;
        if (!identity.known) continue;
        inputOf.emplace(identity, &jobs[i]);
        const auto key = std::make_pair(std::make_pair(identity.device, identity.inode), sameNameKey(jobs[i].output));
        if (!named.emplace(key, &jobs[i]).second) jobs[i].again = true;
    }
    // A result's name is claimed as the file system tells names apart (on
    // Windows in any case), and a file that a result's name holds already
    // by what it is, so that two names of one file (links, or names that a
    // file system without case takes as one) are never two results.
    std::map<std::string, const ConvertJob*> claimed;
    for (size_t i = 0; i < jobs.size(); ++i) {
        ConvertJob& job = jobs[i];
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
                job.refusal = existing[i].identity == facts[i].identity
                                  ? "its result " + quotedName(job.output) + " would overwrite it"
                                  : "its result " + quotedName(job.output) + " would overwrite " +
                                        quotedName(input->second->input) +
                                        ", an input of this run";
                continue;
            }
            if (settings.skipExisting) {
                job.skipped = true;
                continue;
            }
        }
        const ConvertJob* earlier = nullptr;
        auto byName = claimed.emplace(sameNameKey(job.output), &job);
        if (!byName.second) earlier = byName.first->second;
        if (!earlier && existing[i].identity.known) {
            auto byFile = resultOf.emplace(existing[i].identity, &job);
            if (!byFile.second) earlier = byFile.first->second;
        }
        if (earlier)
            job.refusal =
                "its result " + quotedName(job.output) + " is already the result of " + quotedName(earlier->input);
    }
}

void convertOne(const FilterModule& module, const ConvertSettings& settings, const InputSet& inputs,
                uint64_t maxPixels, ConvertJob& job) {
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

}  // namespace sgihost
