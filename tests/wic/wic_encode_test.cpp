// Encoding through WIC: the file the codec writes is, byte for byte, what
// sgihost.exe save writes of the same pixels, verbatim and run-length,
// from each pixel format a client may hand over, by WritePixels in bands
// and by WriteSource; and the encoder's states and option.
#include "wic/wic_support.h"

#include <oleauto.h>

#include <functional>

namespace wictest {

namespace {

class Encode : public cli::Cli {
protected:
    // The client's pixels in `format`, `channels` samples a pixel of `p`.
    IWICBitmap* bitmapOf(const Bytes& pixels, UINT width, UINT height, const GUID& format) {
        IWICBitmap* bitmap = nullptr;
        const UINT stride = width * static_cast<UINT>(bytesPerPixel(format));
        EXPECT_EQ(client.factory()->CreateBitmapFromMemory(width, height, format, stride,
                                                            static_cast<UINT>(pixels.size()),
                                                            const_cast<BYTE*>(pixels.data()), &bitmap),
                  S_OK);
        return bitmap;
    }

    // Encodes through WIC into memory; the file's bytes, or empty.
    Bytes encode(bool rle, const std::function<HRESULT(IWICBitmapFrameEncode*)>& write, GUID* negotiated = nullptr) {
        Ptr<IWICBitmapEncoder> encoder;
        Ptr<IStream> stream;
        Ptr<IWICBitmapFrameEncode> frame;
        Ptr<IPropertyBag2> options;
        *stream.out() = SHCreateMemStream(nullptr, 0);
        EXPECT_EQ(client.factory()->CreateEncoder(kContainer, nullptr, encoder.out()), S_OK);
        if (!encoder) return Bytes();
        EXPECT_EQ(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), S_OK);
        EXPECT_EQ(encoder->CreateNewFrame(frame.out(), options.out()), S_OK);
        if (rle) {
            PROPBAG2 option{};
            option.pstrName = const_cast<LPOLESTR>(L"RunLengthEncoding");
            VARIANT value;
            VariantInit(&value);
            V_VT(&value) = VT_BOOL;
            V_BOOL(&value) = VARIANT_TRUE;
            EXPECT_EQ(options->Write(1, &option, &value), S_OK);
        }
        EXPECT_EQ(frame->Initialize(options.get()), S_OK);
        const HRESULT written = write(frame.get());
        EXPECT_EQ(written, S_OK) << hex(written);
        if (negotiated) *negotiated = lastFormat;
        EXPECT_EQ(frame->Commit(), S_OK);
        EXPECT_EQ(encoder->Commit(), S_OK);
        STATSTG facts{};
        stream->Stat(&facts, STATFLAG_NONAME);
        Bytes out(static_cast<size_t>(facts.cbSize.QuadPart));
        LARGE_INTEGER start{};
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        ULONG got = 0;
        stream->Read(out.data(), static_cast<ULONG>(out.size()), &got);
        return out;
    }

    // sgihost.exe save of the picture.
    Bytes sgihostSave(const Picture& p, bool rle) {
        writePam("expected.pam", p);
        cli::Ran r = host(std::string("save ") + (rle ? "--rle " : "") + "expected.pam expected.sgi");
        EXPECT_EQ(r.status, 0) << r.err;
        return read("expected.sgi");
    }

    // Pixels in the codec's layout back to a picture of 1, 3 or 4 channels.
    static Picture fromWicLayout(const Bytes& pixels, int w, int h, int c) {
        Picture p{w, h, c, pixels};
        if (c >= 3)
            for (size_t i = 0; i < p.px.size(); i += static_cast<size_t>(c)) std::swap(p.px[i], p.px[i + 2]);
        return p;
    }

    Client client;
    GUID lastFormat{};
};

}  // namespace

