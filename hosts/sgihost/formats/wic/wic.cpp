/*
 * Reads and writes pictures through Windows' imaging codecs, in rows of 8-bit samples, for the
 * container a WicFormat names. Reading runs the format's header function, then gives the decoder a
 * stream on the same FILE and copies the first frame in bands, from which rows are unpacked.
 * Writing packs rows into a band of the encoder's layout and hands it over when full. open must
 * succeed before readRow, and begin before writeRow; finish comes last and commits the file. A
 * failure of the FILE, kept in the stream, is reported ahead of the codec's own code.
 */
#include "hosts/sgihost/formats/wic/wic.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <errno.h>
#include <io.h>
#include <limits.h>
#include <string.h>
#include <wincodec.h>

#include <vector>

#include "hosts/common/files/system_files.h"
#include "hosts/common/pictures/samples.h"

namespace sgihost {

namespace {

// A COM pointer, released on every way out.
template <class T>
class Com {
public:
    Com() = default;
    ~Com() { reset(); }
    // A copy would release the same reference twice.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    // For calls that hand back a new reference. It drops the pointer held so far, so it is no way
    // to read the pointer: get() is.
    T** out() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Nulling the pointer makes a second reset harmless, which the destructors below rely on: they
    // reset members that are then destroyed as well.
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// COM on the calling thread while a reader or writer lives: each thread of
// a batch decodes and encodes files of its own, and joins the process's
// multithreaded apartment for as long as it does.
class ComOnThread {
public:
    // S_FALSE, for a thread that has COM already, counts as success too and has to be balanced by
    // a CoUninitialize of its own.
    ComOnThread() : started_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComOnThread() {
        // RPC_E_CHANGED_MODE took no hold on COM, so undoing it here would end the apartment that
        // other code on the thread set up. The call has to come on the thread that constructed the
        // object.
        if (SUCCEEDED(started_)) CoUninitialize();
    }
    ComOnThread(const ComOnThread&) = delete;
    ComOnThread& operator=(const ComOnThread&) = delete;
    // A thread that the program had put in another apartment can use COM all the same.
    bool ready() const { return SUCCEEDED(started_) || started_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT started_;
};

// Needs COM running on the thread, hence the ready() check ahead of it in open and begin. The
// caller owns the reference put in *factory.
IoResult makeFactory(IWICImagingFactory** factory) {
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory));
    if (FAILED(hr)) return IoResult::failure("the Windows Imaging Component cannot be started");
    return IoResult();
}

// The codecs read and write through the host's own stream: its reads and
// writes are the C runtime's, whose failures keep their errno, and a file
// that ends early is told apart from damage.
class FileStream : public IStream {
public:
    // Borrows the file: neither this class nor its last Release closes it.
    explicit FileStream(FILE* file) : file_(file) {}

