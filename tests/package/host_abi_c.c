/* The boundary header as a C host compiles it, on its own: it must need
   nothing of ours, and its layout checks must be C as well as C++. */
#include "host/host_abi.h"

int32_t HOST_API hostAbiCheckRoutine(InfoRequest* request) { return request ? request->FileHandle : 0; }
