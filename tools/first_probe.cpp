// Writes a small SGI file with the module's own header building and probes
// it through fltInfo, the way a host would.
#include <stdio.h>

#include "codec/sgi_format.h"
#include "host/module_exports.h"
#include "hostkernel/hostkernel.h"

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "first.sgi";
    uint8_t header[SGI_HEADER_SIZE];
    buildSgiHeader(header, SGI_FORMAT_PLAIN, 24, 4, 2);
    uint8_t pixels[4 * 2 * 3];
    // The 24 bytes run 0, 10, 20 up to 230, so no value wraps past 255 and each sample differs
    // from the others.
    for (unsigned i = 0; i < sizeof pixels; ++i) pixels[i] = static_cast<uint8_t>(i * 10);
    int32_t out = hostOpen(path, 0x8302, 0x0080, 0);
    // The tests short-circuit in file order: the header goes out only if the open gave a handle,
    // the pixels only after a full header. A short count is a failure too.
    if (out < 0 || hostWrite(out, header, sizeof header, 0) != sizeof header ||
        hostWrite(out, pixels, sizeof pixels, 0) != sizeof pixels) {
        fprintf(stderr, "%s: cannot write\n", path);
        return 1;
    }
    // Close the writing handle before the same path is opened again for reading.
    hostClose(out, 0);
    int32_t in = hostOpen(path, 0x8000, 0x0100, 0);
    FileInfo info = {};
    InfoRequest request = {};
    request.FileHandle = in;
    request.Info = &info;
    int32_t result = fltInfo(&request);
    hostClose(in, 0);
    printf("%s: result %d, format %d, %d x %d, %d bits per pixel, %u bytes, compression \"%s\"\n", path, result,
           info.Format, info.Width, info.Height, info.BitsPerPixel, info.DataSize, info.Compression);
    return result == 1 ? 0 : 1;
}
