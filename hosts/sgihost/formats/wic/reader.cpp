// Pictures decoded by Windows' codecs, handed out a band of rows at a time.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <wincodec.h>

#include <vector>

#include "hosts/common/files/system_files.h"
#include "hosts/common/pictures/samples.h"
#include "hosts/common/wic/com.h"
#include "hosts/sgihost/formats/wic/wic.h"

namespace sgihost {

namespace {

// How the samples of a band lie: 8-bit grey or RGBA from the converter, or
// the decoder's own 16-bit layouts, which the converter cannot keep at 16
// bits and which are rounded here as the native readers round them.
enum class Samples { Grey8, Rgba8, Grey16, Rgb16, Bgr16, Rgba16, Bgra16 };

// Pairs a decoder's pixel format with the way unpack() reads it. The bytes are those of a whole
// pixel, so three 16-bit samples make 6, and chooseSource() multiplies them by the width for the
// stride.
struct WideLayout {
    const GUID* format;
    Samples samples;
    int32_t bytes;
};

// Matched by exact GUID: a deeper format not in this table goes through the converter to 8 bits. A
// new entry with a new Samples value needs its own case in unpack(), whose default reads blue
// first with alpha.
const WideLayout kWideLayouts[] = {
    {&GUID_WICPixelFormat16bppGray, Samples::Grey16, 2}, {&GUID_WICPixelFormat48bppRGB, Samples::Rgb16, 6},
    {&GUID_WICPixelFormat48bppBGR, Samples::Bgr16, 6},   {&GUID_WICPixelFormat64bppRGBA, Samples::Rgba16, 8},
    {&GUID_WICPixelFormat64bppBGRA, Samples::Bgra16, 8},
};

// Grey of fewer than 8 bits a sample (bilevel and fax pictures among them).
bool isNarrowGreyFormat(const GUID& f) {
    return IsEqualGUID(f, GUID_WICPixelFormatBlackWhite) || IsEqualGUID(f, GUID_WICPixelFormat2bppGray) ||
           IsEqualGUID(f, GUID_WICPixelFormat4bppGray);
}

// Palette formats are not among these even if their colours are all grey; describe() finds that
// out from the palette itself.
bool isGreyFormat(const GUID& f) {
    return isNarrowGreyFormat(f) || IsEqualGUID(f, GUID_WICPixelFormat8bppGray) ||
           IsEqualGUID(f, GUID_WICPixelFormat16bppGray);
}

// The low byte comes first, so the bytes 34 12 (hex) are the sample 0x1234 out of 65535. Reading
// byte by byte asks no alignment of the band.
inline uint8_t narrow(const uint8_t* little) {
    return scaleSample(static_cast<uint32_t>(little[0]) | (static_cast<uint32_t>(little[1]) << 8), 65535);
}

// Decodes the first frame of a file. open() must succeed before readRow(): it sets up the chain
// from file to stream, decoder, frame and, where needed, converter, whose end is source_.
// readRow() pulls bands of rows out of source_ into band_, and unpack() turns one row of them into
// the caller's samples.
class WicReader : public PictureReader {
public:
    // The format is kept by reference and must outlive the reader.
    explicit WicReader(const WicFormat& format) : format_(format) {}
    // Released from the end of the chain back to the stream, and the file closed last, because the
    // stream reads from it. Left to the members' own destructors, the stream would go after
    // fclose(), since those run when this body is done.
    ~WicReader() override {
        source_.reset();
        converter_.reset();
        frame_.reset();
        decoder_.reset();
        stream_.reset();
        if (file_) fclose(file_);
    }

