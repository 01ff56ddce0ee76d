// An incremental load (gdk-pixbuf's begin_load, load_increment, stop_load,
// which GdkPixbufLoader and the viewers use): the bytes are gathered in a
// file in memory and decoded once they are all there. The module reads a
// file by seeking to its rows, and a pixel row needs a row of every plane,
// which a verbatim file stores a plane's length apart and a run-length file
// wherever its tables say: no row can be made before the last bytes may
// have come. The size is known, announced and checked against the bound as
// soon as the header has come, so that a picture over it is refused before
// the rest is gathered; a caller that asks for the size alone (file
// managers, gdk_pixbuf_get_file_info) gets it whatever the bound.
#ifndef HOSTS_GTK_INCREMENTAL_H
#define HOSTS_GTK_INCREMENTAL_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "hosts/gtk/decode.h"
#include "hosts/gtk/memory_file.h"

namespace sgipixbuf {

class IncrementalLoad {
public:
    explicit IncrementalLoad(const Progress& progress) : progress_(progress) {}
    bool begin(GError** error);
    bool add(const uint8_t* data, size_t count, GError** error);
    bool finish(GError** error);

private:
    enum class Stage { Gathering, Planned, SizeOnly, Failed };
    bool plan(GError** error);
    // Each keeps the failure for the calls that follow and sets *error.
    bool fail(GError** error, GdkPixbufError code, const std::string& message);
    bool fail(GError** error, GError* failure);  // takes failure
    bool failed(GError** error);

    Progress progress_;
    MemoryFile data_;
    SgiDecode decode_;
    Stage stage_ = Stage::Gathering;
    GdkPixbufError failureCode_ = GDK_PIXBUF_ERROR_FAILED;
    std::string failure_;
};

}  // namespace sgipixbuf

#endif
