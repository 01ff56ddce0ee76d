// libtiff, libjpeg, libpng and zlib, opened the first time a TIFF, JPEG or
// PNG reader or writer is made rather than at every start: with what they
// bring (libtiff eight more libraries, a C++ runtime among them; libpng
// zlib and libm) their loading and relocation is a share of every
// process's start (docs/performance.md), which --version, a load to PAM or
// a save from one never uses, and which a script that runs sgihost once per
// file pays every time. sgihost links none of them (CMakeLists.txt);
// tiff.cpp, jpeg.cpp, png.cpp and png_deflate.cpp call the functions below, which bear the libraries' names and
// types and hand each call on to the library's own function. They are
// hidden, so that they stand in for the libraries in sgihost's own calls
// only, never for another user of the libraries in the same process.
//
// The format table makes TIFF, JPEG and PNG readers and writers through
// lateTiffReader() and the rest, which open the library and find every
// function in the lists first, so that a library that cannot be opened, or
// lacks a function, fails the file with the system's words. A function
// that those files start to call needs its line in the lists, or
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
#include <string>

#include "hosts/sgihost/formats/codecs.h"
#include "hosts/sgihost/formats/late_library.h"

#pragma GCC visibility push(hidden)
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>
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

// jpeglib.h makes jpeg_create_compress and jpeg_create_decompress macros, which call the two
// jpeg_Create functions with the header's version and the struct's size, so the list names the
// functions that are really called. libjpeg compares both numbers with its own and raises an error
// when they differ, so a library whose structs are laid out otherwise is caught at creation. The
// parentheses round the parameters and the arguments keep their commas from splitting them: an
// entry is four macro arguments however many parameters its function has.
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

