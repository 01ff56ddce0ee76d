#include "hosts/gtk/errors.h"

#include <errno.h>

namespace sgipixbuf {

namespace {

// Memory the module's allocator, the host kernel's open or the host itself
// could not have.
GdkPixbufError codeFor(const sgihost::ModuleOutcome& outcome, GdkPixbufError otherwise) {
    if (sgihost::outOfMemory(outcome)) return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    return otherwise;
}

}  // namespace

void setError(GError** error, GdkPixbufError code, const std::string& message) {
    // A caller that passes no place for the error, or one already filled
    // (gdk-pixbuf asks for one error per call), keeps what it has.
    if (error && !*error) g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message.c_str());
}

void setLoadError(GError** error, const sgihost::ModuleOutcome& outcome) {
    // What the module or the host found in the file is damage; the rest is
    // the system's (a file that cannot be opened again, memory).
    GdkPixbufError code = outcome.result == RESULT_OPEN_FAILED ? GDK_PIXBUF_ERROR_FAILED
                                                                                : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    setError(error, codeFor(outcome, code), outcome.message);
}

void setSaveError(GError** error, const sgihost::ModuleOutcome& outcome) {
    setError(error, codeFor(outcome, GDK_PIXBUF_ERROR_FAILED), outcome.message);
}

}  // namespace sgipixbuf
