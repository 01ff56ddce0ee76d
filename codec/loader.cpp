// fltLoad: decodes an SGI file and hands it to the host's callback one pixel
// row at a time, top row first. Only one row of the image is held at a time:
// a pixel row, a plane row and, for run-length files, one row of packet data
// and the part of the two row tables that names the planes read.
#include "codec/loader.h"

#include <string.h>

#include "codec/packet_bytes.h"
#include "codec/pixel_rows.h"
#include "codec/sgi_format.h"
#include "codec/sizes.h"
#include "host/module_exports.h"
#include "host/services.h"
#include "settings/thread_settings.h"

// On x86 with AVX2, chosen at run time, the middle of a run-length row is
// decoded in 32-byte pieces. LOADER_NO_AVX2 leaves the pieces of 16 in
// place, for testing them on processors that have AVX2.
//
// In the 32-bit Windows DLL too, with the stack realigned on the way in: a
// 32-bit Windows caller keeps the stack aligned to 4 bytes only, and the
// compiler may spill a 32-byte value to it. Not in the 64-bit one, where the
// compiler cannot realign the stack of a function that Windows unwinds (it
// would place 32-byte spills at 16-byte alignment and fault).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(LOADER_NO_AVX2) && \
    (!defined(_WIN32) || defined(__i386__))
#define LOADER_AVX2 1
#include <immintrin.h>
#if defined(_WIN32)
#define AVX2_KERNEL __attribute__((target("avx2"), force_align_arg_pointer))
#else
#define AVX2_KERNEL __attribute__((target("avx2")))
#endif
#endif

namespace {

enum {
    ROW_FLAGS_FIRST = 5,
    ROW_FLAGS_LAST = 10,
    OPAQUE_SAMPLE = 255,
};

struct Load {
    int32_t file;
    int32_t width;
    int32_t height;
    int32_t bytesPerSample;
    bool rle;
    int32_t rowBytes;  // one plane row as stored verbatim: width x bytesPerSample
    PlaneMap map;
    uint8_t* pixelRow;
    uint8_t* planeRow;  // 2 x width bytes; unused when plane 0 goes straight into the pixel row
    uint8_t* startTable;
    uint8_t* lengthTable;
    uint8_t* packets;
    int32_t packetCapacity;
};

void freeBuffers(Load& load) {
    uint8_t* buffers[] = {load.pixelRow, load.planeRow, load.startTable, load.lengthTable, load.packets};
    for (uint8_t* buffer : buffers)
        if (buffer) hostFree(buffer);
}

uint8_t* allocate(int32_t size) { return static_cast<uint8_t*>(hostAllocate(size)); }

// Reads row y of file plane f and leaves its width samples in out.
int32_t fetchPlaneRow(Load& load, int32_t f, int32_t y, uint8_t* out) {
    // f < 4 and y < height <= 32767, so the index itself cannot overflow.
    const int32_t index = f * load.height + y;
    if (!load.rle) {
        // The host's seek takes a signed 32-bit offset; one that does not fit
        // would land on some other row's bytes.
        int32_t offset;
        if (!sizeMul(index, load.rowBytes, &offset) || !sizeAdd(SGI_HEADER_SIZE, offset, &offset))
            return RESULT_READ_FAILED;
        uint8_t* target = load.bytesPerSample == 1 ? out : load.planeRow;
        ioSeek(load.file, offset, IO_SEEK_START);
        if (ioRead(load.file, target, load.rowBytes) != load.rowBytes) return RESULT_READ_FAILED;
        if (load.bytesPerSample == 2) {
            // In place when out is the plane row: sample x never lies behind byte 2x.
            for (int32_t x = 0; x < load.width; ++x) out[x] = target[2 * x];
        }
        return RESULT_OK;
    }
    const uint32_t start = readBigEndian32(load.startTable + 4 * index);
    const uint32_t length = readBigEndian32(load.lengthTable + 4 * index);
    // An entry of start 0 and length 0 was never written: a save stopped
    // before its tables leaves them zero, and no writer puts a row at offset
    // 0 or makes a row of no bytes. Decoded, such a table would load as a
    // blank picture that was never saved; it is damage, like a row past the
    // file's end. Every other entry is followed wherever it points, the
    // header's reserved bytes included: a reader goes by the tables alone.
    if ((start == 0 && length == 0) || start > static_cast<uint32_t>(SIZE_LIMIT)) return RESULT_READ_FAILED;
    // The length comes from the file. Every writer's row yields its width
    // samples within the capacity; a longer length is damage, and what lies
    // past the capacity is not read.
    const int32_t count =
        length < static_cast<uint32_t>(load.packetCapacity) ? static_cast<int32_t>(length) : load.packetCapacity;
    ioSeek(load.file, static_cast<int32_t>(start), IO_SEEK_START);
    if (ioRead(load.file, load.packets, count) != count) return RESULT_READ_FAILED;
    const uint32_t held = static_cast<uint32_t>(count);
    int32_t produced = load.bytesPerSample == 1 ? decodeRleRow(load.packets, held, out, load.width)
                                                : decodeRleRow16(load.packets, held, out, load.width);
    // A short row must not hand the host what the last plane or row left here.
    if (produced < load.width) memset(out + produced, 0, static_cast<size_t>(load.width - produced));
    return RESULT_OK;
}

template <int P>
void scatter(uint8_t* out, const uint8_t* plane, int32_t width) {
    for (int32_t x = 0; x < width; ++x) out[x * P] = plane[x];
}

template <int P>
void spreadGrey(uint8_t* out, const uint8_t* plane, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const uint8_t v = plane[x];
        out[x * P] = v;
        out[x * P + 1] = v;
        out[x * P + 2] = v;
    }
}

