// The loader as gdk-pixbuf sees it: the format it registers, and the entry
// points of its vtable, each of which keeps every throw inside. gdk-pixbuf
// looks up fill_info and fill_vtable by name (G_MODULE_EXPORT, as its own
// loaders export them); pixbufloader-sgi.map lets nothing else out.
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include "hosts/gtk/decode.h"
#include "hosts/gtk/errors.h"
#include "hosts/gtk/format.h"
#include "hosts/gtk/incremental.h"
#include "hosts/gtk/save.h"

namespace sgipixbuf {

namespace {

GdkPixbuf* load(FILE* file, GError** error) {
    return guarded(error, static_cast<GdkPixbuf*>(nullptr), [&] { return decodeStream(file, error); });
}

gpointer beginLoad(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer userData, GError** error) {
    return guarded(error, static_cast<gpointer>(nullptr), [&]() -> gpointer {
        Progress progress;
        progress.size = size;
        progress.prepared = prepared;
        progress.updated = updated;
        progress.userData = userData;
        std::unique_ptr<IncrementalLoad> context(new IncrementalLoad(progress));
        if (!context->begin(error)) return nullptr;
        return context.release();
    });
}

gboolean loadIncrement(gpointer context, const guchar* data, guint count, GError** error) {
    return guarded(error, FALSE, [&]() -> gboolean {
        return static_cast<IncrementalLoad*>(context)->add(data, count, error);
    });
}

gboolean stopLoad(gpointer context, GError** error) {
    std::unique_ptr<IncrementalLoad> load(static_cast<IncrementalLoad*>(context));
    return guarded(error, FALSE, [&]() -> gboolean { return load->finish(error); });
}

gboolean isSaveOptionSupported(const gchar* key) { return saveOptionSupported(key); }

// "\001\332" is 474, the magic number, big-endian.
GdkPixbufModulePattern kSignature[] = {
    {const_cast<gchar*>("\001\332"), nullptr, 100},
    {nullptr, nullptr, 0},
};
const gchar* kMimeTypes[] = {SGI_PIXBUF_MIME_TYPES, nullptr};
const gchar* kExtensions[] = {SGI_PIXBUF_EXTENSIONS, nullptr};

}  // namespace

}  // namespace sgipixbuf

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->load = sgipixbuf::load;
    module->begin_load = sgipixbuf::beginLoad;
    module->stop_load = sgipixbuf::stopLoad;
    module->load_increment = sgipixbuf::loadIncrement;
    module->save = sgipixbuf::saveToStream;
    module->save_to_callback = sgipixbuf::saveToCallback;
    module->is_save_option_supported = sgipixbuf::isSaveOptionSupported;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    info->name = const_cast<gchar*>("sgi");
    info->signature = sgipixbuf::kSignature;
    info->description = const_cast<gchar*>("SGI image");
    info->mime_types = const_cast<gchar**>(sgipixbuf::kMimeTypes);
    info->extensions = const_cast<gchar**>(sgipixbuf::kExtensions);
    // Each load and save has its own state and the module keeps its
    // settings per thread: gdk-pixbuf may call in from several threads at
    // once, without its lock.
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
    // The licence of the loader and the module it reaches (LICENSE).
    info->license = const_cast<gchar*>("MIT");
}

}  // extern "C"