// libpng's and zlib's. png_error and png_longjmp, which never return, have
// stand-ins of their own, below.
#define SGIHOST_PNG_FUNCTIONS(F)                                                                                                                                                                                                                                                                                                     \
    F(png_infop, png_create_info_struct, (png_const_structrp png_ptr), (png_ptr))                                                                                                                                                                                                                                                    \
    F(png_structp, png_create_read_struct, (png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn, png_error_ptr warn_fn), (user_png_ver, error_ptr, error_fn, warn_fn))                                                                                                                                         \
    F(png_structp, png_create_write_struct, (png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn, png_error_ptr warn_fn), (user_png_ver, error_ptr, error_fn, warn_fn))                                                                                                                                        \
    F(void, png_destroy_read_struct, (png_structpp png_ptr_ptr, png_infopp info_ptr_ptr, png_infopp end_info_ptr_ptr), (png_ptr_ptr, info_ptr_ptr, end_info_ptr_ptr))                                                                                                                                                                \
    F(void, png_destroy_write_struct, (png_structpp png_ptr_ptr, png_infopp info_ptr_ptr), (png_ptr_ptr, info_ptr_ptr))                                                                                                                                                                                                              \
    F(png_byte, png_get_bit_depth, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))                                                                                                                                                                                                                     \
    F(png_byte, png_get_channels, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))                                                                                                                                                                                                                      \
    F(png_byte, png_get_color_type, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))                                                                                                                                                                                                                    \
    F(png_voidp, png_get_error_ptr, (png_const_structrp png_ptr), (png_ptr))                                                                                                                                                                                                                                                         \
    F(png_uint_32, png_get_image_height, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))                                                                                                                                                                                                               \
    F(png_uint_32, png_get_image_width, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))                                                                                                                                                                                                                \
    F(png_voidp, png_get_io_ptr, (png_const_structrp png_ptr), (png_ptr))                                                                                                                                                                                                                                                            \
    F(png_uint_32, png_get_valid, (png_const_structrp png_ptr, png_const_inforp info_ptr, png_uint_32 flag), (png_ptr, info_ptr, flag))                                                                                                                                                                                              \
    F(void, png_init_io, (png_structrp png_ptr, png_FILE_p fp), (png_ptr, fp))                                                                                                                                                                                                                                                       \
    F(void, png_read_end, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))                                                                                                                                                                                                                                          \
    F(void, png_read_image, (png_structrp png_ptr, png_bytepp image), (png_ptr, image))                                                                                                                                                                                                                                              \
    F(void, png_read_info, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))                                                                                                                                                                                                                                         \
    F(void, png_read_row, (png_structrp png_ptr, png_bytep row, png_bytep display_row), (png_ptr, row, display_row))                                                                                                                                                                                                                 \
    F(void, png_read_update_info, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))                                                                                                                                                                                                                                  \
    F(void, png_set_IHDR, (png_const_structrp png_ptr, png_inforp info_ptr, png_uint_32 width, png_uint_32 height, int bit_depth, int color_type, int interlace_method, int compression_method, int filter_method), (png_ptr, info_ptr, width, height, bit_depth, color_type, interlace_method, compression_method, filter_method))  \
    F(void, png_set_PLTE, (png_structrp png_ptr, png_inforp info_ptr, png_const_colorp palette, int num_palette), (png_ptr, info_ptr, palette, num_palette))                                                                                                                                                                         \
    F(void, png_set_compression_level, (png_structrp png_ptr, int level), (png_ptr, level))                                                                                                                                                                                                                                          \
    F(void, png_set_compression_strategy, (png_structrp png_ptr, int strategy), (png_ptr, strategy))                                                                                                                                                                                                                                 \
    F(void, png_set_expand_gray_1_2_4_to_8, (png_structrp png_ptr), (png_ptr))                                                                                                                                                                                                                                                       \
    F(void, png_set_filter, (png_structrp png_ptr, int method, int filters), (png_ptr, method, filters))                                                                                                                                                                                                                             \
    F(int, png_set_interlace_handling, (png_structrp png_ptr), (png_ptr))                                                                                                                                                                                                                                                            \
    F(jmp_buf*, png_set_longjmp_fn, (png_structrp png_ptr, png_longjmp_ptr longjmp_fn, size_t jmp_buf_size), (png_ptr, longjmp_fn, jmp_buf_size))                                                                                                                                                                                    \
    F(void, png_set_packing, (png_structrp png_ptr), (png_ptr))                                                                                                                                                                                                                                                                      \
    F(void, png_set_palette_to_rgb, (png_structrp png_ptr), (png_ptr))                                                                                                                                                                                                                                                               \
    F(void, png_set_read_fn, (png_structrp png_ptr, png_voidp io_ptr, png_rw_ptr read_data_fn), (png_ptr, io_ptr, read_data_fn))                                                                                                                                                                                                     \
    F(void, png_set_tRNS, (png_structrp png_ptr, png_inforp info_ptr, png_const_bytep trans_alpha, int num_trans, png_const_color_16p trans_color), (png_ptr, info_ptr, trans_alpha, num_trans, trans_color))                                                                                                                        \
    F(void, png_set_tRNS_to_alpha, (png_structrp png_ptr), (png_ptr))                                                                                                                                                                                                                                                                \
    F(void, png_set_user_limits, (png_structrp png_ptr, png_uint_32 user_width_max, png_uint_32 user_height_max), (png_ptr, user_width_max, user_height_max))                                                                                                                                                                        \
    F(void, png_write_end, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))                                                                                                                                                                                                                                         \
    F(void, png_write_info, (png_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))                                                                                                                                                                                                                                  \
    F(void, png_write_row, (png_structrp png_ptr, png_const_bytep row), (png_ptr, row))

// As with libjpeg's creators, zlib.h's deflateInit2 is a macro over deflateInit2_, adding the
// header's version and the size of z_stream for zlib to check, so the name with the underscore is
// the one to list. The list holds compression and checksums but no inflate function.
// adler32_combine joins the checksums of two adjoining pieces that were summed apart, and needs
// the length of the second piece for it.
#define SGIHOST_ZLIB_FUNCTIONS(F)                                                                                                                                                                                    \
    F(int, deflateInit2_, (z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy, const char* version, int size), (strm, level, method, windowBits, memLevel, strategy, version, size))  \
    F(int, deflate, (z_streamp strm, int flush), (strm, flush))                                                                                                                                                      \
    F(int, deflateEnd, (z_streamp strm), (strm))                                                                                                                                                                     \
    F(int, deflateSetDictionary, (z_streamp strm, const Bytef* dictionary, uInt length), (strm, dictionary, length))                                                                                                 \
    F(uLong, deflateBound, (z_streamp strm, uLong length), (strm, length))                                                                                                                                           \
    F(uLong, crc32, (uLong crc, const Bytef* bytes, uInt length), (crc, bytes, length))                                                                                                                              \
    F(uLong, adler32, (uLong adler, const Bytef* bytes, uInt length), (adler, bytes, length))                                                                                                                        \
    F(uLong, adler32_combine, (uLong first, uLong second, z_off_t secondLength), (first, second, secondLength))

