// Packs one row of one plane into SGI run-length packets.
#ifndef CODEC_RLE_ENCODER_H
#define CODEC_RLE_ENCODER_H

#include <stdint.h>

// Writes at most 2 x n bytes to out; scratch holds n bytes of pending
// literals. Returns the number of bytes written. Never allocates or fails.
int32_t encodeRleRow(const uint8_t* row, int32_t n, uint8_t* out, uint8_t* scratch);

#endif
