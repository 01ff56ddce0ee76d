// libtiff and libjpeg, opened the first time a TIFF or JPEG reader or writer
// is made rather than at every start: with what they bring (libtiff eight
// more libraries, a C++ runtime among them) they cost each process about a
// millisecond, which a load to PAM or PNG, a save from them, or --version
// never uses, and which a script that runs sgihost once per file pays every
// time. sgihost links neither library (CMakeLists.txt); tiff.cpp and
// jpeg.cpp call the functions below, which bear the libraries' names and
// types and hand each call on to the library's own function. They are
// hidden, so that they stand in for the libraries in sgihost's own calls
// only, never for another user of the libraries in the same process.
//
// The format table makes TIFF and JPEG readers and writers through
// lateTiffReader() and the rest, which open the library and find every
// function in the lists first, so that a library that cannot be opened, or
// lacks a function, fails the file with the system's words. A function
// that tiff.cpp or jpeg.cpp starts to call needs its line in the lists, or
// the link says it is missing (and a program that links this file and
// calls the library itself, as a test that writes TIFF files does, reaches
// the stand-ins for the functions listed).
#include <dlfcn.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <string>

#include "hosts/sgihost/formats/codecs.h"

#pragma GCC visibility push(hidden)
#include <jpeglib.h>
#include <tiffio.h>
#pragma GCC visibility pop

