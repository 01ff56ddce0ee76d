// The command-line host, run as a user runs it: its exit status, what it
// prints, and the pixels of what it writes, read back by other programs
// (Pillow for PNG, ImageMagick for SGI) or by the small readers here.
#include "support/cli_fixture.h"

namespace {

using namespace cli;

// ---- usage ----------------------------------------------------------------

TEST_F(Cli, UsageErrorsExitWithTwoAndSayWhat) {
    // Most cases name files that don't exist, such as a.pam, and still expect 2, while a missing
    // input of a well-formed command gives 1. The arguments are therefore judged before any file
    // is opened.
    write("a.sgi", sgiFile(pattern(3, 2, 3), false));
    struct Case {
        const char* args;
        // A piece of the message expected on standard error, not the whole of it, so usage text
        // around it may change freely.
        const char* said;
    } const cases[] = {
        {"", "usage: sgihost"},
        {"frobnicate a.sgi", "no such command: 'frobnicate'"},
        {"info", "at least one FILE"},
        {"info --bogus a.sgi", "unknown option '--bogus'"},
        {"load a.sgi", "needs FILE and OUT"},
        {"load a.sgi out.xyz", "cannot tell the format of 'out.xyz'"},
        {"load a.sgi out.sgi", "'out.sgi' names an SGI file: use sgihost save to write SGI files"},
        {"load a.sgi out.pbm", "cannot write .pbm files"},
        {"load a.sgi out.bin --to xyz", "cannot tell the format of --to xyz"},
        {"load a.sgi out.png --max-pixels lots", "invalid value 'lots' for '--max-pixels'"},
        {"load a.sgi out.png --bits 16", "invalid value '16' for '--bits'"},
        {"load a.sgi out.png --bits", "'--bits' needs a value"},
        {"load a.sgi out.png --png-level 10", "invalid value '10' for '--png-level'"},
        {"save a.pam", "needs IN and OUT"},
        {"save a.pam b.sgi --rle=yes", "'--rle' takes no value"},
        {"save a.pam b.sgi --rle --plain", "--rle and --plain contradict each other"},
        {"save a.pam b.png", "'b.png' names a PNG file, not an SGI file: use sgihost load to write PNG"},
        {"save a.pam b.TIFF", "'b.TIFF' names a TIFF file, not an SGI file: use sgihost load to write TIFF"},
        {"convert a.sgi", "needs -o DIR"},
        {"convert -o out", "at least one FILE"},
        {"convert -o out --jobs 0 a.sgi", "invalid value '0' for '--jobs'"},
        {"convert -o out --to xyz a.sgi", "invalid value 'xyz' for '--to'"},
        {"convert -o out --plain --rle a.sgi", "--rle and --plain contradict each other"},
        {"convert -o out --to png --rle a.sgi", "--rle, --plain and --bottom-up are for SGI results, not --to png"},
        {"convert -o out - ", "convert reads files, not standard input"},
        {"version extra", "version takes no operands"},
        {"compare a.sgi", "needs A and B"},
        {"demo-picture x.xyz", "name OUT .png, .pam or .tif"},
        {"demo-picture x.pam --size 0x5", "invalid value '0x5' for '--size'"},
    };
    for (const Case& c : cases) {
        Ran r = host(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_TRUE(contains(r.err, c.said)) << c.args << "\n" << r.err;
        // Standard output stays empty even when the usage text is printed for an empty command
        // line, so a pipe reading results gets no words of an error.
        EXPECT_EQ(r.out, "") << c.args;
    }
    // Several convert cases name -o out. The folder must not be made before the whole command line
    // has been accepted, or a mistyped option would leave an empty folder behind.
    EXPECT_FALSE(exists("out")) << "a usage error does nothing";
}

// Three ways to ask are tried on each command. "x y -h" names operands that don't exist, and
// version takes none at all, yet the status is 0: the request for help wins over the checks of
// operands and files.
TEST_F(Cli, EveryCommandHasHelp) {
    for (const char* command : {"info", "load", "save", "convert", "compare", "demo-picture", "version"}) {
        for (const std::string& args : {std::string(command) + " --help", std::string(command) + " x y -h",
                                        std::string("help ") + command}) {
            Ran r = host(args);
            EXPECT_EQ(r.status, 0) << args;
            // rfind with position 0 can match at the start alone, so this asks whether the output
            // begins with the usage line, without searching the rest.
            EXPECT_EQ(r.out.rfind(std::string("usage: sgihost ") + command, 0), 0u) << args << "\n" << r.out;
        }
    }
    Ran r = host("--help");
    EXPECT_EQ(r.status, 0);
    // The line break and two blanks before the name, and the blank after it, tie the match to an
    // entry of the command list. The word elsewhere in the text would not do.
    for (const char* command : {"info", "load", "save", "convert", "compare", "demo-picture", "version"})
        EXPECT_TRUE(contains(r.out, std::string("\n  ") + command + " ")) << command;
}

// The module is named once by option and once by environment variable, both to files that don't
// exist. The status is 1, not 2, since the command line itself is well formed, and the message
// must repeat the path that was tried.
TEST_F(Cli, AMissingModuleIsAFailureThatSaysWhere) {
    write("a.sgi", sgiFile(pattern(3, 2, 1), false));
    Ran r = host("info a.sgi --module " + path("no-such-module.so"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "cannot load the module " + path("no-such-module.so"))) << r.err;
    RunOptions elsewhere;
    elsewhere.environment = {{"SGIHOST_MODULE", path("elsewhere.so")}};
    r = host("info a.sgi", elsewhere);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "cannot load the module " + path("elsewhere.so"))) << r.err;
}

