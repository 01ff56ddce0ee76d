// An SGI file that the module can open by name, made a pixbuf: first the
// plan (the module's probe, the host's reading of the header, the bound on
// pixels), then the rows, each from the module straight into its row of the
// pixbuf, with gdk-pixbuf told as they arrive.
#ifndef HOSTS_GTK_DECODE_H
#define HOSTS_GTK_DECODE_H

#include <stdint.h>

#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <string>

#include "hosts/common/module/sgi_loading.h"

namespace sgipixbuf {

// The callbacks of an incremental load; none for a load from a file.
struct Progress {
    GdkPixbufModuleSizeFunc size = nullptr;
    GdkPixbufModulePreparedFunc prepared = nullptr;
    GdkPixbufModuleUpdatedFunc updated = nullptr;
    gpointer userData = nullptr;
};

class SgiDecode {
public:
    // Reads what describes the picture in the file at `path` (`fileSize`
    // bytes so far); false with *error set.
    bool plan(const std::string& path, uint64_t fileSize, GError** error);
    int32_t width() const { return plan_.probed.Width; }
    int32_t height() const { return plan_.probed.Height; }
    // After plan(): refuses a picture over the bound, whose size is still
    // told to a caller that wants no more than that; false with *error set.
    bool withinBound(GError** error) const;

    // After plan(): the rows into a new pixbuf, handed to progress.prepared
    // before the first row and to progress.updated after each. The pixbuf
    // (a reference the caller owns), or null with *error set; one that
    // prepared was given keeps the rows that came before a failure and
    // nothing else (the rest is zero).
    GdkPixbuf* rows(const std::string& path, uint64_t fileSize, const Progress& progress, GError** error);

private:
    const sgihost::FilterModule* module_ = nullptr;
    sgihost::SgiLoadPlan plan_;
};

// plan() and rows() of a file gdk-pixbuf opened.
GdkPixbuf* decodeStream(FILE* file, GError** error);

}  // namespace sgipixbuf

#endif
