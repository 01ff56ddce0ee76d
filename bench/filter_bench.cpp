// In-process benchmarks: fltLoad and fltSave of the shared module, loaded at
// run time as the host loads it, on 4096 x 4096 images through the host
// kernel's default file routines on real files, the row encoder and
// decoder alone, and the floors they are measured against (memcpy of the
// pixel bytes, reading the file into memory). Rates are bytes of pixels per
// second. The peak/ cases run once each and report the module's peak
// allocation for 1024 and 16384 rows as counters. map_file and write_rows
// are the floors of a mapped read path and of a verbatim save's writes.
// lookup/ cases time the settings lookup that every I/O call of the module
// makes, and kernel/ cases the host kernel's allocator and its opens and
// closes, on 1, 4 and 15 threads at once.
//
// The files loaded go to $SGI_BENCH_DIR, else /var/tmp, else /tmp: a disk
// file system on purpose, as most files a host opens live on one. Its page
// cache holds a file in pieces as large as the writes that made it and maps
// them as such, while tmpfs maps every 4 KB page on its own, which makes
// mapping a file cost several times as much. The files saved go to
// $SGI_BENCH_OUT_DIR, else /dev/shm, else the same place: there the writes
// stay in memory, where on a disk file system the system would soon start
// writing them out, and a save's figure would be the disk's. Files are
// removed at the end unless SGI_BENCH_KEEP is set.
//
// With SGI_BENCH_ITERATIONS=N every case runs exactly N iterations, for
// counting instructions under callgrind, e.g. with SGI_BENCH_ITERATIONS=1,
// valgrind --tool=callgrind --toggle-collect=fltLoad sgi_bench
// --benchmark_filter=load/rgb/verbatim/photo
//
// sgi_bench --write_images=DIR [--size=N] writes the same pictures instead,
// for the whole-process comparison: KIND-PLANES.pam (top row first) and
// KIND-PLANES-STORAGE.sgi, saved by the module.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/mman.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "codec/loader.h"
#include "host/results.h"
#include "codec/rle_encoder.h"
#include "host/host_abi.h"
#include "host/module_exports.h"
#include "hostkernel/hostkernel.h"
#include "platform/posix_loader.h"
#include "settings/thread_settings.h"