TEST_F(Cli, VersionNamesTheModuleItLoads) {
    for (const char* args : {"--version", "version", "-V"}) {
        Ran r = host(args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
        EXPECT_EQ(r.out.rfind("sgihost ", 0), 0u) << r.out;
        // The name is looked for with a line break after it, so the module's path may have any
        // folder in front but must end in the platform's file name.
        const std::string module = kWindowsBuild ? "sgifilter.dll" : "libsgifilter.so";
        EXPECT_TRUE(contains(r.out, "\nmodule: ") && contains(r.out, module + "\n")) << r.out;
    }
}

// Names of every script, as a user types them: Japanese, accented letters
// and emoji (on Windows outside every code page), in every command, in its
// messages and in JSON, as UTF-8.
TEST_F(Cli, NamesOfEveryScriptWorkEverywhere) {
    // The names are spelled as UTF-8 bytes, so the source file's own encoding doesn't matter. The
    // emoji takes four bytes in UTF-8 and a surrogate pair in UTF-16, which also tries the
    // conversion Windows needs for its file names.
    const std::string japanese = "\xe6\x97\xa5\xe6\x9c\xac", accented = "caf\xc3\xa9",
                      emoji = "\xf0\x9f\x98\x80", missing = "\xe7\x84\xa1\xe3\x81\x84";
    Picture picture = pattern(11, 7, 3, 3);
    writePnm(japanese + ".ppm", picture);
    writePng(accented + ".png", convertTo(picture, 4));
    // u8path is needed because on Windows a path made from a plain std::string is read in the
    // system's narrow encoding, which would give the folder another name than the one the host is
    // asked for.
    ASSERT_TRUE(fs::create_directory(fs::u8path(path(emoji))));
    Ran r = host("save " + japanese + ".ppm " + emoji + "/" + japanese + ".sgi");
    ASSERT_EQ(r.status, 0) << r.err;
    r = host("info " + emoji + "/" + japanese + ".sgi");
    EXPECT_EQ(r.out.rfind(emoji + "/" + japanese + ".sgi: verbatim, 11 x 7, 3 channels", 0), 0u) << r.out;
    r = host("info --json " + emoji + "/" + japanese + ".sgi " + missing + ".sgi");
    // One good and one missing file: the status is 1, but both get their JSON object on standard
    // output, and the missing one is reported on standard error as well.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("{\"file\":\"" + emoji + "/" + japanese + ".sgi\",\"ok\":true,", 0), 0u) << r.out;
    EXPECT_TRUE(contains(r.out, "\n{\"file\":\"" + missing + ".sgi\",\"ok\":false,")) << r.out;
    EXPECT_TRUE(contains(r.err, "sgihost: " + missing + ".sgi: cannot open file: No such file or directory")) << r.err;
    r = host("load " + emoji + "/" + japanese + ".sgi " + accented + emoji + ".pam");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(samePicture(picture, readNetpbm(accented + emoji + ".pam")));
    // The emoji folder is itself an operand here. It holds the one SGI file saved above, which
    // becomes a PNG, while the accented PNG named beside it becomes an SGI file in the same output
    // folder.
    r = host("convert -o " + japanese + " " + emoji + " " + accented + ".png");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(japanese + "/" + accented + ".sgi"));
    EXPECT_EQ(host("compare " + japanese + "/" + japanese + ".png " + japanese + ".ppm").status, 0);
    // This is a usage error, so nothing is written; what counts is that the name comes back
    // unchanged inside the quotes of the message.
    r = host("save " + accented + ".png " + emoji + "/" + accented + ".png");
    EXPECT_TRUE(contains(r.err, "'" + emoji + "/" + accented + ".png' names a PNG file")) << r.err;
}

// ---- info -----------------------------------------------------------------

TEST_F(Cli, InfoDescribesEachFileOnOneLine) {
    // A verbatim file's size follows from the 512-byte header and one byte per sample: 5 x 3 x 1
    // gives 527, and 1 x 1 x 4 gives 516. An RLE size depends on how the rows pack, so it is taken
    // from the bytes that sgiFile made.
    const Bytes grey = sgiFile(pattern(5, 3, 1), false), rgb = sgiFile(pattern(7, 2, 3), true),
                rgba = sgiFile(pattern(37, 11, 4), true), tiny = sgiFile(pattern(1, 1, 4), false);
    write("grey.sgi", grey);
    write("rgb.rgb", rgb);
    write("rgba.sgi", rgba);
    write("rgba-plain.sgi", tiny);
    Ran r = host("info grey.sgi rgb.rgb rgba.sgi rgba-plain.sgi");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "grey.sgi: verbatim, 5 x 3, 1 channel, 1 byte per sample, " + std::to_string(grey.size()) +
                         " bytes\n"
                         "rgb.rgb: RLE, 7 x 2, 3 channels, 1 byte per sample, " + std::to_string(rgb.size()) +
                         " bytes\n"
                         "rgba.sgi: RLE, 37 x 11, 4 channels, 1 byte per sample, " + std::to_string(rgba.size()) +
                         " bytes\n"
                         "rgba-plain.sgi: verbatim, 1 x 1, 4 channels, 1 byte per sample, 516 bytes\n");
    EXPECT_EQ(r.err, "");

    // The same request in three orders: the option between the files, before the command, and
    // before a "--" that ends the options. All must print the same two objects.
    for (const char* args : {"info grey.sgi --json rgba.sgi", "--json info grey.sgi rgba.sgi",
                             "info --json -- grey.sgi rgba.sgi"}) {
        r = host(args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
        // data_size counts rows padded to four bytes, not the bare samples. The grey picture's
        // 5-byte rows take 8 bytes, and 3 of them make 24; the RGBA rows of 37 x 4 = 148 bytes
        // need no padding, and 11 make 1628. The objects stand one to a line, in the order of the
        // operands.
        EXPECT_EQ(r.out,
                  "{\"file\":\"grey.sgi\",\"ok\":true,\"storage\":\"verbatim\",\"width\":5,\"height\":3,\"channels\":1,"
                  "\"bytes_per_sample\":1,\"file_size\":527,\"dimension\":2,\"pixmin\":0,\"pixmax\":255,\"colormap\":0,"
                  "\"name\":\"\",\"probe\":{\"result\":1,\"format\":142,\"width\":5,\"height\":3,\"bits_per_pixel\":8,"
                  "\"data_size\":24,\"compression\":\"None\",\"orientation\":4,\"channel_order\":0}}\n"
                  "{\"file\":\"rgba.sgi\",\"ok\":true,\"storage\":\"rle\",\"width\":37,\"height\":11,\"channels\":4,"
                  "\"bytes_per_sample\":1,\"file_size\":" + std::to_string(rgba.size()) +
                  ",\"dimension\":3,\"pixmin\":0,\"pixmax\":255,\"colormap\":0,\"name\":\"\",\"probe\":{\"result\":1,"
                  "\"format\":143,\"width\":37,\"height\":11,\"bits_per_pixel\":32,\"data_size\":1628,"
                  "\"compression\":\"Run Length\",\"orientation\":4,\"channel_order\":0}}\n")
            << args;
    }
}

