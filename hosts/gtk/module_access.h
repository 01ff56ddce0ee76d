// The module, loaded once for the life of the process and shared by every
// load and save on every thread.
#ifndef HOSTS_GTK_MODULE_ACCESS_H
#define HOSTS_GTK_MODULE_ACCESS_H

#include <string>

#include "hosts/common/module/filter_module.h"

namespace sgipixbuf {

// Null, with the reason in *error, when the module cannot be loaded; every
// call then gives the same reason.
const sgihost::FilterModule* filterModule(std::string* error);

}  // namespace sgipixbuf

#endif
