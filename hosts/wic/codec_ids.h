// What names the codec to Windows: its class ids, the container format it
// decodes and encodes, the pixel formats it hands over and takes, and the
// file name extensions and MIME types it is registered for. One table,
// read by the registration and by the codec alike.
#ifndef HOSTS_WIC_CODEC_IDS_H
#define HOSTS_WIC_CODEC_IDS_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <wincodec.h>

namespace sgiwic {

// {9E0E6C81-B4C6-4CC9-B467-1F5E953AC2E3}
constexpr GUID kContainerFormat = {0x9e0e6c81, 0xb4c6, 0x4cc9, {0xb4, 0x67, 0x1f, 0x5e, 0x95, 0x3a, 0xc2, 0xe3}};
// {45104B30-36B9-47F8-9851-9040F1CCF125}
constexpr CLSID kDecoderClsid = {0x45104b30, 0x36b9, 0x47f8, {0x98, 0x51, 0x90, 0x40, 0xf1, 0xcc, 0xf1, 0x25}};
// {8DBFFF78-9969-458B-8BBB-A46FF8CF9ECB}
constexpr CLSID kEncoderClsid = {0x8dbfff78, 0x9969, 0x458b, {0x8b, 0xbb, 0xa4, 0x6f, 0xf8, 0xcf, 0x9e, 0xcb}};
// {2610F605-7306-4C41-A123-42ECE87F6D65}
constexpr GUID kVendor = {0x2610f605, 0x7306, 0x4c41, {0xa1, 0x23, 0x42, 0xec, 0xe8, 0x7f, 0x6d, 0x65}};

// The name of the encoder option that asks for run-length rows (VT_BOOL;
// verbatim rows when absent or false).
constexpr const wchar_t* kRunLengthOption = L"RunLengthEncoding";

// Each extension and the MIME type a file of it is said to hold.
struct Extension {
    const wchar_t* extension;  // with its dot
    const wchar_t* mimeType;
};
constexpr Extension kExtensions[] = {
    {L".sgi", L"image/x-sgi"}, {L".rgb", L"image/x-rgb"}, {L".rgba", L"image/x-sgi"},
    {L".bw", L"image/x-sgi"},  {L".int", L"image/x-sgi"}, {L".inta", L"image/x-sgi"},
};
constexpr const wchar_t* kMimeTypes = L"image/x-sgi,image/x-rgb";

}  // namespace sgiwic

#endif