TEST_F(Cli, InfoReportsEachBadFileAndGoesOn) {
    const Bytes good = sgiFile(pattern(2, 2, 3), false);
    write("good.sgi", good);
    // These 19 bytes are fewer than a header takes, while the 600 zeros of the next file are more.
    // That separates "too short to tell" (result 0) from "long enough, but not SGI" (result -9).
    write("short.sgi", std::string("not an image at all"));
    write("zero.sgi", Bytes(600, 0));
    Bytes swapped = good;
    // Exchanging the first two bytes puts the magic number in the wrong byte order. The rest of
    // the file is intact, so the refusal can come from the magic alone.
    std::swap(swapped[0], swapped[1]);
    write("swapped.sgi", swapped);
    fs::create_directory(path("folder.sgi"));
    // xsize and ysize past 32767, which every SGI reader takes as negative
    // numbers: the probe accepts the header, and nothing can be read.
    Bytes wide = good, tall = good;
    // Offsets 6 and 8 of the header hold the width and the height. Read as a signed 16-bit number,
    // 40000 becomes -25536 and 50000 becomes -15536, which is why the size has to be refused
    // although the probe gives 1.
    put16(wide, 6, 40000);
    put16(tall, 8, 50000);
    write("wide.sgi", wide);
    write("tall.sgi", tall);
    struct Case {
        const char* file;
        int result;
        const char* said;
    } const cases[] = {
        {"missing.sgi", -10, "cannot open file: No such file or directory"},
        {"folder.sgi", -10, "cannot open file: it is a folder"},
        {"short.sgi", 0, "file is shorter than an SGI header (result 0)"},
        {"zero.sgi", -9, "not an SGI file (result -9)"},
        {"swapped.sgi", -9, "not an SGI file (result -9)"},
        {"wide.sgi", 1, "40000 pixels wide: SGI readers take sizes as signed 16-bit numbers; this file's size cannot be read"},
        {"tall.sgi", 1, "50000 pixels tall: SGI readers take sizes as signed 16-bit numbers; this file's size cannot be read"},
    };
    // The good file comes after the bad one in each command, so its line on standard output proves
    // that the failure didn't end the run, and the exact match proves that nothing about the bad
    // file was printed there.
    for (const Case& c : cases) {
        Ran r = host(std::string("info ") + c.file + " good.sgi");
        EXPECT_EQ(r.status, 1) << c.file;
        std::string said = std::string("sgihost: ") + c.file + ": " + c.said;
        EXPECT_TRUE(contains(r.err, said)) << said << "\n" << r.err;
        EXPECT_EQ(r.out, "good.sgi: verbatim, 2 x 2, 3 channels, 1 byte per sample, 524 bytes\n") << c.file;

        r = host(std::string("info --json ") + c.file);
        EXPECT_EQ(r.status, 1);
        // With --json the reason goes into the object too, word for word as on standard error. The
        // probe then holds its result and no picture fields, even for wide.sgi and tall.sgi, where
        // that result is 1.
        EXPECT_EQ(r.out, std::string("{\"file\":\"") + c.file + "\",\"ok\":false,\"error\":\"" + c.said +
                             "\",\"probe\":{\"result\":" + std::to_string(c.result) + "}}\n");
    }
}

// ---- load -----------------------------------------------------------------

TEST_F(Cli, LoadWritesEveryOutputKindTopRowFirst) {
    // A width of 29 gives rows of 29 or 87 bytes for one and three planes, neither a multiple of
    // four. Row padding mistaken for pixels would shift the rows and fail the comparison; with
    // four planes the rows are 116 bytes and need none.
    for (int planes : {1, 3, 4}) {
        for (bool rle : {false, true}) {
            SCOPED_TRACE(std::to_string(planes) + (rle ? " planes, RLE" : " planes, verbatim"));
            Picture picture = pattern(29, 13, planes, planes);
            write("in.sgi", sgiFile(picture, rle));
            Ran r = host("load in.sgi out.pam");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(samePicture(picture, readNetpbm("out.pam")));

            // The fastest and the strongest compression must give the same pixels. The two
            // commands also try both ways of giving a value, "--png-level 1" and "--png-level=9",
            // after and before the operands.
            r = host("load in.sgi out.png --png-level 1");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(samePicture(picture, decoded("out.png")));

            r = host("load --png-level=9 in.sgi best.png");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(samePicture(picture, decoded("best.png")));

            // A PGM has room for grey alone and a PPM for RGB, so here the picture is reduced to
            // what the format holds, where the PAM above kept all planes. The capitals in out.PPM
            // show that the extension's case doesn't matter.
            r = host("load in.sgi out.pgm");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(samePicture(convertTo(picture, 1), readNetpbm("out.pgm")));

            r = host("load in.sgi out.PPM");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(samePicture(convertTo(picture, 3), readNetpbm("out.PPM")));

            // With "-" as output the picture itself goes to standard output, so any message
            // printed there would spoil the bytes parsed below.
            r = host("load in.sgi -");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(samePicture(picture, parseNetpbm(Bytes(r.out.begin(), r.out.end()))));
        }
    }
}

#if CLI_POSIX_SHELL
// Files made by sgiFile would hide a misreading of the format that this helper shares with the
// module. ImageMagick is an independent writer, and both storages are tried since they are decoded
// differently.
TEST_F(Cli, LoadReadsWhatAnotherWriterWrote) {
    Picture rgba = pattern(41, 17, 4, 7);
    writePam("source.pam", rgba);
    for (const char* storage : {"RLE", "None"}) {
        SCOPED_TRACE(storage);
        Ran made = shell(kImageMagick + " source.pam -compress " + storage + " im.sgi");
        ASSERT_EQ(made.status, 0) << made.err;
        Ran r = host("load im.sgi out.pam");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(samePicture(rgba, readNetpbm("out.pam")));
    }
}
#endif

// Asking for 24 bits of a 32-bit picture drops the alpha plane without blending: a
// half-transparent pixel keeps its red, green and blue values.
TEST_F(Cli, LoadAsksTheModuleForTheBitsGiven) {
    Picture rgba = pattern(9, 4, 4, 3);
    write("rgba.sgi", sgiFile(rgba, false));
    Ran r = host("load rgba.sgi rgb.pam --bits 24");
    ASSERT_EQ(r.status, 0) << r.err;
    Picture rgb = convertTo(rgba, 3);  // the first three planes, as they are
    EXPECT_TRUE(samePicture(rgb, readNetpbm("rgb.pam")));
}

