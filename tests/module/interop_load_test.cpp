// Files from other SGI writers, made here from pixels we wrote ourselves,
// load to exactly those pixels.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/results.h"
#include "support/load_capture.h"

using namespace sgitest;

namespace {

// The Q16 build works on samples 16 bits deep, which the two-byte cases need: the low byte written
// into the source has to survive until the SGI file is made.
const char* const kImageMagick = "/usr/bin/convert-im6.q16";
const char* const kPython = "/usr/bin/python3";  // the one with the distribution's Pillow

// The braces make the outer redirection cover a whole command list, and the shell wants the space
// and the semicolon beside them. A command's own redirection is applied later and wins, so
// "pnmtosgi ... > file" still reaches its file. A nonzero exit status gives false.
bool run(const std::string& command) { return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0; }

// The values index kContentNames and enter the seed in makeSource, so both lists keep the same
// order.
enum Content { PHOTO, FLAT, NOISE };
const char* const kContentNames[] = {"photo", "flat", "noise"};

// Samples in source order: top row first, channels interleaved.
struct Source {
    int width, height, channels;
    bool wide;  // 16-bit samples
    // Sample c of pixel x in row y lies at (y * width + x) * channels + c. Without wide the values
    // stay within 0..255.
    std::vector<uint16_t> samples;
};

// The same arguments give the same picture on each run. Depth and height are not part of the seed,
// so the 8-bit and 16-bit versions of a case draw the same noise. For 300 x 6, three channels and
// NOISE the seed is 39300 + 21 + 2 = 39323.
Source makeSource(int width, int height, int channels, bool wide, Content content) {
    Source s{width, height, channels, wide, {}};
    uint32_t state = static_cast<uint32_t>(width * 131 + channels * 7 + content);
    // The low bits of such a generator, taken modulo 2^32, repeat after short periods, so eight of
    // them are dropped.
    auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const double top = wide ? 65535.0 : 255.0;
    // One level per channel, all different, so swapped planes show up even where each plane is a
    // single long run.
    static const double kFlat[] = {0.12, 0.55, 0.86, 0.78};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                double v;
                const bool alpha = channels == 4 && c == 3;
                if (content == NOISE) {
                    v = (noise() % 65536) / 65535.0;
                } else if (content == FLAT) {
                    v = kFlat[c];
                } else if (alpha) {
                    // The quotient stays below 1, so alpha runs from 0.15 to just under 0.95. At
                    // width 1 and height 6 the last row gives 0.15 + 0.8 * 10 / 13, about 0.77.
                    v = 0.15 + 0.8 * (x + 2.0 * y) / (width + 2.0 * height);  // alpha that varies
                } else {
                    // The channel number shifts both waves, which keeps the channels apart. The
                    // noise adds up to three 8-bit steps either way and breaks up runs.
                    v = 0.5 + 0.35 * std::sin(x / 17.0 + c) * std::cos(y / 3.0 - c) + ((noise() % 7) - 3) / 255.0;
                }
                v = std::fmin(1.0, std::fmax(0.0, v));
                // Each depth is rounded by itself: 0.12 becomes 31 out of 255 (30.6) but 7864 out
                // of 65535, whose high byte is 30. The expected pixel therefore has to come from
                // the stored sample and not from the level.
                s.samples.push_back(static_cast<uint16_t>(std::lround(v * top)));
            }
    return s;
}

