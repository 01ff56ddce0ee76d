/*
 * Turns a step and a result code into words by searching one constant table, and appends the
 * number for messages. Success is answered before the search, whatever the step, and a pair
 * without a row gets a fixed phrase, so a caller never receives null.
 */
#include "hosts/common/module/result_words.h"

#include "host/results.h"

namespace sgihost {

namespace {

struct Meaning {
    ModuleStep step;
    int32_t result;
    const char* words;
};

// A row is matched on step and result together, so a code may stand once under each step. The
// words are literals and stay valid for the whole run.
const Meaning kMeanings[] = {
    {ModuleStep::Probe, RESULT_SHORT_HEADER, "file is shorter than an SGI header"},
    {ModuleStep::Probe, RESULT_BAD_FORMAT, "not an SGI file"},
    {ModuleStep::Probe, RESULT_OPEN_FAILED, "cannot open file"},
    {ModuleStep::Load, RESULT_SHORT_HEADER, "stopped by the host"},
    {ModuleStep::Load, RESULT_NO_MEMORY, "out of memory"},
    {ModuleStep::Load, RESULT_READ_FAILED, "file is truncated"},
    {ModuleStep::Load, RESULT_NO_FILE_NAME, "no file name"},
    {ModuleStep::Load, RESULT_BAD_FORMAT, "not an SGI file"},
    {ModuleStep::Load, RESULT_OPEN_FAILED, "cannot open file"},
    {ModuleStep::Load, RESULT_BAD_BITS_PER_PIXEL, "unsupported bits per pixel"},
    {ModuleStep::Save, RESULT_SHORT_HEADER, "stopped by the host"},
    {ModuleStep::Save, RESULT_NO_MEMORY, "out of memory"},
    {ModuleStep::Save, RESULT_WRITE_FAILED, "write failed"},
    {ModuleStep::Save, RESULT_BAD_FORMAT, "the module refused the picture's size or storage"},
    {ModuleStep::Save, RESULT_CREATE_FAILED, "cannot create file"},
    {ModuleStep::Save, RESULT_BAD_BITS_PER_PIXEL, "unsupported bits per pixel"},
};

}  // namespace

const char* resultMeaning(ModuleStep step, int32_t result) {
    if (result == RESULT_OK) return "done";
    for (const Meaning& m : kMeanings)
        if (m.step == step && m.result == result) return m.words;
    return "unexpected result";
}

// The number tells apart codes that have no row, which otherwise all read "unexpected result".
std::string resultMessage(ModuleStep step, int32_t result) {
    return std::string(resultMeaning(step, result)) + " (result " + std::to_string(result) + ")";
}

}  // namespace sgihost
