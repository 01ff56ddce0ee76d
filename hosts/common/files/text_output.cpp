#include "hosts/common/files/text_output.h"

#include <stdarg.h>
#include <stdio.h>

#include <vector>

#include "hosts/common/files/system_files.h"

namespace sgihost {

namespace {

void print(FILE* stream, const std::string& text) {
    if (!writeToConsole(stream, text)) fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

void printOut(const std::string& text) { print(stdout, text); }

void printError(const std::string& text) { print(stderr, text); }

std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

}  // namespace sgihost
