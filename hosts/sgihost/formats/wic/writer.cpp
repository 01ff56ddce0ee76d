// Pictures encoded by Windows' codecs, a band of rows at a time.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <wincodec.h>

#include <atomic>
#include <vector>

#include "hosts/common/files/system_files.h"
#include "hosts/common/wic/com.h"
#include "hosts/sgihost/formats/jpeg_header.h"
#include "hosts/sgihost/formats/wic/wic.h"

namespace sgihost {

namespace {

// The pixel layouts a writer fills; an encoder that takes none of them for
// the rows' channels is refused.
enum class Packing { Grey, Rgb, Bgr, Rgba, Bgra, Bgrx };

// The byte count must equal what pack writes for a pixel of this packing, since begin sizes each
// row of the band from it.
struct PackedLayout {
    const GUID* format;
    Packing packing;
    int32_t bytes;
};

// Searched with the layout the encoder answers, which need not be the one asked for. A new packing
// here needs its own case in pack.
const PackedLayout kPackedLayouts[] = {
    {&GUID_WICPixelFormat8bppGray, Packing::Grey, 1}, {&GUID_WICPixelFormat24bppRGB, Packing::Rgb, 3},
    {&GUID_WICPixelFormat24bppBGR, Packing::Bgr, 3},  {&GUID_WICPixelFormat32bppRGBA, Packing::Rgba, 4},
    {&GUID_WICPixelFormat32bppBGRA, Packing::Bgra, 4}, {&GUID_WICPixelFormat32bppBGR, Packing::Bgrx, 4},
};

// This is only a wish: SetPixelFormat may answer with another layout. Two channels, grey with
// alpha, fall to the default and are asked for as BGRA, since the grey layout has no room for the
// alpha.
const GUID& wantedFormat(int32_t channels) {
    switch (channels) {
        case 1: return GUID_WICPixelFormat8bppGray;
        case 3: return GUID_WICPixelFormat24bppBGR;
        default: return GUID_WICPixelFormat32bppBGRA;
    }
}

// Names the encoder's option in its property bag; false when the encoder has no such option.
bool setOption(IPropertyBag2* options, const wchar_t* name, VARIANT value) {
    // Only the name is filled in; the type of the value travels in the VARIANT's own vt.
    PROPBAG2 option = {};
    option.pstrName = const_cast<LPOLESTR>(name);
    return SUCCEEDED(options->Write(1, &option, &value));
}

// The JPEG encoder's quality and sampling; false when it takes no quality.
bool setJpegOptions(IPropertyBag2* options, int quality, int sampling) {
    VARIANT value;
    VariantInit(&value);
    // The encoder takes the quality as a float from 0 to 1, so a quality of 85 goes in as 0.85.
    value.vt = VT_R4;
    value.fltVal = static_cast<float>(quality) / 100.0f;
    const bool tookQuality = setOption(options, L"ImageQuality", value);
    // The same VARIANT is used again, so vt has to change together with the member that is set.
    // Neither type owns memory, so nothing needs clearing between the two.
    value.vt = VT_UI1;
    value.bVal = sampling == 444 ? WICJpegYCrCbSubsampling444
                 : sampling == 422 ? WICJpegYCrCbSubsampling422
                                   : WICJpegYCrCbSubsampling420;
    // The result is dropped: the return value speaks for the quality alone, and what became of the
    // sampling is found out by samplingWritten.
    setOption(options, L"JpegYCrCbSubsampling", value);
    return tookQuality;
}

// The sampling (444, 422 or 420) of the luma's factors in a frame header.
int samplingOfFactors(uint8_t factors) {
    // The high four bits are the horizontal factor and the low four the vertical: 0x21 is two
    // across and one down, which is 4:2:2. Any other pair gives 0, for not known.
    return factors == 0x11 ? 444 : factors == 0x21 ? 422 : factors == 0x22 ? 420 : 0;
}

// The sampling that Windows' JPEG encoder writes when asked for `sampling`,
// told from a colour picture of 16 x 16 encoded in memory with the same
// options (an encoder may take the option and keep its own: Wine's writes
// 4:2:0 whatever it is asked); 0 when it cannot be told. Once a process
// for each sampling.
int samplingWritten(IWICImagingFactory* factory, int quality, int sampling) {
    // -1 means not tried yet. A 0 is a kept answer too, so a trial that failed is not repeated.
    // Two threads that arrive together may both run the trial; relaxed order is enough because the
    // number is all they share.
    static std::atomic<int> told[3] = {{-1}, {-1}, {-1}};
    std::atomic<int>& answer = told[sampling == 444 ? 0 : sampling == 422 ? 1 : 2];
    const int known = answer.load(std::memory_order_relaxed);
    if (known >= 0) return known;
    int written = 0;
    Com<IStream> memory;
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    // TRUE ties the memory block to the stream, which frees it on its last release. So the block
    // fetched below is not freed here, and is read while the stream is still held.
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, memory.out());
    if (SUCCEEDED(hr)) hr = factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.out());
    if (SUCCEEDED(hr)) hr = encoder->Initialize(memory.get(), WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.out(), options.out());
    if (SUCCEEDED(hr)) {
        setJpegOptions(options.get(), quality, sampling);
        hr = frame->Initialize(options.get());
    }
    // SetPixelFormat overwrites this with the layout the encoder will take. The trial picture is
    // laid out as three bytes a pixel, so it is written only if the layout came back unchanged.
    WICPixelFormatGUID pixels = GUID_WICPixelFormat24bppBGR;
    if (SUCCEEDED(hr)) hr = frame->SetSize(16, 16);
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&pixels);
    std::vector<uint8_t> picture(16 * 16 * 3);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 37);
    if (SUCCEEDED(hr) && IsEqualGUID(pixels, GUID_WICPixelFormat24bppBGR))
        hr = frame->WritePixels(16, 16 * 3, static_cast<UINT>(picture.size()), picture.data());
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    HGLOBAL block = nullptr;
    if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(memory.get(), &block);
    STATSTG facts = {};
    // The stream's own size is asked for because the memory block may be larger than what was
    // written to it.
    if (SUCCEEDED(hr)) hr = memory->Stat(&facts, STATFLAG_NONAME);
    if (SUCCEEDED(hr)) {
        const uint8_t* bytes = static_cast<const uint8_t*>(GlobalLock(block));
        const size_t size = static_cast<size_t>(facts.cbSize.QuadPart);
        // The frame header (SOF0, baseline) of three components: the
        // luma's factors are the second byte of its first component.
        for (size_t at = 2; bytes && at + 12 < size;) {
            // The walk starts at 2, past the start-of-image marker, and every segment must begin
            // with 0xFF. The length is big-endian and counts its own two bytes but not the
            // marker's, hence the step of 2 + length: a segment at 2 with length 16 is followed by
            // one at 20.
            if (bytes[at] != 0xFF) break;
            const size_t length = (static_cast<size_t>(bytes[at + 2]) << 8) | bytes[at + 3];
            // From the marker on, the frame header has the length at 2, the precision at 4, the
            // height at 5, the width at 7, the component count at 9, the first component's id at
            // 10 and its factors at 11. The loop's bound keeps all of these inside the data.
            if (bytes[at + 1] == 0xC0 && bytes[at + 9] == 3) {
                written = samplingOfFactors(bytes[at + 11]);
                break;
            }
            // After the start of scan comes compressed data, which cannot be walked by segment
            // lengths.
            if (bytes[at + 1] == 0xDA) break;
            at += 2 + length;
        }
        if (bytes) GlobalUnlock(block);
    }
    answer.store(written, std::memory_order_relaxed);
    return written;
}