    IoResult open(const std::string& path, uint64_t maxPixels) override {
        if (!com_.ready()) return IoResult::failure("the Windows Imaging Component cannot be started");
        file_ = openFile(path, "rb");
        if (!file_) return systemFailure("cannot open file");
        WicHeader& header = header_;
        // The header function leaves the file wherever its reading stopped, hence the seek back to
        // the start before the decoder gets the stream.
        format_.header(file_, &header);
        if (fseek(file_, 0, SEEK_SET) != 0) return systemFailure("cannot read file");
        // A size of 0 means the header could not be read. The decoder then has the say, and its
        // own size is checked further down. Checking here refuses an oversized picture before any
        // decoder is made.
        if (header.width && header.height) {
            IoResult fits = checkPictureSize(header.width, header.height, maxPixels);
            if (!fits.ok) return fits;
        }
        if (header.truncated) return IoResult::truncated();
        info_.losses = header.losses;
        info_.frames = format_.frames;
        IoResult made = makeFactory(factory_.out());
        if (!made.ok) return made;
        stream_.open(file_);
        HRESULT hr = factory_->CreateDecoder(*format_.container, nullptr, decoder_.out());
        if (FAILED(hr)) return IoResult::failure(std::string("this Windows has no ") + format_.title + " decoder");
        hr = decoder_->Initialize(stream_.get(), WICDecodeMetadataCacheOnDemand);
        if (FAILED(hr)) return damaged(hr);
        UINT frames = 0;
        // A failed count is no error: the first frame may still decode, and pages keeps its
        // default.
        if (SUCCEEDED(decoder_->GetFrameCount(&frames)) && frames > 1) info_.pages = static_cast<int32_t>(frames);
        hr = decoder_->GetFrame(0, frame_.out());
        UINT width = 0, height = 0;
        if (SUCCEEDED(hr)) hr = frame_->GetSize(&width, &height);
        if (FAILED(hr)) return damaged(hr);
        // Checked again because this size, not the header's, sets the rows and the band, and the
        // two may differ or the header's be missing.
        IoResult fits = checkPictureSize(width, height, maxPixels);
        if (!fits.ok) return fits;
        info_.width = static_cast<int32_t>(width);
        info_.height = static_cast<int32_t>(height);

        WICPixelFormatGUID pixels;
        hr = frame_->GetPixelFormat(&pixels);
        if (FAILED(hr)) return damaged(hr);
        // These values stand wherever describe() gets no answer from Windows.
        bool grey = isGreyFormat(pixels), alpha = false;
        int32_t bitsPerChannel = 8;
        describe(pixels, &grey, &alpha, &bitsPerChannel);
        // What the header says goes first, as the decoder may hand the same picture out in another
        // layout: a grey+alpha PNG has 2 channels here though its pixels come as RGBA. Without it,
        // grey wins over alpha.
        info_.channels = header.channels ? header.channels : grey ? 1 : alpha ? 4 : 3;
        // Depths under 16 count as 8: a 16-bit pixel of three channels gives 16 / 3 = 5, told as
        // 8, while 48 bits over three channels stay 16.
        info_.sourceBits = header.sourceBits ? header.sourceBits : bitsPerChannel >= 16 ? bitsPerChannel : 8;
        if (header.layout)
            info_.losses.push_back(std::string(header.layout) + ", deprecated, read as Windows' decoder reads it");
        return chooseSource(pixels);
    }

    const PictureInfo& info() const override { return info_; }

    // Rows may be asked for in any order, but one outside the held band decodes a whole band anew,
    // so going top to bottom is cheapest. The row needs room for width times channels bytes.
    IoResult readRow(int32_t y, uint8_t* row) override {
        if (y < bandFirst_ || y >= bandFirst_ + bandCount_) {
            // Bands start at multiples of bandRows_, and the last may be shorter: with 100 rows a
            // band and a height of 250, row 230 gives first 200 and count 50.
            const int32_t first = y - y % bandRows_;
            const int32_t count = first + bandRows_ <= info_.height ? bandRows_ : info_.height - first;
            const WICRect rect = {0, first, info_.width, count};
            // The band is marked empty before it is overwritten, so that after a failed copy no
            // later call takes its half-filled rows for the old ones.
            bandFirst_ = bandCount_ = 0;
            HRESULT hr = source_->CopyPixels(&rect, static_cast<UINT>(stride_),
                                             static_cast<UINT>(stride_ * static_cast<size_t>(count)), band_.data());
            if (FAILED(hr)) return damaged(hr);
            bandFirst_ = first;
            bandCount_ = count;
        }
        unpack(band_.data() + static_cast<size_t>(y - bandFirst_) * stride_, row);
        return IoResult();
    }

private:
    // Whether the decoder's pixel format has alpha (a palette's colours
    // may), whether a palette holds greys only (a grey picture, kept grey),
    // and how many bits its samples have (32bppBGR's padding is none).
    void describe(const GUID& pixels, bool* grey, bool* alpha, int32_t* bitsPerChannel) {
        Com<IWICComponentInfo> component;
        Com<IWICPixelFormatInfo2> facts;
        if (SUCCEEDED(factory_->CreateComponentInfo(pixels, component.out())) &&
            SUCCEEDED(component->QueryInterface(IID_IWICPixelFormatInfo2, reinterpret_cast<void**>(facts.out())))) {
            UINT bits = 0, channels = 0;
            BOOL transparency = FALSE;
            // Whole division: 32 bits over the three channels of 32bppBGR give 10, which open()
            // counts as 8.
            if (SUCCEEDED(facts->GetBitsPerPixel(&bits)) && SUCCEEDED(facts->GetChannelCount(&channels)) && channels)
                *bitsPerChannel = static_cast<int32_t>(bits / channels);
            if (SUCCEEDED(facts->SupportsTransparency(&transparency))) *alpha = transparency != FALSE;
        }
        Com<IWICPalette> palette;
        BOOL paletteAlpha = FALSE;
        // A frame without a palette fails at CopyPalette, and the answers from the pixel format
        // stay as they are.
        if (SUCCEEDED(factory_->CreatePalette(palette.out())) && SUCCEEDED(frame_->CopyPalette(palette.get()))) {
            if (SUCCEEDED(palette->HasAlpha(&paletteAlpha)) && paletteAlpha) *alpha = true;
            // Greys with transparency are not made grey, as one channel would lose the alpha.
            if (!*alpha && greyColours(palette.get())) *grey = true;
        }
    }

