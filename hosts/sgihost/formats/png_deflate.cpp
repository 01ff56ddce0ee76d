#include "hosts/sgihost/formats/png_deflate.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <zlib.h>

#include <algorithm>
#include <new>
#include <string>

namespace sgihost {

namespace {

constexpr size_t kWindowBytes = 32768;  // deflate's, the most a dictionary can give

// log2 of a count, by its highest bit and a series for the rest, so that
// the writer needs nothing of libm (one more library for every process to
// load): within 1e-9, more than a choice between filters needs.
double log2Of(uint32_t c) {
    int exponent = 0;
    while ((c >> exponent) > 1) ++exponent;
    const double m = static_cast<double>(c) / static_cast<double>(uint64_t(1) << exponent);  // 1 <= m < 2
    const double t = (m - 1) / (m + 1), t2 = t * t;
    double term = t, series = 0;
    for (int k = 1; k <= 15; k += 2) {
        series += term / k;
        term *= t2;
    }
    return exponent + 2 * series * 1.4426950408889634;  // ln to log2
}

// c log2 c for the counts of a row's bytes; small counts from a table made
// once, larger ones (long runs of one byte) computed.
double countBits(uint32_t c) {
    static const std::vector<double> table = [] {
        std::vector<double> t(4096);
        for (uint32_t i = 1; i < t.size(); ++i) t[i] = static_cast<double>(i) * log2Of(i);
        return t;
    }();
    return c < table.size() ? table[c] : static_cast<double>(c) * log2Of(c);
}

// The bits the row's bytes would take coded by their own frequencies, less
// the row's length times log2 of it (the same for every filter of a row):
// the smaller, the better the filter did.
double spreadOf(const uint8_t* bytes, size_t n) {
    uint32_t counts[256] = {};
    for (size_t i = 0; i < n; ++i) counts[bytes[i]]++;
    double sum = 0;
    for (uint32_t c : counts)
        if (c > 1) sum += countBits(c);
    return -sum;
}

void filterSub(const uint8_t* row, size_t n, size_t bpp, uint8_t* out) {
    for (size_t i = 0; i < bpp && i < n; ++i) out[i] = row[i];
    for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
}

void filterUp(const uint8_t* row, const uint8_t* prev, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
}

void filterAverage(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, uint8_t* out) {
    for (size_t i = 0; i < bpp && i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
    for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prev[i]) >> 1));
}

void filterPaeth(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, uint8_t* out) {
    for (size_t i = 0; i < bpp && i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
    for (size_t i = bpp; i < n; ++i) {
        const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
        const int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
        const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        out[i] = static_cast<uint8_t>(row[i] - predicted);
    }
}

// Filters one row into out (its filter type byte, then n bytes). The
// adaptive choice tries the five filters and keeps the one whose bytes are
// least spread over their values, by the entropy of their counts, which
// makes the benchmark's photographs and synthetic pictures smaller than
// the sum of absolute differences that libpng minimises
// (docs/performance.md). Ties go to the lower filter type.
void filterRow(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, RowFilters filters, uint8_t* out,
               uint8_t* scratch) {
    switch (filters) {
        case RowFilters::None:
            out[0] = 0;
            memcpy(out + 1, row, n);
            return;
        case RowFilters::Sub:
            out[0] = 1;
            filterSub(row, n, bpp, out + 1);
            return;
        case RowFilters::Adaptive:
            break;
    }
    const uint8_t* candidates[5] = {row, scratch, scratch + n, scratch + 2 * n, scratch + 3 * n};
    filterSub(row, n, bpp, scratch);
    filterUp(row, prev, n, scratch + n);
    filterAverage(row, prev, n, bpp, scratch + 2 * n);
    filterPaeth(row, prev, n, bpp, scratch + 3 * n);
    int best = 0;
    double bestSpread = spreadOf(row, n);
    for (int f = 1; f < 5; ++f) {
        const double spread = spreadOf(candidates[f], n);
        if (spread < bestSpread) {
            bestSpread = spread;
            best = f;
        }
    }
    out[0] = static_cast<uint8_t>(best);
    memcpy(out + 1, candidates[best], n);
}

// Fewer than half of the samples equal the one a pixel to their left: a
// fifth of them do in a photograph's grain, a tenth to a half in
// photographs, four fifths and more in flat pictures and screenshots.
bool looksGrainy(const uint8_t* samples, size_t count, size_t step) {
    size_t same = 0;
    for (size_t i = step; i < count; ++i) same += samples[i] == samples[i - step];
    return 2 * same < count;
}

}  // namespace

