// The command-line host as people use image tools: the formats it reads and
// writes beside SGI, its default storage, the warnings for what a file
// loses, batches over folders, and its manual and completion.
#include "support/cli_fixture.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "hosts/sgihost/formats/picture_formats.h"

namespace {

using namespace cli;

#if CLI_POSIX_SHELL
const std::string kGraphicsMagick = "/usr/bin/gm";

// The default storage is verbatim, which every SGI reader opens; --rle the
// module's smaller files.
TEST_F(Cli, SavesVerbatimByDefaultForEveryReader) {
    Picture rgb = pattern(37, 23, 3, 4);
    writePng("in.png", rgb);
    ASSERT_EQ(host("save in.png plain.sgi").status, 0);
    ASSERT_EQ(host("save in.png small.sgi --rle").status, 0);
    EXPECT_TRUE(contains(host("info plain.sgi").out, "plain.sgi: verbatim, 37 x 23")) << "the default";
    EXPECT_TRUE(contains(host("info small.sgi").out, "small.sgi: RLE, 37 x 23"));
    struct Reader {
        const char* name;
        std::string command;  // reads plain.sgi, writes out.pam
    } const readers[] = {
        {"netpbm", "/usr/bin/sgitopnm plain.sgi > out.ppm && /usr/bin/pamtopam < out.ppm > out.pam"},
        {"GraphicsMagick", kGraphicsMagick + " convert plain.sgi out.pam"},
        {"ImageMagick", kImageMagick + " plain.sgi out.pam"},
    };
    for (const Reader& reader : readers) {
        Ran r = shell(reader.command);
        ASSERT_EQ(r.status, 0) << reader.name << "\n" << r.err;
        Picture back = readNetpbm("out.pam");
        // Some readers write RGB as PAM of tuple type RGB, some add alpha.
        EXPECT_TRUE(samePicture(rgb, back.c == 4 ? convertTo(back, 3) : back)) << reader.name;
    }
    EXPECT_TRUE(samePicture(rgb, viaPillow("plain.sgi"))) << "Pillow";
}
#endif

// Through SGI and back by way of every format the build writes: the
// lossless ones give back the picture, in the channels their files keep
// (as the system's own decoder reads them), and JPEG comes close.
TEST_F(Cli, EveryFormatWrittenRoundTripsLosslesslyAndJpegClosely) {
    std::vector<std::string> written;
    for (const sgihost::PictureFormat* f = sgihost::pictureFormats(); f->title; ++f)
        if (f->id != sgihost::FormatId::Jpeg && sgihost::writesExtension(*f, f->extensions[0]))
            written.push_back(f->extensions[0]);
    ASSERT_GE(written.size(), kWindowsBuild ? 4u : 3u) << "PNG, PAM/PNM, TIFF (and BMP on Windows)";
    for (int channels : {1, 2, 3, 4}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        Picture picture = pattern(45, 31, channels, static_cast<unsigned>(channels + 20));
        writePam("in.pam", picture);
        ASSERT_EQ(host("save in.pam a.sgi -q").status, 0);
        const Picture asSaved = channels == 2 ? convertTo(picture, 4) : picture;  // SGI has no two planes
        for (const std::string& extension : written) {
            const std::string out = "b" + extension;
            Ran r = host("load a.sgi " + out + " -q");
            ASSERT_EQ(r.status, 0) << out << "\n" << r.err;
            const int kept = sgihost::formatForExtension(extension)->channelsFor(asSaved.c, extension);
            const bool pam = extension == ".pam";  // which Pillow does not read
            EXPECT_TRUE(samePicture(convertTo(asSaved, kept), pam ? readNetpbm(out) : decoded(out))) << out;
            r = host("save " + out + " c.sgi -q");
            ASSERT_EQ(r.status, 0) << out << "\n" << r.err;
            const std::string channelsCompared = kept == 3 ? " --channels rgb" : "";
            EXPECT_EQ(host("compare a.sgi c.sgi" + channelsCompared).status, 0) << out;
        }
#if CLI_POSIX_SHELL
        // TIFF read straight, as written by another program.
        Ran made = shell(kImageMagick + " in.pam -compress lzw im.tif");
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(host("save im.tif d.sgi -q").status, 0);
        EXPECT_EQ(host("compare in.pam d.sgi").status, 0);
#endif
    }
    // JPEG: within what its compression changes.
    Picture rgb = pattern(64, 48, 3, 5);
    for (size_t i = 0; i < rgb.px.size(); ++i) rgb.px[i] = static_cast<uint8_t>((i / 3 % 64) * 4);  // smooth
    writePam("smooth.pam", rgb);
    ASSERT_EQ(host("save smooth.pam s.sgi").status, 0);
    ASSERT_EQ(host("load s.sgi s.jpg --quality 95").status, 0);
    Picture jpeg = decoded("s.jpg");
    ASSERT_EQ(jpeg.px.size(), rgb.px.size());
    double total = 0;
    for (size_t i = 0; i < rgb.px.size(); ++i) total += std::abs(int(jpeg.px[i]) - int(rgb.px[i]));
    EXPECT_LT(total / rgb.px.size(), 2.0);
    ASSERT_EQ(host("save s.jpg back.sgi").status, 0);
    Ran r = host("load back.sgi back.pam");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(samePicture(jpeg, readNetpbm("back.pam"))) << "a JPEG input is read as any decoder reads it";
}

// Other programs' files (Pillow's and ImageMagick's, made on the build
// machine by the cli_fixtures step), each read as the native readers read
// it: the rows of its PAM, in its channels (grey kept grey, alpha kept),
// with a warning for each loss. The Windows build reads BMP and GIF too;
// the native one says it does not.
TEST_F(Cli, ReadsWhatOtherWritersWrote) {
    const std::string folder = fixtureFolder();
    std::ifstream manifest(fs::u8path(folder + "/manifest.txt"));
    ASSERT_TRUE(manifest) << "no fixtures in " << folder;
    int read = 0;
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream fields(line);
        std::string name, format, others;
        int channels = 0, bits = 0, pages = 0;
        double tolerance = 0;
        fields >> name >> channels >> bits >> pages >> tolerance >> format;
        std::getline(fields >> std::ws, others);
        SCOPED_TRACE(name);
        fs::copy_file(fs::u8path(folder + "/" + name), fs::u8path(path(name)));
        Ran r = host("save " + name + " x.sgi");
        if (!kWindowsBuild && (format == "BMP" || format == "GIF")) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.err, "sgihost: " + name + ": a " + format +
                                            " file, which this build of sgihost does not read"))
                << r.err;
            continue;
        }
        ++read;
        ASSERT_EQ(r.status, 0) << r.err;
        const int planes = channels == 2 ? 4 : channels;
        std::vector<std::string> warnings;
        if (bits > 8) warnings.push_back(std::to_string(bits) + "-bit samples reduced to 8 bits");
        // An animation's pictures are frames (once "pages" too).
        if (pages > 1)
            warnings.push_back("the first of its " + std::to_string(pages) + (format == "GIF" ? " frames" : " pages") +
                               " taken");
        for (size_t at = 0; !others.empty() && at != std::string::npos;) {
            const size_t end = others.find("; ", at);
            warnings.push_back(others.substr(at, end == std::string::npos ? end : end - at));
            at = end == std::string::npos ? end : end + 2;
        }
        if (channels == 2) warnings.push_back("grey+alpha saved as RGBA (an SGI file has 1, 3 or 4 planes)");
        std::string said;
        for (const std::string& warning : warnings) said += "sgihost: " + name + ": warning: " + warning + "\n";
        EXPECT_EQ(r.err, said);
        EXPECT_TRUE(contains(host("info x.sgi").out, ", " + std::to_string(planes) + (planes == 1 ? " channel," : " channels,")))
            << "grey kept grey, alpha kept";
        ASSERT_EQ(host("load x.sgi x.pam").status, 0);
        const Picture expected = convertTo(parseNetpbm(slurpBytes(folder + "/" + name + ".pam")), planes);
        const Picture got = readNetpbm("x.pam");
        if (tolerance == 0) {
            EXPECT_TRUE(samePicture(expected, got));
        } else {
            ASSERT_EQ(got.px.size(), expected.px.size());
            double total = 0;
            for (size_t i = 0; i < got.px.size(); ++i) total += std::abs(int(got.px[i]) - int(expected.px[i]));
            EXPECT_LE(total / got.px.size(), tolerance);
        }
    }
    EXPECT_GE(read, kWindowsBuild ? 24 : 19);
}

