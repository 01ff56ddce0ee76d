// Runs fltLoad as a host would and keeps every delivered row. Each load
// checks what must hold for any file: the request and the host's fields of
// the descriptor are left alone, the callback gets the agreed arguments, and
// no block or file is left behind.
#ifndef TESTS_SUPPORT_LOAD_CAPTURE_H
#define TESTS_SUPPORT_LOAD_CAPTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/module_exports.h"
#include "hostkernel/hostkernel.h"
#include "settings/thread_settings.h"
#include "support/host_fill.h"
#include "support/sgi_builder.h"

namespace sgitest {

struct LoadedRow {
    Bytes pixels;
    int32_t flags;
    int32_t y;
};

struct Loaded {
    int32_t result = 0;
    BitmapDesc desc;
    std::vector<LoadedRow> rows;
    int32_t calls = 0;
    std::vector<int32_t> answers;  // the callback's result per call; 1 past the end
    bool argumentsOk = true;
};

namespace detail {

inline int32_t HOST_API recordRow(HostValue context, BitmapDesc* bitmap, uint8_t* row, int32_t flags, int32_t y,
                                  int32_t rowCount, HostValue userData) {
    Loaded* loaded = reinterpret_cast<Loaded*>(context);
    if (bitmap != &loaded->desc || rowCount != 1 || userData != kUserData) loaded->argumentsOk = false;
    // The row is as long as the rewritten descriptor says, no longer.
    size_t bytes = static_cast<size_t>(bitmap->Width) * static_cast<size_t>(bitmap->BitsPerPixel / 8);
    loaded->rows.push_back({Bytes(row, row + bytes), flags, y});
    int32_t call = loaded->calls++;
    return call < static_cast<int32_t>(loaded->answers.size()) ? loaded->answers[static_cast<size_t>(call)] : 1;
}

}  // namespace detail

// Loads the file of that name (in memory or on disk) into a bitmap of the
// given bits per pixel; fileName null passes no name.
inline Loaded loadFile(const char* fileName, int32_t bitsPerPixel, std::vector<int32_t> answers = {}) {
    currentSettings();  // the thread's record is made before counting blocks
    const int32_t blocksBefore = hostTestLiveBlocks();
    Loaded loaded;
    loaded.answers = std::move(answers);
    std::memset(&loaded.desc, kHostFill, sizeof loaded.desc);
    loaded.desc.BitsPerPixel = bitsPerPixel;
    LoadRequest request;
    std::memset(&request, kHostFill, sizeof request);
    request.FileName = fileName;
    request.Bitmap = &loaded.desc;
    request.Callback = detail::recordRow;
    request.UserData = kUserData;
    request.CallbackContext = reinterpret_cast<HostValue>(&loaded);
    const LoadRequest before = request;

    loaded.result = fltLoad(&request);

    EXPECT_EQ(std::memcmp(&request, &before, sizeof request), 0) << "the request was written";
    EXPECT_EQ(loaded.desc.StructSize, kHostWord);
    EXPECT_EQ(static_cast<uint32_t>(loaded.desc.BytesPerLine), kHostWord);
    void* pattern;
    std::memset(&pattern, kHostFill, sizeof pattern);
    EXPECT_EQ(loaded.desc.Pixels, pattern);
    EXPECT_TRUE(loaded.argumentsOk) << "callback arguments";
    EXPECT_EQ(hostTestLiveBlocks(), blocksBefore) << "blocks left behind";
    EXPECT_EQ(hostTestOpenFiles(), 0) << "file left open";
    return loaded;
}

inline Loaded loadBytes(const Bytes& file, int32_t bitsPerPixel, std::vector<int32_t> answers = {}) {
    putMemFile("load.sgi", file);
    return loadFile("load.sgi", bitsPerPixel, std::move(answers));
}

// The descriptor as the loader rewrites it for an accepted header.
inline void expectRewritten(const BitmapDesc& d, int32_t width, int32_t height, int32_t bitsPerPixel) {
    EXPECT_EQ(d.Width, width);
    EXPECT_EQ(d.Height, height);
    EXPECT_EQ(d.BitsPerPixel, bitsPerPixel);
    EXPECT_EQ(d.Orientation, 4u);
    EXPECT_EQ(d.ChannelOrder, 0u);
    uint32_t row = ((static_cast<uint32_t>(bitsPerPixel) * static_cast<uint32_t>(width) + 31u) >> 3) & ~3u;
    EXPECT_EQ(d.DataSize, row * static_cast<uint32_t>(height));
}

// The descriptor as the host filled it: only BitsPerPixel was set.
inline void expectNotRewritten(const BitmapDesc& d, int32_t bitsPerPixel) {
    EXPECT_EQ(static_cast<uint32_t>(d.Width), kHostWord);
    EXPECT_EQ(static_cast<uint32_t>(d.Height), kHostWord);
    EXPECT_EQ(d.BitsPerPixel, bitsPerPixel);
    EXPECT_EQ(d.Orientation, kHostWord);
    EXPECT_EQ(d.ChannelOrder, kHostWord);
    EXPECT_EQ(d.DataSize, kHostWord);
}

}  // namespace sgitest

#endif
