// Batch corners: lists of names that end with NUL bytes, an output folder
// inside the folder converted, one file named twice, the options every
// command takes, the option lists that help, manual and completion give,
// and the reason a list of names cannot be read.
#include <fstream>
#include <regex>

#include "support/cli_fixture.h"

namespace {

using namespace cli;

struct BatchCase {
    const char* name;
    std::string command;  // run in the test's folder; H is sgihost
    int status;
    std::string said;                   // on standard error (part of it), or empty
    std::string summary;                // the start of standard output, or empty
    std::vector<std::string> results;   // "out/x.sgi=x.png": made, with x.png's pixels
    std::vector<std::string> notMade;   // files that must not be
};

TEST_F(Cli, BatchCornersAreOneJobPerFileAndSayWhy) {
    Picture first = pattern(9, 7, 3, 1), second = pattern(11, 5, 4, 2);
    writePng("first.png", first);
    writePng("second.png", second);
    fs::create_directories(path("pics/sub"));
    write("pics/a.png", read("first.png"));
    write("pics/sub/b.png", read("second.png"));
    write("nul.lst", std::string("first.png\0second.png\0", 21));
    const BatchCase cases[] = {
        // Once "converted 1 of 1", first.png's pixels written as out/second.sgi.
        {"a NUL-separated list read by lines", "printf 'first.png\\0second.png\\0' | H convert -o out --files-from -", 2,
         "sgihost: the list on standard input holds NUL bytes: give --null (-0) for a list of names that end with one",
         "", {}, {"out/first.sgi", "out/second.sgi"}},
        {"a NUL-separated list with -0", "printf 'first.png\\0second.png\\0' | H convert -0 -o out --files-from -", 0, "",
         "converted 2 of 2 files, 0 failed;", {"out/first.sgi=first.png", "out/second.sgi=second.png"}, {}},
        {"a NUL-separated list file with --null", "H convert --null --files-from nul.lst -o out", 0, "",
         "converted 2 of 2 files, 0 failed;", {"out/first.sgi=first.png", "out/second.sgi=second.png"}, {}},
        {"--null without a list", "H convert --null -o out first.png", 2, "--null is for the list of --files-from", "",
         {}, {}},
        // Once scanned its own results and nested one level deeper each run.
        {"the output folder inside the folder, twice",
         "H convert -r -o pics/sgi pics > /dev/null && H convert -r -o pics/sgi pics", 0, "",
         "converted 2 of 2 files, 0 failed;", {"pics/sgi/a.sgi=first.png", "pics/sgi/sub/b.sgi=second.png"},
         {"pics/sgi/sgi"}},
        // Once "1 failed" though it was converted.
        {"one file named twice", "H convert -o out first.png ./first.png pics/../first.png", 0, "",
         "converted 1 of 1 files, 0 failed;", {"out/first.sgi=first.png"}, {}},
        // Once "cannot open the list of files", without the reason.
        {"a list that is missing", "H convert --files-from missing.lst -o out", 1,
         "sgihost: missing.lst: cannot open the list of files: No such file or directory", "", {}, {}},
        // Once refused by demo-picture.
        {"demo-picture takes the common options", "H demo-picture demo.png -q --module nowhere.so --size 40x30", 0, "",
         "", {}, {}},
        {"demo-picture keeps to --max-pixels", "H demo-picture big.png --size 400x300 --max-pixels 1000", 1,
         "sgihost: big.png: image too large: 400 x 300 is more than --max-pixels 1000", "", {}, {"big.png"}},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string command = c.command;
        for (size_t at; (at = command.find("H ")) != std::string::npos;)
            command.replace(at, 2, "env -u SGIHOST_MODULE " + kHost + " ");
        Ran r = shell(command);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(c.said.empty() || contains(r.err, c.said)) << r.err;
        EXPECT_EQ(r.out.substr(0, c.summary.size()), c.summary) << r.out;
        for (const std::string& result : c.results) {
            const size_t equals = result.find('=');
            const std::string made = result.substr(0, equals), from = result.substr(equals + 1);
            EXPECT_EQ(host("compare " + from + " " + made).status, 0) << made << " holds " << from;
        }
        for (const std::string& absent : c.notMade) EXPECT_FALSE(exists(absent)) << absent;
        fs::remove_all(path("out"));
    }
    EXPECT_TRUE(exists("demo.png"));
}

// ---- the lists of options -----------------------------------------------

std::string text(const std::string& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::set<std::string> optionsIn(const std::string& words) {
    std::set<std::string> found;
    std::regex option("(^|[\\s,\\[])(--?[a-z0-9][a-z0-9-]*)");
    for (std::sregex_iterator it(words.begin(), words.end(), option), end; it != end; ++it) found.insert((*it)[2]);
    return found;
}

// The options a command's help lists, one entry each: its table.
std::set<std::string> helpOptions(const std::string& help) {
    std::set<std::string> found;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) != 0) continue;
        std::string title = line.substr(2, line.find("  ", 2) - 2);
        for (const std::string& o : optionsIn(title)) found.insert(o);
    }
    return found;
}