    // By its colours: a palette read from a file is of no fixed kind that
    // IWICPalette::IsGrayscale knows.
    static bool greyColours(IWICPalette* palette) {
        WICColor colours[256];
        UINT count = 0;
        if (FAILED(palette->GetColors(256, colours, &count)) || count == 0) return false;
        for (UINT i = 0; i < count; ++i) {
            const uint32_t c = colours[i];
            // Colours are 0xAARRGGBB, and the alpha byte is not compared: 0xff808080 is grey,
            // 0xff808081 is not.
            if (((c >> 16) & 0xff) != ((c >> 8) & 0xff) || ((c >> 8) & 0xff) != (c & 0xff)) return false;
        }
        return true;
    }

    // Settles where the rows come from and how they lie (source_, samples_), then sizes the band.
    // It needs channels, sourceBits and the size in info_ to be set already.
    IoResult chooseSource(const GUID& pixels) {
        size_t pixelBytes = 0;
        if (info_.sourceBits > 8) {
            for (const WideLayout& wide : kWideLayouts) {
                // One channel goes with Grey16 and nothing else, since unpack() writes just the
                // red sample for it, which is no grey of a coloured pixel.
                const bool fits = (info_.channels == 1) == (wide.samples == Samples::Grey16);
                if (fits && IsEqualGUID(pixels, *wide.format)) {
                    samples_ = wide.samples;
                    pixelBytes = static_cast<size_t>(wide.bytes);
                }
            }
        }
        // Still 0 for 8-bit pictures and for deep ones without a matching layout.
        if (pixelBytes == 0) {
            // Grey from a grey format; a palette of greys comes through RGBA,
            // which every decoder's pixels convert to, and so does grey of
            // fewer than 8 bits, which not every converter makes 8-bit grey
            // of (Wine's makes none).
            const bool grey = info_.channels == 1 && isGreyFormat(pixels) && !isNarrowGreyFormat(pixels);
            const GUID& wanted = grey ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat32bppRGBA;
            samples_ = grey ? Samples::Grey8 : Samples::Rgba8;
            pixelBytes = grey ? 1 : 4;
            // A frame already in the wanted format is read directly, and converter_ stays empty.
            if (!IsEqualGUID(pixels, wanted)) {
                HRESULT hr = factory_->CreateFormatConverter(converter_.out());
                if (SUCCEEDED(hr))
                    hr = converter_->Initialize(frame_.get(), wanted, WICBitmapDitherTypeNone, nullptr, 0.0,
                                                WICBitmapPaletteTypeCustom);
                if (FAILED(hr))
                    return IoResult::failure(std::string("unsupported ") + format_.title +
                                             " layout: Windows' codecs cannot convert its pixels");
            }
        }
        IWICBitmapSource* source = converter_ ? static_cast<IWICBitmapSource*>(converter_.get()) : frame_.get();
        // source_ needs a reference of its own, because converter_ or frame_ keeps and later
        // releases the one it has.
        source->AddRef();
        *source_.out() = source;
        // CopyPixels takes the stride and the band's size as 32-bit counts.
        if (!checkedBytes(static_cast<uint64_t>(info_.width), pixelBytes, UINT_MAX, &stride_))
            return IoResult::failure("image too large for Windows' codecs (" + std::to_string(info_.width) + " x " +
                                     std::to_string(info_.height) + ")");
        // A row longer than kWicBandBytes divides to 0 and is raised to one row a band. The cap at
        // the height keeps a small picture from allocating a full band.
        bandRows_ = static_cast<int32_t>(kWicBandBytes / stride_);
        if (bandRows_ < 1) bandRows_ = 1;
        if (bandRows_ > info_.height) bandRows_ = info_.height;
        try {
            band_.resize(stride_ * static_cast<size_t>(bandRows_));
        } catch (const std::bad_alloc&) {
            return IoResult::failure("out of memory");
        }
        return IoResult();
    }