bool writePngChunk(FILE* out, const char type[4], const uint8_t* a, size_t aBytes, const uint8_t* b, size_t bBytes,
                   const uint8_t* c, size_t cBytes) {
    uint8_t head[8];
    putBigEndian32(head, static_cast<uint32_t>(aBytes + bBytes + cBytes));
    memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (aBytes) crc = crc32(crc, a, static_cast<uInt>(aBytes));
    if (bBytes) crc = crc32(crc, b, static_cast<uInt>(bBytes));
    if (cBytes) crc = crc32(crc, c, static_cast<uInt>(cBytes));
    uint8_t tail[4];
    putBigEndian32(tail, static_cast<uint32_t>(crc));
    errno = 0;
    return fwrite(head, 1, 8, out) == 8 && fwrite(a, 1, aBytes, out) == aBytes &&
           (!bBytes || fwrite(b, 1, bBytes, out) == bBytes) && (!cBytes || fwrite(c, 1, cBytes, out) == cBytes) &&
           fwrite(tail, 1, 4, out) == 4;
}

struct BandedDeflate::Band {
    int32_t first = 0;    // the band's first row in the picture
    int32_t rows = 0;     // of the band
    int32_t context = 0;  // rows before it held, the dictionary's
    bool hasPrevious = false;  // and the row before those (the filters' previous row)
    bool last = false;
    std::vector<uint8_t> raw;  // rows first - context - hasPrevious to first + rows - 1
    // Results, set by the task and read under the share's lock.
    std::vector<uint8_t> out;
    uint32_t adler = 1;
    size_t filteredBytes = 0;
    bool done = false;
    const char* failure = nullptr;
};

namespace {

// The task: filters the band's rows and those of its dictionary, and
// deflates the band with that dictionary into band.out.
void compressBand(BandedDeflate::Band& band, const DeflateSettings& settings, size_t rowBytes, size_t pixelBytes) {
    try {
        const size_t line = rowBytes + 1;
        const int32_t filteredRows = band.context + band.rows;
        std::vector<uint8_t> filtered(static_cast<size_t>(filteredRows) * line);
        std::vector<uint8_t> scratch(settings.filters == RowFilters::Adaptive ? 4 * rowBytes : 0);
        std::vector<uint8_t> zeros;
        const uint8_t* previous;
        if (band.hasPrevious) {
            previous = band.raw.data();
        } else {
            zeros.assign(rowBytes, 0);
            previous = zeros.data();
        }
        const uint8_t* rows = band.raw.data() + (band.hasPrevious ? rowBytes : 0);
        for (int32_t y = 0; y < filteredRows; ++y) {
            const uint8_t* row = rows + static_cast<size_t>(y) * rowBytes;
            filterRow(row, previous, rowBytes, pixelBytes, settings.filters, filtered.data() + static_cast<size_t>(y) * line,
                      scratch.empty() ? nullptr : scratch.data());
            previous = row;
        }
        const size_t contextBytes = static_cast<size_t>(band.context) * line;
        const uint8_t* input = filtered.data() + contextBytes;
        const size_t inputBytes = static_cast<size_t>(band.rows) * line;
        band.filteredBytes = inputBytes;
        band.adler = static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), input, static_cast<uInt>(inputBytes)));

        int level = settings.level, strategy = settings.strategy, memLevel = settings.memLevel;
        if (settings.grainLevel > 0 && looksGrainy(rows + static_cast<size_t>(band.context) * rowBytes,
                                                   static_cast<size_t>(band.rows) * rowBytes, pixelBytes)) {
            level = settings.grainLevel;
            strategy = Z_RLE;
            memLevel = 8;
        }
        z_stream z{};
        if (deflateInit2(&z, level, Z_DEFLATED, -15, memLevel, strategy) != Z_OK) {
            band.failure = "out of memory";
            return;
        }
        const size_t dictionary = std::min(contextBytes, kWindowBytes);
        if (dictionary) deflateSetDictionary(&z, input - dictionary, static_cast<uInt>(dictionary));
        band.out.resize(deflateBound(&z, static_cast<uLong>(inputBytes)) + 64);
        z.next_in = const_cast<Bytef*>(input);
        z.avail_in = static_cast<uInt>(inputBytes);
        size_t produced = 0;
        const int flush = band.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            z.next_out = band.out.data() + produced;
            z.avail_out = static_cast<uInt>(band.out.size() - produced);
            const int status = deflate(&z, flush);
            produced = band.out.size() - z.avail_out;
            if (status == Z_STREAM_END || (flush == Z_SYNC_FLUSH && z.avail_in == 0 && z.avail_out > 0)) break;
            if (status != Z_OK && status != Z_BUF_ERROR) {
                band.failure = "the compressor failed";
                break;
            }
            band.out.resize(band.out.size() * 2);
        }
        deflateEnd(&z);
        band.out.resize(produced);
    } catch (const std::bad_alloc&) {
        band.failure = "out of memory";
    }
}

}  // namespace

