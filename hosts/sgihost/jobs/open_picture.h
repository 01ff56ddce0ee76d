// Opening an input picture of any format the host reads: the format comes
// from the file's first bytes, SGI files are read through the module, and
// what the rows lose of the file is told as warnings' words.
#ifndef SGIHOST_JOBS_OPEN_PICTURE_H
#define SGIHOST_JOBS_OPEN_PICTURE_H

#include <memory>
#include <string>
#include <vector>

#include "hosts/common/module/filter_module.h"
#include "hosts/common/files/inputs.h"
#include "hosts/common/pictures/picture.h"
#include "hosts/sgihost/formats/picture_formats.h"

namespace sgihost {

struct OpenedPicture {
    std::unique_ptr<PictureReader> reader;
    const PictureFormat* format = nullptr;
    std::vector<std::string> losses;  // "16-bit samples reduced to 8 bits", ...
};

// Opens an input as every job does: a stream is kept only as far as any
// picture its first bytes begin can go. It stops at once when they are of
// no format the host reads (of none but SGI's for `sgiOnly`: info), at the
// size its SGI header gives plus a margin, and for the other formats, whose
// headers say nothing of their files' size, at 8 bytes a pixel of the
// pixel limit (maxPixels, or the host's own when 0) plus the margin: four
// 16-bit samples a pixel, more than any of their files holds for a picture
// within it. A stream that goes on past that is warned of, and the rest is
// not read.
IoResult openInput(InputFile* input, const std::string& name, uint64_t maxPixels, bool sgiOnly = false);

// `sgiBits`: bits per pixel asked of the module for an SGI input (0: as the
// file says).
IoResult openPicture(const FilterModule& module, const InputFile& input, uint64_t maxPixels, int32_t sgiBits,
                     OpenedPicture* opened);

// Why a file whose first bytes are of no format the host reads is refused:
// in the module's words for SGI (its probe says what is wrong with the
// header), and the other formats named.
std::string unknownFormatMessage(const FilterModule& module, const std::string& path);

}  // namespace sgihost

#endif
