// TIFF through libtiff. The first image (page) of a file is read; grey, grey
// with alpha, RGB and RGBA of 8 or 16 bits in strips come as they are,
// anything else (palettes, bilevel, CMYK, YCbCr, tiles, separate planes)
// through libtiff's conversion to RGBA. Written files are one page of 8-bit
// samples in strips, deflate-compressed with the horizontal predictor.
#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <tiffio.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sgihost/files/system_files.h"
#include "sgihost/formats/codecs.h"
#include "sgihost/formats/pixel_buffer.h"
#include "sgihost/formats/samples.h"

namespace sgihost {

namespace {

// libtiff reports through process-wide handlers; the last message of the
// calling thread is kept for the failure it explains.
thread_local char lastTiffError[200];

// libtiff hands over its own format strings.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
void tiffError(const char*, const char* format, va_list args) {
    // Each message replaces the one before, and one longer than 199 characters is cut to fit with
    // its terminating zero.
    vsnprintf(lastTiffError, sizeof lastTiffError, format, args);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Takes the place of libtiff's default handler, which would print warnings to standard error.
void tiffWarning(const char*, const char*, va_list) {}

// Called at the start of every open and begin; call_once keeps threads that get here together from
// installing the handlers twice.
void quietTiff() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(tiffError);
        TIFFSetWarningHandler(tiffWarning);
    });
}

IoResult tiffFailure(const char* what) {
    std::string why = what;
    // The reader's open and the writer's begin empty the buffer first, so a message left from an
    // earlier file is not attached to this one.
    if (lastTiffError[0]) why += std::string(": ") + lastTiffError;
    return IoResult::failure(why);
}

constexpr tmsize_t kLargestBlock = tmsize_t(256) << 20;

// Decodes the whole picture in open and hands out rows from memory afterwards, so damage is
// reported by open and not halfway through the rows.
class TiffReader : public PictureReader {
public:
    ~TiffReader() override {
        if (tiff_) TIFFClose(tiff_);
    }

    IoResult open(const std::string& path, uint64_t maxPixels) override {
        quietTiff();
        lastTiffError[0] = 0;
        // Opened once with fopen just for the reason in errno: a missing or unreadable file is
        // then reported as such, and a later failure of libtiff can be put down to the contents.
        FILE* probe = fopen(path.c_str(), "rb");
        if (!probe) return systemFailure("cannot open file");
        fclose(probe);
        // "m": read, never map: a file cut short under a mapping raises a
        // signal. A damaged file's tags can ask libtiff for gigabytes of
        // strip or tag buffers; no single block of a picture the host takes
        // needs more than this.
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options) return IoResult::failure("out of memory");
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, kLargestBlock);
        tiff_ = TIFFOpenExt(path.c_str(), "rm", options);
        // libtiff has taken what it needs from the options by now, so they are freed whether or
        // not the open succeeded.
        TIFFOpenOptionsFree(options);
        if (!tiff_) return tiffFailure("damaged TIFF file");
        uint32_t width = 0, height = 0;
        uint16_t samples = 1, bits = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
        uint16_t sampleFormat = SAMPLEFORMAT_UINT;
        // Width and height have no default in TIFF, so a file without either tag cannot be read.
        if (!TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height))
            return tiffFailure("damaged TIFF file");
        // The defaulted calls fill in TIFF's own defaults for absent tags. A file without
        // BitsPerSample counts as 1 bit and therefore goes to readConverted.
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
        if (!TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
        // Checked before any pixel buffer is allocated, as the dimensions are only the file's
        // claim.
        IoResult fits = checkPictureSize(width, height, maxPixels);
        if (!fits.ok) return fits;
        info_.width = static_cast<int32_t>(width);
        info_.height = static_cast<int32_t>(height);
        // Anything but 16 is reported as 8, a bilevel picture included, since its pixels reach the
        // host as 8-bit samples.
        info_.sourceBits = bits == 16 ? 16 : 8;
        info_.pages = TIFFNumberOfDirectories(tiff_);

        const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
        // Every condition here is something readStrips relies on: whole 8- or 16-bit unsigned
        // samples, interleaved, in strips, with one to four of them per pixel for grey and three
        // or four for RGB. Five-sample RGB, for example, goes through the conversion instead.
        const bool plain = (grey || photometric == PHOTOMETRIC_RGB) && (bits == 8 || bits == 16) &&
                           sampleFormat == SAMPLEFORMAT_UINT && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff_) &&
                           samples >= (grey ? 1 : 3) && samples <= 4;
        // Grey with one sample gives 1 channel and with two to four gives 2; RGB with three gives
        // 3 and with four gives 4.
        if (plain) return readStrips(samples, bits, grey ? (samples >= 2 ? 2 : 1) : (samples >= 4 ? 4 : 3),
                                     photometric == PHOTOMETRIC_MINISWHITE);
        return readConverted(samples);
    }

    const PictureInfo& info() const override { return info_; }

    IoResult readRow(int32_t y, uint8_t* row) override {
        // Cannot fail, as open has decoded everything. y must be within the picture and row must
        // hold rowBytes() bytes.
        memcpy(row, pixels_.row(y), pixels_.rowBytes());
        return IoResult();
    }

