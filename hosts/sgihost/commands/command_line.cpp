/*
 * Splits a command's arguments into operands, a help request and options, and runs the matching
 * rule's apply() for each option in the order given. Parsing goes on after an error, so a later
 * --help is still seen, but only the first error is kept. Options before and after a bad one may
 * already have stored their values, so the error has to be looked at before those are used.
 */
#include "hosts/sgihost/commands/command_line.h"

#include <errno.h>
#include <stdlib.h>

namespace sgihost {

namespace {

// A letter of 0 asks for a search by name. The result points into `rules`, which must not change
// while it is in use.
const OptionRule* findRule(const std::vector<OptionRule>& rules, const std::string& name, char shortName) {
    for (const OptionRule& rule : rules)
        if ((shortName && rule.shortName == shortName) || (!shortName && name == rule.name)) return &rule;
    return nullptr;
}

}  // namespace

ParsedCommand parseCommand(const std::vector<std::string>& args, const std::vector<OptionRule>& rules) {
    ParsedCommand parsed;
    bool operandsOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is shorter than two characters and so counts as an operand.
        if (operandsOnly || arg.size() < 2 || arg[0] != '-') {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            continue;
        }
        std::string name, value, shown;
        bool inlineValue = false;
        const OptionRule* rule = nullptr;
        if (arg[1] == '-') {
            size_t equals = arg.find('=');
            // For "--jobs=4" the equals sign is at 6, so the name is the 4 characters after the
            // dashes.
            name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                inlineValue = true;
            }
            shown = "--" + name;
            rule = findRule(rules, name, 0);
        } else {
            shown = arg.substr(0, 2);
            rule = findRule(rules, std::string(), arg[1]);
            if (arg.size() > 2) {
                // "-j4" gives the value "4". Letters cannot be joined: "-ab" is -a with the value
                // "b", an error if -a is a flag.
                value = arg.substr(2);
                inlineValue = true;
            }
        }
        if (!rule) {
            if (parsed.error.empty()) parsed.error = "unknown option '" + shown + "'";
            continue;
        }
        if (rule->takesValue && !inlineValue) {
            if (i + 1 >= args.size()) {
                if (parsed.error.empty()) parsed.error = "option '" + shown + "' needs a value";
                continue;
            }
            // The next argument is taken whatever it looks like, so in "-j --help" the value is
            // "--help" and no help is shown.
            value = args[++i];
        } else if (!rule->takesValue && inlineValue) {
            if (parsed.error.empty()) parsed.error = "option '" + shown + "' takes no value";
            continue;
        }
        std::string why;
        if (!rule->apply(value, &why) && parsed.error.empty())
            parsed.error = "invalid value '" + value + "' for '" + shown + "'" + (why.empty() ? "" : ": " + why);
    }
    return parsed;
}

OptionRule described(OptionRule rule, std::string value, std::string help) {
    rule.value = std::move(value);
    rule.help = std::move(help);
    return rule;
}

bool parseInteger(const std::string& text, int64_t low, int64_t high, int64_t* out) {
    // At most 18 digits stay below 2^63, about 9.2 * 10^18, so strtoll cannot overflow and errno
    // needs no look.
    if (text.empty() || text.size() > 18) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    int64_t v = strtoll(text.c_str(), nullptr, 10);
    if (v < low || v > high) return false;
    *out = v;
    return true;
}

}  // namespace sgihost
