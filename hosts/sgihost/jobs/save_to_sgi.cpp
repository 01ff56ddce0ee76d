#include "hosts/sgihost/jobs/save_to_sgi.h"

#include "hostkernel/hostkernel.h"

#include "hosts/common/pictures/channels.h"
#include "hosts/sgihost/jobs/open_picture.h"
#include "hosts/sgihost/jobs/report.h"
#include "hosts/common/files/output_file.h"
#include "hosts/common/module/sgi_header.h"
#include "hosts/common/files/system_files.h"

namespace sgihost {

namespace {

// xsize and ysize are 16-bit fields that readers take as signed.
constexpr int32_t kLargestSide = 32767;

class ReaderSource : public RowSource {
public:
    explicit ReaderSource(PictureReader& reader) : reader_(reader) {}
    IoResult row(int32_t y, uint8_t* pixels) override {
        IoResult read = reader_.readRow(y, pixels);
        if (!read.ok && failure_.ok) failure_ = read;
        return read;
    }
    // The first row that could not be read, as the reader said it (the
    // module passes on its words only).
    const IoResult& failure() const { return failure_; }

private:
    PictureReader& reader_;
    IoResult failure_;
};

}  // namespace

IoResult saveToSgi(const FilterModule& module, const std::string& inName, const InputSet& inputs,
                   const std::string& outName, const SaveSettings& settings, uint64_t* written,
                   InputFile* given) {
    auto fail = [](const std::string& file, const std::string& message) {
        return IoResult::failure(message).about(file);
    };
    // Refusals about the output come before the input is read at all.
    OutputFile out;
    IoResult opened = out.open(outName, true, inputs);
    if (!opened.ok) return opened.about(out.shownName());
    InputFile own;
    InputFile& input = given ? *given : own;
    if (!given) {
        IoResult in = openInput(&input, inName, settings.maxPixels);
        if (!in.ok) return in.about(input.shownName());
    }

    OpenedPicture picture;
    IoResult read = openPicture(module, input, settings.maxPixels, 0, &picture);
    if (!read.ok) return read.about(input.shownName());
    const PictureInfo& info = picture.reader->info();
    if (info.width > kLargestSide || info.height > kLargestSide)
        return fail(out.shownName(), "an SGI file holds 1 to 32767 pixels each way, not " + std::to_string(info.width) +
                                         " x " + std::to_string(info.height));
    const int32_t bits = settings.bits ? settings.bits : saveBitsFor(info.channels);
    const int32_t planes = bits / 8;
    if (settings.format == SGI_FORMAT_PLAIN &&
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
    ModuleOutcome saved = module.save(source, shape, out.path(), settings.format, bits);
    const int gatheredError = hostGatheredWriteError();
    if (gatheredError != 0) return fail(out.shownName(), "write failed: " + systemReason(gatheredError));
    if (!saved.ok) {
        if (saved.hostFailed) return (source.failure().ok ? IoResult(saved) : source.failure()).about(input.shownName());
        // A run-length file stops at the row that would pass 2 GiB.
        if (saved.result == RESULT_WRITE_FAILED &&
            factsOf(out.path()).size + 2 * static_cast<uint64_t>(info.width) + 2 > kLargestSgiFile)
            return fail(out.shownName(), kTooLargeForSgi);
        return saved.about(out.shownName());
    }
    IoResult committed = out.commit();
    for (const std::string& warning : out.warnings()) reportWarning(out.shownName(), warning);
    if (written && committed.ok) *written = out.size();
    return committed.about(out.shownName());
}

}  // namespace sgihost
