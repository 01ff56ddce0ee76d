/*
 * Writes any bytes as a quoted JSON string in one pass from the left. ASCII is copied or escaped
 * at once; for a byte from 0x80 up, sequenceLength decides whether a whole UTF-8 sequence is
 * copied or that single byte is escaped.
 */
#include "hosts/sgihost/commands/json_text.h"

#include <stdio.h>

namespace sgihost {

namespace {

// The length of the valid UTF-8 sequence that starts at s[i] (2 to 4
// bytes), or 0 when none does.
size_t sequenceLength(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF only continue a sequence, so
    // they all end at the 0 below.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;   // no overlong forms
        if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is refused before its missing bytes are read.
    if (i + n > s.size()) return 0;
    const unsigned char second = static_cast<unsigned char>(s[i + 1]);
    if (second < low || second > high) return 0;
    for (size_t k = 2; k < n; ++k) {
        const unsigned char next = static_cast<unsigned char>(s[i + k]);
        if (next < 0x80 || next > 0xBF) return 0;
    }
    return n;
}

}  // namespace

std::string jsonString(const std::string& bytes) {
    std::string out = "\"";
    char escaped[8];
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (size_t n = sequenceLength(bytes, i)) {
            out.append(bytes, i, n);
            i += n;
        } else {
            snprintf(escaped, sizeof escaped, "\\udc%02x", c);
            out += escaped;
            ++i;
        }
    }
    return out + "\"";
}

}  // namespace sgihost
