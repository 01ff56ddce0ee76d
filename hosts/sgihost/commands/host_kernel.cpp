// The host kernel, opened by its full name before the module rather than
// linked: a program that needs a library of its own folder finds it through
// its RUNPATH, and the dynamic loader searches each folder of the RUNPATH,
// and its hardware subfolders, for every library the program needs, the C
// library among them: failed opens and stats at every start
// (docs/performance.md). sgihost has no RUNPATH; it opens the kernel beside
// itself, or where an installed tree keeps it, and the module, whose own
// dependency on the kernel the loader then finds already loaded, after it.
//
// The four routines sgihost calls itself stand in under the kernel's names
// (hidden, in sgihost alone, which the link then leaves without the
// kernel): each hands its call to the kernel's own routine.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "hostkernel/hostkernel.h"
#include "hosts/common/files/system_files.h"
#include "hosts/sgihost/formats/late_library.h"

namespace sgihost {

namespace {

enum KernelRoutine { kOpen, kClose, kGatherWrites, kGatheredWriteError, kRoutines };
const char* const kRoutineNames[kRoutines] = {"hostOpen", "hostClose", "hostGatherWrites", "hostGatheredWriteError"};
void* routines[kRoutines];

// Beside sgihost, or where an installed tree keeps it.
std::vector<std::string> kernelFiles() {
    std::vector<std::string> files = {executableFolder() + SGI_KERNEL_SONAME};
#ifdef SGIHOST_INSTALLED_MODULE_DIR
    files.push_back(executableFolder() + SGIHOST_INSTALLED_MODULE_DIR + SGI_KERNEL_SONAME);
#endif
    return files;
}

// RTLD_GLOBAL: the module's own need of the kernel, by its soname, is this
// library.
LateLibrary kernel(SGI_KERNEL_SONAME, kRoutineNames, routines, kRoutines, RTLD_NOW | RTLD_GLOBAL, kernelFiles);

void* routine(KernelRoutine which) {
    const std::string& problem = kernel.problem();
    if (!problem.empty()) {
        fprintf(stderr, "sgihost: cannot load the host kernel: %s\n", problem.c_str());
        exit(1);
    }
    return routines[which];
}

}  // namespace

IoResult openHostKernel() {
    const std::string& problem = kernel.problem();
    return problem.empty() ? IoResult() : IoResult::failure(problem);
}

}  // namespace sgihost

#pragma GCC visibility push(hidden)
extern "C" {

int32_t HOST_API hostOpen(const char* name, int32_t flags, int32_t mode, HostValue userData) {
    return reinterpret_cast<decltype(&hostOpen)>(sgihost::routine(sgihost::kOpen))(name, flags, mode, userData);
}

int32_t HOST_API hostClose(int32_t handle, HostValue userData) {
    return reinterpret_cast<decltype(&hostClose)>(sgihost::routine(sgihost::kClose))(handle, userData);
}

int32_t HOST_API hostGatherWrites(int32_t on) {
    return reinterpret_cast<decltype(&hostGatherWrites)>(sgihost::routine(sgihost::kGatherWrites))(on);
}

int32_t HOST_API hostGatheredWriteError(void) {
    return reinterpret_cast<decltype(&hostGatheredWriteError)>(sgihost::routine(sgihost::kGatheredWriteError))();
}

}  // extern "C"
#pragma GCC visibility pop
