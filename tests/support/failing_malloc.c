/* An allocator that fails, for the low-memory tests: malloc and its kin,
 * taking the place of the C library's in every object of the process
 * (preloaded into a program, or linked into a test), and handing every
 * request on to the C library's own, until they are armed. Armed, they fail
 * (null, errno ENOMEM) the n-th allocation and every later one that the
 * objects named make, as a process whose memory has run out meets it:
 * what the C library, the dynamic loader and GLib allocate for themselves
 * is left alone, so that what is tested is how our own code takes a
 * failure, not how theirs does (GLib's g_malloc ends the process by design).
 *
 * An allocation is an object's when the call to malloc comes from inside
 * it: a C++ object's operator new is the C++ runtime's, inside the object
 * that carries it (our libraries' own, hidden) or libstdc++.so.
 *
 * Armed by the test (failing_malloc.h), or, in a program it is preloaded
 * into, as main is entered, by $SGI_TEST_FAIL_ALLOCATIONS, "N:NAME,NAME...":
 * the allocations of the objects whose file names begin with a NAME ("" or
 * "@main" the program itself) fail from the N-th on. (What the C++ runtime
 * takes before main, its reserve for exceptions thrown when memory has run
 * out among it, is left alone: a process that has not reached main has no
 * code of ours to test.) At the exit of such a program, the count of those
 * that failed is written to the file $SGI_TEST_FAILED_ALLOCATIONS names. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "failing_malloc.h"

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* block);

enum { kMostNames = 8, kNameBytes = 64 };

static atomic_int armed;
static atomic_long counted, failed;
static long failFrom;
static int names;
static char name[kMostNames][kNameBytes];

static const char* baseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* Whether the allocation that returns to `caller` is one to fail. */
static int due(const void* caller) {
    if (!atomic_load_explicit(&armed, memory_order_acquire)) return 0;
    struct dl_find_object found;
    if (_dl_find_object((void*)caller, &found) != 0 || !found.dlfo_link_map) return 0;
    const char* file = baseName(found.dlfo_link_map->l_name);
    int ours = 0;
    for (int i = 0; i < names && !ours; ++i) {
        if (!name[i][0] || strcmp(name[i], "@main") == 0)
            ours = file[0] == 0;
        else
            ours = strncmp(file, name[i], strlen(name[i])) == 0;
    }
    if (!ours) return 0;
    if (atomic_fetch_add(&counted, 1) + 1 < failFrom) return 0;
    atomic_fetch_add(&failed, 1);
    return 1;
}

#define FAIL_IF_DUE()                                        \
    do {                                                     \
        if (due(__builtin_return_address(0))) {              \
            errno = ENOMEM;                                  \
            return 0;                                        \
        }                                                    \
    } while (0)

void* malloc(size_t size) {
    FAIL_IF_DUE();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    FAIL_IF_DUE();
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    if (size) FAIL_IF_DUE();
    return __libc_realloc(block, size);
}

void free(void* block) { __libc_free(block); }

void* memalign(size_t alignment, size_t size) {
    FAIL_IF_DUE();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    FAIL_IF_DUE();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (due(__builtin_return_address(0))) return ENOMEM;
    void* block = __libc_memalign(alignment, size);
    if (!block) return ENOMEM;
    *out = block;
    return 0;
}

void sgiTestFailAllocations(const char* objects, long from) {
    atomic_store(&armed, 0);
    names = 0;
    for (const char* at = objects; names < kMostNames;) {
        const char* end = strchr(at, ',');
        size_t length = end ? (size_t)(end - at) : strlen(at);
        if (length >= kNameBytes) length = kNameBytes - 1;
        memcpy(name[names], at, length);
        name[names][length] = 0;
        ++names;
        if (!end) break;
        at = end + 1;
    }
    failFrom = from > 0 ? from : 1;
    atomic_store(&counted, 0);
    atomic_store(&failed, 0);
    atomic_store_explicit(&armed, 1, memory_order_release);
}

void sgiTestStopFailing(void) { atomic_store(&armed, 0); }

long sgiTestAllocationsFailed(void) { return atomic_load(&failed); }

typedef int (*MainRoutine)(int, char**, char**);
typedef int (*StartRoutine)(MainRoutine, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);
static MainRoutine programMain;

static int armedMain(int argc, char** argv, char** environment) {
    const char* asked = getenv("SGI_TEST_FAIL_ALLOCATIONS");
    char* colon = NULL;
    const long from = asked ? strtol(asked, &colon, 10) : 0;
    if (colon && *colon == ':') sgiTestFailAllocations(colon + 1, from);
    return programMain(argc, argv, environment);
}

/* The C library's start of every program, which calls main: main is
 * entered armed. */
int __libc_start_main(MainRoutine main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*loaderFini)(void), void* stack) {
    StartRoutine start = (StartRoutine)dlsym(RTLD_NEXT, "__libc_start_main");
    programMain = main;
    return start(armedMain, argc, argv, init, fini, loaderFini, stack);
}

__attribute__((destructor)) static void reportFailures(void) {
    const char* report = getenv("SGI_TEST_FAILED_ALLOCATIONS");
    if (!report || !atomic_load(&armed)) return;
    sgiTestStopFailing();
    FILE* out = fopen(report, "w");
    if (!out) return;
    fprintf(out, "%ld\n", sgiTestAllocationsFailed());
    fclose(out);
}
