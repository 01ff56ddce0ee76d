// Each routine has a plain loop, which also finishes the last pixels, and on
// x86 a vector loop of 16 pixels a step for processors with SSSE3, chosen
// at run time: the module must also run on processors without it.
#include "codec/pixel_rows.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PIXEL_ROWS_SSSE3 1
#include <tmmintrin.h>
#endif

namespace {

void pairUpFrom(int32_t x, uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t width) {
    for (; x < width; ++x) {
        out[2 * x] = a[x];
        out[2 * x + 1] = b[x];
    }
}

// Forward, pixel by pixel: pixel x is written at 3x .. 3x + 2, below the
// first-plane sample of pixel x + 1 at 2 width + x + 1.
void interleaveTriplesFrom(int32_t x, uint8_t* row, const uint8_t* second, const uint8_t* third, int32_t width) {
    const uint8_t* first = row + 2 * width;
    for (; x < width; ++x) {
        const uint8_t a = first[x];
        row[3 * x] = a;
        row[3 * x + 1] = second[x];
        row[3 * x + 2] = third[x];
    }
}

void completeQuadsFrom(int32_t x, uint8_t* row, const uint8_t* third, const uint8_t* fourth, uint8_t opaque,
                       int32_t width) {
    const uint8_t* pairs = row + 2 * width;
    for (; x < width; ++x) {
        const uint8_t a = pairs[2 * x], b = pairs[2 * x + 1];
        row[4 * x] = a;
        row[4 * x + 1] = b;
        row[4 * x + 2] = third[x];
        row[4 * x + 3] = fourth ? fourth[x] : opaque;
    }
}

void takePlaneFrom(int32_t x, uint8_t* out, const uint8_t* pixels, int32_t planes, int32_t p, int32_t width) {
    const uint8_t* from = pixels + p;
    if (planes == 3) {
        for (; x < width; ++x) out[x] = from[3 * x];
    } else {
        for (; x < width; ++x) out[x] = from[4 * x];
    }
}

#if defined(PIXEL_ROWS_SSSE3)

struct ByteMask {
    int8_t byte[16];
};

// Byte i of output vector `block` (counting 16-byte vectors of 3-byte
// pixels) as a shuffle of the 16 samples of plane `source`. -128 gives 0.
constexpr ByteMask tripleMask(int block, int source) {
    ByteMask m{};
    for (int i = 0; i < 16; ++i) {
        const int j = 16 * block + i;
        m.byte[i] = static_cast<int8_t>(j % 3 == source ? j / 3 : -128);
    }
    return m;
}

// Output byte i (pixel i) from input vector `source` of 16 pixels of
// `planes` bytes: the byte planes x i + p where it lies in that vector.
constexpr ByteMask planeMask(int planes, int p, int source) {
    ByteMask m{};
    for (int i = 0; i < 16; ++i) {
        const int at = planes * i + p;
        m.byte[i] = static_cast<int8_t>(at / 16 == source ? at % 16 : -128);
    }
    return m;
}

constexpr ByteMask kTriple[3][3] = {
    {tripleMask(0, 0), tripleMask(0, 1), tripleMask(0, 2)},
    {tripleMask(1, 0), tripleMask(1, 1), tripleMask(1, 2)},
    {tripleMask(2, 0), tripleMask(2, 1), tripleMask(2, 2)},
};

constexpr ByteMask kPlane3[3][3] = {
    {planeMask(3, 0, 0), planeMask(3, 0, 1), planeMask(3, 0, 2)},
    {planeMask(3, 1, 0), planeMask(3, 1, 1), planeMask(3, 1, 2)},
    {planeMask(3, 2, 0), planeMask(3, 2, 1), planeMask(3, 2, 2)},
};

constexpr ByteMask kPlane4[4][4] = {
    {planeMask(4, 0, 0), planeMask(4, 0, 1), planeMask(4, 0, 2), planeMask(4, 0, 3)},
    {planeMask(4, 1, 0), planeMask(4, 1, 1), planeMask(4, 1, 2), planeMask(4, 1, 3)},
    {planeMask(4, 2, 0), planeMask(4, 2, 1), planeMask(4, 2, 2), planeMask(4, 2, 3)},
    {planeMask(4, 3, 0), planeMask(4, 3, 1), planeMask(4, 3, 2), planeMask(4, 3, 3)},
};

#define SSSE3_KERNEL __attribute__((target("ssse3")))

SSSE3_KERNEL inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
SSSE3_KERNEL inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
SSSE3_KERNEL inline __m128i mask(const ByteMask& m) { return load(reinterpret_cast<const uint8_t*>(m.byte)); }
SSSE3_KERNEL inline __m128i shuffle(__m128i v, const ByteMask& m) { return _mm_shuffle_epi8(v, mask(m)); }

SSSE3_KERNEL int32_t pairUpSsse3(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t width) {
    int32_t x = 0;
    for (; width - x >= 16; x += 16) {
        const __m128i va = load(a + x), vb = load(b + x);
        store(out + 2 * x, _mm_unpacklo_epi8(va, vb));
        store(out + 2 * x + 16, _mm_unpackhi_epi8(va, vb));
    }
    return x;
}

// A step reads the first-plane samples of pixels x .. x + 15 and the 48
// bytes it writes end at 3x + 48 <= 2 width + x + 16, where the samples of
// the next step begin.
SSSE3_KERNEL int32_t interleaveTriplesSsse3(uint8_t* row, const uint8_t* second, const uint8_t* third,
                                            int32_t width) {
    const uint8_t* first = row + 2 * width;
    int32_t x = 0;
    for (; width - x >= 16; x += 16) {
        const __m128i a = load(first + x), b = load(second + x), c = load(third + x);
        for (int k = 0; k < 3; ++k)
            store(row + 3 * x + 16 * k, _mm_or_si128(_mm_or_si128(shuffle(a, kTriple[k][0]), shuffle(b, kTriple[k][1])),
                                                     shuffle(c, kTriple[k][2])));
    }
    return x;
}

// The 64 bytes a step writes end at 4x + 64 <= 2 width + 2x + 32, where the
// pairs of the next step begin.
SSSE3_KERNEL int32_t completeQuadsSsse3(uint8_t* row, const uint8_t* third, const uint8_t* fourth, uint8_t opaque,
                                        int32_t width) {
    const uint8_t* pairs = row + 2 * width;
    const __m128i constant = _mm_set1_epi8(static_cast<char>(opaque));
    int32_t x = 0;
    for (; width - x >= 16; x += 16) {
        const __m128i ab0 = load(pairs + 2 * x), ab1 = load(pairs + 2 * x + 16), c = load(third + x);
        const __m128i f = fourth ? load(fourth + x) : constant;
        const __m128i cf0 = _mm_unpacklo_epi8(c, f), cf1 = _mm_unpackhi_epi8(c, f);
        store(row + 4 * x, _mm_unpacklo_epi16(ab0, cf0));
        store(row + 4 * x + 16, _mm_unpackhi_epi16(ab0, cf0));
        store(row + 4 * x + 32, _mm_unpacklo_epi16(ab1, cf1));
        store(row + 4 * x + 48, _mm_unpackhi_epi16(ab1, cf1));
    }
    return x;
}

SSSE3_KERNEL int32_t takePlaneSsse3(uint8_t* out, const uint8_t* pixels, int32_t planes, int32_t p, int32_t width) {
    int32_t x = 0;
    if (planes == 3) {
        const ByteMask* m = kPlane3[p];
        for (; width - x >= 16; x += 16) {
            const uint8_t* from = pixels + 3 * x;
            const __m128i v = _mm_or_si128(_mm_or_si128(shuffle(load(from), m[0]), shuffle(load(from + 16), m[1])),
                                           shuffle(load(from + 32), m[2]));
            store(out + x, v);
        }
    } else {
        const ByteMask* m = kPlane4[p];
        for (; width - x >= 16; x += 16) {
            const uint8_t* from = pixels + 4 * x;
            const __m128i low = _mm_or_si128(shuffle(load(from), m[0]), shuffle(load(from + 16), m[1]));
            const __m128i high = _mm_or_si128(shuffle(load(from + 32), m[2]), shuffle(load(from + 48), m[3]));
            store(out + x, _mm_or_si128(low, high));
        }
    }
    return x;
}

bool haveSsse3() {
    static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    return have;
}

#endif

}  // namespace

