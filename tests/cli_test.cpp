// The command-line host, run as a user runs it: its exit status, what it
// prints, and the pixels of what it writes, read back by other programs
// (Pillow for PNG, ImageMagick for SGI) or by the small readers here.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The path comes from the build as a string literal. It goes into shell commands without quotes,
// so it may hold no spaces.
const std::string kHost = SGIHOST_PATH;
// The helper script has two commands used here: "png" makes a PNG from raw samples, "dump" writes
// a picture out as raw samples. "palette-png" makes the one fixed palette picture.
const std::string kPictures = std::string("/usr/bin/python3 ") + CLI_PICTURES_SCRIPT;
// This build works with 16-bit samples, so viaImageMagick asks for -depth 8 to get bytes that
// compare with a Picture.
const std::string kImageMagick = "/usr/bin/convert-im6.q16";

// ---- pictures -------------------------------------------------------------

struct Picture {
    // Width, height and channels: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA. All zero is what the
    // readers below return when they cannot read a file.
    int w = 0, h = 0, c = 0;
    // Channels lie interleaved without padding, so a whole picture has w * h * c bytes.
    Bytes px;  // top row first
    // Points at the first channel of a pixel. In a picture 4 wide with 3 channels, x 1, y 2 starts
    // at byte (2 * 4 + 1) * 3 = 27. The caller keeps x and y in range.
    const uint8_t* at(int x, int y) const { return px.data() + (static_cast<size_t>(y) * w + x) * c; }
};

::testing::AssertionResult samePicture(const Picture& expected, const Picture& actual) {
    // The shape goes first, since the loops below index both pictures by the expected one's sizes.
    if (expected.w != actual.w || expected.h != actual.h || expected.c != actual.c)
        return ::testing::AssertionFailure() << "expected " << expected.w << "x" << expected.h << "x" << expected.c
                                             << ", got " << actual.w << "x" << actual.h << "x" << actual.c;
    // The readers take whatever bytes follow a header, so a short or overlong file gets this far
    // with the right shape. Without this check a short one would be read past its end.
    if (actual.px.size() != expected.px.size())
        return ::testing::AssertionFailure() << "got " << actual.px.size() << " samples";
    for (int y = 0; y < expected.h; ++y)
        for (int x = 0; x < expected.w; ++x)
            for (int k = 0; k < expected.c; ++k)
                if (expected.at(x, y)[k] != actual.at(x, y)[k])
                    return ::testing::AssertionFailure()
                           << "first difference at x " << x << ", y " << y << " (from the top), channel " << k
                           << ": expected " << int(expected.at(x, y)[k]) << ", got " << int(actual.at(x, y)[k]);
    return ::testing::AssertionSuccess();
}

// Runs of one value, a gradient and noise side by side, so that run-length
// rows hold both kinds of packet, and no two rows or channels are alike.
Picture pattern(int w, int h, int c, unsigned seed = 1) {
    // The same size, channels and seed give the same picture again, so a test can build its
    // expected picture without storing it.
    Picture p{w, h, c, Bytes(static_cast<size_t>(w) * h * c)};
    unsigned state = seed * 2654435761u + 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < c; ++k) {
                // Stepped for every sample, also in the columns that do not use it, so the noise
                // at a place depends on its position and the seed alone. Unsigned arithmetic
                // wraps, which is well defined.
                state = state * 1103515245u + 12345;
                uint8_t v;
                // The first third holds one value per row and channel, the second climbs by 7 from
                // pixel to pixel, the last is noise. A width of 29 gives columns 0 to 8, 9 to 18
                // and 19 to 28. Because the row and the channel enter the first two formulas,
                // flipped rows or swapped planes show as differences. A width of 1 is noise alone.
                if (x < w / 3)
                    v = static_cast<uint8_t>(y * 23 + k * 61);
                else if (x < 2 * w / 3)
                    v = static_cast<uint8_t>(x * 7 + y * 3 + k * 50);
                else
                    v = static_cast<uint8_t>(state >> 16);
                p.px[(static_cast<size_t>(y) * w + x) * c + k] = v;
            }
    return p;
}

// 0.299 R + 0.587 G + 0.114 B, rounded, in whole numbers so that no halfway
// case is lost to floating point.
uint8_t luma(const uint8_t* s) { return static_cast<uint8_t>((299 * s[0] + 587 * s[1] + 114 * s[2] + 500) / 1000); }

// What the host makes of a picture of p.c channels when c are wanted.
Picture convertTo(const Picture& p, int c) {
    // Works without any call to the host, so a fault in the host's conversion cannot hide in the
    // expected picture as well.
    Picture out{p.w, p.h, c, Bytes(static_cast<size_t>(p.w) * p.h * c)};
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const uint8_t* s = p.at(x, y);
            uint8_t* d = out.px.data() + (static_cast<size_t>(y) * p.w + x) * c;
            // Alpha exists in the even channel counts and is the last channel there.
            bool colour = p.c >= 3, alpha = p.c == 2 || p.c == 4;
            // Pure red, 255 0 0, becomes (299 * 255 + 500) / 1000 = 76. A grey picture keeps its
            // sample as it is.
            uint8_t grey = colour ? luma(s) : s[0];
            // A picture without alpha counts as opaque.
            uint8_t a = alpha ? s[p.c - 1] : 255;
            if (c == 1) d[0] = grey;
            if (c == 2) d[0] = grey, d[1] = a;
            if (c >= 3) {
                // A grey source repeats its one sample three times. Its s[1] must not be used as
                // colour: with 2 channels that is alpha, and with 1 it belongs to the next pixel.
                // Going from RGBA to RGB copies the colours and does not blend them with alpha.
                d[0] = s[0], d[1] = colour ? s[1] : s[0], d[2] = colour ? s[2] : s[0];
                if (c == 4) d[3] = a;
            }
        }
    return out;
}