// PAM and PNM at their edges, as netpbm reads them: a comment right after
// maxval, which the format allows, is read past; a sample above the file's
// maxval is damage, in binary, plain and 16-bit rasters alike, never read
// as the largest value without a word.
TEST_F(Cli, NetpbmCommentsAfterMaxvalAreReadAndSamplesAboveItAreDamage) {
    const Picture p = pattern(8, 2, 3, 7);
    auto file = [](const std::string& head, const Bytes& raster) {
        Bytes b(head.begin(), head.end());
        b.insert(b.end(), raster.begin(), raster.end());
        return b;
    };
    write("commented.ppm", file("P6 8 2 255#c\n", p.px));
    write("commented-plain.pgm", file("P2 2 1 100# a comment\n# and another\n50 100\n", Bytes()));
    Ran r = host("save commented.ppm c.sgi");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(host("compare c.sgi commented.ppm").status, 0);
    writePam("p.pam", p);
    EXPECT_EQ(host("compare c.sgi p.pam").status, 0);
    r = host("save commented-plain.pgm c.sgi");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(host("load c.sgi c.pgm").status, 0);
    EXPECT_EQ(readNetpbm("c.pgm").px, (Bytes{128, 255}));

    struct Case {
        const char* name;
        Bytes bytes;
        const char* said;
    } const cases[] = {
        {"over.pgm", file("P5 4 1 100\n", {10, 200, 50, 100}), "sample value 200 exceeds the image maxval of 100"},
        {"over-plain.pgm", file("P2 4 1 100\n10 100 101 7\n", Bytes()), "sample value 101 exceeds the image maxval of 100"},
        {"over.pam", file("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 15\nENDHDR\n", {15, 16}),
         "sample value 16 exceeds the image maxval of 15"},
        {"over-wide.pgm", file("P5 2 1 1000\n", {0x03, 0xe8, 0x03, 0xe9}),
         "sample value 1001 exceeds the image maxval of 1000"},
    };
    for (const Case& c : cases) {
        write(c.name, c.bytes);
        // (A binary raster's rows are read as the save asks for them, after
        // the warnings.)
        r = host(std::string("save ") + c.name + " o.sgi -q");
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, std::string("sgihost: ") + c.name + ": file is damaged: " + c.said + "\n") << c.name;
        EXPECT_FALSE(exists("o.sgi")) << c.name;
    }
}

