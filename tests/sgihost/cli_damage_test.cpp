// Damage is never silent: a file cut from a good one, or with bytes of it
// spoiled, fails with "file is truncated" or "file is damaged: REASON",
// exit 1 and no output, whatever its format and whatever its decoder did
// with it (libjpeg decodes on past damage and makes up the rest); a batch
// converts the other files and counts the damaged ones in its summary.
#include <functional>

#include "support/cli_fixture.h"
#include "support/tiff_layouts.h"

namespace {

using namespace cli;

struct DamagedFile {
    const char* name;
    const char* from;  // the good file it is made from
    // What is done to the good file's bytes.
    std::function<void(Bytes&)> spoil;
    const char* said;  // the failure's words, up to the decoder's own
};

void cutTo(Bytes& b, size_t size) { b.resize(std::min(b.size(), size)); }

// The first offset of `marker` after `from`, for spoiling the data behind a
// format's own marker rather than its header.
size_t find(const Bytes& b, const std::string& marker, size_t from = 0) {
    const Bytes wanted(marker.begin(), marker.end());
    auto at = std::search(b.begin() + static_cast<long>(from), b.end(), wanted.begin(), wanted.end());
    return static_cast<size_t>(at - b.begin());
}

// A PNG's first IDAT chunk's CRC, the four bytes after its data.
size_t idatCrc(const Bytes& b) {
    const size_t type = find(b, "IDAT");
    const size_t length = (size_t(b[type - 4]) << 24) | (size_t(b[type - 3]) << 16) | (size_t(b[type - 2]) << 8) | b[type - 1];
    return type + 4 + length;
}

TEST_F(Cli, DamagedInputsFailWithTheirReasonAndABatchCountsThem) {
    // Good files of every format, made from one smooth picture with detail.
    Picture picture = pattern(120, 90, 3, 9);
    for (size_t i = 0; i < picture.px.size(); i += 3) picture.px[i] = static_cast<uint8_t>(i / 3 % 120 * 2);
    write("good.sgi", sgiFile(picture, false));
    ASSERT_EQ(host("load good.sgi good.jpg").status, 0);
    ASSERT_EQ(host("load good.sgi good.png").status, 0);
    writePam("good.pam", picture);
    write("good-rle.sgi", sgiFile(picture, true));
    tifftest::TiffLayout lzw;
    lzw.compression = COMPRESSION_LZW;
    lzw.rowsPerStrip = 16;
    tifftest::TiffLayout deflate;
    deflate.compression = COMPRESSION_ADOBE_DEFLATE;
    std::string error;
    ASSERT_TRUE(tifftest::writeTiff(path("good.tif"), lzw, 120, 90, &error)) << error;
    ASSERT_TRUE(tifftest::writeTiff(path("good-deflate.tif"), deflate, 120, 90, &error)) << error;
    tifftest::TiffLayout ycbcr;
    ycbcr.photometric = PHOTOMETRIC_YCBCR;
    ycbcr.compression = COMPRESSION_ADOBE_DEFLATE;
    ycbcr.rowsPerStrip = 16;
    ASSERT_TRUE(tifftest::writeTiff(path("good-ycbcr.tif"), ycbcr, 120, 90, &error)) << error;
    size_t ycbcrStrip1 = 0;  // where its second strip's data begins
    if (TIFF* t = TIFFOpen(path("good-ycbcr.tif").c_str(), "r")) {
        ycbcrStrip1 = static_cast<size_t>(TIFFGetStrileOffset(t, 1));
        TIFFClose(t);
    }
    ASSERT_GT(ycbcrStrip1, 0u);

    const DamagedFile cases[] = {
        // Once saved with exit 0 and nothing said: every pixel past the cut made up.
        {"cut-300.jpg", "good.jpg", [](Bytes& b) { cutTo(b, 300); }, "file is truncated"},
        {"cut-half.jpg", "good.jpg", [](Bytes& b) { cutTo(b, b.size() / 2); }, "file is truncated"},
        {"header-cut.jpg", "good.jpg", [](Bytes& b) { cutTo(b, 100); }, "file is truncated"},
        // An end-of-image marker in the middle of the scan.
        {"marker-in-scan.jpg", "good.jpg",
         [](Bytes& b) {
             const size_t at = find(b, "\xff\xda") + (b.size() - find(b, "\xff\xda")) / 2;
             b[at] = 0xff, b[at + 1] = 0xd9;
         },
         "file is damaged: Corrupt JPEG data: premature end of data segment"},
        // Bytes inserted in the scan's data, near its end: libjpeg decodes
        // them as other pixels and says only that it skipped bytes before
        // the end-of-image marker, which is damage, not stray bytes.
        {"inserted-in-scan.jpg", "good.jpg",
         [](Bytes& b) { b.insert(b.end() - 6, {0x00, 0x11, 0x22}); },
         "file is damaged: Corrupt JPEG data: 3 extraneous bytes before marker 0xd9"},
        // Once "Read Error".
        {"cut-png.png", "good.png", [](Bytes& b) { cutTo(b, b.size() / 2); }, "file is truncated"},
        {"crc.png", "good.png", [](Bytes& b) { b[idatCrc(b)] ^= 0x55; },
         "file is damaged: IDAT: CRC error"},
        {"cut-tif.tif", "good.tif", [](Bytes& b) { cutTo(b, b.size() / 2); }, "file is truncated"},
        {"spoiled-deflate.tif", "good-deflate.tif",
         [](Bytes& b) { std::fill(b.begin() + 400, b.begin() + 440, 0xff); }, "file is damaged: "},
        // YCbCr goes through libtiff's RGBA reader, which must not leave a
        // strip it cannot decode blank and go on.
        {"spoiled-ycbcr.tif", "good-ycbcr.tif",
         [ycbcrStrip1](Bytes& b) { std::fill(b.begin() + ycbcrStrip1, b.begin() + ycbcrStrip1 + 24, 0x5a); },
         "file is damaged: "},
        {"cut-pam.pam", "good.pam", [](Bytes& b) { cutTo(b, b.size() - 100); }, "file is truncated"},
        {"cut-sgi.sgi", "good-rle.sgi", [](Bytes& b) { cutTo(b, b.size() - 100); }, "file is truncated (result -7)"},
    };
    std::string batch;
    for (const DamagedFile& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = read(c.from);
        c.spoil(bytes);
        write(c.name, bytes);
        batch += std::string(" ") + c.name;
        fs::remove(path("out.sgi"));
        Ran r = host(std::string("save ") + c.name + " out.sgi");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(std::string("sgihost: ") + c.name + ": " + c.said, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(exists("out.sgi"));
    }
    // Good ones convert beside them; each damaged one is named, and counted.
    for (const char* good : {"good.jpg", "good.png", "good.pam", "good.tif"})
        write(std::string("fine-") + (good + 5) + "." + (good + 5), read(good));
    Ran r = host("convert -o batch fine-jpg.jpg fine-png.png fine-pam.pam fine-tif.tif" + batch);
    EXPECT_EQ(r.status, 1);
    const size_t damaged = sizeof cases / sizeof cases[0];
    EXPECT_TRUE(contains(r.out, "converted 4 of " + std::to_string(damaged + 4) + " files, " +
                                    std::to_string(damaged) + " failed (" + std::to_string(damaged) + " damaged);"))
        << r.out << r.err;
    for (const DamagedFile& c : cases) EXPECT_TRUE(contains(r.err, std::string("sgihost: ") + c.name + ": ")) << c.name;
    for (const char* made : {"batch/fine-jpg.sgi", "batch/fine-png.sgi", "batch/fine-pam.sgi", "batch/fine-tif.sgi"})
        EXPECT_TRUE(exists(made)) << made;
    EXPECT_EQ(leftovers(path("batch")), std::vector<std::string>());
}

// Bytes between two markers are skipped by libjpeg with a warning of the
// same kind as damage, but every sample still decodes from the file: such a
// file (many cameras write them) loads, and the bytes skipped are told.
TEST_F(Cli, StrayBytesBetweenJpegMarkersAreToldNotRefused) {
    Picture picture = pattern(64, 48, 3, 5);
    write("good.sgi", sgiFile(picture, false));
    ASSERT_EQ(host("load good.sgi good.jpg").status, 0);
    Bytes bytes = read("good.jpg");
    const size_t scan = find(bytes, "\xff\xda");  // the start-of-scan marker
    ASSERT_LT(scan, bytes.size());
    bytes.insert(bytes.begin() + static_cast<long>(scan), {0x00, 0x11, 0x22});
    write("stray.jpg", bytes);
    Ran r = host("save stray.jpg stray.sgi");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "stray.jpg: warning: 3 stray bytes between its markers skipped")) << r.err;
    EXPECT_EQ(host("compare good.jpg stray.sgi").status, 0);
}

}  // namespace
