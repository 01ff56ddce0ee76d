/*
 * Turns an SGI picture in a stream into a WIC decoder with one frame, whose pixels are decoded
 * late. Decoder checks the header, copies the stream to a temporary file and has the filter module
 * plan the load; Frame is a thin view that asks its Decoder for size, format and pixels.
 * Initialize must succeed before a frame can be had. The first CopyPixels with something to copy
 * runs the module, whose rows reach the decoder's pixel buffer through FrameRows. Both the pixels
 * and the outcome are kept under the decoder's lock for later calls and other frames.
 */
#include "hosts/wic/decoder.h"

#include <string.h>

#include "hosts/common/module/sgi_header.h"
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

constexpr size_t kHeaderBytes = 512;
// WIC's own decoders say this of files that give no resolution.
constexpr double kDpi = 96.0;

// Reads up to `count` bytes from where the stream stands.
HRESULT readSome(IStream* stream, uint8_t* buffer, ULONG count, ULONG* got) {
    *got = 0;
    // A stream may hand over fewer bytes than asked without being at its end, so reading goes on
    // until the count is met or a read brings nothing. Ending early is not an error here: the
    // caller sees it in `got`, for instance 300 of 512.
    while (*got < count) {
        ULONG n = 0;
        const HRESULT hr = stream->Read(buffer + *got, count - *got, &n);
        // A count larger than was asked for would push `got` past the buffer and make the next
        // `count - *got` wrap around, so it is treated as a failed read.
        if (FAILED(hr) || n > count - *got) return WINCODEC_ERR_STREAMREAD;
        if (n == 0) break;
        *got += n;
    }
    return S_OK;
}

HRESULT seekTo(IStream* stream, ULONGLONG to) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(to);
    return FAILED(stream->Seek(at, STREAM_SEEK_SET, nullptr)) ? WINCODEC_ERR_STREAMREAD : S_OK;
}

// The header at the stream's start, and whether it is an SGI file's at all.
HRESULT readHeader(IStream* stream, sgihost::SgiHeaderFields* fields, uint8_t* bytes, ULONG* got) {
    HRESULT hr = seekTo(stream, 0);
    if (SUCCEEDED(hr)) hr = readSome(stream, bytes, kHeaderBytes, got);
    if (FAILED(hr)) return hr;
    // An empty or one-byte stream ends here too, before bytes that were never filled in are
    // compared. The two bytes open every SGI file, so a mismatch means another format, while a
    // match with a header that does not parse means a damaged SGI file.
    if (*got < 2 || bytes[0] != 0x01 || bytes[1] != 0xda) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    if (!sgihost::parseSgiHeader(bytes, *got, fields).ok) return WINCODEC_ERR_BADHEADER;  // cut short
    return S_OK;
}

// The bound every host of the module keeps, from the header alone: a few
// kilobytes of run-length data can describe gigabytes of pixels.
bool overBound(const sgihost::SgiHeaderFields& h) {
    // The product is taken in 64 bits so that large sides cannot wrap below the bound. Exactly
    // 16384 x 16384 = 268435456 pixels still passes; 16385 x 16384 = 268451840 does not.
    return static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height) > sgihost::kDefaultMaxPixels;
}

