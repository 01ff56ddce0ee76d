// The plane and pixel row routines against their plain definitions, in the
// layouts the loader and saver use them in, over widths on both sides of
// every vector step. Buffers are exactly as large as each routine may use,
// so a sanitizer sees any byte touched beyond them.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "codec/pixel_rows.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t n, std::mt19937& random) {
    Bytes b(n);
    for (uint8_t& v : b) v = static_cast<uint8_t>(random());
    return b;
}

// A heap copy of exactly the bytes given.
struct Exact {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    explicit Exact(const Bytes& b) : bytes(new uint8_t[b.size() + !b.size()]), size(b.size()) {
        std::copy(b.begin(), b.end(), bytes.get());
    }
    Bytes get() const { return Bytes(bytes.get(), bytes.get() + size); }
};

std::vector<int32_t> widths() {
    std::vector<int32_t> w;
    for (int32_t n = 0; n <= 70; ++n) w.push_back(n);
    for (int32_t n : {127, 128, 129, 4095, 4096, 4097}) w.push_back(n);
    return w;
}

}  // namespace

TEST(PixelRows, PairsInterleaveTwoPlanes) {
    std::mt19937 random(1);
    for (int32_t w : widths()) {
        const size_t n = static_cast<size_t>(w);
        Bytes a = randomBytes(n, random), b = randomBytes(n, random);
        Exact out(Bytes(2 * n, 0)), ea(a), eb(b);
        pairUp(out.bytes.get(), ea.bytes.get(), eb.bytes.get(), w);
        Bytes expect;
        for (size_t x = 0; x < n; ++x) expect.insert(expect.end(), {a[x], b[x]});
        ASSERT_EQ(out.get(), expect) << "width " << w;
    }
}

// The pixel row as the loader fills it: the first plane (three bytes) or
// the pairs (four) behind the room of the pixels built over them, the whole
// row exactly P x width bytes.
TEST(PixelRows, PixelsAreBuiltInPlaceOverTheirFirstPlanes) {
    std::mt19937 random(2);
    for (int32_t w : widths()) {
        const size_t n = static_cast<size_t>(w);
        Bytes first = randomBytes(n, random), pairs = randomBytes(2 * n, random);
        Bytes second = randomBytes(n, random), third = randomBytes(n, random), fourth = randomBytes(n, random);
        Exact es(second), et(third), ef(fourth);

        Bytes row3 = randomBytes(3 * n, random);
        std::copy(first.begin(), first.end(), row3.begin() + static_cast<long>(2 * n));
        Exact r3(row3);
        interleaveTriples(r3.bytes.get(), es.bytes.get(), et.bytes.get(), w);
        Bytes expect3;
        for (size_t x = 0; x < n; ++x) expect3.insert(expect3.end(), {first[x], second[x], third[x]});
        ASSERT_EQ(r3.get(), expect3) << "width " << w;

        for (bool opaque : {true, false}) {
            Bytes row4 = randomBytes(4 * n, random);
            std::copy(pairs.begin(), pairs.end(), row4.begin() + static_cast<long>(2 * n));
            Exact r4(row4);
            completeQuads(r4.bytes.get(), et.bytes.get(), opaque ? nullptr : ef.bytes.get(), 255, w);
            Bytes expect4;
            for (size_t x = 0; x < n; ++x)
                expect4.insert(expect4.end(),
                               {pairs[2 * x], pairs[2 * x + 1], third[x], opaque ? uint8_t{255} : fourth[x]});
            ASSERT_EQ(r4.get(), expect4) << "width " << w << (opaque ? ", opaque" : ", four planes");
        }
    }
}

TEST(PixelRows, EveryPlaneIsTakenOutOfItsPixels) {
    std::mt19937 random(3);
    for (int32_t w : widths())
        for (int32_t planes : {3, 4}) {
            const size_t n = static_cast<size_t>(w);
            const size_t size = static_cast<size_t>(planes);
            Bytes pixels = randomBytes(n * size, random);
            Exact ep(pixels);
            for (int32_t p = 0; p < planes; ++p) {
                Exact out(Bytes(n, 0));
                takePlane(out.bytes.get(), ep.bytes.get(), planes, p, w);
                Bytes expect;
                for (size_t x = 0; x < n; ++x) expect.push_back(pixels[x * size + static_cast<size_t>(p)]);
                ASSERT_EQ(out.get(), expect) << "width " << w << ", plane " << p << " of " << planes;
            }
        }
}
