// Moving samples between plane rows (one byte per sample) and rows of
// interleaved pixels of 3 or 4 bytes. The loader builds its pixel rows in
// place, so the pixel row itself holds the first planes on the way; each
// routine says which layout it takes. Widths are >= 0.
#ifndef CODEC_PIXEL_ROWS_H
#define CODEC_PIXEL_ROWS_H

#include <stdint.h>

// out[2x] = a[x], out[2x + 1] = b[x]. out overlaps neither a nor b.
void pairUp(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t width);

// 3-byte pixels from three planes: the first at row + 2 x width, the
// others in second and third. Pixel x goes to row[3x] .. row[3x + 2] and is
// written only over first-plane samples already taken, so the first plane
// may lie in the row it is built into.
void interleaveTriples(uint8_t* row, const uint8_t* second, const uint8_t* third, int32_t width);

// 4-byte pixels from the width pairs at row + 2 x width, the third byte
// from third[x] and the fourth from fourth[x], or the byte opaque where
// fourth is null. Each pixel is written only over pairs already taken, so
// the pairs may lie in the row they are built into.
void completeQuads(uint8_t* row, const uint8_t* third, const uint8_t* fourth, uint8_t opaque, int32_t width);

// out[x] = pixels[planes x x + p]: plane p of pixels of 3 or 4 bytes.
void takePlane(uint8_t* out, const uint8_t* pixels, int32_t planes, int32_t p, int32_t width);

#endif
