// The module's one table of result codes, and the host's format ids: both
// sides of the boundary use these names (the host's words for each code
// stand beside their names in the host's own table).
#ifndef HOST_RESULTS_H
#define HOST_RESULTS_H

#include <stdint.h>

enum : int32_t {
    RESULT_OK = 1,
    RESULT_SHORT_HEADER = 0,
    RESULT_NO_MEMORY = -1,
    RESULT_WRITE_FAILED = -5,
    RESULT_READ_FAILED = -7,
    RESULT_NO_FILE_NAME = -8,
    RESULT_BAD_FORMAT = -9,
    RESULT_OPEN_FAILED = -10,
    RESULT_CREATE_FAILED = -14,
    RESULT_BAD_BITS_PER_PIXEL = -27,
    RESULT_HOTKEY_NOT_SET = -312,
    RESULT_HOTKEY_WINDOW_FAILED = -313,
};

enum : int32_t {
    SGI_FORMAT_PLAIN = 142,
    SGI_FORMAT_RLE = 143,
};

#endif
