/*
 * Turns one SGI file into a picture of another format. chooseLoadOutput first settles the format
 * and extension, refusing what cannot be written; loadToPicture takes that choice, plans the load
 * and warns of losses. Rows then go from the module through ChannelSink, which fits them to the
 * output's channel count, and OutputSink to the PictureWriter, which writes to OutputFile's
 * stream. The output is committed only after the writer has finished, and a failure carries the
 * name of the side it came from.
 */
#include "hosts/sgihost/jobs/load_to_picture.h"

#include <ctype.h>

#include <memory>

#include "hosts/common/pictures/channels.h"
#include "hosts/sgihost/jobs/open_picture.h"
#include "hosts/sgihost/jobs/report.h"
#include "hosts/common/files/output_file.h"
#include "hosts/common/files/text_output.h"
#include "hosts/common/module/sgi_loading.h"

namespace sgihost {

namespace {

// Rows to the writer as they come. It remembers the writer's failure, so
// that the failure names the output rather than the file loaded, in the
// writer's own terms (the module passes on its words only).
class OutputSink : public RowSink {
public:
    OutputSink(PictureWriter& writer, FILE* out) : writer_(writer), out_(out) {}
    IoResult begin(int32_t width, int32_t height, int32_t channels) override {
        return noted(writer_.begin(out_, width, height, channels));
    }
    IoResult row(const uint8_t* pixels) override { return noted(writer_.writeRow(pixels)); }
    bool failed() const { return !failure_.ok; }
    const IoResult& failure() const { return failure_; }

private:
    // Keeps the first failure only, since later ones may merely follow from it, and hands r back
    // unchanged so that the caller still sees it.
    IoResult noted(IoResult r) {
        if (!r.ok && failure_.ok) failure_ = r;
        return r;
    }
    PictureWriter& writer_;
    FILE* out_;
    IoResult failure_;
};

}  // namespace

// Fills *kind only on success. `to` wins over the name's extension: with `to` "PNG" and outName
// "a.tif", the extension becomes ".png".
IoResult chooseLoadOutput(const std::string& outName, const std::string& to, LoadOutputKind* kind) {
    std::string extension;
    if (!to.empty()) {
        extension = "." + to;
        // tolower takes an int that must be EOF or fit an unsigned char; a negative char passed
        // without the cast would be undefined behaviour.
        for (char& c : extension) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    } else {
        extension = outName == "-" ? ".pam" : extensionOf(outName);
    }
    const PictureFormat* format = formatForExtension(extension);
    const std::string named = to.empty() ? "'" + quotedName(outName) + "'" : "--to " + quotedName(to);
    if (!format)
        return IoResult::failure("cannot tell the format of " + named + ": name it " + writableExtensions(false) +
                                 ", or '-'");
    // Tested before writesExtension, so that an SGI name is answered with the command to use
    // instead.
    if (format->id == FormatId::Sgi)
        return IoResult::failure(named + " names an SGI file: use sgihost save to write SGI files");
    // A format whose library this build lacks has no writer at all. (One
    // whose library is opened when first needed, and cannot be, fails the
    // file as it is written, in the system's words: no usage error.)
    if (!writesExtension(*format, extension))
        return IoResult::failure("cannot write " + extension + " files: name OUT " + writableExtensions(false));
    kind->format = format;
    kind->extension = extension;
    return IoResult();
}

IoResult loadToPicture(const FilterModule& module, const std::string& inName, const InputSet& inputs,
                       const std::string& outName, const LoadOutputKind& kind, int32_t bits, const WriteOptions& write,
                       uint64_t maxPixels, uint64_t* written, InputFile* given) {
    OutputFile out;
    IoResult opened = out.open(outName, kind.format->writerSeeks, inputs);
    if (!opened.ok) return opened.about(out.shownName());
    InputFile own;
    // An input handed in is borrowed and not opened again; otherwise `own` holds it until this
    // function returns.
    InputFile& input = given ? *given : own;
    if (!given) {
        IoResult in = openInput(&input, inName, maxPixels, true);
        if (!in.ok) return in.about(input.shownName());
    }
    SgiLoadPlan plan;
    ModuleOutcome planned = planSgiLoad(module, input.path(), input.size(), bits, maxPixels, &plan);
    if (!planned.ok) return planned.about(input.shownName());
    const int32_t channels = kind.format->channelsFor(plan.channels, kind.extension);
    std::vector<std::string> losses = plan.losses;
    // channelLoss gives null when there is nothing to tell, and then only the plan's own losses
    // are reported.
    if (const char* lost = channelLoss(plan.channels, channels))
        losses.push_back(std::string(lost) + " (" + kind.extension + " output)");

    for (const std::string& loss : losses) reportWarning(input.shownName(), loss);
    std::unique_ptr<PictureWriter> writer = kind.format->makeWriter(kind.extension, write);
    FILE* stream = nullptr;
    IoResult streamed = out.stream(&stream);
    if (!streamed.ok) return streamed.about(out.shownName());
    OutputSink sink(*writer, stream);
    ChannelSink kept(sink, channels);  // what the output's format holds
    ModuleOutcome loaded = loadSgi(module, input.path(), input.size(), plan, kept);
    // A writer's failure also ends the load, so the sink is asked first: if it failed, the output
    // is blamed with the writer's words, otherwise the input with the module's.
    if (!loaded.ok) return sink.failed() ? out.failed(sink.failure()).about(out.shownName()) : loaded.about(input.shownName());
    // Must come before the commit, as the writer can still fail here and the output would then
    // take its name incomplete.
    IoResult finished = writer->finish();
    if (!finished.ok) return out.failed(finished).about(out.shownName());
    IoResult committed = out.commit();
    // These are reported even when the commit failed; the writer's differences only for an output
    // that was made.
    for (const std::string& warning : out.warnings()) reportWarning(out.shownName(), warning);
    if (committed.ok)
        for (const std::string& difference : writer->differences()) reportWarning(out.shownName(), difference);
    // On any failure *written keeps the value the caller gave it.
    if (written && committed.ok) *written = out.size();
    return committed.about(out.shownName());
}

}  // namespace sgihost