// Turns an entry into an enumerator and drops the rest of it: the entry for deflate becomes
// "k_deflate,". The comma belongs to the macro, so whatever follows a list's expansion is simply
// the next element.
#define SGIHOST_LATE_INDEX(type, name, parameters, arguments) k_##name,
// Turns the same entry into the string to look up, "deflate" for deflate. The string is the exact
// spelling in the list, which must therefore be the symbol the library exports and not a macro's
// name.
#define SGIHOST_LATE_NAME(type, name, parameters, arguments) #name,

enum TiffFunction { SGIHOST_TIFF_FUNCTIONS(SGIHOST_LATE_INDEX) kTiffFunctions };
// With 17 entries in the list, k_jpeg_CreateCompress is 0, k_jpeg_write_scanlines 16 and
// kJpegFunctions 17. The enums are unscoped and share one namespace, so a function name may stand
// in only one of the four lists.
enum JpegFunction { SGIHOST_JPEG_FUNCTIONS(SGIHOST_LATE_INDEX) kJpegFunctions };
enum PngFunction { SGIHOST_PNG_FUNCTIONS(SGIHOST_LATE_INDEX) k_png_error, k_png_longjmp, kPngFunctions };
// Eight entries: k_deflateInit2_ is 0, k_crc32 is 5, k_adler32_combine is 7 and kZlibFunctions is
// 8.
enum ZlibFunction { SGIHOST_ZLIB_FUNCTIONS(SGIHOST_LATE_INDEX) kZlibFunctions };
const char* const kTiffNames[] = {SGIHOST_TIFF_FUNCTIONS(SGIHOST_LATE_NAME)};
const char* const kJpegNames[] = {SGIHOST_JPEG_FUNCTIONS(SGIHOST_LATE_NAME)};
const char* const kPngNames[] = {SGIHOST_PNG_FUNCTIONS(SGIHOST_LATE_NAME) "png_error", "png_longjmp"};
const char* const kZlibNames[] = {SGIHOST_ZLIB_FUNCTIONS(SGIHOST_LATE_NAME)};

// One slot for each listed function, null from the program's start until the library is opened and
// its functions are found. lateAddress() reads a slot only after problem() has come back empty.
void* tiffAddresses[kTiffFunctions];
void* jpegAddresses[kJpegFunctions];
// Each under its soname, which CMake read from the library the build found.
LateLibrary tiffLibrary(SGIHOST_LATE_TIFF, kTiffNames, tiffAddresses, kTiffFunctions, RTLD_NOW | RTLD_LOCAL);
// RTLD_NOW has the loader resolve the library's own undefined symbols while it opens it, so a
// broken installation shows up as a failure to open, which can be reported, and not in the middle
// of a picture. RTLD_LOCAL keeps the library's symbols out of the lookups of objects loaded later.
// The names, the addresses and the count must be those of one library, as the constructor takes
// them as separate arguments.
LateLibrary jpegLibrary(SGIHOST_LATE_JPEG, kJpegNames, jpegAddresses, kJpegFunctions, RTLD_NOW | RTLD_LOCAL);
// libpng and zlib have a table each although PNG uses both, because a function is looked up in the
// library it is listed under.
void* pngAddresses[kPngFunctions];
void* zlibAddresses[kZlibFunctions];
// The count takes in png_error and png_longjmp, so a libpng without either of them is refused like
// one that lacks a listed function.
LateLibrary pngLibrary(SGIHOST_LATE_PNG, kPngNames, pngAddresses, kPngFunctions, RTLD_NOW | RTLD_LOCAL);
// Opened in its own right, for the direct calls of deflate and the checksums. If libpng depends on
// a zlib of the same soname, the loader gives both the one copy already in the process.
LateLibrary zlibLibrary(SGIHOST_LATE_ZLIB, kZlibNames, zlibAddresses, kZlibFunctions, RTLD_NOW | RTLD_LOCAL);

// The address of a function of the library, opening it first. sgihost's
// readers and writers come here only once the library is open; a program
// that links these stand-ins and calls the library itself (a test that
// writes TIFF files through libtiff) may come first, and cannot go on
// without it.
void* lateAddress(LateLibrary& library, void* const* addresses, size_t function) {
    const std::string& problem = library.problem();
    // An empty string is the sign of success here and in readerOf() and writerOf().
    if (!problem.empty()) {
        // The words go out before abort(), which says nothing of the cause itself.
        fprintf(stderr, "%s\n", problem.c_str());
        abort();
    }
    return addresses[function];
}

