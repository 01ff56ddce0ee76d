// The records and routine types that cross the boundary between the host
// toolkit and the filter module. Plain C layouts only: the host is closed and
// was built against exactly these offsets, so nothing here may change shape.
#ifndef HOST_HOST_ABI_H
#define HOST_HOST_ABI_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define HOST_API __stdcall
#else
#define HOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// As wide as a pointer, so that a host can pass a pointer through it: 32
// bits in the 32-bit DLL (the "32-bit value" fields), 64 in the 64-bit one.
typedef uintptr_t HostValue;

typedef struct BitmapDesc {
    uint32_t StructSize;  // host
    int32_t Width;
    int32_t Height;
    int32_t BitsPerPixel;
    int32_t BytesPerLine;  // host
    uint32_t Orientation;
    uint32_t ChannelOrder;
    uint32_t DataSize;
    void* Pixels;  // host
} BitmapDesc;

typedef struct FileInfo {
    uint32_t StructSize;  // host
    int32_t Format;
    int32_t Width;
    int32_t Height;
    int32_t BitsPerPixel;
    int32_t PageCount;  // host
    uint32_t DataSize;
    char Compression[20];
    uint32_t Orientation;
    uint32_t ChannelOrder;
    uint32_t HostFlags;  // host
} FileInfo;

typedef struct InfoRequest {
    uint32_t StructSize;  // host
    int32_t FileHandle;
    FileInfo* Info;
} InfoRequest;

typedef int32_t(HOST_API* RowCallback)(HostValue callbackContext, BitmapDesc* bitmap, uint8_t* row,
                                       int32_t flags, int32_t y, int32_t rowCount, HostValue userData);

typedef int32_t(HOST_API* BeginRowsRoutine)(BitmapDesc* bitmap, HostValue* saveState1, int32_t bitsPerPixel,
                                            HostValue* rowContext, uint8_t** hostRow, int32_t rowsPerDelivery,
                                            HostValue hostArg1, HostValue hostArg2, HostValue* saveState2);

typedef int32_t(HOST_API* GetRowRoutine)(BitmapDesc* bitmap, HostValue saveState1, uint8_t* hostRow, int32_t row,
                                         int32_t rowCount, HostValue rowContext, HostValue hostArg1,
                                         HostValue hostArg2, HostValue saveState2);

typedef int32_t(HOST_API* EndRowsRoutine)(BitmapDesc* bitmap, HostValue* saveState1, HostValue* rowContext,
                                          uint8_t** hostRow, HostValue* saveState2);

typedef int32_t(HOST_API* HotKeyCallback)(int32_t virtualKey, uint32_t modifiers, HostValue userData);

typedef struct LoadRequest {
    const char* FileName;
    BitmapDesc* Bitmap;
    uint32_t HostFlags;  // host
    RowCallback Callback;
    HostValue UserData;
    uint32_t PageNumber;    // host
    uint32_t HostReserved;  // host
    HostValue CallbackContext;
} LoadRequest;

typedef struct SaveRequest {
    const char* FileName;
    BitmapDesc* Bitmap;
    int32_t BitsPerPixel;
    int32_t Format;
    HostValue RowContext;
    HostValue HostArg1;
    HostValue HostArg2;
    uint32_t PageNumber;  // host
    uint32_t HostFlags;   // host
    BeginRowsRoutine BeginRows;
    EndRowsRoutine EndRows;
    GetRowRoutine GetRow;
} SaveRequest;

// The three entry points the host calls.
typedef int32_t(HOST_API* FltInfoRoutine)(InfoRequest* request);
typedef int32_t(HOST_API* FltLoadRoutine)(LoadRequest* request);
typedef int32_t(HOST_API* FltSaveRoutine)(SaveRequest* request);

#ifdef __cplusplus
}
#endif

