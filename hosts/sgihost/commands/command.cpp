/*
 * Builds the option rules that commands share, and prints usage errors and help. A rule carries a
 * function that checks a value and stores it, together with the value's name and help words, so
 * commandHelp() can draw its text from the same table that parseCommand() reads. The makers of
 * rules capture the pointers they are given without owning them: the variables behind them must
 * outlive the rules and the parsing.
 */
#include "hosts/sgihost/commands/command.h"

#include "hosts/common/files/text_output.h"
#include "hosts/sgihost/formats/codecs.h"

#include <algorithm>
#include <functional>
#include <thread>

namespace sgihost {

int usageError(const char* command, const std::string& message) {
    // A null command means that the error belongs to no command in particular, so the hint points
    // to the general help.
    printError("sgihost: " + message + "\n" +
               (command ? "see 'sgihost " + std::string(command) + " --help'\n" : std::string("see 'sgihost --help'\n")));
    return EXIT_USAGE;
}

int printHelp(const std::string& text) {
    printOut(text);
    return EXIT_DONE;
}

std::vector<OptionRule> withCommonOptions(HostContext& host, std::vector<OptionRule> own) {
    // The common rules go after the command's own. The parser takes the first rule that matches,
    // so a command's own option wins over a common one of the same name.
    for (OptionRule& rule : host.commonOptions()) own.push_back(std::move(rule));
    return own;
}

namespace {

// "-o, --output DIR" or "--rle".
std::string optionTitle(const OptionRule& rule) {
    std::string title = rule.shortName ? std::string("-") + rule.shortName + ", " : std::string();
    title += std::string("--") + rule.name;
    if (rule.takesValue) title += " " + (rule.value.empty() ? std::string("VALUE") : rule.value);
    return title;
}

// Words wrapped to `width` columns, the first line starting at column
// `first` and each after it indented to `indent`.
std::string wrapIndented(const std::string& words, size_t indent, size_t first, size_t width = 78) {
    std::string text, line;
    // The caller has already written `first` columns; they count towards the width but are not
    // printed here. `line` holds the words not yet moved to `text`.
    size_t lineStart = first;
    size_t at = 0;
    while (at < words.size()) {
        size_t space = words.find(' ', at);
        if (space == std::string::npos) space = words.size();
        const std::string word = words.substr(at, space - at);
        at = space + 1;
        // Runs of spaces give empty words, so they shrink to one space.
        if (word.empty()) continue;
        // The 1 is the space before the word. At width 76 from column 0, a line of 70 takes a word
        // of 5 (70 + 1 + 5 = 76), while a word of 6 starts a new line. A word wider than the line
        // is kept whole, since an empty line takes whatever comes.
        if (!line.empty() && lineStart + line.size() + 1 + word.size() > width) {
            text += line + "\n" + std::string(indent, ' ');
            line.clear();
            lineStart = indent;
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return line.empty() ? text : text + line + "\n";
}

}  // namespace

std::string wrapText(const std::string& paragraph) { return wrapIndented(paragraph, 0, 0, 76); }

std::string commandHelp(const std::string& synopsis, const std::string& paragraph,
                        const std::vector<OptionRule>& rules, const std::string& after) {
    // Each option in brackets, kept on one line (its space is a stand-in
    // until the line is wrapped); those the synopsis names are not optional.
    constexpr char kJoin = '\x01';
    std::string usage = synopsis;
    for (const OptionRule& rule : rules) {
        std::string shown = rule.shortName ? std::string("-") + rule.shortName : std::string("--") + rule.name;
        // The added spaces make the match end at a whole word: "--rle" is not found in "--rle-rows
        // FILE". An option with a short letter is looked for by that letter, so the synopsis has
        // to name it as "-o", not "--output".
        if ((synopsis + " ").find(shown + " ") != std::string::npos) continue;
        if (rule.takesValue) shown += kJoin + (rule.value.empty() ? std::string("VALUE") : rule.value);
        usage += " [" + shown + "]";
    }
    const std::string lead = "usage: sgihost ";
    // Later lines start under the first operand: the lead is 15 columns, so "info FILE" gives 15 +
    // 4 + 1 = 20. With no space in the synopsis, npos + 1 wraps to 0 and they start under the
    // command's name.
    std::string text = lead + wrapIndented(usage, lead.size() + synopsis.find(' ') + 1, lead.size());
    std::replace(text.begin(), text.end(), kJoin, ' ');
    text += "\n" + wrapText(paragraph) + "\n";
    size_t column = 0;
    for (const OptionRule& rule : rules) column = std::max(column, optionTitle(rule).size());
    // Room for two spaces before the title and two after it. A longest title of 10 gives column
    // 14. The cap keeps one long title from pushing all the help to the right: a title of 30 gives
    // column 26, and its help starts on the next line.
    column = std::min<size_t>(column, 22) + 4;
    for (const OptionRule& rule : rules) {
        const std::string title = "  " + optionTitle(rule);
        if (title.size() + 2 > column)
            text += title + "\n" + std::string(column, ' ') + wrapIndented(rule.help, column, column);
        else
            text += title + std::string(column - title.size(), ' ') + wrapIndented(rule.help, column, column);
    }
    if (!after.empty()) text += "\n" + wrapText(after);
    return text;
}

// The flag can only set *target to true, so the caller has to start it at false.
OptionRule flagOption(const char* name, char shortName, bool* target, std::string help) {
    return described({name, shortName, false,
                      [target](const std::string&, std::string*) {
                          *target = true;
                          return true;
                      }},
                     std::string(), std::move(help));
}

OptionRule bitsOption(int32_t* bits, std::string help) {
    return described({"bits", 0, true,
                      [bits](const std::string& v, std::string* why) {
                          int64_t n = 0;
                          // The range alone would let 9 or 16 through, so the three depths are
                          // compared as well.
                          if (!parseInteger(v, 8, 32, &n) || (n != 8 && n != 24 && n != 32)) {
                              *why = "8, 24 or 32";
                              return false;
                          }
                          *bits = static_cast<int32_t>(n);
                          return true;
                      }},
                     "8|24|32", std::move(help));
}

namespace {

// A whole number from `low` to `high`, handed to `set`.
OptionRule integerOption(const char* name, int64_t low, int64_t high, std::function<void(int)> set, std::string help) {
    return described({name, 0, true,
                      [low, high, set](const std::string& v, std::string* why) {
                          int64_t n = 0;
                          if (!parseInteger(v, low, high, &n)) {
                              *why = std::to_string(low) + " to " + std::to_string(high);
                              return false;
                          }
                          set(static_cast<int>(n));
                          return true;
                      }},
                     "N", std::move(help));
}

}  // namespace

OptionRule pngLevelOption(WriteOptions* options) {
    return integerOption("png-level", 0, 9, [options](int n) { options->pngLevel = n; }, pngLevelHelp());
}

OptionRule jobsOption(int64_t* jobs, std::string help) {
    return described({"jobs", 'j', true,
                      [jobs](const std::string& v, std::string* why) {
                          // parseInteger() writes *jobs only on success, so a refused value leaves
                          // the 0 that coresFor() reads as not given.
                          if (parseInteger(v, 1, 1024, jobs)) return true;
                          *why = "1 to 1024";
                          return false;
                      }},
                     "N", std::move(help));
}

size_t coresFor(int64_t jobs) {
    if (jobs > 0) return static_cast<size_t>(jobs);
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the number is not known; a run still needs one
    // core.
    return cores ? cores : 1;
}

OptionRule jpegQualityOption(WriteOptions* options) {
    return integerOption("quality", 1, 100, [options](int n) { options->jpegQuality = n; },
                         "JPEG quality, 1 to 100; default 90");
}

OptionRule jpegSamplingOption(WriteOptions* options) {
    return described({"sampling", 0, true,
                      [options](const std::string& v, std::string* why) {
                          if (v == "444" || v == "422" || v == "420") {
                              // Only three digit strings reach this, so stoi cannot throw. The
                              // number is kept as written, 420 for "420".
                              options->jpegSampling = std::stoi(v);
                              return true;
                          }
                          *why = "444, 422 or 420";
                          return false;
                      }},
                     "444|422|420",
                     "JPEG colour sampling: 444 keeps every colour sample, 422 halves them across, 420 both "
                     "ways; default 444 at quality 90 and above, 420 below");
}

// Each flag has its own bool, so the parser accepts both together and the command can see that
// both were given.
std::vector<OptionRule> storageOptions(StorageChoice* choice) {
    return {flagOption("plain", 0, &choice->plain,
                       "verbatim storage (format 142), the default: every SGI reader opens these files"),
            flagOption("rle", 0, &choice->rle,
                       "run-length storage (format 143): smaller files, which ImageMagick and OpenImageIO read, but "
                       "not readers that want every row to end with a zero count (netpbm, GraphicsMagick, Pillow)")};
}

}  // namespace sgihost