namespace sgihost {

namespace {

// TYPE, NAME, (PARAMETERS), (ARGUMENTS) of each function called, for the
// functions' table and their stand-ins alike. The variadic getters and
// setter go through their va_list forms, below.
#define SGIHOST_TIFF_FUNCTIONS(F)                                                                                \
    F(void, TIFFCleanup, (TIFF * tif), (tif))                                                                    \
    F(TIFF*, TIFFClientOpenExt,                                                                                  \
      (const char* name, const char* mode, thandle_t handle, TIFFReadWriteProc read, TIFFReadWriteProc write,    \
       TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size, TIFFMapFileProc map, TIFFUnmapFileProc unmap,  \
       TIFFOpenOptions* options),                                                                                \
      (name, mode, handle, read, write, seek, close, size, map, unmap, options))                                 \
    F(void, TIFFClose, (TIFF * tif), (tif))                                                                      \
    F(uint32_t, TIFFComputeStrip, (TIFF * tif, uint32_t row, uint16_t sample), (tif, row, sample))               \
    F(uint32_t, TIFFComputeTile,                                                                                 \
      (TIFF * tif, uint32_t x, uint32_t y, uint32_t z, uint16_t sample),                                         \
      (tif, x, y, z, sample))                                                                                    \
    F(uint32_t, TIFFDefaultStripSize, (TIFF * tif, uint32_t request), (tif, request))                            \
    F(int, TIFFFlush, (TIFF * tif), (tif))                                                                       \
    F(uint64_t, TIFFGetStrileByteCount, (TIFF * tif, uint32_t strile), (tif, strile))                            \
    F(uint64_t, TIFFGetStrileOffset, (TIFF * tif, uint32_t strile), (tif, strile))                               \
    F(int, TIFFIsCODECConfigured, (uint16_t scheme), (scheme))                                                   \
    F(int, TIFFIsTiled, (TIFF * tif), (tif))                                                                     \
    F(tdir_t, TIFFNumberOfDirectories, (TIFF * tif), (tif))                                                      \
    F(uint32_t, TIFFNumberOfStrips, (TIFF * tif), (tif))                                                         \
    F(uint32_t, TIFFNumberOfTiles, (TIFF * tif), (tif))                                                          \
    F(TIFF*, TIFFOpenExt, (const char* name, const char* mode, TIFFOpenOptions* options), (name, mode, options)) \
    F(TIFFOpenOptions*, TIFFOpenOptionsAlloc, (void), ())                                                        \
    F(void, TIFFOpenOptionsFree, (TIFFOpenOptions * options), (options))                                         \
    F(void, TIFFOpenOptionsSetErrorHandlerExtR,                                                                  \
      (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data),                                     \
      (options, handler, data))                                                                                  \
    F(void, TIFFOpenOptionsSetMaxSingleMemAlloc, (TIFFOpenOptions * options, tmsize_t most), (options, most))    \
    F(void, TIFFOpenOptionsSetWarningHandlerExtR,                                                                \
      (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data),                                     \
      (options, handler, data))                                                                                  \
    F(int, TIFFRGBAImageBegin,                                                                                   \
      (TIFFRGBAImage * image, TIFF* tif, int stop, char message[1024]),                                          \
      (image, tif, stop, message))                                                                               \
    F(void, TIFFRGBAImageEnd, (TIFFRGBAImage * image), (image))                                                  \
    F(int, TIFFRGBAImageGet,                                                                                     \
      (TIFFRGBAImage * image, uint32_t* raster, uint32_t width, uint32_t height),                                \
      (image, raster, width, height))                                                                            \
    F(int, TIFFRGBAImageOK, (TIFF * tif, char message[1024]), (tif, message))                                    \
    F(tmsize_t, TIFFReadEncodedStrip,                                                                            \
      (TIFF * tif, uint32_t strip, void* data, tmsize_t size),                                                   \
      (tif, strip, data, size))                                                                                  \
    F(tmsize_t, TIFFReadEncodedTile,                                                                             \
      (TIFF * tif, uint32_t tile, void* data, tmsize_t size),                                                    \
      (tif, tile, data, size))                                                                                   \
    F(int, TIFFReadScanline, (TIFF * tif, void* row, uint32_t y, uint16_t sample), (tif, row, y, sample))        \
    F(uint64_t, TIFFScanlineSize64, (TIFF * tif), (tif))                                                         \
    F(TIFFErrorHandler, TIFFSetErrorHandler, (TIFFErrorHandler handler), (handler))                              \
    F(TIFFErrorHandler, TIFFSetWarningHandler, (TIFFErrorHandler handler), (handler))                            \
    F(uint64_t, TIFFTileSize64, (TIFF * tif), (tif))                                                             \
    F(int, TIFFVGetField, (TIFF * tif, uint32_t tag, va_list values), (tif, tag, values))                        \
    F(int, TIFFVGetFieldDefaulted, (TIFF * tif, uint32_t tag, va_list values), (tif, tag, values))               \
    F(int, TIFFVSetField, (TIFF * tif, uint32_t tag, va_list values), (tif, tag, values))                        \
    F(int, TIFFWriteScanline, (TIFF * tif, void* row, uint32_t y, uint16_t sample), (tif, row, y, sample))

#define SGIHOST_JPEG_FUNCTIONS(F)                                                                              \
    F(void, jpeg_CreateCompress, (j_compress_ptr info, int version, size_t size), (info, version, size))       \
    F(void, jpeg_CreateDecompress, (j_decompress_ptr info, int version, size_t size), (info, version, size))   \
    F(void, jpeg_destroy_compress, (j_compress_ptr info), (info))                                              \
    F(void, jpeg_destroy_decompress, (j_decompress_ptr info), (info))                                          \
    F(void, jpeg_finish_compress, (j_compress_ptr info), (info))                                               \
    F(boolean, jpeg_finish_decompress, (j_decompress_ptr info), (info))                                        \
    F(int, jpeg_read_header, (j_decompress_ptr info, boolean image), (info, image))                            \
    F(void, jpeg_save_markers, (j_decompress_ptr info, int code, unsigned int limit), (info, code, limit))     \
    F(JDIMENSION, jpeg_read_scanlines, (j_decompress_ptr info, JSAMPARRAY rows, JDIMENSION most), (info, rows, most)) \
    F(void, jpeg_set_defaults, (j_compress_ptr info), (info))                                                  \
    F(void, jpeg_set_quality, (j_compress_ptr info, int quality, boolean baseline), (info, quality, baseline)) \
    F(void, jpeg_start_compress, (j_compress_ptr info, boolean tables), (info, tables))                        \
    F(boolean, jpeg_start_decompress, (j_decompress_ptr info), (info))                                         \
    F(struct jpeg_error_mgr*, jpeg_std_error, (struct jpeg_error_mgr * errors), (errors))                      \
    F(void, jpeg_stdio_dest, (j_compress_ptr info, FILE * file), (info, file))                                 \
    F(void, jpeg_stdio_src, (j_decompress_ptr info, FILE * file), (info, file))                                \
    F(JDIMENSION, jpeg_write_scanlines, (j_compress_ptr info, JSAMPARRAY rows, JDIMENSION count), (info, rows, count))

#define SGIHOST_LATE_INDEX(type, name, parameters, arguments) k_##name,
#define SGIHOST_LATE_NAME(type, name, parameters, arguments) #name,

enum TiffFunction { SGIHOST_TIFF_FUNCTIONS(SGIHOST_LATE_INDEX) kTiffFunctions };
enum JpegFunction { SGIHOST_JPEG_FUNCTIONS(SGIHOST_LATE_INDEX) kJpegFunctions };
const char* const kTiffNames[] = {SGIHOST_TIFF_FUNCTIONS(SGIHOST_LATE_NAME)};
const char* const kJpegNames[] = {SGIHOST_JPEG_FUNCTIONS(SGIHOST_LATE_NAME)};

// A library of the system under its soname (which CMake read from the
// library the build found), and the addresses of the functions named.
class LateLibrary {
public:
    LateLibrary(const char* file, const char* const* names, void** addresses, size_t count)
        : file_(file), names_(names), addresses_(addresses), count_(count) {}