// What stands for a reader or writer whose library cannot be had: it fails
// at the first step, as a damaged file would, with the system's words.
class UnavailableReader : public PictureReader {
public:
    // The whole sentence is put together once, as in "cannot read TIFF files: " followed by the
    // library's problem, and every failing method hands out the same one. The std::string round
    // the first part is needed because two character pointers cannot be added.
    UnavailableReader(const char* format, const std::string& why)
        : why_(std::string("cannot read ") + format + " files: " + why) {}
    // Neither the name nor the size is looked at, so the file is not touched and the answer is the
    // same for one that does not exist.
    IoResult open(const std::string&, uint64_t) override { return IoResult::failure(why_); }
    // Has no way to report a failure, so it gives a default PictureInfo. That describes no
    // picture, and callers must go by the result of open().
    const PictureInfo& info() const override { return info_; }
    // The row's buffer is left as it was, so its contents mean nothing after this.
    IoResult readRow(int32_t, uint8_t*) override { return IoResult::failure(why_); }

private:
    // A string of its own, so the reader does not lean on the one the library object holds.
    std::string why_;
    // Kept as a member because info() returns a reference, which needs an object that lives as
    // long as the reader does.
    PictureInfo info_;
};

// The writers' counterpart of UnavailableReader. It leaves the output file alone: begin() ignores
// the FILE it is given, neither writing to it nor closing it, so what becomes of that file is up
// to the caller.
class UnavailableWriter : public PictureWriter {
public:
    // Differs from the reader's sentence in its verb only, so the user can tell a failed save from
    // a failed load.
    UnavailableWriter(const char* format, const std::string& why)
        : why_(std::string("cannot write ") + format + " files: " + why) {}
    // Fails before a row is asked for, whatever the picture's dimensions.
    IoResult begin(FILE*, int32_t, int32_t, int32_t) override { return IoResult::failure(why_); }
    IoResult writeRow(const uint8_t*) override { return IoResult::failure(why_); }
    // Fails as well, so a caller that looks at the last result alone does not take the file for
    // written.
    IoResult finish() override { return IoResult::failure(why_); }

private:
    std::string why_;
};

// A reader or writer of the library's format once it is open, or one that
// fails every file.
// PNG's needs libpng and zlib: the first that cannot be had, or none.
LateLibrary& pngPair() { return !zlibLibrary.problem().empty() ? zlibLibrary : pngLibrary; }

// Decides between the real reader and the failing one. The maker comes in as a function pointer
// and is called only after the library has opened, so nothing it does can meet lateAddress()'s
// abort() for want of this library. Either way the caller gets a PictureReader and learns of a
// failure through open(), with no special case for a library that cannot be had.
std::unique_ptr<PictureReader> readerOf(LateLibrary& library, const char* format,
                                        std::unique_ptr<PictureReader> (*make)()) {
    // Opens the library if this is its first use; a reference is enough, as the string belongs to
    // a library object that lasts as long as the process.
    const std::string& problem = library.problem();
    // The failing reader copies the problem into its own sentence, with the format's name in
    // front.
    if (!problem.empty()) return std::make_unique<UnavailableReader>(format, problem);
    return make();
}

// Works as readerOf() does, for saving. The extension and the options matter to the real writer
// only and are passed on to it unchanged; the failing writer has no use for them.
std::unique_ptr<PictureWriter> writerOf(LateLibrary& library, const char* format,
                                        std::unique_ptr<PictureWriter> (*make)(const std::string&, const WriteOptions&),
                                        const std::string& extension, const WriteOptions& options) {
    const std::string& problem = library.problem();
    // The problem surfaces at begin(), not here: making a writer does not itself report an error.
    if (!problem.empty()) return std::make_unique<UnavailableWriter>(format, problem);
    return make(extension, options);
}

}  // namespace

// Not a mere query: asking for the problem opens the library when nothing has yet, with the cost
// of loading it. Empty when TIFF files can be read and written through it. The next two do the
// same for their formats.
const std::string& lateTiffProblem() { return tiffLibrary.problem(); }
const std::string& lateJpegProblem() { return jpegLibrary.problem(); }
// Empty only when both libraries are open. If zlib cannot be had, pngPair() picks zlib, its
// problem is the answer and libpng is not tried at all. If zlib opens, pngPair() picks libpng and
// its problem, empty or not, decides.
const std::string& latePngProblem() { return pngPair().problem(); }

// makeTiffReader is passed, not called: readerOf() calls it once libtiff is open. A call written
// here in its place would run before the check.
std::unique_ptr<PictureReader> lateTiffReader() { return readerOf(tiffLibrary, "TIFF", makeTiffReader); }

