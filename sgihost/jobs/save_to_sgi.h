// A picture of any format the host reads saved through the module as an
// SGI file, as save and convert do it: the checks the format's limits make
// before anything is written, the warnings for what the file loses, and the
// module writing a temporary beside the output that takes its name once the
// save succeeded.
#ifndef TOOLS_SAVE_OUTPUT_H
#define TOOLS_SAVE_OUTPUT_H

#include <stdint.h>

#include <string>

#include "tools/filter_module.h"
#include "tools/inputs.h"
#include "tools/load_output.h"

namespace sgihost {

struct SaveSettings {
    int32_t format = SGI_PLAIN;  // SGI_PLAIN or SGI_RLE
    int32_t bits = 0;            // 8, 24 or 32; 0: by the picture's channels
    bool bottomUp = false;
    uint64_t maxPixels = 0;
};

// The output is prepared (and refused when it is one of `inputs`) before the
// input is opened at all: a stream input is read to its end first.
bool saveToSgi(const FilterModule& module, const std::string& inName, const InputSet& inputs,
               const std::string& outName, const SaveSettings& settings, LoadFailure* failure);

}  // namespace sgihost

#endif
