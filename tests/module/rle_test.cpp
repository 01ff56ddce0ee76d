// The run-length row encoder: its exact packet choice, and that every row
// comes back whole from its packets.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/rle_encoder.h"
#include "support/rle_reference.h"

using sgitest::decodePackets;
using sgitest::referenceEncode;

namespace {

using Bytes = std::vector<uint8_t>;

// "0A 0B" or "0A*127 0B": hexadecimal bytes, each optionally repeated.
Bytes hex(const std::string& text) {
    Bytes b;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        size_t star = word.find('*');
        unsigned long value = std::stoul(word.substr(0, star), nullptr, 16);
        unsigned long count = star == std::string::npos ? 1 : std::stoul(word.substr(star + 1));
        b.insert(b.end(), count, static_cast<uint8_t>(value));
    }
    return b;
}

std::string show(const Bytes& b) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size() && i < 64; ++i) {
        snprintf(buf, sizeof buf, "%02X ", b[i]);
        s += buf;
    }
    if (b.size() > 64) s += "... (" + std::to_string(b.size()) + " bytes)";
    return s;
}

// Encodes with buffers of exactly the promised sizes, so that a sanitizer
// sees any byte read past the row or written past 2 x n.
Bytes encode(const Bytes& row) {
    size_t n = row.size();
    std::unique_ptr<uint8_t[]> in(new uint8_t[n + 1]);
    std::unique_ptr<uint8_t[]> out(new uint8_t[2 * n + 1]);
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[n + 1]);
    std::copy(row.begin(), row.end(), in.get());
    int32_t k = encodeRleRow(n ? in.get() : nullptr, static_cast<int32_t>(n), n ? out.get() : nullptr,
                             n ? scratch.get() : nullptr);
    EXPECT_GE(k, 0);
    EXPECT_LE(static_cast<size_t>(k), 2 * n) << show(row);
    if (k < 0 || static_cast<size_t>(k) > 2 * n) return {};
    return Bytes(out.get(), out.get() + k);
}

}  // namespace

TEST(RleEncoder, ChoosesThePacketsOfTheFormat) {
    struct Case {
        const char* row;
        const char* packets;
    };
    const Case cases[] = {
        {"0A 0A 0A 0B", "03 0A 81 0B"},
        {"01 02 03 07 07 07", "83 01 02 03 03 07"},
        {"05 09 09 09 09", "01 05 04 09"},
        {"0A 0B 0B 0B 0C 0D 0D", "01 0A 03 0B 83 0C 0D 0D"},
        {"0A 0A 0B 0C 0C 0C", "83 0A 0A 0B 03 0C"},
        {"0A 0A 0B 0B 0B", "02 0A 03 0B"},
        {"0A 0A 0B 0B 0C 0C 0D", "87 0A 0A 0B 0B 0C 0C 0D"},
        {"0A 0B 0C 0C 0D", "85 0A 0B 0C 0C 0D"},
        {"0A 0A 0B", "83 0A 0A 0B"},
        {"0A 0B 0B 0C", "01 0A 83 0B 0B 0C"},
        {"0A 0B 0B 0A", "01 0A 83 0B 0B 0A"},
        {"42", "01 42"},
        {"0A 0B", "82 0A 0B"},
        {"0A 0A", "02 0A"},
        {"", ""},
        {"11*127 22", "7F 11 81 22"},
        {"11*128", "7F 11 81 11"},
        {"11*128 22", "7F 11 82 11 22"},
        {"11*129", "7F 11 02 11"},
        {"11*129 22 33", "7F 11 84 11 11 22 33"},
        {"11*130", "7F 11 03 11"},
        {"11*254 22", "7F 11 7F 11 81 22"},
        {"11*255 22", "7F 11 7F 11 82 11 22"},
    };
    for (const Case& c : cases) EXPECT_EQ(show(encode(hex(c.row))), show(hex(c.packets))) << c.row;

    Bytes noise(300);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i % 7);
    Bytes expect;
    expect.push_back(0xFF), expect.insert(expect.end(), noise.begin(), noise.begin() + 127);
    expect.push_back(0xFF), expect.insert(expect.end(), noise.begin() + 127, noise.begin() + 254);
    expect.push_back(0xAE), expect.insert(expect.end(), noise.begin() + 254, noise.end());
    EXPECT_EQ(encode(noise), expect);
}

TEST(RleEncoder, NegativeCountGivesNothing) {
    uint8_t byte = 0x42, out[2] = {0xEE, 0xEE}, scratch[1];
    EXPECT_EQ(encodeRleRow(&byte, -5, out, scratch), 0);
    EXPECT_EQ(out[0], 0xEE);
}

namespace {

// Every row: its packets decode to the row, stay within 2 x n, and are the
// ones the rules pick.
void checkRow(const Bytes& row) {
    Bytes packets = encode(row);
    Bytes samples;
    ASSERT_TRUE(decodePackets(packets, &samples)) << show(row);
    ASSERT_EQ(samples, row) << show(row) << "-> " << show(packets);
    ASSERT_EQ(show(packets), show(referenceEncode(row))) << show(row);
}

const int kEdgeLengths[] = {1, 2, 3, 4, 5, 125, 126, 127, 128, 129, 130, 253, 254, 255, 256, 257, 381, 382};

}  // namespace

