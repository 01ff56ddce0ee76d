// An SGI file loaded through the module to a picture of another format, as
// load and convert do it: the output's format from its extension or --to,
// the warnings for what the output loses, and the rows straight from the
// module to the writer into a temporary that takes the output's name once
// complete.
#ifndef TOOLS_LOAD_OUTPUT_H
#define TOOLS_LOAD_OUTPUT_H

#include <stdint.h>

#include <string>

#include "tools/filter_module.h"
#include "tools/inputs.h"
#include "tools/picture.h"
#include "tools/picture_formats.h"

namespace sgihost {

struct LoadOutputKind {
    const PictureFormat* format = nullptr;
    std::string extension;  // ".png"
};

// The output format for OUT (its extension, or "-" for PAM), or for --to
// when given; the words of a usage error when there is none.
std::string chooseLoadOutput(const std::string& outName, const std::string& to, LoadOutputKind* kind);

struct LoadFailure {
    std::string file;  // the input's or the output's name, whichever failed
    std::string message;
};

// False with the failure when the picture could not be written whole.
// As for saves, the output is prepared before the input is opened.
bool loadToPicture(const FilterModule& module, const std::string& inName, const InputSet& inputs,
                   const std::string& outName, const LoadOutputKind& kind, int32_t bits, const WriteOptions& write,
                   uint64_t maxPixels, LoadFailure* failure);

}  // namespace sgihost

#endif