    // The stream's file is closed by its owner: later calls (a codec that
    // kept a reference) fail instead of touching it.
    void detach() { file_ = nullptr; }
    int error() const { return error_; }  // the errno of the first failed read or write; 0 for none
    bool ended() const { return ended_; }  // a read found the end of the file

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISequentialStream) || IsEqualIID(iid, IID_IStream)) {
            *out = static_cast<IStream*>(this);
            // The pointer handed out counts as a reference of the caller's, as COM demands.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Interlocked, because a codec may hold and release the stream from threads of its own.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        // The count is taken into a local first, since no member may be touched after this.
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // A short read at the end of the file is a success with a smaller *done, so the codec decides
    // whether it can live with it; ended_ remembers it for damaged(). With 10 bytes left and 16
    // asked for, *done is 10 and the result S_OK.
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* done) override {
        if (done) *done = 0;
        if (!file_) return E_UNEXPECTED;
        const size_t n = fread(buffer, 1, count, file_);
        if (done) *done = static_cast<ULONG>(n);
        if (n < count) {
            if (ferror(file_)) return failed(STG_E_READFAULT);
            ended_ = true;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* done) override {
        if (done) *done = 0;
        if (!file_) return E_UNEXPECTED;
        // Cleared so that an ENOSPC left over from an earlier call is not taken for a full disk
        // now.
        errno = 0;
        const size_t n = fwrite(buffer, 1, count, file_);
        if (done) *done = static_cast<ULONG>(n);
        if (n < count) return failed(errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
        if (!file_) return E_UNEXPECTED;
        // Indexed by the STREAM_SEEK_ values, which run 0, 1, 2 for start, current position and
        // end; the check below keeps larger ones out of the table.
        static const int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
        // The 64-bit calls matter beyond 2 GiB, where a Windows long runs out.
        if (_fseeki64(file_, move.QuadPart, kOrigins[origin]) != 0) return failed(STG_E_SEEKERROR);
        if (at) at->QuadPart = static_cast<ULONGLONG>(_ftelli64(file_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        if (!file_) return E_UNEXPECTED;
        // The size is changed on the descriptor, beneath the C runtime's buffer, so buffered bytes
        // have to go out first.
        if (fflush(file_) != 0 || _chsize_s(_fileno(file_), static_cast<int64_t>(size.QuadPart)) != 0)
            return failed(STG_E_MEDIUMFULL);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
        if (!file_) return E_UNEXPECTED;
        return fflush(file_) == 0 ? S_OK : failed(STG_E_MEDIUMFULL);
    }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* facts, DWORD) override {
        if (!file_) return E_UNEXPECTED;
        memset(facts, 0, sizeof *facts);  // no name: none is ever asked for
        facts->type = STGTY_STREAM;
        // The length is asked of the descriptor, which knows nothing of bytes still in the
        // runtime's buffer.
        if (fflush(file_) != 0) return failed(STG_E_MEDIUMFULL);
        const int64_t size = _filelengthi64(_fileno(file_));
        if (size < 0) return failed(STG_E_ACCESSDENIED);
        facts->cbSize.QuadPart = static_cast<ULONGLONG>(size);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    // Private, so that the stream can be neither a local variable nor deleted directly: it goes
    // when the last reference does, which may be a codec's.
    virtual ~FileStream() = default;
    // Keeps the first failure, as a codec may carry on and fail again with a less telling error.
    // EIO stands in where the runtime left errno at 0, so that error_ is nonzero after any
    // failure.
    HRESULT failed(HRESULT hr) {
        if (!error_) error_ = errno ? errno : EIO;
        return hr;
    }

    FILE* file_;
    // The creator's own reference, which OwnedStream::reset gives back.
    LONG references_ = 1;
    int error_ = 0;
    bool ended_ = false;
};

// The stream as its owner holds it: detached and let go of before the file closes.
class OwnedStream {
public:
    ~OwnedStream() { reset(); }
    void open(FILE* file) {
        reset();
        stream_ = new FileStream(file);
    }
    void reset() {
        if (stream_) {
            // Detaching comes before the release: if a codec still has a reference, the object
            // outlives this call and must no longer reach the file.
            stream_->detach();
            stream_->Release();
        }
        stream_ = nullptr;
    }
    FileStream* get() const { return stream_; }

private:
    FileStream* stream_ = nullptr;
};

// What a codec's failure says, after the codec's name: its words where
// it has some here, else its code.
std::string failureReason(HRESULT hr) {
    switch (hr) {
        case WINCODEC_ERR_BADHEADER: return " found its header bad";
        case WINCODEC_ERR_BADIMAGE: return " found its image data bad";
        case WINCODEC_ERR_BADSTREAMDATA: return " found its data bad";
        case WINCODEC_ERR_UNKNOWNIMAGEFORMAT: return " found data of no kind it knows";
        case WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT: return " takes no such pixels";
        case WINCODEC_ERR_UNSUPPORTEDOPERATION: return " does not do what it holds";
        case WINCODEC_ERR_UNSUPPORTEDVERSION: return " does not know its version";
        default: {
            char code[48];
            // HRESULT is signed, and %lX wants an unsigned long. E_FAIL gives " failed (error
            // 0x80004005)".
            snprintf(code, sizeof code, " failed (error 0x%08lX)", static_cast<unsigned long>(hr));
            return code;
        }
    }
}

// ---- reading ----------------------------------------------------------------

// How the samples of a band lie: 8-bit grey or RGBA from the converter, or
// the decoder's own 16-bit layouts, which the converter cannot keep at 16
// bits and which are rounded here as the native readers round them.
enum class Samples { Grey8, Rgba8, Grey16, Rgb16, Bgr16, Rgba16, Bgra16 };

// A decoder format that can be read without the converter; bytes is the size of a whole pixel, so
// 48 bits are 6.
struct WideLayout {
    const GUID* format;
    Samples samples;
    int32_t bytes;
};

// Searched by chooseSource when the source has more than 8 bits a sample. A deep format that is
// not listed goes through the converter to 8 bits.
const WideLayout kWideLayouts[] = {
    {&GUID_WICPixelFormat16bppGray, Samples::Grey16, 2}, {&GUID_WICPixelFormat48bppRGB, Samples::Rgb16, 6},
    {&GUID_WICPixelFormat48bppBGR, Samples::Bgr16, 6},   {&GUID_WICPixelFormat64bppRGBA, Samples::Rgba16, 8},
    {&GUID_WICPixelFormat64bppBGRA, Samples::Bgra16, 8},
};

// Palette formats are left out, as their greys show only in the colours; describe looks at those.
// Besides the first guess at the channels, this decides whether chooseSource may ask for 8-bit
// grey.
bool isGreyFormat(const GUID& f) {
    return IsEqualGUID(f, GUID_WICPixelFormatBlackWhite) || IsEqualGUID(f, GUID_WICPixelFormat2bppGray) ||
           IsEqualGUID(f, GUID_WICPixelFormat4bppGray) || IsEqualGUID(f, GUID_WICPixelFormat8bppGray) ||
           IsEqualGUID(f, GUID_WICPixelFormat16bppGray);
}

// A band is this many bytes or one row, whichever is more: a save asks for
// every row once per plane, in order, and a band per row would ask the
// decoder once per row.
constexpr size_t kBandBytes = 256 * 1024;

// Joins the two bytes low one first: 0x34, 0x12 make 0x1234, or 4660 of 65535, which scaleSample
// brings down to 8 bits.
inline uint8_t narrow(const uint8_t* little) {
    return scaleSample(static_cast<uint32_t>(little[0]) | (static_cast<uint32_t>(little[1]) << 8), 65535);
}

class WicReader : public PictureReader {
public:
    // Keeps a reference to the format, which therefore has to outlive the reader.
    explicit WicReader(const WicFormat& format) : format_(format) {}
    ~WicReader() override {
        // From the outermost object inwards: the source and converter draw on the frame, the frame
        // on the decoder, the decoder on the stream. All go before fclose, which the members' own
        // destructors would be too late for.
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
        WicHeader header;
        // Runs before any codec sees the file. Fields it leaves at zero are filled from the
        // decoder's pixel format further down.
        format_.header(file_, &header);
        // The header function has moved the position, and the decoder is to start at the file's
        // first byte.
        if (fseek(file_, 0, SEEK_SET) != 0) return systemFailure("cannot read file");
        // Refuses an oversized picture before the decoder does any work on it. A header without a
        // size is no error; the decoder's size is checked later in either case.
        if (header.width && header.height) {
            IoResult fits = checkPictureSize(header.width, header.height, maxPixels);
            if (!fits.ok) return fits;
        }
        IoResult made = makeFactory(factory_.out());
        if (!made.ok) return made;
        stream_.open(file_);
        // Asks for this container's decoder by name, rather than letting Windows pick one by the
        // file's content: a file of another kind then fails in Initialize.
        HRESULT hr = factory_->CreateDecoder(*format_.container, nullptr, decoder_.out());
        if (FAILED(hr)) return IoResult::failure(std::string("this Windows has no ") + format_.title + " decoder");
        // With metadata cached on demand, the decoder goes on reading the stream in later calls,
        // so the file stays open until the destructor.
        hr = decoder_->Initialize(stream_.get(), WICDecodeMetadataCacheOnDemand);
        if (FAILED(hr)) return damaged(hr);
        UINT frames = 0;
        // A count that cannot be had, or a single page, leaves info_.pages at its default and does
        // not stop the opening.
        if (SUCCEEDED(decoder_->GetFrameCount(&frames)) && frames > 1) info_.pages = static_cast<int32_t>(frames);
        hr = decoder_->GetFrame(0, frame_.out());
        UINT width = 0, height = 0;
        if (SUCCEEDED(hr)) hr = frame_->GetSize(&width, &height);
        if (FAILED(hr)) return damaged(hr);
        // This size, not the header's, is what the rows and buffers are built on, so it has to
        // pass the same limit even if the header's did.
        IoResult fits = checkPictureSize(width, height, maxPixels);
        if (!fits.ok) return fits;
        info_.width = static_cast<int32_t>(width);
        info_.height = static_cast<int32_t>(height);

        WICPixelFormatGUID pixels;
        hr = frame_->GetPixelFormat(&pixels);
        if (FAILED(hr)) return damaged(hr);
        // First guesses from the format alone; describe corrects them where Windows knows more,
        // and leaves them as they are where its queries fail.
        bool grey = isGreyFormat(pixels), alpha = false;
        int32_t bitsPerChannel = 8;
        describe(pixels, &grey, &alpha, &bitsPerChannel);
        // The header function's word comes first. Otherwise grey wins over alpha: a grey format
        // gives 1, a format with alpha 4, the rest 3.
        info_.channels = header.channels ? header.channels : grey ? 1 : alpha ? 4 : 3;
        // Depths below 16 are reported as 8. A 32-bit BGR pixel of 3 channels gives 32 / 3 = 10
        // and so 8; a 48-bit RGB one gives 16 and stays so.
        info_.sourceBits = header.sourceBits ? header.sourceBits : bitsPerChannel >= 16 ? bitsPerChannel : 8;
        return chooseSource(pixels);
    }

    const PictureInfo& info() const override { return info_; }

    // Serves the row from the band in memory, or first loads the band it lies in. Any order of
    // rows works, but leaving a band and coming back asks the decoder again.
    IoResult readRow(int32_t y, uint8_t* row) override {
        if (y < bandFirst_ || y >= bandFirst_ + bandCount_) {
            // Bands start at multiples of bandRows_. With 65 rows a band and a height of 100, row
            // 70 gives first = 70 - 5 = 65, and count = 35, as a full band would run past the last
            // row.
            const int32_t first = y - y % bandRows_;
            const int32_t count = first + bandRows_ <= info_.height ? bandRows_ : info_.height - first;
            const WICRect rect = {0, first, info_.width, count};
            // Marks the band as empty until the copy succeeds. After a failure its content is
            // unknown, and the next call has to load it again instead of serving it.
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
        // IWICPixelFormatInfo2 is needed for the transparency question; if either call fails, the
        // caller's guesses stand.
        if (SUCCEEDED(factory_->CreateComponentInfo(pixels, component.out())) &&
            SUCCEEDED(component->QueryInterface(IID_IWICPixelFormatInfo2, reinterpret_cast<void**>(facts.out())))) {
            UINT bits = 0, channels = 0;
            BOOL transparency = FALSE;
            if (SUCCEEDED(facts->GetBitsPerPixel(&bits)) && SUCCEEDED(facts->GetChannelCount(&channels)) && channels)
                *bitsPerChannel = static_cast<int32_t>(bits / channels);
            if (SUCCEEDED(facts->SupportsTransparency(&transparency))) *alpha = transparency != FALSE;
        }
        Com<IWICPalette> palette;
        BOOL paletteAlpha = FALSE;
        // CopyPalette fails for a frame without a palette, which is the usual case and leaves the
        // answers so far alone.
        if (SUCCEEDED(factory_->CreatePalette(palette.out())) && SUCCEEDED(frame_->CopyPalette(palette.get()))) {
            if (SUCCEEDED(palette->HasAlpha(&paletteAlpha)) && paletteAlpha) *alpha = true;
            // A palette with alpha is not called grey, even if its colours are: open would then
            // choose 1 channel and lose the alpha.
            if (!*alpha && greyColours(palette.get())) *grey = true;
        }
    }

    // By its colours: a palette read from a file is of no fixed kind that
    // IWICPalette::IsGrayscale knows.
    static bool greyColours(IWICPalette* palette) {
        // A palette here has at most 256 entries, each a colour of 0xAARRGGBB.
        WICColor colours[256];
        UINT count = 0;
        // No colours prove nothing, so the picture is not called grey.
        if (FAILED(palette->GetColors(256, colours, &count)) || count == 0) return false;
        for (UINT i = 0; i < count; ++i) {
            const uint32_t c = colours[i];
            // Red against green, then green against blue; the alpha byte is ignored. 0xFF808080
            // passes, and a single 0xFF808081 makes the whole palette coloured.
            if (((c >> 16) & 0xff) != ((c >> 8) & 0xff) || ((c >> 8) & 0xff) != (c & 0xff)) return false;
        }
        return true;
    }

    // Picks what readRow copies from, the frame itself or a converter on it, and sizes the band.
    // It relies on info_ having its size, channels and depth.
    IoResult chooseSource(const GUID& pixels) {
        size_t pixelBytes = 0;
        if (info_.sourceBits > 8) {
            for (const WideLayout& wide : kWideLayouts) {
                // A one-channel picture takes just the 16-bit grey layout, and any other count
                // just the colour ones; a mismatch goes through the converter below instead.
                const bool fits = (info_.channels == 1) == (wide.samples == Samples::Grey16);
                if (fits && IsEqualGUID(pixels, *wide.format)) {
                    samples_ = wide.samples;
                    pixelBytes = static_cast<size_t>(wide.bytes);
                }
            }
        }
        // Still zero when the source is of 8 bits, or when no wide layout matched.
        if (pixelBytes == 0) {
            // Grey from a grey format; a palette of greys comes through RGBA,
            // which every decoder's pixels convert to.
            const bool grey = info_.channels == 1 && isGreyFormat(pixels);
            const GUID& wanted = grey ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat32bppRGBA;
            samples_ = grey ? Samples::Grey8 : Samples::Rgba8;
            pixelBytes = grey ? 1 : 4;
            // Pixels already in the wanted format are read from the frame directly, without a
            // converter.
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
        // source_ releases what it holds, and frame_ or converter_ releases its own reference too,
        // so the shared object needs one more.
        source->AddRef();
        *source_.out() = source;
        // CopyPixels takes the stride and the band's size as 32-bit counts.
        if (!checkedBytes(static_cast<uint64_t>(info_.width), pixelBytes, UINT_MAX, &stride_))
            return IoResult::failure("image too large for Windows' codecs (" + std::to_string(info_.width) + " x " +
                                     std::to_string(info_.height) + ")");
        // For 1000 RGBA pixels the stride is 4000, and 262144 / 4000 gives 65 rows. A row longer
        // than kBandBytes gives 0, raised to 1 below. The band is thus no larger than kBandBytes
        // or one row, and its size fits 32 bits when the stride does.
        bandRows_ = static_cast<int32_t>(kBandBytes / stride_);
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
        // The band already has the picture's own layout here, so the row is copied whole.
        if ((samples_ == Samples::Grey8 && c == 1) || (samples_ == Samples::Rgba8 && c == 4)) {
            memcpy(d, s, width * static_cast<size_t>(c));
            return;
        }
        // Other cases are taken apart into r, g, b and a, of which the channel count then picks.
        // Alpha stays at 255 where the layout has none.
        for (size_t x = 0; x < width; ++x, d += c) {
            uint8_t r, g, b, a = 255;
            switch (samples_) {
                case Samples::Grey8: r = g = b = s[x]; break;
                case Samples::Rgba8: r = s[4 * x], g = s[4 * x + 1], b = s[4 * x + 2], a = s[4 * x + 3]; break;
                case Samples::Grey16: r = g = b = narrow(s + 2 * x); break;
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

    // Turns a decoder's failure into a message, the file's own troubles first: a codec tends to
    // report a read error or an early end as bad data, which would put the blame on the wrong
    // thing.
    IoResult damaged(HRESULT hr) const {
        FileStream* stream = stream_.get();
        if (stream && stream->error()) {
            // Puts back the errno of the failed read, which calls made since may have overwritten.
            errno = stream->error();
            return systemFailure("cannot read file");
        }
        if (stream && stream->ended()) return IoResult::truncated();
        if (hr == E_OUTOFMEMORY) return IoResult::failure("out of memory");
        // A layout the decoder does not take is no damage of the file's.
        if (hr == WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT || hr == WINCODEC_ERR_UNSUPPORTEDOPERATION ||
            hr == WINCODEC_ERR_UNSUPPORTEDVERSION)
            return IoResult::failure(std::string("unsupported ") + format_.title + " layout: Windows' decoder" +
                                     failureReason(hr));
        return IoResult::damage(std::string("Windows' ") + format_.title + " decoder" + failureReason(hr));
    }

    ComOnThread com_;  // first in, last out
    const WicFormat& format_;
    FILE* file_ = nullptr;
    OwnedStream stream_;
    Com<IWICImagingFactory> factory_;
    Com<IWICBitmapDecoder> decoder_;
    Com<IWICBitmapFrameDecode> frame_;
    Com<IWICFormatConverter> converter_;
    Com<IWICBitmapSource> source_;  // the frame, or the converter on it
    PictureInfo info_;
    // Set by chooseSource together with stride_ and the band's size; unpack reads the band by it.
    Samples samples_ = Samples::Rgba8;
    size_t stride_ = 0;
    // The band holds rows bandFirst_ up to, but not including, bandFirst_ + bandCount_. A count of
    // 0 holds none, so the first readRow loads one.
    int32_t bandRows_ = 1, bandFirst_ = 0, bandCount_ = 0;
    std::vector<uint8_t> band_;
};

// ---- writing ----------------------------------------------------------------

// The pixel layouts a writer fills; an encoder that takes none of them for
// the rows' channels is refused.
enum class Packing { Grey, Rgb, Bgr, Rgba, Bgra, Bgrx };

// As WideLayout, for the encoder's side: bytes is the size of one packed pixel.
struct PackedLayout {
    const GUID* format;
    Packing packing;
    int32_t bytes;
};

// Longer than what wantedFormat asks for, because SetPixelFormat may answer with another format
// than the one requested.
const PackedLayout kPackedLayouts[] = {
    {&GUID_WICPixelFormat8bppGray, Packing::Grey, 1}, {&GUID_WICPixelFormat24bppRGB, Packing::Rgb, 3},
    {&GUID_WICPixelFormat24bppBGR, Packing::Bgr, 3},  {&GUID_WICPixelFormat32bppRGBA, Packing::Rgba, 4},
    {&GUID_WICPixelFormat32bppBGRA, Packing::Bgra, 4}, {&GUID_WICPixelFormat32bppBGR, Packing::Bgrx, 4},
};

// What to ask the encoder for. Two channels fall to the default as well: grey with alpha is
// written as BGRA with the grey repeated.
const GUID& wantedFormat(int32_t channels) {
    switch (channels) {
        case 1: return GUID_WICPixelFormat8bppGray;
        case 3: return GUID_WICPixelFormat24bppBGR;
        default: return GUID_WICPixelFormat32bppBGRA;
    }
}

// Names the encoder's option in its property bag; false when the encoder has no such option.
bool setOption(IPropertyBag2* options, const wchar_t* name, VARIANT value) {
    PROPBAG2 option = {};
    option.pstrName = const_cast<LPOLESTR>(name);
    return SUCCEEDED(options->Write(1, &option, &value));
}

class WicWriter : public PictureWriter {
public:
    // The options are copied, but the format is held by reference and has to outlive the writer.
    WicWriter(const WicFormat& format, const WriteOptions& options) : format_(format), options_(options) {}
    // Lets the codec go before the stream is detached. The FILE came from begin's caller and is
    // not closed here.
    ~WicWriter() override {
        frame_.reset();
        encoder_.reset();
        stream_.reset();
    }

    IoResult begin(FILE* out, int32_t width, int32_t height, int32_t channels) override {
        if (!com_.ready()) return IoResult::failure("the Windows Imaging Component cannot be started");
        IoResult made = makeFactory(factory_.out());
        if (!made.ok) return made;
        // Kept for pack, which runs once per row long after begin has returned.
        channels_ = channels;
        width_ = width;
        stream_.open(out);
        HRESULT hr = factory_->CreateEncoder(*format_.container, nullptr, encoder_.out());
        if (FAILED(hr)) return IoResult::failure(std::string("this Windows has no ") + format_.title + " encoder");
        hr = encoder_->Initialize(stream_.get(), WICBitmapEncoderNoCache);
        Com<IPropertyBag2> options;
        // Hands out the frame along with a property bag of the options this encoder knows.
        if (SUCCEEDED(hr)) hr = encoder_->CreateNewFrame(frame_.out(), options.out());
        if (FAILED(hr)) return failed(hr, "cannot start the file");
        VARIANT value;
        VariantInit(&value);
        if (format_.option == WicOption::Quality) {
            value.vt = VT_R4;
            // The encoder takes quality from 0 to 1: 85 becomes 0.85.
            value.fltVal = static_cast<float>(options_.jpegQuality) / 100.0f;
            // Quality was asked for by the user, so an encoder without it is refused; the sampling
            // and compression options below are passed over if they are not taken.
            if (!setOption(options.get(), L"ImageQuality", value))
                return IoResult::failure(std::string("the ") + format_.title + " encoder takes no quality");
            // The chroma's sampling as the native writer chooses it: every
            // sample at quality 90 and above, halved both ways below.
            const int sampling = options_.jpegSampling ? options_.jpegSampling : options_.jpegQuality >= 90 ? 444 : 420;
            value.vt = VT_UI1;
            value.bVal = sampling == 444   ? WICJpegYCrCbSubsampling444
                         : sampling == 422 ? WICJpegYCrCbSubsampling422
                                           : WICJpegYCrCbSubsampling420;
            setOption(options.get(), L"JpegYCrCbSubsampling", value);
        } else if (format_.option == WicOption::Deflate) {
            // As the native writer's files; an encoder without it keeps its own.
            value.vt = VT_UI1;
            value.bVal = WICTiffCompressionZIP;
            setOption(options.get(), L"TiffCompressionMethod", value);
        }
        // The order is the encoder's: Initialize with the options, then size and pixel format, and
        // pixels after that.
        hr = frame_->Initialize(options.get());
        if (SUCCEEDED(hr)) hr = frame_->SetSize(static_cast<UINT>(width), static_cast<UINT>(height));
        WICPixelFormatGUID pixels = wantedFormat(channels);
        // In and out: the encoder replaces pixels with the nearest format it supports, so the
        // packing is looked up by the answer and not by the request.
        if (SUCCEEDED(hr)) hr = frame_->SetPixelFormat(&pixels);
        if (FAILED(hr)) return failed(hr, "cannot start the file");
        int32_t bytes = 0;
        for (const PackedLayout& layout : kPackedLayouts)
            if (IsEqualGUID(pixels, *layout.format)) packing_ = layout.packing, bytes = layout.bytes;
        // No known layout, or grey for a picture of more channels, which would drop its colours or
        // alpha. The reverse is accepted: pack repeats a grey sample into a colour layout.
        if (bytes == 0 || (packing_ == Packing::Grey && channels != 1))
            return IoResult::failure(std::string("the ") + format_.title + " encoder takes no pixels of " +
                                     std::to_string(channels) + " channels");
        stride_ = static_cast<size_t>(width) * static_cast<size_t>(bytes);
        // The same sizing as in the reader. 1000 pixels of BGR make a stride of 3000 and a band of
        // 87 rows.
        bandRows_ = static_cast<int32_t>(kBandBytes / stride_);
        if (bandRows_ < 1) bandRows_ = 1;
        if (bandRows_ > height) bandRows_ = height;
        try {
            band_.resize(stride_ * static_cast<size_t>(bandRows_));
        } catch (const std::bad_alloc&) {
            return IoResult::failure("out of memory");
        }
        return IoResult();
    }

    // Rows have to come from top to bottom, as WritePixels carries no position and continues below
    // the rows written before.
    IoResult writeRow(const uint8_t* row) override {
        pack(row, band_.data() + static_cast<size_t>(filled_) * stride_);
        if (++filled_ == bandRows_) return flush();
        return IoResult();
    }

    IoResult finish() override {
        // Writes the rows short of a full band: with 87 rows a band and a height of 100, the last
        // 13.
        IoResult flushed = flush();
        if (!flushed.ok) return flushed;
        // The frame is committed before the encoder, which finishes the container around it;
        // without both the file is not complete.
        HRESULT hr = frame_->Commit();
        if (SUCCEEDED(hr)) hr = encoder_->Commit();
        if (FAILED(hr)) return failed(hr, "write failed");
        return IoResult();
    }

private:
    IoResult flush() {
        // finish calls this even when the last row has just filled and emptied a band.
        if (filled_ == 0) return IoResult();
        HRESULT hr = frame_->WritePixels(static_cast<UINT>(filled_), static_cast<UINT>(stride_),
                                         static_cast<UINT>(stride_ * static_cast<size_t>(filled_)), band_.data());
        // Emptied whether or not the write succeeded, so that the next row starts at the front and
        // cannot run past the band.
        filled_ = 0;
        if (FAILED(hr)) return failed(hr, "write failed");
        return IoResult();
    }

    void pack(const uint8_t* s, uint8_t* d) const {
        const int32_t c = channels_;
        for (int32_t x = 0; x < width_; ++x, s += c) {
            // With one or two channels the grey stands in for green and blue.
            const uint8_t r = s[0], g = c >= 3 ? s[1] : s[0], b = c >= 3 ? s[2] : s[0];
            // Alpha is the last sample, at index 1 of two or 3 of four. Grey 40 with alpha 200
            // becomes 40, 40, 40, 200 in BGRA.
            const uint8_t a = c == 2 || c == 4 ? s[c - 1] : 255;
            switch (packing_) {
                case Packing::Grey: *d++ = r; break;
                case Packing::Rgb: *d++ = r, *d++ = g, *d++ = b; break;
                case Packing::Bgr: *d++ = b, *d++ = g, *d++ = r; break;
                case Packing::Rgba: *d++ = r, *d++ = g, *d++ = b, *d++ = a; break;
                case Packing::Bgra: *d++ = b, *d++ = g, *d++ = r, *d++ = a; break;
                case Packing::Bgrx: *d++ = b, *d++ = g, *d++ = r, *d++ = 255; break;
            }
        }
    }

    // The caller's words are used when the codec itself failed; an error of the FILE, such as a
    // full disk, is told by its errno instead.
    IoResult failed(HRESULT hr, const char* what) const {
        FileStream* stream = stream_.get();
        if (stream && stream->error()) {
            errno = stream->error();
            return systemFailure("write failed");
        }
        return IoResult::failure(std::string(what) + ": Windows' " + format_.title + " encoder" + failureReason(hr));
    }

    // Declared first so that it is destroyed last, after the factory below has been released.
    ComOnThread com_;
    const WicFormat& format_;
    WriteOptions options_;
    OwnedStream stream_;
    Com<IWICImagingFactory> factory_;
    Com<IWICBitmapEncoder> encoder_;
    Com<IWICBitmapFrameEncode> frame_;
    int32_t channels_ = 0, width_ = 0;
    Packing packing_ = Packing::Bgra;
    size_t stride_ = 0;
    // filled_ counts the rows packed and not yet handed over; it stays below bandRows_ between
    // calls.
    int32_t bandRows_ = 1, filled_ = 0;
    std::vector<uint8_t> band_;
};

}  // namespace

// Touches neither COM's codecs nor a file yet; open does that and reports what fails.
std::unique_ptr<PictureReader> makeWicReader(const WicFormat& format) { return std::make_unique<WicReader>(format); }

std::unique_ptr<PictureWriter> makeWicWriter(const WicFormat& format, const WriteOptions& options) {
    return std::make_unique<WicWriter>(format, options);
}

}  // namespace sgihost