namespace {

// The module's entry points, from the shared module.
FltLoadRoutine moduleLoad = nullptr;
FltSaveRoutine moduleSave = nullptr;

constexpr int kSide = 4096;
constexpr uint32_t kBottomUp = 4;

enum Kind { PHOTO, FLAT, NOISE };
const char* const kKindNames[] = {"photo", "flat", "noise"};
const char* planesName(int planes) { return planes == 1 ? "grey" : planes == 3 ? "rgb" : "rgba"; }

struct Random {
    uint64_t s;
    explicit Random(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return static_cast<uint32_t>(s >> 16);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// A bitmap as the host keeps it: rows padded to 4 bytes, the first row in
// memory the bottom row of the image.
struct Image {
    int width = 0, height = 0, planes = 0;
    size_t stride = 0;
    std::vector<uint8_t> pixels;
    size_t pixelBytes() const { return static_cast<size_t>(width) * height * planes; }
    uint8_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * stride; }
    const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * stride; }
};

uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Smooth value noise of two octaves with a little grain: few runs of three,
// as in a photograph.
void drawPhoto(Image& im, int p) {
    Random random(101 + p);
    auto grid = [&](int spacing) {
        int gw = im.width / spacing + 2, gh = im.height / spacing + 2;
        std::vector<int> g(static_cast<size_t>(gw) * gh);
        for (int& v : g) v = random.below(256);
        return std::make_tuple(g, gw, spacing);
    };
    auto coarse = grid(256), fine = grid(32);
    auto sample = [](const std::tuple<std::vector<int>, int, int>& t, int x, int y) {
        const std::vector<int>& g = std::get<0>(t);
        int gw = std::get<1>(t), s = std::get<2>(t);
        int gx = x / s, gy = y / s, fx = x % s, fy = y % s;
        const int* r0 = &g[static_cast<size_t>(gy) * gw + gx];
        const int* r1 = r0 + gw;
        int top = r0[0] * (s - fx) + r0[1] * fx, bottom = r1[0] * (s - fx) + r1[1] * fx;
        return (top * (s - fy) + bottom * fy) / (s * s);
    };
    for (int y = 0; y < im.height; ++y) {
        uint8_t* row = im.row(y) + p;
        for (int x = 0; x < im.width; ++x) {
            int v = (sample(coarse, x, y) * 3 + sample(fine, x, y)) / 4 + random.below(5) - 2;
            row[static_cast<size_t>(x) * im.planes] = clampByte(v);
        }
    }
}

// Windows of flat colour on a background, with lines of text-like detail.
void drawFlat(Image& im, int p) {
    Random layout(7);  // the same layout in every plane
    Random colour(200 + p);
    auto fill = [&](int x0, int y0, int w, int h, uint8_t v) {
        for (int y = y0; y < y0 + h && y < im.height; ++y) {
            uint8_t* row = im.row(y) + p;
            for (int x = x0; x < x0 + w && x < im.width; ++x) row[static_cast<size_t>(x) * im.planes] = v;
        }
    };
    fill(0, 0, im.width, im.height, static_cast<uint8_t>(colour.below(256)));
    for (int k = 0; k < 80; ++k) {
        int w = 64 + layout.below(1984), h = 32 + layout.below(992);
        fill(layout.below(im.width), layout.below(im.height), w, h, static_cast<uint8_t>(colour.below(256)));
    }
    const uint8_t ink = static_cast<uint8_t>(20 + 10 * p);
    for (int line = 0; line < im.height / 20; ++line) {
        int x0 = layout.below(im.width), y0 = layout.below(im.height), w = 200 + layout.below(1300);
        for (int y = y0; y < y0 + 10 && y < im.height; ++y) {
            uint8_t* row = im.row(y) + p;
            int x = x0;
            while (x < x0 + w && x < im.width) {
                int stroke = 1 + layout.below(3), gap = 1 + layout.below(6);
                for (int k = 0; k < stroke && x < im.width; ++k, ++x) row[static_cast<size_t>(x) * im.planes] = ink;
                x += gap;
            }
        }
    }
}

void drawNoise(Image& im, int p) {
    Random random(300 + p);
    for (int y = 0; y < im.height; ++y) {
        uint8_t* row = im.row(y) + p;
        for (int x = 0; x < im.width; ++x) row[static_cast<size_t>(x) * im.planes] = static_cast<uint8_t>(random.next());
    }
}

const Image& image(Kind kind, int planes, int width = kSide, int height = kSide) {
    static std::map<std::tuple<int, int, int, int>, std::unique_ptr<Image>> images;
    std::unique_ptr<Image>& slot = images[std::make_tuple(kind, planes, width, height)];
    if (!slot) {
        slot.reset(new Image);
        Image& im = *slot;
        im.width = width, im.height = height, im.planes = planes;
        im.stride = (static_cast<size_t>(width) * planes + 3) & ~size_t{3};
        im.pixels.assign(im.stride * height, 0);
        for (int p = 0; p < planes; ++p) {
            if (kind == PHOTO) drawPhoto(im, p);
            if (kind == FLAT) drawFlat(im, p);
            if (kind == NOISE) drawNoise(im, p);
        }
    }
    return *slot;
}

// --- the host's side of a save: its routines hand over rows of the bitmap

struct SaveSource {
    const Image* image;
    std::vector<uint8_t> row;
};

int32_t HOST_API beginRows(BitmapDesc*, HostValue* state1, int32_t, HostValue*, uint8_t** hostRow, int32_t,
                           HostValue arg1, HostValue, HostValue*) {
    SaveSource* source = reinterpret_cast<SaveSource*>(arg1);
    source->row.resize(source->image->stride);
    *hostRow = source->row.data();
    *state1 = arg1;
    return 1;
}

int32_t HOST_API getRow(BitmapDesc*, HostValue state1, uint8_t* hostRow, int32_t row, int32_t, HostValue, HostValue,
                        HostValue, HostValue) {
    const Image* im = reinterpret_cast<SaveSource*>(state1)->image;
    memcpy(hostRow, im->row(row), static_cast<size_t>(im->width) * im->planes);
    return 1;
}

int32_t HOST_API endRows(BitmapDesc*, HostValue*, HostValue*, uint8_t**, HostValue*) { return 1; }

int32_t saveImage(const Image& im, const std::string& path, bool rle) {
    SaveSource source{&im, {}};
    BitmapDesc bitmap{};
    bitmap.Width = im.width;
    bitmap.Height = im.height;
    bitmap.BitsPerPixel = 8 * im.planes;
    bitmap.Orientation = kBottomUp;
    SaveRequest request{};
    request.FileName = path.c_str();
    request.Bitmap = &bitmap;
    request.BitsPerPixel = 8 * im.planes;
    request.Format = rle ? SGI_FORMAT_RLE : SGI_FORMAT_PLAIN;
    request.HostArg1 = reinterpret_cast<HostValue>(&source);
    request.BeginRows = beginRows;
    request.EndRows = endRows;
    request.GetRow = getRow;
    return moduleSave(&request);
}

// --- the host's side of a load: each row is copied into its bitmap

int32_t HOST_API storeRow(HostValue context, BitmapDesc*, uint8_t* row, int32_t, int32_t y, int32_t, HostValue) {
    Image* im = reinterpret_cast<Image*>(context);
    memcpy(im->row(y), row, static_cast<size_t>(im->width) * im->planes);
    return 1;
}

int32_t loadImage(const std::string& path, Image& into) {
    BitmapDesc bitmap{};
    bitmap.BitsPerPixel = 8 * into.planes;
    LoadRequest request{};
    request.FileName = path.c_str();
    request.Bitmap = &bitmap;
    request.Callback = storeRow;
    request.CallbackContext = reinterpret_cast<HostValue>(&into);
    return moduleLoad(&request);
}

Image blankLike(const Image& im) {
    Image out;
    out.width = im.width, out.height = im.height, out.planes = im.planes, out.stride = im.stride;
    out.pixels.assign(im.pixels.size(), 0);
    return out;
}

std::string benchDir() {
    if (const char* dir = getenv("SGI_BENCH_DIR")) return dir;
    return access("/var/tmp", W_OK) == 0 ? "/var/tmp" : "/tmp";
}

std::string outputDir() {
    if (const char* dir = getenv("SGI_BENCH_OUT_DIR")) return dir;
    return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : benchDir();
}

std::set<std::string>& filesMade() {
    static std::set<std::string> files;
    return files;
}

size_t fileSize(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fclose(f);
    return static_cast<size_t>(size);
}

// Writes a file again, as a new file, in one write. The module saves one
// plane row per write, and the page cache keeps what 4 KB writes made in
// 4 KB pieces, each mapped on its own: reading such a file back through a
// mapping costs up to four times as much as reading one that was copied or
// downloaded, which is how files usually reach a reader.
bool rewriteInOneWrite(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> bytes(fileSize(path));
    bool ok = fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    fclose(f);
    std::string fresh = path + ".new";
    int fd = ok ? open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    if (fd < 0) return false;
    ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = close(fd) == 0 && ok;
    return ok && rename(fresh.c_str(), path.c_str()) == 0;
}

// The file of an image, written by the module on first use.
std::string fileOf(const Image& im, Kind kind, bool rle) {
    char name[160];
    snprintf(name, sizeof name, "%s/sgibench-%d-%s-%s-%s-%dx%d.sgi", benchDir().c_str(), static_cast<int>(getpid()),
             kKindNames[kind], planesName(im.planes), rle ? "rle" : "verbatim", im.width, im.height);
    if (filesMade().insert(name).second && (saveImage(im, name, rle) != RESULT_OK || !rewriteInOneWrite(name))) {
        fprintf(stderr, "cannot write %s\n", name);
        exit(1);
    }
    return name;
}

std::string scratchFile(const char* tag) {
    std::string name = outputDir() + "/sgibench-" + std::to_string(getpid()) + "-" + tag + ".sgi";
    filesMade().insert(name);
    return name;
}

// --- the cases

void loadCase(benchmark::State& state, Kind kind, int planes, bool rle) {
    const Image& source = image(kind, planes);
    std::string path = fileOf(source, kind, rle);
    Image bitmap = blankLike(source);
    for (auto _ : state) {
        if (loadImage(path, bitmap) != RESULT_OK) {
            state.SkipWithError("fltLoad failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    if (bitmap.pixels != source.pixels) state.SkipWithError("loaded pixels differ from the saved ones");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.pixelBytes()));
    state.counters["file_bytes"] = static_cast<double>(fileSize(path));
}

void saveCase(benchmark::State& state, Kind kind, int planes, bool rle) {
    const Image& source = image(kind, planes);
    std::string path = scratchFile("save");
    for (auto _ : state) {
        if (saveImage(source, path, rle) != RESULT_OK) {
            state.SkipWithError("fltSave failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.pixelBytes()));
    state.counters["file_bytes"] = static_cast<double>(fileSize(path));
}

// Saves on a disk file system ($SGI_BENCH_DIR, else /var/tmp), each
// overwriting the one before, with the host kernel's write gathering on or
// off: there a save's one write per plane row costs most of its time.
void saveDiskCase(benchmark::State& state, Kind kind, int planes, bool rle, bool gather) {
    const Image& source = image(kind, planes);
    const std::string path = benchDir() + "/sgibench-" + std::to_string(getpid()) + "-save-disk.sgi";
    filesMade().insert(path);
    hostGatherWrites(gather ? 1 : 0);
    for (auto _ : state) {
        if (saveImage(source, path, rle) != RESULT_OK || hostGatheredWriteError() != 0) {
            state.SkipWithError("fltSave failed");
            break;
        }
    }
    hostGatherWrites(0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.pixelBytes()));
    state.counters["file_bytes"] = static_cast<double>(fileSize(path));
}

void memcpyCase(benchmark::State& state, int planes) {
    const Image& source = image(NOISE, planes);
    std::vector<uint8_t> to(source.pixels.size(), 1);
    for (auto _ : state) {
        memcpy(to.data(), source.pixels.data(), source.pixels.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.pixelBytes()));
}

// The whole file into memory with one read: the floor under any load of it.
// Its rate is given in bytes of the image's pixels, like the loads'.
void readFileCase(benchmark::State& state, Kind kind, int planes, bool rle) {
    const Image& source = image(kind, planes);
    std::string path = fileOf(source, kind, rle);
    size_t size = fileSize(path);
    std::vector<uint8_t> buffer(size, 1);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        size_t done = 0;
        while (fd >= 0 && done < size) {
            ssize_t n = read(fd, buffer.data() + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (fd >= 0) close(fd);
        if (done != size) {
            state.SkipWithError("read failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.pixelBytes()));
    state.counters["file_bytes"] = static_cast<double>(size);
}

// The floor under a read path through a mapping, which the host kernel's
// read-ahead windows are held to: the file mapped, each of its plane rows
// copied out into one row buffer, the mapping dropped.
void mapFileCase(benchmark::State& state, int planes) {
    const Image& source = image(NOISE, planes);
    std::string path = fileOf(source, NOISE, false);
    const size_t size = fileSize(path), row = static_cast<size_t>(source.width);
    std::vector<uint8_t> buffer(row);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        void* map = fd >= 0 ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (map == MAP_FAILED) {
            state.SkipWithError("cannot map the file");
            return;
        }
        for (size_t at = 512; at + row <= size; at += row) memcpy(buffer.data(), static_cast<uint8_t*>(map) + at, row);
        benchmark::ClobberMemory();
        munmap(map, size);
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.pixelBytes()));
}

// The floor under a verbatim save's writes: a new file written with one
// positioned write per plane row, from one row buffer.
void writeRowsCase(benchmark::State& state, int planes) {
    const Image& source = image(NOISE, planes);
    std::string path = scratchFile("rows");
    const size_t row = static_cast<size_t>(source.width), rows = static_cast<size_t>(source.height) * planes;
    std::vector<uint8_t> buffer(row, 0x5A);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        bool ok = fd >= 0;
        for (size_t k = 0; ok && k < rows; ++k)
            ok = pwrite(fd, buffer.data(), row, static_cast<off_t>(512 + k * row)) == static_cast<ssize_t>(row);
        if (fd >= 0) close(fd);
        if (!ok) {
            state.SkipWithError("cannot write the file");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.pixelBytes()));
}

// The host kernel as a host that converts many small files on all its
// threads drives it. kernel/alloc: the saver's blocks for a 256 x 256 RGBA
// run-length save (plane row, packets, the two tables, and the scratch row
// it takes and gives back for every plane row); kernel/open_close: an input
// opened for reading and an output created, then both closed. Rates are
// calls per second over all threads.
void kernelAllocCase(benchmark::State& state) {
    const int32_t width = 256, height = 256, planes = 4, tableBytes = 4 * height * planes;
    for (auto _ : state) {
        void* planeRow = hostAllocate(width);
        void* packets = hostAllocate(2 * width);
        void* starts = hostAllocate(tableBytes);
        void* lengths = hostAllocate(tableBytes);
        for (int32_t k = 0; k < height * planes; ++k) {
            void* scratch = hostAllocate(width);
            benchmark::DoNotOptimize(scratch);
            hostFree(scratch);
        }
        hostFree(lengths);
        hostFree(starts);
        hostFree(packets);
        hostFree(planeRow);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * (height * planes + 4));
}

void kernelOpenCase(benchmark::State& state) {
    static std::mutex namesLock;
    std::string input, output;
    {
        std::lock_guard<std::mutex> guard(namesLock);
        const std::string thread = std::to_string(state.thread_index());
        input = scratchFile(("open-in-" + thread).c_str());
        output = scratchFile(("open-out-" + thread).c_str());
    }
    FILE* f = fopen(input.c_str(), "wb");
    bool ok = f && fwrite("a small input", 1, 13, f) == 13;
    if (f) ok = fclose(f) == 0 && ok;
    if (!ok) {
        state.SkipWithError("cannot write the input");
        return;
    }
    for (auto _ : state) {
        const int32_t in = hostOpen(input.c_str(), HOST_OPEN_RAW | HOST_OPEN_READ_ONLY, HOST_MODE_READ, 0);
        const int32_t out = hostOpen(output.c_str(), HOST_OPEN_RAW | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE |
                                                         HOST_OPEN_READ_WRITE, HOST_MODE_WRITE, 0);
        if (in >= 0) hostClose(in, 0);
        if (out >= 0) hostClose(out, 0);
        if (in < 0 || out < 0) {
            state.SkipWithError("cannot open the files");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4);
}

// Plane 0 of 256 rows spread over the image, encoded one after the other.
std::vector<std::vector<uint8_t>> planeRows(Kind kind) {
    const Image& im = image(kind, 3);
    std::vector<std::vector<uint8_t>> rows;
    for (int k = 0; k < 256; ++k) {
        const uint8_t* from = im.row(k * im.height / 256);
        std::vector<uint8_t> row(static_cast<size_t>(im.width));
        for (int x = 0; x < im.width; ++x) row[static_cast<size_t>(x)] = from[static_cast<size_t>(x) * 3];
        rows.push_back(row);
    }
    return rows;
}

void encodeCase(benchmark::State& state, Kind kind) {
    std::vector<std::vector<uint8_t>> rows = planeRows(kind);
    std::vector<uint8_t> out(2 * kSide), scratch(kSide);
    size_t packets = 0;
    for (auto _ : state) {
        packets = 0;
        for (const std::vector<uint8_t>& row : rows)
            packets += static_cast<size_t>(encodeRleRow(row.data(), kSide, out.data(), scratch.data()));
        benchmark::DoNotOptimize(packets);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.size() * kSide));
    state.counters["packet_bytes_per_row"] = static_cast<double>(packets) / static_cast<double>(rows.size());
}

void decodeCase(benchmark::State& state, Kind kind) {
    std::vector<std::vector<uint8_t>> rows = planeRows(kind);
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> out(2 * kSide + 2), scratch(kSide);
    for (const std::vector<uint8_t>& row : rows) {
        int32_t n = encodeRleRow(row.data(), kSide, out.data(), scratch.data());
        packets.emplace_back(out.begin(), out.begin() + n);
    }
    for (auto _ : state) {
        for (const std::vector<uint8_t>& p : packets)
            benchmark::DoNotOptimize(decodeRleRow(p.data(), static_cast<uint32_t>(p.size()), out.data(), kSide));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.size() * kSide));
}

// --- the settings lookup. These cases call the static build's lookup, which
// the module does not export; everything else in the lookup is the module's.

// The module asks the loader emulation for the thread's id, which keeps it in
// a per-thread key; the static build has no loader and would ask the system
// at every lookup. A key of the benchmark's own costs what the loader's does.
pthread_key_t threadIdKey;
DWORD cachedThreadId(void) {
    if (void* id = pthread_getspecific(threadIdKey)) return static_cast<DWORD>(reinterpret_cast<uintptr_t>(id));
    const DWORD id = platformSystemThreadId();
    pthread_setspecific(threadIdKey, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
    return id;
}

// Each thread finds its record over and over, as each I/O wrapper does. The
// record is made before the timing starts; the thread's detach releases it
// afterwards, as the loader would at the thread's end.
void lookupCase(benchmark::State& state) {
    if (currentSettings() == &fallbackSettings) {
        state.SkipWithError("no record");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(currentSettings());
    state.SetItemsProcessed(state.iterations());
    DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
}

// ioSeek(handle, 0, 1), the saver's question for the position, on a real
// file of each thread's own: the host's routine takes only that file's lock
// and asks the system nothing, so the rest is the wrapper and its lookup.
void seekCase(benchmark::State& state) {
    const std::string path = outputDir() + "/sgibench-" + std::to_string(getpid()) + "-lookup-" +
                             std::to_string(state.thread_index()) + ".sgi";
    const int32_t handle = ioOpen(path.c_str(), IO_OPEN_CREATE_RAW, IO_MODE_WRITABLE);
    if (handle < 0) {
        state.SkipWithError("cannot create the file");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ioSeek(handle, 0, IO_SEEK_CURRENT));
    state.SetItemsProcessed(state.iterations());
    ioClose(handle);
    unlink(path.c_str());
    DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
}

// One load or save of a 1024-pixel-wide RGBA image of the given height; the
// counters say what the module held at most, and how much of it the two row
// tables of a run-length file account for.
void peakCase(benchmark::State& state, bool load, bool rle, int height) {
    const int width = 1024, planes = 4;
    const Image& source = image(FLAT, planes, width, height);
    std::string path = load ? fileOf(source, FLAT, rle) : scratchFile("peak");
    Image bitmap = blankLike(source);
    int64_t peak = 0;
    for (auto _ : state) {
        const int64_t live = hostTestLiveBytes();
        hostTestResetPeak();
        int32_t result = load ? loadImage(path, bitmap) : saveImage(source, path, rle);
        peak = hostTestPeakBytes() - live;
        if (result != RESULT_OK) state.SkipWithError("the load or save failed");
    }
    const int64_t tables = rle ? 2 * 4 * static_cast<int64_t>(height) * planes : 0;
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["table_bytes"] = static_cast<double>(tables);
    state.counters["peak_less_tables"] = static_cast<double>(peak - tables);
}

void registerAll() {
    std::vector<benchmark::internal::Benchmark*> all;
    const int kPlanes[] = {1, 3, 4};
    const Kind kKinds[] = {PHOTO, FLAT, NOISE};
    auto name = [](const char* what, int planes, const char* storage, const char* kind) {
        std::string n = std::string(what) + "/" + planesName(planes);
        if (storage) n += std::string("/") + storage;
        if (kind) n += std::string("/") + kind;
        return n;
    };
    for (int planes : kPlanes)
        all.push_back(benchmark::RegisterBenchmark(name("memcpy", planes, nullptr, nullptr).c_str(), memcpyCase, planes)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime());
    for (int planes : kPlanes)
        all.push_back(benchmark::RegisterBenchmark(name("map_file", planes, "verbatim", nullptr).c_str(), mapFileCase,
                                                   planes)
                          ->Unit(benchmark::kMillisecond)
                          ->UseRealTime());
    for (int planes : kPlanes)
        all.push_back(benchmark::RegisterBenchmark(name("write_rows", planes, "verbatim", nullptr).c_str(),
                                                   writeRowsCase, planes)
                          ->Unit(benchmark::kMillisecond)
                          ->UseRealTime());
    for (int planes : kPlanes)
        for (bool rle : {false, true})
            for (Kind kind : kKinds) {
                const char* storage = rle ? "rle" : "verbatim";
                all.push_back(benchmark::RegisterBenchmark(name("read_file", planes, storage, kKindNames[kind]).c_str(),
                                             readFileCase, kind, planes, rle)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime());
                all.push_back(benchmark::RegisterBenchmark(name("load", planes, storage, kKindNames[kind]).c_str(), loadCase, kind,
                                             planes, rle)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime());
                all.push_back(benchmark::RegisterBenchmark(name("save", planes, storage, kKindNames[kind]).c_str(), saveCase, kind,
                                             planes, rle)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime());
            }
    for (int planes : kPlanes)
        for (bool rle : {false, true})
            for (bool gather : {false, true})
                all.push_back(
                    benchmark::RegisterBenchmark((name("save_disk", planes, rle ? "rle" : "verbatim", "photo") +
                                                  (gather ? "/gathered" : "/plain"))
                                                     .c_str(),
                                                 saveDiskCase, PHOTO, planes, rle, gather)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime());
    for (Kind kind : kKinds) {
        all.push_back(benchmark::RegisterBenchmark((std::string("encodeRleRow/") + kKindNames[kind]).c_str(), encodeCase, kind)
            ->Unit(benchmark::kMicrosecond));
        all.push_back(benchmark::RegisterBenchmark((std::string("decodeRleRow/") + kKindNames[kind]).c_str(), decodeCase, kind)
            ->Unit(benchmark::kMicrosecond));
    }
    for (auto [what, routine] : {std::make_pair("lookup/currentSettings", lookupCase),
                                 std::make_pair("lookup/ioSeek", seekCase)})
        all.push_back(benchmark::RegisterBenchmark(what, routine)->Threads(1)->Threads(4)->Threads(15)->UseRealTime());
    for (auto kernelCase : {std::make_pair("kernel/alloc", kernelAllocCase),
                            std::make_pair("kernel/open_close", kernelOpenCase)})
        all.push_back(benchmark::RegisterBenchmark(kernelCase.first, kernelCase.second)
                          ->Threads(1)
                          ->Threads(4)
                          ->Threads(15)
                          ->Unit(benchmark::kMicrosecond)
                          ->UseRealTime());
    for (bool load : {true, false})
        for (bool rle : {false, true})
            for (int height : {1024, 16384})
                benchmark::RegisterBenchmark((std::string("peak/") + (load ? "load" : "save") + "/rgba/" +
                                              (rle ? "rle" : "verbatim") + "/rows:" + std::to_string(height))
                                                 .c_str(),
                                             peakCase, load, rle, height)
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
    if (const char* fixed = getenv("SGI_BENCH_ITERATIONS"))
        for (benchmark::internal::Benchmark* b : all) b->Iterations(atoi(fixed));
}

bool writePam(const Image& im, const std::string& path) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    static const char* const types[] = {"", "GRAYSCALE", "", "RGB", "RGB_ALPHA"};
    fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", im.width, im.height, im.planes,
            types[im.planes]);
    const size_t rowBytes = static_cast<size_t>(im.width) * im.planes;
    bool ok = true;
    for (int y = im.height - 1; y >= 0; --y) ok = ok && fwrite(im.row(y), 1, rowBytes, f) == rowBytes;
    return fclose(f) == 0 && ok;
}

int writeImages(const std::string& dir, int side) {
    for (Kind kind : {PHOTO, FLAT, NOISE})
        for (int planes : {1, 3, 4}) {
            const Image& im = image(kind, planes, side, side);
            std::string stem = dir + "/" + kKindNames[kind] + "-" + planesName(planes);
            if (!writePam(im, stem + ".pam") || !rewriteInOneWrite(stem + ".pam") ||
                saveImage(im, stem + "-rle.sgi", true) != RESULT_OK || !rewriteInOneWrite(stem + "-rle.sgi") ||
                saveImage(im, stem + "-verbatim.sgi", false) != RESULT_OK || !rewriteInOneWrite(stem + "-verbatim.sgi")) {
                fprintf(stderr, "cannot write %s\n", stem.c_str());
                return 1;
            }
        }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    void* module = dlopen(SGI_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module) {
        moduleLoad = reinterpret_cast<FltLoadRoutine>(dlsym(module, "fltLoad"));
        moduleSave = reinterpret_cast<FltSaveRoutine>(dlsym(module, "fltSave"));
    }
    if (!moduleLoad || !moduleSave) {
        fprintf(stderr, "cannot load %s: %s\n", SGI_MODULE_PATH, dlerror());
        return 1;
    }
    std::string imagesTo;
    int side = kSide;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--write_images=", 15) == 0) imagesTo = argv[i] + 15;
        if (strncmp(argv[i], "--size=", 7) == 0) side = atoi(argv[i] + 7);
    }
    if (!imagesTo.empty()) return side > 0 && side <= 32767 ? writeImages(imagesTo, side) : 2;
    if (pthread_key_create(&threadIdKey, nullptr) == 0) platformThreadIdCache = cachedThreadId;
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!getenv("SGI_BENCH_KEEP"))
        for (const std::string& file : filesMade()) unlink(file.c_str());
    return 0;
}
