#include "hosts/gtk/incremental.h"

#include "hosts/gtk/errors.h"
#include "hosts/common/module/sgi_header.h"

namespace sgipixbuf {

namespace {

constexpr uint64_t kHeaderSize = 512;

}  // namespace

bool IncrementalLoad::begin(GError** error) {
    sgihost::IoResult made = data_.create();
    if (!made.ok) return fail(error, GDK_PIXBUF_ERROR_FAILED, made.message);
    return true;
}

bool IncrementalLoad::add(const uint8_t* data, size_t count, GError** error) {
    if (stage_ == Stage::Failed) return failed(error);
    if (stage_ == Stage::SizeOnly) return true;
    // Bytes past the module's reach are counted, not kept: a file whose
    // rows lie there then fails for that reason, in those words.
    sgihost::IoResult kept = data_.append(data, count, sgihost::kLargestSgiFile);
    if (!kept.ok) return fail(error, GDK_PIXBUF_ERROR_FAILED, kept.message);
    if (stage_ == Stage::Gathering && data_.offered() >= kHeaderSize) return plan(error);
    return true;
}

bool IncrementalLoad::finish(GError** error) {
    if (stage_ == Stage::Failed) return failed(error);
    // A file shorter than a header is planned now, and refused in the
    // module's words.
    if (stage_ == Stage::Gathering && !plan(error)) return false;
    if (stage_ == Stage::SizeOnly) return true;
    sgihost::IoResult flushed = data_.flush();
    if (!flushed.ok) return fail(error, GDK_PIXBUF_ERROR_FAILED, flushed.message);
    GError* failure = nullptr;
    GdkPixbuf* pixbuf = decode_.rows(data_.path(), data_.offered(), progress_, &failure);
    data_.close();
    if (!pixbuf) return fail(error, failure);
    // prepared took its own reference.
    g_object_unref(pixbuf);
    return true;
}

bool IncrementalLoad::plan(GError** error) {
    sgihost::IoResult flushed = data_.flush();
    if (!flushed.ok) return fail(error, GDK_PIXBUF_ERROR_FAILED, flushed.message);
    GError* failure = nullptr;
    if (!decode_.plan(data_.path(), data_.offered(), &failure)) return fail(error, failure);
    stage_ = Stage::Planned;
    // The size goes out before anything is decoded. A caller that asks for
    // a smaller one gets the rows at full size, scaled once loaded by
    // GdkPixbufLoader; one that asks for none wanted the size only.
    int width = decode_.width(), height = decode_.height();
    if (progress_.size) progress_.size(&width, &height, progress_.userData);
    if (width == 0 || height == 0) {
        stage_ = Stage::SizeOnly;
        data_.close();
        return true;
    }
    // Only a picture that is to be decoded is held to the bound.
    if (!decode_.withinBound(&failure)) return fail(error, failure);
    return true;
}

bool IncrementalLoad::fail(GError** error, GdkPixbufError code, const std::string& message) {
    stage_ = Stage::Failed;
    failureCode_ = code;
    failure_ = message;
    return failed(error);
}

bool IncrementalLoad::fail(GError** error, GError* failure) {
    if (!failure) return fail(error, GDK_PIXBUF_ERROR_FAILED, "the SGI loader failed");
    const auto code = static_cast<GdkPixbufError>(failure->code);
    const std::string message = failure->message;
    g_error_free(failure);
    return fail(error, code, message);
}

bool IncrementalLoad::failed(GError** error) {
    // gdk-pixbuf closes a load whose increment failed, and asks again.
    setError(error, failureCode_, failure_);
    return false;
}

}  // namespace sgipixbuf
