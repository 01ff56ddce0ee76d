// How a failure reaches a gdk-pixbuf caller: a GError in gdk-pixbuf's
// domain, its code chosen by what failed, its message the host's words for
// it ("file is truncated (result -7)"), which gdk-pixbuf prefixes with the
// file's name where it has one.
#ifndef HOSTS_GTK_ERRORS_H
#define HOSTS_GTK_ERRORS_H

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

#include "hosts/common/module/filter_module.h"

namespace sgipixbuf {

void setError(GError** error, GdkPixbufError code, const std::string& message);

// A load's or a save's outcome that is not ok.
void setLoadError(GError** error, const sgihost::ModuleOutcome& outcome);
void setSaveError(GError** error, const sgihost::ModuleOutcome& outcome);

// Runs fn, which gdk-pixbuf calls from C: nothing may leave it by a throw.
// A throw becomes a GError and `failed` the answer.
template <typename Fn, typename Result>
Result guarded(GError** error, Result failed, Fn fn) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
    } catch (...) {
        setError(error, GDK_PIXBUF_ERROR_FAILED, "the SGI loader failed");
    }
    return failed;
}

}  // namespace sgipixbuf

#endif
