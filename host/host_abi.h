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

// As wide as a pointer: 32 bits in the DLL, so a 64-bit host can still pass
// a pointer through a "32-bit value" field.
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

#if UINTPTR_MAX == 0xFFFFFFFFu
// The layout the host was built with (32-bit pointers).
#define HOST_ABI_CHECK(cond) static_assert(cond, #cond)
HOST_ABI_CHECK(sizeof(BitmapDesc) == 36);
HOST_ABI_CHECK(offsetof(BitmapDesc, Width) == 4);
HOST_ABI_CHECK(offsetof(BitmapDesc, Height) == 8);
HOST_ABI_CHECK(offsetof(BitmapDesc, BitsPerPixel) == 12);
HOST_ABI_CHECK(offsetof(BitmapDesc, BytesPerLine) == 16);
HOST_ABI_CHECK(offsetof(BitmapDesc, Orientation) == 20);
HOST_ABI_CHECK(offsetof(BitmapDesc, ChannelOrder) == 24);
HOST_ABI_CHECK(offsetof(BitmapDesc, DataSize) == 28);
HOST_ABI_CHECK(offsetof(BitmapDesc, Pixels) == 32);
HOST_ABI_CHECK(sizeof(FileInfo) == 60);
HOST_ABI_CHECK(offsetof(FileInfo, Format) == 4);
HOST_ABI_CHECK(offsetof(FileInfo, Width) == 8);
HOST_ABI_CHECK(offsetof(FileInfo, Height) == 12);
HOST_ABI_CHECK(offsetof(FileInfo, BitsPerPixel) == 16);
HOST_ABI_CHECK(offsetof(FileInfo, PageCount) == 20);
HOST_ABI_CHECK(offsetof(FileInfo, DataSize) == 24);
HOST_ABI_CHECK(offsetof(FileInfo, Compression) == 28);
HOST_ABI_CHECK(offsetof(FileInfo, Orientation) == 48);
HOST_ABI_CHECK(offsetof(FileInfo, ChannelOrder) == 52);
HOST_ABI_CHECK(offsetof(FileInfo, HostFlags) == 56);
HOST_ABI_CHECK(sizeof(InfoRequest) == 12);
HOST_ABI_CHECK(offsetof(InfoRequest, FileHandle) == 4);
HOST_ABI_CHECK(offsetof(InfoRequest, Info) == 8);
HOST_ABI_CHECK(sizeof(LoadRequest) == 32);
HOST_ABI_CHECK(offsetof(LoadRequest, Bitmap) == 4);
HOST_ABI_CHECK(offsetof(LoadRequest, HostFlags) == 8);
HOST_ABI_CHECK(offsetof(LoadRequest, Callback) == 12);
HOST_ABI_CHECK(offsetof(LoadRequest, UserData) == 16);
HOST_ABI_CHECK(offsetof(LoadRequest, PageNumber) == 20);
HOST_ABI_CHECK(offsetof(LoadRequest, HostReserved) == 24);
HOST_ABI_CHECK(offsetof(LoadRequest, CallbackContext) == 28);
HOST_ABI_CHECK(sizeof(SaveRequest) == 48);
HOST_ABI_CHECK(offsetof(SaveRequest, Bitmap) == 4);
HOST_ABI_CHECK(offsetof(SaveRequest, BitsPerPixel) == 8);
HOST_ABI_CHECK(offsetof(SaveRequest, Format) == 12);
HOST_ABI_CHECK(offsetof(SaveRequest, RowContext) == 16);
HOST_ABI_CHECK(offsetof(SaveRequest, HostArg1) == 20);
HOST_ABI_CHECK(offsetof(SaveRequest, HostArg2) == 24);
HOST_ABI_CHECK(offsetof(SaveRequest, PageNumber) == 28);
HOST_ABI_CHECK(offsetof(SaveRequest, HostFlags) == 32);
HOST_ABI_CHECK(offsetof(SaveRequest, BeginRows) == 36);
HOST_ABI_CHECK(offsetof(SaveRequest, EndRows) == 40);
HOST_ABI_CHECK(offsetof(SaveRequest, GetRow) == 44);
#undef HOST_ABI_CHECK
#endif

#endif
