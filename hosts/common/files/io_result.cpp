/*
 * Turns errno into a failure with its reason, and rewords a broken pipe on standard output.
 */
#include "hosts/common/files/io_result.h"

#include <errno.h>

#include "hosts/common/files/system_files.h"

namespace sgihost {

IoResult systemFailure(const char* what) {
    IoResult failed = IoResult::failure(std::string(what) + ": " + systemReason(errno));
    failed.error = errno;
    return failed;
}

IoResult onStandardOutput(const IoResult& failure) {
    if (failure.ok || failure.error != EPIPE) return failure;
    // Built anew, so that the failed write's message and file are left behind.
    IoResult closed = IoResult::failure(kStandardOutputClosed);
    closed.error = EPIPE;
    return closed;
}

}  // namespace sgihost