// A PNG writer holds a small colour picture whole, to see whether a palette
// takes it, and the first 64 KB of rows of any other, to choose how to
// compress it; every row is written once, in order, grainy or flat.
TEST_F(Cli, PngOfPicturesNotHeldWholeKeepsEveryRow) {
    for (int channels : {1, 3}) {
        for (bool flat : {false, true}) {
            SCOPED_TRACE(std::to_string(channels) + (flat ? " channels, flat" : " channels, grainy"));
            // 78 KB of grey; 2.2 MB of colour, more than a picture held whole.
            Picture picture = channels == 1 ? pattern(300, 260, 1, 3) : pattern(1000, 720, 3, 4);
            if (flat)  // bands of one value
                for (size_t i = 0; i < picture.px.size(); ++i)
                    picture.px[i] = static_cast<uint8_t>(i / channels % picture.w / 40 * 9 + i % channels * 50);
            writePam("in.pam", picture);
            ASSERT_EQ(host("save in.pam a.sgi").status, 0);
            Ran r = host("load a.sgi b.png");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(samePicture(picture, decoded("b.png")));
        }
    }
}

#if defined(LATE_TIFF_LIBRARY)
// libtiff and libjpeg are opened for TIFF and JPEG files only. Where
// neither can be (files of their names that are no libraries, first on the
// search path), other files convert as ever, and TIFF and JPEG files fail
// with the system's words and leave nothing behind.
TEST_F(Cli, TiffAndJpegLibrariesAreOpenedOnlyForTheirFiles) {
    writePam("in.pam", pattern(20, 10, 3));
    ASSERT_EQ(host("save in.pam a.sgi").status, 0);
    ASSERT_EQ(host("load a.sgi good.tif").status, 0);
    ASSERT_EQ(host("load a.sgi good.jpg").status, 0);
    fs::create_directory(path("libs"));
    write("libs/" LATE_TIFF_LIBRARY, std::string("no library"));
    write("libs/" LATE_JPEG_LIBRARY, std::string("no library"));
    const RunOptions broken{"", {{"LD_LIBRARY_PATH", path("libs")}}};
    EXPECT_EQ(host("save in.pam b.sgi", broken).status, 0);
    EXPECT_EQ(host("load b.sgi b.png", broken).status, 0);
    EXPECT_EQ(host("load b.sgi b.pam", broken).status, 0);
    auto entries = [this] { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); };
    const auto before = entries();
    const struct {
        const char* args;
        const char* says;
        const char* output;
    } cases[] = {
        {"load a.sgi out.tif", "cannot write TIFF files: ", "out.tif"},
        {"load a.sgi out.jpg", "cannot write JPEG files: ", "out.jpg"},
        {"save good.tif out.sgi", "cannot read TIFF files: ", "out.sgi"},
        {"save good.jpg out.sgi", "cannot read JPEG files: ", "out.sgi"},
    };
    for (const auto& c : cases) {
        Ran r = host(c.args, broken);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_TRUE(contains(r.err, c.says)) << c.args << ": " << r.err;
        EXPECT_TRUE(contains(r.err, contains(c.says, "TIFF") ? LATE_TIFF_LIBRARY : LATE_JPEG_LIBRARY)) << r.err;
        EXPECT_FALSE(exists(c.output)) << c.args;
        EXPECT_EQ(entries(), before) << c.args << ": a temporary left";
    }
}