private:
    // Scanline by scanline; samples beyond the channels kept (extra ones
    // after alpha) are dropped.
    IoResult readStrips(uint16_t samples, uint16_t bits, int32_t channels, bool inverted) {
        info_.channels = channels;
        if (!pixels_.allocate(info_.width, info_.height, channels)) return IoResult::failure("out of memory");
        tmsize_t lineBytes = TIFFScanlineSize(tiff_);
        // The bytes the loop below reads from each line: 100 pixels of 16-bit RGBA need 100 * 4 *
        // 2 = 800. A shorter scanline is refused, as the loop would run past the end of the
        // buffer.
        size_t need = static_cast<size_t>(info_.width) * samples * (bits / 8);
        if (lineBytes <= 0 || static_cast<size_t>(lineBytes) < need) return tiffFailure("damaged TIFF file");
        std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
        for (int32_t y = 0; y < info_.height; ++y) {
            // Rows are asked for in rising order, which lets compressed strips be decoded straight
            // through.
            if (TIFFReadScanline(tiff_, line.data(), static_cast<uint32_t>(y), 0) < 0)
                return tiffFailure("damaged TIFF file");
            uint8_t* d = pixels_.row(y);
            for (int32_t x = 0; x < info_.width; ++x)
                for (int32_t c = 0; c < channels; ++c) {
                    // Steps by the samples in the file, not by the channels kept. With 4 samples,
                    // x = 2 and c = 1 give sample 9, which starts at byte 18 in a 16-bit line.
                    size_t at = static_cast<size_t>(x) * samples + static_cast<size_t>(c);
                    uint8_t v;
                    if (bits == 16) {
                        uint16_t w;
                        memcpy(&w, line.data() + 2 * at, 2);  // libtiff gives the machine's order
                        // Rounds instead of cutting off the low byte: 32768 becomes (32768 * 255 +
                        // 32767) / 65535 = 128.
                        v = scaleSample(w, 65535);
                    } else {
                        v = line[at];
                    }
                    // Only the grey sample is inverted, not its alpha.
                    if (inverted && c == 0) v = static_cast<uint8_t>(255 - v);
                    // The output steps by channels, so the samples left out leave no gaps.
                    d[static_cast<size_t>(x) * channels + c] = v;
                }
        }
        return IoResult();
    }

    IoResult readConverted(uint16_t samples) {
        uint16_t extra = 0;
        uint16_t* extraKinds = nullptr;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_EXTRASAMPLES, &extra, &extraKinds);
        // Decides between 3 and 4 channels from the tags alone, before any pixel is seen. A
        // palette picture with one sample and no extra ones gives 3.
        const bool alpha = extra > 0 || samples == 2 || samples >= 4;
        info_.channels = alpha ? 4 : 3;
        std::vector<uint32_t> rgba;
        try {
            // Needs four bytes per pixel on top of the final buffer, and resize throws when memory
            // runs out, so the exception is turned into a result here.
            rgba.resize(static_cast<size_t>(info_.width) * static_cast<size_t>(info_.height));
        } catch (const std::bad_alloc&) {
            return IoResult::failure("out of memory");
        }
        // Without the explicit orientation libtiff would put the bottom row first. The final 0
        // lets it carry on after a read error where it can.
        if (!TIFFReadRGBAImageOriented(tiff_, static_cast<uint32_t>(info_.width), static_cast<uint32_t>(info_.height),
                                       rgba.data(), ORIENTATION_TOPLEFT, 0))
            return tiffFailure("unsupported TIFF layout");
        if (!pixels_.allocate(info_.width, info_.height, info_.channels)) return IoResult::failure("out of memory");
        for (int32_t y = 0; y < info_.height; ++y) {
            // libtiff packs each pixel into one 32-bit number; the TIFFGet macros take the samples
            // out of it, and alpha is stored only when info_ has four channels.
            uint8_t* d = pixels_.row(y);
            const uint32_t* s = rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(info_.width);
            for (int32_t x = 0; x < info_.width; ++x) {
                *d++ = static_cast<uint8_t>(TIFFGetR(s[x]));
                *d++ = static_cast<uint8_t>(TIFFGetG(s[x]));
                *d++ = static_cast<uint8_t>(TIFFGetB(s[x]));
                if (alpha) *d++ = static_cast<uint8_t>(TIFFGetA(s[x]));
            }
        }
        return IoResult();
    }

    TIFF* tiff_ = nullptr;
    PictureInfo info_;
    PixelBuffer pixels_;
};

