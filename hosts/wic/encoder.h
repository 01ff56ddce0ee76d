// The encoder (IWICBitmapEncoder) and its one frame (IWICBitmapFrameEncode).
//
// The frame gathers its rows (WritePixels in bands, or WriteSource, which
// converts a source of another pixel format first) in the module's order
// and channels, grey, RGB or RGBA, as many as SetSize says; its Commit has
// the module write them with fltSave, verbatim or run-length as the
// encoder option RunLengthEncoding (VT_BOOL, false unless set) says, into
// a temporary file (temporary_file.h), and copies that file to the
// encoder's stream where it stood at Initialize. The bytes are those
// sgihost save writes of the same pixels: grey as 1 plane, RGB as 3, RGBA
// as 4, at 8 bits a sample.
#ifndef HOSTS_WIC_ENCODER_H
#define HOSTS_WIC_ENCODER_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace sgiwic {

HRESULT createEncoder(REFIID iid, void** out);

}  // namespace sgiwic

#endif