TEST_F(Cli, LoadFailuresNameTheFileAndLeaveNoOutput) {
    Picture picture = pattern(200, 60, 3, 5);
    Bytes plain = sgiFile(picture, false), rle = sgiFile(picture, true);
    write("good.sgi", plain);
    // The whole plain file is 512 + 200 x 60 x 3 = 36512 bytes. The header stays intact in both
    // cut files and promises more data than follows, so the probe can pass and the loss shows when
    // the pixels are read.
    write("cut-plain.sgi", Bytes(plain.begin(), plain.end() - 100));
    write("cut-rle.sgi", Bytes(rle.begin(), rle.end() - 100));
    write("zero.sgi", Bytes(600, 0));
    write("short.sgi", Bytes(plain.begin(), plain.begin() + 300));
    Bytes wide = plain;
    put16(wide, 6, 40000), put16(wide, 8, 40000);
    write("wide.sgi", wide);
    struct Case {
        // The message must be "sgihost: ", then `named`, then `said`. An empty `output` means
        // there is no file to look for afterwards, as when the target is standard output.
        std::string command, named, said, output;
    };
    std::vector<Case> cases = {
        // Once "the picture has no pixels".
        {"load wide.sgi out.png", "wide.sgi",
         "40000 x 40000 pixels: SGI readers take sizes as signed 16-bit numbers; this file's size cannot be read",
         "out.png"},
        {"load missing.sgi out.png", "missing.sgi", "cannot open file: No such file or directory", "out.png"},
        {"load zero.sgi out.png", "zero.sgi", "not an SGI file (result -9)", "out.png"},
        {"load short.sgi out.png", "short.sgi", "file is shorter than an SGI header (result 0)", "out.png"},
        {"load cut-plain.sgi out.png", "cut-plain.sgi", "file is truncated (result -7)", "out.png"},
        {"load cut-rle.sgi out.pam", "cut-rle.sgi", "file is truncated (result -7)", "out.pam"},
        {"load good.sgi no/such/folder/out.png", "no/such/folder/out.png", "cannot create file: no folder no/such/folder",
         ""},
    };
#if CLI_POSIX_SHELL
    cases.insert(cases.end(), {
        {"load good.sgi - >/dev/full", "standard output", "write failed: No space left on device", ""},
        // A file that may grow to 1 KB only: the write fails part way.
        {"trap '' XFSZ; ulimit -f 1; " + kHost + " load good.sgi big.png", "big.png", "write failed", "big.png"},
    });
#endif
    for (const Case& c : cases) {
        // Rows that begin with "trap" are complete shell scripts that name the host themselves,
        // since the limit must be set in the shell that starts it. Ignoring XFSZ is inherited by
        // the program, so the write returns an error instead of the signal ending the process.
        Ran r = c.command.rfind("trap", 0) == 0 ? shell(c.command) : host(c.command);
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_TRUE(contains(r.err, "sgihost: " + c.named + ": " + c.said)) << c.command << "\n" << r.err;
        if (!c.output.empty()) {
            EXPECT_FALSE(exists(c.output)) << c.command;
        }
    }
}

// ---- save -----------------------------------------------------------------

struct InputKind {
    // Becomes the front of the test's name, so it must be unique among the rows and made of
    // letters and digits, as GoogleTest demands of parameter names.
    const char* name;
    int channels;  // of the picture the input holds
    bool wide;     // 16-bit samples
    // The extension decides which helper writes the input, so a new kind needs one of .png, .pam
    // or a plain PNM extension.
    const char* file;
};

// Twelve kinds, each with and without RLE and in both row orders, give 48 tests. The two-channel
// rows matter because the SGI results here have 1, 3 or 4 planes, so grey with alpha has to be
// widened.
const InputKind kInputKinds[] = {
    {"GreyPgm", 1, false, "in.pgm"},          {"GreyPam", 1, false, "in.pam"},
    {"GreyAlphaPam", 2, false, "in.pam"},     {"RgbPpm", 3, false, "in.ppm"},
    {"RgbaPam", 4, false, "in.pam"},          {"GreyPng", 1, false, "in.png"},
    {"GreyAlphaPng", 2, false, "in.png"},     {"RgbPng", 3, false, "in.png"},
    {"RgbaPng", 4, false, "in.png"},          {"Rgb16Png", 3, true, "in.png"},
    {"GreyAlpha16Png", 2, true, "in.png"},    {"Rgba16Pam", 4, true, "in.pam"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InputKind. Without it a failing test would print the struct's raw bytes.
void PrintTo(const InputKind& kind, std::ostream* out) { *out << kind.name; }

class SaveRoundTrip : public Cli, public ::testing::WithParamInterface<std::tuple<InputKind, bool, bool>> {};

// Saved through the module, the file reads back, in ImageMagick and through
// the module, as the picture the host was given in the file's bits per pixel.
TEST_P(SaveRoundTrip, ReadsBackAsTheInput) {
    const InputKind kind = std::get<0>(GetParam());
    const bool rle = std::get<1>(GetParam()), bottomUp = std::get<2>(GetParam());
    // The seed joins the channels and the sample size, 40 for 8-bit RGBA and 41 for 16-bit, so the
    // two don't share a pattern and a file left from one can't pass for the other.
    Picture picture = pattern(45, 19, kind.channels, static_cast<unsigned>(kind.channels * 10 + kind.wide));
    std::vector<uint16_t> wide;
    if (kind.wide) {
        // Samples that must round, up and down, to 8 bits.
        wide.resize(picture.px.size());
        for (size_t i = 0; i < wide.size(); ++i) {
            // An 8-bit value v stands at v x 257 in 16 bits, and the offsets run from -120 to 120,
            // inside half a step of 128.5. So 10 becomes something from 2450 to 2690, which is
            // 9.53 to 10.47 steps and rounds back to 10.
            wide[i] = static_cast<uint16_t>(picture.px[i] * 257 + static_cast<int>(i % 7) * 40 - 120);
            // Zero is treated apart, since a negative offset would wrap to a large number. The
            // values 0 to 128 stay below half a step, and 128 / 257 = 0.498 still rounds to 0.
            if (picture.px[i] == 0) wide[i] = static_cast<uint16_t>(i % 129);
            // The expected sample is worked out again from the wide one, so it follows the cast
            // even where that wraps: 255 with an offset of 40 gives 65575, stored as 39, and the
            // picture then expects 0.
            picture.px[i] = static_cast<uint8_t>(std::lround(wide[i] * 255.0 / 65535.0));
        }
    }
    std::string ext = fs::path(kind.file).extension().string();
    if (ext == ".png")
        writePng(kind.file, picture, kind.wide ? &wide : nullptr);
    else if (ext == ".pam")
        writePam(kind.file, picture, kind.wide ? &wide : nullptr);
    else
        writePnm(kind.file, picture);

    Ran r = host(std::string("save ") + kind.file + " out.sgi" + (rle ? " --rle" : "") +
                 (bottomUp ? " --bottom-up" : ""));
    ASSERT_EQ(r.status, 0) << r.err;
    // Grey stays one plane and RGB three; grey with alpha becomes RGBA, the grey value repeated in
    // the colours, because nothing smaller than four planes keeps the alpha by default.
    const int planes = kind.channels == 1 ? 1 : kind.channels == 3 ? 3 : 4;
    Picture expected = convertTo(picture, planes);

    r = host("info out.sgi");
    EXPECT_EQ(r.out.rfind(std::string("out.sgi: ") + (rle ? "RLE" : "verbatim") + ", 45 x 19, " +
                              std::to_string(planes) + (planes == 1 ? " channel" : " channels") + ", 1 byte per sample, ",
                          0), 0u)
        << r.out;
    // The expected picture is the same with and without --bottom-up. The option may change how the
    // rows are delivered, but a reader must still see the top row on top.
    EXPECT_TRUE(samePicture(expected, sgiRead("out.sgi", expected))) << "as ImageMagick reads it";

    r = host("load out.sgi back.pam");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(samePicture(expected, readNetpbm("back.pam"))) << "loaded back";
}

INSTANTIATE_TEST_SUITE_P(Cli, SaveRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kInputKinds), ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<SaveRoundTrip::ParamType>& param) {
                             // Builds names such as GreyAlphaPngRleBottomUp, which can be given to
                             // --gtest_filter. The three parts together keep the 48 names
                             // distinct.
                             return std::string(std::get<0>(param.param).name) +
                                    (std::get<1>(param.param) ? "Rle" : "Plain") +
                                    (std::get<2>(param.param) ? "BottomUp" : "TopDown");
                         });

