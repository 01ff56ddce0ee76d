// Reading and writing the host's own picture files: PNG, PAM and the binary
// and plain PNM kinds. SGI files go through the module instead.
#ifndef TOOLS_IMAGE_FILES_H
#define TOOLS_IMAGE_FILES_H

#include <stdio.h>

#include <string>

#include "tools/image.h"

namespace sgihost {

enum class FileKind { Unknown, Sgi, Png, Pnm };

// What the first bytes of a file say it is.
FileKind sniffFileKind(const std::string& path);

// Any read or write fails with a message that does not name the file; the
// caller adds the name.
struct IoResult {
    bool ok = true;
    std::string message;
    static IoResult failure(std::string why) { return IoResult{false, std::move(why)}; }
};

// Reads a PNG, PAM or PNM file into 8-bit samples (16-bit and other maxvals
// are scaled with rounding; palettes and transparency keys become RGB or
// grey with alpha). The image's rows come out in the order asked for.
IoResult readPicture(const std::string& path, bool bottomUp, Image* image);

enum class OutputKind { Unknown, Png, Pam, Pgm, Ppm };

// From the name's extension; "-" is PAM on standard output.
OutputKind outputKindFor(const std::string& path);

struct WriteOptions {
    int pngLevel = -1;  // zlib level 0-9; -1 is zlib's default
};

// Writes the image as the kind asks: PNG and PAM keep its channels, PGM takes
// grey (luma from colour), PPM takes RGB (alpha dropped). "-" writes to
// standard output. A file left half-written by a failure is removed.
IoResult writePicture(const std::string& path, OutputKind kind, const Image& image, const WriteOptions& options);

}  // namespace sgihost

#endif