    // Empty once the library is open with every function found; else what
    // failed. Opens it the first time, on whichever thread asks first.
    const std::string& problem() {
        std::call_once(once_, [this] { open(); });
        return problem_;
    }

private:
    void open() {
        // Never closed: the readers and writers made keep its functions.
        void* handle = dlopen(file_, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            problem_ = why ? why : std::string(file_) + ": cannot be opened";
            return;
        }
        for (size_t i = 0; i < count_; ++i) {
            addresses_[i] = dlsym(handle, names_[i]);
            if (!addresses_[i]) {
                problem_ = std::string(file_) + " has no " + names_[i];
                return;
            }
        }
    }

    const char* file_;
    const char* const* names_;
    void** addresses_;
    size_t count_;
    std::once_flag once_;
    std::string problem_;
};

void* tiffAddresses[kTiffFunctions];
void* jpegAddresses[kJpegFunctions];
LateLibrary tiffLibrary(SGIHOST_LATE_TIFF, kTiffNames, tiffAddresses, kTiffFunctions);
LateLibrary jpegLibrary(SGIHOST_LATE_JPEG, kJpegNames, jpegAddresses, kJpegFunctions);

// The address of a function of the library, opening it first. sgihost's
// readers and writers come here only once the library is open; a program
// that links these stand-ins and calls the library itself (a test that
// writes TIFF files through libtiff) may come first, and cannot go on
// without it.
void* lateAddress(LateLibrary& library, void* const* addresses, size_t function) {
    const std::string& problem = library.problem();
    if (!problem.empty()) {
        fprintf(stderr, "%s\n", problem.c_str());
        abort();
    }
    return addresses[function];
}

// What stands for a reader or writer whose library cannot be had: it fails
// at the first step, as a damaged file would, with the system's words.
class UnavailableReader : public PictureReader {
public:
    UnavailableReader(const char* format, const std::string& why)
        : why_(std::string("cannot read ") + format + " files: " + why) {}
    IoResult open(const std::string&, uint64_t) override { return IoResult::failure(why_); }
    const PictureInfo& info() const override { return info_; }
    IoResult readRow(int32_t, uint8_t*) override { return IoResult::failure(why_); }

private:
    std::string why_;
    PictureInfo info_;
};

class UnavailableWriter : public PictureWriter {
public:
    UnavailableWriter(const char* format, const std::string& why)
        : why_(std::string("cannot write ") + format + " files: " + why) {}
    IoResult begin(FILE*, int32_t, int32_t, int32_t) override { return IoResult::failure(why_); }
    IoResult writeRow(const uint8_t*) override { return IoResult::failure(why_); }
    IoResult finish() override { return IoResult::failure(why_); }

private:
    std::string why_;
};

// A reader or writer of the library's format once it is open, or one that
// fails every file.
std::unique_ptr<PictureReader> readerOf(LateLibrary& library, const char* format,
                                        std::unique_ptr<PictureReader> (*make)()) {
    const std::string& problem = library.problem();
    if (!problem.empty()) return std::make_unique<UnavailableReader>(format, problem);
    return make();
}

std::unique_ptr<PictureWriter> writerOf(LateLibrary& library, const char* format,
                                        std::unique_ptr<PictureWriter> (*make)(const std::string&, const WriteOptions&),
                                        const std::string& extension, const WriteOptions& options) {
    const std::string& problem = library.problem();
    if (!problem.empty()) return std::make_unique<UnavailableWriter>(format, problem);
    return make(extension, options);
}

}  // namespace

std::unique_ptr<PictureReader> lateTiffReader() { return readerOf(tiffLibrary, "TIFF", makeTiffReader); }

std::unique_ptr<PictureWriter> lateTiffWriter(const std::string& extension, const WriteOptions& options) {
    return writerOf(tiffLibrary, "TIFF", makeTiffWriter, extension, options);
}

std::unique_ptr<PictureReader> lateJpegReader() { return readerOf(jpegLibrary, "JPEG", makeJpegReader); }

std::unique_ptr<PictureWriter> lateJpegWriter(const std::string& extension, const WriteOptions& options) {
    return writerOf(jpegLibrary, "JPEG", makeJpegWriter, extension, options);
}

}  // namespace sgihost

