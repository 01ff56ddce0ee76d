// The native build's runner of the command-line tests (cli_runner.h):
// sgihost through /bin/sh, Pillow for the system's decoder.
#include "support/cli_runner.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace cli {

namespace {

// Gives an empty string when the file cannot be opened, so a missing file and an empty one look
// the same to the callers.
std::string slurpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The path is a local static, made on the first call: cli_fixture.h reads it while its own globals
// are being initialised, when a global here might not be built yet.
const std::string& hostProgram() {
    static const std::string path = SGIHOST_PATH;
    return path;
}

// mkdtemp writes the chosen name over the X's of the local array, which is copied into the
// returned string. On failure the string is empty, which Cli::SetUp checks for.
std::string makeTestFolder() {
    char pattern[] = "/tmp/sgihost-cliXXXXXX";
    return mkdtemp(pattern) ? pattern : std::string();
}

void removeTestFolder(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

Ran runShell(const std::string& folder, const std::string& command) {
    Ran r;
    // The braces make the redirections cover the whole command: for "a; b" without them only b's
    // output would be captured. When cd fails, the command does not run at all.
    std::string full = "cd " + folder + " && { " + command + "; } >" + folder + "/.out 2>" + folder + "/.err";
    int status = std::system(full.c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurpFile(folder + "/.out");
    r.err = slurpFile(folder + "/.err");
    return r;
}

Ran runProgram(const std::string& folder, const std::string& program, const std::string& args,
               const RunOptions& options) {
    // A hang fails the test instead of stalling the suite.
    std::string command = "timeout 120 env -u SGIHOST_MODULE";
    // env applies -u before its assignments, so a test can still set SGIHOST_MODULE for one run
    // through options.environment.
    for (const auto& setting : options.environment) command += " " + setting.first + "=" + setting.second;
    command += " " + program + " " + args;
    if (!options.input.empty()) command += " < " + options.input;
    return runShell(folder, command);
}

Ran runHost(const std::string& folder, const std::string& args, const RunOptions& options) {
    return runProgram(folder, hostProgram(), args, options);
}

std::string fixtureFolder() { return CLI_FIXTURES; }

std::string besideTests(const std::string& name) {
    const std::string host = hostProgram();
    // When the path holds no slash, rfind gives npos, npos + 1 wraps to 0, and the name is
    // returned alone.
    return host.substr(0, host.rfind('/') + 1) + name;
}

Picture decodedBySystem(const std::string& folder, const std::string& name) {
    Ran r = runShell(folder, std::string("/usr/bin/python3 ") + CLI_PICTURES_SCRIPT + " dump " + name + " " + name +
                                 ".pillow");
    Picture p;
    if (r.status != 0) {
        ADD_FAILURE() << "Pillow cannot open " << name << ": " << r.err;
        return p;
    }
    std::istringstream line(r.out);
    std::string mode;
    line >> mode >> p.w >> p.h;
    // A mode outside these four gives 0 channels and fails the test below, but the picture is
    // still filled and returned.
    p.c = mode == "L" ? 1 : mode == "LA" ? 2 : mode == "RGB" ? 3 : mode == "RGBA" ? 4 : 0;
    EXPECT_NE(p.c, 0) << "Pillow mode " << mode;
    const std::string samples = slurpFile(folder + "/" + name + ".pillow");
    p.px.assign(samples.begin(), samples.end());
    return p;
}

}  // namespace cli