// libpng (with zlib) likewise: --version and PAM files go on without it,
// PNG files fail in the system's words, and convert makes PAM of SGI
// files, as a build without PNG does.
TEST_F(Cli, PngLibraryIsOpenedOnlyForPngFiles) {
    writePam("in.pam", pattern(20, 10, 3));
    writePng("in.png", pattern(20, 10, 3));
    ASSERT_EQ(host("save in.pam a.sgi").status, 0);
    fs::create_directory(path("libs"));
    write("libs/" LATE_PNG_LIBRARY, std::string("no library"));
    const RunOptions broken{"", {{"LD_LIBRARY_PATH", path("libs")}}};
    EXPECT_EQ(host("--version", broken).status, 0);
    EXPECT_EQ(host("load a.sgi b.pam", broken).status, 0);
    EXPECT_EQ(host("save in.pam b.sgi", broken).status, 0);
    const struct {
        const char* args;
        const char* says;
        const char* output;
    } cases[] = {
        {"load a.sgi out.png", "cannot write PNG files: ", "out.png"},
        {"save in.png out.sgi", "cannot read PNG files: ", "out.sgi"},
    };
    for (const auto& c : cases) {
        Ran r = host(c.args, broken);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_TRUE(contains(r.err, c.says) && contains(r.err, LATE_PNG_LIBRARY)) << c.args << ": " << r.err;
        EXPECT_FALSE(exists(c.output)) << c.args;
    }
    Ran converted = host("convert -o out a.sgi", broken);
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_TRUE(exists("out/a.pam"));
    EXPECT_FALSE(exists("out/a.png"));
}

