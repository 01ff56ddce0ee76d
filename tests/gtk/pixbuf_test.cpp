// The SGI loader as GTK programs meet it: through gdk-pixbuf, which finds it
// in the private loaders cache that the fixture test pixbuf_cache made
// (GDK_PIXBUF_MODULE_FILE), and SGI files by the private MIME database
// beside it (XDG_DATA_DIRS). Its pictures must be the pixels `sgihost load`
// gives and its saves the bytes `sgihost save` writes.
#include <dirent.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <thread>

#include "hostkernel/hostkernel.h"
#include "support/cli_fixture.h"

namespace {

using namespace cli;

// The sanitizer runtime a program built without it needs first to load the
// loader built with it; empty in a plain build.
const std::string kPreload = SGI_PIXBUF_PRELOAD;
// Empty where no thumbnailer is at hand; the thumbnail test then skips itself instead of failing.
const std::string kThumbnailer = SGI_PIXBUF_THUMBNAILER;

// Set before gdk-pixbuf or GIO first looks, for this process and the
// programs it runs.
const bool kPrivateCaches = [] {
    // Runs while this file's constants are initialised, before a test body can call gdk-pixbuf.
    // The final 1 replaces a value inherited from the caller's environment, which would otherwise
    // win and bring in another loaders cache.
    setenv("GDK_PIXBUF_MODULE_FILE", SGI_PIXBUF_DIR "/loaders.cache", 1);
    // The private directory comes first so that its MIME definitions are found, and /usr/share
    // stays behind it for the system's own types.
    setenv("XDG_DATA_DIRS", SGI_PIXBUF_DIR ":/usr/share", 1);
    return true;
}();

// Owns one reference to a pixbuf, or none when the load failed and p is null. Copying is deleted
// because two owners of one reference would release it twice.
struct PixbufRef {
    GdkPixbuf* p = nullptr;
    explicit PixbufRef(GdkPixbuf* pixbuf = nullptr) : p(pixbuf) {}
    ~PixbufRef() {
        if (p) g_object_unref(p);
    }
    PixbufRef(const PixbufRef&) = delete;
    PixbufRef& operator=(const PixbufRef&) = delete;
};

// Owns the error that a GLib call stores through &e. GLib wants that place to be null when the
// call starts, so one ErrorRef can take one failure; tests that expect several errors make a new
// one each time round.
struct ErrorRef {
    GError* e = nullptr;
    ~ErrorRef() {
        if (e) g_error_free(e);
    }
    // Returns a copy, so the text outlives the error.
    std::string text() const { return e ? e->message : "(no error)"; }
};

// A pixbuf's samples, without the padding of its rows.
Picture samplesOf(GdkPixbuf* pixbuf) {
    // Makes the rows contiguous so that two pictures can be compared sample by sample whatever
    // their strides. For example, 37 RGB pixels are 111 samples; with a stride of 112 the last
    // byte of the row is padding and is left out.
    Picture p;
    p.w = gdk_pixbuf_get_width(pixbuf);
    p.h = gdk_pixbuf_get_height(pixbuf);
    p.c = gdk_pixbuf_get_n_channels(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    // The step is the stride but the length is w * c. The last row of a pixbuf need not be a full
    // stride long, so copying whole strides could read past its end.
    for (int y = 0; y < p.h; ++y) p.px.insert(p.px.end(), pixels + y * stride, pixels + y * stride + p.w * p.c);
    return p;
}

// A pixbuf holds colour only: what sgihost loads as grey is RGB there, grey
// and alpha RGBA.
Picture asPixbufHoldsIt(const Picture& p) { return convertTo(p, p.c == 1 ? 3 : p.c == 2 ? 4 : p.c); }

// Has the signature that gdk_pixbuf_new_from_data wants of a destroy function, and pairs g_free
// with the g_memdup2 in pixbufOf.
void freeCopy(guchar* pixels, gpointer) { g_free(pixels); }

// Takes pictures of 3 or 4 channels, as a pixbuf has no grey form. The caller owns the reference
// it gets back and hands it to a PixbufRef.
GdkPixbuf* pixbufOf(const Picture& p) {
    // gdk_pixbuf_new_from_data keeps the pointer it is given and copies nothing. The samples need
    // a life of their own, since p may be a temporary that is gone before the pixbuf is used.
    auto* copy = static_cast<guchar*>(g_memdup2(p.px.data(), p.px.size()));
    return gdk_pixbuf_new_from_data(copy, GDK_COLORSPACE_RGB, p.c == 4, 8, p.w, p.h, p.w * p.c, freeCopy, nullptr);
}

std::string nameOf(GdkPixbufFormat* format) {
    // The name is a fresh allocation that the caller must free, hence the copy into s first.
    gchar* name = gdk_pixbuf_format_get_name(format);
    std::string s = name;
    g_free(name);
    return s;
}

// The count includes the entries for the directory itself and its parent, and the descriptor that
// opendir holds. These are the same at each call, so compare two results and do not read one as an
// absolute number.
int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d)) ++n;
    if (d) closedir(d);
    return n;
}

