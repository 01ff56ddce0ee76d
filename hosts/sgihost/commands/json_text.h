// JSON strings of any bytes. A file name need not be UTF-8; each byte of it
// that is not part of valid UTF-8 is written as \udcXX, the lone surrogate
// U+DC80 + (byte - 0x80), as Python's "surrogateescape" reads and writes
// names: the output stays valid JSON text and the bytes can be had back.
#ifndef SGIHOST_COMMANDS_JSON_TEXT_H
#define SGIHOST_COMMANDS_JSON_TEXT_H

#include <string>

namespace sgihost {

std::string jsonString(const std::string& bytes);

}  // namespace sgihost

#endif
