/* The failing allocator of the low-memory tests (failing_malloc.c), as a
 * test that links it arms it. */
#ifndef TESTS_SUPPORT_FAILING_MALLOC_H
#define TESTS_SUPPORT_FAILING_MALLOC_H

#ifdef __cplusplus
extern "C" {
#endif

/* From now on, the `from`-th allocation made by the objects named (a
 * comma-separated list of the starts of their file names; "@main" the
 * program itself) and every later one fail; the counts start again. */
void sgiTestFailAllocations(const char* objects, long from);
/* Every allocation succeeds again (the counts are kept). */
void sgiTestStopFailing(void);
/* How many allocations failed since the last arming. */
long sgiTestAllocationsFailed(void);

#ifdef __cplusplus
}
#endif

#endif