template <int P>
void fill(uint8_t* out, uint8_t value, int32_t width) {
    for (int32_t x = 0; x < width; ++x) out[x * P] = value;
}

template <int P>
int32_t assembleRow(Load& load, int32_t y) {
    // One byte per pixel takes plane 0 as it is.
    if (P == 1) return fetchPlaneRow(load, 0, y, load.pixelRow);
    const PlaneMap& map = load.map;
    for (int32_t f = 0; f < map.filePlanes; ++f) {
        int32_t result = fetchPlaneRow(load, f, y, load.planeRow);
        if (result != RESULT_OK) return result;
        if (f == 0 && map.source[1] == 0) {
            spreadGrey<P>(load.pixelRow, load.planeRow, load.width);
        } else {
            for (int32_t p = 0; p < P; ++p)
                if (map.source[p] == f) scatter<P>(load.pixelRow + p, load.planeRow, load.width);
        }
    }
    if (P == 4 && map.source[3] == LOAD_PLANE_OPAQUE) fill<P>(load.pixelRow + 3, OPAQUE_SAMPLE, load.width);
    return RESULT_OK;
}

// Three or four pixel bytes from the file's own planes of one-byte samples,
// built in the pixel row itself with the plane row's two halves beside it.
// Three planes: the first is read behind the room of the pixels it becomes,
// the others into the halves, and one pass makes the pixels. Four: planes 0
// and 1 are paired behind the room of the first two, planes 2 and 3 go into
// the halves, and a second pass makes the pixels. Each pass writes only over
// samples already taken (see pixel_rows.h).
template <int P>
int32_t assembleOwnPlanes(Load& load, int32_t y) {
    uint8_t* row = load.pixelRow;
    const int32_t width = load.width;
    uint8_t* const halves[2] = {load.planeRow, load.planeRow + width};
    int32_t result;
    if (P == 3) {
        result = fetchPlaneRow(load, 0, y, row + 2 * width);
        if (result == RESULT_OK) result = fetchPlaneRow(load, 1, y, halves[0]);
        if (result == RESULT_OK) result = fetchPlaneRow(load, 2, y, halves[1]);
        if (result != RESULT_OK) return result;
        interleaveTriples(row, halves[0], halves[1], width);
        return RESULT_OK;
    }
    result = fetchPlaneRow(load, 0, y, row);
    if (result == RESULT_OK) result = fetchPlaneRow(load, 1, y, halves[0]);
    if (result != RESULT_OK) return result;
    pairUp(row + 2 * width, row, halves[0], width);
    result = fetchPlaneRow(load, 2, y, halves[0]);
    if (result != RESULT_OK) return result;
    const bool opaque = load.map.source[3] == LOAD_PLANE_OPAQUE;
    if (!opaque) {
        result = fetchPlaneRow(load, 3, y, halves[1]);
        if (result != RESULT_OK) return result;
    }
    completeQuads(row, halves[0], opaque ? nullptr : halves[1], OPAQUE_SAMPLE, width);
    return RESULT_OK;
}

// Whether the loader can deliver the rows of a header that passed the check.
// A file without planes has no samples for any pixel, and rows of no pixels
// are no rows at all. Refused before the descriptor is rewritten, so that a
// host that hands the same descriptor to another reader after
// RESULT_BAD_FORMAT still finds its own BitsPerPixel there.
bool hasLoadableRows(const SgiHeaderValues& v) { return v.planes >= 1 && (v.height <= 0 || v.width >= 1); }