// The high byte goes first, as Netpbm files with a maxval above 255 require. An 8-bit sample is
// its low byte alone.
void putSample(std::string& out, const Source& s, uint16_t v) {
    if (s.wide) out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// PGM, PPM or (with alpha) PAM.
void writeNetpbm(const Source& s, const std::string& path) {
    std::ostringstream head;
    // Readers take two bytes per sample once maxval exceeds 255, so this choice must agree with
    // putSample.
    const int maxval = s.wide ? 65535 : 255;
    if (s.channels == 4)
        head << "P7\nWIDTH " << s.width << "\nHEIGHT " << s.height << "\nDEPTH 4\nMAXVAL " << maxval
             << "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    else
        head << (s.channels == 1 ? "P5" : "P6") << "\n" << s.width << " " << s.height << "\n" << maxval << "\n";
    std::string out = head.str();
    for (uint16_t v : s.samples) putSample(out, s, v);
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before a converter is started on it.
    std::ofstream(path, std::ios::binary) << out;
}

// There is no header, so the reader has to be told size and mode separately; the Pillow job list
// does that.
void writeRaw(const Source& s, const std::string& path) {
    std::string out;
    for (uint16_t v : s.samples) putSample(out, s, v);
    std::ofstream(path, std::ios::binary) << out;
}

struct Made {
    std::string name;  // for messages
    std::string path;
    Source source;
    // The expected byte 2 of the header: 0 for verbatim, 1 for run-length.
    int storage;
};

// The header fields a writer was asked for, then every row against the
// source: delivered row y is source row height - 1 - y.
void expectLoadsAsWritten(const Made& m) {
    const Source& s = m.source;
    std::ifstream in(m.path, std::ios::binary);
    // Twelve bytes reach as far as zsize, a big-endian word at offsets 10 and 11. A missing file
    // and one shorter than this both leave the stream not good.
    std::vector<uint8_t> head(12, 0);
    in.read(reinterpret_cast<char*>(head.data()), 12);
    ASSERT_TRUE(in.good()) << m.name << ": no file";
    // Without this check a writer that ignored the requested compression would still pass, and the
    // run-length decoder would go untested.
    EXPECT_EQ(head[2], m.storage) << m.name << ": storage";
    EXPECT_EQ(head[3], s.wide ? 2 : 1) << m.name << ": bpc";
    ASSERT_EQ(head[10] << 8 | head[11], s.channels) << m.name << ": zsize";

    // The bitmap has as many bytes per pixel as the file has planes, so the planes arrive one to
    // one and the samples can be compared by index.
    Loaded l = loadFile(m.path.c_str(), 8 * s.channels);
    ASSERT_EQ(l.result, RESULT_OK) << m.name;
    expectRewritten(l.desc, s.width, s.height, 8 * s.channels);
    ASSERT_EQ(static_cast<int>(l.rows.size()), s.height) << m.name;
    const size_t rowSamples = static_cast<size_t>(s.width * s.channels);
    for (size_t i = 0; i < l.rows.size(); ++i) {
        const LoadedRow& row = l.rows[i];
        // With six rows the first one delivered must be row 5, which is source row 0. The test on
        // y comes first because sourceRow is computed from it.
        ASSERT_EQ(row.y, s.height - 1 - static_cast<int>(i)) << m.name;
        const size_t sourceRow = static_cast<size_t>(s.height - 1 - row.y);
        for (size_t k = 0; k < rowSamples; ++k) {
            uint16_t v = s.samples[sourceRow * rowSamples + k];
            // Two-byte samples are cut to their high byte, not rounded: 7864 is 0x1EB8 and must
            // arrive as 0x1E.
            uint8_t expect = static_cast<uint8_t>(s.wide ? v >> 8 : v);
            ASSERT_EQ(row.pixels[k], expect) << m.name << ": row " << row.y << ", pixel " << k / s.channels
                                             << ", channel " << k % s.channels;
        }
    }
}

// A packet counts at most 127 samples, so 127, 128 and 129 lie on both sides of that limit and 300
// takes several packets even for a flat row.
const int kWidths[] = {1, 2, 127, 128, 129, 300};
const int kHeight = 6;

// The name also serves as a file name in a shell command, so it must be unique within a test and
// free of spaces, for example im-3ch-8bit-RLE-129-flat.
std::string caseName(const char* writer, const Source& s, const char* storage, Content content) {
    std::ostringstream n;
    n << writer << "-" << s.channels << "ch-" << (s.wide ? 16 : 8) << "bit-" << storage << "-" << s.width << "-"
      << kContentNames[content];
    return n.str();
}

class InteropLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/sgiloadXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        // TearDown runs even when SetUp failed; dir is then still empty and there is nothing to
        // remove.
        if (!dir.empty()) run("rm -rf " + dir);
    }
    std::string dir;
};

}  // namespace