void pairUp(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t width) {
    int32_t x = 0;
#if defined(PIXEL_ROWS_SSSE3)
    if (haveSsse3()) x = pairUpSsse3(out, a, b, width);
#endif
    pairUpFrom(x, out, a, b, width);
}

void interleaveTriples(uint8_t* row, const uint8_t* second, const uint8_t* third, int32_t width) {
    int32_t x = 0;
#if defined(PIXEL_ROWS_SSSE3)
    if (haveSsse3()) x = interleaveTriplesSsse3(row, second, third, width);
#endif
    interleaveTriplesFrom(x, row, second, third, width);
}

void completeQuads(uint8_t* row, const uint8_t* third, const uint8_t* fourth, uint8_t opaque, int32_t width) {
    int32_t x = 0;
#if defined(PIXEL_ROWS_SSSE3)
    if (haveSsse3()) x = completeQuadsSsse3(row, third, fourth, opaque, width);
#endif
    completeQuadsFrom(x, row, third, fourth, opaque, width);
}

void takePlane(uint8_t* out, const uint8_t* pixels, int32_t planes, int32_t p, int32_t width) {
    int32_t x = 0;
#if defined(PIXEL_ROWS_SSSE3)
    if (haveSsse3()) x = takePlaneSsse3(out, pixels, planes, p, width);
#endif
    takePlaneFrom(x, out, pixels, planes, p, width);
}
