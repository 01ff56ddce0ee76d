// The run-length packets in their plainest form, for checking the codec
// against: a decoder that takes the packets as the file format defines them,
// and an encoder that applies its packet-choosing rules one by one, with a
// literal buffer of its own, exactly as they are written down.
#ifndef TESTS_SUPPORT_RLE_REFERENCE_H
#define TESTS_SUPPORT_RLE_REFERENCE_H

#include <stdint.h>

#include <algorithm>
#include <vector>

namespace sgitest {

// Expands packet data; false when a packet runs past the end of the data.
// A count byte with the top bit set is followed by that many literal
// samples, any other by one sample repeated that many times; a count of 0
// gives nothing and ends nothing.
inline bool decodePackets(const std::vector<uint8_t>& data, std::vector<uint8_t>* samples) {
    samples->clear();
    size_t i = 0;
    while (i < data.size()) {
        uint8_t c = data[i];
        size_t n = c & 0x7Fu;
        if (c & 0x80u) {
            if (data.size() - i - 1 < n) return false;
            samples->insert(samples->end(), data.begin() + static_cast<long>(i) + 1,
                            data.begin() + static_cast<long>(i + 1 + n));
            i += 1 + n;
        } else {
            if (data.size() - i < 2) return false;
            samples->insert(samples->end(), n, data[i + 1]);
            i += 2;
        }
    }
    return true;
}

inline std::vector<uint8_t> referenceEncode(const std::vector<uint8_t>& b) {
    const int n = static_cast<int>(b.size());
    // A position past the row holds no byte: it equals nothing.
    auto at = [&](int k) { return k < n ? static_cast<int>(b[static_cast<size_t>(k)]) : -1; };
    std::vector<uint8_t> out, lit;
    int run = 1;
    auto emit = [&](int c, int v) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(v));
    };
    auto flush = [&] {
        size_t k = 0;
        while (k < lit.size()) {
            size_t c = std::min<size_t>(127, lit.size() - k);
            out.push_back(static_cast<uint8_t>(0x80 + c));
            out.insert(out.end(), lit.begin() + static_cast<long>(k), lit.begin() + static_cast<long>(k + c));
            k += c;
        }
        lit.clear();
    };
    auto append = [&](int k) { lit.push_back(static_cast<uint8_t>(at(k))); };
    auto pairRule = [&](int i) {
        if (run == 2) {
            if (lit.empty()) append(i - 2);
            append(i - 1);
            append(i);
            run = 1;
        } else {
            append(i);
        }
    };
    for (int i = 1; i < n; ++i) {
        if (at(i) == at(i - 1)) {
            if (run == 127) {
                emit(127, at(i - 1));
                run = 0;
                if (at(i + 1) != at(i)) append(i);
            }
            run += 1;
            continue;
        }
        if (i == 1) {
            if (at(2) == at(1)) {
                emit(1, at(0));
            } else {
                append(0);
                append(1);
            }
        } else if (i == n - 2 || i == n - 1) {
            pairRule(i);
        } else if (at(i + 1) == at(i) && at(i + 2) == at(i)) {
            if (!lit.empty()) {
                if (run == 2) append(i - 1);
                flush();
                run = 1;
            }
        } else {
            pairRule(i);
        }
        if (run > 2 || (run == 2 && lit.empty())) {
            emit(run, at(i - 1));
            run = 1;
        }
    }
    if (n >= 1) {
        if (!lit.empty()) {
            if (run == 2) append(n - 1);
            flush();
        } else {
            emit(run, at(n - 1));
        }
    }
    return out;
}

}  // namespace sgitest

#endif
