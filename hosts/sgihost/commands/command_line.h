// Options and operands of one command, in any order: "--name value",
// "--name=value", "-x value", and "--" before operands that start with '-'.
// A lone "-" is an operand (standard output or input).
#ifndef SGIHOST_COMMANDS_COMMAND_LINE_H
#define SGIHOST_COMMANDS_COMMAND_LINE_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace sgihost {

// One option of a command. A command's rules are its one table of options:
// the parser reads them, and its help text lists them (command.h), which
// the manual and the completion are tested against.
struct OptionRule {
    const char* name;  // without the leading "--"
    char shortName;    // 0 for none
    bool takesValue;
    // Takes the value (empty for flags); false with a reason when it is not acceptable.
    std::function<bool(const std::string& value, std::string* why)> apply;
    std::string value = std::string();  // the value's name in the help ("N", "8|24|32")
    std::string help = std::string();   // what the option does, for the help
};

// The rule with its words for the help.
OptionRule described(OptionRule rule, std::string value, std::string help);

struct ParsedCommand {
    std::vector<std::string> operands;
    bool help = false;
    std::string error;  // a usage error, empty when there is none
};

ParsedCommand parseCommand(const std::vector<std::string>& args, const std::vector<OptionRule>& rules);

// Whole decimal numbers within [low, high]; false for anything else.
bool parseInteger(const std::string& text, int64_t low, int64_t high, int64_t* out);

}  // namespace sgihost

#endif
