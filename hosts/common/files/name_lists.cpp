#include "hosts/common/files/name_lists.h"

#include <stdint.h>
#include <stdio.h>

#include "hosts/common/files/system_files.h"

namespace sgihost {

namespace {

void appendUtf8(uint32_t c, std::string* out) {
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xc0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xe0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        *out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        *out += static_cast<char>(0xf0 | (c >> 18));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        *out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// UTF-8 of UTF-16 bytes after their byte-order mark; false (with *why)
// where they are not UTF-16: an odd count, or a surrogate without its pair.
bool utf8OfUtf16(const std::string& bytes, bool bigEndian, std::string* text, std::string* why) {
    if (bytes.size() % 2) {
        *why = "ends inside a UTF-16 character";
        return false;
    }
    auto unitAt = [&](size_t at) {
        const unsigned a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (size_t at = 2; at < bytes.size(); at += 2) {
        uint32_t c = unitAt(at);
        if (c >= 0xd800 && c <= 0xdfff) {
            const uint32_t low = at + 3 < bytes.size() ? unitAt(at + 2) : 0;
            if (c > 0xdbff || low < 0xdc00 || low > 0xdfff) {
                *why = "holds a UTF-16 surrogate without its pair";
                return false;
            }
            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
            at += 2;
        }
        appendUtf8(c, text);
    }
    return true;
}

// The list's text as UTF-8, as Windows' tools write lists too: a UTF-8
// byte-order mark (Notepad's "UTF-8 with BOM", PowerShell 7) is dropped,
// and UTF-16 with its mark (Notepad's "Unicode", PowerShell 5's >) is
// read as the characters it holds. Lists without a mark are taken as
// they are, bytes of any encoding, as names are.
bool listText(std::string* bytes, std::string* why) {
    const auto starts = [bytes](const char* mark, size_t n) { return bytes->compare(0, n, mark, n) == 0; };
    if (starts("\xef\xbb\xbf", 3)) {
        bytes->erase(0, 3);
        return true;
    }
    const bool little = starts("\xff\xfe", 2), big = starts("\xfe\xff", 2);
    if (!little && !big) return true;
    std::string text;
    if (!utf8OfUtf16(*bytes, big, &text, why)) return false;
    *bytes = std::move(text);
    return true;
}

}  // namespace

ListRead readNameList(const std::string& list, bool nul, std::vector<std::string>* names, IoResult* failure) {
    FILE* in = list == "-" ? stdin : openFile(list, "rb");
    if (!in) {
        *failure = systemFailure("cannot open the list of files").about(list);
        return ListRead::Failed;
    }
    std::string bytes;
    char buffer[1 << 16];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
    const bool failed = ferror(in) != 0;
    IoResult why = failed ? systemFailure("cannot read the list of files") : IoResult();
    if (in != stdin) fclose(in);
    if (failed) {
        *failure = why.about(list == "-" ? "standard input" : list);
        return ListRead::Failed;
    }
    std::string encoding;
    if (!listText(&bytes, &encoding)) {
        *failure = IoResult::failure("cannot read the list of files: it " + encoding)
                       .about(list == "-" ? "standard input" : list);
        return ListRead::Failed;
    }
    if (!nul && bytes.find('\0') != std::string::npos) return ListRead::Usage;
    const char end = nul ? '\0' : '\n';
    for (size_t at = 0; at < bytes.size();) {
        size_t stop = bytes.find(end, at);
        if (stop == std::string::npos) stop = bytes.size();
        std::string name = bytes.substr(at, stop - at);
        if (!nul && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names->push_back(name);
        at = stop + 1;
    }
    return ListRead::Done;
}

}  // namespace sgihost