const char* samplingName(int sampling) { return sampling == 444 ? "4:4:4" : sampling == 422 ? "4:2:2" : "4:2:0"; }

// The calls come in the order begin, writeRow for each row from the top, then finish. Rows are
// repacked into band_ and go to the encoder when the band is full, and the encoder writes through
// stream_ onto the caller's file.
class WicWriter : public PictureWriter {
public:
    WicWriter(const WicFormat& format, const WriteOptions& options) : format_(format), options_(options) {}
    ~WicWriter() override {
        // The frame goes before its encoder, and the encoder before the stream it writes to.
        frame_.reset();
        encoder_.reset();
        stream_.reset();
    }

    IoResult begin(FILE* out, int32_t width, int32_t height, int32_t channels) override {
        if (!com_.ready()) return IoResult::failure("the Windows Imaging Component cannot be started");
        IoResult made = makeFactory(factory_.out());
        if (!made.ok) return made;
        channels_ = channels;
        width_ = width;
        stream_.open(out);
        HRESULT hr = factory_->CreateEncoder(*format_.container, nullptr, encoder_.out());
        if (FAILED(hr)) return IoResult::failure(std::string("this Windows has no ") + format_.title + " encoder");
        hr = encoder_->Initialize(stream_.get(), WICBitmapEncoderNoCache);
        Com<IPropertyBag2> options;
        if (SUCCEEDED(hr)) hr = encoder_->CreateNewFrame(frame_.out(), options.out());
        if (FAILED(hr)) return failed(hr, "cannot start the file");
        if (format_.option == WicOption::Quality) {
            // The options have to be in the bag before the frame's Initialize, which is what reads
            // them.
            const int sampling = jpegSampling(options_.jpegQuality, options_.jpegSampling);
            if (!setJpegOptions(options.get(), options_.jpegQuality, sampling))
                return IoResult::failure(std::string("the ") + format_.title + " encoder takes no quality");
            // A sampling the user asked for that the encoder does not keep
            // is told; the one chosen by the quality is the encoder's to keep.
            if (options_.jpegSampling && channels != 1) {
                const int written = samplingWritten(factory_.get(), options_.jpegQuality, sampling);
                if (written && written != sampling)
                    differences_.push_back(std::string("colour sampled ") + samplingName(written) + ", not the " +
                                           samplingName(sampling) + " asked: Windows' JPEG encoder keeps its own");
            }
        } else if (format_.option == WicOption::Deflate) {
            // As the native writer's files; an encoder without it keeps its own.
            VARIANT value;
            VariantInit(&value);
            value.vt = VT_UI1;
            value.bVal = WICTiffCompressionZIP;
            setOption(options.get(), L"TiffCompressionMethod", value);
        }
        hr = frame_->Initialize(options.get());
        if (SUCCEEDED(hr)) hr = frame_->SetSize(static_cast<UINT>(width), static_cast<UINT>(height));
        // Passed in as the wish and read back as the encoder's choice, which the table lookup
        // below turns into a packing. A byte count still 0 after the lookup means that no layout
        // matched.
        WICPixelFormatGUID pixels = wantedFormat(channels);
        if (SUCCEEDED(hr)) hr = frame_->SetPixelFormat(&pixels);
        if (FAILED(hr)) return failed(hr, "cannot start the file");
        int32_t bytes = 0;
        for (const PackedLayout& layout : kPackedLayouts)
            if (IsEqualGUID(pixels, *layout.format)) packing_ = layout.packing, bytes = layout.bytes;
        // A grey layout would lose the colour or alpha of other rows, so it is refused for them.
        // The other way round is accepted: pack repeats a grey sample as red, green and blue.
        if (bytes == 0 || (packing_ == Packing::Grey && channels != 1))
            return IoResult::failure(std::string("the ") + format_.title + " encoder takes no pixels of " +
                                     std::to_string(channels) + " channels");
        stride_ = static_cast<size_t>(width) * static_cast<size_t>(bytes);
        // For 1000 BGRA pixels the stride is 4000 and a band has 262144 / 4000 = 65 rows. At
        // 100000 pixels the division gives 0, which is raised to one row.
        bandRows_ = static_cast<int32_t>(kWicBandBytes / stride_);
        if (bandRows_ < 1) bandRows_ = 1;
        // A picture shorter than a band then takes only its own size in memory, and its last row
        // fills the band.
        if (bandRows_ > height) bandRows_ = height;
        try {
            band_.resize(stride_ * static_cast<size_t>(bandRows_));
        } catch (const std::bad_alloc&) {
            return IoResult::failure("out of memory");
        }
        return IoResult();
    }

