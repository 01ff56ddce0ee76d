// Text for the user, on standard output and standard error. The host's text
// is UTF-8, as its names are: a file or a pipe gets those bytes, a Windows
// console the characters they stand for (system_files.h), so that a name
// of any script reads as it was typed.
#ifndef SGIHOST_FILES_TEXT_OUTPUT_H
#define SGIHOST_FILES_TEXT_OUTPUT_H

#include <string>

namespace sgihost {

void printOut(const std::string& text);
void printError(const std::string& text);

// printf's text, as a string. (The C99 printf of every build: GCC names
// it gnu_printf, where plain printf would mean Microsoft's on Windows.)
std::string formatted(const char* format, ...)
#if defined(__clang__)
    __attribute__((format(printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(gnu_printf, 1, 2)))
#endif
    ;

}  // namespace sgihost

#endif
