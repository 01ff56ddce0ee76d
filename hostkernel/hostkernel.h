// Our stand-in for the host's closed kernel library: the services the module
// imports (host/services.h), two services for the host itself (write
// gathering), and controls for tests, fault sweeps, fuzzers and benchmarks.
//
// Memory: every block is its own malloc, so sanitizers see any overrun; a
// block that is not the kernel's, or one freed twice, stops the process.
//
// Threads: while no fault of its operation is armed, an allocation, a free
// and a real file's open, read, write, seek and close take no lock that all
// threads share (a real file's calls take its handle's lock); in-memory
// files, and calls while a fault of theirs is armed, take one lock of the
// whole kernel.
//
// Files: handles are small integers from 0 up, shared by real files and
// in-memory files (hostTestPutMemFile, below); a real file answers as the
// system's own calls on it would.
#ifndef HOSTKERNEL_HOSTKERNEL_H
#define HOSTKERNEL_HOSTKERNEL_H

#include "host/services.h"

enum HostFaultOp {
    HOST_OP_ALLOCATE = 0,  // HOST_SERVICE_ALLOCATE and HOST_SERVICE_ALLOCATE_ZEROED
    HOST_OP_OPEN = 1,
    HOST_OP_READ = 2,
    HOST_OP_WRITE = 3,
    HOST_OP_SEEK = 4,
    HOST_OP_COUNT = 5,
};

enum HostFaultKind {
    HOST_FAULT_ERROR = 0,  // -1 (open, read, write, seek); null (allocation)
    HOST_FAULT_SHORT = 1,  // read and write: count - 1 bytes moved (0 when count <= 1)
    HOST_FAULT_ZERO = 2,   // read and write: 0 bytes moved
};

#ifdef __cplusplus
extern "C" {
#endif

// Real files, as this kernel's file routines (host/services.h) serve them.
// A regular file keeps its position in its handle, so that positioning costs
// no system call, and is read and written at that position: with pread and
// pwrite on POSIX, and on Windows with ReadFile and WriteFile on the
// descriptor's system handle, its file pointer moved there first (a file
// opened for appending, or on Windows in text mode, is the C runtime's own
// to read and write, as it comes).
//
// Read-ahead: the handle of a regular file opened for reading only holds a
// few blocks of the file (64 KB each, at multiples of their size, the least
// recently used one refilled), filled with positioned reads when a read
// lands near one served before; a read as large as a block, or one far from
// any, goes straight to the system. Reads never fault: a file that another
// program cuts short gives short reads (what a block already holds is
// still given). Writes through any handle of this process, and a truncating
// open, are seen by the next read of every handle; another program's writes
// to what a block already holds are not.

// Services of this kernel for the host itself (the module imports none of
// them), in both builds.
//
// A real file's writes go to the system as they come, unless the host
// turned on write gathering for the thread that opened the file: then a
// regular file's writes are collected in its handle and go out together.
// Either way nothing is reported as written that was not, to a host that
// asks: a write that the system refuses fails, and a failure to write out
// gathered bytes fails the call that found it and the handle's close, and
// is kept for the thread's hostGatheredWriteError.
//
// Write gathering, for the files that the calling thread opens from this
// call on, until it calls again with 0: a real regular file opened for
// writing (not for appending) gathers its writes in a 1 MB buffer of its
// handle, which reaches the file when a write is not adjacent to what is
// collected (above or below it) or does not fit, before a read, before a
// move from the end, and at close. Other handles, and other programs, see
// gathered bytes only once they are out. Fault injection counts and fails
// at the calls as without gathering; a call that a fault cuts short writes
// what it writes straight to the file. Returns 1 when the thread's files
// will gather, 0 when not.
HOSTKERNEL_API int32_t HOST_API hostGatherWrites(int32_t on);
// 0 when no gathered write of the calling thread failed to reach its file
// since the thread last asked; else the system's error number (ENOSPC,
// EFBIG, EIO...) of the first that did. On Windows a full disk is ENOSPC
// and every other failure of WriteFile EIO. A failure is noted for the thread
// whose call wrote the bytes out: the write, read or move that found them
// not adjacent, or the close. That call fails too (-1), and so does the
// handle's close; but the module does not look at the result of its close,
// so a host that gathers asks here after every save, on the thread that
// saved, and fails the file when the answer is not 0.
HOSTKERNEL_API int32_t HOST_API hostGatheredWriteError(void);

// Test controls: only in the build that tests, fault sweeps, fuzzers and
// benchmarks link. Their counts (live blocks and bytes, the peak, the calls)
// are exact once the threads are done. A service's calls are counted by its
// ordinal (HOST_SERVICE_...).
HOSTKERNEL_API int32_t HOST_API hostTestLiveBlocks(void);
HOSTKERNEL_API int32_t HOST_API hostTestOpenFiles(void);
HOSTKERNEL_API int32_t HOST_API hostTestServiceCalls(int32_t ordinal);
HOSTKERNEL_API void HOST_API hostTestFailAllocation(int32_t n);
// Makes the n-th allocation of the calling thread from now on fail, whatever
// other threads allocate meanwhile, so a stress test can starve one thread
// among many.
HOSTKERNEL_API void HOST_API hostTestFailThreadAllocation(int32_t n);

// Fault injection: each of the counted operations (allocation, open, read,
// write, seek) has one pending fault at most. hostTestFailIo(op, n, kind,
// sticky) makes the n-th call of op from now on fail (n >= 1; 0 cancels); with
// sticky set, that call and every later one fail until cancelled. The kind
// says how: an error result (-1, or null for allocation), a count one short
// of what was asked, or a count of 0. hostTestIoCalls counts calls since load
// (or since hostTestResetCounts), so a sweep can first measure a clean run.
HOSTKERNEL_API void HOST_API hostTestFailIo(int32_t op, int32_t n, int32_t kind, int32_t sticky);
HOSTKERNEL_API void HOST_API hostTestCancelFaults(void);
HOSTKERNEL_API int32_t HOST_API hostTestIoCalls(int32_t op);
HOSTKERNEL_API void HOST_API hostTestResetCounts(void);

// Bytes currently allocated and the high-water mark since the last reset.
HOSTKERNEL_API int64_t HOST_API hostTestLiveBytes(void);
HOSTKERNEL_API int64_t HOST_API hostTestPeakBytes(void);
HOSTKERNEL_API void HOST_API hostTestResetPeak(void);

// In-memory files. A name registered with hostTestPutMemFile opens the
// in-memory file of that name instead of a file on disk; writing to it (or
// creating it) changes the in-memory copy, which hostTestGetMemFile reads
// back. Put replaces any earlier file of that name; get copies at most
// capacity bytes and returns the file's full size (-1 when there is no such
// file); the pointer form gives the bytes without copying, valid until the
// file next changes.
HOSTKERNEL_API void HOST_API hostTestPutMemFile(const char* name, const void* data, int32_t size);
HOSTKERNEL_API int32_t HOST_API hostTestGetMemFile(const char* name, void* buffer, int32_t capacity);
HOSTKERNEL_API const uint8_t* HOST_API hostTestMemFileData(const char* name, int32_t* size);
HOSTKERNEL_API int32_t HOST_API hostTestRemoveMemFile(const char* name);
HOSTKERNEL_API void HOST_API hostTestRemoveAllMemFiles(void);

#ifdef __cplusplus
}
#endif

#endif
