// load: an SGI file through the module to a picture of another format. The
// rows go to the writer as the module hands them over, top row first, so
// the host holds one row whatever the picture's size.
#include <stdio.h>

#include <string>

#include "sgihost/commands/command.h"
#include "sgihost/files/inputs.h"
#include "sgihost/jobs/load_to_picture.h"
#include "sgihost/files/output_file.h"
#include "sgihost/formats/picture_formats.h"
#include "sgihost/module/sgi_loading.h"

namespace sgihost {

namespace {

// The list of writable formats comes from writableExtensionsDescribed(), but option names, ranges
// and defaults are plain text here. Nothing ties them to the rules that runLoad passes to the
// parser, so a changed default has to be changed in both places.
std::string loadHelp() {
    return "usage: sgihost load FILE OUT [--bits 8|24|32] [--to EXT] [--png-level N]\n"
           "                   [--quality N] [--max-pixels N] [-q]\n"
           "\n" +
           wrapText("Decodes the SGI file FILE with fltLoad and writes OUT, top row first, in the format its "
                    "extension names: " +
                    writableExtensionsDescribed() +
                    ". FILE '-' reads standard input; OUT '-' writes PAM to standard output (or what --to says). "
                    "OUT is written under a temporary name beside it and takes its name only once complete; it "
                    "may not be FILE.") +
           "\n"
           "  --bits B        bits per pixel asked of the module, 8 (grey), 24 (RGB)\n"
           "                  or 32 (RGBA), which it fits the file's planes to; by\n"
           "                  default 8 for one plane, 24 for three, 32 for two, four\n"
           "                  or more (a grey file with alpha is written as grey and\n"
           "                  alpha where the format holds that)\n"
           "  --to EXT        the output format by extension, one of those above,\n"
           "                  whatever OUT's name\n"
           "  --png-level N   zlib level of PNG output, 0 (stored) to 9 (smallest);\n"
           "                  default 4\n"
           "  --quality N     JPEG quality, 1 to 100; default 90\n"
           "  --max-pixels N  refuse pictures of more pixels, before decoding;\n"
           "                  default 268435456 (16384 x 16384), 0 for no limit\n"
           "  -q, --quiet     no warnings (what the output loses: 16-bit samples\n"
           "                  reduced, alpha dropped or added, colour made grey)\n"
           "  --module P      the module to load\n";
}

// Settles everything the command line can get wrong before asking for the module, so a mistyped
// call ends as a usage error without needing one. Failures after that point return EXIT_FAILED.
int runLoad(HostContext& host, const CommandArgs& args) {
    int32_t bits = 0;
    WriteOptions write;
    std::string to;
    // The option rules hold pointers and references to bits, write and to, and parsing fills those
    // locals in. They must therefore be declared before this call and be read only after it.
    ParsedCommand parsed = parseCommand(
        args, withCommonOptions(host, {bitsOption(&bits), pngLevelOption(&write), jpegQualityOption(&write),
                                       {"to", 0, true, [&to](const std::string& v, std::string*) {
                                            // Any text is accepted at this point; chooseLoadOutput
                                            // judges it later, together with OUT's name.
                                            to = v;
                                            return true;
                                        }}}));
    // Help comes before the error and the operand count, so "load --help" works without FILE and
    // OUT.
    if (parsed.help) return printHelp(loadHelp());
    if (!parsed.error.empty()) return usageError("load", parsed.error);
    if (parsed.operands.size() != 2) return usageError("load", "load needs FILE and OUT");
    const std::string& name = parsed.operands[0];
    const std::string& outName = parsed.operands[1];
    // Has no value until chooseLoadOutput succeeds, and is not read before that has been checked.
    LoadOutputKind kind;
    IoResult chosen = chooseLoadOutput(outName, to, &kind);
    if (!chosen.ok) return usageError("load", chosen.message);
    const FilterModule* module = host.module();
    if (!module) return EXIT_FAILED;

    InputSet inputs;
    // Recorded before any output is opened, so that OUT can be compared with FILE by identity. For
    // "-" it is the identity of whatever standard input is connected to.
    inputs.add(inputFacts(name).identity);
    IoResult loaded = loadToPicture(*module, name, inputs, outName, kind, bits, write, host.maxPixels);
    if (!loaded.ok) {
        // The job reads one file and writes another, so the result itself says which of the two
        // failed.
        reportFailure(loaded.file, loaded.message);
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

}  // namespace

const Command kLoadCommand = {"load", "load FILE OUT           decode an SGI file to a picture of another format",
                              loadHelp, true, runLoad};

}  // namespace sgihost