// The layouts the host was built with, checked wherever this header is
// compiled. One table, a column per pointer width: the 32-bit DLL's figures
// are the host's contract; in the 64-bit DLL every pointer and HostValue is
// 8 bytes on an 8-byte boundary, which moves the fields after the first one
// and pads a record to a multiple of 8. Records without pointers (FileInfo)
// are the same in both.
#if defined(__cplusplus)
#define HOST_ABI_CHECK(cond) static_assert(cond, #cond)
#else
#define HOST_ABI_CHECK(cond) _Static_assert(cond, #cond)
#endif
#if UINTPTR_MAX == 0xFFFFFFFFu
#define HOST_ABI_LAYOUT(bits32, bits64) (bits32)
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#define HOST_ABI_LAYOUT(bits32, bits64) (bits64)
#endif
#ifdef HOST_ABI_LAYOUT
HOST_ABI_CHECK(sizeof(BitmapDesc)                      == HOST_ABI_LAYOUT(36, 40));
HOST_ABI_CHECK(offsetof(BitmapDesc, Width)             == HOST_ABI_LAYOUT( 4,  4));
HOST_ABI_CHECK(offsetof(BitmapDesc, Height)            == HOST_ABI_LAYOUT( 8,  8));
HOST_ABI_CHECK(offsetof(BitmapDesc, BitsPerPixel)      == HOST_ABI_LAYOUT(12, 12));
HOST_ABI_CHECK(offsetof(BitmapDesc, BytesPerLine)      == HOST_ABI_LAYOUT(16, 16));
HOST_ABI_CHECK(offsetof(BitmapDesc, Orientation)       == HOST_ABI_LAYOUT(20, 20));
HOST_ABI_CHECK(offsetof(BitmapDesc, ChannelOrder)      == HOST_ABI_LAYOUT(24, 24));
HOST_ABI_CHECK(offsetof(BitmapDesc, DataSize)          == HOST_ABI_LAYOUT(28, 28));
HOST_ABI_CHECK(offsetof(BitmapDesc, Pixels)            == HOST_ABI_LAYOUT(32, 32));
HOST_ABI_CHECK(sizeof(FileInfo)                        == HOST_ABI_LAYOUT(60, 60));
HOST_ABI_CHECK(offsetof(FileInfo, Format)              == HOST_ABI_LAYOUT( 4,  4));
HOST_ABI_CHECK(offsetof(FileInfo, Width)               == HOST_ABI_LAYOUT( 8,  8));
HOST_ABI_CHECK(offsetof(FileInfo, Height)              == HOST_ABI_LAYOUT(12, 12));
HOST_ABI_CHECK(offsetof(FileInfo, BitsPerPixel)        == HOST_ABI_LAYOUT(16, 16));
HOST_ABI_CHECK(offsetof(FileInfo, PageCount)           == HOST_ABI_LAYOUT(20, 20));
HOST_ABI_CHECK(offsetof(FileInfo, DataSize)            == HOST_ABI_LAYOUT(24, 24));
HOST_ABI_CHECK(offsetof(FileInfo, Compression)         == HOST_ABI_LAYOUT(28, 28));
HOST_ABI_CHECK(offsetof(FileInfo, Orientation)         == HOST_ABI_LAYOUT(48, 48));
HOST_ABI_CHECK(offsetof(FileInfo, ChannelOrder)        == HOST_ABI_LAYOUT(52, 52));
HOST_ABI_CHECK(offsetof(FileInfo, HostFlags)           == HOST_ABI_LAYOUT(56, 56));
HOST_ABI_CHECK(sizeof(InfoRequest)                     == HOST_ABI_LAYOUT(12, 16));
HOST_ABI_CHECK(offsetof(InfoRequest, FileHandle)       == HOST_ABI_LAYOUT( 4,  4));
HOST_ABI_CHECK(offsetof(InfoRequest, Info)             == HOST_ABI_LAYOUT( 8,  8));
HOST_ABI_CHECK(sizeof(LoadRequest)                     == HOST_ABI_LAYOUT(32, 56));
HOST_ABI_CHECK(offsetof(LoadRequest, Bitmap)           == HOST_ABI_LAYOUT( 4,  8));
HOST_ABI_CHECK(offsetof(LoadRequest, HostFlags)        == HOST_ABI_LAYOUT( 8, 16));
HOST_ABI_CHECK(offsetof(LoadRequest, Callback)         == HOST_ABI_LAYOUT(12, 24));
HOST_ABI_CHECK(offsetof(LoadRequest, UserData)         == HOST_ABI_LAYOUT(16, 32));
HOST_ABI_CHECK(offsetof(LoadRequest, PageNumber)       == HOST_ABI_LAYOUT(20, 40));
HOST_ABI_CHECK(offsetof(LoadRequest, HostReserved)     == HOST_ABI_LAYOUT(24, 44));
HOST_ABI_CHECK(offsetof(LoadRequest, CallbackContext)  == HOST_ABI_LAYOUT(28, 48));
HOST_ABI_CHECK(sizeof(SaveRequest)                     == HOST_ABI_LAYOUT(48, 80));
HOST_ABI_CHECK(offsetof(SaveRequest, Bitmap)           == HOST_ABI_LAYOUT( 4,  8));
HOST_ABI_CHECK(offsetof(SaveRequest, BitsPerPixel)     == HOST_ABI_LAYOUT( 8, 16));
HOST_ABI_CHECK(offsetof(SaveRequest, Format)           == HOST_ABI_LAYOUT(12, 20));
HOST_ABI_CHECK(offsetof(SaveRequest, RowContext)       == HOST_ABI_LAYOUT(16, 24));
HOST_ABI_CHECK(offsetof(SaveRequest, HostArg1)         == HOST_ABI_LAYOUT(20, 32));
HOST_ABI_CHECK(offsetof(SaveRequest, HostArg2)         == HOST_ABI_LAYOUT(24, 40));
HOST_ABI_CHECK(offsetof(SaveRequest, PageNumber)       == HOST_ABI_LAYOUT(28, 48));
HOST_ABI_CHECK(offsetof(SaveRequest, HostFlags)        == HOST_ABI_LAYOUT(32, 52));
HOST_ABI_CHECK(offsetof(SaveRequest, BeginRows)        == HOST_ABI_LAYOUT(36, 56));
HOST_ABI_CHECK(offsetof(SaveRequest, EndRows)          == HOST_ABI_LAYOUT(40, 64));
HOST_ABI_CHECK(offsetof(SaveRequest, GetRow)           == HOST_ABI_LAYOUT(44, 72));
#undef HOST_ABI_LAYOUT
#endif
#undef HOST_ABI_CHECK

#endif