// What a GdkPixbufLoader fed `chunk` bytes at a time said and made.
struct Fed {
    bool ok = false;
    std::string error;
    Picture picture;
    // Counters and not flags, so that a signal sent twice shows up as well as one never sent.
    int sizeCalls = 0, preparedCalls = 0;
    // The size passed to size-prepared, which is the file's own even when feed() asks for another.
    int announcedWidth = 0, announcedHeight = 0;
    // Turns false when a pixbuf is announced before a size. It also stays true when no pixbuf is
    // announced at all, so it means something only beside preparedCalls.
    bool preparedAfterSize = true;
    std::vector<int> rowsUpdated;  // each row an update covered, in order
};

void onSize(GdkPixbufLoader*, gint width, gint height, gpointer data) {
    // The pointer is the Fed inside feed(). The loader emits its signals during the write and
    // close calls, on the thread that makes them, so the handlers need no lock even when several
    // threads feed loaders.
    auto* fed = static_cast<Fed*>(data);
    fed->sizeCalls++;
    fed->announcedWidth = width;
    fed->announcedHeight = height;
}

void onPrepared(GdkPixbufLoader*, gpointer data) {
    auto* fed = static_cast<Fed*>(data);
    fed->preparedCalls++;
    if (fed->sizeCalls == 0) fed->preparedAfterSize = false;
}

void onUpdated(GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer data) {
    auto* fed = static_cast<Fed*>(data);
    // An update at y = 5 of height 3 adds 5, 6, 7. Rows are listed one by one so that a gap, a
    // repeat or a wrong order shows whatever the number of rows in an update.
    for (int row = y; row < y + height; ++row) fed->rowsUpdated.push_back(row);
}

// type "": the loader finds the format from the bytes, by the MIME
// database's magic.
Fed feed(const Bytes& bytes, size_t chunk, const char* type = "sgi", int width = 0, int height = 0) {
    // The signal handlers get the address of this object, so it must stay put until the loader is
    // released at the end of the function.
    Fed fed;
    ErrorRef error;
    // With a type the module is looked up here and can fail here, for instance when the cache does
    // not list it; the error text is then the whole result.
    GdkPixbufLoader* loader = *type ? gdk_pixbuf_loader_new_with_type(type, &error.e) : gdk_pixbuf_loader_new();
    if (!loader) {
        fed.error = error.text();
        return fed;
    }
    // A width of 0 means no size is asked for, and the height is then not looked at. The request
    // must come before the first write, as the loader ignores it once size-prepared has been sent.
    if (width) gdk_pixbuf_loader_set_size(loader, width, height);
    // The handlers are connected before any byte goes in, because the first write may already
    // carry the whole header and send the signals.
    g_signal_connect(loader, "size-prepared", G_CALLBACK(onSize), &fed);
    g_signal_connect(loader, "area-prepared", G_CALLBACK(onPrepared), &fed);
    g_signal_connect(loader, "area-updated", G_CALLBACK(onUpdated), &fed);
    bool ok = true;
    // The last piece is what remains: 10 bytes in chunks of 7 go in as 7 and 3. The loop ends at
    // the first failed write, and empty input goes straight to the close.
    for (size_t at = 0; ok && at < bytes.size(); at += chunk)
        ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(chunk, bytes.size() - at), &error.e);
    // A failed write has closed the loader already; closing again is a no-op.
    if (!gdk_pixbuf_loader_close(loader, ok ? &error.e : nullptr)) ok = false;
    // After a failed write the close gets no place for an error, so the text below is that of the
    // write, the first thing that went wrong. When nothing failed it reads "(no error)".
    fed.ok = ok;
    fed.error = error.text();
    // The pixbuf belongs to the loader, so its samples are copied out before the loader is
    // released. On failure the picture stays empty.
    if (ok && gdk_pixbuf_loader_get_pixbuf(loader)) fed.picture = samplesOf(gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
    return fed;
}

