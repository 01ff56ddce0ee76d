/* The floor of a whole-process load or save: only the work no converter of
 * verbatim SGI files can skip, in C against libc alone, as the denominator
 * of "how close to the limit" in bench/floor.sh.
 *
 *   floor load IN.sgi OUT.pam   the planes read with positioned reads, a
 *                               block of rows at a time, interleaved, turned
 *                               top row first, written in one call a block
 *   floor save IN.pam OUT.sgi   the reverse: a block of rows read, split into
 *                               planes, each plane's rows written bottom row
 *                               first with one positioned write
 *   floor none                  nothing: the cost of a process that links libc
 *   floor copy N                the same copies of 64 MB, buffer to buffer, on
 *                               each of N threads: N times its time on one
 *                               over its time on N is what the machine's
 *                               memory gives N jobs that move bytes
 *   floor spin N                the same fixed run of arithmetic on each of N
 *                               threads, touching no memory and no file: N
 *                               times its time on one over its time on N is
 *                               what the machine gives N jobs at the most
 *                               (bench/batch.sh's ceiling)
 *
 * It knows verbatim files of one byte a sample and PAM with MAXVAL 255, and
 * checks no more than it needs to stay in bounds: the benchmark's files. The
 * output is opened with O_TRUNC and written in place, as the cheapest writer
 * of a file does. */
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { BLOCK = 1 << 20 }; /* bytes of pixels per block of rows */

static int fail(const char* what) {
    perror(what);
    return 1;
}

static int fullPread(int fd, uint8_t* to, size_t n, off_t at) {
    while (n) {
        ssize_t got = pread(fd, to, n, at);
        if (got <= 0) return -1;
        to += got, n -= (size_t)got, at += got;
    }
    return 0;
}

static int fullPwrite(int fd, const uint8_t* from, size_t n, off_t at) {
    while (n) {
        ssize_t put = pwrite(fd, from, n, at);
        if (put <= 0) return -1;
        from += put, n -= (size_t)put, at += put;
    }
    return 0;
}

/* Rows of COUNT x W pixels of Z planes, plane after plane with the bottom
 * row first, to interleaved pixels top row first (TO_PIXELS), or back. Z and
 * the way are constants in each copy made by the switches below, so that
 * the compiler unrolls the pixel. */
static inline __attribute__((always_inline)) void moveRows(uint8_t* planes, uint8_t* pixels, size_t count, size_t w,
                                                           size_t z, int toPixels) {
    for (size_t r = 0; r < count; ++r, pixels += w * z) {
        uint8_t* row[4];
        for (size_t p = 0; p < z; ++p) row[p] = planes + (p * count + count - 1 - r) * w;
        for (size_t x = 0; x < w; ++x)
            for (size_t p = 0; p < z; ++p) {
                if (toPixels) pixels[x * z + p] = row[p][x];
                else row[p][x] = pixels[x * z + p];
            }
    }
}

static void interleave(uint8_t* pixels, uint8_t* planes, size_t count, size_t w, size_t z) {
    if (z == 1) moveRows(planes, pixels, count, w, 1, 1);
    else if (z == 3) moveRows(planes, pixels, count, w, 3, 1);
    else moveRows(planes, pixels, count, w, 4, 1);
}

static void split(uint8_t* planes, uint8_t* pixels, size_t count, size_t w, size_t z) {
    if (z == 1) moveRows(planes, pixels, count, w, 1, 0);
    else if (z == 3) moveRows(planes, pixels, count, w, 3, 0);
    else moveRows(planes, pixels, count, w, 4, 0);
}

static int load(int in, int out) {
    uint8_t h[512];
    if (fullPread(in, h, sizeof h, 0) || h[0] != 1 || h[1] != 0xDA || h[2] != 0 || h[3] != 1)
        return fprintf(stderr, "floor: not a verbatim SGI file of bytes\n"), 1;
    const size_t w = (size_t)(h[6] << 8 | h[7]), ht = (size_t)(h[8] << 8 | h[9]);
    const size_t z = h[4] == 0 && h[5] < 3 ? 1 : (size_t)(h[10] << 8 | h[11]);
    if (!w || !ht || !(z == 1 || z == 3 || z == 4)) return fprintf(stderr, "floor: unsupported shape\n"), 1;
    static const char* const kTypes[] = {"", "GRAYSCALE", "", "RGB", "RGB_ALPHA"};
    char head[128];
    int n = snprintf(head, sizeof head, "P7\nWIDTH %zu\nHEIGHT %zu\nDEPTH %zu\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", w, ht,
                     z, kTypes[z]);
    const size_t rows = BLOCK / (w * z) ? BLOCK / (w * z) : 1;
    uint8_t* planes = malloc(rows * w * z);
    uint8_t* block = malloc(rows * w * z + (size_t)n);
    if (!planes || !block) return fail("floor");
    memcpy(block, head, (size_t)n);
    size_t lead = (size_t)n; /* the header goes out with the first block */
    off_t at = 0;
    for (size_t top = 0; top < ht; top += rows) {
        const size_t count = ht - top < rows ? ht - top : rows;
        /* Output rows top..top+count-1 are file rows ht-top-count..ht-top-1. */
        for (size_t p = 0; p < z; ++p)
            if (fullPread(in, planes + p * count * w, count * w, (off_t)(512 + (p * ht + ht - top - count) * w)))
                return fprintf(stderr, "floor: file is truncated\n"), 1;
        interleave(block + lead, planes, count, w, z);
        if (fullPwrite(out, block, lead + count * w * z, at)) return fail("floor: write");
        at += (off_t)(lead + count * w * z);
        lead = 0;
    }
    free(planes), free(block);
    return 0;
}