// The rows of an accepted header, from the descriptor rewrite on. Every
// buffer it takes is in load, for the caller to free.
int32_t loadRows(LoadRequest* request, BitmapDesc* bitmap, Load& load, const SgiHeaderValues& v, int32_t pixelBytes) {
    // Where the file's planes are mapped onto other pixel sizes, the
    // descriptor describes the rows delivered rather than the file.
    const int32_t bitsPerPixel = v.planes != pixelBytes ? pixelBytes * 8 : v.bitsPerPixel;
    bitmap->Width = v.width;
    bitmap->Height = v.height;
    bitmap->BitsPerPixel = bitsPerPixel;
    bitmap->ChannelOrder = 0;
    bitmap->Orientation = SGI_ORIENTATION_BOTTOM_UP;
    bitmap->DataSize = sgiImageSize(bitsPerPixel, v.width, v.height);

    if (v.height <= 0) return RESULT_OK;

    load.width = v.width;
    load.height = v.height;
    load.bytesPerSample = v.bytesPerSample;
    load.rle = v.storage == SGI_STORAGE_RLE;
    load.map = planeMap(pixelBytes, v.planes);

    int32_t pixelRowBytes;
    if (!sizeMul(v.width, pixelBytes, &pixelRowBytes) || !sizeMul(v.width, v.bytesPerSample, &load.rowBytes))
        return RESULT_NO_MEMORY;
    load.pixelRow = allocate(pixelRowBytes);
    if (!load.pixelRow) return RESULT_NO_MEMORY;
    // The plane row holds two planes' samples side by side, or one verbatim
    // row of two-byte samples. It is taken for every load, also where plane 0
    // of one-byte samples goes straight into the pixel row and it stays
    // unused: hosts see the order of their allocations, and one that fails
    // the n-th must meet the same buffer whatever the bitmap.
    int32_t planeRowBytes;
    if (!sizeMul(2, v.width, &planeRowBytes)) return RESULT_NO_MEMORY;
    load.planeRow = allocate(planeRowBytes);
    if (!load.planeRow) return RESULT_NO_MEMORY;

    if (load.rle) {
        // Only the planes read are kept: the tables of a file with surplus
        // planes can be far larger than the rows ever needed.
        int32_t tableBytes, lengthTableAt;
        if (!sizeMul3(4, v.height, load.map.filePlanes, &tableBytes)) return RESULT_NO_MEMORY;
        if (!sizeMul3(4, v.height, v.planes, &lengthTableAt) || !sizeAdd(SGI_HEADER_SIZE, lengthTableAt, &lengthTableAt))
            return RESULT_READ_FAILED;
        load.startTable = allocate(tableBytes);
        if (!load.startTable) return RESULT_NO_MEMORY;
        load.lengthTable = allocate(tableBytes);
        if (!load.lengthTable) return RESULT_NO_MEMORY;
        // The header read left the file at the start table.
        if (ioRead(load.file, load.startTable, tableBytes) != tableBytes) return RESULT_READ_FAILED;
        if (load.map.filePlanes < v.planes) ioSeek(load.file, lengthTableAt, IO_SEEK_START);
        if (ioRead(load.file, load.lengthTable, tableBytes) != tableBytes) return RESULT_READ_FAILED;
        // A packet spends at most two samples' worth of data on each sample
        // it yields, so a row's width samples lie within 2 x width samples'
        // worth; two more keep a closing zero count inside what is read.
        if (!sizeMul3(2, v.bytesPerSample, v.width + 1, &load.packetCapacity)) return RESULT_NO_MEMORY;
        load.packets = allocate(load.packetCapacity);
        if (!load.packets) return RESULT_NO_MEMORY;
    }

    const bool ownPlanes = v.bytesPerSample == 1 && load.map.source[1] == 1 && load.map.source[2] == 2;
    int32_t (*assemble)(Load&, int32_t) = pixelBytes == 1   ? assembleRow<1>
                                          : pixelBytes == 3 ? (ownPlanes ? assembleOwnPlanes<3> : assembleRow<3>)
                                                            : (ownPlanes ? assembleOwnPlanes<4> : assembleRow<4>);
    for (int32_t y = v.height - 1; y >= 0; --y) {
        int32_t result = assemble(load, y);
        if (result != RESULT_OK) return result;
        int32_t flags = 0;
        if (y == v.height - 1) flags = ROW_FLAGS_FIRST;
        if (y == 0) flags = ROW_FLAGS_LAST;
        result = request->Callback(request->CallbackContext, bitmap, load.pixelRow, flags, y, 1, request->UserData);
        if (result != 1) return result;
    }
    return RESULT_OK;
}

}  // namespace

