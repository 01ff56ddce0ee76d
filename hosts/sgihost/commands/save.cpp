// save: a picture of any format the host reads, written by the module as an
// SGI file.
#include <string>

#include "hosts/sgihost/commands/command.h"
#include "hosts/common/files/inputs.h"
#include "hosts/sgihost/formats/picture_formats.h"
#include "hosts/sgihost/jobs/save_to_sgi.h"
#include "hosts/common/files/system_files.h"
#include "hosts/common/files/text_output.h"

namespace sgihost {

namespace {

// What the command line is parsed into. saveOptions gives its rules pointers to these fields, so
// the object has to outlive the parsing that writes through them.
struct SaveOptions {
    StorageChoice storage;
    SaveSettings settings;
    int64_t jobs = 0;
};

std::vector<OptionRule> saveOptions(HostContext& host, SaveOptions* s) {
    std::vector<OptionRule> rules = storageOptions(&s->storage);
    rules.push_back(bitsOption(&s->settings.bits,
                               "bits per pixel of the file; by default grey 8, grey+alpha 32, RGB 24, RGBA 32. Grey "
                               "becomes RGB by repeating the sample, colour becomes grey by its luma, a missing "
                               "alpha is 255"));
    rules.push_back(flagOption("bottom-up", 0, &s->settings.bottomUp,
                               "hand the module a bitmap whose first row in memory is the bottom row (Orientation "
                               "4); the default is top row first"));
    rules.push_back(jobsOption(&s->jobs, "cores the save may use, as for load and convert; every step of a save runs "
                                         "on one (the decoders of PNG and JPEG read one stream, and the module writes "
                                         "plane by plane), so the option changes nothing yet"));
    return withCommonOptions(host, std::move(rules));
}

std::string saveHelp() {
    // The host and options here only serve to build the rules for their help texts; nothing is
    // parsed into them, and the module is not asked for.
    HostContext host;
    SaveOptions options;
    return commandHelp(
        "save IN OUT",
        "Reads IN (" + readableFormats(false) +
            ", or an SGI file through the module: the format is found from its first bytes; grey, grey+alpha, "
            "RGB or RGBA; 16-bit samples are rounded to 8 bits; of a file with several pages the first is read) "
            "and writes it with fltSave as the SGI file OUT. IN '-' reads standard input; OUT '-' writes to "
            "standard output (the file is made in full first). OUT is written under a temporary name beside it "
            "and takes its name only once the save succeeded; it may not be IN, and its extension may not name "
            "another format (" +
            extensionsOf(FormatId::Sgi) + " or any other is fine).",
        saveOptions(host, &options));
}

// The checks run in order of cost: the command line first, then whether the output is the input,
// then the output's extension, and only after these the module is asked for. Mistakes in the
// command line return through usageError, while everything that fails later returns EXIT_FAILED.
int runSave(HostContext& host, const CommandArgs& args) {
    SaveOptions options;
    // References, not copies: parseCommand fills options two lines below, and they must show what
    // it stored.
    const StorageChoice& storage = options.storage;
    SaveSettings& settings = options.settings;
    ParsedCommand parsed = parseCommand(args, saveOptions(host, &options));
    if (parsed.help) return printHelp(saveHelp());
    if (!parsed.error.empty()) return usageError("save", parsed.error);
    if (storage.rle && storage.plain) return usageError("save", "--rle and --plain contradict each other");
    if (parsed.operands.size() != 2) return usageError("save", "save needs IN and OUT");
    const std::string& inName = parsed.operands[0];
    const std::string& outName = parsed.operands[1];
    // Before anything else: saving a file over itself loses it, whatever its name says.
    if (outName != "-" && inputFacts(inName).identity == factsOf(resolvedOutputPath(outName)).identity) {
        reportFailure(outName, "output is the input");
        return EXIT_FAILED;
    }
    // An extension that no format claims gives null and passes, as SGI's own does. A name that
    // belongs to another format is refused, and the hint to use load is added only if that format
    // has a writer in this build.
    const PictureFormat* named = formatForExtension(extensionOf(outName));
    if (named && named->id != FormatId::Sgi) {
        std::string hint = named->makeWriter ? std::string(": use sgihost load to write ") + named->title : "";
        return usageError("save", "'" + quotedName(outName) + "' names a " + named->title + " file, not an SGI file" + hint);
    }
    // Plain is the result when neither flag is given, so --plain matters only to the contradiction
    // check above.
    settings.format = storage.rle ? SGI_FORMAT_RLE : SGI_FORMAT_PLAIN;
    // Copied only now, after parsing, because the common options were built around this host.
    settings.maxPixels = host.maxPixels;
    const FilterModule* module = host.module();
    if (!module) return EXIT_FAILED;

    InputSet inputs;
    // The same identity that was compared above, passed on so that saveToSgi knows the input as a
    // file and not only by its name.
    inputs.add(inputFacts(inName).identity);
    IoResult saved = saveToSgi(*module, inName, inputs, outName, settings);
    if (!saved.ok) {
        // The result says which file failed, so the report need not assume that it was IN or OUT.
        reportFailure(saved.file, saved.message);
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

}  // namespace

const Command kSaveCommand = {"save", "save IN OUT             write a picture of another format as an SGI file",
                              saveHelp, true, runSave};

}  // namespace sgihost
