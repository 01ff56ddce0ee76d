// The commands of sgihost, each in a file of its own, and what they share:
// how usage errors and help are printed, and the options several take.
#ifndef SGIHOST_COMMANDS_COMMAND_H
#define SGIHOST_COMMANDS_COMMAND_H

#include <stdint.h>

#include <string>
#include <vector>

#include "hosts/sgihost/commands/command_line.h"
#include "hosts/sgihost/commands/host_context.h"
#include "hosts/sgihost/formats/picture_writer.h"

namespace sgihost {

using CommandArgs = std::vector<std::string>;

struct Command {
    const char* name;
    const char* synopsis;  // for the overview
    std::string (*help)();  // for COMMAND --help
    bool usesModule;
    int (*run)(HostContext& host, const CommandArgs& args);
};

extern const Command kInfoCommand, kLoadCommand, kSaveCommand, kConvertCommand, kCompareCommand,
    kDemoPictureCommand, kVersionCommand;

// "sgihost: MESSAGE" and where to read more; exits with 2.
int usageError(const char* command, const std::string& message);
// The help text on standard output; exits with 0.
int printHelp(const std::string& text);
// A paragraph of help text wrapped to the width of the others, each line
// ending with a newline: for paragraphs that hold lists drawn from the
// format table, whose length the build decides.
std::string wrapText(const std::string& paragraph);

// The parser's rules for a command: its own and the common ones.
std::vector<OptionRule> withCommonOptions(HostContext& host, std::vector<OptionRule> own);

// A command's help drawn from its table of options: "usage: sgihost " and
// the synopsis (its operands), every option in brackets; the paragraph that
// says what it does; and one entry per option, with its value and words.
// `after` ends the text (exit statuses, notes), when it is not empty.
std::string commandHelp(const std::string& synopsis, const std::string& paragraph,
                        const std::vector<OptionRule>& rules, const std::string& after = std::string());

OptionRule flagOption(const char* name, char shortName, bool* target, std::string help);
OptionRule bitsOption(int32_t* bits, std::string help);
OptionRule pngLevelOption(WriteOptions* options);
OptionRule jpegQualityOption(WriteOptions* options);
// --jobs N (-j), 1 to 1024, into *jobs (0 when not given).
OptionRule jobsOption(int64_t* jobs, std::string help);
// The cores a run uses: --jobs, or every core of the machine.
size_t coresFor(int64_t jobs);
OptionRule jpegSamplingOption(WriteOptions* options);

// Both storage flags given at once is a contradiction, not a choice.
struct StorageChoice {
    bool rle = false;
    bool plain = false;
};
std::vector<OptionRule> storageOptions(StorageChoice* choice);

}  // namespace sgihost

#endif
