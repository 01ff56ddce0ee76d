/*
 * Prints the host's text on the two standard streams and makes names fit to show there. printOut
 * and printError share print, which tries the console first and otherwise writes the bytes as they
 * are. quotedName builds its quoted form only when it meets a control character.
 */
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

namespace {

// C0 controls, DEL, and the C1 controls as UTF-8 encodes them (U+0080 to
// U+009F), which terminals take as commands too. At is the first byte;
// *bytes gets the control's length.
bool controlAt(const std::string& text, size_t at, size_t* bytes) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    *bytes = 1;
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && at + 1 < text.size()) {
        const unsigned char next = static_cast<unsigned char>(text[at + 1]);
        *bytes = 2;
        return next >= 0x80 && next <= 0x9f;
    }
    return false;
}

}  // namespace

std::string quotedName(const std::string& name) {
    bool plain = true;
    for (size_t at = 0, n = 0; plain && at < name.size(); at += n) plain = !controlAt(name, at, &n);
    if (plain) return name;
    std::string quoted = "$'";
    for (size_t at = 0, n = 0; at < name.size(); at += n) {
        if (!controlAt(name, at, &n)) {
            // controlAt may have left n at 2 for a printable pair such as c2 a9; one byte is
            // copied each turn.
            n = 1;
            const char c = name[at];
            if (c == '\\' || c == '\'') quoted += '\\';
            quoted += c;
            continue;
        }
        const char c = name[at];
        // These seven codes are consecutive: a newline, 10, less 7 picks index 3, the n.
        if (n == 1 && c >= '\a' && c <= '\r') {
            quoted += '\\';
            quoted += "abtnvfr"[c - '\a'];
            continue;
        }
        // Always three digits, so that a digit following in the name is not read into the escape:
        // ESC becomes \033, U+0085 \302\205.
        for (size_t i = 0; i < n; ++i) quoted += formatted("\\%03o", static_cast<unsigned char>(name[at + i]));
    }
    return quoted + "'";
}

void printOut(const std::string& text) { print(stdout, text); }

void printError(const std::string& text) { print(stderr, text); }

std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first pass only measures, and uses up args; the second needs the copy. A negative n, a
    // format error, gives an empty string.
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
