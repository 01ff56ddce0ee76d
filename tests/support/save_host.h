// A host for saves in tests: its BeginRows, GetRow and EndRows deliver the
// rows of an image held in memory and note every call with its arguments.
// One host is active at a time (the routines are plain function pointers).
#ifndef TESTS_SUPPORT_SAVE_HOST_H
#define TESTS_SUPPORT_SAVE_HOST_H

#include <stdint.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/module_exports.h"

namespace sgitest {

enum class HostRoutine { Begin, GetRow, End };

struct HostCall {
    HostRoutine routine;
    BitmapDesc* bitmap;
    HostValue* saveState1At;  // Begin, End
    HostValue* rowContextAt;  // Begin, End
    uint8_t** hostRowAt;      // Begin, End
    HostValue* saveState2At;  // Begin, End
    // The working words' values as the routine saw them: read through the
    // addresses for Begin and End, passed by value to GetRow.
    HostValue saveState1, rowContext, saveState2;
    uint8_t* hostRow;
    int32_t bitsPerPixel;  // Begin
    int32_t row;           // GetRow
    int32_t rowCount;      // Begin: rows per delivery; GetRow: rows wanted
    HostValue hostArg1, hostArg2;  // Begin, GetRow
};

struct SaveHost {
    // The bitmap's rows in memory order, each width x planes bytes.
    std::vector<std::vector<uint8_t>> rows;
    size_t rowBytes = 0;

    // What BeginRows answers and leaves in the working words.
    int32_t beginResult = 1;
    HostValue state1 = 0x5111, state2 = 0x5222, newRowContext = 0xC0C0;
    // When set, BeginRows also changes the bitmap record with it, as a host
    // that sets its bitmap up for the delivery may.
    void (*reshape)(BitmapDesc*) = nullptr;
    // When set, BeginRows also writes into the save's request with it (a
    // host knows its own request); the row buffer stays sized for the bits
    // per pixel BeginRows was handed.
    void (*rewrite)(SaveRequest*) = nullptr;
    SaveRequest* request = nullptr;
    // The GetRow call (counted from 0) that fails, and with what.
    int failingGetRow = -1;
    int32_t getRowFailure = 0;

    std::vector<HostCall> calls;
    // When set, each call is also noted here by name ("GetRow 3").
    std::vector<std::string>* log = nullptr;
    std::unique_ptr<uint8_t[]> buffer;  // exactly rowBytes, so overreads show

    int count(HostRoutine r) const {
        int n = 0;
        for (const HostCall& c : calls) n += c.routine == r;
        return n;
    }
    std::vector<int32_t> rowsAsked() const {
        std::vector<int32_t> out;
        for (const HostCall& c : calls)
            if (c.routine == HostRoutine::GetRow) out.push_back(c.row);
        return out;
    }

    static SaveHost*& active() {
        static SaveHost* host = nullptr;
        return host;
    }

    static int32_t HOST_API begin(BitmapDesc* bitmap, HostValue* saveState1, int32_t bitsPerPixel,
                                  HostValue* rowContext, uint8_t** hostRow, int32_t rowsPerDelivery,
                                  HostValue hostArg1, HostValue hostArg2, HostValue* saveState2) {
        SaveHost* h = active();
        HostCall c{};
        c.routine = HostRoutine::Begin;
        c.bitmap = bitmap, c.saveState1At = saveState1, c.rowContextAt = rowContext, c.hostRowAt = hostRow;
        c.saveState2At = saveState2;
        c.saveState1 = *saveState1, c.rowContext = *rowContext, c.saveState2 = *saveState2, c.hostRow = *hostRow;
        c.bitsPerPixel = bitsPerPixel, c.rowCount = rowsPerDelivery, c.hostArg1 = hostArg1, c.hostArg2 = hostArg2;
        h->calls.push_back(c);
        if (h->log) h->log->push_back("BeginRows");
        h->buffer.reset(new uint8_t[h->rowBytes ? h->rowBytes : 1]);
        if (h->reshape) h->reshape(bitmap);
        if (h->rewrite) h->rewrite(h->request);
        *saveState1 = h->state1;
        *saveState2 = h->state2;
        *rowContext = h->newRowContext;
        *hostRow = h->buffer.get();
        return h->beginResult;
    }