BandedDeflate::BandedDeflate(FILE* out, size_t rowBytes, size_t pixelBytes, int32_t height,
                             const DeflateSettings& settings, WorkShare* share)
    : out_(out), rowBytes_(rowBytes), pixelBytes_(pixelBytes), height_(height), settings_(settings),
      share_(share && share->cores() > 1 ? share : nullptr) {
    const size_t line = rowBytes + 1;
    bandRows_ = static_cast<int32_t>(std::max<size_t>(kBandBytes / line, 1));
    contextRows_ = static_cast<int32_t>((kWindowBytes + line - 1) / line);
    if (height_ <= bandRows_) share_ = nullptr;  // one band: nothing to share
    mostInFlight_ = share_ ? 2 * share_->cores() + 1 : 1;
}

BandedDeflate::~BandedDeflate() { waitForAll(); }

void BandedDeflate::waitForAll() {
    if (!share_ || inFlight_.empty()) return;
    share_->waitUntil([this] {
        for (const auto& band : inFlight_)
            if (!band->done) return false;
        return true;
    });
}

IoResult BandedDeflate::row(const uint8_t* row) {
    if (!failure_.ok) return failure_;
    if (!filling_) {
        filling_.reset(new Band);
        filling_->first = 0;
        filling_->raw.reserve(static_cast<size_t>(std::min(bandRows_, height_)) * rowBytes_);
    }
    Band& band = *filling_;
    band.raw.insert(band.raw.end(), row, row + rowBytes_);
    band.rows++;
    rowsIn_++;
    if (band.rows == bandRows_ || rowsIn_ == height_) return dispatch();
    return IoResult();
}