TEST_F(Cli, SaveReadsPalettesAndPlainPnm) {
    // 4 x 2 indices of a palette with a transparency chunk, whose fourth
    // entry has no alpha: opaque.
    write("palette.png", pngFile(Picture{4, 2, 1, {0, 1, 2, 3, 3, 2, 1, 0}}, nullptr,
                                 Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 250}, Bytes{255, 128, 0}));
    // The second row runs through the indices backwards, 3 2 1 0, so exchanged rows or columns
    // would show. Entry 2 has alpha 0 and still keeps its blue: colours under full transparency
    // must not be cleared.
    Picture palette{4, 2, 4, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 250, 250, 250, 255,
                              250, 250, 250, 255, 0, 0, 255, 0, 0, 255, 0, 128, 255, 0, 0, 255}};
    // Plain PPM with a maxval of 15: samples scale to 0..255.
    write("plain.ppm", std::string("P3\n2 1\n15\n0 15 7\n 8 1 15\n"));
    // With a maxval of 15 each sample is multiplied by 255 / 15 = 17, so 7 becomes 119, 8 becomes
    // 136 and 1 becomes 17.
    Picture plain{2, 1, 3, {0, 255, 119, 136, 17, 255}};
    write("bits.pbm", std::string("P1\n3 2\n1 0 1\n011\n"));
    // In PBM a 1 is black, so 1 0 1 reads as 0 255 0. The second row, 011, has no blanks between
    // its digits, which the plain format allows.
    Picture bits{3, 2, 1, {0, 255, 0, 255, 0, 0}};
    // A binary raster is scaled where it lies in memory, never in the file.
    const std::string scaledRaster = std::string("P5\n3 1\n15\n") + '\x00' + '\x0f' + '\x07';
    // The raster bytes are added one character at a time because a string literal turned into a
    // std::string would end at the first NUL.
    write("scaled.pgm", scaledRaster);
    Picture scaled{3, 1, 1, {0, 255, 119}};
    struct Case {
        const char* file;
        const Picture& expected;
    } const cases[] = {{"palette.png", palette}, {"plain.ppm", plain}, {"bits.pbm", bits}, {"scaled.pgm", scaled}};
    for (const Case& c : cases) {
        Ran r = host(std::string("save ") + c.file + " out.sgi");
        ASSERT_EQ(r.status, 0) << c.file << "\n" << r.err;
        EXPECT_TRUE(samePicture(c.expected, sgiRead("out.sgi", c.expected))) << c.file;
    }
    // Saving scales the samples by 17 in memory. If that memory were a shared mapping of the
    // input, the scaled values would end up in the user's file, so its bytes are compared again
    // here.
    EXPECT_EQ(slurp(path("scaled.pgm")), scaledRaster);
}

TEST_F(Cli, SaveConvertsToTheBitsAsked) {
    for (int channels = 1; channels <= 4; ++channels) {
        Picture picture = pattern(17, 6, channels, static_cast<unsigned>(channels));
        writePam("in.pam", picture);
        // Twelve combinations go through the same in.pam and out.sgi, so each save after the first
        // also replaces an existing result. The planes expected are bits / 8: 1, 3 or 4.
        for (int bits : {8, 24, 32}) {
            SCOPED_TRACE(std::to_string(channels) + " channels to " + std::to_string(bits) + " bits");
            Ran r = host("save in.pam out.sgi --bits " + std::to_string(bits));
            ASSERT_EQ(r.status, 0) << r.err;
            Picture expected = convertTo(picture, bits / 8);
            EXPECT_TRUE(samePicture(expected, sgiRead("out.sgi", expected)));
        }
    }
}