// High byte first, as SGI files store their numbers: 0x1234 becomes 0x12, 0x34. The bytes must
// exist already, since nothing here grows the vector.
void put16(Bytes& b, size_t at, unsigned v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// The shifts are 24, 16, 8 and 0, again high byte first into bytes that exist already.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// One run-length row: runs of 3 or more as run packets, the rest literal,
// ended by a zero count as the classic writers do.
Bytes rleRow(const uint8_t* s, int n) {
    // The samples 5 5 5 7 8 become 03 05, then 82 07 08, then 00: a run of three, two literals and
    // the end mark.
    Bytes out;
    int i = 0;
    while (i < n) {
        // A count has seven bits, so a packet stops at 127 samples. A run of 200 is written as 127
        // and 73.
        int run = 1;
        while (i + run < n && run < 127 && s[i + run] == s[i]) ++run;
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(run));
            out.push_back(s[i]);
            i += run;
            continue;
        }
        int start = i, count = 0;
        while (i < n && count < 127) {
            // A literal packet ends where three equal samples begin, which the outer loop then
            // takes as a run. This cannot happen at the packet's first sample, since the run test
            // above would have caught it, so a literal packet holds at least one sample and the
            // loop moves on.
            if (i + 2 < n && s[i] == s[i + 1] && s[i] == s[i + 2]) break;
            ++i, ++count;
        }
        // The high bit marks a literal packet and the low seven bits give its length: two samples
        // give 0x82.
        out.push_back(static_cast<uint8_t>(0x80 | count));
        out.insert(out.end(), s + start, s + start + count);
    }
    out.push_back(0);
    return out;
}

// An SGI file of p, written here byte by byte: one plane per channel.
Bytes sgiFile(const Picture& p, bool rle) {
    // The header takes 512 bytes. What is not set below stays zero, among it the smallest sample
    // value and the image name.
    Bytes f(512, 0);
    // The two magic bytes, then the storage (0 verbatim, 1 run-length), then one byte per sample.
    f[0] = 0x01, f[1] = 0xDA, f[2] = rle ? 1 : 0, f[3] = 1;
    // The number of dimensions: 2 for a single plane, 3 when there are several. The width, height
    // and plane count follow.
    put16(f, 4, p.c == 1 ? 2 : 3);
    put16(f, 6, p.w), put16(f, 8, p.h), put16(f, 10, p.c);
    put32(f, 16, 255);
    std::vector<Bytes> rows;  // plane by plane, bottom row first
    for (int k = 0; k < p.c; ++k)
        for (int y = 0; y < p.h; ++y) {
            Bytes plane(p.w);
            for (int x = 0; x < p.w; ++x) plane[x] = p.at(x, p.h - 1 - y)[k];
            // The row index counts from the bottom while Picture counts from the top, hence p.h -
            // 1 - y above. Row y of plane k ends up at index k * p.h + y, the order the tables
            // below need.
            rows.push_back(rle ? rleRow(plane.data(), p.w) : plane);
        }
    if (rle) {
        // Two tables follow the header, all row offsets and then all row lengths, four bytes per
        // entry. A 2 x 2 RGB picture has 6 rows, so its tables take 48 bytes and its first row
        // starts at byte 560.
        size_t tables = f.size();
        f.resize(tables + 8 * rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            // Offsets count from the start of the file, so the size before the row is added is
            // where the row begins. The room for the tables has to be made before this loop for
            // that to hold.
            put32(f, tables + 4 * i, static_cast<uint32_t>(f.size()));
            put32(f, tables + 4 * (rows.size() + i), static_cast<uint32_t>(rows[i].size()));
            f.insert(f.end(), rows[i].begin(), rows[i].end());
        }
    } else {
        for (const Bytes& r : rows) f.insert(f.end(), r.begin(), r.end());
    }
    return f;
}

// ---- running things -------------------------------------------------------

struct Ran {
    // Stays -1 when the shell did not exit normally, which matches no status that a test expects.
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty string and no error. The tests notice it later, by a
// parse that yields no picture or by a wrong number of samples.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a temporary folder of its own and the means to fill it, run commands in it and
// read back what they leave. File names are relative to that folder, both in the helpers and in
// the commands, because shell() changes into it first.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the name it chose over the X's, so this must be an array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/sgihost-cliXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // With an error code remove_all reports failure instead of throwing, so cleaning up cannot
        // fail a test.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // A shell command run in the test's folder; its output is captured.
    Ran shell(const std::string& command) const {
        Ran r;
        // The braces let both redirections cover a whole list of commands, such as a trap and a
        // ulimit before the host. A redirection inside the command still wins, which is how a test
        // sends standard output to /dev/full. The shell ends with the call, so a limit set in one
        // command does not reach the next.
        std::string full = "cd " + dir + " && { " + command + "; } >" + dir + "/.out 2>" + dir + "/.err";
        int status = std::system(full.c_str());
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(dir + "/.out");
        r.err = slurp(dir + "/.err");
        return r;
    }
    // A module path set in the environment of whoever runs the tests would change which module is
    // loaded, so it is taken out. The arguments pass through the shell, so wildcards and
    // redirections in them work.
    Ran host(const std::string& args) const { return shell("env -u SGIHOST_MODULE " + kHost + " " + args); }