// The manual's text with its fonts and escapes taken out.
std::string plainManual(const std::string& troff) {
    std::string plain = std::regex_replace(troff, std::regex("\\\\f[BIRP]"), "");
    plain = std::regex_replace(plain, std::regex("\\\\-"), "-");
    return plain;
}

// The entries (.TP, then the line that titles them) from `from` to the
// next subsection or section.
std::set<std::string> manualEntries(const std::string& manual, const std::string& from) {
    size_t at = manual.find(from);
    if (at == std::string::npos) return {};
    size_t end = manual.find("\n.S", at + from.size());
    std::istringstream lines(manual.substr(at, end - at));
    std::set<std::string> found;
    bool title = false;
    for (std::string line; std::getline(lines, line);) {
        if (title)
            for (const std::string& o : optionsIn(line)) found.insert(o);
        title = line == ".TP";
    }
    return found;
}

// The help of every command lists its table; the manual's section of each
// command lists the same options, less those every command takes, which its
// OPTIONS section lists; the completion offers each command's, the common
// ones and --help.
TEST_F(Cli, HelpManualAndCompletionListTheSameOptions) {
    const std::string source = SGI_SOURCE_DIR;
    const std::string manual = plainManual(text(source + "/hosts/sgihost/sgihost.1"));
    const std::set<std::string> common = {"-q", "--quiet", "--max-pixels", "--module"};
    EXPECT_EQ(manualEntries(manual, ".SH OPTIONS"), common);
    for (const char* command : {"info", "load", "save", "convert", "compare", "demo-picture", "version"}) {
        SCOPED_TRACE(command);
        Ran help = host(std::string(command) + " --help");
        ASSERT_EQ(help.status, 0);
        std::set<std::string> listed = helpOptions(help.out);
        for (const std::string& o : common) EXPECT_EQ(listed.count(o), 1u) << o << " is taken by every command";
        std::set<std::string> own;
        for (const std::string& o : listed)
            if (!common.count(o)) own.insert(o);
        EXPECT_EQ(manualEntries(manual, std::string(".SS ") + command), own);
        Ran completed = shell("bash -c 'source " + source + "/hosts/sgihost/sgihost-completion.bash; COMP_WORDS=(sgihost " +
                              command + " -); COMP_CWORD=2; _sgihost; echo ${COMPREPLY[@]}'");
        std::set<std::string> offered = optionsIn(completed.out);
        listed.insert("--help");
        EXPECT_EQ(offered, listed) << completed.err;
    }
}

// Every command, help and version among them, is named alike by the
// overview ('sgihost --help'), the manual (a subsection each) and the
// completion.
TEST_F(Cli, HelpManualAndCompletionNameTheSameCommands) {
    const std::string source = SGI_SOURCE_DIR;
    Ran help = host("--help");
    ASSERT_EQ(help.status, 0);
    std::set<std::string> listed;
    std::istringstream lines(help.out.substr(help.out.find("\ncommands:\n") + 1));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0) listed.insert(line.substr(2, line.find(' ', 2) - 2));

    std::set<std::string> sections;
    std::istringstream manual(plainManual(text(source + "/hosts/sgihost/sgihost.1")));
    while (std::getline(manual, line))
        if (line.rfind(".SS ", 0) == 0) sections.insert(line.substr(4, line.find(' ', 4) - 4));

    std::smatch words;
    const std::string completion = text(source + "/hosts/sgihost/sgihost-completion.bash");
    ASSERT_TRUE(std::regex_search(completion, words, std::regex("local commands=\"([^\"]*)\"")));
    std::set<std::string> offered;
    std::istringstream names(words[1].str());
    for (std::string name; names >> name;) offered.insert(name);

    EXPECT_TRUE(listed.count("help") && listed.count("version")) << help.out;
    EXPECT_EQ(sections, listed) << "the manual's subsections";
    EXPECT_EQ(offered, listed) << "the completion's commands";
}

}  // namespace
