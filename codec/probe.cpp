// fltInfo: is the host's open file an SGI file, and what image does it hold.
#include <string.h>

#include "codec/sgi_format.h"
#include "host/module_exports.h"
#include "settings/thread_settings.h"

// Info is written only once the whole header has been read and has passed validation, so both
// error returns leave it untouched.
extern "C" int32_t HOST_API fltInfo(InfoRequest* request) {
    uint8_t header[SGI_HEADER_SIZE] = {};
    ioSeek(request->FileHandle, 0, IO_SEEK_START);
    if (ioRead(request->FileHandle, header, SGI_HEADER_SIZE) != SGI_HEADER_SIZE) return RESULT_SHORT_HEADER;
    if (!validateSgiHeader(header)) return RESULT_BAD_FORMAT;
    SgiHeaderValues v = sgiHeaderValues(header);
    FileInfo* info = request->Info;
    bool rle = v.storage == SGI_STORAGE_RLE;
    info->Format = rle ? SGI_FORMAT_RLE : SGI_FORMAT_PLAIN;
    info->Width = v.width;
    info->Height = v.height;
    info->BitsPerPixel = v.bitsPerPixel;
    info->ChannelOrder = 0;
    info->Orientation = SGI_ORIENTATION_BOTTOM_UP;
    // Depends on depth and dimensions alone, so run-length and plain files of the same image
    // report the same size.
    info->DataSize = sgiImageSize(info->BitsPerPixel, info->Width, info->Height);
    // Arrays rather than pointers, so that sizeof counts the text with its closing zero: 11 bytes
    // here, 5 for "None".
    static const char kRunLength[] = "Run Length";
    static const char kNone[] = "None";
    if (rle)
        memcpy(info->Compression, kRunLength, sizeof kRunLength);
    else
        memcpy(info->Compression, kNone, sizeof kNone);
    return RESULT_OK;
}
