// The bytes of one run-length packet (at most 127) copied or filled inline:
// a call to memcpy or memset, or the string instruction a compiler puts in
// their place, costs more than so few bytes. Exactly n bytes are written, in
// pieces of fixed size of which the last one overlaps the one before.
#ifndef CODEC_PACKET_BYTES_H
#define CODEC_PACKET_BYTES_H

#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline void copyPacket(uint8_t* to, const uint8_t* from, uint32_t n) {
    if (n >= 16) {
#if defined(__SSE2__)
        for (uint32_t k = 0; k + 16 < n; k += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
#else
        memcpy(to, from, n);
#endif
    } else if (n >= 8) {
        uint64_t head, tail;
        memcpy(&head, from, 8);
        memcpy(&tail, from + n - 8, 8);
        memcpy(to, &head, 8);
        memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        memcpy(&head, from, 4);
        memcpy(&tail, from + n - 4, 4);
        memcpy(to, &head, 4);
        memcpy(to + n - 4, &tail, 4);
    } else {
        for (uint32_t k = 0; k < n; ++k) to[k] = from[k];
    }
}

inline void fillPacket(uint8_t* to, uint8_t value, uint32_t n) {
    if (n >= 16) {
#if defined(__SSE2__)
        const __m128i v = _mm_set1_epi8(static_cast<char>(value));
        for (uint32_t k = 0; k + 16 < n; k += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), v);
#else
        memset(to, value, n);
#endif
    } else if (n >= 8) {
        const uint64_t v = 0x0101010101010101ull * value;
        memcpy(to, &v, 8);
        memcpy(to + n - 8, &v, 8);
    } else if (n >= 4) {
        const uint32_t v = 0x01010101u * value;
        memcpy(to, &v, 4);
        memcpy(to + n - 4, &v, 4);
    } else {
        for (uint32_t k = 0; k < n; ++k) to[k] = value;
    }
}

// The same in whole pieces, for the middle of a row, where what lies beyond
// the packet is overwritten by the packets after it: 64 bytes, and 64 more
// for a packet longer than that, copied or filled. A loop over the length
// would branch on it, and photographs make the length unpredictable; most
// packets are shorter than 64. At most 128 bytes are read and written.
inline void copy32(uint8_t* to, const uint8_t* from) {
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), b);
#else
    memcpy(to, from, 32);
#endif
}

inline void copyPacketOver(uint8_t* to, const uint8_t* from, uint32_t n) {
    copy32(to, from);
    copy32(to + 32, from + 32);
    if (n > 64) {
        copy32(to + 64, from + 64);
        copy32(to + 96, from + 96);
    }
}

inline void fillPacketOver(uint8_t* to, uint8_t value, uint32_t n) {
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    for (uint32_t k = 0; k < 64; k += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), v);
    if (n > 64)
        for (uint32_t k = 64; k < 128; k += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), v);
#else
    const uint64_t v = 0x0101010101010101ull * value;
    const uint32_t end = n > 64 ? 128 : 64;
    for (uint32_t k = 0; k < end; k += 8) memcpy(to + k, &v, 8);
#endif
}

#endif
