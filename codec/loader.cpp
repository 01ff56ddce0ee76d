// fltLoad: placeholder until the loader lands.
#include "host/module_exports.h"
#include "codec/results.h"

extern "C" int32_t HOST_API fltLoad(LoadRequest*) { return RESULT_BAD_FORMAT; }