// The stand-ins, under the libraries' own names.
#pragma GCC visibility push(hidden)
extern "C" {

#define SGIHOST_LATE_STAND_IN(library, type, name, parameters, arguments)                                  \
    type name parameters {                                                                                \
        return reinterpret_cast<decltype(&name)>(                                                         \
            sgihost::lateAddress(sgihost::library##Library, sgihost::library##Addresses, sgihost::k_##name)) \
            arguments;                                                                                    \
    }
#define SGIHOST_TIFF_STAND_IN(type, name, parameters, arguments) \
    SGIHOST_LATE_STAND_IN(tiff, type, name, parameters, arguments)
#define SGIHOST_JPEG_STAND_IN(type, name, parameters, arguments) \
    SGIHOST_LATE_STAND_IN(jpeg, type, name, parameters, arguments)

SGIHOST_TIFF_FUNCTIONS(SGIHOST_TIFF_STAND_IN)
SGIHOST_JPEG_FUNCTIONS(SGIHOST_JPEG_STAND_IN)

// The variadic getters and setter, through their va_list forms.
#define SGIHOST_TIFF_VARIADIC(name, listed)         \
    int name(TIFF* tif, uint32_t tag, ...) {        \
        va_list values;                             \
        va_start(values, tag);                      \
        const int done = listed(tif, tag, values);  \
        va_end(values);                             \
        return done;                                \
    }

SGIHOST_TIFF_VARIADIC(TIFFGetField, TIFFVGetField)
SGIHOST_TIFF_VARIADIC(TIFFGetFieldDefaulted, TIFFVGetFieldDefaulted)
SGIHOST_TIFF_VARIADIC(TIFFSetField, TIFFVSetField)

}  // extern "C"
#pragma GCC visibility pop
