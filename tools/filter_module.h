// The host side of the module's three entry points: a probe through the host
// kernel's open routine, a load through a row callback into an Image, a save
// through BeginRows, GetRow and EndRows from an Image.
#ifndef TOOLS_FILTER_MODULE_H
#define TOOLS_FILTER_MODULE_H

#include <string>

#include "host/host_abi.h"
#include "tools/image.h"
#include "tools/module_library.h"

namespace sgihost {

// What a call came to. `result` is the module's result code, or for failures
// of the host's own (the file could not be opened for the probe, a callback
// refused a row) the code the module passed back, with the host's reason in
// `message`. `message` never names the file.
struct Outcome {
    bool ok = true;
    int32_t result = 1;
    std::string message;
};

// The meaning of a result code of fltInfo, fltLoad or fltSave.
const char* resultMeaning(int32_t result, bool fromProbe);

enum : int32_t { SGI_PLAIN = 142, SGI_RLE = 143 };

// The module's result codes that the host acts on.
enum : int32_t {
    MODULE_RESULT_OK = 1,
    MODULE_RESULT_NO_MEMORY = -1,
    MODULE_RESULT_OPEN_FAILED = -10,
    MODULE_RESULT_CREATE_FAILED = -14,
    MODULE_RESULT_BAD_BITS_PER_PIXEL = -27,
};

class FilterModule {
public:
    // Loads the module and resolves its entry points.
    bool open(const std::string& path, std::string* error);

    // The module's description of a file, opened here with the host kernel's
    // open routine as the toolkit does.
    Outcome probe(const std::string& file, FileInfo* info) const;

    // Decodes the file into `image` (top row first) with `bitsPerPixel` (8,
    // 24 or 32) bits per pixel asked of the module.
    Outcome load(const std::string& file, int32_t bitsPerPixel, Image* image) const;

    // Writes `image` as an SGI file of `format` (SGI_PLAIN or SGI_RLE) and
    // `bitsPerPixel` (8, 24 or 32). The module sees the image's own row order
    // (Orientation 4 when bottomUp). A file the module left half-written is
    // removed.
    Outcome save(const Image& image, const std::string& file, int32_t format, int32_t bitsPerPixel) const;

private:
    ModuleLibrary library_;
    FltInfoRoutine info_ = nullptr;
    FltLoadRoutine load_ = nullptr;
    FltSaveRoutine save_ = nullptr;
};

// The bits per pixel to ask of the module for a file the probe reported with
// `reported` bits per pixel: 8, 24 or 32, or 0 when there is nothing to load.
int32_t loadBitsFor(int32_t reported);

}  // namespace sgihost

#endif