TEST(RleEncoder, EveryShortRowOverThreeValues) {
    for (int n = 0; n <= 9; ++n) {
        int total = 1;
        for (int k = 0; k < n; ++k) total *= 3;
        for (int code = 0; code < total; ++code) {
            Bytes row(static_cast<size_t>(n));
            for (int k = 0, c = code; k < n; ++k, c /= 3) row[static_cast<size_t>(k)] = static_cast<uint8_t>(c % 3);
            checkRow(row);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(RleEncoder, RunsOfEdgeLengthsInEveryContext) {
    const Bytes contexts[] = {hex(""), hex("07"), hex("07 07"), hex("07 08"), hex("07 07 07"), hex("07 08 07 08 09"),
                              hex("05 05 06 06")};
    for (int length : kEdgeLengths)
        for (const Bytes& before : contexts)
            for (const Bytes& after : contexts) {
                Bytes row = before;
                row.insert(row.end(), static_cast<size_t>(length), 0x11);
                row.insert(row.end(), after.begin(), after.end());
                checkRow(row);
                // Two runs back to back, and a run, a pair, a run.
                Bytes two = row;
                two.insert(two.end(), static_cast<size_t>(length), 0x22);
                checkRow(two);
                Bytes pair = row;
                pair.insert(pair.end(), {0x33, 0x33});
                pair.insert(pair.end(), static_cast<size_t>(length), 0x11);
                checkRow(pair);
                if (HasFatalFailure()) return;
            }
}

// A literal stretch is skipped up to the next three equal bytes: put them,
// or a longer run, or a pair and then them, at every place of stretches of
// every length around the word and vector sizes of that skip, and near the
// ends of long rows, alone and behind a split run.
TEST(RleEncoder, RunsAtEveryPlaceOfALiteralStretch) {
    auto stretch = [](int n) {
        // Neighbours differ by 37: no two are equal.
        Bytes row(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) row[static_cast<size_t>(k)] = static_cast<uint8_t>(k * 37 + 11);
        return row;
    };
    struct Shape {
        int pairBefore, runLength;
    };
    const Shape shapes[] = {{0, 3}, {0, 4}, {0, 130}, {1, 3}, {1, 5}};
    std::vector<int> lengths;
    for (int n = 3; n <= 50; ++n) lengths.push_back(n);
    lengths.insert(lengths.end(), {127, 128, 300, 4096});
    for (int n : lengths) {
        std::vector<int> places;
        for (int p = 0; p + 3 <= n; ++p)
            if (n <= 300 || p < 40 || p > n - 40 || p % 127 < 2) places.push_back(p);
        for (int p : places)
            for (Shape s : shapes) {
                Bytes row = stretch(n);
                const size_t at = static_cast<size_t>(p);
                const uint8_t v = row[at];
                for (size_t k = at; k < at + static_cast<size_t>(s.runLength) && k < row.size(); ++k) row[k] = v;
                if (s.pairBefore && p >= 3) row[at - 2] = row[at - 3];
                checkRow(row);
                // The same behind a run split at 127 that leaves one byte over.
                Bytes behind(128 + row.size(), 0xEE);
                std::copy(row.begin(), row.end(), behind.begin() + 128);
                checkRow(behind);
                if (HasFatalFailure()) return;
            }
    }
}

TEST(RleEncoder, AlternationsAndNoise) {
    std::mt19937 random(1234);
    auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
    // Repeating patterns of every short period.
    const char* patterns[] = {"01 02", "01 01 02", "01 02 02", "01 01 02 02", "01 01 01 02", "01 02 03", "01 01 02 03 03"};
    for (const char* pattern : patterns) {
        Bytes unit = hex(pattern);
        for (int n = 0; n <= 400; n += 1 + n / 16) {
            Bytes row;
            for (int k = 0; k < n; ++k) row.push_back(unit[static_cast<size_t>(k) % unit.size()]);
            checkRow(row);
            if (HasFatalFailure()) return;
        }
    }
    // Noise over small and full alphabets, and rows stitched from runs of
    // edge lengths, pairs and single bytes.
    for (int round = 0; round < 3000; ++round) {
        Bytes row;
        int n = pick(420);
        if (round % 2 == 0) {
            static const int alphabets[] = {2, 3, 4, 256};
            int alphabet = alphabets[pick(4)];
            for (int k = 0; k < n; ++k) row.push_back(static_cast<uint8_t>(pick(alphabet)));
        } else {
            while (static_cast<int>(row.size()) < n) {
                int length = pick(3) == 0 ? kEdgeLengths[pick(sizeof kEdgeLengths / sizeof kEdgeLengths[0])] : 1 + pick(3);
                row.insert(row.end(), static_cast<size_t>(length), static_cast<uint8_t>(pick(3)));
            }
        }
        checkRow(row);
        if (HasFatalFailure()) return;
    }
}
