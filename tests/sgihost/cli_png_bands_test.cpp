// The native PNG writer's bands and the mapped PAM reader: the PNG written
// on any number of threads is the same file, and decodes to the picture
// (through libpng, sgihost's reader, and through Pillow) at the edges of
// its bands; the cores' queue holds two bands a core for the run;
// --png-level on one thread keeps libpng's bytes; a PAM read
// through its mapping saves the same SGI file as the picture from a PNG,
// and one cut short before or during the save fails as a truncated file,
// never by a signal.
#include <atomic>

#include "hosts/sgihost/formats/work_share.h"
#include "support/cli_fixture.h"

namespace {

using namespace cli;

// A picture the test and a script outside it make alike (the digests
// below are of libpng's own files of the same samples).
Picture formula(int w, int h, int c) {
    Picture p{w, h, c, Bytes(static_cast<size_t>(w) * h * c)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < c; ++k) {
                const uint32_t grain = (static_cast<uint32_t>(x) * 2654435761u + static_cast<uint32_t>(y) * 40503u) >> 28;
                p.px[(static_cast<size_t>(y) * w + x) * c + k] =
                    static_cast<uint8_t>((x * 7 + y * 13 + k * 31 + ((x * y) >> 3)) ^ grain);
            }
    return p;
}

struct BandCase {
    const char* name;
    int w, h, c;
};

TEST_F(Cli, PngIsTheSameFileOnAnyNumberOfThreadsAndDecodesToThePicture) {
    // 128 KiB of filtered rows a band: a row of 100 RGB pixels is 301
    // bytes, 435 rows a band, its dictionary the 109 rows before.
    const BandCase cases[] = {
        {"one pixel", 1, 1, 3},
        {"one row", 700, 1, 4},
        {"a band less a row", 100, 434, 3},
        {"one band", 100, 435, 3},
        {"a band and a row", 100, 436, 3},
        {"two bands and a row", 100, 871, 3},
        {"grey, many bands", 1500, 400, 1},
        {"grey and alpha", 333, 700, 2},
        // Rows longer than the 32 KiB a dictionary holds: 3 rows a band.
        {"rows of 36 KB", 9000, 7, 4},
        // Rows longer than a band: one row each.
        {"rows of 128 KB", 32767, 3, 4},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture = formula(c.w, c.h, c.c);
        writePam("in.pam", picture);
        ASSERT_EQ(host("save in.pam in.sgi").status, 0);
        Bytes first;
        for (const char* jobs : {"1", "2", "7", "15"}) {
            Ran r = host(std::string("load in.sgi out-") + jobs + ".png --jobs " + jobs);
            ASSERT_EQ(r.status, 0) << r.err;
            const Bytes written = read(std::string("out-") + jobs + ".png");
            if (first.empty()) first = written;
            EXPECT_TRUE(written == first) << "--jobs " << jobs << " wrote another file";
        }
        Ran same = host("compare out-15.png in.sgi");
        EXPECT_EQ(same.status, 0) << same.out << same.err;
        // Grey and alpha is saved as RGBA: an SGI file has 1, 3 or 4 planes.
        EXPECT_TRUE(samePicture(c.c == 2 ? convertTo(picture, 4) : picture, decoded("out-15.png")));
    }
}

// A picture of few colours goes with a palette, packed to its depth, in
// bands as any other.
TEST_F(Cli, PngOfFewColoursIsAPaletteOnAnyNumberOfThreads) {
    for (int colours : {2, 4, 16, 200}) {
        SCOPED_TRACE(std::to_string(colours) + " colours");
        Picture picture{301, 500, 4, Bytes(static_cast<size_t>(301) * 500 * 4)};
        for (size_t i = 0; i < picture.px.size(); i += 4) {
            const uint8_t v = static_cast<uint8_t>((i / 4 * 7 / 13) % colours);
            picture.px[i] = static_cast<uint8_t>(v * 3);
            picture.px[i + 1] = static_cast<uint8_t>(255 - v);
            picture.px[i + 2] = static_cast<uint8_t>(v * 5);
            picture.px[i + 3] = v % 3 ? 255 : 128;
        }
        writePam("in.pam", picture);
        ASSERT_EQ(host("save in.pam in.sgi").status, 0);
        ASSERT_EQ(host("load in.sgi one.png --jobs 1").status, 0);
        ASSERT_EQ(host("load in.sgi many.png --jobs 15").status, 0);
        EXPECT_TRUE(read("one.png") == read("many.png"));
        const Bytes png = read("many.png");
        ASSERT_GT(png.size(), 26u);
        EXPECT_EQ(png[25], 3) << "not a palette";
        EXPECT_TRUE(samePicture(picture, decoded("many.png")));
    }
}

// With --png-level and one thread the file is the bytes libpng writes at
// that level: a fixture's, by their digests.
TEST_F(Cli, PngLevelOnOneThreadKeepsLibpngsBytes) {
    writePam("rgb.pam", formula(97, 61, 3));
    writePam("grey.pam", formula(64, 40, 1));
    ASSERT_EQ(host("save rgb.pam rgb.sgi").status, 0);
    ASSERT_EQ(host("save grey.pam grey.sgi").status, 0);
    const struct {
        const char* input;
        int level;
        const char* digest;  // sha256 of the PNG file
    } cases[] = {
        {"rgb", 0, 
         "ea6e0d93a3d344e0a60f791d31e2efa350fccb42d29d2fbed252056d1d586395"},
        {"rgb", 2, 
         "6062326e9537fd5ba75133af99e2c0e0e21d9ff288719b58496bfab04d1d92ed"},
        {"rgb", 6, 
         "41c58d7d16ba1247df04c5658b941a47a0ef492c61d5a5ef611d7d6d387b4bd1"},
        {"rgb", 9, 
         "adc671e0b0e354edbd551ba1544df378234c8a06b741aff3393ee92447d9b0b0"},
        {"grey", 4, 
         "ac5226d84d1c5b0e6d601074dabb6cfda097b4712d38a5bf0d74aef6964b2adc"},
    };
    for (const auto& c : cases) {
        const std::string out = std::string(c.input) + "-" + std::to_string(c.level) + ".png";
        ASSERT_EQ(host(std::string("load ") + c.input + ".sgi " + out + " --jobs 1 --png-level " +
                       std::to_string(c.level))
                      .status,
                  0);
        Ran digest = shell("sha256sum " + out);
        EXPECT_EQ(digest.out.substr(0, 64), c.digest) << out;
    }
}

// The run's queue of bands holds two a core, however many writers hand
// them out: past that the share refuses, and the caller deflates the band
// itself. Both cores at work here (two members), no helper takes a task.
TEST(WorkShare, QueuesAtMostTwoTasksACore) {
    sgihost::WorkShare share(2);
    sgihost::WorkShare::Member first(&share), second(&share);
    std::atomic<int> ran{0};
    int queued = 0;
    while (queued < 10 && share.submit([&ran] { ++ran; })) ++queued;
    EXPECT_EQ(queued, 4);
    EXPECT_EQ(ran, 0);
    share.waitUntil([&ran] { return ran == 4; });
    EXPECT_TRUE(share.submit([&ran] { ++ran; })) << "room again once the queue is run";
    share.waitUntil([&ran] { return ran == 5; });
}

// A PAM raster larger than a chunk is read through its mapping: the SGI
// file is the one a PNG of the same picture gives (read whole by libpng).
TEST_F(Cli, MappedPamSavesTheSameFileAsThePictureFromPng) {
    for (int channels : {1, 3, 4}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        Picture picture = formula(640, 300, channels);
        writePam("in.pam", picture);
        writePng("in.png", picture);
        for (const char* storage : {"--plain", "--rle"}) {
            ASSERT_EQ(host(std::string("save in.pam from-pam.sgi ") + storage).status, 0);
            ASSERT_EQ(host(std::string("save in.png from-png.sgi ") + storage).status, 0);
            EXPECT_TRUE(read("from-pam.sgi") == read("from-png.sgi")) << storage;
        }
    }
}

// A mapped PAM cut short: before the save, it fails at the first row past
// the end; while the save reads it, the pages past the new end are gone
// from the mapping, and the copy out of them fails the same way instead of
// ending the process with SIGBUS. Either way nothing is left behind.
TEST_F(Cli, MappedPamCutShortFailsAsTruncated) {
    writePam("whole.pam", formula(2000, 1500, 4));
    const Bytes whole = read("whole.pam");
    write("cut.pam", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
    Ran r = host("save cut.pam out.sgi");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "file is truncated")) << r.err;
    EXPECT_FALSE(exists("out.sgi"));
    // Cut while the save runs, a little later each try; a save that ended
    // before the cut succeeds.
    int cutShort = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        write("shrinking.pam", whole);
        Ran during = shell(hostProgram() + " save shrinking.pam during.sgi & sleep 0.0" + std::to_string(attempt + 1) +
                           "; truncate -s 100000 shrinking.pam; wait $!; echo status $?.");
        const bool failed = contains(during.out, "status 1.");
        EXPECT_TRUE(failed || contains(during.out, "status 0.")) << during.out << during.err;
        if (failed) {
            ++cutShort;
            EXPECT_TRUE(contains(during.err, "file is truncated")) << during.err;
            EXPECT_FALSE(exists("during.sgi"));
        }
        fs::remove(fs::u8path(path("during.sgi")));
    }
    RecordProperty("cut_short", cutShort);
}

}  // namespace
