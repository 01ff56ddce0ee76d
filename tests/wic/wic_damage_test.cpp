// Damaged and hostile files through WIC: each fails with a documented
// code, and leaves nothing behind: no block of the host kernel's, no open
// file of its, no handle of the process, no temporary file, no live object
// of the codec's, no heap memory. Also: a header over the bound refused
// before anything is read past it, and many threads decoding at once.
#include <thread>

#include "support/sgi_builder.h"
#include "wic/wic_support.h"

namespace wictest {

namespace {

using sgitest::Bytes;
using sgitest::HeaderFields;

Bytes rgbFile(bool rle, int w = 8, int h = 6) {
    return cli::sgiFile(cli::pattern(w, h, 3), rle);
}

struct Damage {
    const char* name;
    Bytes bytes;
    HRESULT made;    // from CreateDecoderFromStream
    HRESULT pixels;  // from CopyPixels, when made is S_OK
};

std::vector<Damage> damagedFiles() {
    std::vector<Damage> table;
    auto with = [](Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t v : bytes) b[at++] = v;
        return b;
    };
    const Bytes plain = rgbFile(false), rle = rgbFile(true);
    table.push_back({"header cut short", Bytes(plain.begin(), plain.begin() + 300), WINCODEC_ERR_BADHEADER, S_OK});
    // (A client's CreateDecoderFromStream finds no decoder for it: the
    // codec's pattern wants storage 0 or 1.)
    table.push_back({"storage 2", with(plain, 2, {2}), WINCODEC_ERR_BADHEADER, S_OK});
    table.push_back({"3 bytes a sample", with(plain, 3, {3}), WINCODEC_ERR_BADHEADER, S_OK});
    table.push_back({"dimension 0", with(plain, 4, {0, 0}), WINCODEC_ERR_BADHEADER, S_OK});
    table.push_back({"no width", with(plain, 6, {0, 0}), WINCODEC_ERR_BADHEADER, S_OK});
    table.push_back({"negative height", with(plain, 8, {0x80, 0x01}), WINCODEC_ERR_BADHEADER, S_OK});
    table.push_back({"no planes", with(plain, 10, {0, 0}), WINCODEC_ERR_BADHEADER, S_OK});
    table.push_back({"rows cut short", Bytes(plain.begin(), plain.end() - 20), S_OK, WINCODEC_ERR_BADIMAGE});
    table.push_back({"tables cut short", Bytes(rle.begin(), rle.begin() + 560), S_OK, WINCODEC_ERR_BADIMAGE});
    // A row's start past the end of the file.
    table.push_back({"row past the end", with(rle, 512, {0x00, 0x10, 0x00, 0x00}), S_OK, WINCODEC_ERR_BADIMAGE});
    table.push_back({"run-length data cut short", Bytes(rle.begin(), rle.end() - 10), S_OK, WINCODEC_ERR_BADIMAGE});
    return table;
}

// Decodes `bytes` from a stream, through to the pixels of its first rows,
// by the codec's container (a damaged header may no longer match the
// codec's pattern, and then WIC finds no decoder: that is WIC's to test).
void decodeOnce(IWICImagingFactory* factory, const Bytes& bytes, HRESULT* made, HRESULT* pixels) {
    Ptr<IStream> stream;
    *stream.out() = memoryStream(bytes);
    Ptr<IWICBitmapDecoder> decoder;
    Ptr<IWICBitmapFrameDecode> frame;
    *made = factory->CreateDecoder(kContainer, nullptr, decoder.out());
    if (SUCCEEDED(*made)) *made = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
    *pixels = S_OK;
    if (FAILED(*made)) return;
    UINT w = 0, h = 0;
    *pixels = decoder->GetFrame(0, frame.out());
    if (SUCCEEDED(*pixels)) *pixels = frame->GetSize(&w, &h);
    if (FAILED(*pixels)) return;
    const WICRect first = {0, 0, static_cast<INT>(w), static_cast<INT>(std::min(h, 4u))};
    std::vector<uint8_t> buffer(static_cast<size_t>(w) * 4 * 4);
    *pixels = frame->CopyPixels(&first, w * 4, static_cast<UINT>(buffer.size()), buffer.data());
    // Asked again, the same answer.
    const HRESULT again = frame->CopyPixels(&first, w * 4, static_cast<UINT>(buffer.size()), buffer.data());
    if (again != *pixels) ADD_FAILURE() << "a second CopyPixels answered " << hex(again) << " after " << hex(*pixels);
}

class Damaged : public cli::Cli {
protected:
    Client client;
};

}  // namespace