    void write(const std::string& name, const Bytes& bytes) const {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before a command reads it. The folder must exist already.
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void write(const std::string& name, const std::string& text) const { write(name, Bytes(text.begin(), text.end())); }
    Bytes read(const std::string& name) const {
        std::string s = slurp(path(name));
        return Bytes(s.begin(), s.end());
    }
    bool exists(const std::string& name) const { return fs::exists(path(name)); }

    // PAM of 8-bit samples, or of 16-bit samples with maxval 65535 when wide is given.
    void writePam(const std::string& name, const Picture& p, const std::vector<uint16_t>* wide = nullptr) const {
        // Indexed by the channel count, so index 0 is a placeholder and counts above 4 have no
        // entry.
        static const char* const kTypes[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
        // The comment line after the magic makes the host's reader skip comments in every PAM the
        // tests give it. With `wide`, the samples come from that vector, high byte first, and p
        // supplies the shape alone.
        std::string head = "P7\n# made by the test\nWIDTH " + std::to_string(p.w) + "\nHEIGHT " + std::to_string(p.h) +
                           "\nDEPTH " + std::to_string(p.c) + "\nMAXVAL " + (wide ? "65535" : "255") +
                           "\nTUPLTYPE " + kTypes[p.c] + "\nENDHDR\n";
        Bytes b(head.begin(), head.end());
        if (wide)
            for (uint16_t v : *wide) b.push_back(static_cast<uint8_t>(v >> 8)), b.push_back(static_cast<uint8_t>(v));
        else
            b.insert(b.end(), p.px.begin(), p.px.end());
        write(name, b);
    }
    void writePnm(const std::string& name, const Picture& p) const {
        // Only 1 and 3 channels fit these two kinds. The comment sits between the size and the
        // maxval, a place where a reader must still expect one.
        std::string head = std::string(p.c == 1 ? "P5" : "P6") + "\n" + std::to_string(p.w) + " " +
                           std::to_string(p.h) + "\n# a comment\n255\n";
        Bytes b(head.begin(), head.end());
        b.insert(b.end(), p.px.begin(), p.px.end());
        write(name, b);
    }
    // PNG written by the helper script, 8 or 16 bits.
    void writePng(const std::string& name, const Picture& p, const std::vector<uint16_t>* wide = nullptr) const {
        Bytes raw;
        if (wide)
            for (uint16_t v : *wide) raw.push_back(static_cast<uint8_t>(v >> 8)), raw.push_back(static_cast<uint8_t>(v));
        else
            raw = p.px;
        // The samples go to the script in a file beside the picture, 16-bit ones high byte first.
        write(name + ".raw", raw);
        Ran r = shell(kPictures + " png " + std::to_string(p.w) + " " + std::to_string(p.h) + " " +
                      std::to_string(p.c) + " " + (wide ? "16 " : "8 ") + name + ".raw " + name);
        // An ASSERT in a helper leaves the helper and not the test that called it. The failure is
        // recorded, and the test goes on with a picture that may not exist.
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The tool's PAM, PGM and PPM output (and ImageMagick's PAM), read here.
    Picture readNetpbm(const std::string& name) const { return parseNetpbm(read(name)); }
    // Reads what the host writes and no more: samples with a maxval of 255, and no comments in PGM
    // and PPM headers. Any other input gives a picture without samples, which samePicture then
    // refuses.
    static Picture parseNetpbm(const Bytes& b) {
        Picture p;
        std::string text(b.begin(), b.end());
        size_t at = 0;
        if (text.compare(0, 3, "P7\n") == 0) {
            size_t end = text.find("ENDHDR\n");
            if (end == std::string::npos) return p;
            std::istringstream head(text.substr(3, end - 3));
            std::string key;
            int maxval = 0;
            while (head >> key) {
                if (key == "WIDTH") head >> p.w;
                else if (key == "HEIGHT") head >> p.h;
                else if (key == "DEPTH") head >> p.c;
                else if (key == "MAXVAL") head >> maxval;
                else head.ignore(1000, '\n');
            }
            if (maxval != 255) return Picture();
            // Steps over "ENDHDR" and its line end, 7 bytes, to the first sample.
            at = end + 7;
        } else if (text.compare(0, 2, "P5") == 0 || text.compare(0, 2, "P6") == 0) {
            p.c = text[1] == '5' ? 1 : 3;
            // A piece of the file is enough for the header. It starts after the two magic bytes,
            // which the position below adds again.
            std::istringstream head(text.substr(2, 64));
            int maxval = 0;
            head >> p.w >> p.h >> maxval;
            if (maxval != 255) return Picture();
            // One whitespace byte parts the maxval from the samples. In "P5", "5 3", "255" on
            // three lines the stream stops at 8, so the samples start at 2 + 8 + 1 = 11.
            at = 2 + static_cast<size_t>(head.tellg()) + 1;
        } else {
            return p;
        }
        // Takes all that is left, without cutting it to w * h * c, so that missing or surplus
        // bytes come to light in samePicture.
        p.px.assign(b.begin() + static_cast<long>(at), b.end());
        return p;
    }

    // Any picture, as Pillow reads it.
    Picture viaPillow(const std::string& name) const {
        // The script prints the mode and the size on one line and puts the samples in the .pillow
        // file.
        Ran r = shell(kPictures + " dump " + name + " " + name + ".pillow");
        Picture p;
        if (r.status != 0) {
            ADD_FAILURE() << "Pillow cannot open " << name << ": " << r.err;
            return p;
        }
        std::istringstream line(r.out);
        std::string mode;
        line >> mode >> p.w >> p.h;
        // A mode outside these four, such as P for a palette, gives 0 channels and fails the check
        // below, so the host must write one of the plain kinds.
        p.c = mode == "L" ? 1 : mode == "LA" ? 2 : mode == "RGB" ? 3 : mode == "RGBA" ? 4 : 0;
        EXPECT_NE(p.c, 0) << "Pillow mode " << mode;
        p.px = read(name + ".pillow");
        return p;
    }

    // An SGI file as ImageMagick reads it, in the size and channels of `like`.
    // (Pillow and netpbm want run-length rows to end with a zero count, which
    // the module does not write.)
    Picture viaImageMagick(const std::string& name, const Picture& like) const {
        // Names of headerless sample formats by channel count. Two channels have none, since the
        // tests compare SGI files of 1, 3 or 4 planes.
        static const char* const kKinds[] = {"", "gray", "", "rgb", "rgba"};
        Ran r = shell(kImageMagick + " " + name + " -depth 8 " + kKinds[like.c] + ":" + name + ".im");
        if (r.status != 0) {
            ADD_FAILURE() << "ImageMagick cannot read " << name << ": " << r.err;
            return Picture();
        }
        // Raw samples carry no size, so the shape is taken from `like`. A file with another total
        // of samples is found by the length check in samePicture.
        return Picture{like.w, like.h, like.c, read(name + ".im")};
    }

    // Set by SetUp, without a trailing slash.
    std::string dir;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- usage ----------------------------------------------------------------

TEST_F(Cli, UsageErrorsExitWithTwoAndSayWhat) {
    // A good file, so that a case fails for its arguments and not for its input.
    write("a.sgi", sgiFile(pattern(3, 2, 3), false));
    struct Case {
        const char* args;
        const char* said;
    } const cases[] = {
        {"", "usage: sgihost"},
        {"frobnicate a.sgi", "no such command: 'frobnicate'"},
        {"info", "at least one FILE"},
        {"info --bogus a.sgi", "unknown option '--bogus'"},
        {"load a.sgi", "needs FILE and OUT"},
        {"load a.sgi out.gif", "cannot tell the kind of 'out.gif'"},
        {"load a.sgi out.png --bits 16", "invalid value '16' for '--bits'"},
        {"load a.sgi out.png --bits", "'--bits' needs a value"},
        {"load a.sgi out.png --png-level 10", "invalid value '10' for '--png-level'"},
        {"save a.pam", "needs IN and OUT"},
        {"save a.pam b.sgi --rle=yes", "'--rle' takes no value"},
        {"convert a.sgi", "needs -o DIR"},
        {"convert -o out", "at least one FILE"},
        {"convert -o out --jobs 0 a.sgi", "invalid value '0' for '--jobs'"},
        {"convert -o out --to gif a.sgi", "invalid value 'gif' for '--to'"},
        {"compare a.sgi", "needs A and B"},
        {"demo-picture x.gif", "name OUT .png or .pam"},
        {"demo-picture x.pam --size 0x5", "invalid value '0x5' for '--size'"},
    };
    for (const Case& c : cases) {
        Ran r = host(c.args);
        // Status 2 is for a wrong command line; a file or module that fails gives 1, as the tests
        // below expect.
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_TRUE(contains(r.err, c.said)) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
    // Several cases name this folder after -o, so it would be there had a command started work
    // before all its arguments were checked.
    EXPECT_FALSE(exists("out")) << "a usage error does nothing";
}

TEST_F(Cli, EveryCommandHasHelp) {
    for (const char* command : {"info", "load", "save", "convert", "compare", "demo-picture"}) {
        // Help must win over other arguments: x and y are not files, yet the command succeeds.
        for (const std::string& args : {std::string(command) + " --help", std::string(command) + " x y -h",
                                        std::string("help ") + command}) {
            Ran r = host(args);
            EXPECT_EQ(r.status, 0) << args;
            // Searching backwards from position 0 can match at the start alone, so this asks
            // whether the output begins with the usage line.
            EXPECT_EQ(r.out.rfind(std::string("usage: sgihost ") + command, 0), 0u) << args << "\n" << r.out;
        }
    }
    Ran r = host("--help");
    EXPECT_EQ(r.status, 0);
    // The line start, the indent and the space behind the name make sure that the command has its
    // own line in the list and is not just mentioned in a sentence.
    for (const char* command : {"info", "load", "save", "convert", "compare", "demo-picture"})
        EXPECT_TRUE(contains(r.out, std::string("\n  ") + command + " ")) << command;
}

TEST_F(Cli, AMissingModuleIsAFailureThatSaysWhere) {
    write("a.sgi", sgiFile(pattern(3, 2, 1), false));
    Ran r = host("info a.sgi --module " + path("no-such-module.so"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "cannot load the module " + path("no-such-module.so"))) << r.err;
    // Goes through shell() because host() would remove the variable that is being tested.
    r = shell("SGIHOST_MODULE=" + path("elsewhere.so") + " " + kHost + " info a.sgi");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "cannot load the module " + path("elsewhere.so"))) << r.err;
}

// ---- info -----------------------------------------------------------------

TEST_F(Cli, InfoDescribesEachFileOnOneLine) {
    write("grey.sgi", sgiFile(pattern(5, 3, 1), false));
    write("rgb.rgb", sgiFile(pattern(7, 2, 3), true));
    write("rgba.sgi", sgiFile(pattern(37, 11, 4), true));
    write("rgba-plain.sgi", sgiFile(pattern(1, 1, 4), false));
    Ran r = host("info grey.sgi rgb.rgb rgba.sgi rgba-plain.sgi");
    EXPECT_EQ(r.status, 0) << r.err;
    // The byte count is that of the unpacked picture with rows padded to 4 bytes, not of the file.
    // At 5 x 3 and 8 bits a row of 5 bytes takes 8, so 24 in all; at 7 x 2 and 24 bits, 21 become
    // 24, so 48. The RLE files follow the same rule.
    EXPECT_EQ(r.out,
              "grey.sgi: verbatim, 5 x 3, 8 bits per pixel, 24 bytes\n"
              "rgb.rgb: RLE, 7 x 2, 24 bits per pixel, 48 bytes\n"
              "rgba.sgi: RLE, 37 x 11, 32 bits per pixel, 1628 bytes\n"
              "rgba-plain.sgi: verbatim, 1 x 1, 32 bits per pixel, 4 bytes\n");
    EXPECT_EQ(r.err, "");

    // Options may stand between files or before the command, and "--" ends them; the three forms
    // must print the same.
    for (const char* args : {"info grey.sgi --json rgba.sgi", "--json info grey.sgi rgba.sgi",
                             "info --json -- grey.sgi rgba.sgi"}) {
        r = host(args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
        EXPECT_EQ(r.out,
                  "{\"File\":\"grey.sgi\",\"Result\":1,\"Format\":142,\"Width\":5,\"Height\":3,\"BitsPerPixel\":8,"
                  "\"DataSize\":24,\"Compression\":\"None\",\"Orientation\":4,\"ChannelOrder\":0}\n"
                  "{\"File\":\"rgba.sgi\",\"Result\":1,\"Format\":143,\"Width\":37,\"Height\":11,\"BitsPerPixel\":32,"
                  "\"DataSize\":1628,\"Compression\":\"Run Length\",\"Orientation\":4,\"ChannelOrder\":0}\n")
            << args;
    }
}

TEST_F(Cli, InfoReportsEachBadFileAndGoesOn) {
    write("good.sgi", sgiFile(pattern(2, 2, 3), false));
    write("short.sgi", std::string("not an image at all"));
    // Longer than the 512-byte header, so this one is refused for its magic bytes and not for its
    // length, unlike short.sgi.
    write("zero.sgi", Bytes(600, 0));
    Bytes swapped = sgiFile(pattern(2, 2, 3), false);
    // The right magic bytes in the wrong order, as a file written low byte first would have them.
    std::swap(swapped[0], swapped[1]);
    write("swapped.sgi", swapped);
    fs::create_directory(path("folder.sgi"));
    struct Case {
        const char* file;
        int result;
        const char* meaning;
    } const cases[] = {
        {"missing.sgi", -10, "cannot open file"},
        {"folder.sgi", -10, "cannot open file"},
        {"short.sgi", 0, "file is shorter than an SGI header"},
        {"zero.sgi", -9, "not an SGI file"},
        {"swapped.sgi", -9, "not an SGI file"},
    };
    for (const Case& c : cases) {
        // The good file comes second, so its line proves that the run went on after the failure.
        // The status is still 1.
        Ran r = host(std::string("info ") + c.file + " good.sgi");
        EXPECT_EQ(r.status, 1) << c.file;
        std::string said = std::string("sgihost: ") + c.file + ": " + c.meaning + " (result " +
                           std::to_string(c.result) + ")";
        EXPECT_TRUE(contains(r.err, said)) << said << "\n" << r.err;
        EXPECT_EQ(r.out, "good.sgi: verbatim, 2 x 2, 24 bits per pixel, 16 bytes\n") << c.file;

        // With --json a failure is an object on standard output too, so a reader gets an entry for
        // the bad file as well.
        r = host(std::string("info --json ") + c.file);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string("{\"File\":\"") + c.file + "\",\"Result\":" + std::to_string(c.result) +
                             ",\"Error\":\"" + c.meaning + "\"}\n");
    }
}

// ---- load -----------------------------------------------------------------

TEST_F(Cli, LoadWritesEveryOutputKindTopRowFirst) {
    for (int planes : {1, 3, 4}) {
        for (bool rle : {false, true}) {
            SCOPED_TRACE(std::to_string(planes) + (rle ? " planes, RLE" : " planes, verbatim"));
            // The plane count is also the seed, so the three sizes of picture have different
            // noise. An odd width and height help to show mistakes in row length and row order.
            Picture picture = pattern(29, 13, planes, planes);
            write("in.sgi", sgiFile(picture, rle));
            Ran r = host("load in.sgi out.pam");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(samePicture(picture, readNetpbm("out.pam")));

            r = host("load in.sgi out.png --png-level 1");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(samePicture(picture, viaPillow("out.png")));

            r = host("load --png-level=9 in.sgi best.png");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(samePicture(picture, viaPillow("best.png")));

            r = host("load in.sgi out.pgm");
            ASSERT_EQ(r.status, 0) << r.err;
            // PGM holds grey alone, so colours go through the luma formula and alpha is dropped.
            // PPM below drops alpha and repeats grey.
            EXPECT_TRUE(samePicture(convertTo(picture, 1), readNetpbm("out.pgm")));

            // The capitals check that the extension is matched in any case.
            r = host("load in.sgi out.PPM");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(samePicture(convertTo(picture, 3), readNetpbm("out.PPM")));

            // "-" means PAM on standard output, so the captured text is the picture itself. A
            // message printed there would spoil it.
            r = host("load in.sgi -");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(samePicture(picture, parseNetpbm(Bytes(r.out.begin(), r.out.end()))));
        }
    }
}

TEST_F(Cli, LoadReadsWhatAnotherWriterWrote) {
    Picture rgba = pattern(41, 17, 4, 7);
    writePam("source.pam", rgba);
    for (const char* storage : {"RLE", "None"}) {
        SCOPED_TRACE(storage);
        // The files in the other tests come from sgiFile above. These come from another program,
        // so a misreading of the format shared by sgiFile and the module would show here.
        Ran made = shell(kImageMagick + " source.pam -compress " + storage + " im.sgi");
        ASSERT_EQ(made.status, 0) << made.err;
        Ran r = host("load im.sgi out.pam");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(samePicture(rgba, readNetpbm("out.pam")));
    }
}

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
    // The header is still whole in both cut files, so the load starts well and fails at a later
    // row, when the output has been begun. That is the case in which a partial file could be left
    // behind.
    write("cut-plain.sgi", Bytes(plain.begin(), plain.end() - 100));
    write("cut-rle.sgi", Bytes(rle.begin(), rle.end() - 100));
    write("zero.sgi", Bytes(600, 0));
    write("short.sgi", Bytes(plain.begin(), plain.begin() + 300));
    struct Case {
        // `named` is the file the message must blame, the input or the output. `output` is the
        // file that must not exist afterwards, empty where there is none to look for.
        std::string command, named, said, output;
    } const cases[] = {
        {"load missing.sgi out.png", "missing.sgi", "cannot open file (result -10)", "out.png"},
        {"load zero.sgi out.png", "zero.sgi", "not an SGI file (result -9)", "out.png"},
        {"load short.sgi out.png", "short.sgi", "file is shorter than an SGI header (result 0)", "out.png"},
        {"load cut-plain.sgi out.png", "cut-plain.sgi", "file is truncated (result -7)", "out.png"},
        {"load cut-rle.sgi out.pam", "cut-rle.sgi", "file is truncated (result -7)", "out.pam"},
        {"load good.sgi no/such/folder/out.png", "no/such/folder/out.png", "cannot create file", ""},
        {"load good.sgi - >/dev/full", "standard output", "write failed: No space left on device", ""},
        // A file that may grow to 1 KB only: the write fails part way.
        {"trap '' XFSZ; ulimit -f 1; " + kHost + " load good.sgi big.png", "big.png", "write failed", "big.png"},
    };
    for (const Case& c : cases) {
        // A case that starts with a trap is a complete shell line with the host's path in it.
        // Ignoring XFSZ makes a write past the size limit return an error; otherwise the signal
        // would end the host before it could report anything.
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
    // Becomes part of the test's name, where GoogleTest takes letters, digits and underscores.
    const char* name;
    int channels;  // of the picture the input holds
    bool wide;     // 16-bit samples
    // The extension decides which of the fixture's writers makes the file.
    const char* file;
};

// Twelve kinds, each with both storages and both row orders, make 48 tests.
const InputKind kInputKinds[] = {
    {"GreyPgm", 1, false, "in.pgm"},          {"GreyPam", 1, false, "in.pam"},
    {"GreyAlphaPam", 2, false, "in.pam"},     {"RgbPpm", 3, false, "in.ppm"},
    {"RgbaPam", 4, false, "in.pam"},          {"GreyPng", 1, false, "in.png"},
    {"GreyAlphaPng", 2, false, "in.png"},     {"RgbPng", 3, false, "in.png"},
    {"RgbaPng", 4, false, "in.png"},          {"Rgb16Png", 3, true, "in.png"},
    {"GreyAlpha16Png", 2, true, "in.png"},    {"Rgba16Pam", 4, true, "in.pam"},
};

// GoogleTest finds this by its name and prints the kind's name; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const InputKind& kind, std::ostream* out) { *out << kind.name; }

// The parameters are the input kind, whether to use run-length storage, and whether to save
// bottom-up.
class SaveRoundTrip : public Cli, public ::testing::WithParamInterface<std::tuple<InputKind, bool, bool>> {};

// Saved through the module, the file reads back, in ImageMagick and through
// the module, as the picture the host was given in the file's bits per pixel.
TEST_P(SaveRoundTrip, ReadsBackAsTheInput) {
    const InputKind kind = std::get<0>(GetParam());
    const bool rle = std::get<1>(GetParam()), bottomUp = std::get<2>(GetParam());
    Picture picture = pattern(45, 19, kind.channels, static_cast<unsigned>(kind.channels * 10 + kind.wide));
    std::vector<uint16_t> wide;
    if (kind.wide) {
        // Samples that must round, up and down, to 8 bits.
        wide.resize(picture.px.size());
        for (size_t i = 0; i < wide.size(); ++i) {
            // A byte v is v * 257 in 16 bits. The offsets run from -120 to 120, less than half a
            // step of 257, so the sample rounds back to v: 10 gives 2450 to 2690, and all of these
            // round to 10.
            wide[i] = static_cast<uint16_t>(picture.px[i] * 257 + static_cast<int>(i % 7) * 40 - 120);
            // A negative offset would wrap below zero, so black takes 0 to 128 instead, the
            // samples that round to 0.
            if (picture.px[i] == 0) wide[i] = static_cast<uint16_t>(i % 129);
            // The expected byte is worked out from the sample as stored. At 255 a positive offset
            // wraps, 65535 + 40 becoming 39, and the byte must follow it to 0.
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

    Ran r = host(std::string("save ") + kind.file + " out.sgi" + (rle ? "" : " --plain") +
                 (bottomUp ? " --bottom-up" : ""));
    ASSERT_EQ(r.status, 0) << r.err;
    // Grey with alpha takes four planes, the smallest SGI file that can hold it.
    const int planes = kind.channels == 1 ? 1 : kind.channels == 3 ? 3 : 4;
    Picture expected = convertTo(picture, planes);

    r = host("info out.sgi");
    // The formula rounds a row up to whole 32-bit words: 45 pixels of 24 bits are 1080 bits, so 34
    // words or 136 bytes, and 19 rows make 2584. The row order and the storage do not change it.
    EXPECT_EQ(r.out, std::string("out.sgi: ") + (rle ? "RLE" : "verbatim") + ", 45 x 19, " +
                         std::to_string(planes * 8) + " bits per pixel, " +
                         std::to_string(((planes * 8 * 45 + 31) / 32) * 4 * 19) + " bytes\n");
    // Reading with another program matters here. Loading back through the module alone would pass
    // if saving and loading made the same mistake, such as both turning the rows over.
    EXPECT_TRUE(samePicture(expected, viaImageMagick("out.sgi", expected))) << "as ImageMagick reads it";

    r = host("load out.sgi back.pam");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(samePicture(expected, readNetpbm("back.pam"))) << "loaded back";
}

INSTANTIATE_TEST_SUITE_P(Cli, SaveRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kInputKinds), ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<SaveRoundTrip::ParamType>& param) {
                             // Names must differ between tests, so all three parameters go in, as
                             // in "GreyPgmRleTopDown".
                             return std::string(std::get<0>(param.param).name) +
                                    (std::get<1>(param.param) ? "Rle" : "Plain") +
                                    (std::get<2>(param.param) ? "BottomUp" : "TopDown");
                         });

TEST_F(Cli, SaveReadsPalettesAndPlainPnm) {
    Ran made = shell(kPictures + " palette-png palette.png");
    ASSERT_EQ(made.status, 0) << made.err;
    // Four colours in the first row and the same four backwards in the second, with alpha 255, 128
    // and 0. The transparent blue must keep its colour.
    Picture palette{4, 2, 4, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 250, 250, 250, 255,
                              250, 250, 250, 255, 0, 0, 255, 0, 0, 255, 0, 128, 255, 0, 0, 255}};
    // Plain PPM with a maxval of 15: samples scale to 0..255.
    write("plain.ppm", std::string("P3\n2 1\n15\n0 15 7\n 8 1 15\n"));
    // With a maxval of 15 a sample is multiplied by 17: 7 gives 119, 8 gives 136 and 1 gives 17.
    Picture plain{2, 1, 3, {0, 255, 119, 136, 17, 255}};
    // In PBM a 1 is black, so it becomes 0, and digits may stand without spaces, as in the second
    // row.
    write("bits.pbm", std::string("P1\n3 2\n1 0 1\n011\n"));
    Picture bits{3, 2, 1, {0, 255, 0, 255, 0, 0}};
    // A binary raster is scaled where it lies in memory, never in the file.
    const std::string scaledRaster = std::string("P5\n3 1\n15\n") + '\x00' + '\x0f' + '\x07';
    write("scaled.pgm", scaledRaster);
    Picture scaled{3, 1, 1, {0, 255, 119}};
    struct Case {
        const char* file;
        const Picture& expected;
    } const cases[] = {{"palette.png", palette}, {"plain.ppm", plain}, {"bits.pbm", bits}, {"scaled.pgm", scaled}};
    for (const Case& c : cases) {
        Ran r = host(std::string("save ") + c.file + " out.sgi");
        ASSERT_EQ(r.status, 0) << c.file << "\n" << r.err;
        EXPECT_TRUE(samePicture(c.expected, viaImageMagick("out.sgi", c.expected))) << c.file;
    }
    // Must come after the loop, which has saved from this file by then.
    EXPECT_EQ(slurp(path("scaled.pgm")), scaledRaster);
}

TEST_F(Cli, SaveConvertsToTheBitsAsked) {
    for (int channels = 1; channels <= 4; ++channels) {
        Picture picture = pattern(17, 6, channels, static_cast<unsigned>(channels));
        writePam("in.pam", picture);
        // Twelve pairs of channels and bits, from grey repeated into three planes to RGBA reduced
        // to luma.
        for (int bits : {8, 24, 32}) {
            SCOPED_TRACE(std::to_string(channels) + " channels to " + std::to_string(bits) + " bits");
            Ran r = host("save in.pam out.sgi --bits " + std::to_string(bits));
            ASSERT_EQ(r.status, 0) << r.err;
            Picture expected = convertTo(picture, bits / 8);
            EXPECT_TRUE(samePicture(expected, viaImageMagick("out.sgi", expected)));
        }
    }
}

TEST_F(Cli, SaveFailuresNameTheFile) {
    Picture picture = pattern(200, 60, 3, 5);
    writePam("good.pam", picture);
    Bytes pam = read("good.pam");
    // Ten samples short, with a header that still promises them all.
    write("cut.pam", Bytes(pam.begin(), pam.end() - 10));
    writePng("good.png", picture);
    Bytes png = read("good.png");
    write("cut.png", Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2)));
    write("text.txt", std::string("hello, world\n"));
    // The file itself is complete and readable. It is the SGI format that cannot hold 40000 pixels
    // in a row, so the message names the output.
    write("wide.pam", std::string("P7\nWIDTH 40000\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n") + std::string(40000, 'x'));
    write("deep.pam", std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\nxxxxx"));
    // An empty `said` accepts any reason, and only the file's name and the status count. In the
    // last case the output would take 512 + 200 * 60 = 12512 bytes, well past the limit set.
    // /dev/full can be opened but refuses what is written to it.
    struct Case {
        std::string command, named, said;
    } const cases[] = {
        {"save missing.pam out.sgi", "missing.pam", "cannot open file: No such file or directory"},
        {"save text.txt out.sgi", "text.txt", "not a PNG, PAM or PNM file"},
        {"save cut.pam out.sgi", "cut.pam", "file is truncated"},
        {"save cut.png out.sgi", "cut.png", ""},
        {"save deep.pam out.sgi", "deep.pam", "unsupported PAM depth"},
        {"save wide.pam out.sgi", "out.sgi", "an SGI file holds 1 to 32767 pixels each way, not 40000 x 1"},
        {"save good.pam no/such/folder/out.sgi", "no/such/folder/out.sgi", "cannot create file (result -14)"},
        {"save good.pam /dev/full --plain", "/dev/full", "write failed (result -5)"},
        {"trap '' XFSZ; ulimit -f 1; " + kHost + " save good.png out.sgi", "out.sgi", "write failed (result -5)"},
        {"trap '' XFSZ; ulimit -f 4; " + kHost + " save good.png out.sgi --plain --bits 8", "out.sgi",
         "write failed (result -5)"},
    };
    for (const Case& c : cases) {
        Ran r = c.command.rfind("trap", 0) == 0 ? shell(c.command) : host(c.command);
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_TRUE(contains(r.err, "sgihost: " + c.named + ": " + c.said)) << c.command << "\n" << r.err;
        // The cases share this output name, so a file left by one would also fail those after it.
        EXPECT_FALSE(exists("out.sgi")) << c.command << ": a failed save leaves no file behind";
    }
    // What could not be created is left as it was.
    fs::create_directory(path("taken.sgi"));
    ASSERT_TRUE(fs::is_directory(path("taken.sgi")));
    // The output's name belongs to a folder, so the save must fail without removing or replacing
    // it.
    Ran r = host("save good.pam taken.sgi");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "sgihost: taken.sgi: cannot create file (result -14)")) << r.err;
    EXPECT_TRUE(fs::is_directory(path("taken.sgi")));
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
    // Long enough to hold a header, so it is refused for its content, while empty.sgi is refused
    // for its length.
    write("in/notes.txt", std::string(700, 'n'));
    write("in/empty.sgi", Bytes());
    write("in/zero.sgi", Bytes(600, 0));

    // Good and bad files alternate, so with four jobs failures happen while other files are being
    // converted.
    Ran r = host("convert --jobs 4 in/grey.sgi in/cut.sgi in/photo.png in/notes.txt in/rgba.rgb in/empty.sgi "
                 "in/sprite.pam in/zero.sgi in/missing.sgi -o out");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "converted 4 of 9 files, 5 failed;")) << r.out;
    for (const char* said : {"sgihost: in/cut.sgi: file is truncated (result -7)",
                             "sgihost: in/notes.txt: not an SGI file (result -9), nor a PNG, PAM or PNM file",
                             "sgihost: in/empty.sgi: file is shorter than an SGI header (result 0)",
                             "sgihost: in/zero.sgi: not an SGI file (result -9)",
                             "sgihost: in/missing.sgi: cannot open file (result -10)"})
        EXPECT_TRUE(contains(r.err, said)) << said << "\n" << r.err;
    // One line per failure, which also rules out warnings for the files that went well.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 5) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no progress bar without a terminal";

    std::set<std::string> made;
    for (const auto& entry : fs::directory_iterator(path("out"))) made.insert(entry.path().filename().string());
    // An exact set, so a temporary file left in the folder fails it too. SGI files became PNG and
    // the others became SGI, each by its content.
    EXPECT_EQ(made, (std::set<std::string>{"grey.png", "rgba.png", "photo.sgi", "sprite.sgi"}))
        << "nothing is left of the failures";
    EXPECT_TRUE(samePicture(grey, viaPillow("out/grey.png")));
    EXPECT_TRUE(samePicture(rgba, viaPillow("out/rgba.png")));
    EXPECT_TRUE(samePicture(rgb, viaImageMagick("out/photo.sgi", rgb)));
    EXPECT_TRUE(samePicture(rgba, viaImageMagick("out/sprite.sgi", rgba)));
    // A row of 30 * 3 = 90 bytes is padded to 92, times 10 rows. RLE is the storage when --plain
    // is not given.
    EXPECT_EQ(host("info out/photo.sgi").out, "out/photo.sgi: RLE, 30 x 10, 24 bits per pixel, 920 bytes\n");
}

