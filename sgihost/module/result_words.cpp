/*
 * Turns the module's result codes and the system's file errors into words for the user. A code is
 * looked up together with its step in one table, and resultMessage adds the number to the words
 * found. createFailureReason looks at the folder itself, because the error alone does not say
 * which part of a path is wrong.
 */
#include "tools/messages.h"

#include <errno.h>

#include "tools/system_files.h"

namespace sgihost {

namespace {

struct Meaning {
    ModuleStep step;
    int32_t result;
    const char* words;
};

const Meaning kMeanings[] = {
    {ModuleStep::Probe, 0, "file is shorter than an SGI header"},
    {ModuleStep::Probe, -9, "not an SGI file"},
    {ModuleStep::Probe, -10, "cannot open file"},
    {ModuleStep::Load, 0, "stopped by the host"},
    {ModuleStep::Load, -1, "out of memory"},
    {ModuleStep::Load, -7, "file is truncated"},
    {ModuleStep::Load, -8, "no file name"},
    {ModuleStep::Load, -9, "not an SGI file"},
    {ModuleStep::Load, -10, "cannot open file"},
    {ModuleStep::Load, -27, "unsupported bits per pixel"},
    {ModuleStep::Save, 0, "stopped by the host"},
    {ModuleStep::Save, -1, "out of memory"},
    {ModuleStep::Save, -5, "write failed"},
    {ModuleStep::Save, -9, "the module refused the picture's size or storage"},
    {ModuleStep::Save, -14, "cannot create file"},
    {ModuleStep::Save, -27, "unsupported bits per pixel"},
};

}  // namespace

const char* resultMeaning(ModuleStep step, int32_t result) {
    // Success is the same code in the three steps, so the table leaves it out.
    if (result == 1) return "done";
    for (const Meaning& m : kMeanings)
        if (m.step == step && m.result == result) return m.words;
    return "unexpected result";
}

std::string resultMessage(ModuleStep step, int32_t result) {
    return std::string(resultMeaning(step, result)) + " (result " + std::to_string(result) + ")";
}

std::string createFailureReason(const std::string& path, int error) {
    std::string folder = folderOf(path);
    PathFacts facts = factsOf(folder);
    // ENOENT is split by what stands where the folder should be. When a folder is there, no case
    // below matches and the system's own words are used.
    if (error == ENOENT && facts.kind == PathKind::Missing) return "no folder " + folder;
    if (error == ENOTDIR || (error == ENOENT && facts.kind != PathKind::Folder)) return folder + " is not a folder";
    if (error == EACCES || error == EPERM) return "no permission to write in " + folder;
    return systemReason(error);
}

}  // namespace sgihost