IoResult BandedDeflate::dispatch() {
    std::shared_ptr<Band> band(filling_.release());
    band->last = rowsIn_ == height_;
    if (!band->last) {
        // The next band begins with the rows its dictionary is filtered
        // from, and the row before them.
        filling_.reset(new Band);
        Band& next = *filling_;
        next.first = band->first + band->rows;
        next.context = std::min(contextRows_, next.first);
        next.hasPrevious = next.first - next.context > 0;
        const size_t carried = static_cast<size_t>(next.context + (next.hasPrevious ? 1 : 0)) * rowBytes_;
        next.raw.reserve(carried + static_cast<size_t>(std::min(bandRows_, height_ - next.first)) * rowBytes_);
        next.raw.insert(next.raw.end(), band->raw.end() - static_cast<std::ptrdiff_t>(carried), band->raw.end());
    }
    if (!share_) {
        compressBand(*band, settings_, rowBytes_, pixelBytes_);
        band->done = true;
        return writeBand(*band);
    }
    // Listed in flight before it is handed out, and from then on finished
    // on every path: the destructor waits for every band listed, so one
    // listed and never run would keep it waiting for ever. The listing
    // itself may throw (nothing is handed out yet); the task, once listed,
    // runs here when the share does not take it, and building the
    // std::function that carries it allocates, which may fail as well.
    inFlight_.push_back(band);
    const DeflateSettings settings = settings_;
    const size_t rowBytes = rowBytes_, pixelBytes = pixelBytes_;
    WorkShare* share = share_;
    auto task = [band, settings, rowBytes, pixelBytes, share] {
        compressBand(*band, settings, rowBytes, pixelBytes);
        {
            std::lock_guard<std::mutex> hold(share->lock());
            band->done = true;
        }
        share->finished();
    };
    bool queued = false;
    try {
        queued = share_->submit(task);
    } catch (const std::bad_alloc&) {
    }
    if (!queued) task();
    // A band the share refused was deflated here, the share's queue being
    // full: the writer then writes every band it has in flight (running
    // queued tasks meanwhile) rather than hold more of its own.
    if (!queued || band->last) return writeDone(Waiting::Every);
    return writeDone(inFlight_.size() >= mostInFlight_ ? Waiting::Front : Waiting::None);
}

// Writes the bands at the front that are done, in order, after waiting for
// the front one (Front) or for each in turn (Every).
IoResult BandedDeflate::writeDone(Waiting waiting) {
    while (!inFlight_.empty()) {
        if (waiting != Waiting::None) {
            std::shared_ptr<Band> front = inFlight_.front();
            share_->waitUntil([&front] { return front->done; });
        } else {
            std::lock_guard<std::mutex> hold(share_->lock());
            if (!inFlight_.front()->done) break;
        }
        std::shared_ptr<Band> front = inFlight_.front();
        inFlight_.pop_front();
        IoResult written = writeBand(*front);
        if (!written.ok) return written;
        if (waiting == Waiting::Front) waiting = Waiting::None;
    }
    return IoResult();
}

IoResult BandedDeflate::writeBand(Band& band) {
    if (band.failure) {
        failure_ = IoResult::failure(band.failure);
        return failure_;
    }
    uint8_t header[2] = {0, 0};
    size_t headerBytes = 0;
    if (!headerWritten_) {
        // zlib's header: deflate with a 32 KiB window, and the level's
        // flags as zlib writes them.
        const int flags = settings_.strategy >= Z_HUFFMAN_ONLY || settings_.level < 2 ? 0
                          : settings_.level < 6                                       ? 1
                          : settings_.level == 6                                      ? 2
                                                                                      : 3;
        unsigned word = (0x78u << 8) | (static_cast<unsigned>(flags) << 6);
        word += 31 - word % 31;
        header[0] = static_cast<uint8_t>(word >> 8);
        header[1] = static_cast<uint8_t>(word);
        headerBytes = 2;
        headerWritten_ = true;
    }
    adler_ = static_cast<uint32_t>(adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.filteredBytes)));
    uint8_t check[4];
    putBigEndian32(check, adler_);
    const bool ok = writePngChunk(out_, "IDAT", header, headerBytes, band.out.data(), band.out.size(), check,
                                  band.last ? 4 : 0);
    std::vector<uint8_t>().swap(band.out);
    std::vector<uint8_t>().swap(band.raw);
    if (!ok) failure_ = errno ? systemFailure("write failed") : IoResult::failure("write failed");
    return failure_;
}

IoResult BandedDeflate::finish() {
    if (!failure_.ok) return failure_;
    if (rowsIn_ != height_) return IoResult::failure("the picture ended before its last row");
    if (share_) return writeDone(Waiting::Every);
    return IoResult();
}

}  // namespace sgihost
