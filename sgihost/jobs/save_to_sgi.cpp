#include "tools/save_output.h"

#include "hostkernel/hostkernel.h"

#include "tools/host_context.h"
#include "tools/image.h"
#include "tools/messages.h"
#include "tools/open_picture.h"
#include "tools/output_file.h"
#include "tools/sgi_header.h"
#include "tools/system_files.h"

namespace sgihost {

namespace {

// xsize and ysize are 16-bit fields that readers take as signed.
constexpr int32_t kLargestSide = 32767;

class ReaderSource : public RowSource {
public:
    explicit ReaderSource(PictureReader& reader) : reader_(reader) {}
    IoResult row(int32_t y, uint8_t* pixels) override { return reader_.readRow(y, pixels); }

private:
    PictureReader& reader_;
};

}  // namespace

bool saveToSgi(const FilterModule& module, const std::string& inName, const InputSet& inputs,
               const std::string& outName, const SaveSettings& settings, LoadFailure* failure) {
    auto fail = [failure](const std::string& file, const std::string& message) {
        failure->file = file;
        failure->message = message;
        return false;
    };
    // Refusals about the output come before the input is read at all.
    OutputFile out;
    IoResult opened = out.open(outName, true, inputs);
    if (!opened.ok) return fail(out.shownName(), opened.message);
    InputFile input;
    IoResult in = input.open(inName);
    if (!in.ok) return fail(input.shownName(), in.message);

    OpenedPicture picture;
    IoResult read = openPicture(module, input, settings.maxPixels, 0, &picture);
    if (!read.ok) return fail(input.shownName(), read.message);
    const PictureInfo& info = picture.reader->info();
    if (info.width > kLargestSide || info.height > kLargestSide)
        return fail(out.shownName(), "an SGI file holds 1 to 32767 pixels each way, not " + std::to_string(info.width) +
                                         " x " + std::to_string(info.height));
    const int32_t bits = settings.bits ? settings.bits : saveBitsFor(info.channels);
    const int32_t planes = bits / 8;
    if (settings.format == SGI_PLAIN &&
        512 + static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) * planes > kLargestSgiFile)
        return fail(out.shownName(), kTooLargeForSgi);

    std::vector<std::string> losses = picture.losses;
    if (info.channels == 2 && planes == 4)
        losses.push_back("grey+alpha saved as RGBA (an SGI file has 1, 3 or 4 planes)");
    else if (const char* lost = channelLoss(info.channels, planes))
        losses.push_back(std::string(lost) + " (saved at " + std::to_string(bits) + " bits per pixel)");
    else if (planes == 4 && info.channels != 4)
        losses.push_back("alpha added (saved at 32 bits per pixel)");
    for (const std::string& loss : losses) reportWarning(input.shownName(), loss);

    SaveShape shape;
    shape.width = info.width;
    shape.height = info.height;
    shape.channels = info.channels;
    shape.bottomUp = settings.bottomUp;
    ReaderSource source(*picture.reader);
    // The kernel gathers the module's one write per plane row into large
    // ones; a gathered write that fails later, at a flush or at the close
    // whose result the module does not look at, is asked for after every
    // save, on this thread, and fails the file.
    hostGatherWrites(1);
    hostGatheredWriteError();  // nothing of an earlier file is this one's
    Outcome saved = module.save(source, shape, out.path(), settings.format, bits);
    const int gatheredError = hostGatheredWriteError();
    if (gatheredError != 0) return fail(out.shownName(), "write failed: " + systemReason(gatheredError));
    if (!saved.ok) {
        if (saved.hostFailed) return fail(input.shownName(), saved.message);
        // A run-length file stops at the row that would pass 2 GiB.
        if (saved.result == MODULE_RESULT_WRITE_FAILED &&
            factsOf(out.path()).size + 2 * static_cast<uint64_t>(info.width) + 2 > kLargestSgiFile)
            return fail(out.shownName(), kTooLargeForSgi);
        return fail(out.shownName(), saved.message);
    }
    IoResult committed = out.commit();
    if (!committed.ok) return fail(out.shownName(), committed.message);
    return true;
}

}  // namespace sgihost