// Help texts list what the build writes from the format table alone: no
// library opened late is opened for them, nor any writer made (as the
// dynamic loader tells what it loads).
TEST_F(Cli, HelpOpensNoLibraryOfAFormat) {
    for (const char* help : {"--help", "load --help", "save --help", "convert --help", "demo-picture --help"}) {
        Ran r = host(help, RunOptions{"", {{"LD_DEBUG", "files"}}});
        EXPECT_EQ(r.status, 0) << help;
        ASSERT_TRUE(contains(r.err, "file=")) << "the loader said nothing";
        for (const char* library : {LATE_TIFF_LIBRARY, LATE_JPEG_LIBRARY, LATE_PNG_LIBRARY})
            EXPECT_FALSE(contains(r.err, std::string("file=") + library)) << help << " opened " << library;
    }
}
#endif

TEST_F(Cli, OutputsOtherThanImageFormatsAreSgiFiles) {
    writePng("in.png", pattern(8, 8, 3, 1));
    for (const char* out : {"out.rgb", "out.bw", "out.inta", "out.dat", "noextension"}) {
        Ran r = host(std::string("save in.png ") + out);
        EXPECT_EQ(r.status, 0) << out << "\n" << r.err;
        EXPECT_TRUE(contains(host(std::string("info ") + out).out, "verbatim, 8 x 8")) << out;
    }
}

// An output format this build has no writer for is refused as a usage
// error before anything is opened, for every extension of every row of the
// format table that the build leaves out; every other extension is taken,
// and the load goes on to find its input missing.
TEST_F(Cli, AnOutputFormatTheBuildCannotWriteIsRefusedBeforeAnythingIsRead) {
    std::set<std::string> leftOut;
    for (const sgihost::PictureFormat* f = sgihost::pictureFormats(); f->title; ++f) {
        if (f->id == sgihost::FormatId::Sgi) continue;
        for (const char* const* e = f->extensions; *e; ++e) {
            const bool writes = sgihost::writesExtension(*f, *e);
            if (!writes) leftOut.insert(*e);
            Ran r = host(std::string("load missing.sgi out") + *e);
            Ran to = host(std::string("convert -o out missing.sgi --to ") + (*e + 1));
            if (writes) {
                EXPECT_EQ(r.status, 1) << *e << "\n" << r.err;
                EXPECT_TRUE(contains(r.err, "sgihost: missing.sgi: cannot open file")) << *e << "\n" << r.err;
                EXPECT_EQ(to.status, 1) << *e << "\n" << to.err;
            } else {
                EXPECT_EQ(r.status, 2) << *e << "\n" << r.err;
                EXPECT_TRUE(contains(r.err, std::string("sgihost: cannot write ") + *e + " files: name OUT "))
                    << *e << "\n" << r.err;
                EXPECT_FALSE(contains(r.err, "missing.sgi")) << *e << ": nothing is opened";
                EXPECT_EQ(to.status, 2) << *e << "\n" << to.err;
                EXPECT_TRUE(contains(to.err, std::string("invalid value '") + (*e + 1) + "' for '--to'")) << to.err;
            }
        }
    }
    // What each build leaves out, as the README says: the native build
    // writes no BMP or GIF, Windows' codecs write no GIF; PBM's bits would
    // lose every grey.
    const std::set<std::string> expected =
        kWindowsBuild ? std::set<std::string>{".gif", ".pbm"} : std::set<std::string>{".bmp", ".gif", ".pbm"};
    EXPECT_EQ(leftOut, expected);
}

