// The packet choice below is part of the file format: hosts compare saved
// files byte for byte, so every branch keeps its exact order and conditions.
//
// The pending literal bytes always form one stretch of the row: from litStart
// up to and including the first byte of the current run (which is
// row[i - run] while position i is examined). They are therefore copied
// straight from the row when they are written, and the scratch buffer is
// never touched.
#include "codec/rle_encoder.h"

#include <string.h>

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
        memcpy(out, from, static_cast<size_t>(chunk));
        out += chunk;
        from += chunk;
        count -= chunk;
    }
    return out;
}

// First position at or after i whose byte is not value, or n.
inline int32_t runEnd(const uint8_t* row, int32_t i, int32_t n, uint8_t value) {
    uint64_t pattern = 0x0101010101010101ull * value;
    while (n - i >= 8) {
        uint64_t word;
        memcpy(&word, row + i, 8);
        if (word != pattern) break;
        i += 8;
    }
    while (i < n && row[i] == value) ++i;
    return i;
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
