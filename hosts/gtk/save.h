// A pixbuf saved as an SGI file through the module: RGB as 3 planes, RGBA
// as 4, verbatim unless the option compression=rle asks for run-length
// rows. The module writes a file by name and positions it (a run-length
// file's tables go in front of its rows once those are written), so it
// writes into a file in memory, which then goes to gdk-pixbuf's callback.
#ifndef HOSTS_GTK_SAVE_H
#define HOSTS_GTK_SAVE_H

#include <stdio.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace sgipixbuf {

// The option keys the saver takes (gdk-pixbuf's is_save_option_supported).
bool saveOptionSupported(const char* key);

gboolean saveToCallback(GdkPixbufSaveFunc write, gpointer userData, GdkPixbuf* pixbuf, gchar** keys, gchar** values,
                        GError** error);
gboolean saveToStream(FILE* file, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error);

}  // namespace sgipixbuf

#endif
