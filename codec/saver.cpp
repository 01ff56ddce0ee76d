// fltSave: placeholder until the saver lands.
#include "host/module_exports.h"
#include "codec/results.h"

extern "C" int32_t HOST_API fltSave(SaveRequest*) { return RESULT_BAD_FORMAT; }
