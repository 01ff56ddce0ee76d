// The decoder (IWICBitmapDecoder) and its one frame (IWICBitmapFrameDecode).
//
// Initialize reads the stream from its start (WIC hands it over standing
// past the pattern it matched): the header first, refused there when it
// is not an SGI file's or its picture is over the bound every host of the
// module keeps (16384 x 16384 pixels); then the stream's bytes, as many
// as a file of that header can hold, into a temporary file
// (temporary_file.h), which the module's probe reads by name. The stream
// is not kept. The frame decodes on its first CopyPixels: the module's
// rows, from that file, into the frame's pixels in its pixel format
// (pixel_layouts.h); the temporary file goes then. A decode holds the
// picture's bytes in that format and the module's few rows beside them.
#ifndef HOSTS_WIC_DECODER_H
#define HOSTS_WIC_DECODER_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace sgiwic {

HRESULT createDecoder(REFIID iid, void** out);

}  // namespace sgiwic

#endif
