/*
 * Loads an SGI picture in two steps. Planning probes the file, reads its header and settles bits,
 * channels and losses before a row is decoded; loading then runs the module with those bits and
 * sends its rows through a ChannelSink to the caller's sink. The load relies on a plan that
 * succeeded. SgiPicture does both in open() and keeps the rows in memory, from which readRow()
 * then copies.
 */
#include "hosts/common/module/sgi_loading.h"

#include <string.h>

#include "hosts/common/pictures/samples.h"
#include "hosts/common/pictures/channels.h"

namespace sgihost {

namespace {

// What the rows lose of the file's planes at these bits per pixel.
void noteLosses(SgiLoadPlan* plan) {
    const int32_t planes = plan->header.planes;
    const std::string colourMap = colourMapLoss(plan->header);
    if (!colourMap.empty()) plan->losses.push_back(colourMap);
    if (plan->header.bytesPerSample == 2) plan->losses.push_back("16-bit samples reduced to 8 bits");
    // Two planes are grey and alpha; from four up, the fourth is taken as alpha.
    const bool fileAlpha = planes == 2 || planes >= 4;
    switch (plan->bits) {
        case 8:
            if (planes >= 3) plan->losses.push_back("a colour file loaded at 8 bits per pixel keeps only its first plane");
            else if (planes == 2) plan->losses.push_back("alpha dropped (loaded at 8 bits per pixel)");
            break;
        case 24:
            if (fileAlpha) plan->losses.push_back("alpha dropped (loaded at 24 bits per pixel)");
            break;
        default:
            if (!fileAlpha) plan->losses.push_back("alpha added (the file has none)");
            break;
    }
    // Five planes at 24 bits give two notes: alpha dropped, and only the first 3 of 5 kept. At 8
    // bits the first-plane note above has said it already.
    if (planes > 4 && plan->bits != 8)
        plan->losses.push_back("only the first " + std::to_string(plan->bits / 8) + " of its " +
                               std::to_string(planes) + " planes kept");
}

}  // namespace

ModuleOutcome planSgiLoad(const FilterModule& module, const std::string& path, uint64_t fileSize, int32_t bitsAsked,
                          uint64_t maxPixels, SgiLoadPlan* plan) {
    ModuleOutcome probed = module.probe(path, &plan->probed);
    if (!probed.ok) return probed;
    IoResult header = readSgiHeader(path, &plan->header);
    if (!header.ok) return ModuleOutcome::of(0, header.message, true);
    // The module takes such sizes as negative and loads nothing; the words
    // say why before its own result would call it a picture without pixels.
    const std::string unreadable = unreadableSgiSize(plan->header);
    if (!unreadable.empty()) return ModuleOutcome::of(0, unreadable, true);
    plan->bits = bitsAsked ? bitsAsked : loadBitsFor(plan->probed.BitsPerPixel);
    if (plan->bits == 0)
        return ModuleOutcome::of(RESULT_BAD_BITS_PER_PIXEL,
                                 "the file has " + std::to_string(plan->probed.BitsPerPixel) +
                                     " bits per pixel: no planes to load",
                                 true);
    // Clamped before the cast: a width of -1 would otherwise become 2^64 - 1.
    IoResult fits = checkPictureSize(static_cast<uint64_t>(plan->probed.Width > 0 ? plan->probed.Width : 0),
                                     static_cast<uint64_t>(plan->probed.Height > 0 ? plan->probed.Height : 0),
                                     maxPixels);
    if (!fits.ok) return ModuleOutcome::of(0, fits.message, true);
    // A verbatim file whose rows lie past what the module can reach would
    // load as "file is truncated"; say why instead, before anything is read.
    const SgiHeaderFields& h = plan->header;
    // The product is taken in 64 bits: 30000 x 20000 x 4 one-byte samples are 2,400,000,000 bytes,
    // past the limit. Both tests are needed, as a file may be large only for bytes after its rows.
    // Run-length rows have no place computable from the sizes, so loadSgi names that case after
    // the load.
    if (h.storage == 0 && fileSize > kLargestSgiFile &&
        512 + static_cast<uint64_t>(h.width) * h.height * h.planes * h.bytesPerSample > kLargestSgiFile)
        return ModuleOutcome::of(RESULT_READ_FAILED, kTooLargeForSgi, true);
    // A grey file with alpha comes as RGBA at 32 bits (grey repeated); kept
    // as grey and alpha again, nothing is lost.
    plan->channels = plan->bits / 8;
    // ChannelSink then turns the module's four samples a pixel back into two.
    if (h.planes == 2 && plan->bits == 32) plan->channels = 2;
    // Needs the header and the bits settled above. It appends without clearing, so a plan should
    // come in fresh.
    noteLosses(plan);
    return ModuleOutcome();
}

ModuleOutcome loadSgi(const FilterModule& module, const std::string& path, uint64_t fileSize,
                      const SgiLoadPlan& plan, RowSink& sink) {
    ChannelSink converted(sink, plan.channels);
    ModuleOutcome loaded = module.load(path, plan.bits, converted);
    // Only the module's own read failure is reworded; a reason from the host's side is kept, and
    // the result code stays as it was.
    if (!loaded.ok && !loaded.hostFailed && loaded.result == RESULT_READ_FAILED && fileSize > kLargestSgiFile)
        loaded.message = kTooLargeForSgi;
    return loaded;
}

IoResult ChannelSink::begin(int32_t width, int32_t height, int32_t channels) {
    width_ = width;
    // Must run before the first row: it picks the converter and sizes the one buffer that every
    // converted row reuses. RGBA to grey and alpha at width 100 takes 400 bytes in and 200 out.
    if (channels != channels_) {
        convert_ = rowConverter(channels, channels_);
        row_.resize(static_cast<size_t>(width) * static_cast<size_t>(channels_));
    }
    return next_.begin(width, height, channels_);
}

IoResult ChannelSink::row(const uint8_t* pixels) {
    if (!convert_) return next_.row(pixels);
    convert_(pixels, row_.data(), static_cast<size_t>(width_));
    // The next row overwrites this buffer, so a sink that wants to keep the samples has to copy
    // them.
    return next_.row(row_.data());
}

namespace {

// Stands behind the ChannelSink, so the channels it allocates for are the plan's, not the
// module's.
class BufferSink : public RowSink {
public:
    explicit BufferSink(PixelBuffer& pixels) : pixels_(pixels) {}
    IoResult begin(int32_t width, int32_t height, int32_t channels) override {
        if (!pixels_.allocate(width, height, channels)) return IoResult::failure("out of memory");
        return IoResult();
    }
    IoResult row(const uint8_t* pixels) override {
        // Rows come top first, so a running count is enough to place them; begin() must have
        // allocated the buffer.
        memcpy(pixels_.row(next_++), pixels, pixels_.rowBytes());
        return IoResult();
    }

private:
    PixelBuffer& pixels_;
    int32_t next_ = 0;
};

}  // namespace

IoResult SgiPicture::open(const std::string& path, uint64_t maxPixels) {
    ModuleOutcome planned = planSgiLoad(module_, path, fileSize_, bitsAsked_, maxPixels, &plan_);
    if (!planned.ok) return IoResult::failure(planned.message);
    BufferSink sink(pixels_);
    ModuleOutcome loaded = loadSgi(module_, path, fileSize_, plan_, sink);
    if (!loaded.ok) return IoResult::failure(loaded.message);
    // Taken from the buffer, so info() describes the rows as kept, after any conversion.
    info_.width = pixels_.width();
    info_.height = pixels_.height();
    info_.channels = pixels_.channels();
    // What the samples lost is in the plan's losses already.
    info_.sourceBits = 8;
    return IoResult();
}

// Rows may be read in any order and repeatedly once open() has succeeded; y is not checked, and
// `row` needs room for rowBytes() bytes.
IoResult SgiPicture::readRow(int32_t y, uint8_t* row) {
    memcpy(row, pixels_.row(y), pixels_.rowBytes());
    return IoResult();
}

}  // namespace sgihost
