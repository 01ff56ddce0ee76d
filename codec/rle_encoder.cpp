// placeholder until the encoder lands
#include "codec/rle_encoder.h"

int32_t encodeRleRow(const uint8_t*, int32_t, uint8_t*, uint8_t*) { return 0; }