// Sets two routes to the same pixels against each other: gdk-pixbuf in this process, and the host
// program's load written out as a PAM file and converted to the channels a pixbuf can hold.
class Pixbuf : public Cli {
protected:
    // The picture sgihost loads from an SGI file, as a pixbuf holds it.
    Picture viaSgihost(const std::string& name) const {
        // The result goes beside the input under a longer name, in.sgi to in.sgi.pam. The status
        // is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
        Ran r = host("load " + name + " " + name + ".pam");
        EXPECT_EQ(r.status, 0) << r.err;
        return asPixbufHoldsIt(readNetpbm(name + ".pam"));
    }

    ::testing::AssertionResult loadsAsSgihost(const std::string& name) const {
        ErrorRef error;
        PixbufRef pixbuf(gdk_pixbuf_new_from_file(path(name).c_str(), &error.e));
        // A failed load comes back as an assertion result with the loader's message in it, so
        // callers can put the call straight into EXPECT_TRUE.
        if (!pixbuf.p) return ::testing::AssertionFailure() << name << ": " << error.text();
        return samePicture(viaSgihost(name), samplesOf(pixbuf.p));
    }
};

// ---- loading --------------------------------------------------------------

TEST_F(Pixbuf, LoadsGreyAndColourWithAndWithoutAlphaAsSgihostDoes) {
    // Four channel counts, each verbatim and run-length, give eight pictures, and each picture is
    // loaded from two writers' files.
    for (int channels = 1; channels <= 4; ++channels)
        for (bool rle : {false, true}) {
            SCOPED_TRACE("channels " + std::to_string(channels) + (rle ? ", run-length" : ", verbatim"));
            Picture p = pattern(37, 23, channels, static_cast<unsigned>(channels));
            // Written byte by byte (a grey file with alpha has 2 planes, and
            // its run-length rows end with a zero count as the classic
            // writers' do), and by the module through sgihost.
            write("hand.sgi", sgiFile(p, rle));
            EXPECT_TRUE(loadsAsSgihost("hand.sgi"));
            writePam("in.pam", p);
            ASSERT_EQ(host(std::string("save in.pam module.sgi ") + (rle ? "--rle" : "--plain")).status, 0);
            EXPECT_TRUE(loadsAsSgihost("module.sgi"));

            ErrorRef error;
            PixbufRef pixbuf(gdk_pixbuf_new_from_file(path("hand.sgi").c_str(), &error.e));
            ASSERT_TRUE(pixbuf.p) << error.text();
            // Follows the channels of the file: 2 (grey and alpha) becomes RGBA and 4 stays so,
            // while 1 and 3 must come out as plain RGB without an alpha channel.
            EXPECT_EQ(gdk_pixbuf_get_has_alpha(pixbuf.p), channels == 2 || channels == 4);
        }
}

TEST_F(Pixbuf, LoadsWhatImageMagickWrites) {
    for (int channels : {1, 3, 4})
        for (const char* options : {"", "-compress RLE", "-depth 16", "-depth 16 -compress RLE"}) {
            SCOPED_TRACE("channels " + std::to_string(channels) + ", " + options);
            writePam("in.pam", pattern(45, 19, channels, 7));
            // The options are pasted into a command line, so one string can hold several of them
            // and the empty one leaves the peer's defaults. The check after it compares both loads
            // of peer.sgi with each other, not with in.pam.
            Ran r = shell(kImageMagick + " in.pam " + options + " peer.sgi");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(loadsAsSgihost("peer.sgi"));
        }
}