#if defined(LOADER_AVX2)
namespace {

// A run of n bytes, in two pieces of 32, and two more when it is longer
// than 64.
AVX2_KERNEL __attribute__((always_inline)) inline void fillRunAvx2(__m256i* to, uint8_t value, uint32_t n) {
    const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
    _mm256_storeu_si256(to, v);
    _mm256_storeu_si256(to + 1, v);
    if (n > 64) {
        _mm256_storeu_si256(to + 2, v);
        _mm256_storeu_si256(to + 3, v);
    }
}

// The middle of a row as decodeRleRow decodes it, within the same bounds
// (whole packets, at most 128 bytes read and written for each), in pieces
// of 32: a literal is copied as four whatever its length, which spares a
// branch that photographs make unpredictable and costs less than one now
// that the pieces are this wide; a run is filled as two, and two more when
// it is longer than 64. Advances *at and *done as the loop goes.
AVX2_KERNEL void decodeMiddleAvx2(const uint8_t* data, uint32_t dataEnd, uint8_t* out,
                                                      uint32_t roomEnd, uint32_t* at, uint32_t* done) {
    uint32_t i = *at, o = *done;
    while (i < dataEnd && o <= roomEnd) {
        const uint32_t c = data[i];
        const uint32_t n = c & 0x7Fu;
        __m256i* to = reinterpret_cast<__m256i*>(out + o);
        if (c & 0x80u) {
            const __m256i* from = reinterpret_cast<const __m256i*>(data + i + 1);
            for (int k = 0; k < 4; ++k) _mm256_storeu_si256(to + k, _mm256_loadu_si256(from + k));
            i += n + 1;
        } else {
            fillRunAvx2(to, data[i + 1], n);
            i += 2;
        }
        o += n;
    }
    *at = i;
    *done = o;
}

// The runs after the middle, filled in the same pieces while the room
// allows, up to the first literal or the last packet (see decodeRleRow).
AVX2_KERNEL void decodeRunsAvx2(const uint8_t* data, uint32_t last, uint8_t* out, uint32_t roomEnd, uint32_t* at,
                                uint32_t* done) {
    uint32_t i = *at, o = *done;
    while (i < last && o <= roomEnd && !(data[i] & 0x80u)) {
        fillRunAvx2(reinterpret_cast<__m256i*>(out + o), data[i + 1], data[i]);
        o += data[i];
        i += 2;
    }
    *at = i;
    *done = o;
}

bool haveAvx2() {
    static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return have;
}

}  // namespace
#endif

#if defined(__SSE2__)
namespace {

// The runs after the middle of a row, in the pieces of the middle, while
// the room allows, up to the first literal or the last packet (see
// decodeRleRow); a function of its own, so that the middle's loop stays
// laid out as it was.
__attribute__((noinline)) void decodeRuns(const uint8_t* data, uint32_t last, uint8_t* out, uint32_t roomEnd,
                                          uint32_t* at, uint32_t* done) {
    uint32_t i = *at, o = *done;
    while (i < last && o <= roomEnd && !(data[i] & 0x80u)) {
        fillPacketOver(out + o, data[i + 1], data[i]);
        o += data[i];
        i += 2;
    }
    *at = i;
    *done = o;
}

}  // namespace
#endif

