/*
 * Opens input pictures and explains refusals. openInput bounds how much of a stream is kept,
 * calling streamBytesFor on its first bytes. openPicture then sniffs the opened file's format and
 * sets up a reader, SgiPicture for SGI files or the format's own for others, gathering what the
 * rows will lose. A file of no known format gets its message from unknownFormatMessage, which
 * probes it with the module.
 */
#include "hosts/sgihost/jobs/open_picture.h"

#include "hosts/sgihost/jobs/report.h"
#include "hosts/common/module/sgi_header.h"
#include "hosts/common/module/sgi_loading.h"

namespace sgihost {

namespace {

// Past the bound a stream's header gives: room for the trailing bytes some
// writers leave.
constexpr uint64_t kStreamMargin = uint64_t(1) << 20;
// The host's own limit of pixels, where --max-pixels 0 lifts the user's:
// checkPictureSize's 4 GiB of samples.
constexpr uint64_t kMostPixels = uint64_t(1) << 30;

// Gives the number of bytes to keep of a stream; 0 refuses it, for an unknown or unwanted format
// or an SGI header that does not parse.
uint64_t streamBytesFor(const uint8_t* head, size_t size, uint64_t maxPixels, bool sgiOnly) {
    const PictureFormat* format = formatOfHead(head, size);
    if (!format || (sgiOnly && format->id != FormatId::Sgi)) return 0;
    // With maxPixels 1000000 this gives 8000000 + 1048576 = 9048576 bytes; with 0 it gives 8 GiB
    // plus 1 MiB.
    const uint64_t byPixels = (maxPixels ? maxPixels : kMostPixels) * 8 + kStreamMargin;
    if (format->id != FormatId::Sgi) return byPixels;
    SgiHeaderFields header;
    if (!parseSgiHeader(head, size, &header).ok) return 0;
    const uint64_t byHeader = largestSgiFile(header) + kStreamMargin;
    // The smaller bound wins, so a header claiming a huge picture cannot raise the amount kept
    // above the pixel limit's.
    return byHeader < byPixels ? byHeader : byPixels;
}

}  // namespace

IoResult openInput(InputFile* input, const std::string& name, uint64_t maxPixels, bool sgiOnly) {
    IoResult opened = input->open(name, [maxPixels, sgiOnly](const uint8_t* head, size_t size) {
        return streamBytesFor(head, size, maxPixels, sgiOnly);
    });
    // A nonzero streamLeftAt is the byte count at which reading stopped. It earns a warning, not a
    // failure, as the picture may still be whole.
    if (opened.ok && input->streamLeftAt())
        reportWarning(input->shownName(), "the stream went on past " + std::to_string(input->streamLeftAt()) +
                                              " bytes, more than its picture can take; the rest was not read");
    return opened;
}

std::string unknownFormatMessage(const FilterModule& module, const std::string& path) {
    std::string others;
    const PictureFormat* formats = pictureFormats();
    // Skips the table's first entry and stops at the null title. Titles A, B and C join as "A, B
    // or C"; f[2] is looked at only when f[1] has a title, so the loop never reads past the end
    // mark.
    for (const PictureFormat* f = formats + 1; f->title; ++f)
        others += std::string(f->title) + (!f[1].title ? "" : !f[2].title ? " or " : ", ");
    FileInfo info{};
    ModuleOutcome probed = module.probe(path, &info);
    // The caller found no known format, yet the module now accepts the file, so its content must
    // have differed between the two reads.
    if (probed.ok) return "the file changed while it was read";
    if (probed.result == 0) return probed.message + ", and not a " + others + " file";
    if (probed.hostFailed) return probed.message;
    return probed.message + ", nor a " + others + " file";
}

// opened->reader is fit for use only after success: a reader of another format is stored before
// its open is tried, and stays there if that fails.
IoResult openPicture(const FilterModule& module, const InputFile& input, uint64_t maxPixels, int32_t sgiBits,
                     OpenedPicture* opened) {
    IoResult sniffed = sniffFile(input.path(), &opened->format);
    if (!sniffed.ok) return sniffed;
    if (!opened->format) return IoResult::failure(unknownFormatMessage(module, input.path()));
    if (opened->format->id == FormatId::Sgi) {
        auto sgi = std::make_unique<SgiPicture>(module, input.size(), sgiBits);
        IoResult read = sgi->open(input.path(), maxPixels);
        if (!read.ok) return read;
        // The losses are copied before the move, which leaves `sgi` null.
        opened->losses = sgi->plan().losses;
        opened->reader = std::move(sgi);
        return IoResult();
    }
    if (!opened->format->makeReader)
        return IoResult::failure(std::string("a ") + opened->format->title +
                                 " file, which this build of sgihost does not read");
    opened->reader = opened->format->makeReader();
    IoResult read = opened->reader->open(input.path(), maxPixels);
    if (!read.ok) return read;
    const PictureInfo& info = opened->reader->info();
    if (info.sourceBits > 8) opened->losses.push_back(std::to_string(info.sourceBits) + "-bit samples reduced to 8 bits");
    // With pages 5 and frames set, this reads "the first of its 5 frames taken".
    if (info.pages > 1)
        opened->losses.push_back("the first of its " + std::to_string(info.pages) + (info.frames ? " frames" : " pages") +
                                 " taken");
    opened->losses.insert(opened->losses.end(), info.losses.begin(), info.losses.end());
    return IoResult();
}

}  // namespace sgihost
