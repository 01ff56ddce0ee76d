// The one table of the picture formats the host knows: for each, its names,
// its file name extensions, the test of its first bytes, and its reader and
// writer. Sniffing inputs, choosing outputs by extension or --to, refusing
// an extension of another format and the help texts all read this table,
// so that a new format is one file and one row.
#ifndef SGIHOST_FORMATS_PICTURE_FORMATS_H
#define SGIHOST_FORMATS_PICTURE_FORMATS_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "hosts/common/pictures/picture.h"
#include "hosts/sgihost/formats/picture_writer.h"

namespace sgihost {

enum class FormatId { Sgi, Png, Pnm, Tiff, Jpeg, Bmp, Gif };

struct PictureFormat {
    FormatId id;
    const char* title;                // "PNG", in messages
    const char* const* extensions;    // lower case with the dot, null-terminated; the first is the usual one
    size_t headBytes;                 // how many first bytes matches() needs
    bool (*matches)(const uint8_t* head, size_t size);
    // Null for SGI files, which go through the module.
    std::unique_ptr<PictureReader> (*makeReader)();
    // Null when the format is not written; else a writer for an extension
    // that writes() takes.
    std::unique_ptr<PictureWriter> (*makeWriter)(const std::string& extension, const WriteOptions& options);
    // Whether files with this extension are written, from the table alone:
    // nothing is built and no library opened. Null where makeWriter is.
    bool (*writes)(const std::string& extension);
    // The channels a file with this extension keeps of a picture of
    // `channels` (narrower when the format cannot hold alpha or colour).
    int32_t (*channelsFor)(int32_t channels, const std::string& extension);
    // The writer positions its file (the output cannot go to a pipe as it is written).
    bool writerSeeks;
    // Where the codec's libraries are opened when first needed: opens them
    // the first time, and says why they cannot be had (empty: they are
    // open). Null where the program links them, or has no codec.
    const std::string& (*libraryProblem)();
};

// All of them, SGI first; ends with a null title.
const PictureFormat* pictureFormats();

// The extension of a name, lower case with its dot; empty when it has none.
std::string extensionOf(const std::string& path);

// The format whose extensions hold `extension` (".png"); null when none.
const PictureFormat* formatForExtension(const std::string& extension);

// The format the first bytes of a file say; null when none.
const PictureFormat* formatOfHead(const uint8_t* head, size_t size);

// Reads the first bytes of the file and tells its format (null for none);
// fails when the file cannot be opened or read.
IoResult sniffFile(const std::string& path, const PictureFormat** format);

// Whether this build writes files of `extension` in the format: the
// table's word, for usage errors and the lists below, with nothing built
// or opened.
bool writesExtension(const PictureFormat& format, const std::string& extension);

// Empty when the format's codec can be had in this process; else why not.
// A library opened when first needed is opened here the first time: for a
// run's choices, never for a help text.
std::string codecProblem(const PictureFormat& format);

// The lists that help texts and messages give, drawn from the table and so
// from what this build has (never opening a library):

// ".png, .pam or .pnm", of the extensions that can be written (withSgi:
// SGI's too).
std::string writableExtensions(bool withSgi);
// The same, of the extensions other than SGI's, with what each keeps where
// that is less than every kind of picture: ".png, .pgm (grey), .ppm (RGB),
// .tif or .tiff".
std::string writableExtensionsDescribed();
// "PNG, PAM/PNM, TIFF or JPEG": the formats this build reads (withSgi: and
// SGI, last).
std::string readableFormats(bool withSgi);
// ".sgi, .rgb, .rgba": every extension of a format.
std::string extensionsOf(FormatId id);

}  // namespace sgihost

#endif
