// An SGI file loaded through the module to a picture of another format, as
// load and convert do it: the output's format from its extension or --to,
// the warnings for what the output loses, and the rows straight from the
// module to the writer into a temporary that takes the output's name once
// complete.
#ifndef SGIHOST_JOBS_LOAD_TO_PICTURE_H
#define SGIHOST_JOBS_LOAD_TO_PICTURE_H

#include <stdint.h>

#include <string>

#include "hosts/common/module/filter_module.h"
#include "hosts/common/files/inputs.h"
#include "hosts/common/pictures/picture.h"
#include "hosts/sgihost/formats/picture_formats.h"

namespace sgihost {

struct LoadOutputKind {
    const PictureFormat* format = nullptr;
    std::string extension;  // ".png"
};

// The output format for OUT (its extension, or "-" for PAM), or for --to
// when given; fails with the words of a usage error when there is none, or
// when this build cannot write it.
IoResult chooseLoadOutput(const std::string& outName, const std::string& to, LoadOutputKind* kind);

// Fails when the picture could not be written whole, the failure naming the
// input's or the output's name, whichever failed, in its `file`. As for
// saves, the output is prepared before the input is opened. *written, when
// given, gets the bytes of the file made (0 for a stream or a device).
// `given`, when not null, is the input already open (a stream read to its
// end before the run's jobs began), taken in place of opening inName.
IoResult loadToPicture(const FilterModule& module, const std::string& inName, const InputSet& inputs,
                       const std::string& outName, const LoadOutputKind& kind, int32_t bits, const WriteOptions& write,
                       uint64_t maxPixels, uint64_t* written = nullptr, InputFile* given = nullptr);

}  // namespace sgihost

#endif
