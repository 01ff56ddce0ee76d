// Files the module saves, read back by the distribution's SGI readers.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/results.h"
#include "support/save_host.h"

using namespace sgitest;

namespace {

using Bytes = std::vector<uint8_t>;

// Made at the first call and kept, so the tests and the clean-up all name the same directory.
const std::string& tempDir() {
    static std::string dir = [] {
        char pattern[] = "/tmp/sgiinteropXXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

// The pictures and the readers' output go when the tests are done.
struct RemoveTempDir : ::testing::Environment {
    void TearDown() override {
        int ignored = std::system(("rm -rf " + tempDir()).c_str());
        (void)ignored;
    }
};
::testing::Environment* const removeTempDir = ::testing::AddGlobalTestEnvironment(new RemoveTempDir);

// Standard output is left alone here; the commands that print send it to a file or to /dev/null
// themselves.
bool run(const std::string& command) { return std::system(("{ " + command + "; } 2>/dev/null").c_str()) == 0; }

// A file that cannot be opened gives no bytes, so missing output shows as a mismatch in the
// comparison that follows.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Picture {
    int bits, format, width, height;
    uint32_t orientation;
    // Kept in the order in which they are handed to the module; only the orientation tells which
    // end of the picture that is.
    std::vector<Bytes> rows;
    std::string path;

    // The pixels as a reader hands them out: top row first, interleaved.
    Bytes topDown() const {
        Bytes out;
        for (int t = 0; t < height; ++t) {
            int y = height - 1 - t;  // file row; row 0 is the bottom one
            // With orientation 4 the first row handed over is the bottom one, otherwise it is the
            // top one. In a picture three rows high the top file row is y = 2: that is rows[2] for
            // orientation 4 and rows[0] for orientation 0.
            int r = orientation == 4 ? y : height - 1 - y;
            out.insert(out.end(), rows[static_cast<size_t>(r)].begin(), rows[static_cast<size_t>(r)].end());
        }
        return out;
    }
    std::string name() const {
        return std::to_string(bits) + "-bit " + (format == SGI_FORMAT_RLE ? "run-length" : "verbatim") + " " +
               std::to_string(width) + "x" + std::to_string(height) + " orientation " + std::to_string(orientation);
    }
};

// Three depths, two storages, two orientations and four sizes make 48 pictures. Each call starts
// again from the same seed and the same file numbers, so every test writes and reads its own copy
// of the same set.
std::vector<Picture> savedPictures() {
    std::vector<Picture> pictures;
    // The width 300 is more than the 127 samples one packet can count, so a run-length row of it
    // takes several packets.
    const int sizes[][2] = {{1, 1}, {5, 3}, {37, 11}, {300, 7}};
    unsigned seed = 7;
    for (int bits : {8, 24, 32})
        for (int format : {SGI_FORMAT_PLAIN, SGI_FORMAT_RLE})
            for (uint32_t orientation : {4u, 0u})
                for (const auto& size : sizes) {
                    Picture p{bits, format, size[0], size[1], orientation, {}, {}};
                    p.rows = sampleRows(p.width, p.height, bits / 8, seed++);
                    p.path = tempDir() + "/picture" + std::to_string(pictures.size()) + ".sgi";
                    SaveCall call(bits, format, p.width, p.height, orientation, p.rows);
                    call.fileName = p.path;
                    // EXPECT is used because ASSERT needs a function returning void. A picture
                    // whose save failed stays in the list.
                    EXPECT_EQ(call.run(), RESULT_OK) << p.name();
                    pictures.push_back(p);
                }
    return pictures;
}

// The samples of a binary PNM file, past its header.
Bytes pnmSamples(const Bytes& file, int* width, int* height, int* depth) {
    // The header is a magic and three numbers, so the first 64 bytes hold it and the samples need
    // not be copied into the string.
    std::string text(file.begin(), file.begin() + static_cast<long>(std::min<size_t>(file.size(), 64)));
    int maxval = 0, used = 0;
    char magic[3] = {};
    // The %n does not count as a conversion, hence four. On a header that does not parse, or a
    // maxval other than 255, the empty result fails the caller's comparison.
    if (std::sscanf(text.c_str(), "%2s %d %d %d%n", magic, width, height, &maxval, &used) != 4 || maxval != 255)
        return {};
    *depth = magic[1] == '5' ? 1 : 3;
    // Exactly one white-space byte follows maxval. Skipping more would swallow samples that happen
    // to equal a space or a newline. For "P5 5 3 255" with one separator each, used is 10 and the
    // samples begin at 11.
    return Bytes(file.begin() + used + 1, file.end());
}

}  // namespace

TEST(InteropSave, ImageMagickReadsBothStorages) {
    ASSERT_TRUE(run("/usr/bin/convert-im6.q16 -version >/dev/null")) << "ImageMagick is needed (./run installs it)";
    for (const Picture& p : savedPictures()) {
        // These raw formats have no header and a fixed channel order, so the output can be
        // compared whole with topDown.
        const char* kind = p.bits == 8 ? "gray" : p.bits == 24 ? "rgb" : "rgba";
        std::string out = p.path + ".raw";
        // The depth has to be given, because this build works with 16-bit samples and one byte per
        // sample is expected.
        ASSERT_TRUE(run("/usr/bin/convert-im6.q16 " + p.path + " -depth 8 " + kind + ":" + out)) << p.name();
        EXPECT_EQ(readFile(out), p.topDown()) << p.name();
    }
}

// Four planes come out as a colour image of the first three and, asked for
// by its number, the fourth as a grey one.
TEST(InteropSave, NetpbmReadsVerbatimFiles) {
    ASSERT_TRUE(run("command -v sgitopnm >/dev/null")) << "netpbm is needed (./run installs it)";
    for (const Picture& p : savedPictures()) {
        if (p.format != SGI_FORMAT_PLAIN) continue;
        const int planes = p.bits / 8;
        Bytes pixels = p.topDown();
        // Here -1 means that no option is given. Channels count from 0, so 3 is the fourth plane,
        // which only 32-bit pictures have.
        for (int channel : {-1, 3}) {
            if (channel == 3 && planes != 4) continue;
            Bytes expect;
            for (size_t k = 0; k < pixels.size(); ++k) {
                size_t plane = k % static_cast<size_t>(planes);
                // In a 32-bit picture byte 7 belongs to plane 7 % 4 = 3: it is left out of the
                // colour image and kept for channel 3. A grey picture has only plane 0, which the
                // first pass takes.
                if (channel < 0 ? plane < 3 : plane == static_cast<size_t>(channel)) expect.push_back(pixels[k]);
            }
            std::string out = p.path + ".pnm";
            std::string option = channel < 0 ? "" : " -channel=" + std::to_string(channel);
            ASSERT_TRUE(run("sgitopnm" + option + " " + p.path + " > " + out)) << p.name();
            int width = 0, height = 0, depth = 0;
            Bytes samples = pnmSamples(readFile(out), &width, &height, &depth);
            EXPECT_EQ(width, p.width) << p.name();
            EXPECT_EQ(height, p.height) << p.name();
            // Only the pass without an option on a picture of several planes gives colour; grey
            // pictures and single channels come out one sample deep.
            EXPECT_EQ(depth, channel < 0 && planes > 1 ? 3 : 1) << p.name() << option;
            EXPECT_EQ(samples, expect) << p.name() << option;
        }
    }
}

TEST(InteropSave, PillowReadsVerbatimFiles) {
    const std::string python = "/usr/bin/python3";
    ASSERT_TRUE(run(python + " -c 'import PIL' ")) << "Pillow is needed (./run installs it)";
    // One text line with mode and size goes ahead of the pixel bytes, so a single output file
    // carries both checks.
    const std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
        "sys.stdout.buffer.write(('%s %d %d\\n' % ((im.mode,) + im.size)).encode() + im.tobytes())\n";
    std::ofstream(tempDir() + "/pixels.py") << script;
    for (const Picture& p : savedPictures()) {
        if (p.format != SGI_FORMAT_PLAIN) continue;
        std::string out = p.path + ".pil";
        ASSERT_TRUE(run(python + " " + tempDir() + "/pixels.py " + p.path + " > " + out)) << p.name();
        Bytes file = readFile(out);
        // The first newline ends the text line. Later bytes of the same value are pixels, and the
        // search does not get that far.
        auto newline = std::find(file.begin(), file.end(), '\n');
        ASSERT_NE(newline, file.end()) << p.name();
        const char* mode = p.bits == 8 ? "L" : p.bits == 24 ? "RGB" : "RGBA";
        EXPECT_EQ(std::string(file.begin(), newline),
                  std::string(mode) + " " + std::to_string(p.width) + " " + std::to_string(p.height))
            << p.name();
        EXPECT_EQ(Bytes(newline + 1, file.end()), p.topDown()) << p.name();
    }
}
