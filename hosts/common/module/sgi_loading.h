// Loading an SGI file through the module, as every command does it: the
// probe first, then the host's own reading of the header, the limit on
// pixels, the bits per pixel to ask for and everything that is lost on the
// way (warnings); then the rows, to a writer as they come or into memory.
#ifndef HOSTS_COMMON_MODULE_SGI_LOADING_H
#define HOSTS_COMMON_MODULE_SGI_LOADING_H

#include <stdint.h>

#include <string>
#include <vector>

#include "hosts/common/module/filter_module.h"
#include "hosts/common/pictures/channels.h"
#include "hosts/common/pictures/picture.h"
#include "hosts/common/pictures/pixel_buffer.h"
#include "hosts/common/module/sgi_header.h"

namespace sgihost {

// The largest picture a host of the module reads or loads unless told
// otherwise (sgihost's --max-pixels): 16384 x 16384. A few kilobytes of
// run-length data can describe a picture of 32767 x 32767 x 4 (4 GiB of
// samples), and a batch of such files would take hours; the limit refuses
// them before anything is decoded.
constexpr uint64_t kDefaultMaxPixels = 16384ull * 16384ull;

struct SgiLoadPlan {
    FileInfo probed{};
    SgiHeaderFields header;
    int32_t bits = 0;      // asked of the module: 8, 24 or 32
    int32_t channels = 0;  // of the rows kept: the module's, or grey+alpha for such a file at 32 bits
    std::vector<std::string> losses;
};

// `bitsAsked` 0 lets the file decide. Fails, in the module's words where it
// has some, when there is nothing to load or the picture is over the limit.
ModuleOutcome planSgiLoad(const FilterModule& module, const std::string& path, uint64_t fileSize, int32_t bitsAsked,
                          uint64_t maxPixels, SgiLoadPlan* plan);

// Runs the load of a plan; each row, in the plan's channels, goes to `sink`
// (whose begin() gets those channels). Names the real reason when a file
// too large for the module's 32-bit offsets is cut short for it.
ModuleOutcome loadSgi(const FilterModule& module, const std::string& path, uint64_t fileSize,
                      const SgiLoadPlan& plan, RowSink& sink);

// Rows converted to `channels` on their way to the next sink.
class ChannelSink : public RowSink {
public:
    ChannelSink(RowSink& next, int32_t channels) : next_(next), channels_(channels) {}
    IoResult begin(int32_t width, int32_t height, int32_t channels) override;
    IoResult row(const uint8_t* pixels) override;

private:
    RowSink& next_;
    int32_t channels_;
    int32_t width_ = 0;
    RowConverter convert_ = nullptr;  // null when the rows have those channels already
    std::vector<uint8_t> row_;
};

// An SGI file read whole into memory through the module, for the commands
// that need every row at once or more than once (a save, a comparison).
class SgiPicture : public PictureReader {
public:
    SgiPicture(const FilterModule& module, uint64_t fileSize, int32_t bitsAsked)
        : module_(module), fileSize_(fileSize), bitsAsked_(bitsAsked) {}
    IoResult open(const std::string& path, uint64_t maxPixels) override;
    const PictureInfo& info() const override { return info_; }
    IoResult readRow(int32_t y, uint8_t* row) override;
    const SgiLoadPlan& plan() const { return plan_; }

private:
    const FilterModule& module_;
    uint64_t fileSize_;
    int32_t bitsAsked_;
    SgiLoadPlan plan_;
    PictureInfo info_;
    PixelBuffer pixels_;
};

}  // namespace sgihost

#endif