// libtiff writes through these on the host's stream, which it positions
// (a TIFF's directory is written after the image and linked from the header).
tmsize_t streamRead(thandle_t h, void* buffer, tmsize_t size) {
    // With an item size of 1, fread returns bytes, so a short read reaches libtiff as a short
    // count.
    return static_cast<tmsize_t>(fread(buffer, 1, static_cast<size_t>(size), static_cast<FILE*>(h)));
}
tmsize_t streamWrite(thandle_t h, void* buffer, tmsize_t size) {
    return static_cast<tmsize_t>(fwrite(buffer, 1, static_cast<size_t>(size), static_cast<FILE*>(h)));
}
toff_t streamSeek(thandle_t h, toff_t offset, int whence) {
    FILE* f = static_cast<FILE*>(h);
    if (!seekStream(f, static_cast<int64_t>(offset), whence)) return static_cast<toff_t>(-1);
    // libtiff expects the new absolute position, also for seeks relative to the current place or
    // the end.
    return static_cast<toff_t>(streamPosition(f));
}
int streamClose(thandle_t) { return 0; }  // the stream is the host's
toff_t streamSize(thandle_t h) {
    FILE* f = static_cast<FILE*>(h);
    int64_t at = streamPosition(f);
    seekStream(f, 0, SEEK_END);
    int64_t end = streamPosition(f);
    // Goes back to where the stream was, as libtiff does not expect a question about the size to
    // move it.
    seekStream(f, at, SEEK_SET);
    return static_cast<toff_t>(end);
}
// Zero says that the file cannot be mapped, so libtiff uses the read callback instead.
int noMap(thandle_t, void**, toff_t*) { return 0; }
void noUnmap(thandle_t, void*, toff_t) {}

// Needs begin, then the rows from the top down, then finish. next_ is never reset, so one object
// writes one picture.
class TiffWriter : public PictureWriter {
public:
    ~TiffWriter() override {
        // TIFFCleanup flushes a file opened for writing, so if finish was not called, the stream
        // given to begin must still be open here.
        if (tiff_) TIFFCleanup(tiff_);
    }

    IoResult begin(FILE* out, int32_t width, int32_t height, int32_t channels) override {
        quietTiff();
        lastTiffError[0] = 0;
        // "output" only serves as a name in messages; all access goes through the callbacks, and
        // the stream has to be seekable.
        tiff_ = TIFFClientOpen("output", "w", static_cast<thandle_t>(out), streamRead, streamWrite, streamSeek,
                               streamClose, streamSize, noMap, noUnmap);
        if (!tiff_) return tiffFailure("cannot start the TIFF file");
        height_ = height;
        const bool alpha = channels == 2 || channels == 4;
        TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
        TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(channels));
        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(8));
        // One or two channels are grey, three or four are RGB; an even count has alpha as its last
        // sample.
        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        // The predictor belongs to the deflate codec, so libtiff knows this tag only once the
        // compression is set.
        TIFFSetField(tiff_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        if (alpha) {
            // Says that the colours are not multiplied by alpha; the tag is what gives the extra
            // sample its meaning.
            uint16_t kind = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff_, TIFFTAG_EXTRASAMPLES, 1, &kind);
        }
        // The default is worked out from the scanline size, so width, samples and bits must
        // already be set.
        TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff_, 0));
        line_.resize(static_cast<size_t>(width) * static_cast<size_t>(channels));
        return IoResult();
    }

    IoResult writeRow(const uint8_t* row) override {
        // libtiff may change the samples it is handed (the predictor works in place).
        memcpy(line_.data(), row, line_.size());
        // Cleared so that a value found after a failure comes from this write, such as a full
        // disk; if it is still 0, libtiff's own message is used.
        errno = 0;
        if (TIFFWriteScanline(tiff_, line_.data(), static_cast<uint32_t>(next_++), 0) < 0)
            return errno ? systemFailure("write failed") : tiffFailure("write failed");
        return IoResult();
    }

    IoResult finish() override {
        errno = 0;
        // TIFFCleanup would flush too but returns nothing, so this explicit flush is what makes a
        // failed last strip or directory visible.
        bool done = TIFFFlush(tiff_) == 1;
        TIFFCleanup(tiff_);
        // Keeps the destructor from freeing the handle a second time.
        tiff_ = nullptr;
        if (!done) return errno ? systemFailure("write failed") : tiffFailure("write failed");
        return IoResult();
    }

private:
    TIFF* tiff_ = nullptr;
    int32_t height_ = 0, next_ = 0;
    std::vector<uint8_t> line_;
};

}  // namespace

std::unique_ptr<PictureReader> makeTiffReader() { return std::make_unique<TiffReader>(); }

// Both arguments are ignored: begin fixes the compression, and the other tags follow from the
// picture.
std::unique_ptr<PictureWriter> makeTiffWriter(const std::string&, const WriteOptions&) {
    return std::make_unique<TiffWriter>();
}

}  // namespace sgihost
