// Bitmaps saved by fltSave and loaded back by fltLoad give the same pixels,
// over both storages, every pixel size, both orientations and odd sizes.
#include <gtest/gtest.h>

#include "host/results.h"
#include "support/load_capture.h"
#include "support/save_host.h"

using namespace sgitest;

TEST(RoundTrip, SavedBitmapsLoadBackUnchanged) {
    currentSettings();
    const int32_t blocksBefore = hostTestLiveBlocks();
    const int sizes[][2] = {{1, 1}, {1, 7}, {2, 3}, {127, 2}, {128, 3}, {129, 5}, {300, 4}, {1001, 2}};
    unsigned seed = 1;
    for (int32_t format : {SGI_FORMAT_PLAIN, SGI_FORMAT_RLE})
        for (int32_t bits : {8, 24, 32})
            for (uint32_t orientation : {4u, 0u})
                for (const auto& size : sizes) {
                    const int w = size[0], h = size[1], planes = bits / 8;
                    SCOPED_TRACE(testing::Message() << format << " " << bits << " bits " << w << "x" << h
                                                    << " orientation " << orientation);
                    SaveCall save(bits, format, w, h, orientation, sampleRows(w, h, planes, seed++));
                    save.fileName = "mem:roundtrip.sgi";
                    ASSERT_EQ(save.run(), RESULT_OK);
                    Loaded loaded = loadFile("mem:roundtrip.sgi", bits);
                    ASSERT_EQ(loaded.result, RESULT_OK);
                    ASSERT_EQ(loaded.rows.size(), static_cast<size_t>(h));
                    for (const LoadedRow& row : loaded.rows) {
                        // The file counts rows from the bottom; orientation 4
                        // says the bitmap's first row is the bottom one too.
                        const int memoryRow = orientation == 4 ? row.y : h - 1 - row.y;
                        ASSERT_EQ(row.pixels, save.host.rows[static_cast<size_t>(memoryRow)]) << "file row " << row.y;
                    }
                }
    EXPECT_EQ(hostTestLiveBlocks(), blocksBefore);
    EXPECT_EQ(hostTestOpenFiles(), 0);
}