TEST_F(Cli, ConvertsManyFilesOnManyThreads) {
    fs::create_directory(path("in"));
    std::vector<Picture> pictures;
    std::string files;
    for (int i = 0; i < 32; ++i) {
        // Sizes, channels and noise change from file to file, so rows that reached the wrong
        // output would show in the comparison.
        pictures.push_back(pattern(60 + i, 40 - i % 5, i % 2 ? 3 : 4, static_cast<unsigned>(i)));
        std::string name = "in/p" + std::to_string(i) + ".pam";
        writePam(name, pictures.back());
        files += " " + name;
    }
    // Here -j stands before the command and below --jobs stands after it; both must be taken.
    Ran r = host("-j 8 convert -o sgi --plain" + files);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "converted 32 of 32 files, 0 failed;")) << r.out;
    EXPECT_TRUE(contains(r.out, "on 8 threads")) << r.out;
    r = host("convert sgi/*.sgi --to png --jobs=8 -o png");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 32; ++i) {
        // The route is PAM to SGI to PNG, so this covers both directions under load. The host does
        // the comparing.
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

    // The PNG file is refused, yet a.sgi beside it must still be converted.
    Ran r = host("convert --to png -o out in/a.sgi in/b.png");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "sgihost: in/b.png: a PNG file, not an SGI file: --to png takes SGI files only"))
        << r.err;
    EXPECT_TRUE(samePicture(rgb, viaPillow("out/a.png")));

    // SGI to SGI: the storage changes, the pixels do not.
    r = host("convert --to sgi --plain -o again in/a.sgi");
    EXPECT_EQ(r.status, 0) << r.err;
    // A row of 12 * 3 = 36 bytes needs no padding, so 5 rows make 180.
    EXPECT_EQ(host("info again/a.sgi").out, "again/a.sgi: verbatim, 12 x 5, 24 bits per pixel, 180 bytes\n");
    EXPECT_TRUE(samePicture(rgb, viaImageMagick("again/a.sgi", rgb)));

    // Both inputs lead to mixed/b.sgi. The first one named gets it and the second is refused, so
    // no result silently replaces another.
    r = host("convert -o mixed in/b.png in/b.pam");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "sgihost: in/b.pam: its result mixed/b.sgi is already the result of in/b.png")) << r.err;
    EXPECT_TRUE(samePicture(rgb, viaImageMagick("mixed/b.sgi", rgb)));

    // Kept to prove that the refused conversion left the source as it was, byte for byte.
    Bytes before = read("in/a.sgi");
    r = host("convert --to sgi -o in in/a.sgi");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "sgihost: in/a.sgi: its result in/a.sgi would overwrite it")) << r.err;
    EXPECT_EQ(read("in/a.sgi"), before);
}

