// The words a user reads for each result of the module, by the step that
// gave it: the same code means different things to a probe, a load and a
// save (0 is a short header to the probe, a stop by the host to the others).
#ifndef TOOLS_MESSAGES_H
#define TOOLS_MESSAGES_H

#include <stdint.h>

#include <string>

namespace sgihost {

enum class ModuleStep { Probe, Load, Save };

// "file is truncated"
const char* resultMeaning(ModuleStep step, int32_t result);

// "file is truncated (result -7)"
std::string resultMessage(ModuleStep step, int32_t result);

// Why a file could not be created in its folder, for errno: names the
// folder when it is missing or cannot be written.
std::string createFailureReason(const std::string& path, int error);

}  // namespace sgihost

#endif