TEST_F(Pixbuf, AnIncrementalLoadGivesTheSamePixelsHowEverTheBytesCome) {
    struct File {
        int channels;
        bool rle;
    } const files[] = {{1, false}, {2, true}, {3, true}, {4, false}};
    for (const File& f : files) {
        Picture p = pattern(150, 41, f.channels, 3);
        write("in.sgi", sgiFile(p, f.rle));
        const Picture expected = viaSgihost("in.sgi");
        // One byte at a time splits each multi-byte field. Seven never lines up with the 512-byte
        // header: 73 pieces end at byte 511, so the 74th carries the last header byte and the
        // first six after it. 4096 brings the header and many rows in one write; the grey file,
        // 512 + 150 x 41 = 6662 bytes, takes two.
        for (size_t chunk : {size_t(1), size_t(7), size_t(4096)}) {
            SCOPED_TRACE("channels " + std::to_string(f.channels) + (f.rle ? " run-length" : " verbatim") +
                         ", fed " + std::to_string(chunk) + " bytes at a time");
            Fed fed = feed(read("in.sgi"), chunk);
            ASSERT_TRUE(fed.ok) << fed.error;
            EXPECT_TRUE(samePicture(expected, fed.picture));
            // The size once, before the pixbuf; then every row once, top first.
            EXPECT_EQ(fed.sizeCalls, 1);
            EXPECT_EQ(fed.announcedWidth, 150);
            EXPECT_EQ(fed.announcedHeight, 41);
            EXPECT_EQ(fed.preparedCalls, 1);
            EXPECT_TRUE(fed.preparedAfterSize);
            // Comparing the whole list checks at once that no row is missing, repeated or out of
            // turn. SGI files store the bottom row first, so the order expected here is the
            // picture's and not the file's.
            std::vector<int> everyRow(41);
            for (int y = 0; y < 41; ++y) everyRow[y] = y;
            EXPECT_EQ(fed.rowsUpdated, everyRow);
        }
    }
}

TEST_F(Pixbuf, ASmallerSizeAskedForIsTheSizeGiven) {
    write("in.sgi", sgiFile(pattern(200, 100, 3, 5), true));
    ErrorRef error;
    // The box is 50 x 50 and the proportions are kept: the width needs a factor of 1/4, the height
    // 1/2, and the smaller one gives 50 x 25.
    PixbufRef small(gdk_pixbuf_new_from_file_at_size(path("in.sgi").c_str(), 50, 50, &error.e));
    ASSERT_TRUE(small.p) << error.text();
    EXPECT_EQ(gdk_pixbuf_get_width(small.p), 50);
    EXPECT_EQ(gdk_pixbuf_get_height(small.p), 25);
    // A size set on a loader is taken as it stands, with no fitting into a box.
    Fed fed = feed(read("in.sgi"), 4096, "sgi", 20, 10);
    ASSERT_TRUE(fed.ok) << fed.error;
    EXPECT_EQ(fed.announcedWidth, 200);  // the file's size, announced before the scaling
    EXPECT_EQ(fed.picture.w, 20);
    EXPECT_EQ(fed.picture.h, 10);
    // The size alone, as file managers ask for it.
    int width = 0, height = 0;
    // The format returned belongs to gdk-pixbuf and is not freed. It is null when no loader knows
    // the file, so it is checked before its name is read.
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path("in.sgi").c_str(), &width, &height);
    ASSERT_TRUE(format);
    EXPECT_EQ(nameOf(format), "sgi");
    EXPECT_EQ(width, 200);
    EXPECT_EQ(height, 100);
}

TEST_F(Pixbuf, FilesAreKnownByEveryExtensionAndByTheirMagicNumber) {
    write("picture", sgiFile(pattern(21, 13, 3, 9), false));
    const Picture expected = viaSgihost("picture");
    // The same bytes go under each name, so a difference can only come from how the format was
    // found.
    for (const char* name : {"x.sgi", "x.rgb", "x.rgba", "x.bw", "x.int", "x.inta", "no-extension"}) {
        SCOPED_TRACE(name);
        write(name, read("picture"));
        ErrorRef error;
        PixbufRef pixbuf(gdk_pixbuf_new_from_file(path(name).c_str(), &error.e));
        ASSERT_TRUE(pixbuf.p) << error.text();
        EXPECT_TRUE(samePicture(expected, samplesOf(pixbuf.p)));
    }
    // The file is 512 + 21 x 13 x 3 = 1331 bytes, fewer than the 4096 that gdk-pixbuf gathers
    // before it picks a loader by content. The choice therefore falls in the close, and this
    // covers that path.
    Fed fed = feed(read("picture"), 100, "");
    ASSERT_TRUE(fed.ok) << fed.error;
    EXPECT_TRUE(samePicture(expected, fed.picture));
}

