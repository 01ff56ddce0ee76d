// fltSave: writes one of the host's bitmaps as an SGI file, plane by plane,
// with the host's own routines delivering the rows.
//
// Hosts rely on what they see of a save: the order of their routines' calls
// and of the allocations, the file byte for byte, and what a failed save
// leaves behind. Each step below keeps its place for that reason.
#include <string.h>

#include "codec/pixel_rows.h"
#include "codec/rle_encoder.h"
#include "codec/sgi_format.h"
#include "codec/sizes.h"
#include "host/module_exports.h"
#include "host/services.h"
#include "settings/thread_settings.h"

namespace {

// xsize and ysize are 16-bit fields that readers take as signed.
constexpr int32_t SGI_MAX_SIDE = 32767;
// The byte that holds the reserved room open until the data covers it.
constexpr uint8_t RESERVE_BYTE = 0x30;

struct Save {
    SaveRequest* request;
    BitmapDesc* bitmap;
    // From the request as checked at entry: BeginRows may write into the
    // request, but the host's row buffer is sized for the bits per pixel it
    // was handed, so neither the planes nor the storage are ever read again.
    int32_t format;
    int32_t bitsPerPixel;
    bool rle;
    int32_t planes;
    int32_t width;
    int32_t height;
    bool bottomUp;
    int32_t planeBytes;  // width x height (verbatim saves)
    int32_t imageBytes;  // planeBytes x planes (verbatim saves)
    int32_t tableBytes;  // 4 x height x planes (run-length saves)
    int32_t packetBytes;  // 2 x width (run-length saves)

    HostValue saveState1;
    HostValue saveState2;
    uint8_t* hostRow;
    int32_t handle;
    uint8_t* planeRow;
    uint8_t* packets;
    uint8_t* startTable;
    uint8_t* lengthTable;
};

// Every size and offset of the save, from the planes and storage fixed at
// entry and the bitmap's Width, Height and Orientation as they are now;
// false when the format cannot describe the bitmap or a verbatim file would
// not be addressable with 32-bit signed offsets.
bool planSave(Save* s) {
    const BitmapDesc* bitmap = s->bitmap;
    s->width = bitmap->Width;
    s->height = bitmap->Height;
    s->bottomUp = bitmap->Orientation == SGI_ORIENTATION_BOTTOM_UP;
    if (s->width < 1 || s->width > SGI_MAX_SIDE || s->height < 1 || s->height > SGI_MAX_SIDE) return false;
    int32_t fileBytes;
    if (s->rle)
        return sizeMul3(4, s->height, s->planes, &s->tableBytes) && sizeMul(2, s->width, &s->packetBytes) &&
               sizeAdd(SGI_HEADER_SIZE, 2 * static_cast<int64_t>(s->tableBytes), &fileBytes);
    return sizeMul(s->width, s->height, &s->planeBytes) && sizeMul(s->planeBytes, s->planes, &s->imageBytes) &&
           sizeAdd(SGI_HEADER_SIZE, s->imageBytes, &fileBytes);
}

// Has the host deliver bitmap row r and gives plane p of it. For one plane
// the host's row is that plane already.
int32_t fetchPlaneRow(Save* s, int32_t r, int32_t p, const uint8_t** plane) {
    SaveRequest* q = s->request;
    int32_t result = q->GetRow(s->bitmap, s->saveState1, s->hostRow, r, 1, q->RowContext, q->HostArg1,
                               q->HostArg2, s->saveState2);
    if (result != RESULT_OK) return result;
    if (s->planes == 1) {
        *plane = s->hostRow;
        return RESULT_OK;
    }
    takePlane(s->planeRow, s->hostRow, s->planes, p, s->width);
    *plane = s->planeRow;
    return RESULT_OK;
}

int32_t writeVerbatimRow(Save* s, int32_t p, int32_t y, const uint8_t* plane) {
    // Below 512 + imageBytes, which planSave found addressable.
    int32_t offset = SGI_HEADER_SIZE + p * s->planeBytes + y * s->width;
    ioSeek(s->handle, offset, IO_SEEK_START);
    return ioWrite(s->handle, plane, s->width) == s->width ? RESULT_OK : RESULT_WRITE_FAILED;
}

// Each row goes out behind the one before, at the position the file reports.
int32_t writeRleRow(Save* s, int32_t p, int32_t y, const uint8_t* plane) {
    uint8_t* scratch = static_cast<uint8_t*>(hostAllocate(s->width));
    if (!scratch) return RESULT_NO_MEMORY;
    int32_t count = encodeRleRow(plane, s->width, s->packets, scratch);
    hostFree(scratch);
    int32_t position = ioSeek(s->handle, 0, IO_SEEK_CURRENT);
    // A table entry must name where the row really lies: a failed query, or
    // a row reaching past what 32-bit signed offsets address, ends the save.
    int32_t end;
    if (!sizeAdd(position, count, &end)) return RESULT_WRITE_FAILED;
    int32_t entry = 4 * (p * s->height + y);
    writeBigEndian32(s->startTable + entry, static_cast<uint32_t>(position));
    writeBigEndian32(s->lengthTable + entry, static_cast<uint32_t>(count));
    return ioWrite(s->handle, s->packets, count) == count ? RESULT_OK : RESULT_WRITE_FAILED;
}

// Plane by plane, and within a plane every bitmap row in memory order: the
// host delivers each row once per plane.
int32_t writeRows(Save* s) {
    for (int32_t p = 0; p < s->planes; ++p)
        for (int32_t r = 0; r < s->height; ++r) {
            const uint8_t* plane;
            int32_t result = fetchPlaneRow(s, r, p, &plane);
            if (result != RESULT_OK) return result;
            int32_t y = s->bottomUp ? r : s->height - 1 - r;
            result = s->rle ? writeRleRow(s, p, y, plane) : writeVerbatimRow(s, p, y, plane);
            if (result != RESULT_OK) return result;
        }
    return RESULT_OK;
}

int32_t writeRleRowsAndTables(Save* s) {
    int32_t result = writeRows(s);
    if (result != RESULT_OK) return result;
    ioSeek(s->handle, SGI_HEADER_SIZE, IO_SEEK_START);
    if (ioWrite(s->handle, s->startTable, s->tableBytes) != s->tableBytes) return RESULT_WRITE_FAILED;
    if (ioWrite(s->handle, s->lengthTable, s->tableBytes) != s->tableBytes) return RESULT_WRITE_FAILED;
    return RESULT_OK;
}

// The tables live only inside this call; the packet buffer goes with the
// plane row in the clean-up.
int32_t writeRle(Save* s) {
    ioSeek(s->handle, 2 * s->tableBytes - 1, IO_SEEK_CURRENT);
    if (ioWrite(s->handle, &RESERVE_BYTE, 1) != 1) return RESULT_WRITE_FAILED;
    s->startTable = static_cast<uint8_t*>(hostAllocate(s->tableBytes));
    if (!s->startTable) return RESULT_NO_MEMORY;
    s->lengthTable = static_cast<uint8_t*>(hostAllocate(s->tableBytes));
    if (!s->lengthTable) {
        hostFree(s->startTable);
        return RESULT_NO_MEMORY;
    }
    s->packets = static_cast<uint8_t*>(hostAllocate(s->packetBytes));
    int32_t result = s->packets ? writeRleRowsAndTables(s) : RESULT_NO_MEMORY;
    hostFree(s->startTable);
    hostFree(s->lengthTable);
    return result;
}

// Everything between BeginRows and EndRows.
int32_t writeFile(Save* s) {
    SaveRequest* q = s->request;
    s->handle = ioOpen(q->FileName, IO_OPEN_CREATE_RAW, IO_MODE_WRITABLE);
    if (s->handle < 0) return RESULT_CREATE_FAILED;
    uint8_t header[SGI_HEADER_SIZE];
    buildSgiHeader(header, s->format, s->bitsPerPixel, s->width, s->height);
    if (ioWrite(s->handle, header, SGI_HEADER_SIZE) != SGI_HEADER_SIZE) return RESULT_WRITE_FAILED;
    s->planeRow = static_cast<uint8_t*>(hostAllocate(s->width));
    if (!s->planeRow) return RESULT_NO_MEMORY;
    if (s->rle) return writeRle(s);
    if (s->planes > 1) {
        // Room for the whole image, so that the planes can go to their places
        // in any order; whether it could be had shows in the row writes.
        ioSeek(s->handle, s->imageBytes - 1, IO_SEEK_CURRENT);
        ioWrite(s->handle, &RESERVE_BYTE, 1);
    }
    return writeRows(s);
}

}  // namespace