// Every loss is told once per file, and -q silences it.
TEST_F(Cli, EveryLossIsWarnedOnceAndQuietSilencesIt) {
    Picture rgba = pattern(12, 9, 4, 2), rgb = convertTo(rgba, 3), grey = convertTo(rgba, 1),
            greyAlpha = convertTo(rgba, 2);
    std::vector<uint16_t> wide(rgb.px.size());
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint16_t>(rgb.px[i] * 257 + 3);
    writePng("wide.png", rgb, &wide);
    writePam("ga.pam", greyAlpha);
    writePam("rgb.pam", rgb);
    write("rgba.sgi", sgiFile(rgba, false));
    write("rgb.sgi", sgiFile(rgb, true));
    write("grey.sgi", sgiFile(grey, false));
    write("ga.sgi", sgiFile(greyAlpha, false));
    Bytes deep = sgiFile(rgb, false);  // made 16-bit by hand: two bytes a sample
    {
        Bytes twice(512 + 2 * (deep.size() - 512));
        std::copy(deep.begin(), deep.begin() + 512, twice.begin());
        twice[3] = 2;
        for (size_t i = 512; i < deep.size(); ++i) twice[512 + 2 * (i - 512)] = deep[i];
        deep = twice;
    }
    write("deep.sgi", deep);
    // Colour-map ids other than 0 ("normal"), which the module loads as
    // ordinary samples (once without a word).
    for (int id = 1; id <= 3; ++id) {
        Bytes mapped = sgiFile(grey, false);
        mapped[107] = static_cast<uint8_t>(id);
        write("map" + std::to_string(id) + ".sgi", mapped);
    }
    struct Case {
        const char* command;
        const char* warned;  // "FILE: warning: TEXT"
    };
    std::vector<Case> cases = {
        {"load map1.sgi o.png", "map1.sgi: warning: colour-map id 1 (dithered) not applied: samples kept as stored"},
        {"load map2.sgi o.pam", "map2.sgi: warning: colour-map id 2 (screen) not applied: samples kept as stored"},
        {"save map3.sgi o.sgi", "map3.sgi: warning: colour-map id 3 (colour map) not applied: samples kept as stored"},
        {"save wide.png o.sgi", "wide.png: warning: 16-bit samples reduced to 8 bits"},
        {"save ga.pam o.sgi", "ga.pam: warning: grey+alpha saved as RGBA (an SGI file has 1, 3 or 4 planes)"},
        {"save rgb.pam o.sgi --bits 8", "rgb.pam: warning: colour reduced to grey (saved at 8 bits per pixel)"},
        {"save rgb.pam o.sgi --bits 32", "rgb.pam: warning: alpha added (saved at 32 bits per pixel)"},
        {"load rgba.sgi o.ppm", "rgba.sgi: warning: alpha dropped (.ppm output)"},
        {"load rgba.sgi o.jpg", "rgba.sgi: warning: alpha dropped (.jpg output)"},
        {"load rgb.sgi o.png --bits 8", "rgb.sgi: warning: a colour file loaded at 8 bits per pixel keeps only its first plane"},
        {"load rgba.sgi o.png --bits 24", "rgba.sgi: warning: alpha dropped (loaded at 24 bits per pixel)"},
        {"load grey.sgi o.png --bits 32", "grey.sgi: warning: alpha added (the file has none)"},
        {"load deep.sgi o.png", "deep.sgi: warning: 16-bit samples reduced to 8 bits"},
        {"convert -o out rgba.sgi --to ppm", "rgba.sgi: warning: alpha dropped (.ppm output)"},
    };
#if CLI_POSIX_SHELL
    // (The Windows build's pages, of TIFF and GIF files, are among the other
    // writers' files: ReadsWhatOtherWritersWrote.)
    ASSERT_EQ(shell(kImageMagick + " rgb.pam ga.pam -compress none pages.tif").status, 0);
    cases.push_back({"save pages.tif o.sgi", "pages.tif: warning: the first of its 2 pages taken"});
#endif
    for (const Case& c : cases) {
        Ran r = host(c.command);
        ASSERT_EQ(r.status, 0) << c.command << "\n" << r.err;
        const std::string said = std::string("sgihost: ") + c.warned + "\n";
        size_t first = r.err.find(said);
        EXPECT_NE(first, std::string::npos) << c.command << "\n" << r.err;
        EXPECT_EQ(r.err.find("warning", first + said.size()), std::string::npos) << "once: " << c.command << "\n" << r.err;
        r = host(std::string(c.command) + " -q");
        EXPECT_EQ(r.status, 0) << c.command;
        EXPECT_EQ(r.err, "") << c.command << " -q";
    }
    // Nothing is lost, nothing is said: a grey file with alpha is written as
    // grey and alpha where the format holds that (and as RGBA where not).
    Ran r = host("load ga.sgi ga.png");
    EXPECT_EQ(r.err, "");
    const int kept = sgihost::formatForExtension(".png")->channelsFor(2, ".png");
    EXPECT_TRUE(samePicture(convertTo(greyAlpha, kept), decoded("ga.png")));
    EXPECT_EQ(host("save rgb.pam o.sgi").err, "");
    // A colour-mapped file's samples are the picture as stored.
    ASSERT_EQ(host("load map1.sgi m.pam -q").status, 0);
    EXPECT_TRUE(samePicture(grey, readNetpbm("m.pam")));
}

