// sgihost: a command-line host for the SGI filter module. It loads the module
// at run time, as the host toolkit does, and reaches it only through its
// three entry points and the records of the host boundary.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "hosts/common/files/temporaries.h"
#include "hosts/sgihost/commands/command.h"
#include "hosts/common/files/inputs.h"
#include "hosts/common/files/system_files.h"
#include "hosts/common/files/text_output.h"
#include "hosts/sgihost/jobs/report.h"

namespace sgihost {

namespace {

const Command* const kCommands[] = {&kInfoCommand,    &kLoadCommand,        &kSaveCommand,    &kConvertCommand,
                                    &kCompareCommand, &kDemoPictureCommand, &kVersionCommand};

std::string overview() {
    std::string text =
        "usage: sgihost COMMAND [OPTIONS] OPERANDS...\n"
        "\n"
        "A host for the SGI filter module: it loads the module at run time and\n"
        "speaks to it only through fltInfo, fltLoad and fltSave.\n"
        "\n"
        "commands:\n";
    for (const Command* command : kCommands) text += std::string("  ") + command->synopsis + "\n";
    text +=
        "  help [COMMAND]          this text, or a command's\n"
        "\n"
        "'sgihost COMMAND --help' describes a command. Options may come before or\n"
        "after the operands. Every command takes --module PATH, the module to load\n"
        "(without it, $SGIHOST_MODULE, else the module beside the sgihost\n"
        "executable), -q to silence warnings, and --max-pixels N. Outputs are\n"
        "written under a temporary name and renamed once complete; '-' is\n"
        "standard input or output.\n"
        "\n"
        "'sgihost --version' prints the version and the module file it loads.\n"
        "\n"
        "exit status: 0 done, 1 something failed, 2 usage error (compare: 0 the\n"
        "same, 1 different, 2 trouble)\n";
    return text;
}

const Command* commandNamed(const std::string& name) {
    for (const Command* command : kCommands)
        if (name == command->name) return command;
    return nullptr;
}

// The options that take a value, so that one given before the command's
// name keeps its value with it.
bool takesValue(const std::string& arg) {
    static const char* const kTakeValues[] = {"--module", "--bits",       "--png-level", "-o",         "--output",
                                              "-j",       "--jobs",       "--to",        "--channels", "--size",
                                              "--quality", "--max-pixels", "--files-from", "--sampling"};
    for (const char* option : kTakeValues)
        if (arg == option) return true;
    return false;
}

int run(const std::vector<std::string>& argv) {
    // Options given before the command's name belong to the command.
    std::vector<std::string> leading, rest;
    std::string name;
    const size_t argc = argv.size();
    for (size_t i = 0; i < argc; ++i) {
        const std::string& arg = argv[i];
        if (name.empty() && arg.size() > 1 && arg[0] == '-' && arg != "--") {
            leading.push_back(arg);
            if (takesValue(arg) && i + 1 < argc) leading.push_back(argv[++i]);
        } else if (name.empty()) {
            name = arg == "--" && i + 1 < argc ? argv[++i] : arg;
        } else {
            rest.push_back(arg);
        }
    }
    // "--version" stands for the command "version", wherever no other is named.
    if (name.empty())
        for (const std::string& arg : leading)
            if (arg == "--version" || arg == "-V") name = "version";
    const std::string text = overview();
    if (name.empty()) {
        for (const std::string& arg : leading)
            if (arg == "--help" || arg == "-h") return printHelp(text);
        printError(text);
        return EXIT_USAGE;
    }
    if (name == "help") {
        for (const std::string& topic : rest) {
            if (topic[0] == '-') continue;
            const Command* command = commandNamed(topic);
            return command ? printHelp(command->help()) : usageError(nullptr, "no such command: '" + topic + "'");
        }
        return printHelp(text);
    }
    const Command* command = commandNamed(name);
    if (!command) return usageError(nullptr, "no such command: '" + name + "'");
    std::vector<std::string> args = leading;
    args.insert(args.end(), rest.begin(), rest.end());
    // A setting that is not what it should be is a usage error, as an
    // option's would be, not a silent default.
    if (const char* wait = getenv("SGIHOST_FIFO_TIMEOUT"); wait && *wait) {
        int64_t seconds = 0;
        if (!parseInteger(wait, 0, 86400, &seconds))
            return usageError(command->name, std::string("SGIHOST_FIFO_TIMEOUT is '") + wait +
                                                 "', not a whole number of seconds from 0 to 86400");
        setFifoWaitSeconds(static_cast<int>(seconds));
    }
    setUpSignals();
    HostContext host;
    return command->run(host, args);
}

}  // namespace

}  // namespace sgihost

namespace {

// Said when memory has run out: in words that take none to say.
int outOfMemory() {
    fputs("sgihost: out of memory\n", stderr);
    return sgihost::EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    // The host's text is the same bytes on every system, its lines ending
    // with LF: JSON and lists read the same on Windows as elsewhere.
    sgihost::setBinaryMode(stdout);
    sgihost::setBinaryMode(stderr);
    int status;
    try {
        status = sgihost::run(sgihost::commandLineArguments(argc, argv));
    } catch (const std::bad_alloc&) {
        status = outOfMemory();
    } catch (const std::exception& e) {
        try {
            sgihost::printError(std::string("sgihost: ") + e.what() + "\n");
            status = sgihost::EXIT_FAILED;
        } catch (...) {
            status = outOfMemory();
        }
    }
    // What was printed must have reached standard output, or the run failed:
    // a summary or description lost to a full disk is not a success.
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) {
        try {
            if (errno == EPIPE || sgihost::standardOutputClosedTold())
                sgihost::reportStandardOutputClosed();
            else
                sgihost::printError("sgihost: cannot write to standard output: " +
                                    (errno ? sgihost::systemReason(errno) : std::string("write failed")) + "\n");
        } catch (...) {
            outOfMemory();
        }
        if (status == sgihost::EXIT_DONE) status = sgihost::EXIT_FAILED;
    }
    return status;
}
