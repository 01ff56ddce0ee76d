// A host for many threads at once: each call carries its own picture and
// row state through the request's context fields, so the routines share
// nothing between threads. The entry points come in as pointers, from a
// loaded module or from the static build. Also a watchdog for hangs and the
// counts of the stress runs.
#ifndef TESTS_SUPPORT_STRESS_HOST_H
#define TESTS_SUPPORT_STRESS_HOST_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host_abi.h"
#include "hostkernel/hostkernel.h"
#include "support/sgi_builder.h"
#include "support/sgi_reader.h"

namespace sgitest {

struct EntryPoints {
    FltInfoRoutine info = nullptr;
    FltLoadRoutine load = nullptr;
    FltSaveRoutine save = nullptr;
};

// The stress counts: small enough for CI under ThreadSanitizer on two cores,
// or the full run with SGI_STRESS_FULL=1.
struct StressCounts {
    int rounds;        // per long-lived thread: one probe, one load and one save each
    int shortThreads;  // threads that make one call and exit
    int cycles;        // loads and unloads of the module
};

inline bool stressFull() {
    const char* full = std::getenv("SGI_STRESS_FULL");
    return full && std::strcmp(full, "1") == 0;
}

inline StressCounts stressCounts() {
    if (stressFull()) return {100000, 2000, 200};
    return {2000, 2000, 200};
}

// A bitmap as the host holds it, rows in memory order with the bottom row
// first (orientation 4), so memory row r is file row r.
struct Picture {
    int32_t bits = 24, format = SGI_FORMAT_PLAIN, width = 1, height = 1;
    std::vector<Bytes> rows;
};

inline Picture makePicture(uint32_t seed, int32_t bits, int32_t format, int32_t width, int32_t height) {
    Picture p;
    p.bits = bits, p.format = format, p.width = width, p.height = height;
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t r = 0; r < height; ++r) {
        Bytes row(static_cast<size_t>(width * (bits / 8)));
        for (size_t i = 0; i < row.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            // Half runs, half noise, so both packet kinds appear.
            row[i] = (state >> 28) & 1 ? static_cast<uint8_t>(seed + r) : static_cast<uint8_t>(state >> 20);
        }
        p.rows.push_back(row);
    }
    return p;
}

// The picture as a run-length or verbatim file, built by the layouts alone.
inline Bytes pictureFile(const Picture& p) {
    HeaderFields h;
    h.storage = p.format == SGI_FORMAT_RLE ? 1 : 0;
    h.xsize = p.width, h.ysize = p.height, h.zsize = p.bits / 8;
    const size_t planes = static_cast<size_t>(p.bits / 8);
    std::vector<std::vector<Bytes>> rows(planes);
    for (size_t plane = 0; plane < planes; ++plane)
        for (const Bytes& pixels : p.rows) {
            Bytes samples;
            for (size_t x = plane; x < pixels.size(); x += planes) samples.push_back(pixels[x]);
            rows[plane].push_back(h.storage ? packRow(samples) : samples);
        }
    return h.storage ? rleFile(h, rows) : verbatimFile(h, rows);
}