// WritePixels in bands of the negotiated format, from each kind of picture.
TEST_F(Encode, WritePixelsEqualsSgihostSave) {
    for (const int c : {1, 3, 4})
        for (const bool rle : {false, true}) {
            const Picture p = cli::pattern(53, 31, c, static_cast<unsigned>(c));
            const Bytes layout = inWicLayout(p);
            const UINT rowBytes = static_cast<UINT>(53 * c);
            GUID format{};
            const Bytes encoded = encode(rle, [&](IWICBitmapFrameEncode* frame) {
                HRESULT hr = frame->SetSize(53, 31);
                GUID asked = wicFormatOf(c);
                if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&asked);
                lastFormat = asked;
                // Bands of 7 rows at a padded stride, then the rest.
                const UINT stride = rowBytes + 5;
                Bytes padded(static_cast<size_t>(stride) * 31);
                for (int y = 0; y < 31; ++y)
                    std::copy(layout.begin() + y * rowBytes, layout.begin() + (y + 1) * rowBytes,
                              padded.begin() + y * stride);
                for (UINT y = 0; SUCCEEDED(hr) && y < 31; y += 7) {
                    const UINT lines = std::min(7u, 31 - y);
                    hr = frame->WritePixels(lines, stride, stride * (lines - 1) + rowBytes, padded.data() + y * stride);
                }
                return hr;
            }, &format);
            EXPECT_TRUE(IsEqualGUID(format, wicFormatOf(c))) << c;
            EXPECT_TRUE(encoded == sgihostSave(p, rle)) << c << " channels, " << (rle ? "run-length" : "verbatim");
            // And the file decodes back to the pixels.
            EXPECT_TRUE(decodeBytes(client.factory(), encoded).pixels == layout) << c;
        }
}

// WriteSource from a bitmap in each format a client may hold: the codec
// negotiates the nearest of its three, WIC converts, and the file is what
// sgihost save writes of the converted pixels.
TEST_F(Encode, WriteSourceFromEachFormat) {
    const int w = 23, h = 9;
    struct Offered {
        const GUID* format;
        const char* name;
        int channels;  // of the format the codec takes for it
    };
    for (const Offered o : {Offered{&GUID_WICPixelFormat8bppGray, "8bppGray", 1},
                            Offered{&GUID_WICPixelFormat16bppGray, "16bppGray", 1},
                            Offered{&GUID_WICPixelFormat24bppBGR, "24bppBGR", 3},
                            Offered{&GUID_WICPixelFormat24bppRGB, "24bppRGB", 3},
                            Offered{&GUID_WICPixelFormat32bppBGR, "32bppBGR", 3},
                            Offered{&GUID_WICPixelFormatBlackWhite, "BlackWhite", 1},
                            Offered{&GUID_WICPixelFormat48bppRGB, "48bppRGB", 3},
                            Offered{&GUID_WICPixelFormat32bppBGRA, "32bppBGRA", 4},
                            Offered{&GUID_WICPixelFormat32bppRGBA, "32bppRGBA", 4},
                            Offered{&GUID_WICPixelFormat32bppPBGRA, "32bppPBGRA", 4},
                            Offered{&GUID_WICPixelFormat64bppRGBA, "64bppRGBA", 4}}) {
        // The client's pixels: any bytes of the format's size.
        const Picture raw = cli::pattern(w * bytesPerPixel(*o.format), h, 1, 7);
        Ptr<IWICBitmap> bitmap;
        *bitmap.out() = bitmapOf(raw.px, w, h, *o.format);
        ASSERT_TRUE(bitmap) << o.name;
        // What the codec will be given: WIC's conversion to the nearest format.
        const GUID& nearest = wicFormatOf(o.channels);
        const Decoded given = convertedTo(bitmap.get(), nearest);
        ASSERT_EQ(given.hr, S_OK) << o.name;
        const Picture p = fromWicLayout(given.pixels, w, h, o.channels);
        for (const bool rle : {false, true}) {
            GUID format{};
            // SetPixelFormat not called: the source's format decides; one
            // call of the whole source, then, in another file, three bands.
            const Bytes whole = encode(rle, [&](IWICBitmapFrameEncode* frame) {
                return frame->WriteSource(bitmap.get(), nullptr);
            });
            EXPECT_TRUE(whole == sgihostSave(p, rle)) << o.name << (rle ? " run-length" : " verbatim");
            const Bytes banded = encode(rle, [&](IWICBitmapFrameEncode* frame) {
                HRESULT hr = frame->SetSize(w, h);
                GUID asked = *o.format;
                if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&asked);
                lastFormat = asked;
                for (INT y = 0; SUCCEEDED(hr) && y < h; y += 4) {
                    WICRect band = {0, y, w, std::min(4, h - y)};
                    hr = frame->WriteSource(bitmap.get(), &band);
                }
                return hr;
            }, &format);
            EXPECT_TRUE(IsEqualGUID(format, nearest)) << o.name;
            EXPECT_TRUE(banded == whole) << o.name << " in bands";
        }
    }
}