TEST_F(Cli, SaveFailuresNameTheFile) {
    Picture picture = pattern(200, 60, 3, 5);
    writePam("good.pam", picture);
    Bytes pam = read("good.pam");
    write("cut.pam", Bytes(pam.begin(), pam.end() - 10));
    writePng("good.png", picture);
    Bytes png = read("good.png");
    // Half a PNG keeps its signature, so it is recognised and then fails while decoding. Its row
    // below gives no words to look for, just the file's name, as the wording is not pinned here.
    write("cut.png", Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2)));
    write("text.txt", std::string("hello, world\n"));
    // All 40000 samples are present, so this input is sound. It is the SGI result that can't be
    // that wide, and therefore the message names out.sgi rather than wide.pam.
    write("wide.pam", std::string("P7\nWIDTH 40000\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n") + std::string(40000, 'x'));
    write("deep.pam", std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\nxxxxx"));
    struct Case {
        std::string command, named, said;
    };
    std::vector<Case> cases = {
        {"save missing.pam out.sgi", "missing.pam", "cannot open file: No such file or directory"},
        {"save text.txt out.sgi", "text.txt",
         "file is shorter than an SGI header (result 0), and not a PNG, PAM/PNM, TIFF, JPEG, BMP or GIF file"},
        {"save cut.pam out.sgi", "cut.pam", "file is truncated"},
        {"save cut.png out.sgi", "cut.png", ""},
        {"save deep.pam out.sgi", "deep.pam", "unsupported PAM depth"},
        {"save wide.pam out.sgi", "out.sgi", "an SGI file holds 1 to 32767 pixels each way, not 40000 x 1"},
        {"save good.pam no/such/folder/out.sgi", "no/such/folder/out.sgi",
         "cannot create file: no folder no/such/folder"},
    };
#if CLI_POSIX_SHELL
    cases.insert(cases.end(), {
        {"save good.pam /dev/full", "/dev/full", "write failed: No space left on device"},
        // The kernel gathers the module's writes, so the system's refusal
        // comes when they go out, with its reason.
        {"trap '' XFSZ; ulimit -f 1; " + kHost + " save good.png out.sgi --rle", "out.sgi", "write failed: File too large"},
        {"trap '' XFSZ; ulimit -f 4; " + kHost + " save good.png out.sgi --plain --bits 8", "out.sgi",
         "write failed: File too large"},
    });
#endif
    for (const Case& c : cases) {
        // As in the load test, "trap" marks a complete shell script. The plain 8-bit save there
        // would take 512 + 200 x 60 = 12512 bytes, well past its limit of 4 blocks.
        Ran r = c.command.rfind("trap", 0) == 0 ? shell(c.command) : host(c.command);
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_TRUE(contains(r.err, "sgihost: " + c.named + ": " + c.said)) << c.command << "\n" << r.err;
        // Checked after every row, since the rows share this name: a leftover from one would
        // otherwise be blamed on the next.
        EXPECT_FALSE(exists("out.sgi")) << c.command << ": a failed save leaves no file behind";
    }
    // What could not be created is left as it was.
    fs::create_directory(path("taken.sgi"));
    // Makes sure the folder really stands there before the save; the same check afterwards would
    // mean little if it had been missing from the start.
    ASSERT_TRUE(fs::is_directory(path("taken.sgi")));
    Ran r = host("save good.pam taken.sgi");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "sgihost: taken.sgi: cannot create file: it is a folder")) << r.err;
    EXPECT_TRUE(fs::is_directory(path("taken.sgi")));
}

// A PAM header's values are digits with blanks after them, nothing else,
// of at most 32 bits; a tuple type is one whose samples the rows hand out,
// of its own depth, or the file is refused (a CMYK file is not saved as
// RGBA); without one the depth says what the samples are.
TEST_F(Cli, PamHeadersAreReadToTheLetter) {
    // The refused widths are chosen to look valid once they wrap: 4294967298 is 2^32 + 2 and would
    // turn into 2 in 32 bits, which is the width of the sound rows. The accepted rows try blanks,
    // tabs and CRLF after a value, and a trailing blank after a tuple type.
    const struct {
        const char* name;
        const char* header;  // after "P7\n", before "ENDHDR\n"
        const char* said;    // "": saved
    } cases[] = {
        {"blanks.pam", "WIDTH 2 \t\r\nHEIGHT\t1\r\nDEPTH 3\nMAXVAL 255\n", ""},
        {"no-type.pam", "WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\n", ""},
        {"bw.pam", "WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\n", ""},
        {"bw-alpha.pam", "WIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA \n", ""},
        {"grey.pam", "WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n", ""},
        {"grey-alpha.pam", "WIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\n", ""},
        {"rgb.pam", "WIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n", ""},
        {"junk.pam", "WIDTH 2junk\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n", "damaged PAM header"},
        {"words.pam", "WIDTH 2 3\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n", "damaged PAM header"},
        {"plus.pam", "WIDTH +2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n", "damaged PAM header"},
        // 1 where a long of 32 bits wraps it.
        {"negative.pam", "WIDTH -4294967295\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n", "damaged PAM header"},
        {"wide.pam", "WIDTH 4294967298\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n", "damaged PAM header"},
        {"no-value.pam", "WIDTH\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n", "damaged PAM header"},
        {"cmyk.pam", "WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\n", "unsupported PAM tuple type CMYK"},
        {"rgb-4.pam", "WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\n",
         "damaged PAM header: TUPLTYPE RGB with DEPTH 4"},
        // Lines of a tuple type are one type, joined by a blank.
        {"joined.pam", "WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nTUPLTYPE _ALPHA\n",
         "unsupported PAM tuple type RGB _ALPHA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight samples are enough for the largest row, 2 x 1 with a depth of 4; shallower
        // pictures leave some unread. The value 1 is valid even where the maxval is 1.
        write(c.name, std::string("P7\n") + c.header + "ENDHDR\n" + std::string(8, '\x01'));
        Ran r = host(std::string("save ") + c.name + " out.sgi");
        if (!*c.said) {
            EXPECT_EQ(r.status, 0) << r.err;
        } else {
            EXPECT_EQ(r.status, 1);
            // Here the whole of standard error is compared, so a second message or a warning
            // beside the refusal would fail the test as well.
            EXPECT_EQ(r.err, std::string("sgihost: ") + c.name + ": " + c.said + "\n");
            EXPECT_FALSE(exists("out.sgi"));
        }
        // The accepted rows leave a result behind, which would make the next refused row look as
        // if it had written one.
        fs::remove(fs::u8path(path("out.sgi")));
    }
}

// ---- convert --------------------------------------------------------------

TEST_F(Cli, ConvertsAMixedFolderAndReportsEachFailure) {
    fs::create_directory(path("in"));
    Picture grey = pattern(31, 9, 1, 1), rgb = pattern(30, 10, 3, 2), rgba = pattern(20, 12, 4, 3);
    write("in/grey.sgi", sgiFile(grey, false));
    write("in/rgba.rgb", sgiFile(rgba, true));
    writePng("in/photo.png", rgb);
    writePam("in/sprite.pam", rgba);
    Bytes cut = sgiFile(rgb, true);
    write("in/cut.sgi", Bytes(cut.begin(), cut.end() - 40));
    // At 700 bytes the text is longer than an SGI header, so it gets the full "not an SGI file,
    // nor a PNG..." message, while empty.sgi is refused for its length.
    write("in/notes.txt", std::string(700, 'n'));
    write("in/empty.sgi", Bytes());
    write("in/zero.sgi", Bytes(600, 0));

    Ran r = host("convert --jobs 4 in/grey.sgi in/cut.sgi in/photo.png in/notes.txt in/rgba.rgb in/empty.sgi "
                 "in/sprite.pam in/zero.sgi in/missing.sgi -o out");
    EXPECT_EQ(r.status, 1);
    // Five of the nine fail, but just cut.sgi counts as damaged: it is recognised as an SGI
    // picture whose data is incomplete. The others are missing, too short or of no known kind.
    EXPECT_TRUE(contains(r.out, "converted 4 of 9 files, 5 failed (1 damaged);")) << r.out;
    for (const char* said : {"sgihost: in/cut.sgi: file is truncated (result -7)",
                             "sgihost: in/notes.txt: not an SGI file (result -9), nor a PNG, PAM/PNM, TIFF, JPEG, BMP or GIF file",
                             "sgihost: in/empty.sgi: file is shorter than an SGI header (result 0)",
                             "sgihost: in/zero.sgi: not an SGI file (result -9)",
                             "sgihost: in/missing.sgi: cannot open file: No such file or directory"})
        EXPECT_TRUE(contains(r.err, said)) << said << "\n" << r.err;
    // Five line breaks for five failures mean that each is reported on one line and nothing else
    // is said, even with four jobs writing messages at once.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 5) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no progress bar without a terminal";

    std::set<std::string> made;
    for (const auto& entry : fs::directory_iterator(path("out"))) made.insert(entry.path().filename().string());
    // The set is compared whole, so an unfinished result or a temporary of a failed file would
    // show up as an extra name. The names also show the direction: SGI inputs, .rgb among them,
    // become PNG and the rest SGI.
    EXPECT_EQ(made, (std::set<std::string>{"grey.png", "rgba.png", "photo.sgi", "sprite.sgi"}))
        << "nothing is left of the failures";
    EXPECT_TRUE(samePicture(grey, decoded("out/grey.png")));
    EXPECT_TRUE(samePicture(rgba, decoded("out/rgba.png")));
    EXPECT_TRUE(samePicture(rgb, sgiRead("out/photo.sgi", rgb)));
    EXPECT_TRUE(samePicture(rgba, sgiRead("out/sprite.sgi", rgba)));
    // Without --rle the result is stored verbatim: 512 + 30 x 10 x 3 = 1412 bytes.
    EXPECT_EQ(host("info out/photo.sgi").out, "out/photo.sgi: verbatim, 30 x 10, 3 channels, 1 byte per sample, 1412 bytes\n");
}

TEST_F(Cli, ConvertsManyFilesOnManyThreads) {
    fs::create_directory(path("in"));
    std::vector<Picture> pictures;
    std::string files;
    for (int i = 0; i < 32; ++i) {
        // Widths from 60 to 91, heights from 36 to 40 and a change between three and four channels
        // keep neighbouring files different in size, so a buffer or a result mixed up between
        // threads would show in the comparison.
        pictures.push_back(pattern(60 + i, 40 - i % 5, i % 2 ? 3 : 4, static_cast<unsigned>(i)));
        std::string name = "in/p" + std::to_string(i) + ".pam";
        writePam(name, pictures.back());
        files += " " + name;
    }
    Ran r = host("-j 8 convert -o sgi --plain" + files);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "converted 32 of 32 files, 0 failed;")) << r.out;
    // Holds because 32 files are enough work for the 8 threads asked for. The -j option stands
    // before the command here, and is written --jobs=8 after it in the next run.
    EXPECT_TRUE(contains(r.out, "on 8 threads")) << r.out;
    // The operand is the folder made by the first run, so the PNG files have gone through two
    // conversions before they are compared with the first PAM files.
    r = host("convert sgi --to png --jobs=8 -o png");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 32; ++i) {
        Ran same = host("compare in/p" + std::to_string(i) + ".pam png/p" + std::to_string(i) + ".png");
        EXPECT_EQ(same.status, 0) << same.out << same.err;
    }
}