TEST_F(Damaged, EachFailsAndLeavesNothing) {
    IWICImagingFactory* factory = client.factory();
    const std::vector<Damage> table = damagedFiles();
    // Each is a file the module refuses: sgihost load fails on it too.
    for (const Damage& d : table) {
        write("damaged.sgi", d.bytes);
        EXPECT_NE(host("load damaged.sgi out.pam").status, 0) << d.name << ": sgihost loads it";
    }
    HRESULT made = S_OK, pixels = S_OK;
    // Once each first: whatever the first decode makes to keep (WIC's
    // caches, the module loaded) is made now.
    for (const Damage& d : table) decodeOnce(factory, d.bytes, &made, &pixels);
    decodeOnce(factory, rgbFile(true), &made, &pixels);
    ASSERT_EQ(pixels, S_OK) << "an undamaged file";
    for (const Damage& d : table) {
        const Counts before = Counts::now();
        decodeOnce(factory, d.bytes, &made, &pixels);
        EXPECT_EQ(made, d.made) << d.name << ": " << hex(made);
        if (SUCCEEDED(made)) {
            EXPECT_EQ(pixels, d.pixels) << d.name << ": " << hex(pixels);
        }
        const Counts after = Counts::settled(before);
        EXPECT_EQ(after.blocks, before.blocks) << d.name << ": the host kernel's blocks";
        EXPECT_EQ(after.files, before.files) << d.name << ": the host kernel's open files";
        EXPECT_EQ(after.handles, before.handles) << d.name << ": the process's handles";
        EXPECT_EQ(after.temporaries, 0u) << d.name << ": temporary files left";
        EXPECT_EQ(codecUnloadable(), S_OK) << d.name << ": an object of the codec's still lives";
    }
    // The heap: a leak of even a few bytes a decode shows over many.
    const uint64_t heapBefore = heapBytes();
    for (int round = 0; round < 20; ++round)
        for (const Damage& d : table) decodeOnce(factory, d.bytes, &made, &pixels);
    const uint64_t heapAfter = heapBytes();
    EXPECT_LE(heapAfter, heapBefore + 4096) << "the heap grew by " << (heapAfter - heapBefore) << " bytes over "
                                            << 20 * table.size() << " failed decodes";
}

// The bound, from the header alone: a file that says 20000 x 20000 is
// refused before any of its data is read, and the module never opens it.
TEST_F(Damaged, OverSizeRefusedFromTheHeader) {
    HeaderFields h;
    h.storage = 1, h.xsize = 20000, h.ysize = 20000, h.zsize = 3;
    const Bytes file = sgitest::header(h);
    const int32_t opens = hostTestServiceCalls(181);
    HRESULT made = S_OK, pixels = S_OK;
    decodeOnce(client.factory(), file, &made, &pixels);
    EXPECT_EQ(made, WINCODEC_ERR_IMAGESIZEOUTOFRANGE) << hex(made);
    EXPECT_EQ(hostTestServiceCalls(181), opens) << "the module opened the file";
    EXPECT_TRUE(codecTemporaries().empty());
    // At the bound itself it is the data that is missing.
    h.xsize = 16384, h.ysize = 16384, h.zsize = 1;
    decodeOnce(client.factory(), sgitest::header(h), &made, &pixels);
    EXPECT_EQ(made, S_OK) << hex(made);
    EXPECT_EQ(pixels, WINCODEC_ERR_BADIMAGE) << hex(pixels);
}

// Eight threads decoding files of their own at once, and eight sharing one frame.
TEST(Threads, EightDecodeAtOnce) {
    std::vector<Bytes> files;
    std::vector<Bytes> expected;
    for (int i = 0; i < 8; ++i) {
        const cli::Picture p = cli::pattern(64 + i, 48, i % 2 ? 4 : 3, static_cast<unsigned>(i));
        files.push_back(cli::sgiFile(p, i % 3 == 0));
        expected.push_back(inWicLayout(p));
    }
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            Client client;
            for (int round = 0; round < 10; ++round) {
                const Decoded d = decodeBytes(client.factory(), files[(t + round) % 8]);
                if (d.hr != S_OK || d.pixels != expected[(t + round) % 8]) wrong[t]++;
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;

    Client client;
    Ptr<IStream> stream;
    *stream.out() = memoryStream(files[1]);
    Ptr<IWICBitmapDecoder> decoder;
    Ptr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(client.factory()->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                        decoder.out()),
              S_OK);
    ASSERT_EQ(decoder->GetFrame(0, frame.out()), S_OK);
    threads.clear();
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread a band of rows of the same frame, the first
            // call of whichever comes first decoding it.
            const WICRect band = {0, t * 6, 65, 6};
            Bytes rows(65 * 4 * 6);
            if (frame->CopyPixels(&band, 65 * 4, static_cast<UINT>(rows.size()), rows.data()) != S_OK ||
                !std::equal(rows.begin(), rows.end(), expected[1].begin() + t * 65 * 4 * 6))
                wrong[t]++;
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t << " sharing a frame";
}

}  // namespace wictest