TEST_F(InteropLoad, ImageMagickFiles) {
    ASSERT_TRUE(run(std::string(kImageMagick) + " -version")) << "ImageMagick is needed (./run installs it)";
    struct Kind {
        int channels;
        bool wide;
        const char* compress;
        int storage;
    };
    // The writer stores 16-bit samples verbatim only.
    const Kind kinds[] = {{1, false, "None", 0}, {1, false, "RLE", 1}, {3, false, "None", 0}, {3, false, "RLE", 1},
                          {4, false, "None", 0}, {4, false, "RLE", 1}, {1, true, "None", 0},  {3, true, "None", 0},
                          {4, true, "None", 0}};
    // Indexed by channel count, with 0 and 2 unused. Naming the type pins the plane count, which
    // is later compared with zsize.
    const char* const types[] = {"", "Grayscale", "", "TrueColor", "TrueColorAlpha"};
    for (const Kind& k : kinds)
        for (int width : kWidths)
            for (Content content : {PHOTO, FLAT, NOISE}) {
                Source s = makeSource(width, kHeight, k.channels, k.wide, content);
                const std::string name = caseName("im", s, k.compress, content);
                const std::string src = dir + "/" + name + (k.channels == 4 ? ".pam" : ".pnm");
                const std::string out = dir + "/" + name + ".sgi";
                writeNetpbm(s, src);
                // The sgi: prefix picks the writer, whatever the file's extension.
                std::string command = std::string(kImageMagick) + " " + src + " -type " + types[k.channels] +
                                      " -depth " + (k.wide ? "16" : "8") + " -compress " + k.compress + " sgi:" + out;
                ASSERT_TRUE(run(command)) << command;
                expectLoadsAsWritten({name, out, s, k.storage});
            }
}

TEST_F(InteropLoad, NetpbmFiles) {
    ASSERT_TRUE(run("command -v pnmtosgi")) << "netpbm is needed (./run installs it)";
    // PNM carries one or three channels and no alpha, so four planes are not asked of this writer.
    for (int channels : {1, 3})
        for (bool wide : {false, true})
            for (int storage : {0, 1})
                for (int width : kWidths)
                    for (Content content : {PHOTO, FLAT, NOISE}) {
                        Source s = makeSource(width, kHeight, channels, wide, content);
                        const char* option = storage ? "-rle" : "-verbatim";
                        // Adding 1 skips the dash, so "-rle" appears as "rle" in the name.
                        const std::string name = caseName("pnm", s, option + 1, content);
                        const std::string src = dir + "/" + name + ".pnm";
                        const std::string out = dir + "/" + name + ".sgi";
                        writeNetpbm(s, src);
                        std::string command = std::string("pnmtosgi ") + option + " " + src + " > " + out;
                        ASSERT_TRUE(run(command)) << command;
                        expectLoadsAsWritten({name, out, s, storage});
                    }
}

// The writer offers one byte per sample and verbatim storage only. All
// files are made by one interpreter run.
TEST_F(InteropLoad, PillowFiles) {
    const std::string jobsPath = dir + "/pillow-jobs.txt";
    std::ofstream jobs(jobsPath);
    std::vector<Made> made;
    const char* const modes[] = {"", "L", "", "RGB", "RGBA"};
    for (int channels : {1, 3, 4})
        for (int width : kWidths)
            for (Content content : {PHOTO, FLAT, NOISE}) {
                Source s = makeSource(width, kHeight, channels, false, content);
                const std::string name = caseName("pil", s, "verbatim", content);
                const std::string raw = dir + "/" + name + ".raw";
                const std::string out = dir + "/" + name + ".sgi";
                writeRaw(s, raw);
                // The script splits each line at white space, so neither path may contain a space.
                jobs << modes[channels] << " " << width << " " << kHeight << " " << raw << " " << out << "\n";
                made.push_back({name, out, s, 0});
            }
    // Closing flushes the list; otherwise the interpreter could read it without its last lines.
    jobs.close();
    const std::string script =
        "import sys\nfrom PIL import Image\n"
        "for line in open(sys.argv[1]):\n"
        "    mode, w, h, raw, out = line.split()\n"
        "    Image.frombytes(mode, (int(w), int(h)), open(raw, 'rb').read()).save(out, format='SGI')\n";
    const std::string scriptPath = dir + "/pillow-write.py";
    std::ofstream(scriptPath) << script;
    ASSERT_TRUE(run(std::string(kPython) + " " + scriptPath + " " + jobsPath))
        << "Pillow is needed (" << kPython << " with python3-pil; ./run installs it)";
    // A failed ASSERT leaves only expectLoadsAsWritten, so the files after it are still checked.
    for (const Made& m : made) expectLoadsAsWritten(m);
}