// ---- compare and the demo -------------------------------------------------

TEST_F(Cli, CompareTellsSameFromDifferent) {
    Picture rgba = pattern(8, 8, 4, 4);
    writePam("a.pam", rgba);
    Picture changed = rgba;
    // The lowest bit of one sample, byte 4 * 29 + 3 = 119, is the smallest difference there can
    // be. It lies in alpha, so the comparison limited to RGB must still find the pictures the
    // same.
    changed.px[4 * (3 * 8 + 5) + 3] ^= 1;  // alpha of x 5, y 3
    writePam("b.pam", changed);
    writePng("c.png", convertTo(rgba, 3));
    EXPECT_EQ(host("compare a.pam a.pam").status, 0);
    Ran r = host("compare a.pam b.pam");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "1 of 64 pixels differ in RGBA; the first at x 5, y 3")) << r.out;
    EXPECT_EQ(host("compare a.pam b.pam --channels rgb").status, 0);
    EXPECT_EQ(host("compare --channels rgb a.pam c.png").status, 0);
    // c.png holds the colours without alpha, so it matches a.pam in RGB but not in full.
    EXPECT_EQ(host("compare a.pam c.png").status, 1);
}

TEST_F(Cli, DemoRunsAndFindsTheRoundTripsLossless) {
    // The demo takes its working folder from DEMO_DIR and the folder of the built host as its
    // argument.
    Ran r = shell("DEMO_DIR=" + path("demo") + " " + DEMO_SCRIPT + " " + fs::path(kHost).parent_path().string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "lossless")) << r.out;
    for (const char* file : {"picture.pam", "picture-rle32.sgi", "picture-plain24.sgi", "from-rle32.png",
                             "from-plain24.png"})
        EXPECT_TRUE(exists(std::string("demo/") + file)) << file;
    Picture picture = readNetpbm("demo/picture.pam");
    EXPECT_TRUE(samePicture(picture, viaPillow("demo/from-rle32.png")));
    // The 24-bit file holds the first three planes, so its picture is compared with the source
    // stripped of alpha.
    EXPECT_TRUE(samePicture(convertTo(picture, 3), viaPillow("demo/from-plain24.png")));
}

}  // namespace