TEST_F(Cli, ConvertsFolderTreesListsAndSkipsWhatExists) {
    Picture a = pattern(10, 6, 3, 1), b = pattern(7, 5, 4, 2), c = pattern(9, 9, 1, 3);
    fs::create_directories(path("in/sub/deeper"));
    writePng("in/a.png", a);
    write("in/sub/b.sgi", sgiFile(b, true));
    writePam("in/sub/deeper/c.pam", c);
    write("in/sub/readme.txt", std::string("not a picture"));
    write("in/.hidden.png", read("in/a.png"));
#if CLI_POSIX_SHELL
    // A link to a folder above is not followed round in a circle.
    fs::create_directory_symlink("..", path("in/sub/up"));
#endif

    Ran r = host("convert -r -o out in");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "converted 3 of 3 files, 0 failed, 1 skipped;")) << r.out;
    std::set<std::string> made;
    for (const auto& entry : fs::recursive_directory_iterator(path("out")))
        if (entry.is_regular_file()) made.insert(entry.path().lexically_relative(path("out")).generic_string());
    EXPECT_EQ(made, (std::set<std::string>{"a.sgi", "sub/b.png", "sub/deeper/c.sgi"}));
    EXPECT_EQ(host("compare in/a.png out/a.sgi").status, 0);
    EXPECT_EQ(host("compare in/sub/b.sgi out/sub/b.png").status, 0);
    EXPECT_EQ(host("compare in/sub/deeper/c.pam out/sub/deeper/c.sgi").status, 0);

    // Without -r a folder gives its own files only.
    r = host("convert -o flat in");
    EXPECT_TRUE(contains(r.out, "converted 1 of 1 files")) << r.out;

    // Names from a list (standard input here), and results already there
    // left alone: a named file's result is at the top of the output folder.
    write("list.txt", std::string("in/a.png\n\nin/sub/b.sgi\r\n"));
    const auto before = fs::last_write_time(path("out/a.sgi"));
    RunOptions fromList;
    fromList.input = "list.txt";
    r = host("convert --skip-existing --files-from - -o out", fromList);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "converted 1 of 1 files, 0 failed, 1 skipped;")) << r.out;
    EXPECT_EQ(host("compare in/sub/b.sgi out/b.png").status, 0);
    EXPECT_EQ(fs::last_write_time(path("out/a.sgi")), before);
    r = host("convert --files-from list.txt -o listed --to sgi");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists("listed/a.sgi") && exists("listed/b.sgi"));
}

