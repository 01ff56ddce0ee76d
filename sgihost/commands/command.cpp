/*
 * Builds the pieces that the commands' parsers and help texts share. Each option builder returns a
 * rule whose callback checks the value and stores it through a captured pointer, so the target
 * must outlive the parse. A rejected value leaves its target alone and puts the accepted range
 * into the caller's string. The two printing functions return the exit status, so that a command
 * can end with their result.
 */
#include "sgihost/commands/command.h"

#include <stdio.h>

namespace sgihost {

int usageError(const char* command, const std::string& message) {
    fprintf(stderr, "sgihost: %s\n", message.c_str());
    if (command)
        fprintf(stderr, "see 'sgihost %s --help'\n", command);
    else
        fprintf(stderr, "see 'sgihost --help'\n");
    return EXIT_USAGE;
}

int printHelp(const std::string& text) {
    fputs(text.c_str(), stdout);
    return EXIT_DONE;
}

// Breaks only at spaces, and a space is counted before a word joins: a line of 70 takes a word of
// 5 (76) but not one of 6 (77). A word longer than the width stands whole on its own line.
std::string wrapText(const std::string& paragraph) {
    constexpr size_t kWidth = 76;
    std::string text, line;
    size_t at = 0;
    while (at < paragraph.size()) {
        size_t space = paragraph.find(' ', at);
        if (space == std::string::npos) space = paragraph.size();
        const std::string word = paragraph.substr(at, space - at);
        at = space + 1;
        // Runs of spaces yield empty words, which would otherwise add stray blanks.
        if (word.empty()) continue;
        if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
            text += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) text += line + "\n";
    return text;
}

std::vector<OptionRule> withCommonOptions(HostContext& host, std::vector<OptionRule> own) {
    for (OptionRule& rule : host.commonOptions()) own.push_back(std::move(rule));
    return own;
}

OptionRule flagOption(const char* name, char shortName, bool* target) {
    return {name, shortName, false, [target](const std::string&, std::string*) {
                *target = true;
                return true;
            }};
}

OptionRule bitsOption(int32_t* bits) {
    return {"bits", 0, true, [bits](const std::string& v, std::string* why) {
                int64_t n = 0;
                // The range alone would let 16 through, hence the exact values as well.
                if (!parseInteger(v, 8, 32, &n) || (n != 8 && n != 24 && n != 32)) {
                    *why = "8, 24 or 32";
                    return false;
                }
                *bits = static_cast<int32_t>(n);
                return true;
            }};
}

OptionRule pngLevelOption(WriteOptions* options) {
    return {"png-level", 0, true, [options](const std::string& v, std::string* why) {
                int64_t n = 0;
                if (!parseInteger(v, 0, 9, &n)) {
                    *why = "0 to 9";
                    return false;
                }
                options->pngLevel = static_cast<int>(n);
                return true;
            }};
}

OptionRule jpegQualityOption(WriteOptions* options) {
    return {"quality", 0, true, [options](const std::string& v, std::string* why) {
                int64_t n = 0;
                if (!parseInteger(v, 1, 100, &n)) {
                    *why = "1 to 100";
                    return false;
                }
                options->jpegQuality = static_cast<int>(n);
                return true;
            }};
}

// Both flags may end up set; the command has to reject that pair after parsing.
std::vector<OptionRule> storageOptions(StorageChoice* choice) {
    return {flagOption("rle", 0, &choice->rle), flagOption("plain", 0, &choice->plain)};
}

}  // namespace sgihost