TEST_F(Pixbuf, TheFormatIsRegisteredAsSgiWritableAndSafeOnThreadsUnderItsLicence) {
    GSList* formats = gdk_pixbuf_get_formats();
    GdkPixbufFormat* sgi = nullptr;
    for (GSList* f = formats; f; f = f->next)
        if (nameOf(static_cast<GdkPixbufFormat*>(f->data)) == "sgi")
            sgi = static_cast<GdkPixbufFormat*>(f->data);
    // Frees the list alone. The formats in it belong to gdk-pixbuf, so sgi stays valid for the
    // checks below.
    g_slist_free(formats);
    ASSERT_TRUE(sgi);
    // Takes over a null-terminated list, joins it with single spaces and frees it, which suits the
    // getters below as they return fresh copies.
    auto joined = [](gchar** list) {
        std::string s;
        for (gchar** i = list; *i; ++i) s += std::string(s.empty() ? "" : " ") + *i;
        g_strfreev(list);
        return s;
    };
    EXPECT_EQ(joined(gdk_pixbuf_format_get_mime_types(sgi)), "image/x-sgi image/x-rgb");
    EXPECT_EQ(joined(gdk_pixbuf_format_get_extensions(sgi)), "sgi rgb rgba bw int inta");
    EXPECT_TRUE(gdk_pixbuf_format_is_writable(sgi));
    EXPECT_TRUE(gdk_pixbuf_format_is_save_option_supported(sgi, "compression"));
    EXPECT_FALSE(gdk_pixbuf_format_is_save_option_supported(sgi, "quality"));
    gchar* license = gdk_pixbuf_format_get_license(sgi);
    EXPECT_STREQ(license, "MIT");
    g_free(license);
    // The signature, as the cache holds it: 474, big-endian, at offset 0.
    EXPECT_TRUE(contains(slurp(getenv("GDK_PIXBUF_MODULE_FILE")), "\"\\001\\332\" \"\" 100"));
}

// A colour-map id other than 0 (normal) is not applied: the samples load
// as stored, and the pixbuf carries the warning that names the id, in its
// option "sgi::warnings" (gdk-pixbuf's loaders print nothing).
TEST_F(Pixbuf, AColourMappedFileLoadsAsStoredWithAWarning) {
    const Picture grey = pattern(19, 7, 1, 3);
    for (int id = 1; id <= 3; ++id) {
        SCOPED_TRACE("colour-map id " + std::to_string(id));
        Bytes mapped = sgiFile(grey, true);
        // The id is a big-endian 32-bit field at offsets 104 to 107, so its lowest byte, the last
        // one, is enough for ids 1 to 3.
        mapped[107] = static_cast<uint8_t>(id);
        write("mapped.sgi", mapped);
        // Indexed by id. Entry 0 only fills the place, as the loop starts at 1.
        static const char* const kMeanings[] = {"", "dithered", "screen", "colour map"};
        const std::string warning = "colour-map id " + std::to_string(id) + " (" + kMeanings[id] +
                                    ") not applied: samples kept as stored";
        ErrorRef error;
        PixbufRef pixbuf(gdk_pixbuf_new_from_file(path("mapped.sgi").c_str(), &error.e));
        ASSERT_TRUE(pixbuf.p) << error.text();
        EXPECT_TRUE(samePicture(asPixbufHoldsIt(grey), samplesOf(pixbuf.p)));
        // The string belongs to the pixbuf and is null when the option is absent; "(none)" then
        // makes the mismatch readable instead of building a string from null.
        const char* said = gdk_pixbuf_get_option(pixbuf.p, "sgi::warnings");
        EXPECT_EQ(said ? said : "(none)", warning);
        // Through a loader too, whose pixbuf is made before the rows come.
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("sgi", &error.e);
        ASSERT_TRUE(loader) << error.text();
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, mapped.data(), mapped.size(), &error.e)) << error.text();
        ASSERT_TRUE(gdk_pixbuf_loader_close(loader, &error.e)) << error.text();
        // The pixbuf, and with it this string, lives as long as the loader, so the comparison
        // comes before the loader is released.
        said = gdk_pixbuf_get_option(gdk_pixbuf_loader_get_pixbuf(loader), "sgi::warnings");
        EXPECT_EQ(said ? said : "(none)", warning);
        g_object_unref(loader);
    }
    // A file without one says nothing.
    write("plain.sgi", sgiFile(grey, true));
    ErrorRef error;
    PixbufRef pixbuf(gdk_pixbuf_new_from_file(path("plain.sgi").c_str(), &error.e));
    ASSERT_TRUE(pixbuf.p) << error.text();
    EXPECT_FALSE(gdk_pixbuf_get_option(pixbuf.p, "sgi::warnings"));
}

// ---- damage ---------------------------------------------------------------

