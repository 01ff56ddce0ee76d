#include "hosts/gtk/decode.h"

#include <string.h>

#include "hosts/gtk/errors.h"
#include "hosts/gtk/memory_file.h"
#include "hosts/gtk/module_access.h"
#include "hosts/common/files/system_files.h"
#include "hosts/common/module/sgi_header.h"

namespace sgipixbuf {

namespace {

void freePixels(guchar* pixels, gpointer) { g_free(pixels); }

// What the rows lose of the file, for a pixbuf's option "sgi::warnings",
// one warning a line: gdk-pixbuf's loaders print nothing, and a program
// that wants to say it can ask the pixbuf.
std::string warningsOf(const std::vector<std::string>& losses) {
    std::string text;
    for (const std::string& loss : losses) text += (text.empty() ? "" : "\n") + loss;
    return text;
}

// The module's rows, top row first, into the pixbuf's rows.
class PixbufRows : public sgihost::RowSink {
public:
    PixbufRows(int32_t width, int32_t height, const Progress& progress, std::string warnings)
        : width_(width), height_(height), progress_(progress), warnings_(std::move(warnings)) {}
    ~PixbufRows() override {
        if (pixbuf_) g_object_unref(pixbuf_);
    }

    sgihost::IoResult begin(int32_t width, int32_t height, int32_t channels) override {
        // The bound was checked on the probe's size: a file rewritten since
        // must not bring another.
        if (width != width_ || height != height_)
            return sgihost::IoResult::failure("the file changed while it was read");
        if (channels != 3 && channels != 4)
            return sgihost::IoResult::failure("the module delivered rows of " + std::to_string(channels) + " channels");
        // Rows of 4-byte multiples, as gdk-pixbuf makes them; zeroed, so that
        // rows a failure leaves undelivered show nothing that was in memory
        // before (a large zeroed block costs nothing until it is written).
        rowBytes_ = static_cast<size_t>(width) * static_cast<size_t>(channels);
        const size_t stride = (rowBytes_ + 3) & ~static_cast<size_t>(3);
        auto* pixels = static_cast<guchar*>(g_try_malloc0_n(static_cast<gsize>(height), stride));
        if (!pixels) {
            outOfMemory_ = true;
            return sgihost::IoResult::failure("not enough memory for a picture of " + std::to_string(width) + " x " +
                                              std::to_string(height));
        }
        pixbuf_ = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, channels == 4, 8, width, height,
                                           static_cast<int>(stride), freePixels, nullptr);
        if (!pixbuf_) {
            g_free(pixels);
            outOfMemory_ = true;
            return sgihost::IoResult::failure("out of memory");
        }
        pixels_ = pixels;
        stride_ = stride;
        // Before prepared, which hands the pixbuf to the caller.
        if (!warnings_.empty()) gdk_pixbuf_set_option(pixbuf_, "sgi::warnings", warnings_.c_str());
        if (progress_.prepared) progress_.prepared(pixbuf_, nullptr, progress_.userData);
        return sgihost::IoResult();
    }

    sgihost::IoResult row(const uint8_t* samples) override {
        memcpy(pixels_ + static_cast<size_t>(next_) * stride_, samples, rowBytes_);
        if (progress_.updated) progress_.updated(pixbuf_, 0, next_, width_, 1, progress_.userData);
        next_++;
        return sgihost::IoResult();
    }

    bool outOfMemory() const { return outOfMemory_; }
    GdkPixbuf* take() {
        GdkPixbuf* taken = pixbuf_;
        pixbuf_ = nullptr;
        return taken;
    }

private:
    int32_t width_, height_;
    Progress progress_;
    std::string warnings_;
    GdkPixbuf* pixbuf_ = nullptr;
    guchar* pixels_ = nullptr;
    size_t rowBytes_ = 0, stride_ = 0;
    int32_t next_ = 0;
    bool outOfMemory_ = false;
};

}  // namespace

bool SgiDecode::plan(const std::string& path, uint64_t fileSize, GError** error) {
    std::string why;
    module_ = filterModule(&why);
    if (!module_) {
        setError(error, GDK_PIXBUF_ERROR_FAILED, why);
        return false;
    }
    // The bound is checked below, in words that name no option of
    // sgihost's: a GTK program's user has none to give.
    sgihost::ModuleOutcome planned = sgihost::planSgiLoad(*module_, path, fileSize, 0, 0, &plan_);
    if (!planned.ok) {
        setLoadError(error, planned);
        return false;
    }
    // A pixbuf holds colour only, with or without alpha: grey comes as RGB
    // (the module repeats the sample), grey+alpha as RGBA, as the module
    // hands them over at 24 and 32 bits; nothing converts them after.
    if (plan_.bits == 8) plan_.bits = 24;
    plan_.channels = plan_.bits / 8;
    return true;
}

bool SgiDecode::withinBound(GError** error) const {
    const uint64_t pixels = static_cast<uint64_t>(width()) * static_cast<uint64_t>(height());
    if (pixels <= sgihost::kDefaultMaxPixels) return true;
    setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
             "image too large: " + std::to_string(width()) + " x " + std::to_string(height()) + " is more than the " +
                 std::to_string(sgihost::kDefaultMaxPixels) + " pixels (16384 x 16384) this loader takes");
    return false;
}

GdkPixbuf* SgiDecode::rows(const std::string& path, uint64_t fileSize, const Progress& progress, GError** error) {
    PixbufRows rows(width(), height(), progress, warningsOf(plan_.losses));
    sgihost::ModuleOutcome loaded = sgihost::loadSgi(*module_, path, fileSize, plan_, rows);
    if (!loaded.ok) {
        if (rows.outOfMemory())
            setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, loaded.message);
        else
            setLoadError(error, loaded);
        return nullptr;
    }
    return rows.take();
}

GdkPixbuf* decodeStream(FILE* file, GError** error) {
    // A file on disk is opened again by the module through its descriptor;
    // anything else (a pipe) is read to its end first.
    const int fd = fileno(file);
    sgihost::PathFacts facts = sgihost::factsOf(fd);
    MemoryFile gathered;
    std::string path = descriptorPath(fd);
    uint64_t size = facts.size;
    if (facts.kind != sgihost::PathKind::Regular) {
        sgihost::IoResult made = gathered.create();
        uint8_t chunk[64 * 1024];
        size_t n;
        while (made.ok && (n = fread(chunk, 1, sizeof chunk, file)) > 0)
            made = gathered.append(chunk, n, sgihost::kLargestSgiFile);
        if (made.ok && ferror(file)) made = sgihost::systemFailure("cannot read the file");
        if (made.ok) made = gathered.flush();
        if (!made.ok) {
            setError(error, GDK_PIXBUF_ERROR_FAILED, made.message);
            return nullptr;
        }
        path = gathered.path();
        size = gathered.offered();
    }
    SgiDecode decode;
    if (!decode.plan(path, size, error) || !decode.withinBound(error)) return nullptr;
    return decode.rows(path, size, Progress(), error);
}

}  // namespace sgipixbuf