// The extension goes through to makeTiffWriter; the name "TIFF" is fixed here and serves the
// failure's sentence alone.
std::unique_ptr<PictureWriter> lateTiffWriter(const std::string& extension, const WriteOptions& options) {
    return writerOf(tiffLibrary, "TIFF", makeTiffWriter, extension, options);
}

// Opens libjpeg only. Reading a JPEG leaves libtiff, libpng and zlib unopened as far as this table
// is concerned.
std::unique_ptr<PictureReader> lateJpegReader() { return readerOf(jpegLibrary, "JPEG", makeJpegReader); }

std::unique_ptr<PictureWriter> lateJpegWriter(const std::string& extension, const WriteOptions& options) {
    return writerOf(jpegLibrary, "JPEG", makeJpegWriter, extension, options);
}

// pngPair() is evaluated first and opens zlib; readerOf() then asks the library it was given for
// its problem, which opens libpng when zlib was fine. So makePngReader runs with both at hand, and
// a failure names the first library that could not be had.
std::unique_ptr<PictureReader> latePngReader() { return readerOf(pngPair(), "PNG", makePngReader); }

// Takes the same two steps as latePngReader(), since the writer may call deflate directly as well
// as through libpng.
std::unique_ptr<PictureWriter> latePngWriter(const std::string& extension, const WriteOptions& options) {
    return writerOf(pngPair(), "PNG", makePngWriter, extension, options);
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
// The lists hand their macro four arguments, while the definition above needs a fifth for the
// library. This wrapper and the three after it supply it, and the word must match the beginning of
// the Library and Addresses variables' names.
#define SGIHOST_TIFF_STAND_IN(type, name, parameters, arguments) \
    SGIHOST_LATE_STAND_IN(tiff, type, name, parameters, arguments)
#define SGIHOST_JPEG_STAND_IN(type, name, parameters, arguments) \
    SGIHOST_LATE_STAND_IN(jpeg, type, name, parameters, arguments)

// Selects pngLibrary and pngAddresses. Only the functions in the list pass through here; png_error
// and png_longjmp do not.
#define SGIHOST_PNG_STAND_IN(type, name, parameters, arguments) \
    SGIHOST_LATE_STAND_IN(png, type, name, parameters, arguments)
#define SGIHOST_ZLIB_STAND_IN(type, name, parameters, arguments) \
    SGIHOST_LATE_STAND_IN(zlib, type, name, parameters, arguments)

// The third use of each list, after the indexes and the names. Inside extern "C" the functions get
// the plain symbol names that the headers declare, which is how calls compiled against those
// headers in other files link to them. The names here are outside the sgihost namespace, hence the
// full qualification inside the macro.
SGIHOST_TIFF_FUNCTIONS(SGIHOST_TIFF_STAND_IN)
SGIHOST_JPEG_FUNCTIONS(SGIHOST_JPEG_STAND_IN)
SGIHOST_PNG_FUNCTIONS(SGIHOST_PNG_STAND_IN)
SGIHOST_ZLIB_FUNCTIONS(SGIHOST_ZLIB_STAND_IN)

// libpng's two that never return: the library's own jumps out of them.
void png_error(png_const_structrp png, png_const_charp message) {
    // The pointer's type is written out and does not say that the function never returns, so to
    // the compiler the call may come back and the abort() after it stays in place. The message is
    // passed on as it is; libpng gives it to the error function set when the struct was created.
    reinterpret_cast<void (*)(png_const_structrp, png_const_charp)>(
        sgihost::lateAddress(sgihost::pngLibrary, sgihost::pngAddresses, sgihost::k_png_error))(png, message);
    // png.h declares png_error as not returning, and leaving such a function by its end is
    // undefined behaviour. libpng leaves by a jump, so this line is reached only if that did not
    // happen, and then ends the process.
    abort();
}

// Called from an error function to get back to the setjmp that png_jmpbuf() prepared; that macro
// is also why png_set_longjmp_fn is in the list. The value is what setjmp then returns, so it has
// to be told apart from the 0 of its first return. The jump skips the frames in between without a
// return, this one included, and there is nothing in it to clean up.
void png_longjmp(png_const_structrp png, int value) {
    reinterpret_cast<void (*)(png_const_structrp, int)>(
        sgihost::lateAddress(sgihost::pngLibrary, sgihost::pngAddresses, sgihost::k_png_longjmp))(png, value);
    // Needed for the same reason as in png_error: the header promises that control does not come
    // back.
    abort();
}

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