// What went wrong, from any thread; the first few messages are kept.
class Problems {
  public:
    void add(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (++count_ <= 20) messages_ += what + "\n";
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    std::string messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

  private:
    std::mutex mutex_;
    int count_ = 0;
    std::string messages_;
};

namespace detail {

struct Delivery {
    const Picture* picture;
    std::unique_ptr<uint8_t[]> buffer;
    int begins = 0, ends = 0, rowsBad = 0;
};

inline int32_t HOST_API beginRows(BitmapDesc*, HostValue*, int32_t bitsPerPixel, HostValue* rowContext,
                                  uint8_t** hostRow, int32_t, HostValue, HostValue, HostValue*) {
    Delivery* d = reinterpret_cast<Delivery*>(*rowContext);
    d->begins++;
    d->buffer.reset(new uint8_t[static_cast<size_t>(d->picture->width * (bitsPerPixel / 8))]);
    *hostRow = d->buffer.get();
    return 1;
}

inline int32_t HOST_API getRow(BitmapDesc*, HostValue, uint8_t* hostRow, int32_t row, int32_t, HostValue rowContext,
                               HostValue, HostValue, HostValue) {
    Delivery* d = reinterpret_cast<Delivery*>(rowContext);
    if (row < 0 || row >= d->picture->height || hostRow != d->buffer.get()) {
        d->rowsBad++;
        return -1000;
    }
    const Bytes& pixels = d->picture->rows[static_cast<size_t>(row)];
    std::memcpy(hostRow, pixels.data(), pixels.size());
    return 1;
}

inline int32_t HOST_API endRows(BitmapDesc*, HostValue*, HostValue* rowContext, uint8_t**, HostValue*) {
    Delivery* d = reinterpret_cast<Delivery*>(*rowContext);
    d->ends++;
    d->buffer.reset();
    return 1;
}

struct Comparison {
    const Picture* picture;
    int32_t rows = 0;
    int32_t nextY;
    std::string problem;
};

inline int32_t HOST_API compareRow(HostValue context, BitmapDesc* bitmap, uint8_t* pixels, int32_t, int32_t y,
                                   int32_t, HostValue) {
    Comparison* c = reinterpret_cast<Comparison*>(context);
    c->rows++;
    if (!c->problem.empty()) return 1;
    const Picture& p = *c->picture;
    if (y != c->nextY-- || y < 0 || bitmap->Width != p.width || bitmap->BitsPerPixel != p.bits) {
        c->problem = "row " + std::to_string(y) + " out of order or described wrongly";
    } else if (std::memcmp(pixels, p.rows[static_cast<size_t>(y)].data(), p.rows[static_cast<size_t>(y)].size()) != 0) {
        c->problem = "row " + std::to_string(y) + " holds other pixels";
    }
    return 1;
}

}  // namespace detail

// Each returns the entry point's result, and says in *problem what else was
// wrong (empty when nothing was).
inline int32_t savePicture(const EntryPoints& e, const char* name, const Picture& p, std::string* problem) {
    detail::Delivery delivery;
    delivery.picture = &p;
    BitmapDesc bitmap{};
    bitmap.Width = p.width, bitmap.Height = p.height, bitmap.Orientation = 4;
    SaveRequest request{};
    request.FileName = name;
    request.Bitmap = &bitmap;
    request.BitsPerPixel = p.bits;
    request.Format = p.format;
    request.RowContext = reinterpret_cast<HostValue>(&delivery);
    request.BeginRows = detail::beginRows;
    request.GetRow = detail::getRow;
    request.EndRows = detail::endRows;
    const int32_t result = e.save(&request);
    if (delivery.begins != 1 || delivery.ends != 1)
        *problem = "BeginRows " + std::to_string(delivery.begins) + ", EndRows " + std::to_string(delivery.ends);
    else if (delivery.rowsBad)
        *problem = "rows asked that the bitmap does not have";
    return result;
}

// The saved file, taken apart by the layouts, holds the picture.
inline std::string savedFileProblem(const char* name, const Picture& p) {
    SgiFile f = readSgi(getMemFile(name));
    if (!f.error.empty()) return "saved file: " + f.error;
    if (f.xsize != p.width || f.ysize != p.height || f.zsize != p.bits / 8 || f.storage != (p.format == SGI_FORMAT_RLE))
        return "saved file of another shape";
    const size_t planes = static_cast<size_t>(p.bits / 8);
    for (size_t y = 0; y < p.rows.size(); ++y)
        for (size_t x = 0; x < p.rows[y].size(); ++x)
            if (f.planes[x % planes][y][x / planes] != p.rows[y][x]) return "saved file holds other pixels";
    return "";
}

inline int32_t loadPicture(const EntryPoints& e, const char* name, const Picture& p, std::string* problem) {
    detail::Comparison c;
    c.picture = &p;
    c.nextY = p.height - 1;
    BitmapDesc bitmap{};
    bitmap.BitsPerPixel = p.bits;
    LoadRequest request{};
    request.FileName = name;
    request.Bitmap = &bitmap;
    request.Callback = detail::compareRow;
    request.CallbackContext = reinterpret_cast<HostValue>(&c);
    const int32_t result = e.load(&request);
    if (!c.problem.empty())
        *problem = c.problem;
    else if (result == 1 && c.rows != p.height)
        *problem = std::to_string(c.rows) + " rows delivered";
    return result;
}

inline int32_t probePicture(const EntryPoints& e, const char* name, const Picture& p, std::string* problem) {
    const int32_t handle = hostOpen(name, HOST_OPEN_RAW, HOST_MODE_READ, 0);
    if (handle < 0) {
        *problem = "the host could not open the file";
        return -1000;
    }
    FileInfo info{};
    InfoRequest request{};
    request.FileHandle = handle;
    request.Info = &info;
    const int32_t result = e.info(&request);
    hostClose(handle, 0);
    if (result == 1 && (info.Width != p.width || info.Height != p.height || info.BitsPerPixel != p.bits ||
                        info.Format != p.format))
        *problem = "described as " + std::to_string(info.Width) + "x" + std::to_string(info.Height) + " of " +
                   std::to_string(info.BitsPerPixel) + " bits, format " + std::to_string(info.Format);
    return result;
}

// Aborts the process with a message when the progress counter stands still
// for the limit: a spinning lock or a lost wake-up would otherwise hang the
// run until ctest's timeout, with nothing said about where.
class Watchdog {
  public:
    Watchdog(const char* what, std::atomic<uint64_t>& progress, std::chrono::seconds limit = std::chrono::seconds(60))
        : thread_([this, what, &progress, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              uint64_t seen = progress.load();
              auto since = std::chrono::steady_clock::now();
              while (!done_) {
                  stop_.wait_for(lock, std::chrono::milliseconds(500));
                  const uint64_t now = progress.load();
                  if (now != seen) {
                      seen = now;
                      since = std::chrono::steady_clock::now();
                  } else if (!done_ && std::chrono::steady_clock::now() - since > limit) {
                      std::fprintf(stderr, "watchdog: %s made no progress for %lld s (at %llu); aborting\n", what,
                                   static_cast<long long>(limit.count()), static_cast<unsigned long long>(now));
                      std::fflush(stderr);
                      std::abort();
                  }
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        stop_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable stop_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace sgitest

#endif