TEST_F(Pixbuf, ADamagedFileIsAnErrorInTheHostsWordsAndLeavesNothingBehind) {
    Picture p = pattern(40, 30, 3, 11);
    // 40 x 30 RGB is 3600 samples, so the verbatim file has 4112 bytes. The run-length one has two
    // tables of 30 x 3 = 90 entries of 4 bytes, starts at 512 and lengths at 872, and its rows
    // begin at 1232. The cuts and edits below are placed by these numbers.
    const Bytes verbatim = sgiFile(p, false), rle = sgiFile(p, true);
    // Takes the file by value, so each case damages a copy of its own and the two originals stay
    // whole. The bytes are overwritten in place and the size does not change.
    auto edited = [](Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    auto cut = [](const Bytes& b, size_t size) { return Bytes(b.begin(), b.begin() + static_cast<long>(size)); };
    // Edits at 0, 3, 6 and 8 hit the magic number, the bytes a sample, the width and the height,
    // the 16-bit ones big-endian: 0x9c, 0x40 is 40000 and 0x7f, 0xff is 32767. A cut at 300 ends
    // inside the header, at 2000 inside the rows, and at 700 inside the table of starts.
    struct Case {
        const char* what;
        Bytes bytes;
        const char* words;
    } const cases[] = {
        {"a header cut short", cut(verbatim, 300), "file is shorter than an SGI header"},
        {"verbatim rows cut short", cut(verbatim, 2000), "file is truncated"},
        {"run-length tables cut short", cut(rle, 700), "file is truncated"},
        {"run-length rows cut short", cut(rle, rle.size() - 50), "file is truncated"},
        // A save cut short before its tables were written: start and length 0.
        {"a row of a table never written", edited(edited(rle, 512, {0, 0, 0, 0}), 512 + 4 * 30 * 3, {0, 0, 0, 0}),
         "file is truncated"},
        {"another magic number", edited(verbatim, 0, {0x01, 0xdb}), "not an SGI file"},
        {"3 bytes a sample", edited(verbatim, 3, {3}), "not an SGI file"},
        {"no rows", edited(verbatim, 8, {0, 0}), "the picture has no pixels"},
        // Taken by the module as -25536 (once "the picture has no pixels").
        {"40000 pixels wide", edited(verbatim, 6, {0x9c, 0x40}),
         "40000 pixels wide: SGI readers take sizes as signed 16-bit numbers; this file's size cannot be read"},
        {"32767 x 32767 in a few bytes", edited(rle, 6, {0x7f, 0xff, 0x7f, 0xff}), "image too large: 32767 x 32767"},
    };
    // What stays allocated and open once a good file has loaded, the module
    // and the system's libraries loaded with it.
    write("good.sgi", rle);
    ASSERT_TRUE(loadsAsSgihost("good.sgi"));
    // Taken after a good load and compared for equality after each case, so a single block or
    // descriptor left behind is reported under the case that left it.
    const int descriptors = openDescriptors(), blocks = hostTestLiveBlocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("bad.sgi", c.bytes);
        ErrorRef error;
        PixbufRef pixbuf(gdk_pixbuf_new_from_file(path("bad.sgi").c_str(), &error.e));
        EXPECT_FALSE(pixbuf.p);
        ASSERT_TRUE(error.e);
        EXPECT_EQ(error.e->domain, GDK_PIXBUF_ERROR);
        EXPECT_TRUE(contains(error.text(), c.words)) << error.text();
        // The words must not depend on how the bytes arrive, so each damage is also fed in small
        // and in large pieces.
        for (size_t chunk : {size_t(7), size_t(4096)}) {
            Fed fed = feed(c.bytes, chunk);
            EXPECT_FALSE(fed.ok);
            EXPECT_TRUE(contains(fed.error, c.words)) << fed.error;
        }
        // The module's files and blocks, and the loader's files in memory.
        EXPECT_EQ(hostTestOpenFiles(), 0);
        EXPECT_EQ(hostTestLiveBlocks(), blocks);
        EXPECT_EQ(openDescriptors(), descriptors);
    }
}

