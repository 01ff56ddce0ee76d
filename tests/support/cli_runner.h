// What the command-line tests need of the system they run on, one file for
// each build: cli_runner_posix.cpp runs sgihost through a POSIX shell, with
// the distribution's image tools beside it; cli_runner_windows.cpp runs
// sgihost.exe itself (under Wine), and decodes pictures with Windows' own
// codecs. The tests (tests/cli_*.cpp, through support/cli_fixture.h) are
// the same for both; those and the cases that need a POSIX shell or the
// distribution's tools say so with CLI_POSIX_SHELL.
#ifndef TESTS_SUPPORT_CLI_RUNNER_H
#define TESTS_SUPPORT_CLI_RUNNER_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#define CLI_POSIX_SHELL 0
#else
#define CLI_POSIX_SHELL 1
#endif

namespace cli {

constexpr bool kWindowsBuild = !CLI_POSIX_SHELL;

using Bytes = std::vector<uint8_t>;

struct Picture {
    int w = 0, h = 0, c = 0;
    Bytes px;  // top row first
    const uint8_t* at(int x, int y) const { return px.data() + (static_cast<size_t>(y) * w + x) * c; }
};

struct Ran {
    int status = -1;  // the exit status; -1 when the program did not end by itself
    std::string out, err;
};

struct RunOptions {
    std::string input;  // a file of the folder for standard input; empty: none
    std::vector<std::pair<std::string, std::string>> environment;  // set for the run
};

// The sgihost under test: its path, for messages that name it.
const std::string& hostProgram();

// A new, empty folder of the test's own (UTF-8), and its removal.
std::string makeTestFolder();
void removeTestFolder(const std::string& folder);

// sgihost with `args` (split at spaces, as a shell or the Windows command
// line does), run in `folder` with $SGIHOST_MODULE unset, its standard
// output and error captured. Natively `args` may hold the shell's
// redirections and pipes too.
Ran runHost(const std::string& folder, const std::string& args, const RunOptions& options = RunOptions());
// The same for another program of the build (a test's helper), by its path.
Ran runProgram(const std::string& folder, const std::string& program, const std::string& args,
               const RunOptions& options = RunOptions());
// A program of the build beside the test program ("cli_helper.exe").
std::string besideTests(const std::string& name);
// Where the cli_fixtures step put other programs' files (cli_pictures.py).
std::string fixtureFolder();

#if CLI_POSIX_SHELL
// A shell command run in `folder`, its output captured.
Ran runShell(const std::string& folder, const std::string& command);
#endif

// A picture file as the system's own decoder reads it: Pillow natively,
// Windows' codecs on Windows; grey, grey+alpha, RGB or RGBA as the file
// holds it (a palette as RGB, or RGBA where it has transparency). Fails the
// test and gives an empty picture when it cannot be read.
Picture decodedBySystem(const std::string& folder, const std::string& name);

}  // namespace cli

#endif
