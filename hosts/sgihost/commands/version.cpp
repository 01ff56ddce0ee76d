// version: sgihost's version, and the module file it loads.
#include <stdio.h>

#include <string>
#include <vector>

#include "sgi_version.h"
#include "hosts/sgihost/commands/command.h"
#include "hosts/common/files/text_output.h"

namespace sgihost {

namespace {

std::string versionHelp() {
    // Needed only to build the common options; its module is never asked for, so the help can be
    // shown without one.
    HostContext host;
    return commandHelp("version", "Prints sgihost's version and the module file it loads, and loads it: exits with 1 "
                                  "when the module cannot be loaded. (sgihost --version is the same.)",
                       withCommonOptions(host, {}));
}

int runVersion(HostContext& host, const CommandArgs& args) {
    std::vector<std::string> rest;
    // Both spellings of the flag are dropped before parsing, so that "sgihost --version" is parsed
    // just as "sgihost version" is.
    for (const std::string& arg : args)
        if (arg != "--version" && arg != "-V") rest.push_back(arg);
    ParsedCommand parsed = parseCommand(rest, withCommonOptions(host, {}));
    if (parsed.help) return printHelp(versionHelp());
    if (!parsed.error.empty()) return usageError("version", parsed.error);
    if (!parsed.operands.empty()) return usageError("version", "version takes no operands");
    // Printed before the module is asked for, so the version appears even when loading fails; the
    // path line is then left out and the exit code tells of the failure.
    printOut(std::string("sgihost ") + SGI_VERSION + "\n");
    const FilterModule* module = host.module();
    if (module) printOut("module: " + host.modulePath() + "\n");
    return module ? EXIT_DONE : EXIT_FAILED;
}

}  // namespace

const Command kVersionCommand = {"version", "version                 the version, and which module file is loaded",
                                 versionHelp, true, runVersion};

}  // namespace sgihost
