// The run-length packet decoder alone, with a plain loop of its own, so that
// it runs where Google Benchmark does not: in the Windows builds, under
// Wine, as well as natively. Rows of 4096 samples of three kinds
// (photo-like: smooth with grain; flat: long runs; noise), encoded by the
// module's encoder, are decoded again and again; prints the samples
// decoded per second for each kind, the median of several rounds.
//
//   decode_bench [ROUNDS]
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "codec/loader.h"
#include "codec/rle_encoder.h"

namespace {

constexpr int kWidth = 4096;
constexpr int kRows = 256;

struct Random {
    uint32_t state;
    uint32_t below(uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    }
};

std::vector<uint8_t> drawRow(int kind, Random& random) {
    std::vector<uint8_t> row(kWidth);
    int v = static_cast<int>(random.below(256));
    for (int x = 0; x < kWidth; ++x) {
        if (kind == 0) {  // smooth, with a little grain: few runs of three
            v += static_cast<int>(random.below(7)) - 3;
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            row[x] = static_cast<uint8_t>(v + random.below(3));
        } else if (kind == 1) {  // long runs of a few values
            if (random.below(300) == 0) v = static_cast<int>(random.below(256));
            row[x] = static_cast<uint8_t>(v);
        } else {
            row[x] = static_cast<uint8_t>(random.below(256));
        }
    }
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 7;
    const char* const kinds[] = {"photo", "flat", "noise"};
    for (int kind = 0; kind < 3; ++kind) {
        Random random{static_cast<uint32_t>(17 + kind)};
        std::vector<std::vector<uint8_t>> packets;
        std::vector<uint8_t> scratch(kWidth), encoded(2 * kWidth + 2);
        for (int r = 0; r < kRows; ++r) {
            std::vector<uint8_t> row = drawRow(kind, random);
            int32_t n = encodeRleRow(row.data(), kWidth, encoded.data(), scratch.data());
            packets.emplace_back(encoded.begin(), encoded.begin() + n);
        }
        std::vector<uint8_t> out(2 * kWidth);
        std::vector<double> rates;
        uint32_t check = 0;
        for (int round = 0; round < rounds; ++round) {
            const int repeats = 40;
            auto start = std::chrono::steady_clock::now();
            for (int k = 0; k < repeats; ++k)
                for (const std::vector<uint8_t>& p : packets) {
                    check += static_cast<uint32_t>(
                        decodeRleRow(p.data(), static_cast<uint32_t>(p.size()), out.data(), kWidth));
                    check += out[kWidth / 2];
                }
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            rates.push_back(static_cast<double>(repeats) * kRows * kWidth / seconds / 1e9);
        }
        std::sort(rates.begin(), rates.end());
        printf("decodeRleRow/%s: %.2f G samples/s (check %u)\n", kinds[kind], rates[rates.size() / 2], check);
    }
    return 0;
}
