// load: an SGI file through the module to a picture of another format. The
// rows go to the writer as the module hands them over, top row first, so
// the host holds one row whatever the picture's size.
#include <stdio.h>

#include <string>

#include "hosts/sgihost/commands/command.h"
#include "hosts/common/files/inputs.h"
#include "hosts/sgihost/jobs/load_to_picture.h"
#include "hosts/common/files/output_file.h"
#include "hosts/sgihost/formats/picture_formats.h"
#include "hosts/sgihost/formats/work_share.h"
#include "hosts/common/module/sgi_loading.h"

namespace sgihost {

namespace {

// bits and jobs stay 0 when their options are not given, and 0 is then what runLoad passes on.
struct LoadSettings {
    int32_t bits = 0;
    int64_t jobs = 0;
    WriteOptions write;
    std::string to;
};

// The rules hold pointers into *s, the write options among them, so *s must outlive the parse.
std::vector<OptionRule> loadOptions(HostContext& host, LoadSettings* s) {
    return withCommonOptions(
        host, {bitsOption(&s->bits, "bits per pixel asked of the module, 8 (grey), 24 (RGB) or 32 (RGBA), which it "
                                    "fits the file's planes to; by default 8 for one plane, 24 for three, 32 for "
                                    "two, four or more (a grey file with alpha is written as grey and alpha where "
                                    "the format holds that)"),
               described({"to", 0, true,
                          [s](const std::string& v, std::string*) {
                              // Any text is taken here; runLoad hands it to chooseLoadOutput,
                              // which can still refuse it as a usage error.
                              s->to = v;
                              return true;
                          }},
                         "EXT", "the output format by extension, one of those above, whatever OUT's name"),
               pngLevelOption(&s->write), jpegQualityOption(&s->write), jpegSamplingOption(&s->write),
               jobsOption(&s->jobs, "cores the writer may use (a PNG's bands are deflated side by side; the other "
                                    "formats write on one); default every core")});
}

std::string loadHelp() {
    // These two exist only for the option rules to point at while the help text is put together.
    HostContext host;
    LoadSettings settings;
    return commandHelp("load FILE OUT",
                       "Decodes the SGI file FILE with fltLoad and writes OUT, top row first, in the format its "
                       "extension names: " +
                           writableExtensionsDescribed() +
                           ". FILE '-' reads standard input; OUT '-' writes PAM to standard output (or what --to "
                           "says). OUT is written under a temporary name beside it and takes its name only once "
                           "complete; it may not be FILE.",
                       loadOptions(host, &settings));
}

int runLoad(HostContext& host, const CommandArgs& args) {
    LoadSettings settings;
    ParsedCommand parsed = parseCommand(args, loadOptions(host, &settings));
    if (parsed.help) return printHelp(loadHelp());
    if (!parsed.error.empty()) return usageError("load", parsed.error);
    if (parsed.operands.size() != 2) return usageError("load", "load needs FILE and OUT");
    const std::string& name = parsed.operands[0];
    const std::string& outName = parsed.operands[1];
    LoadOutputKind kind;
    // The format is chosen before the module is loaded, so a name or --to that cannot be written
    // exits with 2 without the cost of a load.
    IoResult chosen = chooseLoadOutput(outName, settings.to, &kind);
    if (!chosen.ok) return usageError("load", chosen.message);
    const FilterModule* module = host.module();
    if (!module) return EXIT_FAILED;

    InputSet inputs;
    // OUT may not be FILE, so the input goes along in the set, by its identity rather than by the
    // name it was given.
    inputs.add(inputFacts(name).identity);
    // The order of these lines matters: atWork is given the address of cores, and locals are
    // destroyed in reverse order, so it is gone before cores is. The write options only borrow the
    // share, which therefore has to last until loadToPicture returns.
    WorkShare cores(coresFor(settings.jobs));
    WorkShare::Member atWork(&cores);
    settings.write.share = &cores;
    IoResult loaded =
        loadToPicture(*module, name, inputs, outName, kind, settings.bits, settings.write, host.maxPixels);
    if (!loaded.ok) {
        // A load deals with two files, and either can fail; the result says which one, so the
        // report names that file rather than always the input.
        reportFailure(loaded.file, loaded.message);
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

}  // namespace

const Command kLoadCommand = {"load", "load FILE OUT           decode an SGI file to a picture of another format",
                              loadHelp, true, runLoad};

}  // namespace sgihost