    static int32_t HOST_API getRow(BitmapDesc* bitmap, HostValue saveState1, uint8_t* hostRow, int32_t row,
                                   int32_t rowCount, HostValue rowContext, HostValue hostArg1, HostValue hostArg2,
                                   HostValue saveState2) {
        SaveHost* h = active();
        HostCall c{};
        c.routine = HostRoutine::GetRow;
        c.bitmap = bitmap, c.saveState1 = saveState1, c.hostRow = hostRow, c.row = row, c.rowCount = rowCount;
        c.rowContext = rowContext, c.hostArg1 = hostArg1, c.hostArg2 = hostArg2, c.saveState2 = saveState2;
        h->calls.push_back(c);
        if (h->log) h->log->push_back("GetRow " + std::to_string(row));
        if (h->count(HostRoutine::GetRow) - 1 == h->failingGetRow) return h->getRowFailure;
        if (row < 0 || static_cast<size_t>(row) >= h->rows.size()) return -1000;
        std::memcpy(h->buffer.get(), h->rows[static_cast<size_t>(row)].data(), h->rowBytes);
        return 1;
    }

    static int32_t HOST_API end(BitmapDesc* bitmap, HostValue* saveState1, HostValue* rowContext, uint8_t** hostRow,
                                HostValue* saveState2) {
        HostCall c{};
        c.routine = HostRoutine::End;
        c.bitmap = bitmap, c.saveState1At = saveState1, c.rowContextAt = rowContext, c.hostRowAt = hostRow;
        c.saveState2At = saveState2;
        c.saveState1 = *saveState1, c.rowContext = *rowContext, c.saveState2 = *saveState2, c.hostRow = *hostRow;
        SaveHost* h = active();
        h->calls.push_back(c);
        if (h->log) h->log->push_back("EndRows");
        return 77;  // not looked at
    }
};

// One save as a host makes it. The host fields of both records carry marks
// that the save must leave alone.
struct SaveCall {
    std::string fileName = "mem:save.sgi";
    int32_t bitsPerPixel = 24;
    int32_t format = SGI_FORMAT_PLAIN;
    int32_t width = 1, height = 1;
    uint32_t orientation = 4;
    SaveHost host;
    BitmapDesc bitmap{};
    SaveRequest request{};

    SaveCall() = default;
    SaveCall(int32_t bits, int32_t fmt, int32_t w, int32_t h, uint32_t orient, std::vector<std::vector<uint8_t>> rows)
        : bitsPerPixel(bits), format(fmt), width(w), height(h), orientation(orient) {
        host.rows = std::move(rows);
    }

    int32_t run() {
        bitmap.StructSize = 0xB17B17B1u;
        bitmap.Width = width;
        bitmap.Height = height;
        bitmap.BitsPerPixel = 0x0DDBA11;
        bitmap.BytesPerLine = 0x11223344;
        bitmap.Orientation = orientation;
        bitmap.ChannelOrder = 0xC4A77E15u;
        bitmap.DataSize = 0xDA7A5123u;
        bitmap.Pixels = reinterpret_cast<void*>(static_cast<uintptr_t>(0x9123450));
        request.FileName = fileName.empty() ? nullptr : fileName.c_str();
        request.Bitmap = &bitmap;
        request.BitsPerPixel = bitsPerPixel;
        request.Format = format;
        request.RowContext = 0xC0FFEE;
        request.HostArg1 = 0xA1A1;
        request.HostArg2 = 0xA2A2;
        request.PageNumber = 0x9A9E;
        request.HostFlags = 0xF1A95u;
        request.BeginRows = SaveHost::begin;
        request.EndRows = SaveHost::end;
        request.GetRow = SaveHost::getRow;
        int32_t planes = bitsPerPixel / 8;
        host.rowBytes = width > 0 && planes > 0 ? static_cast<size_t>(width) * static_cast<size_t>(planes) : 0;
        host.request = &request;
        SaveHost::active() = &host;
        int32_t result = fltSave(&request);
        SaveHost::active() = nullptr;
        return result;
    }
};

// Rows with runs of every sort, pairs and noise, so that both storages and
// every packet form are exercised: height rows of width pixels of planes
// bytes, the same for the same seed.
inline std::vector<std::vector<uint8_t>> sampleRows(int width, int height, int planes, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::vector<uint8_t>> rows;
    for (int r = 0; r < height; ++r) {
        std::vector<uint8_t> row(static_cast<size_t>(width * planes));
        for (int p = 0; p < planes; ++p) {
            int x = 0;
            while (x < width) {
                int length = 1 + static_cast<int>(random() % (random() % 4 == 0 ? 200 : 3));
                uint8_t value = static_cast<uint8_t>(random() % 5 == 0 ? random() : random() % 3);
                for (int k = 0; k < length && x < width; ++k, ++x) row[static_cast<size_t>(x * planes + p)] = value;
            }
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace sgitest

#endif
