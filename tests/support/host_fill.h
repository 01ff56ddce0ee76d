// What a test host fills its own records with before it calls the module: a
// field the module must not touch still holds the fill afterwards, byte for
// byte. Shared by the tests and the fuzz targets, so it needs neither.
#ifndef TESTS_SUPPORT_HOST_FILL_H
#define TESTS_SUPPORT_HOST_FILL_H

#include <stdint.h>

#include "host/host_abi.h"

namespace sgitest {

// Every byte of a host's record, before the call.
constexpr uint8_t kHostFill = 0xA5;
// A 32-bit field so filled.
constexpr uint32_t kHostWord = 0xA5A5A5A5u;
// The user data a host passes, which must come back to it unchanged.
constexpr HostValue kUserData = static_cast<HostValue>(0x5A5A1234u);

}  // namespace sgitest

#endif
