/*
 * Writes one picture to a stream as an SGI file. Encoder holds the stream and hands out a single
 * FrameEncode, which gathers all rows in memory; nothing reaches the stream until the frame's
 * Commit has the module save the rows to a temporary file and passes that file to
 * Encoder::deliver. Calls follow a fixed order: initialize the encoder, create and initialize the
 * frame, set size and format or let WriteSource derive them, supply the rows, commit the frame,
 * then commit the encoder. Each object has its own lock; the frame's is taken before the
 * encoder's.
 */
#include "hosts/wic/encoder.h"

#include <oleauto.h>
#include <string.h>
#include <wincodecsdk.h>

#include "hostkernel/hostkernel.h"
#include "hosts/common/module/sgi_loading.h"
#include "hosts/common/pictures/pixel_buffer.h"
#include "hosts/common/wic/com.h"
#include "hosts/wic/codec_ids.h"
#include "hosts/wic/hresults.h"
#include "hosts/wic/pixel_layouts.h"
#include "hosts/wic/server.h"
#include "hosts/wic/temporary_file.h"

namespace sgiwic {

namespace {

// WriteSource asks its source for a band of rows of about this many bytes
// at a time (one row at least).
constexpr size_t kBandBytes = 256 * 1024;
// xsize and ysize are 16-bit fields that readers take as signed.
constexpr UINT kLargestSide = 32767;

// IWICComponentFactory's IID, which mingw-w64's libuuid lacks.
constexpr IID kComponentFactoryIid = {0x412d0c3a, 0x9650, 0x44fa, {0xaf, 0x5b, 0xdd, 0x2a, 0x06, 0xc8, 0xe8, 0xfb}};

HRESULT makeFactory(IWICImagingFactory** factory) {
    return CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                            reinterpret_cast<void**>(factory));
}

class FrameEncode;

class Encoder : public ComObject<IWICBitmapEncoder> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return answer(iid, out, {&IID_IWICBitmapEncoder});
    }

    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICBitmapEncoderCacheOption) override {
        if (!stream) return E_INVALIDARG;
        Held held(lock_);
        if (stream_) return WINCODEC_ERR_WRONGSTATE;
        // The encoder keeps this reference until Commit or its destructor, so the caller may
        // release the stream right after Initialize.
        stream->AddRef();
        stream_ = stream;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = kContainerFormat;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetEncoderInfo(IWICBitmapEncoderInfo** info) override {
        return componentInfo(kEncoderClsid, IID_IWICBitmapEncoderInfo, reinterpret_cast<void**>(info));
    }

    HRESULT STDMETHODCALLTYPE SetColorContexts(UINT, IWICColorContext**) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE SetPalette(IWICPalette*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT STDMETHODCALLTYPE SetThumbnail(IWICBitmapSource*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT STDMETHODCALLTYPE SetPreview(IWICBitmapSource*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) override {
        if (writer) *writer = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }

    HRESULT STDMETHODCALLTYPE CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) override;

    HRESULT STDMETHODCALLTYPE Commit() override {
        Held held(lock_);
        // Tested before the stream, which the first Commit has released: a second Commit thus
        // answers wrong state rather than not initialized.
        if (committed_) return WINCODEC_ERR_WRONGSTATE;
        if (!stream_) return WINCODEC_ERR_NOTINITIALIZED;
        if (!frameWritten_) return WINCODEC_ERR_WRONGSTATE;
        committed_ = true;
        releaseStream();
        return S_OK;
    }

    // The frame's file, as the module wrote it, onto the stream.
    HRESULT deliver(TemporaryFile& file) {
        Held held(lock_);
        // Called from FrameEncode::Commit with the frame's lock held. Code that holds the
        // encoder's lock must therefore not wait for a frame's, or two threads could block each
        // other.
        if (!stream_ || frameWritten_) return WINCODEC_ERR_WRONGSTATE;
        const HRESULT hr = file.copyTo(stream_);
        // Set only after a whole copy, so that the encoder cannot be committed over a file that
        // did not fully reach the stream.
        if (SUCCEEDED(hr)) frameWritten_ = true;
        return hr;
    }

private:
    ~Encoder() override { releaseStream(); }
    void releaseStream() {
        if (stream_) stream_->Release();
        stream_ = nullptr;
    }

    Lock lock_;
    IStream* stream_ = nullptr;
    bool frameMade_ = false, frameWritten_ = false, committed_ = false;
};

// The frame's rows as the module asks for them.
class BufferSource : public sgihost::RowSource {
public:
    explicit BufferSource(const sgihost::PixelBuffer& pixels) : pixels_(pixels) {}
    sgihost::IoResult row(int32_t y, uint8_t* samples) override {
        memcpy(samples, pixels_.row(y), pixels_.rowBytes());
        return sgihost::IoResult();
    }

private:
    const sgihost::PixelBuffer& pixels_;
};

// Size and format may change until the first rows allocate `pixels_`; from then on they are fixed,
// since the buffer's layout depends on them. `next_` is the next row to fill, and Commit takes the
// picture only when it equals the height.
class FrameEncode : public ComObject<IWICBitmapFrameEncode> {
public:
    explicit FrameEncode(Encoder* encoder) : encoder_(encoder) { encoder_->AddRef(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return answer(iid, out, {&IID_IWICBitmapFrameEncode});
    }

    HRESULT STDMETHODCALLTYPE Initialize(IPropertyBag2* options) override {
        return guarded([&]() -> HRESULT {
            Held held(lock_);
            if (initialized_) return WINCODEC_ERR_WRONGSTATE;
            if (options) {
                PROPBAG2 option{};
                option.pstrName = const_cast<LPOLESTR>(kRunLengthOption);
                VARIANT value;
                VariantInit(&value);
                HRESULT each = S_OK;
                // An option the bag does not hold keeps its default.
                if (SUCCEEDED(options->Read(1, &option, nullptr, &value, &each)) && SUCCEEDED(each) &&
                    V_VT(&value) != VT_EMPTY) {
                    // A value of another type is accepted when it converts, for example the
                    // integer 1 to true. One that does not convert fails the call with the frame
                    // still uninitialized.
                    const HRESULT changed = VariantChangeType(&value, &value, 0, VT_BOOL);
                    if (FAILED(changed)) {
                        VariantClear(&value);
                        return WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE;
                    }
                    runLength_ = V_BOOL(&value) != VARIANT_FALSE;
                }
                VariantClear(&value);
            }
            initialized_ = true;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE SetSize(UINT width, UINT height) override {
        Held held(lock_);
        if (!initialized_ || begun() || committed_) return WINCODEC_ERR_WRONGSTATE;
        // Zero is kept out because a `width_` of 0 means that no size has been set.
        if (width == 0 || height == 0) return E_INVALIDARG;
        return setSizeHeld(width, height);
    }

    HRESULT STDMETHODCALLTYPE SetResolution(double, double) override {
        // The format has no resolution to keep.
        Held held(lock_);
        return !initialized_ || committed_ ? WINCODEC_ERR_WRONGSTATE : S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetPixelFormat(WICPixelFormatGUID* format) override {
        if (!format) return E_INVALIDARG;
        Held held(lock_);
        if (!initialized_ || begun() || committed_) return WINCODEC_ERR_WRONGSTATE;
        *format = nearestFormat(*format);
        // The format goes back to the caller changed to the nearest one the frame takes, and
        // WritePixels converts nothing but channel order: rows must come in the returned format,
        // not the one asked for.
        channels_ = channelsOfFormat(*format);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetColorContexts(UINT, IWICColorContext**) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE SetPalette(IWICPalette*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT STDMETHODCALLTYPE SetThumbnail(IWICBitmapSource*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) override {
        if (writer) *writer = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }

    HRESULT STDMETHODCALLTYPE WritePixels(UINT lines, UINT stride, UINT bufferSize, BYTE* pixels) override {
        return guarded([&]() -> HRESULT {
            Held held(lock_);
            HRESULT hr = makeRoom(lines);
            if (FAILED(hr) || lines == 0) return hr;
            const uint64_t rowBytes = pixels_.rowBytes();
            // The last row needs no padding: 8 RGBA rows 100 pixels wide at a stride of 416 take
            // 416 * 7 + 400 = 3312 bytes.
            if (!pixels || stride < rowBytes ||
                static_cast<uint64_t>(stride) * (lines - 1) + rowBytes > bufferSize)
                return E_INVALIDARG;
            for (UINT y = 0; y < lines; ++y)
                swapRedBlue(pixels + static_cast<size_t>(y) * stride, pixels_.row(static_cast<int32_t>(next_ + y)),
                            width_, channels_);
            next_ += lines;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE WriteSource(IWICBitmapSource* source, WICRect* area) override {
        return guarded([&]() -> HRESULT {
            if (!source) return E_INVALIDARG;
            Held held(lock_);
            if (!initialized_ || committed_) return WINCODEC_ERR_WRONGSTATE;
            UINT sourceWidth = 0, sourceHeight = 0;
            WICPixelFormatGUID sourceFormat;
            HRESULT hr = source->GetSize(&sourceWidth, &sourceHeight);
            if (SUCCEEDED(hr)) hr = source->GetPixelFormat(&sourceFormat);
            if (FAILED(hr)) return hr;
            const WICRect whole = {0, 0, static_cast<INT>(sourceWidth), static_cast<INT>(sourceHeight)};
            const WICRect rect = area ? *area : whole;
            if (rect.X < 0 || rect.Y < 0 || rect.Width <= 0 || rect.Height <= 0 ||
                static_cast<int64_t>(rect.X) + rect.Width > whole.Width ||
                static_cast<int64_t>(rect.Y) + rect.Height > whole.Height)
                return E_INVALIDARG;
            // What the frame was not told, the source says.
            if (!width_) {
                // Without a SetSize the area's size becomes the frame's, so this one call then
                // supplies every row.
                hr = setSizeHeld(static_cast<UINT>(rect.Width), static_cast<UINT>(rect.Height));
                if (FAILED(hr)) return hr;
            }
            if (!channels_) channels_ = channelsOfFormat(nearestFormat(sourceFormat));
            // Rows are neither scaled nor padded, so the area must be exactly as wide as the
            // frame; its height may be less, with later calls supplying the rest.
            if (static_cast<UINT>(rect.Width) != width_) return WINCODEC_ERR_SOURCERECTDOESNOTMATCHDIMENSIONS;
            hr = makeRoom(static_cast<UINT>(rect.Height));
            if (FAILED(hr)) return hr;
            const GUID& ours = formatOfChannels(channels_);
            sgihost::Com<IWICBitmapSource> converted, straight;
            IWICBitmapSource* from = source;
            if (!IsEqualGUID(sourceFormat, ours)) {
                hr = WICConvertBitmapSource(ours, source, converted.out());
                if (FAILED(hr)) return hr;
                from = converted.get();
            }
            const size_t rowBytes = pixels_.rowBytes();
            // For RGB 1000 pixels wide, 262144 / 3000 gives bands of 87 rows; of 1000 rows, eleven
            // bands take 957 and the last holds 43.
            const INT band = static_cast<INT>(rowBytes >= kBandBytes ? 1 : kBandBytes / rowBytes);
            for (INT y = 0; y < rect.Height; y += band) {
                const WICRect part = {rect.X, rect.Y + y, rect.Width, rect.Height - y < band ? rect.Height - y : band};
                // The source copies straight into the frame's own rows, which saves a second
                // buffer. The rows lie one after the other with no gap, as a stride of `rowBytes`
                // needs.
                uint8_t* first = pixels_.row(static_cast<int32_t>(next_) + y);
                const UINT bytes = static_cast<UINT>(rowBytes * static_cast<size_t>(part.Height));
                hr = from->CopyPixels(&part, static_cast<UINT>(rowBytes), bytes, first);
                // Where WIC has no direct conversion to ours (Wine's lacks
                // some: 16bppGray to 8bppGray, 48bppRGB and indexed formats
                // to 24bppBGR), it goes through 32bppBGRA, which it reaches
                // from every format.
                if (hr == WINCODEC_ERR_UNSUPPORTEDOPERATION && y == 0 && converted && !straight) {
                    // The detour is tried once, and only on the first band, before any row of this
                    // call is in place. A source already in our format has no converter to
                    // replace, so its error is returned as it is.
                    hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, source, straight.out());
                    if (SUCCEEDED(hr)) hr = WICConvertBitmapSource(ours, straight.get(), converted.out());
                    if (SUCCEEDED(hr)) {
                        from = converted.get();
                        hr = from->CopyPixels(&part, static_cast<UINT>(rowBytes), bytes, first);
                    }
                }
                if (FAILED(hr)) return hr;
                // Source and destination are the same row here, so swapRedBlue has to work in
                // place.
                for (INT row = 0; row < part.Height; ++row)
                    swapRedBlue(first + row * rowBytes, first + row * rowBytes, width_, channels_);
            }
            // Counted only after all bands arrived: after a failure the next call fills the same
            // rows again.
            next_ += static_cast<UINT>(rect.Height);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE Commit() override {
        return guarded([&]() -> HRESULT {
            Held held(lock_);
            // A picture with rows missing is refused; `next_` cannot pass the height, as makeRoom
            // sees to that.
            if (!initialized_ || committed_ || !begun() || next_ != height_) return WINCODEC_ERR_WRONGSTATE;
            HRESULT hr = S_OK;
            const sgihost::FilterModule* module = filterModule(&hr);
            if (!module) return hr;
            TemporaryFile file;
            hr = file.create();
            if (FAILED(hr)) return hr;
            sgihost::SaveShape shape;
            shape.width = static_cast<int32_t>(width_);
            shape.height = static_cast<int32_t>(height_);
            shape.channels = channels_;
            BufferSource rows(pixels_);
            // The kernel gathers the module's one write per plane row into
            // large ones, for this thread's files; a gathered write that
            // fails later, where the module does not look (its close), is
            // asked for after the save.
            hostGatherWrites(1);
            // The answer is dropped: an error still pending from earlier writes must not be blamed
            // on this save.
            hostGatheredWriteError();
            const sgihost::ModuleOutcome saved =
                module->save(rows, shape, file.name(), runLength_ ? SGI_FORMAT_RLE : SGI_FORMAT_PLAIN,
                             sgihost::saveBitsFor(channels_));
            const int gatheredError = hostGatheredWriteError();
            hostGatherWrites(0);
            // Looked at before the module's own result, since the module can report success for
            // writes that failed afterwards.
            if (gatheredError != 0) return WINCODEC_ERR_STREAMWRITE;
            if (!saved.ok) return saveFailure(saved);
            hr = encoder_->deliver(file);
            if (FAILED(hr)) return hr;
            committed_ = true;
            // Frees the picture's memory though the caller may keep the frame. begun() is false
            // again from here, which is why the setters test `committed_` as well.
            pixels_.clear();
            return S_OK;
        });
    }

private:
    ~FrameEncode() override { encoder_->Release(); }

    bool begun() const { return !pixels_.empty(); }

    // The bound every host of the module keeps (the frame holds all its
    // rows until its Commit), within what the format's 16-bit sides hold.
    HRESULT setSizeHeld(UINT width, UINT height) {
        // A side is limited as well as the area: 32768 x 1 is refused for its width, and 32767 x
        // 8193 = 268460031 for exceeding 268435456 pixels, while 32767 x 8192 = 268427264 passes.
        if (width > kLargestSide || height > kLargestSide ||
            static_cast<uint64_t>(width) * height > sgihost::kDefaultMaxPixels)
            return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
        width_ = width;
        height_ = height;
        return S_OK;
    }

    // Room for `lines` more rows, the frame's pixels made on the first.
    HRESULT makeRoom(UINT lines) {
        // Height needs no test of its own: setSizeHeld stores both sides together and neither can
        // be zero.
        if (!initialized_ || committed_ || !width_ || !channels_) return WINCODEC_ERR_WRONGSTATE;
        // Since `next_` never exceeds the height, the subtraction cannot wrap, whereas `next_ +
        // lines` could for a huge `lines`. With 90 of 100 rows in, 20 more are refused.
        if (lines > height_ - next_) return WINCODEC_ERR_CODECTOOMANYSCANLINES;
        if (!begun() && !pixels_.allocate(static_cast<int32_t>(width_), static_cast<int32_t>(height_), channels_))
            return E_OUTOFMEMORY;
        return S_OK;
    }

    Encoder* encoder_;
    Lock lock_;
    bool initialized_ = false, committed_ = false, runLength_ = false;
    UINT width_ = 0, height_ = 0, next_ = 0;
    int32_t channels_ = 0;  // 0 until the pixel format is set
    sgihost::PixelBuffer pixels_;
};

HRESULT STDMETHODCALLTYPE Encoder::CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) {
    return guarded([&]() -> HRESULT {
        if (!frame) return E_INVALIDARG;
        *frame = nullptr;
        if (options) *options = nullptr;
        Held held(lock_);
        if (!stream_) return WINCODEC_ERR_NOTINITIALIZED;
        if (committed_) return WINCODEC_ERR_WRONGSTATE;
        // The format holds one picture.
        if (frameMade_) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        auto* made = new FrameEncode(this);
        if (options) {
            sgihost::Com<IWICImagingFactory> factory;
            sgihost::Com<IWICComponentFactory> components;
            // The bag offers a single Boolean option under the name that FrameEncode::Initialize
            // later reads, so a caller can set it in between.
            PROPBAG2 option{};
            option.dwType = PROPBAG2_TYPE_DATA;
            option.vt = VT_BOOL;
            option.pstrName = const_cast<LPOLESTR>(kRunLengthOption);
            HRESULT hr = makeFactory(factory.out());
            if (SUCCEEDED(hr))
                hr = factory->QueryInterface(kComponentFactoryIid, reinterpret_cast<void**>(components.out()));
            if (SUCCEEDED(hr)) hr = components->CreateEncoderPropertyBag(&option, 1, options);
            if (FAILED(hr)) {
                // Drops the only reference, which destroys the frame and gives back its hold on
                // the encoder. `frameMade_` is still false, so CreateNewFrame may be tried again.
                made->Release();
                return hr;
            }
        }
        *frame = made;
        frameMade_ = true;
        return S_OK;
    });
}

}  // namespace

HRESULT createEncoder(REFIID iid, void** out) {
    return guarded([&]() -> HRESULT {
        // If the interface is refused, the Release below destroys the encoder; otherwise the
        // caller's reference from QueryInterface is the one that remains.
        auto* encoder = new Encoder();
        const HRESULT hr = encoder->QueryInterface(iid, out);
        encoder->Release();
        return hr;
    });
}

}  // namespace sgiwic
