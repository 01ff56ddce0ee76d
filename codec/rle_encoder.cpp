// The packet choice below is part of the file format: hosts compare saved
// files byte for byte, so every branch keeps its exact order and conditions.
//
// The pending literal bytes always form one stretch of the row: from litStart
// up to and including the first byte of the current run (which is
// row[i - run] while position i is examined). They are therefore copied
// straight from the row when they are written, and the scratch buffer is
// never touched.
//
// While literals are pending, every byte joins them until the next place
// where three equal bytes begin: the rules only ever look at the run count
// there (a pair just travels along), and the count is 1 afterwards either
// way. So the encoder jumps from one such place to the next instead of
// walking the literal stretch byte by byte.
#include "codec/rle_encoder.h"

#include <string.h>

#include "codec/packet_bytes.h"

namespace {

constexpr int32_t RUN_MAX = 127;
constexpr int32_t NO_LITERALS = -1;

inline uint8_t* putRun(uint8_t* out, int32_t count, uint8_t value) {
    out[0] = static_cast<uint8_t>(count);
    out[1] = value;
    return out + 2;
}

inline uint8_t* putLiterals(uint8_t* out, const uint8_t* from, int32_t count) {
    while (count > 0) {
        int32_t chunk = count < RUN_MAX ? count : RUN_MAX;
        *out++ = static_cast<uint8_t>(0x80 + chunk);
        copyPacket(out, from, static_cast<uint32_t>(chunk));
        out += chunk;
        from += chunk;
        count -= chunk;
    }
    return out;
}

// First position at or after i whose byte is not value, or n.
inline int32_t runEnd(const uint8_t* row, int32_t i, int32_t n, uint8_t value) {
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    while (n - i >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const unsigned other = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, v))) ^ 0xFFFFu;
        if (other) return i + __builtin_ctz(other);
        i += 16;
    }
#endif
    const uint64_t pattern = 0x0101010101010101ull * value;
    while (n - i >= 8) {
        uint64_t word;
        memcpy(&word, row + i, 8);
        word ^= pattern;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (word) return i + static_cast<int32_t>(__builtin_ctzll(word) >> 3);
#else
        if (word) break;
#endif
        i += 8;
    }
    while (i < n && row[i] == value) ++i;
    return i;
}

// First position k at or after i where row[k], row[k + 1] and row[k + 2] are
// equal, or n when there is none.
inline int32_t tripleFrom(const uint8_t* row, int32_t i, int32_t n) {
#if defined(__SSE2__)
    while (n - i >= 18) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 1));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 2));
        int mask = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c)));
        if (mask) return i + __builtin_ctz(static_cast<unsigned>(mask));
        i += 16;
    }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (n - i >= 10) {
        uint64_t a, b, c;
        memcpy(&a, row + i, 8);
        memcpy(&b, row + i + 1, 8);
        memcpy(&c, row + i + 2, 8);
        // A zero byte where a triple begins. The lowest flag of the zero test
        // is exact; only flags above a zero byte can be false.
        uint64_t d = (a ^ b) | (b ^ c);
        uint64_t zero = (d - 0x0101010101010101ull) & ~d & 0x8080808080808080ull;
        if (zero) return i + static_cast<int32_t>(__builtin_ctzll(zero) >> 3);
        i += 8;
    }
#endif
    for (; n - i >= 3; ++i)
        if (row[i] == row[i + 1] && row[i + 1] == row[i + 2]) return i;
    return n;
}

}  // namespace

int32_t encodeRleRow(const uint8_t* row, int32_t n, uint8_t* out, uint8_t* scratch) {
    (void)scratch;
    if (n <= 0) return 0;
    uint8_t* o = out;
    int32_t run = 1;
    int32_t litStart = NO_LITERALS;
    int32_t i = 1;
    while (i < n) {
        if (litStart != NO_LITERALS) {
            // The triple's first byte differs from the one before it (else the
            // triple would begin earlier, and the literals would have been
            // written there), so it is handled as a run ahead in the middle
            // of the row: the literals go out and the run starts afresh.
            int32_t k = tripleFrom(row, i, n);
            if (k == n) break;
            o = putLiterals(o, row + litStart, k - litStart);
            litStart = NO_LITERALS;
            run = 1;
            i = k + 1;
            continue;
        }
        uint8_t previous = row[i - 1];
        if (row[i] == previous) {
            // The whole stretch of equal bytes at once: a run packet of 127
            // each time the count would pass 127, the count starting again
            // at the next byte.
            int32_t end = runEnd(row, i + 1, n, previous);
            int32_t total = run + (end - i);
            if (total > RUN_MAX) {
                int32_t full = (total - 1) / RUN_MAX;
                for (int32_t k = 0; k < full; ++k) o = putRun(o, RUN_MAX, previous);
                total -= full * RUN_MAX;
                // Cut on the stretch's last byte: that byte is left alone
                // and becomes a literal.
                if (total == 1) litStart = end - 1;
            }
            run = total;
            i = end;
            continue;
        }
        uint8_t current = row[i];
        bool pairRule = false;
        if (i == 1) {
            if (n > 2 && row[2] == current) {
                o = putRun(o, 1, previous);
            } else {
                litStart = 0;
            }
        } else if (i >= n - 2) {
            pairRule = true;
        } else if (row[i + 1] == current && row[i + 2] == current) {
            if (litStart != NO_LITERALS) {
                // A pending pair joins the literals ahead of the new run.
                o = putLiterals(o, row + litStart, i - litStart);
                litStart = NO_LITERALS;
                run = 1;
            }
        } else {
            pairRule = true;
        }
        if (pairRule) {
            if (litStart == NO_LITERALS) litStart = run == 2 ? i - 2 : i;
            if (run == 2) run = 1;
        }
        if (run > 2 || (run == 2 && litStart == NO_LITERALS)) {
            o = putRun(o, run, previous);
            run = 1;
        }
        ++i;
    }
    if (litStart != NO_LITERALS)
        o = putLiterals(o, row + litStart, n - litStart);
    else
        o = putRun(o, run, row[n - 1]);
    return static_cast<int32_t>(o - out);
}