TEST_F(Pixbuf, APictureOverTheBoundIsRefusedOnceItsHeaderHasCome) {
    Picture p = pattern(4, 4, 4, 1);
    Bytes huge = sgiFile(p, true);
    // 20000 x 20000 is 400000000 pixels, above the bound of 268435456, although either side alone
    // fits a signed 16-bit number.
    put16(huge, 6, 20000);
    put16(huge, 8, 20000);
    // The added bytes are zeros, not rows. The header is whole and the picture is not, so the
    // refusal can rest on the header alone.
    huge.resize(4096);  // gdk-pixbuf sniffs this much before the loader sees any
    ErrorRef error;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("sgi", &error.e);
    ASSERT_TRUE(loader);
    // The write itself must fail, not the close after it, which shows that the refusal does not
    // wait for the rest of the file.
    EXPECT_FALSE(gdk_pixbuf_loader_write(loader, huge.data(), huge.size(), &error.e));
    ASSERT_TRUE(error.e);
    EXPECT_TRUE(g_error_matches(error.e, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY));
    EXPECT_EQ(error.text(), "image too large: 20000 x 20000 is more than the 268435456 pixels (16384 x 16384) this "
                            "loader takes");
    EXPECT_FALSE(gdk_pixbuf_loader_get_pixbuf(loader));
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    // The size alone is no picture: a caller that asks for nothing more
    // gets it from the header (once no format and no size).
    write("huge.sgi", huge);
    int width = 0, height = 0;
    // Gives the format and size of the very file whose pixels were refused above; the bound
    // applies to making the picture, not to reading its header.
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path("huge.sgi").c_str(), &width, &height);
    ASSERT_TRUE(format);
    EXPECT_EQ(nameOf(format), "sgi");
    EXPECT_EQ(width, 20000);
    EXPECT_EQ(height, 20000);
}

// ---- saving ---------------------------------------------------------------

gboolean appendTo(const gchar* data, gsize count, GError**, gpointer bytes) {
    // The saver may hand over its output in several pieces, so each is added at the end. Returning
    // TRUE tells it to go on.
    static_cast<Bytes*>(bytes)->insert(static_cast<Bytes*>(bytes)->end(), data, data + count);
    return TRUE;
}

TEST_F(Pixbuf, ASaveIsByteForByteWhatSgihostSaves) {
    // Grey is left out because a pixbuf cannot hold it: a grey picture would be saved from RGB
    // samples and differ from the host's file.
    for (int channels : {3, 4})
        for (const char* compression : {"none", "rle", ""}) {
            SCOPED_TRACE("channels " + std::to_string(channels) + ", compression " + compression);
            Picture p = pattern(53, 29, channels, 4);
            writePam("in.pam", p);
            // Both "none" and "" count as plain, so a save without options is held to the same
            // bytes as one that asks for no compression.
            const bool rle = strcmp(compression, "rle") == 0;
            ASSERT_EQ(host(std::string("save in.pam sgihost.sgi ") + (rle ? "--rle" : "--plain")).status, 0);
            PixbufRef pixbuf(pixbufOf(p));
            ErrorRef error;
            // gdk_pixbuf_savev takes arrays of non-const strings ended by null, so the key and the
            // value are kept in writable storage.
            char key[] = "compression";
            std::string value = compression;
            char* keys[] = {key, nullptr};
            char* values[] = {&value[0], nullptr};
            // For the empty case no keys are passed at all, which is different from passing the
            // key with an empty value.
            char** options = *compression ? keys : nullptr;
            ASSERT_TRUE(gdk_pixbuf_savev(pixbuf.p, path("pixbuf.sgi").c_str(), "sgi", options, values, &error.e))
                << error.text();
            EXPECT_EQ(read("pixbuf.sgi"), read("sgihost.sgi"));
            Bytes viaCallback;
            ASSERT_TRUE(gdk_pixbuf_save_to_callbackv(pixbuf.p, appendTo, &viaCallback, "sgi", options, values, &error.e))
                << error.text();
            EXPECT_EQ(viaCallback, read("sgihost.sgi"));
            // And back, through the loader.
            PixbufRef back(gdk_pixbuf_new_from_file(path("pixbuf.sgi").c_str(), &error.e));
            ASSERT_TRUE(back.p) << error.text();
            EXPECT_TRUE(samePicture(p, samplesOf(back.p)));
        }
}