#if CLI_POSIX_SHELL
// JPEG output keeps every colour sample at quality 90 and above, as other
// programs' does (once 4:2:0 at any quality, twice as far from the picture
// at 90), halves them both ways below, and --sampling chooses.
TEST_F(Cli, JpegColourSamplingFollowsTheQualityOrTheOption) {
    write("in.sgi", sgiFile(pattern(64, 48, 3, 7), false));
    struct Case {
        const char* options;
        const char* factors;  // ImageMagick's %[jpeg:sampling-factor]
    } const cases[] = {
        {"", "1x1,1x1,1x1"},
        {"--quality 90", "1x1,1x1,1x1"},
        {"--quality 89", "2x2,1x1,1x1"},
        {"--sampling 422", "2x1,1x1,1x1"},
        {"--sampling 420 --quality 95", "2x2,1x1,1x1"},
        {"--sampling 444 --quality 50", "1x1,1x1,1x1"},
    };
    for (const Case& c : cases) {
        Ran r = host(std::string("load in.sgi out.jpg ") + c.options);
        ASSERT_EQ(r.status, 0) << c.options << "\n" << r.err;
        Ran factors = shell("/usr/bin/identify-im6.q16 -format '%[jpeg:sampling-factor]' out.jpg");
        EXPECT_EQ(factors.out, c.factors) << c.options;
    }
    EXPECT_EQ(host("load in.sgi out.jpg --sampling 411").status, 2);
}

TEST_F(Cli, TheManualRendersAndTheCompletionCompletes) {
    const std::string source = SGI_SOURCE_DIR;
    Ran r = shell("MANWIDTH=80 man -l " + source + "/hosts/sgihost/sgihost.1 2>&1 | col -b");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* part : {"NAME", "SYNOPSIS", "COMMANDS", "EXIT STATUS", "sgihost convert", "--max-pixels"})
        EXPECT_TRUE(contains(r.out, part)) << part;
    r = shell("bash -c 'source " + source +
              "/hosts/sgihost/sgihost-completion.bash; COMP_WORDS=(sgihost con); COMP_CWORD=1; _sgihost; echo ${COMPREPLY[@]};"
              " COMP_WORDS=(sgihost save --b); COMP_CWORD=2; _sgihost; echo ${COMPREPLY[@]}'");
    EXPECT_EQ(r.out, "convert\n--bits --bottom-up\n") << r.err;
}

// The lists of formats that the manual and the completion give by hand
// are those of the format table, so that a format added to the table is
// added to them too (the help texts are made from the table itself).
TEST(CliLists, TheManualAndTheCompletionListTheTablesFormats) {
    const std::string source = SGI_SOURCE_DIR;
    auto text = [](const std::string& file) {
        std::ifstream in(file);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    };
    // "a, b or c" as a set of words, without the dots.
    auto words = [](std::string list) {
        std::set<std::string> set;
        list = std::regex_replace(list, std::regex(" or |, | "), " ");
        std::istringstream in(list);
        for (std::string w; in >> w;) set.insert(w[0] == '.' ? w.substr(1) : w);
        return set;
    };
    const std::set<std::string> writable = words(sgihost::writableExtensions(false));
    ASSERT_FALSE(writable.empty());

    const std::string manual = text(source + "/hosts/sgihost/sgihost.1");
    std::smatch loadList;
    ASSERT_TRUE(std::regex_search(manual, loadList, std::regex("extension\\s+names \\(([^)]*)\\)")));
    EXPECT_EQ(words(loadList[1].str()), writable) << "the manual's load section";
    EXPECT_TRUE(contains(manual, "(" + sgihost::readableFormats(true) + ", found from its first bytes)"))
        << "the manual's save section: " << sgihost::readableFormats(true);

    const std::string completion = text(source + "/hosts/sgihost/sgihost-completion.bash");
    std::smatch toList;
    ASSERT_TRUE(std::regex_search(completion, toList, std::regex("--to\\) COMPREPLY=\\(\\$\\(compgen -W \"([^\"]*)\"")));
    std::set<std::string> withSgi = writable;
    withSgi.insert("sgi");
    EXPECT_EQ(words(toList[1].str()), withSgi) << "the completion of --to";
}

#endif

}  // namespace