TEST_F(Cli, ConvertTargetsAndNameClashes) {
    fs::create_directory(path("in"));
    Picture rgb = pattern(12, 5, 3, 9);
    write("in/a.sgi", sgiFile(rgb, true));
    writePng("in/b.png", rgb);
    writePam("in/b.pam", rgb);

    Ran r = host("convert --to png -o out in/a.sgi in/b.png");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "sgihost: in/b.png: a PNG file, not an SGI file: --to png takes SGI files only"))
        << r.err;
    // The refused b.png makes the status 1, yet a.sgi, named in the same command, is still
    // converted.
    EXPECT_TRUE(samePicture(rgb, decoded("out/a.png")));

    // SGI to SGI: the storage changes, the pixels do not.
    r = host("convert --to sgi --plain -o again in/a.sgi");
    EXPECT_EQ(r.status, 0) << r.err;
    // The input was RLE and --plain asks for verbatim, so the size can be reckoned: 512 + 12 x 5 x
    // 3 = 692 bytes.
    EXPECT_EQ(host("info again/a.sgi").out, "again/a.sgi: verbatim, 12 x 5, 3 channels, 1 byte per sample, 692 bytes\n");
    EXPECT_TRUE(samePicture(rgb, sgiRead("again/a.sgi", rgb)));

    // Both inputs lead to mixed/b.sgi. The one named first gets the name, and the later one is
    // refused instead of overwriting it.
    r = host("convert -o mixed in/b.png in/b.pam");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "sgihost: in/b.pam: its result mixed/b.sgi is already the result of in/b.png")) << r.err;
    EXPECT_TRUE(samePicture(rgb, sgiRead("mixed/b.sgi", rgb)));

    // The bytes are kept for comparison because an SGI file converted into its own folder has
    // itself as its result; the refusal must come before the file is opened for writing.
    Bytes before = read("in/a.sgi");
    r = host("convert --to sgi -o in in/a.sgi");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "sgihost: in/a.sgi: its result in/a.sgi would overwrite it")) << r.err;
    EXPECT_EQ(read("in/a.sgi"), before);
}

