// save: a picture of any format the host reads, written by the module as an
// SGI file.
#include <string>

#include "sgihost/commands/command.h"
#include "sgihost/files/inputs.h"
#include "sgihost/formats/picture_formats.h"
#include "sgihost/jobs/save_to_sgi.h"
#include "sgihost/files/system_files.h"

namespace sgihost {

namespace {

// The readable formats and the SGI extensions are asked of the format table, while the option
// texts and their defaults are literals to be kept in step with the rules in runSave.
std::string saveHelp() {
    return "usage: sgihost save IN OUT [--rle | --plain] [--bits 8|24|32] [--bottom-up]\n"
           "                   [--max-pixels N] [-q]\n"
           "\n" +
           wrapText("Reads IN (" + readableFormats(false) +
                    ", or an SGI file through the module: the format is found from its first bytes; grey, "
                    "grey+alpha, RGB or RGBA; 16-bit samples are rounded to 8 bits; of a file with several pages "
                    "the first is read) and writes it with fltSave as the SGI file OUT. IN '-' reads standard "
                    "input; OUT '-' writes to standard output (the file is made in full first). OUT is written "
                    "under a temporary name beside it and takes its name only once the save succeeded; it may "
                    "not be IN, and its extension may not name another format (" +
                    extensionsOf(FormatId::Sgi) + " or any other is fine).") +
           "\n"
           "  --plain         verbatim storage (format 142), the default: every SGI\n"
           "                  reader opens these files\n"
           "  --rle           run-length storage (format 143): smaller files, which\n"
           "                  ImageMagick and OpenImageIO read, but not readers that\n"
           "                  want every row to end with a zero count (netpbm,\n"
           "                  GraphicsMagick, Pillow)\n"
           "  --bits B        bits per pixel of the file; by default grey 8, grey+alpha\n"
           "                  32, RGB 24, RGBA 32. Grey becomes RGB by repeating the\n"
           "                  sample, colour becomes grey by its luma, a missing alpha\n"
           "                  is 255\n"
           "  --bottom-up     hand the module a bitmap whose first row in memory is the\n"
           "                  bottom row (Orientation 4); the default is top row first\n"
           "  --max-pixels N  refuse pictures of more pixels; default 268435456\n"
           "                  (16384 x 16384), 0 for no limit\n"
           "  -q, --quiet     no warnings (what the file loses of the input)\n"
           "  --module P      the module to load\n";
}

// Checks run from the command line to the files and then to the module: options, operands, OUT
// against IN, OUT's extension. Only when all of them pass is the module asked for and the job
// started.
int runSave(HostContext& host, const CommandArgs& args) {
    StorageChoice storage;
    SaveSettings settings;
    // These rules point into storage and settings, which parsing fills in; both have to outlive
    // the parseCommand call.
    std::vector<OptionRule> rules = storageOptions(&storage);
    rules.push_back(bitsOption(&settings.bits));
    rules.push_back(flagOption("bottom-up", 0, &settings.bottomUp));
    ParsedCommand parsed = parseCommand(args, withCommonOptions(host, std::move(rules)));
    if (parsed.help) return printHelp(saveHelp());
    if (!parsed.error.empty()) return usageError("save", parsed.error);
    // Each flag has its own field, so giving both can still be seen here, whatever their order.
    if (storage.rle && storage.plain) return usageError("save", "--rle and --plain contradict each other");
    if (parsed.operands.size() != 2) return usageError("save", "save needs IN and OUT");
    const std::string& inName = parsed.operands[0];
    const std::string& outName = parsed.operands[1];
    // Before anything else: saving a file over itself loses it, whatever its name says.
    if (outName != "-" && inputFacts(inName).identity == factsOf(resolvedOutputPath(outName)).identity) {
        // Reached for the same name, but also for a hard or symbolic link to IN, since identities
        // are compared and not names. Identities that are not known never compare equal, so they
        // do not stop the save here.
        reportFailure(outName, "output is the input");
        return EXIT_FAILED;
    }
    // Null for an extension the table does not know, which is accepted: "out.dat" passes, while
    // "out.png" is refused if the table has PNG.
    const PictureFormat* named = formatForExtension(extensionOf(outName));
    if (named && named->id != FormatId::Sgi) {
        // The hint to use load is given only for formats the host can write; one without a writer
        // gets the bare message.
        std::string hint = named->makeWriter ? std::string(": use sgihost load to write ") + named->title : "";
        return usageError("save", "'" + outName + "' names a " + named->title + " file, not an SGI file" + hint);
    }
    // With both flags together already refused, rle alone decides, and giving neither flag means
    // plain.
    settings.format = storage.rle ? SGI_FORMAT_RLE : SGI_FORMAT_PLAIN;
    settings.maxPixels = host.maxPixels;
    const FilterModule* module = host.module();
    if (!module) return EXIT_FAILED;

    InputSet inputs;
    // The job gets IN's identity as well, so that the output can be checked again when it is
    // opened.
    inputs.add(inputFacts(inName).identity);
    IoResult saved = saveToSgi(*module, inName, inputs, outName, settings);
    if (!saved.ok) {
        // The failure may concern IN or OUT, and saved.file carries the one it is about.
        reportFailure(saved.file, saved.message);
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

}  // namespace

const Command kSaveCommand = {"save", "save IN OUT             write a picture of another format as an SGI file",
                              saveHelp, true, runSave};

}  // namespace sgihost
