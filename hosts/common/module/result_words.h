// The words a user reads for each result of the module, keyed by the
// result's name (host/results.h), by the step that gave it: the same code
// means different things to a probe, a load and a save (0 is a short header
// to the probe, a stop by the host to the others).
#ifndef HOSTS_COMMON_MODULE_RESULT_WORDS_H
#define HOSTS_COMMON_MODULE_RESULT_WORDS_H

#include <stdint.h>

#include <string>

namespace sgihost {

enum class ModuleStep { Probe, Load, Save };

// "file is truncated"
const char* resultMeaning(ModuleStep step, int32_t result);

// "file is truncated (result -7)"
std::string resultMessage(ModuleStep step, int32_t result);

}  // namespace sgihost

#endif