TEST_F(Pixbuf, ASaveRefusesOptionsItDoesNotKnow) {
    PixbufRef pixbuf(pixbufOf(pattern(5, 5, 3, 1)));
    struct Case {
        const char* key;
        const char* value;
        const char* words;
    } const cases[] = {
        {"compression", "zip", "compression must be none or rle for SGI files, not \"zip\""},
        {"compresion", "rle", "the SGI saver has no option \"compresion\""},
        {"quality", "90", "the SGI saver has no option \"quality\""},
    };
    // Misspelt and foreign keys must be refused and not passed over, or a caller would get a file
    // saved in another way than it asked for.
    for (const Case& c : cases) {
        ErrorRef error;
        EXPECT_FALSE(gdk_pixbuf_save(pixbuf.p, path("out.sgi").c_str(), "sgi", &error.e, c.key, c.value, nullptr));
        ASSERT_TRUE(error.e);
        EXPECT_TRUE(g_error_matches(error.e, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION));
        EXPECT_TRUE(contains(error.text(), c.words)) << error.text();
    }
}

// ---- threads --------------------------------------------------------------

TEST_F(Pixbuf, EightThreadsLoadAtOnce) {
    std::vector<std::string> names;
    std::vector<Picture> expected;
    std::vector<Bytes> contents;
    for (int channels = 1; channels <= 4; ++channels)
        for (bool rle : {false, true}) {
            names.push_back("t" + std::to_string(channels) + (rle ? "r" : "v") + ".sgi");
            // The last argument of pattern runs from 2 to 9, a different one for each of the eight
            // files, and the files share one size. Pixels that crossed from one load into another
            // would thus show in the comparison.
            write(names.back(), sgiFile(pattern(97, 61, channels, static_cast<unsigned>(channels * 2 + rle)), rle));
            // The expected pictures are made before the threads start, which afterwards only read
            // these vectors and so need no lock.
            expected.push_back(viaSgihost(names.back()));
            contents.push_back(read(names.back()));
        }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 24; ++i) {
                // At equal steps the eight threads are at eight different files, and in 24 steps
                // each thread passes through the list three times. Thread 0 feeds the odd entries
                // and opens the even ones from disk, thread 1 the other way round, so each file is
                // loaded both ways.
                const size_t k = static_cast<size_t>(t + i) % names.size();
                if (i % 2) {
                    Fed fed = feed(contents[k], 1000);
                    if (!fed.ok || !samePicture(expected[k], fed.picture)) wrong++;
                    continue;
                }
                GError* error = nullptr;
                GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path(names[k]).c_str(), &error);
                // The null test comes first, so a failed load counts as wrong without its samples
                // being read.
                if (!pixbuf || !samePicture(expected[k], samplesOf(pixbuf))) wrong++;
                if (pixbuf) g_object_unref(pixbuf);
                if (error) g_error_free(error);
            }
        });
    // The threads refer to locals of this test, so they are joined before the count is read and
    // before those locals go.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- thumbnails -----------------------------------------------------------

TEST_F(Pixbuf, TheThumbnailerMakesAThumbnail) {
    if (kThumbnailer.empty()) GTEST_SKIP() << "no gdk-pixbuf-thumbnailer";
    // Flat: the thumbnail is the picture's colour wherever it is scaled.
    Picture p{300, 200, 3, Bytes()};
    for (int i = 0; i < 300 * 200; ++i) p.px.insert(p.px.end(), {200, 40, 90});
    write("in.sgi", sgiFile(p, true));
    // The thumbnailer is a program of its own and needs the runtime preloaded to take in a
    // sanitized loader. Leak checking is off because a leak report at its exit would turn the
    // status below into a failure.
    const std::string preload = kPreload.empty() ? "" : "LD_PRELOAD=" + kPreload + " ASAN_OPTIONS=detect_leaks=0 ";
    Ran r = shell(preload + kThumbnailer + " -s 128 in.sgi out.png");
    ASSERT_EQ(r.status, 0) << r.err;
    ErrorRef error;
    PixbufRef thumbnail(gdk_pixbuf_new_from_file(path("out.png").c_str(), &error.e));
    ASSERT_TRUE(thumbnail.p) << error.text();
    EXPECT_EQ(gdk_pixbuf_get_width(thumbnail.p), 128);
    // The longer side becomes 128 and the other follows: 200 x 128 / 300 = 85.3, so 85.
    EXPECT_EQ(gdk_pixbuf_get_height(thumbnail.p), 85);
    const Picture small = samplesOf(thumbnail.p);
    // ASSERT ends the test at the first wrong pixel; with EXPECT a wrong colour could print 128 x
    // 85 = 10880 failures.
    for (int y = 0; y < small.h; ++y)
        for (int x = 0; x < small.w; ++x)
            ASSERT_EQ(Bytes(small.at(x, y), small.at(x, y) + 3), (Bytes{200, 40, 90})) << "at " << x << ", " << y;
}

}  // namespace
