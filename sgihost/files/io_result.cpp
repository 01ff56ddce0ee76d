/*
 * Turns errno into a failed IoResult; call it before cleanup that may change errno.
 */
#include "sgihost/files/io_result.h"

#include <errno.h>

#include "sgihost/files/system_files.h"

namespace sgihost {

IoResult systemFailure(const char* what) { return IoResult::failure(std::string(what) + ": " + systemReason(errno)); }

}  // namespace sgihost
