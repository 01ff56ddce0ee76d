// Text for the user, on standard output and standard error. The host's text
// is UTF-8, as its names are: a file or a pipe gets those bytes, a Windows
// console the characters they stand for (system_files.h), so that a name
// of any script reads as it was typed.
#ifndef HOSTS_COMMON_FILES_TEXT_OUTPUT_H
#define HOSTS_COMMON_FILES_TEXT_OUTPUT_H

#include <string>

namespace sgihost {

// A name as the user is shown it in plain text: as it is, unless it holds
// control characters (a newline would forge a line of its own, an escape
// sequence would reach the terminal), which quote it as a POSIX shell
// takes it back and as coreutils show such names: $'fake\nok.sgi'.
// (--json output escapes names its own way.)
std::string quotedName(const std::string& name);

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