extern "C" int32_t HOST_API fltSave(SaveRequest* request) {
    int32_t bits = request->BitsPerPixel;
    if (bits != 8 && bits != 24 && bits != 32) return RESULT_BAD_BITS_PER_PIXEL;
    if (request->Format != SGI_FORMAT_PLAIN && request->Format != SGI_FORMAT_RLE) return RESULT_BAD_FORMAT;
    Save s;
    memset(&s, 0, sizeof s);
    s.request = request;
    s.bitmap = request->Bitmap;
    s.format = request->Format;
    s.bitsPerPixel = bits;
    s.rle = s.format == SGI_FORMAT_RLE;
    s.planes = bits / 8;
    // What the file cannot describe is refused before any host routine runs.
    if (!planSave(&s)) return RESULT_BAD_FORMAT;
    s.handle = -1;

    int32_t result = request->BeginRows(s.bitmap, &s.saveState1, bits, &request->RowContext, &s.hostRow, 1,
                                        request->HostArg1, request->HostArg2, &s.saveState2);
    // BeginRows has the bitmap and may set it up for the delivery, its size
    // and its row order included: the header and the row mapping go by the
    // record as it left it. Checked again, since the first check stood on
    // the values before; a record that fails now ends the save before the
    // file is created, through the same clean-up. Only those three fields
    // are read again: the planes and the storage stay as checked above.
    if (result == RESULT_OK && !planSave(&s)) result = RESULT_BAD_FORMAT;
    if (result == RESULT_OK) result = writeFile(&s);

    request->EndRows(s.bitmap, &s.saveState1, &request->RowContext, &s.hostRow, &s.saveState2);
    if (s.planeRow) hostFree(s.planeRow);
    if (s.packets) hostFree(s.packets);
    if (s.handle >= 0) ioClose(s.handle);
    return result;
}
