// Lists of file names, as `find -print0`, `ls` or an editor write them.
#ifndef HOSTS_COMMON_FILES_NAME_LISTS_H
#define HOSTS_COMMON_FILES_NAME_LISTS_H

#include <string>
#include <vector>

#include "hosts/common/files/io_result.h"

namespace sgihost {

// The names in a list: one a line (a CR before the newline dropped), or,
// with `nul`, each ended by a NUL byte; empty ones are passed over. A NUL in
// a list of lines is a usage error: the list was written for NUL ends, and
// read by lines it would give one file's pixels another's name.
enum class ListRead { Done, Failed, Usage };

// Reads the list from the file `list` ("-": standard input) into *names.
// Failed: the list cannot be opened or read, *failure says why, about the
// list (or "standard input").
ListRead readNameList(const std::string& list, bool nul, std::vector<std::string>* names, IoResult* failure);

}  // namespace sgihost

#endif