// The module's rows, top row first, into the frame's pixels in WIC's
// channel order.
class FrameRows : public sgihost::RowSink {
public:
    FrameRows(sgihost::PixelBuffer& pixels, int32_t width, int32_t height)
        : pixels_(pixels), width_(width), height_(height) {}
    sgihost::IoResult begin(int32_t width, int32_t height, int32_t channels) override {
        // The bound was checked on the probe's size: a file changed since
        // must not bring another.
        if (width != width_ || height != height_) return sgihost::IoResult::failure("the file changed while it was read");
        if (!pixels_.allocate(width, height, channels)) {
            // The failure itself is only a message, so the flag is what lets Decoder::pixels
            // answer E_OUTOFMEMORY rather than a general load failure.
            outOfMemory_ = true;
            return sgihost::IoResult::failure("out of memory");
        }
        return sgihost::IoResult();
    }
    sgihost::IoResult row(const uint8_t* samples) override {
        // Rows carry no index, so `next_` counts them: the first call fills row 0, the top one.
        // begin must have made the buffer first, as the channel count is read from it.
        swapRedBlue(samples, pixels_.row(next_++), static_cast<size_t>(width_), pixels_.channels());
        return sgihost::IoResult();
    }
    bool outOfMemory() const { return outOfMemory_; }

private:
    sgihost::PixelBuffer& pixels_;
    int32_t width_, height_;
    int32_t next_ = 0;
    bool outOfMemory_ = false;
};

