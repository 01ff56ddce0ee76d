// The SGI loader through gdk-pixbuf when memory runs out, as gdk-pixbuf's own
// low-memory test meets it (support/low_memory.h): every allocation of the
// loader's, the module's and the host kernel's failing from the n-th on, a
// load from a file and an incremental one give their picture or
// GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, as gdk-pixbuf's PNG and BMP loaders
// do, never an abort (the first load of a process once ended in SIGABRT: the
// host kernel's first allocation threw through its C entry point). The
// first loads of a process and later ones alike.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "support/low_memory.h"
#include "support/sgi_builder.h"

namespace {

// The loader's C++ runtime is the system's: its operator new is
// libstdc++'s. gdk-pixbuf and GLib are C, and keep theirs.
constexpr const char* kOurs = "libpixbufloader-sgi,libsgifilter,libhostkernel,libstdc++";

constexpr int kWidth = 41, kHeight = 17;

const bool kPrivateCaches = [] {
    setenv("GDK_PIXBUF_MODULE_FILE", SGI_PIXBUF_DIR "/loaders.cache", 1);
    setenv("XDG_DATA_DIRS", SGI_PIXBUF_DIR ":/usr/share", 1);
    return true;
}();

// What a load gave that is neither its picture nor its failure for memory.
std::string judged(GdkPixbuf* pixbuf, GError* error, const char* how) {
    std::string wrong;
    if (pixbuf) {
        if (gdk_pixbuf_get_width(pixbuf) != kWidth || gdk_pixbuf_get_height(pixbuf) != kHeight)
            wrong = std::string(how) + " gave a picture of another size; ";
    } else if (!error) {
        wrong = std::string(how) + " gave no picture and no error; ";
    } else if (!g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY)) {
        wrong = std::string(how) + " failed with error " + std::to_string(error->code) + ": " + error->message + "; ";
    }
    if (error) g_error_free(error);
    return wrong;
}

// Runs what, the allocations failing from the from-th on (none when 0).
template <typename What>
void failingFrom(long from, What what) {
    if (from > 0) sgiTestFailAllocations(kOurs, from);
    what();
    sgiTestStopFailing();
}

std::string loadTwoWays(const std::string& path, const std::vector<uint8_t>& bytes, long from) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = nullptr;
    failingFrom(from, [&] { pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error); });
    std::string wrong = judged(pixbuf, error, "a load from the file");
    if (pixbuf) g_object_unref(pixbuf);

    error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("sgi", &error);
    if (!loader) return wrong + "no loader: " + (error ? error->message : "?");
    bool ok = false;
    failingFrom(from, [&] {
        ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
        if (!gdk_pixbuf_loader_close(loader, ok ? &error : nullptr)) ok = false;
    });
    GdkPixbuf* loaded = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    wrong += judged(loaded, ok ? nullptr : error, "an incremental load");
    if (ok && error) g_error_free(error);
    g_object_unref(loader);
    return wrong;
}

TEST(PixbufLowMemory, EveryLoadGivesItsPictureOrInsufficientMemory) {
    char pattern[] = "/tmp/sgipixbuflowmemXXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::string path = std::string(pattern) + "/in.sgi";
    sgitest::HeaderFields fields;
    fields.xsize = kWidth, fields.ysize = kHeight, fields.zsize = 3;
    std::vector<std::vector<sgitest::Bytes>> packets(3);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < kHeight; ++y) {
            sgitest::Bytes row(kWidth);
            for (int x = 0; x < kWidth; ++x) row[x] = static_cast<uint8_t>(x < 20 ? p * 60 + y : x * 5 + y * p);
            packets[p].push_back(sgitest::packRow(row));
        }
    const sgitest::Bytes file = sgitest::rleFile(fields, packets);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "later loads" : "the first loads of a process");
        const lowmem::Swept swept = lowmem::sweep([&](long from) -> std::string {
            if (later) {
                const std::string wrong = loadTwoWays(path, file, 0);
                if (!wrong.empty()) return "with memory: " + wrong;
            }
            return loadTwoWays(path, file, from);
        });
        EXPECT_EQ(swept.wrong, std::vector<std::string>());
        EXPECT_GT(swept.runs, 10) << "the sweep reached what it tests";
    }
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
}

}  // namespace