// Lists of names as Windows' tools write them: UTF-8 with a byte-order mark
// (Notepad, PowerShell 7), UTF-16 with one (Notepad's "Unicode",
// PowerShell 5's >), with CRLF line ends, and UTF-16 ended by NULs.
TEST_F(Cli, ListsOfNamesInTheEncodingsOfWindowsTools) {
    const std::string accented = "caf\xc3\xa9", emoji = "\xf0\x9f\x98\x80";
    Picture first = pattern(6, 4, 3, 1), second = pattern(5, 3, 3, 2);
    writePng(accented + ".png", first);
    writePng(emoji + ".png", second);
    // "café.png" and "😀.png" (a surrogate pair) in UTF-16 after its mark,
    // each ended by `end`.
    auto utf16 = [](bool big, const std::vector<uint16_t>& end) {
        // The first unit is the byte-order mark, written in the same byte order as the rest, by
        // which a reader tells the two apart. 0xd83d and 0xde00 are the surrogate pair of U+1F600,
        // the emoji that the UTF-8 name spells in four bytes.
        std::vector<uint16_t> units = {0xfeff, 'c', 'a', 'f', 0xe9, '.', 'p', 'n', 'g'};
        units.insert(units.end(), end.begin(), end.end());
        units.insert(units.end(), {0xd83d, 0xde00, '.', 'p', 'n', 'g'});
        units.insert(units.end(), end.begin(), end.end());
        std::string bytes;
        for (uint16_t u : units) {
            const char high = static_cast<char>(u >> 8), low = static_cast<char>(u);
            // The braces build a string of exactly two characters, so a zero byte is kept: in
            // little-endian order 'c' becomes 63 00.
            bytes += big ? std::string{high, low} : std::string{low, high};
        }
        return bytes;
    };
    write("utf8.lst", "\xef\xbb\xbf" + accented + ".png\r\n" + emoji + ".png\r\n");
    write("utf16le.lst", utf16(false, {'\r', '\n'}));
    write("utf16be.lst", utf16(true, {'\n'}));
    // The end mark is one whole UTF-16 unit of zero, that is two NUL bytes. A reader that split
    // the raw bytes at each NUL would cut inside the letters, whose high bytes are zero too.
    write("utf16nul.lst", utf16(false, {0}));
    // The literal is split because "\xfea" would be read as a single escape. The three bytes are a
    // little-endian mark and half a unit, so the list ends in the middle of a character.
    write("odd.lst", std::string("\xff\xfe" "a", 3));
    struct Case {
        const char* command;
        int status;
        const char* said;
    } const cases[] = {
        // The mark is no part of the first name.
        {"convert -o out1 --files-from utf8.lst", 0, ""},
        // UTF-16 holds NUL bytes, and is no list ended by them.
        {"convert -o out2 --files-from utf16le.lst", 0, ""},
        {"convert -o out3 --files-from utf16be.lst", 0, ""},
        {"convert -o out4 --null --files-from utf16nul.lst", 0, ""},
        {"convert -o out5 --files-from odd.lst", 1,
         "sgihost: odd.lst: cannot read the list of files: it ends inside a UTF-16 character"},
    };
    for (const Case& c : cases) {
        Ran r = host(c.command);
        EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.said)) << c.command << "\n" << r.err;
        if (c.status != 0) continue;
        EXPECT_TRUE(contains(r.out, "converted 2 of 2 files, 0 failed")) << c.command << "\n" << r.out;
        // "convert -o " has 11 characters, so the next four are the folder, out1 to out4. The
        // commands in the table must keep this beginning for the results to be found.
        const std::string folder = std::string(c.command).substr(11, 4);
        EXPECT_TRUE(samePicture(first, sgiRead(folder + "/" + accented + ".sgi", first))) << c.command;
        EXPECT_TRUE(samePicture(second, sgiRead(folder + "/" + emoji + ".sgi", second))) << c.command;
    }
}

// ---- compare and the demo -------------------------------------------------

TEST_F(Cli, CompareTellsSameFromDifferent) {
    Picture rgba = pattern(8, 8, 4, 4);
    writePam("a.pam", rgba);
    Picture changed = rgba;
    // The index is 4 x (3 x 8 + 5) + 3 = 119, the fourth sample of pixel 29. Turning over its
    // lowest bit makes the smallest difference possible, so a comparison with any tolerance would
    // miss it.
    changed.px[4 * (3 * 8 + 5) + 3] ^= 1;  // alpha of x 5, y 3
    writePam("b.pam", changed);
    writePng("c.png", convertTo(rgba, 3));
    EXPECT_EQ(host("compare a.pam a.pam").status, 0);
    Ran r = host("compare a.pam b.pam");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "1 of 64 pixels differ in RGBA; the first at x 5, y 3")) << r.out;
    // The two differ in alpha alone, so leaving that channel out makes them equal. The same holds
    // for c.png, which has no alpha plane, while comparing it in all channels gives 1.
    EXPECT_EQ(host("compare a.pam b.pam --channels rgb").status, 0);
    EXPECT_EQ(host("compare --channels rgb a.pam c.png").status, 0);
    EXPECT_EQ(host("compare a.pam c.png").status, 1);
    // As cmp: trouble is 2, not "different".
    r = host("compare a.pam missing.png");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "sgihost: missing.png: cannot open file")) << r.err;
    EXPECT_EQ(host("compare a.pam").status, 2);
}

#if CLI_POSIX_SHELL
TEST_F(Cli, DemoRunsAndFindsTheRoundTripsLossless) {
    // The script is told its working folder through DEMO_DIR and gets the folder of the host under
    // test as its argument, so it runs this build's program.
    Ran r = shell("DEMO_DIR=" + path("demo") + " " + DEMO_SCRIPT + " " + fs::path(kHost).parent_path().string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "lossless")) << r.out;
    // A first run that prints a warning looks like a fault: the demo
    // provokes none (the alpha it leaves out on purpose it explains).
    EXPECT_EQ(r.err, "");
    for (const char* file : {"picture.pam", "picture-rle32.sgi", "picture-plain24.sgi", "from-rle32.png",
                             "from-plain24.png"})
        EXPECT_TRUE(exists(std::string("demo/") + file)) << file;
    // The demo's own picture.pam is the reference. Both PNG files are read by Pillow, so the word
    // "lossless" in the output is confirmed by a reader other than the host.
    Picture picture = readNetpbm("demo/picture.pam");
    EXPECT_TRUE(samePicture(picture, viaPillow("demo/from-rle32.png")));
    EXPECT_TRUE(samePicture(convertTo(picture, 3), viaPillow("demo/from-plain24.png")));
    // Where the build's gdk-pixbuf loader could be used, gdk-pixbuf read both files.
    if (contains(r.out, "read through gdk-pixbuf")) {
        // These two files are expected just when the demo says that it read through gdk-pixbuf.
        // Elsewhere that step is left out and the test passes without it.
        EXPECT_TRUE(samePicture(picture, viaPillow("demo/gtk-rle32.png")));
        EXPECT_TRUE(samePicture(convertTo(picture, 3), viaPillow("demo/gtk-plain24.png")));
    }
}
#endif

}  // namespace