int32_t decodeRleRow(const uint8_t* data, uint32_t length, uint8_t* out, int32_t capacity) {
    // A packet must begin before the last byte; this also keeps a length of
    // 0 from wrapping the bound to the largest number.
    if (length < 2 || capacity <= 0) return 0;
    const uint32_t last = length - 1;
    const uint32_t room = static_cast<uint32_t>(capacity);
    uint32_t i = 0;
    uint32_t o = 0;
    // Away from both ends a packet (a count and at most 127 samples) is
    // whole in the data, and its samples fit the room even when copied or
    // filled in whole pieces (at most 128 bytes): what the pieces spill
    // past the packet lies where the packets after it write, or, on a short
    // row, past the samples returned. A run reads only its value byte, so
    // after the middle the runs that come take the pieces too, up to the
    // last packet: a flat row's packets are mostly runs, and its data
    // shorter than the 130 bytes the middle needs, so that every packet of
    // it went one at a time.
    if (room >= 128) {
        const uint32_t fastData = length >= 130 ? length - 129 : 0, fastRoom = room - 128;
#if defined(LOADER_AVX2)
        if (haveAvx2()) {
            decodeMiddleAvx2(data, fastData, out, fastRoom, &i, &o);
            decodeRunsAvx2(data, last, out, fastRoom, &i, &o);
        }
#endif
        while (i < fastData && o <= fastRoom) {
            const uint32_t c = data[i];
            const uint32_t n = c & 0x7Fu;
            if (c & 0x80u) {
                copyPacketOver(out + o, data + i + 1, n);
                i += n + 1;
            } else {
                fillPacketOver(out + o, data[i + 1], n);
                i += 2;
            }
            o += n;
        }
#if defined(__SSE2__)
        // Without SSE2 the pieces are stores of 4 bytes, which lose to the
        // string instruction that the exact fill below becomes.
        decodeRuns(data, last, out, fastRoom, &i, &o);
#endif
    }
    while (i < last && o < room) {
        const uint32_t c = data[i];
        const uint32_t n = c & 0x7Fu;
        if (c & 0x80u) {
            ++i;
            uint32_t take = n < length - i ? n : length - i;
            if (take > room - o) take = room - o;
            copyPacket(out + o, data + i, take);
            o += take;
            i += n;
        } else {
            // i < last, so the value byte is held.
            const uint32_t take = n < room - o ? n : room - o;
            fillPacket(out + o, data[i + 1], take);
            o += take;
            i += 2;
        }
    }
    return static_cast<int32_t>(o);
}

int32_t decodeRleRow16(const uint8_t* data, uint32_t length, uint8_t* out, int32_t capacity) {
    const uint32_t words = length / 2;
    if (words < 2 || capacity <= 0) return 0;
    const uint32_t last = words - 1;
    const uint32_t room = static_cast<uint32_t>(capacity);
    uint32_t i = 0;
    uint32_t o = 0;
    while (i < last && o < room) {
        const uint32_t c = readBigEndian16(data + 2 * i);
        const uint32_t n = c & 0x7Fu;
        if (c & 0x80u) {
            ++i;
            uint32_t take = n < words - i ? n : words - i;
            if (take > room - o) take = room - o;
            const uint8_t* high = data + 2 * i;
            for (uint32_t k = 0; k < take; ++k) out[o + k] = high[2 * k];
            o += take;
            i += n;
        } else {
            const uint32_t take = n < room - o ? n : room - o;
            memset(out + o, data[2 * (i + 1)], take);
            o += take;
            i += 2;
        }
    }
    return static_cast<int32_t>(o);
}

PlaneMap planeMap(int32_t pixelBytes, int32_t zsize) {
    PlaneMap map = {1, {0, 0, 0, LOAD_PLANE_OPAQUE}};
    if (pixelBytes == 1) return map;
    if (zsize >= 3) {
        map.source[1] = 1;
        map.source[2] = 2;
        map.filePlanes = 3;
        if (pixelBytes == 4 && zsize >= 4) {
            map.source[3] = 3;
            map.filePlanes = 4;
        }
    } else if (pixelBytes == 4 && zsize == 2) {
        // Grey and alpha.
        map.source[3] = 1;
        map.filePlanes = 2;
    }
    return map;
}

extern "C" int32_t HOST_API fltLoad(LoadRequest* request) {
    BitmapDesc* bitmap = request->Bitmap;
    int32_t pixelBytes;
    switch (bitmap->BitsPerPixel) {
        case 8:
            hostPrepareGreyBitmap(bitmap);
            pixelBytes = 1;
            break;
        case 24: pixelBytes = 3; break;
        case 32: pixelBytes = 4; break;
        default: return RESULT_BAD_BITS_PER_PIXEL;
    }
    if (!request->FileName) return RESULT_NO_FILE_NAME;
    const int32_t file = ioOpen(request->FileName, IO_OPEN_READ_RAW, IO_MODE_READABLE);
    if (file < 0) return RESULT_OPEN_FAILED;

    uint8_t header[SGI_HEADER_SIZE];
    int32_t result;
    if (ioRead(file, header, SGI_HEADER_SIZE) != SGI_HEADER_SIZE) {
        result = RESULT_READ_FAILED;
    } else if (!validateSgiHeader(header) || !hasLoadableRows(sgiHeaderValues(header))) {
        result = RESULT_BAD_FORMAT;
    } else {
        Load load = {};
        load.file = file;
        result = loadRows(request, bitmap, load, sgiHeaderValues(header), pixelBytes);
        freeBuffers(load);
    }
    ioClose(file);
    return result;
}
