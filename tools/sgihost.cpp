// sgihost: a command-line host for the SGI filter module. It loads the module
// at run time, as the host toolkit does, and reaches it only through its
// three entry points and the records of the host boundary.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/filter_module.h"
#include "tools/host_context.h"
#include "tools/image_files.h"
#include "tools/module_library.h"
#include "sgi_version.h"

namespace sgihost {

namespace {

// Printed on standard output by "help" and a bare "--help", and on standard error when no command
// is named. The list of commands is repeated by hand in run's dispatch and, apart from convert, in
// helpFor, so a new command has to be added in those places too.
const char kOverview[] =
    "usage: sgihost COMMAND [OPTIONS] OPERANDS...\n"
    "\n"
    "A host for the SGI filter module: it loads the module at run time and\n"
    "speaks to it only through fltInfo, fltLoad and fltSave.\n"
    "\n"
    "commands:\n"
    "  info FILE...            describe SGI files\n"
    "  load FILE OUT           decode an SGI file to PNG, PAM, PGM or PPM\n"
    "  save IN OUT             write a PNG, PAM or PNM picture as an SGI file\n"
    "  convert -o DIR FILE...  convert many files, on several threads\n"
    "  compare A B             compare the pixels of two pictures\n"
    "  demo-picture OUT        draw the demo's test picture\n"
    "  help [COMMAND]          this text, or a command's\n"
    "  version                 the version, and which module file is loaded\n"
    "\n"
    "'sgihost COMMAND --help' describes a command. Options may come before or\n"
    "after the operands. Every command takes --module PATH, the module to load;\n"
    "without it, $SGIHOST_MODULE, else the module beside the sgihost executable.\n"
    "\n"
    "'sgihost --version' prints the version and the module file it loads.\n"
    "\n"
    "exit status: 0 done, 1 something failed, 2 usage error\n";

// The JSON keys named here are the ones runInfo writes into its line, in the same order. Scripts
// may read them, so a key renamed there must be renamed here as well.
const char kInfoHelp[] =
    "usage: sgihost info [--json] FILE...\n"
    "\n"
    "Probes each file with fltInfo and prints one line per file: its name,\n"
    "verbatim or RLE, width x height, bits per pixel and data size.\n"
    "\n"
    "  --json       one JSON object per line instead: File, Result and, for SGI\n"
    "               files, Format, Width, Height, BitsPerPixel, DataSize,\n"
    "               Compression, Orientation, ChannelOrder; Error otherwise\n"
    "  --module P   the module to load\n"
    "\n"
    "Exits with 1 when any file is not a readable SGI file.\n";

// The range of --png-level and the three depths of --bits repeat the limits checked in
// pngLevelOption and bitsOption; change both together.
const char kLoadHelp[] =
    "usage: sgihost load FILE OUT [--bits 8|24|32] [--png-level N]\n"
    "\n"
    "Decodes the SGI file FILE with fltLoad and writes OUT, top row first, as\n"
    "the extension says: .png, .pam, .pgm (grey) or .ppm (RGB). OUT '-' writes\n"
    "PAM to standard output.\n"
    "\n"
    "  --bits B       bits per pixel asked of the module, 8 (grey), 24 (RGB) or\n"
    "                 32 (RGBA), which it fits the file's planes to; by default\n"
    "                 8 for one plane, 24 for three, 32 for two, four or more\n"
    "  --png-level N  zlib level of PNG output, 0 (stored) to 9 (smallest);\n"
    "                 1 and 2 also filter each row the one fast way and match\n"
    "                 runs only; default zlib's own (6)\n"
    "  --module P     the module to load\n";

// The default of --rle comes from the initial value of format in runSave, and the default depths
// come from saveBitsFor, so this text must follow those two.
const char kSaveHelp[] =
    "usage: sgihost save IN OUT [--rle | --plain] [--bits 8|24|32] [--bottom-up]\n"
    "\n"
    "Reads IN (PNG, PAM, or PNM: grey, grey+alpha, RGB or RGBA; 16-bit\n"
    "samples are rounded to 8 bits; an SGI file is read through the module)\n"
    "and writes it with fltSave as the SGI file OUT.\n"
    "\n"
    "  --rle        run-length storage (format 143), the default\n"
    "  --plain      verbatim storage (format 142)\n"
    "  --bits B     bits per pixel of the file; by default grey 8, grey+alpha 32,\n"
    "               RGB 24, RGBA 32. Grey becomes RGB by repeating the sample,\n"
    "               colour becomes grey by its luma, a missing alpha is 255\n"
    "  --bottom-up  hand the module a bitmap whose first row in memory is the\n"
    "               bottom row (Orientation 4); the default is top row first\n"
    "  --module P   the module to load\n";

const char kCompareHelp[] =
    "usage: sgihost compare A B [--channels rgb|rgba]\n"
    "\n"
    "Compares the pixels of two pictures of any kind sgihost reads (SGI files\n"
    "through the module). Both are taken as RGBA: grey repeats into RGB, a\n"
    "missing alpha is 255. Exits with 0 when they are the same, 1 when not.\n"
    "\n"
    "  --channels rgb   compare red, green and blue only\n"
    "  --channels rgba  compare all four (the default)\n"
    "  --module P       the module to load\n";

// The default size and the limits repeat numbers in runDemoPicture, where width and height start
// at 640 and 480 and the option's handler checks the range.
const char kDemoPictureHelp[] =
    "usage: sgihost demo-picture OUT [--size WxH]\n"
    "\n"
    "Draws an RGBA test picture, a smooth gradient with sharp shapes and a\n"
    "half-transparent region, as OUT (.png, .pam, or '-' for PAM on standard\n"
    "output).\n"
    "\n"
    "  --size WxH   its size, 1x1 to 32767x32767; default 640x480\n";

const char kVersionHelp[] =
    "usage: sgihost version [--module P]    (or sgihost --version)\n"
    "\n"
    "Prints sgihost's version and the module file it loads, and loads it:\n"
    "exits with 1 when the module cannot be loaded.\n"
    "\n"
    "  --module P   the module to load\n";

// Returns the exit status as well as printing, so a command can end with "return usageError(...)".
// A null command points the user at the general help, for errors found before a command is known,
// such as a misspelt name.
int usageError(const char* command, const std::string& message) {
    fprintf(stderr, "sgihost: %s\n", message.c_str());
    if (command)
        fprintf(stderr, "see 'sgihost %s --help'\n", command);
    else
        fprintf(stderr, "see 'sgihost --help'\n");
    return EXIT_USAGE;
}

int printHelp(const char* text) {
    fputs(text, stdout);
    return EXIT_DONE;
}

// The third field of a rule says whether the option takes a value: true here, false for a flag
// such as --json. The handler writes through a reference to host, so host must outlive the rule.
// The path has to be set before a command calls host.module(), which is why the commands parse
// their options first.
OptionRule moduleOption(HostContext& host) {
    return {"module", 0, true, [&host](const std::string& v, std::string*) {
                host.setModulePath(v);
                return true;
            }};
}

// The handler keeps the pointer and writes to it during parseCommand, so *bits must still exist
// then. Callers start it at 0, which stands for "not given" and cannot clash with an accepted
// value.
OptionRule bitsOption(int32_t* bits) {
    return {"bits", 0, true, [bits](const std::string& v, std::string* why) {
                long n = 0;
                // The range alone would let through depths between the three allowed ones: 16 lies
                // within 8 to 32 but is refused by the second test. On refusal *bits keeps its old
                // value and *why holds the accepted values for the message.
                if (!parseInteger(v, 8, 32, &n) || (n != 8 && n != 24 && n != 32)) {
                    *why = "8, 24 or 32";
                    return false;
                }
                *bits = static_cast<int32_t>(n);
                return true;
            }};
}

// Leaves *level untouched unless the value is accepted, so the -1 set by WriteOptions survives
// when the option is absent and zlib's default applies.
OptionRule pngLevelOption(int* level) {
    return {"png-level", 0, true, [level](const std::string& v, std::string* why) {
                long n = 0;
                if (!parseInteger(v, 0, 9, &n)) {
                    *why = "0 to 9";
                    return false;
                }
                *level = static_cast<int>(n);
                return true;
            }};
}

// Builds a quoted JSON string from text, which must be non-null and end in a zero byte. For
// example, the three characters a"b come out as "a\"b" with the outer quotes included.
std::string jsonString(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        // Where plain char is signed, bytes from 0x80 up would be negative and pass the test for
        // control characters below. The unsigned copy keeps them out of that branch.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            // Bytes from 0x80 up are copied as they stand, so a UTF-8 name keeps its multi-byte
            // characters whole.
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Probes the files in the order given and carries on after a failure, so one bad file does not
// hide the results of the others. The exit status still remembers that something failed.
int runInfo(HostContext& host, const std::vector<std::string>& args) {
    bool json = false;
    ParsedCommand parsed = parseCommand(args, {{"json", 0, false,
                                                [&json](const std::string&, std::string*) {
                                                    json = true;
                                                    return true;
                                                }},
                                               moduleOption(host)});
    // Help is tested before the error and the operand count, so "info --help" works without a
    // FILE. The module is asked for after these checks, so help and usage errors do not depend on
    // a module being found.
    if (parsed.help) return printHelp(kInfoHelp);
    if (!parsed.error.empty()) return usageError("info", parsed.error);
    if (parsed.operands.empty()) return usageError("info", "info needs at least one FILE");
    const FilterModule* module = host.module();
    if (!module) return EXIT_FAILED;
    int status = EXIT_DONE;
    for (const std::string& file : parsed.operands) {
        // Made afresh and zeroed for each file, so fields from the previous probe cannot show up
        // in this one's line.
        FileInfo info{};
        Outcome outcome = module->probe(file, &info);
        if (!outcome.ok) {
            // The failure is reported in both output modes. With --json the file also gets its own
            // line, holding Result and Error; in plain mode nothing is printed on standard output
            // for it.
            reportFailure(file, outcome.message);
            status = EXIT_FAILED;
        }
        if (json) {
            // The closing brace is left to the printf below, because the members after Result
            // depend on the outcome. The file name goes through jsonString, since it may hold
            // quotes, backslashes or control characters.
            std::string line = "{\"File\":" + jsonString(file.c_str()) + ",\"Result\":" + std::to_string(outcome.result);
            if (outcome.ok) {
                line += ",\"Format\":" + std::to_string(info.Format) + ",\"Width\":" + std::to_string(info.Width) +
                        ",\"Height\":" + std::to_string(info.Height) +
                        ",\"BitsPerPixel\":" + std::to_string(info.BitsPerPixel) +
                        ",\"DataSize\":" + std::to_string(info.DataSize) +
                        ",\"Compression\":" + jsonString(info.Compression) +
                        ",\"Orientation\":" + std::to_string(info.Orientation) +
                        ",\"ChannelOrder\":" + std::to_string(info.ChannelOrder);
            } else {
                line += ",\"Error\":" + jsonString(resultMeaning(outcome.result, true));
            }
            printf("%s}\n", line.c_str());
        } else if (outcome.ok) {
            // A format that is neither of the two known constants is printed by its number rather
            // than passed off as one of them.
            std::string storage = info.Format == SGI_RLE     ? "RLE"
                                  : info.Format == SGI_PLAIN ? "verbatim"
                                                             : "format " + std::to_string(info.Format);
            printf("%s: %s, %d x %d, %d bits per pixel, %u bytes\n", file.c_str(), storage.c_str(), info.Width,
                   info.Height, info.BitsPerPixel, info.DataSize);
        }
    }
    // Standard output may be buffered, so a full disk or closed pipe can first show itself at this
    // flush. Without the check, the command could report success for lines that were not written.
    if (fflush(stdout) != 0) {
        fprintf(stderr, "sgihost: cannot write to standard output\n");
        return EXIT_FAILED;
    }
    return status;
}

int runLoad(HostContext& host, const std::vector<std::string>& args) {
    int32_t bits = 0;
    WriteOptions write;
    ParsedCommand parsed = parseCommand(args, {bitsOption(&bits), pngLevelOption(&write.pngLevel), moduleOption(host)});
    if (parsed.help) return printHelp(kLoadHelp);
    if (!parsed.error.empty()) return usageError("load", parsed.error);
    if (parsed.operands.size() != 2) return usageError("load", "load needs FILE and OUT");
    const std::string& file = parsed.operands[0];
    const std::string& out = parsed.operands[1];
    // The output kind is settled before the module is loaded and the file decoded, so a name with
    // an unusable extension is refused without that work and without touching the output.
    OutputKind kind = outputKindFor(out);
    if (kind == OutputKind::Unknown)
        return usageError("load", "cannot tell the kind of '" + out + "': name it .png, .pam, .pgm or .ppm, or '-'");
    const FilterModule* module = host.module();
    if (!module) return EXIT_FAILED;
    Image image;
    // Bits is still 0 when --bits was not given, which leaves the depth to be chosen from the
    // file's planes.
    Outcome outcome = loadSgi(*module, file, bits, &image);
    if (!outcome.ok) {
        reportFailure(file, outcome.message);
        return EXIT_FAILED;
    }
    // The message in IoResult carries no file name, so it is added here. "-" is spelt out as
    // "standard output", which reads better in an error than a lone dash.
    IoResult written = writePicture(out, kind, image, write);
    if (!written.ok) {
        reportFailure(out == "-" ? "standard output" : out, written.message);
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

// Makes a flag that stores a fixed value. The format and the pointer are copied into the handler,
// but the write reaches the caller's variable. --rle and --plain share one target, so when both
// are given the handler run last decides.
OptionRule storageOption(const char* name, int32_t format, int32_t* target) {
    return {name, 0, false, [format, target](const std::string&, std::string*) {
                *target = format;
                return true;
            }};
}

// Reads the whole input into an Image first and hands it to the module afterwards, so a failed
// read ends the command before the module is asked to write the output.
int runSave(HostContext& host, const std::vector<std::string>& args) {
    int32_t format = SGI_RLE, bits = 0;
    bool bottomUp = false;
    ParsedCommand parsed = parseCommand(
        args, {storageOption("rle", SGI_RLE, &format), storageOption("plain", SGI_PLAIN, &format), bitsOption(&bits),
               {"bottom-up", 0, false,
                [&bottomUp](const std::string&, std::string*) {
                    bottomUp = true;
                    return true;
                }},
               moduleOption(host)});
    if (parsed.help) return printHelp(kSaveHelp);
    if (!parsed.error.empty()) return usageError("save", parsed.error);
    if (parsed.operands.size() != 2) return usageError("save", "save needs IN and OUT");
    const std::string& in = parsed.operands[0];
    const std::string& out = parsed.operands[1];
    const FilterModule* module = host.module();
    if (!module) return EXIT_FAILED;
    Image image;
    // bottomUp fixes the order of rows in memory at reading time. The picture looks the same
    // either way; what changes is the layout of the bitmap the module receives.
    Outcome read = readAnyPicture(*module, in, 0, bottomUp, &image);
    if (!read.ok) {
        reportFailure(in, read.message);
        return EXIT_FAILED;
    }
    // The depth is chosen after reading because its default depends on the channels found: grey
    // with alpha has two and is saved at 32 bits, while plain grey is saved at 8. A depth given
    // with --bits overrides that.
    Outcome saved = module->save(image, out, format, bits ? bits : saveBitsFor(image.channels));
    if (!saved.ok) {
        reportFailure(out, saved.message);
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

// The result of the comparison goes to standard output, while failures to read go through
// reportFailure. Both a difference and a failed read exit with EXIT_FAILED, so a script cannot
// tell them apart by the status.
int runCompare(HostContext& host, const std::vector<std::string>& args) {
    // How many leading bytes of a four-byte pixel count: 3 leaves out the alpha byte, which comes
    // last.
    int32_t channelsCompared = 4;
    ParsedCommand parsed = parseCommand(args, {{"channels", 0, true,
                                                [&channelsCompared](const std::string& v, std::string* why) {
                                                    if (v == "rgb" || v == "rgba") {
                                                        channelsCompared = v == "rgb" ? 3 : 4;
                                                        return true;
                                                    }
                                                    *why = "rgb or rgba";
                                                    return false;
                                                }},
                                               moduleOption(host)});
    if (parsed.help) return printHelp(kCompareHelp);
    if (!parsed.error.empty()) return usageError("compare", parsed.error);
    if (parsed.operands.size() != 2) return usageError("compare", "compare needs A and B");
    const FilterModule* module = host.module();
    if (!module) return EXIT_FAILED;
    Image pictures[2];
    for (int i = 0; i < 2; ++i) {
        Image read;
        Outcome outcome = readAnyPicture(*module, parsed.operands[i], 0, false, &read);
        if (!outcome.ok) {
            reportFailure(parsed.operands[i], outcome.message);
            return EXIT_FAILED;
        }
        // Bringing both pictures to four channels lets a grey file be compared with an RGBA one,
        // and fixes the pixel size at 4 bytes, which the offsets 4 * x below rely on.
        pictures[i] = convertChannels(read, 4);
    }
    const std::string& a = parsed.operands[0];
    const std::string& b = parsed.operands[1];
    const Image &pa = pictures[0], &pb = pictures[1];
    // This has to come before the pixel loop, which uses pa's height, width and row size for both
    // pictures and would read outside pb if it were smaller.
    if (pa.width != pb.width || pa.height != pb.height) {
        printf("%s (%d x %d) and %s (%d x %d) differ in size\n", a.c_str(), pa.width, pa.height, b.c_str(), pb.width,
               pb.height);
        return EXIT_FAILED;
    }
    uint64_t differing = 0;
    int32_t firstX = -1, firstY = -1;
    for (int32_t y = 0; y < pa.height; ++y) {
        const uint8_t *ra = pa.row(y), *rb = pb.row(y);
        // A shortcut for equal rows. It compares alpha as well even under --channels rgb, which
        // cannot give a wrong answer: a row differing in alpha alone goes on to the pixel loop,
        // where the three-byte test counts nothing.
        if (memcmp(ra, rb, pa.rowBytes()) == 0) continue;
        for (int32_t x = 0; x < pa.width; ++x)
            if (memcmp(ra + 4 * x, rb + 4 * x, static_cast<size_t>(channelsCompared)) != 0) {
                // The count is tested before it is raised, so the position is stored for the first
                // difference alone. If pixels (2, 0) and (0, 1) differ, the count ends at 2 and
                // the stored position stays x 2, y 0.
                if (differing++ == 0) firstX = x, firstY = y;
            }
    }
    const char* which = channelsCompared == 3 ? "RGB" : "RGBA";
    if (differing == 0) {
        printf("%s and %s: same %s pixels (%d x %d)\n", a.c_str(), b.c_str(), which, pa.width, pa.height);
        return EXIT_DONE;
    }
    // Reached only when differing is above zero, so firstX and firstY no longer hold their
    // starting -1.
    const uint8_t* pxa = pa.row(firstY) + 4 * firstX;
    const uint8_t* pxb = pb.row(firstY) + 4 * firstX;
    // All four channels are printed even when RGB alone was compared. Width and height are widened
    // before they are multiplied, because the product of two 32-bit sizes may not fit in 32 bits:
    // 65535 x 65535 is 4294836225.
    printf("%s and %s: %llu of %llu pixels differ in %s; the first at x %d, y %d from the top: %u %u %u %u against "
           "%u %u %u %u\n",
           a.c_str(), b.c_str(), static_cast<unsigned long long>(differing),
           static_cast<unsigned long long>(pa.width) * static_cast<unsigned long long>(pa.height), which, firstX,
           firstY, pxa[0], pxa[1], pxa[2], pxa[3], pxb[0], pxb[1], pxb[2], pxb[3]);
    return EXIT_FAILED;
}

int runDemoPicture(const std::vector<std::string>& args) {
    long width = 640, height = 480;
    ParsedCommand parsed = parseCommand(
        args, {{"size", 0, true, [&width, &height](const std::string& v, std::string* why) {
                    // The value is split at its first "x": "640x480" gives position 3, so "640" is
                    // read as the width and "480" as the height. The npos test must come first,
                    // since without an "x" there is no second part to take.
                    size_t x = v.find('x');
                    if (x == std::string::npos || !parseInteger(v.substr(0, x), 1, 32767, &width) ||
                        !parseInteger(v.substr(x + 1), 1, 32767, &height)) {
                        *why = "WxH, each 1 to 32767";
                        return false;
                    }
                    return true;
                }}});
    if (parsed.help) return printHelp(kDemoPictureHelp);
    if (!parsed.error.empty()) return usageError("demo-picture", parsed.error);
    if (parsed.operands.size() != 1) return usageError("demo-picture", "demo-picture needs OUT");
    const std::string& out = parsed.operands[0];
    OutputKind kind = outputKindFor(out);
    // The picture is RGBA and its half-transparent region is part of the test, so the two kinds
    // that cannot hold alpha are refused along with unknown names.
    if (kind != OutputKind::Png && kind != OutputKind::Pam)
        return usageError("demo-picture", "name OUT .png or .pam, or '-'");
    // The casts lose nothing, as both numbers are either the defaults or were held to 1 to 32767
    // by the option's handler.
    Image picture = drawDemoPicture(static_cast<int32_t>(width), static_cast<int32_t>(height));
    IoResult written = writePicture(out, kind, picture, WriteOptions());
    if (!written.ok) {
        reportFailure(out == "-" ? "standard output" : out, written.message);
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

// The tool's version, and the module it loads with the options given.
int runVersion(HostContext& host, const std::vector<std::string>& args) {
    // When the command was chosen by "--version" or "-V", that flag is still among the arguments,
    // and no rule here accepts it, so it is dropped before parsing. For "sgihost --version
    // --module P" the arguments left are --module and P.
    std::vector<std::string> rest;
    for (const std::string& arg : args)
        if (arg != "--version" && arg != "-V") rest.push_back(arg);
    ParsedCommand parsed = parseCommand(rest, {moduleOption(host)});
    if (parsed.help) return printHelp(kVersionHelp);
    if (!parsed.error.empty()) return usageError("version", parsed.error);
    if (!parsed.operands.empty()) return usageError("version", "version takes no operands");
    // Printed before the module is loaded, so the version appears even when the loading fails. The
    // module's path follows only after a successful load, and the exit status tells the two cases
    // apart.
    printf("sgihost %s\n", SGI_VERSION);
    const FilterModule* module = host.module();
    if (module) printf("module: %s\n", host.modulePath().c_str());
    if (fflush(stdout) != 0) return EXIT_FAILED;
    return module ? EXIT_DONE : EXIT_FAILED;
}

// Returns null for a name it does not know, which run turns into a usage error. convert is not
// listed, because run passes it to runConvert before coming here.
const char* helpFor(const std::string& command) {
    if (command == "info") return kInfoHelp;
    if (command == "load") return kLoadHelp;
    if (command == "save") return kSaveHelp;
    if (command == "compare") return kCompareHelp;
    if (command == "demo-picture") return kDemoPictureHelp;
    if (command == "version") return kVersionHelp;
    return nullptr;
}

// Splits the command line into options before the command's name, the name itself and what follows
// it, then hands both groups to one command. The options are not judged here; the command's own
// rules do that.
int run(int argc, char** argv) {
    // Options given before the command's name belong to the command.
    std::vector<std::string> leading, rest;
    std::string command;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The size test lets a lone "-" through as a name rather than an option. A "--" ends the
        // leading options, and the argument after it is taken as the command whatever it looks
        // like.
        if (command.empty() && arg.size() > 1 && arg[0] == '-' && arg != "--") {
            leading.push_back(arg);
            // Options whose value is a separate argument. Without this list, "sgihost --bits 8
            // load a b" would take "8" for the command. A new option that takes a value needs an
            // entry here to work before the command's name.
            static const char* const kTakeValues[] = {"--module", "--bits",     "--png-level", "-o",   "--output",
                                                      "-j",       "--jobs",     "--to",        "--channels", "--size"};
            for (const char* option : kTakeValues)
                if (arg == option && i + 1 < argc) {
                    // The value is stored beside its option and the index moves past it. When the
                    // option is the last argument there is no value to take, and it stays in the
                    // list alone.
                    leading.push_back(argv[++i]);
                    break;
                }
        } else if (command.empty())
            command = arg == "--" && i + 1 < argc ? argv[++i] : arg;
        else
            rest.push_back(arg);
    }
    HostContext host;
    // "--version" stands for the command "version", wherever no other is named.
    if (command.empty()) {
        // Runs before the search for --help below, so "sgihost --version --help" becomes the
        // version command and prints that command's help instead of the overview.
        for (const std::string& arg : leading)
            if (arg == "--version" || arg == "-V") command = "version";
    }
    if (command.empty()) {
        // Help that was asked for goes to standard output and counts as success. Naming no command
        // at all is a usage error, so the same text goes to standard error, where it does not mix
        // with output a script may be capturing.
        for (const std::string& arg : leading)
            if (arg == "--help" || arg == "-h") return printHelp(kOverview);
        fputs(kOverview, stderr);
        return EXIT_USAGE;
    }
    // The leading options go first, which keeps the order in which they were typed. "sgihost
    // --bits 8 load a.sgi a.pgm" gives load the arguments --bits, 8, a.sgi, a.pgm.
    std::vector<std::string> args = leading;
    args.insert(args.end(), rest.begin(), rest.end());

    if (command == "help") {
        std::vector<std::string> topics;
        // Arguments that begin with "-" are not topics, so "help --help" prints the overview. The
        // first topic is used and later ones are ignored.
        for (const std::string& a : rest)
            if (a[0] != '-') topics.push_back(a);
        if (topics.empty()) return printHelp(kOverview);
        // The help for convert is not among the texts above, so it is obtained by running the
        // command with --help as its one argument.
        if (topics[0] == "convert") return runConvert(host, {"--help"});
        const char* text = helpFor(topics[0]);
        return text ? printHelp(text) : usageError(nullptr, "no such command: '" + topics[0] + "'");
    }
    if (command == "info") return runInfo(host, args);
    if (command == "load") return runLoad(host, args);
    if (command == "save") return runSave(host, args);
    if (command == "convert") return runConvert(host, args);
    if (command == "compare") return runCompare(host, args);
    // Takes no host, since the picture is drawn and written without the module.
    if (command == "demo-picture") return runDemoPicture(args);
    if (command == "version") return runVersion(host, args);
    return usageError(nullptr, "no such command: '" + command + "'");
}

}  // namespace

}  // namespace sgihost

// Exceptions from the commands end here, so running out of memory or a failure in the standard
// library gives a message and EXIT_FAILED instead of terminating the process abnormally.
int main(int argc, char** argv) {
    try {
        return sgihost::run(argc, argv);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "sgihost: out of memory\n");
    } catch (const std::exception& e) {
        fprintf(stderr, "sgihost: %s\n", e.what());
    }
    return sgihost::EXIT_FAILED;
}