    // One row of the band as info_.channels 8-bit samples.
    void unpack(const uint8_t* s, uint8_t* d) const {
        const int32_t c = info_.channels;
        const size_t width = static_cast<size_t>(info_.width);
        // The band already lies as the caller wants it, so the row is copied whole.
        if ((samples_ == Samples::Grey8 && c == 1) || (samples_ == Samples::Rgba8 && c == 4)) {
            memcpy(d, s, width * static_cast<size_t>(c));
            return;
        }
        for (size_t x = 0; x < width; ++x, d += c) {
            // Alpha stays opaque for layouts that carry none.
            uint8_t r, g, b, a = 255;
            switch (samples_) {
                case Samples::Grey8: r = g = b = s[x]; break;
                case Samples::Rgba8: r = s[4 * x], g = s[4 * x + 1], b = s[4 * x + 2], a = s[4 * x + 3]; break;
                case Samples::Grey16: r = g = b = narrow(s + 2 * x); break;
                // Offsets are in bytes, two a sample: pixel 2 starts at 12, with its green at 14
                // and its blue at 16.
                case Samples::Rgb16: r = narrow(s + 6 * x), g = narrow(s + 6 * x + 2), b = narrow(s + 6 * x + 4); break;
                case Samples::Bgr16: b = narrow(s + 6 * x), g = narrow(s + 6 * x + 2), r = narrow(s + 6 * x + 4); break;
                case Samples::Rgba16:
                    r = narrow(s + 8 * x), g = narrow(s + 8 * x + 2), b = narrow(s + 8 * x + 4), a = narrow(s + 8 * x + 6);
                    break;
                default:  // Bgra16
                    b = narrow(s + 8 * x), g = narrow(s + 8 * x + 2), r = narrow(s + 8 * x + 4), a = narrow(s + 8 * x + 6);
                    break;
            }
            // A grey picture with alpha comes as RGBA with the grey repeated.
            d[0] = r;
            if (c == 2) d[1] = a;
            if (c >= 3) d[1] = g, d[2] = b;
            if (c == 4) d[3] = a;
        }
    }

    // Turns a codec's failure into a result. The stream is asked before the code is looked at,
    // since a codec may report a failed read or an early end of the file as an error of its own.
    IoResult damaged(HRESULT hr) const {
        FileStream* stream = stream_.get();
        if (stream && stream->error()) {
            // systemFailure() takes its reason from errno, which calls made since the failed read
            // may have changed.
            errno = stream->error();
            return systemFailure("cannot read file");
        }
        if (stream && stream->ended()) return IoResult::truncated();
        if (hr == E_OUTOFMEMORY) return IoResult::failure("out of memory");
        // A layout of the header's that the decoder may not read, which
        // is no damage of the file's.
        if (header_.layout)
            return IoResult::failure(std::string("unsupported ") + format_.title + " layout: Windows' decoder does not read " +
                                     header_.layout);
        // A layout the decoder does not take is no damage of the file's.
        if (hr == WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT || hr == WINCODEC_ERR_UNSUPPORTEDOPERATION ||
            hr == WINCODEC_ERR_UNSUPPORTEDVERSION)
            return IoResult::failure(std::string("unsupported ") + format_.title + " layout: Windows' decoder" +
                                     failureReason(hr));
        return IoResult::damage(std::string("Windows' ") + format_.title + " decoder" + failureReason(hr));
    }

    ComOnThread com_;  // first in, last out
    const WicFormat& format_;
    // Kept after open() because damaged() names its layout, also for failures in readRow().
    WicHeader header_;
    // Owned here, and closed by the destructor even when open() failed half way.
    FILE* file_ = nullptr;
    OwnedStream stream_;
    // Not reset in the destructor's body: it goes with the members, still before com_.
    Com<IWICImagingFactory> factory_;
    Com<IWICBitmapDecoder> decoder_;
    Com<IWICBitmapFrameDecode> frame_;
    Com<IWICFormatConverter> converter_;
    Com<IWICBitmapSource> source_;  // the frame, or the converter on it
    PictureInfo info_;
    Samples samples_ = Samples::Rgba8;
    size_t stride_ = 0;
    // A bandCount_ of 0 means no rows are held, so the first readRow() fills the band.
    int32_t bandRows_ = 1, bandFirst_ = 0, bandCount_ = 0;
    std::vector<uint8_t> band_;
};

}  // namespace

std::unique_ptr<PictureReader> makeWicReader(const WicFormat& format) { return std::make_unique<WicReader>(format); }

}  // namespace sgihost