    IoResult writeRow(const uint8_t* row) override {
        pack(row, band_.data() + static_cast<size_t>(filled_) * stride_);
        if (++filled_ == bandRows_) return flush();
        return IoResult();
    }

    std::vector<std::string> differences() const override { return differences_; }

    IoResult finish() override {
        // Sends the rows of a last, partly filled band: 100 rows in bands of 65 leave 35 here. The
        // frame must be committed before the encoder, which completes the file.
        IoResult flushed = flush();
        if (!flushed.ok) return flushed;
        HRESULT hr = frame_->Commit();
        if (SUCCEEDED(hr)) hr = encoder_->Commit();
        if (FAILED(hr)) return failed(hr, "write failed");
        return IoResult();
    }

private:
    IoResult flush() {
        // Nothing is left over when the height is a multiple of the band's rows, and finish still
        // calls this.
        if (filled_ == 0) return IoResult();
        HRESULT hr = frame_->WritePixels(static_cast<UINT>(filled_), static_cast<UINT>(stride_),
                                         static_cast<UINT>(stride_ * static_cast<size_t>(filled_)), band_.data());
        filled_ = 0;
        if (FAILED(hr)) return failed(hr, "write failed");
        return IoResult();
    }

    // One or two channels are grey, three or four are colour, and an even count ends in alpha. A
    // grey 200 with alpha 128 becomes 200, 200, 200, 128 in BGRA. Rows are written without
    // padding, just as begin counted the stride.
    void pack(const uint8_t* s, uint8_t* d) const {
        const int32_t c = channels_;
        for (int32_t x = 0; x < width_; ++x, s += c) {
            const uint8_t r = s[0], g = c >= 3 ? s[1] : s[0], b = c >= 3 ? s[2] : s[0];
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

    IoResult failed(HRESULT hr, const char* what) const {
        FileStream* stream = stream_.get();
        // An error that the stream met on the file is told in place of the encoder's code, as it
        // is nearer the cause. It is put back into errno for systemFailure.
        if (stream && stream->error()) {
            errno = stream->error();
            return systemFailure("write failed");
        }
        return IoResult::failure(std::string(what) + ": Windows' " + format_.title + " encoder" + failureReason(hr));
    }

    // Declared first and so destroyed last, after the stream, factory, encoder and frame below it.
    ComOnThread com_;
    // Held by reference, so the format must outlive the writer; the options are copied.
    const WicFormat& format_;
    WriteOptions options_;
    OwnedStream stream_;
    Com<IWICImagingFactory> factory_;
    Com<IWICBitmapEncoder> encoder_;
    Com<IWICBitmapFrameEncode> frame_;
    int32_t channels_ = 0, width_ = 0;
    Packing packing_ = Packing::Bgra;
    size_t stride_ = 0;
    int32_t bandRows_ = 1, filled_ = 0;
    std::vector<uint8_t> band_;
    std::vector<std::string> differences_;
};

}  // namespace

std::unique_ptr<PictureWriter> makeWicWriter(const WicFormat& format, const WriteOptions& options) {
    return std::make_unique<WicWriter>(format, options);
}

}  // namespace sgihost
