// compare: whether two pictures, of any formats the host reads, hold the
// same pixels. Exits as cmp does: 0 same, 1 different, 2 trouble.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "hosts/sgihost/commands/command.h"
#include "hosts/common/files/text_output.h"
#include "hosts/common/pictures/channels.h"
#include "hosts/common/files/inputs.h"
#include "hosts/sgihost/jobs/open_picture.h"

namespace sgihost {

namespace {

// The rule's lambda keeps the pointer and writes through it while the arguments are parsed, so the
// caller's variable must outlive the returned rules. Without the option the variable is left as
// the caller set it, which is how the default of 4 comes about.
std::vector<OptionRule> compareOptions(HostContext& host, int32_t* compared) {
    return withCommonOptions(
        host, {described({"channels", 0, true,
                          [compared](const std::string& v, std::string* why) {
                              if (v == "rgb" || v == "rgba") {
                                  *compared = v == "rgb" ? 3 : 4;
                                  return true;
                              }
                              *why = "rgb or rgba";
                              return false;
                          }},
                         "rgb|rgba", "rgb compares red, green and blue only, rgba all four (the default)")});
}

// Builds the same table of options as a run does, bound to locals of its own, so the help cannot
// drift from what the parser accepts.
std::string compareHelp() {
    HostContext host;
    int32_t compared = 4;
    return commandHelp("compare A B",
                       "Compares the pixels of two pictures of any format sgihost reads (SGI files through the "
                       "module). Both are taken as RGBA: grey repeats into RGB, a missing alpha is 255.",
                       compareOptions(host, &compared),
                       "exit status: 0 the same, 1 different, 2 a usage error or a picture that cannot be read");
}

// Kept apart from EXIT_FAILED, which here means that the pictures differ, so a script can tell a
// difference from a failed comparison.
constexpr int kTrouble = 2;

int runCompare(HostContext& host, const CommandArgs& args) {
    int32_t compared = 4;
    ParsedCommand parsed = parseCommand(args, compareOptions(host, &compared));
    // Tested before the errors and the operand count, so that --help works without A and B.
    if (parsed.help) return printHelp(compareHelp());
    if (!parsed.error.empty()) return usageError("compare", parsed.error);
    if (parsed.operands.size() != 2) return usageError("compare", "compare needs A and B");
    const FilterModule* module = host.module();
    if (!module) return kTrouble;
    // Locals are destroyed in reverse order, so the pictures go before the inputs they were opened
    // from; keep this order.
    InputFile inputs[2];
    OpenedPicture pictures[2];
    for (int i = 0; i < 2; ++i) {
        IoResult read = openInput(&inputs[i], parsed.operands[i], host.maxPixels);
        if (read.ok) read = openPicture(*module, inputs[i], host.maxPixels, 0, &pictures[i]);
        if (!read.ok) {
            reportFailure(inputs[i].shownName(), read.message);
            return kTrouble;
        }
    }
    const std::string a = quotedName(parsed.operands[0]);
    const std::string b = quotedName(parsed.operands[1]);
    const PictureInfo& ia = pictures[0].reader->info();
    const PictureInfo& ib = pictures[1].reader->info();
    // Must come before the row loop, which takes its width and height from the first picture for
    // both.
    if (ia.width != ib.width || ia.height != ib.height) {
        printOut(formatted("%s (%d x %d) and %s (%d x %d) differ in size\n", a.c_str(), ia.width, ia.height, b.c_str(), ib.width,
               ib.height));
        return EXIT_FAILED;
    }
    // Row by row, so that neither picture is held twice.
    const size_t width = static_cast<size_t>(ia.width);
    // raw holds a row in the picture's own channels, rgba the same row widened to four bytes a
    // pixel: at 3 channels and 100 pixels, 300 and 400 bytes.
    std::vector<uint8_t> raw[2], rgba[2];
    for (int i = 0; i < 2; ++i) {
        raw[i].resize(width * static_cast<size_t>(pictures[i].reader->info().channels));
        rgba[i].resize(width * 4);
    }
    uint64_t differing = 0;
    int32_t firstX = -1, firstY = -1;
    uint8_t firstA[4] = {}, firstB[4] = {};
    for (int32_t y = 0; y < ia.height; ++y) {
        for (int i = 0; i < 2; ++i) {
            // A row that cannot be read ends the run with 2, even when differing pixels were
            // already counted.
            IoResult read = pictures[i].reader->readRow(y, raw[i].data());
            if (!read.ok) {
                reportFailure(inputs[i].shownName(), read.message);
                return kTrouble;
            }
            rowConverter(pictures[i].reader->info().channels, 4)(raw[i].data(), rgba[i].data(), width);
        }
        // A shortcut for equal rows. It looks at alpha too, so under rgb a row that differs in
        // alpha alone goes on to the pixel loop, which counts nothing there.
        if (memcmp(rgba[0].data(), rgba[1].data(), width * 4) == 0) continue;
        for (size_t x = 0; x < width; ++x) {
            // Alpha is the last of the four bytes, so a length of 3 leaves it out: for x = 5,
            // bytes 20 to 22 are compared.
            if (memcmp(&rgba[0][4 * x], &rgba[1][4 * x], static_cast<size_t>(compared)) == 0) continue;
            // The test sees the count before it is raised, so only the first difference in row
            // order is kept, with all four channels even under rgb.
            if (differing++ == 0) {
                firstX = static_cast<int32_t>(x), firstY = y;
                memcpy(firstA, &rgba[0][4 * x], 4);
                memcpy(firstB, &rgba[1][4 * x], 4);
            }
        }
    }
    const char* which = compared == 3 ? "RGB" : "RGBA";
    if (differing == 0) {
        printOut(formatted("%s and %s: same %s pixels (%d x %d)\n", a.c_str(), b.c_str(), which, ia.width, ia.height));
        return EXIT_DONE;
    }
    // The total is multiplied in 64 bits, since 65535 x 65535 pixels would overflow an int32_t.
    printOut(formatted("%s and %s: %llu of %llu pixels differ in %s; the first at x %d, y %d from the top: %u %u %u %u against "
           "%u %u %u %u\n",
           a.c_str(), b.c_str(), static_cast<unsigned long long>(differing),
           static_cast<unsigned long long>(ia.width) * static_cast<unsigned long long>(ia.height), which, firstX, firstY,
           firstA[0], firstA[1], firstA[2], firstA[3], firstB[0], firstB[1], firstB[2], firstB[3]));
    return EXIT_FAILED;
}

}  // namespace

const Command kCompareCommand = {"compare", "compare A B             compare the pixels of two pictures", compareHelp,
                                 true, runCompare};

}  // namespace sgihost
