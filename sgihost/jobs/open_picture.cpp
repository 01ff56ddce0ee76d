/*
 * Finds out what kind of file a path holds and opens a row reader for it, gathering in words what
 * the picture loses on the way. The kind comes from sniffing the file; SGI goes through the
 * module, the other kinds through the reader their format entry makes. When sniffing names no
 * kind, the module is probed for the reason to report.
 */
#include "sgihost/jobs/open_picture.h"

#include "sgihost/module/sgi_loading.h"

namespace sgihost {

std::string unknownFormatMessage(const FilterModule& module, const std::string& path) {
    std::string others;
    const PictureFormat* formats = pictureFormats();
    // Entry 0 is skipped and a null title ends the table. Looking up to two entries ahead picks
    // the separator, so titles A, B and C join as "A, B or C".
    for (const PictureFormat* f = formats + 1; f->title; ++f)
        others += std::string(f->title) + (!f[1].title ? "" : !f[2].title ? " or " : ", ");
    FileInfo info{};
    ModuleOutcome probed = module.probe(path, &info);
    if (probed.ok) return "the file changed while it was read";
    if (probed.result == 0) return probed.message + ", and not a " + others + " file";
    if (probed.hostFailed) return probed.message;
    return probed.message + ", nor a " + others + " file";
}

IoResult openPicture(const FilterModule& module, const InputFile& input, uint64_t maxPixels, int32_t sgiBits,
                     OpenedPicture* opened) {
    IoResult sniffed = sniffFile(input.path(), &opened->format);
    if (!sniffed.ok) return sniffed;
    if (!opened->format) return IoResult::failure(unknownFormatMessage(module, input.path()));
    if (opened->format->id == FormatId::Sgi) {
        auto sgi = std::make_unique<SgiPicture>(module, input.size(), sgiBits);
        IoResult read = sgi->open(input.path(), maxPixels);
        if (!read.ok) return read;
        // Copied before the move below, which leaves sgi null.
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
    if (info.pages > 1) opened->losses.push_back("the first of its " + std::to_string(info.pages) + " pages taken");
    opened->losses.insert(opened->losses.end(), info.losses.begin(), info.losses.end());
    return IoResult();
}

}  // namespace sgihost