/* The value after KEY in a PAM header, or 0. */
static size_t field(const char* head, const char* key) {
    const char* at = strstr(head, key);
    return at ? (size_t)strtoul(at + strlen(key), NULL, 10) : 0;
}

static int save(int in, int out) {
    char head[512] = {0};
    if (pread(in, head, sizeof head - 1, 0) < 16 || memcmp(head, "P7\n", 3) != 0)
        return fprintf(stderr, "floor: not a PAM file\n"), 1;
    const char* end = strstr(head, "ENDHDR\n");
    const size_t w = field(head, "WIDTH "), ht = field(head, "HEIGHT "), z = field(head, "DEPTH ");
    if (!end || !w || !ht || !(z == 1 || z == 3 || z == 4) || w > 32767 || ht > 32767)
        return fprintf(stderr, "floor: unsupported PAM file\n"), 1;
    const off_t raster = end + 7 - head;
    uint8_t h[512] = {1, 0xDA, 0, 1, 0, (uint8_t)(z == 1 ? 2 : 3), (uint8_t)(w >> 8), (uint8_t)w, (uint8_t)(ht >> 8),
                      (uint8_t)ht, 0, (uint8_t)z};
    h[19] = 255; /* pixmax */
    if (fullPwrite(out, h, sizeof h, 0)) return fail("floor: write");
    const size_t rows = BLOCK / (w * z) ? BLOCK / (w * z) : 1;
    uint8_t* block = malloc(rows * w * z);
    uint8_t* planes = malloc(rows * w * z);
    if (!block || !planes) return fail("floor");
    for (size_t top = 0; top < ht; top += rows) {
        const size_t count = ht - top < rows ? ht - top : rows;
        if (fullPread(in, block, count * w * z, raster + (off_t)(top * w * z)))
            return fprintf(stderr, "floor: file is truncated\n"), 1;
        split(planes, block, count, w, z);
        for (size_t p = 0; p < z; ++p)
            if (fullPwrite(out, planes + p * count * w, count * w, (off_t)(512 + (p * ht + ht - top - count) * w)))
                return fail("floor: write");
    }
    free(block), free(planes);
    return 0;
}

/* A quarter of a second or so of one core's multiplications and additions,
 * each step on the one before, which no compiler can fold away. */
static void* spin(void* unused) {
    volatile uint64_t x = 1;
    for (long i = 0; i < 200000000; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
    return unused;
}

/* Eight copies of 32 MB into another 32 MB, more than the processor's
 * caches hold, so that every byte comes from memory and goes back. */
static void* copy(void* unused) {
    enum { BYTES = 32 << 20 };
    uint8_t* from = malloc(BYTES);
    uint8_t* to = malloc(BYTES);
    if (!from || !to) return unused;
    memset(from, 1, BYTES);
    memset(to, 2, BYTES);
    for (int i = 0; i < 8; ++i) {
        memcpy(to, from, BYTES);
        from[i] = to[BYTES - 1 - i];
    }
    free(from);
    free(to);
    return unused;
}

static int runOn(long threads, void* (*work)(void*)) {
    pthread_t running[1024];
    if (threads < 1 || threads > 1024) return fprintf(stderr, "floor: spin and copy take 1 to 1024 threads\n"), 2;
    for (long t = 0; t < threads; ++t)
        if (pthread_create(&running[t], NULL, work, NULL) != 0) return fail("floor: pthread_create");
    for (long t = 0; t < threads; ++t) pthread_join(running[t], NULL);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "none") == 0) return 0;
    if (argc == 3 && strcmp(argv[1], "spin") == 0) return runOn(strtol(argv[2], NULL, 10), spin);
    if (argc == 3 && strcmp(argv[1], "copy") == 0) return runOn(strtol(argv[2], NULL, 10), copy);
    if (argc != 4 || (strcmp(argv[1], "load") != 0 && strcmp(argv[1], "save") != 0))
        return fprintf(stderr, "usage: floor load IN.sgi OUT.pam | floor save IN.pam OUT.sgi | floor none | floor spin N | floor copy N\n"),
               2;
    int in = open(argv[2], O_RDONLY);
    if (in < 0) return fail(argv[2]);
    int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return fail(argv[3]);
    int status = argv[1][0] == 'l' ? load(in, out) : save(in, out);
    if (close(out) != 0 && status == 0) status = fail("floor: close");
    close(in);
    return status;
}