// The encoder's calls out of order, its option, and what it does not hold.
TEST_F(Encode, StatesAndOption) {
    Ptr<IWICBitmapEncoder> encoder;
    Ptr<IWICBitmapFrameEncode> frame, second;
    Ptr<IPropertyBag2> options;
    Ptr<IStream> stream;
    *stream.out() = SHCreateMemStream(nullptr, 0);
    ASSERT_EQ(client.factory()->CreateEncoder(kContainer, nullptr, encoder.out()), S_OK);
    EXPECT_EQ(encoder->CreateNewFrame(frame.out(), options.out()), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(encoder->Commit(), WINCODEC_ERR_NOTINITIALIZED);
    ASSERT_EQ(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), S_OK);
    EXPECT_EQ(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), WINCODEC_ERR_WRONGSTATE);
    EXPECT_EQ(encoder->SetPalette(nullptr), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(encoder->SetThumbnail(nullptr), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(encoder->SetPreview(nullptr), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    ASSERT_EQ(encoder->CreateNewFrame(frame.out(), options.out()), S_OK);
    EXPECT_EQ(encoder->CreateNewFrame(second.out(), nullptr), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    // The one option, false unless set.
    ULONG count = 0;
    ASSERT_EQ(options->CountProperties(&count), S_OK);
    EXPECT_EQ(count, 1u);
    PROPBAG2 info{};
    ULONG got = 0;
    ASSERT_EQ(options->GetPropertyInfo(0, 1, &info, &got), S_OK);
    EXPECT_STREQ(info.pstrName, L"RunLengthEncoding");
    EXPECT_EQ(info.vt, VT_BOOL);
    CoTaskMemFree(info.pstrName);
    BYTE row[12] = {};
    EXPECT_EQ(frame->SetSize(2, 2), WINCODEC_ERR_WRONGSTATE) << "before Initialize";
    ASSERT_EQ(frame->Initialize(options.get()), S_OK);
    EXPECT_EQ(frame->WritePixels(1, 6, 6, row), WINCODEC_ERR_WRONGSTATE) << "before SetSize";
    EXPECT_EQ(frame->SetSize(0, 2), E_INVALIDARG);
    EXPECT_EQ(frame->SetSize(40000, 2), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    EXPECT_EQ(frame->SetSize(16385, 16384), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    ASSERT_EQ(frame->SetSize(2, 2), S_OK);
    EXPECT_EQ(frame->WritePixels(1, 6, 6, row), WINCODEC_ERR_WRONGSTATE) << "before SetPixelFormat";
    GUID format = GUID_WICPixelFormat24bppRGB;
    ASSERT_EQ(frame->SetPixelFormat(&format), S_OK);
    EXPECT_TRUE(IsEqualGUID(format, GUID_WICPixelFormat24bppBGR));
    EXPECT_EQ(frame->SetPalette(nullptr), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(frame->SetResolution(300, 300), S_OK);
    EXPECT_EQ(frame->WritePixels(1, 5, 6, row), E_INVALIDARG) << "a stride short of a row";
    EXPECT_EQ(frame->WritePixels(2, 6, 11, row), E_INVALIDARG) << "a buffer short of the rows";
    EXPECT_EQ(frame->WritePixels(1, 6, 6, nullptr), E_INVALIDARG);
    EXPECT_EQ(frame->WritePixels(3, 6, 18, row), WINCODEC_ERR_CODECTOOMANYSCANLINES);
    ASSERT_EQ(frame->WritePixels(1, 6, 6, row), S_OK);
    EXPECT_EQ(frame->SetSize(3, 3), WINCODEC_ERR_WRONGSTATE) << "after rows";
    EXPECT_EQ(frame->Commit(), WINCODEC_ERR_WRONGSTATE) << "a row missing";
    EXPECT_EQ(encoder->Commit(), WINCODEC_ERR_WRONGSTATE) << "the frame not committed";
    ASSERT_EQ(frame->WritePixels(1, 6, 6, row), S_OK);
    ASSERT_EQ(frame->Commit(), S_OK);
    EXPECT_EQ(frame->Commit(), WINCODEC_ERR_WRONGSTATE);
    ASSERT_EQ(encoder->Commit(), S_OK);
    EXPECT_EQ(encoder->Commit(), WINCODEC_ERR_WRONGSTATE);
    Ptr<IWICBitmapEncoderInfo> info2;
    ASSERT_EQ(encoder->GetEncoderInfo(info2.out()), S_OK);
    GUID container{};
    EXPECT_EQ(encoder->GetContainerFormat(&container), S_OK);
    EXPECT_TRUE(IsEqualGUID(container, kContainer));
    EXPECT_TRUE(codecTemporaries().empty());
}

}  // namespace wictest
