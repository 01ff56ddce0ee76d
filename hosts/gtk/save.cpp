/*
 * Turns a pixbuf into SGI bytes in three steps: the options and the pixbuf's layout are checked,
 * the module writes the file into a MemoryFile by name, and that file is read back in chunks for
 * the caller's write function. PixbufSource feeds the module its rows straight from the pixbuf's
 * memory. saveToStream() is the same path with fwrite as the write function, so both ways of
 * saving give the same file.
 */
#include "hosts/gtk/save.h"

#include <errno.h>
#include <string.h>

#include <memory>
#include <string>

#include "hosts/gtk/errors.h"
#include "hosts/gtk/memory_file.h"
#include "hosts/gtk/module_access.h"

namespace sgipixbuf {

namespace {

// The one table of the saver's options and the values each takes.
struct Choice {
    const char* value;
    int32_t format;
};
const Choice kCompression[] = {{"none", SGI_FORMAT_PLAIN}, {"rle", SGI_FORMAT_RLE}};
const char* const kCompressionKey = "compression";

// With no keys the format stays verbatim. A missing value is read as an empty string, which
// matches no entry of the table and is refused. When compression is given twice, the last value
// wins.
bool readOptions(gchar** keys, gchar** values, int32_t* format, GError** error) {
    *format = SGI_FORMAT_PLAIN;
    for (size_t i = 0; keys && keys[i]; ++i) {
        const char* value = values && values[i] ? values[i] : "";
        // An option the saver does not know is refused rather than passed
        // over: a misspelt one would write another file than was asked for
        // (callers may ask is_save_option_supported first).
        if (strcmp(keys[i], kCompressionKey) != 0) {
            setError(error, GDK_PIXBUF_ERROR_BAD_OPTION,
                     std::string("the SGI saver has no option \"") + keys[i] + "\" (it takes compression=none or rle)");
            return false;
        }
        const Choice* chosen = nullptr;
        for (const Choice& c : kCompression)
            if (strcmp(value, c.value) == 0) chosen = &c;
        if (!chosen) {
            setError(error, GDK_PIXBUF_ERROR_BAD_OPTION,
                     std::string("compression must be none or rle for SGI files, not \"") + value + "\"");
            return false;
        }
        *format = chosen->format;
    }
    return true;
}

// The pixbuf's rows as the module asks for them.
class PixbufSource : public sgihost::RowSource {
public:
    // Borrows the pixels without copying them, so the pixbuf has to outlive this object.
    PixbufSource(const guint8* pixels, size_t stride, size_t rowBytes)
        : pixels_(pixels), stride_(stride), rowBytes_(rowBytes) {}
    sgihost::IoResult row(int32_t y, uint8_t* samples) override {
        // Rows start stride_ bytes apart, but only rowBytes_ of them are samples: 5 RGB pixels
        // take 15 bytes, perhaps in a stride of 16. Copying the whole stride would take the
        // padding along and could read past the last row, which gdk-pixbuf may leave short.
        memcpy(samples, pixels_ + static_cast<size_t>(y) * stride_, rowBytes_);
        return sgihost::IoResult();
    }

private:
    const guint8* pixels_;
    size_t stride_, rowBytes_;
};

gboolean writeToStream(const gchar* data, gsize count, GError** error, gpointer file) {
    if (fwrite(data, 1, count, static_cast<FILE*>(file)) == count) return TRUE;
    // Taken at once, because the calls that build the message may change errno.
    const int why = errno;
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(why), "cannot write the SGI file: %s", g_strerror(why));
    return FALSE;
}

}  // namespace

bool saveOptionSupported(const char* key) { return key && strcmp(key, kCompressionKey) == 0; }

gboolean saveToCallback(GdkPixbufSaveFunc write, gpointer userData, GdkPixbuf* pixbuf, gchar** keys, gchar** values,
                        GError** error) {
    return guarded(error, FALSE, [&]() -> gboolean {
        int32_t format = 0;
        if (!readOptions(keys, values, &format, error)) return FALSE;
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        // The row length worked out below counts one byte per sample, so deeper samples have to be
        // turned away here.
        if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
            channels != (gdk_pixbuf_get_has_alpha(pixbuf) ? 4 : 3)) {
            setError(error, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                     "the SGI saver takes 8-bit RGB and RGBA pictures only");
            return FALSE;
        }
        std::string why;
        const sgihost::FilterModule* module = filterModule(&why);
        if (!module) {
            setError(error, GDK_PIXBUF_ERROR_FAILED, why);
            return FALSE;
        }
        // Has to live until the last chunk is read: path() names its descriptor, and the memory
        // goes with it on every return.
        MemoryFile file;
        sgihost::IoResult made = file.create();
        if (!made.ok) {
            setError(error, GDK_PIXBUF_ERROR_FAILED, made.message);
            return FALSE;
        }
        sgihost::SaveShape shape;
        shape.width = gdk_pixbuf_get_width(pixbuf);
        shape.height = gdk_pixbuf_get_height(pixbuf);
        shape.channels = channels;
        PixbufSource source(gdk_pixbuf_read_pixels(pixbuf), static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf)),
                            static_cast<size_t>(shape.width) * static_cast<size_t>(channels));
        sgihost::ModuleOutcome saved = module->save(source, shape, file.path(), format, sgihost::saveBitsFor(channels));
        if (!saved.ok) {
            setSaveError(error, saved);
            return FALSE;
        }
        // The file as the module left it, to the caller's writer.
        static constexpr size_t kChunk = 256 * 1024;
        std::unique_ptr<gchar[]> chunk(new gchar[kChunk]);
        // The offset moves by what was read, not by the chunk size, as a read may come back short.
        // A file of 600 KiB goes out as 262144, 262144 and 90112 bytes when reads are full, and
        // the next read gives 0, which ends the save.
        for (uint64_t at = 0;;) {
            int64_t n = file.readAt(chunk.get(), kChunk, at);
            if (n < 0) {
                setError(error, GDK_PIXBUF_ERROR_FAILED, sgihost::systemFailure("cannot read the SGI file back").message);
                return FALSE;
            }
            if (n == 0) return TRUE;
            if (!write(chunk.get(), static_cast<gsize>(n), error, userData)) {
                setError(error, GDK_PIXBUF_ERROR_FAILED, "the SGI file's bytes were refused");
                return FALSE;
            }
            at += static_cast<uint64_t>(n);
        }
    });
}

gboolean saveToStream(FILE* file, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error) {
    // The stream travels as the callback's user data, which writeToStream() casts back to FILE*.
    // Closing it is left to the caller.
    return saveToCallback(writeToStream, file, pixbuf, keys, values, error);
}

}  // namespace sgipixbuf