// One object goes from empty to initialized to decoded and never back: `module_` turns non-null
// when Initialize succeeds, and `decoded_` leaves S_FALSE at the first request for pixels.
class Decoder : public ComObject<IWICBitmapDecoder> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return answer(iid, out, {&IID_IWICBitmapDecoder});
    }

    HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override {
        return guarded([&]() -> HRESULT {
            if (!stream || !capability) return E_INVALIDARG;
            *capability = 0;
            // The stream is left where it stood.
            ULARGE_INTEGER was{};
            LARGE_INTEGER none{};
            // A seek of zero from the current position moves nothing and reports where the stream
            // stands, to be restored once the header was read from the start.
            if (FAILED(stream->Seek(none, STREAM_SEEK_CUR, &was))) return WINCODEC_ERR_STREAMREAD;
            sgihost::SgiHeaderFields header;
            uint8_t bytes[kHeaderBytes];
            ULONG got = 0;
            const HRESULT read = readHeader(stream, &header, bytes, &got);
            const HRESULT back = seekTo(stream, was.QuadPart);
            if (FAILED(back)) return back;
            // Only a stream that cannot be read or moved fails the query. A foreign or broken
            // header is an ordinary answer: S_OK with a capability of 0.
            if (read == WINCODEC_ERR_STREAMREAD) return read;
            // What the host side can tell from the header; the module's
            // probe, at Initialize, is what decides.
            const bool plausible = SUCCEEDED(read) && header.storage <= 1 &&
                                   (header.bytesPerSample == 1 || header.bytesPerSample == 2) &&
                                   header.dimension >= 1 && header.dimension <= 3 && header.width >= 1 &&
                                   header.width <= 32767 && header.height >= 1 && header.height <= 32767 &&
                                   header.planes >= 1 && header.planes <= 32767 && !overBound(header);
            if (plausible) *capability = WICBitmapDecoderCapabilityCanDecodeAllImages;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override {
        return guarded([&]() -> HRESULT {
            if (!stream) return E_INVALIDARG;
            Held held(lock_);
            // A second Initialize is refused, since frames read `plan_` without the lock. After a
            // failed one `module_` is still null, so this test lets another attempt through.
            if (module_) return WINCODEC_ERR_WRONGSTATE;
            sgihost::SgiHeaderFields header;
            uint8_t bytes[kHeaderBytes];
            ULONG got = 0;
            HRESULT hr = readHeader(stream, &header, bytes, &got);
            if (FAILED(hr)) return hr;
            if (overBound(header)) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
            // Bytes past what a file of this header can hold are never read.
            const uint64_t most = sgihost::largestSgiFile(header);
            uint64_t copied = 0;
            hr = file_.create();
            // The stream now stands after the header bytes, so these go in first and the copy
            // carries on from there. With 512 bytes read and room for 100512, at most 100000 more
            // are copied.
            if (SUCCEEDED(hr)) hr = file_.write(bytes, got);
            if (SUCCEEDED(hr) && most > got) hr = file_.copyFrom(stream, most - got, &copied);
            if (FAILED(hr)) return fail(hr);
            fileSize_ = got + copied;
            const sgihost::FilterModule* module = filterModule(&hr);
            if (!module) return fail(hr);
            sgihost::ModuleOutcome planned =
                sgihost::planSgiLoad(*module, file_.name(), fileSize_, 0, sgihost::kDefaultMaxPixels, &plan_);
            // Lack of memory is told apart first, then a probed size over the bound; anything else
            // is answered from the module's own result.
            if (!planned.ok) return fail(planned.result == RESULT_NO_MEMORY ? E_OUTOFMEMORY
                                         : overBoundPlan() ? WINCODEC_ERR_IMAGESIZEOUTOFRANGE
                                                           : probeFailure(planned));
            // Rows of the three formats: grey, RGB, RGBA (grey with alpha as
            // RGBA, the module repeating the grey).
            plan_.channels = plan_.bits / 8;
            // Set last: a non-null `module_` is what the other methods take as proof that the file
            // and the plan are complete.
            module_ = module;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = kContainerFormat;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
        return componentInfo(kDecoderClsid, IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(info));
    }

    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
        if (reader) *reader = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override {
        if (preview) *preview = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
        if (count) *count = 0;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
        if (thumbnail) *thumbnail = nullptr;
        return WINCODEC_ERR_CODECNOTHUMBNAIL;
    }

    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
        if (!count) return E_INVALIDARG;
        Held held(lock_);
        if (!module_) return WINCODEC_ERR_NOTINITIALIZED;
        *count = 1;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override;

    // For the frame, once initialized.
    int32_t width() const { return plan_.probed.Width; }
    int32_t height() const { return plan_.probed.Height; }
    int32_t channels() const { return plan_.channels; }
    bool initialized() {
        Held held(lock_);
        return module_ != nullptr;
    }
    // The decoded pixels, decoded on the first call; the same answer
    // after a failure.
    HRESULT pixels(const sgihost::PixelBuffer** pixels) {
        Held held(lock_);
        // The lock stays held through the whole decode: a second thread asking for pixels waits,
        // then finds `decoded_` set and gets the same result instead of decoding again.
        if (decoded_ == S_FALSE) {
            FrameRows rows(pixels_, width(), height());
            decoded_ = guarded([&]() -> HRESULT {
                sgihost::ModuleOutcome loaded = sgihost::loadSgi(*module_, file_.name(), fileSize_, plan_, rows);
                if (loaded.ok) return S_OK;
                return rows.outOfMemory() ? E_OUTOFMEMORY : loadFailure(loaded);
            });
            if (FAILED(decoded_)) pixels_.clear();
            // Every row is in the frame's pixels, or none will be.
            file_.close();
        }
        *pixels = &pixels_;
        // With the file closed there is no second try, which is why a failure is kept. The buffer
        // pointer is set either way and means something only on success.
        return decoded_;
    }

private:
    ~Decoder() override = default;

    HRESULT fail(HRESULT hr) {
        file_.close();
        return hr;
    }
    bool overBoundPlan() const {
        // A side of zero or less counts as 0. Cast straight to unsigned, -1 would become an
        // enormous number and a failed probe could be reported as an oversized picture.
        return static_cast<uint64_t>(plan_.probed.Width > 0 ? plan_.probed.Width : 0) *
                   static_cast<uint64_t>(plan_.probed.Height > 0 ? plan_.probed.Height : 0) >
               sgihost::kDefaultMaxPixels;
    }

    Lock lock_;
    const sgihost::FilterModule* module_ = nullptr;  // set once initialized
    TemporaryFile file_;
    uint64_t fileSize_ = 0;
    sgihost::SgiLoadPlan plan_;
    HRESULT decoded_ = S_FALSE;  // S_FALSE: not yet
    sgihost::PixelBuffer pixels_;
};

class Frame : public ComObject<IWICBitmapFrameDecode> {
public:
    // The counted reference keeps the decoder, and so the pixels, alive after the caller has let
    // the decoder go; the destructor gives it back.
    explicit Frame(Decoder* decoder) : decoder_(decoder) { decoder_->AddRef(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return answer(iid, out, {&IID_IWICBitmapSource, &IID_IWICBitmapFrameDecode});
    }

    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
        if (!width || !height) return E_INVALIDARG;
        *width = static_cast<UINT>(decoder_->width());
        *height = static_cast<UINT>(decoder_->height());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = formatOfChannels(decoder_->channels());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override {
        if (!dpiX || !dpiY) return E_INVALIDARG;
        *dpiX = *dpiY = kDpi;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }

    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* area, UINT stride, UINT bufferSize, BYTE* buffer) override {
        return guarded([&]() -> HRESULT {
            const WICRect whole = {0, 0, decoder_->width(), decoder_->height()};
            const WICRect rect = area ? *area : whole;
            // The sums are taken in 64 bits: X = 1 with Width = 2147483647 would overflow a 32-bit
            // int and could slip past the comparison.
            if (rect.X < 0 || rect.Y < 0 || rect.Width < 0 || rect.Height < 0 ||
                static_cast<int64_t>(rect.X) + rect.Width > whole.Width ||
                static_cast<int64_t>(rect.Y) + rect.Height > whole.Height)
                return E_INVALIDARG;
            // An empty area succeeds before the buffer is looked at and without starting a decode;
            // it also keeps `rect.Height - 1` below from going negative.
            if (rect.Width == 0 || rect.Height == 0) return S_OK;
            if (!buffer) return E_INVALIDARG;
            const uint64_t rowBytes = static_cast<uint64_t>(rect.Width) * static_cast<uint64_t>(decoder_->channels());
            if (stride < rowBytes) return E_INVALIDARG;
            // The last row needs no padding after it. For 10 x 4 RGB pixels a row is 30 bytes, so
            // a stride of 32 asks for 32 * 3 + 30 = 126 bytes, not 128.
            if (static_cast<uint64_t>(stride) * static_cast<uint64_t>(rect.Height - 1) + rowBytes > bufferSize)
                return WINCODEC_ERR_INSUFFICIENTBUFFER;
            const sgihost::PixelBuffer* pixels = nullptr;
            const HRESULT decoded = decoder_->pixels(&pixels);
            if (FAILED(decoded)) return decoded;
            // Decoded pixels never change again: copied without the lock.
            const size_t left = static_cast<size_t>(rect.X) * static_cast<size_t>(decoder_->channels());
            for (int32_t y = 0; y < rect.Height; ++y)
                memcpy(buffer + static_cast<size_t>(y) * stride, pixels->row(rect.Y + y) + left,
                       static_cast<size_t>(rowBytes));
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
        if (reader) *reader = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
        if (!count) return E_INVALIDARG;
        *count = 0;  // the format holds none
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
        if (thumbnail) *thumbnail = nullptr;
        return WINCODEC_ERR_CODECNOTHUMBNAIL;
    }

private:
    ~Frame() override { decoder_->Release(); }
    Decoder* decoder_;
};

HRESULT STDMETHODCALLTYPE Decoder::GetFrame(UINT index, IWICBitmapFrameDecode** frame) {
    return guarded([&]() -> HRESULT {
        if (!frame) return E_INVALIDARG;
        *frame = nullptr;
        if (!initialized()) return WINCODEC_ERR_NOTINITIALIZED;
        if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
        *frame = new Frame(this);
        return S_OK;
    });
}

}  // namespace

HRESULT createDecoder(REFIID iid, void** out) {
    return guarded([&]() -> HRESULT {
        // The new object starts with one reference, held here. QueryInterface adds the caller's,
        // so the Release leaves one; if the interface is refused, the Release destroys the
        // decoder.
        auto* decoder = new Decoder();
        const HRESULT hr = decoder->QueryInterface(iid, out);
        decoder->Release();
        return hr;
    });
}

}  // namespace sgiwic
