/*
 * Reads the whole list into memory before splitting it, so that a read error or a stray NUL is
 * found before a single name is added.
 */
#include "hosts/common/files/name_lists.h"

#include <stdio.h>

#include "hosts/common/files/system_files.h"

namespace sgihost {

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
    // The reason is taken before fclose, which may change errno.
    IoResult why = failed ? systemFailure("cannot read the list of files") : IoResult();
    if (in != stdin) fclose(in);
    if (failed) {
        *failure = why.about(list == "-" ? "standard input" : list);
        return ListRead::Failed;
    }
    if (!nul && bytes.find('\0') != std::string::npos) return ListRead::Usage;
    const char end = nul ? '\0' : '\n';
    for (size_t at = 0; at < bytes.size();) {
        size_t stop = bytes.find(end, at);
        // The last name needs no end: in the three bytes a, newline, b, the second name stops at
        // 3, and at becomes 4, which ends the loop.
        if (stop == std::string::npos) stop = bytes.size();
        std::string name = bytes.substr(at, stop - at);
        // A line of a CR alone becomes empty here and is passed over.
        if (!nul && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names->push_back(name);
        at = stop + 1;
    }
    return ListRead::Done;
}

}  // namespace sgihost
