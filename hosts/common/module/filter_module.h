// The host side of the module's three entry points: a probe through the host
// kernel's open routine, a load whose rows go to a sink as the module hands
// them over, and a save whose rows come from a source as the module asks.
#ifndef HOSTS_COMMON_MODULE_FILTER_MODULE_H
#define HOSTS_COMMON_MODULE_FILTER_MODULE_H

#include <string>

#include "host/host_abi.h"
#include "host/results.h"
#include "hosts/common/files/io_result.h"
#include "hosts/common/module/module_library.h"

namespace sgihost {

// What a call of the module came to: the host's one result, and beside it
// `result`, the module's result code, or, where the host's own side failed
// (a sink refused a row, a source could not give one), the code the module
// passed back, with the host's reason in `message`; `hostFailed` tells
// which. `message` never names the file.
struct ModuleOutcome : IoResult {
    int32_t result = RESULT_OK;
    bool hostFailed = false;

    static ModuleOutcome of(int32_t result, std::string why, bool hostFailed) {
        ModuleOutcome outcome;
        outcome.ok = false;
        outcome.message = std::move(why);
        outcome.result = result;
        outcome.hostFailed = hostFailed;
        return outcome;
    }
};

// Whether a failure is for want of memory, whoever lacked it: the module's
// allocator (RESULT_NO_MEMORY), or the host kernel or the host, whose
// failures carry ENOMEM whatever result the module gave for them.
bool outOfMemory(const IoResult& failure);
bool outOfMemory(const ModuleOutcome& outcome);

// Takes the rows of a load, top row first.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Once, before the first row: the picture's size, as the module
    // rewrote the descriptor, and the samples a pixel of its rows.
    virtual IoResult begin(int32_t width, int32_t height, int32_t channels) = 0;
    virtual IoResult row(const uint8_t* pixels) = 0;
};

// Gives the rows of a save.
class RowSource {
public:
    virtual ~RowSource() = default;
    // Picture row y (0 the top), `channels` 8-bit samples a pixel (those of
    // SaveShape), into pixels.
    virtual IoResult row(int32_t y, uint8_t* pixels) = 0;
};

struct SaveShape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;  // of the source's rows
    // Hand the module a bitmap whose first row in memory is the bottom one.
    bool bottomUp = false;
};

class FilterModule {
public:
    // Loads the module and resolves its entry points.
    IoResult open(const std::string& path);

    // The module's description of a file, opened here with the host kernel's
    // open routine as the toolkit does.
    ModuleOutcome probe(const std::string& file, FileInfo* info) const;

    // Decodes the file with `bitsPerPixel` (8, 24 or 32) asked of the module,
    // each row going to the sink as it comes; succeeds only when every row
    // of the picture reached the sink.
    ModuleOutcome load(const std::string& file, int32_t bitsPerPixel, RowSink& sink) const;

    // Writes the source's rows as the SGI file `file` of `format` (SGI_FORMAT_PLAIN
    // or SGI_FORMAT_RLE) and `bitsPerPixel` (8, 24 or 32); the module asks for each
    // row once per plane. Grey becomes colour by repeating the sample,
    // colour grey by its luma; a missing alpha is 255.
    ModuleOutcome save(RowSource& source, const SaveShape& shape, const std::string& file, int32_t format,
                 int32_t bitsPerPixel) const;

private:
    ModuleLibrary library_;
    FltInfoRoutine info_ = nullptr;
    FltLoadRoutine load_ = nullptr;
    FltSaveRoutine save_ = nullptr;
};

// The bits per pixel to ask of the module for a file the probe reported with
// `reported` bits per pixel: 8, 24 or 32, or 0 when there is nothing to load.
int32_t loadBitsFor(int32_t reported);

// The bits per pixel of an SGI file written from a picture of `channels`
// channels: grey 8, grey+alpha 32, RGB 24, RGBA 32.
int32_t saveBitsFor(int32_t channels);

}  // namespace sgihost

#endif
