// A picture of any format the host reads saved through the module as an
// SGI file, as save and convert do it: the checks the format's limits make
// before anything is written, the warnings for what the file loses, and the
// module writing a temporary beside the output that takes its name once the
// save succeeded.
#ifndef SGIHOST_JOBS_SAVE_TO_SGI_H
#define SGIHOST_JOBS_SAVE_TO_SGI_H

#include <stdint.h>

#include <string>

#include "hosts/common/module/filter_module.h"
#include "hosts/common/files/inputs.h"

namespace sgihost {

struct SaveSettings {
    int32_t format = SGI_FORMAT_PLAIN;  // SGI_FORMAT_PLAIN or SGI_FORMAT_RLE
    int32_t bits = 0;            // 8, 24 or 32; 0: by the picture's channels
    bool bottomUp = false;
    uint64_t maxPixels = 0;
};

// The output is prepared (and refused when it is one of `inputs`) before the
// input is opened at all: a stream input is read to its end first. A failure
// names the input's or the output's name, whichever failed, in its `file`.
// *written, when given, gets the bytes of the file made (0 for a stream).
// `given`, when not null, is the input already open (a stream read to its
// end before the run's jobs began), taken in place of opening inName.
IoResult saveToSgi(const FilterModule& module, const std::string& inName, const InputSet& inputs,
                   const std::string& outName, const SaveSettings& settings, uint64_t* written = nullptr,
                   InputFile* given = nullptr);

}  // namespace sgihost

#endif
