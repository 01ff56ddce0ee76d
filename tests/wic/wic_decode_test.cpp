// Decoding through WIC with the codec registered, as a client does it:
// every way WIC finds a decoder, every kind of SGI file the module reads
// (its own files, hand-made 16-bit ones and ImageMagick's), compared with
// what sgihost.exe load makes of the same file; rectangles and strides;
// the "not available" answers; damaged and over-size files; many threads.
#include <thread>

#include "support/sgi_builder.h"
#include "wic/wic_support.h"

namespace wictest {

namespace {

class Decode : public cli::Cli {
protected:
    // What sgihost.exe load makes of an SGI file of the folder, in the
    // codec's layout.
    Picture loaded(const std::string& name) {
        cli::Ran r = host("load " + name + " " + name + ".pam");
        // EXPECT lets the helper go on after a failed run, so the picture returned is only as good
        // as the .pam then found under that name.
        EXPECT_EQ(r.status, 0) << r.err;
        return readNetpbm(name + ".pam");
    }
    // `name` is the reference file given to sgihost.exe; `d` may come from a copy under another
    // name. The ASSERT leaves only this helper, so the calling test goes on to its next case.
    void expectSameAsLoad(const std::string& name, const Decoded& d, const std::string& what) {
        const Picture p = loaded(name);
        ASSERT_EQ(d.hr, S_OK) << what << ": " << hex(d.hr);
        // Grey with alpha is expected in the four-channel format: p.c of 2 asks for
        // wicFormatOf(4), while 1, 3 and 4 stand for themselves.
        EXPECT_TRUE(IsEqualGUID(d.format, wicFormatOf(p.c == 2 ? 4 : p.c))) << what;
        EXPECT_EQ(static_cast<int>(d.width), p.w) << what;
        EXPECT_EQ(static_cast<int>(d.height), p.h) << what;
        // Compared as a bool, so a mismatch prints the message and not two whole pixel buffers.
        EXPECT_TRUE(d.pixels == inWicLayout(p)) << what << ": the pixels differ from sgihost load's";
    }
    // The module's own file of a picture, by sgihost.exe save.
    void saved(const std::string& name, const Picture& p, bool rle) {
        writePam(name + ".in.pam", p);
        cli::Ran r = host("save " + std::string(rle ? "--rle " : "") + name + ".in.pam " + name);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // gtest builds the fixture anew for each test, so no test shares a client with another.
    Client client;
};

}  // namespace

// WIC lists both parts and reads their descriptions back.
TEST(Discovery, ComponentsAreListed) {
    Client client;
    Ptr<IEnumUnknown> components;
    ASSERT_EQ(client.factory()->CreateComponentEnumerator(WICDecoder | WICEncoder, WICComponentEnumerateDefault,
                                                          components.out()),
              S_OK);
    bool decoder = false, encoder = false;
    for (;;) {
        Ptr<IUnknown> each;
        ULONG got = 0;
        // At the end of the list Next answers S_FALSE, a success code, so the test is against S_OK
        // and not FAILED().
        if (components->Next(1, each.out(), &got) != S_OK || got == 0) break;
        Ptr<IWICComponentInfo> info;
        CLSID clsid;
        // A component that gives no info or no CLSID is passed over, which also keeps the unset
        // clsid from being compared below.
        if (FAILED(each->QueryInterface(IID_IWICComponentInfo, reinterpret_cast<void**>(info.out()))) ||
            FAILED(info->GetCLSID(&clsid)))
            continue;
        // Once seen, a part stays seen, so the order in which WIC lists the two does not matter.
        decoder = decoder || IsEqualCLSID(clsid, kDecoder);
        encoder = encoder || IsEqualCLSID(clsid, kEncoder);
    }
    EXPECT_TRUE(decoder);
    EXPECT_TRUE(encoder);

    Ptr<IWICComponentInfo> info;
    Ptr<IWICBitmapDecoderInfo> decoderInfo;
    ASSERT_EQ(client.factory()->CreateComponentInfo(kDecoder, info.out()), S_OK);
    // CreateComponentInfo hands out the general interface; the extensions, container and pattern
    // calls need the decoder's own.
    ASSERT_EQ(info->QueryInterface(IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(decoderInfo.out())), S_OK);
    wchar_t text[256];
    UINT size = 0;
    ASSERT_EQ(decoderInfo->GetFriendlyName(256, text, &size), S_OK);
    EXPECT_STREQ(text, L"SGI Decoder");
    ASSERT_EQ(decoderInfo->GetFileExtensions(256, text, &size), S_OK);
    EXPECT_STREQ(text, L".sgi,.rgb,.rgba,.bw,.int,.inta");
    GUID container{};
    ASSERT_EQ(decoderInfo->GetContainerFormat(&container), S_OK);
    EXPECT_TRUE(IsEqualGUID(container, kContainer));
    // The pattern, as WIC matches it.
    const Bytes sgi = cli::sgiFile(cli::pattern(3, 2, 3), false);
    // memoryStream's pointer is put straight into the Ptr through out(), with no AddRef here. The
    // later streams are taken over in the same way.
    Ptr<IStream> stream;
    *stream.out() = memoryStream(sgi);
    BOOL matches = FALSE;
    ASSERT_EQ(decoderInfo->MatchesPattern(stream.get(), &matches), S_OK);
    EXPECT_TRUE(matches);
}

// CreateDecoderFromFilename with every extension and none,
// CreateDecoderFromStream with no hint, and CreateDecoder by container.
TEST_F(Decode, EveryWayWicFindsTheDecoder) {
    // One run-length file is the reference for the whole test: each copy below holds the same
    // bytes, so only the way WIC reaches the decoder changes.
    saved("rgb.sgi", cli::pattern(37, 23, 3), true);
    const Bytes bytes = read("rgb.sgi");
    for (const char* ext : kExtensions) {
        write(std::string("copy") + ext, bytes);
        expectSameAsLoad("rgb.sgi", decodeFile(client.factory(), path(std::string("copy") + ext)), ext);
    }
    write("no-extension", bytes);
    expectSameAsLoad("rgb.sgi", decodeFile(client.factory(), path("no-extension")), "no extension");
    // The name says PNG and the bytes say SGI, so this passes only if the extension does not
    // settle the choice of decoder.
    write("wrong.png", bytes);
    expectSameAsLoad("rgb.sgi", decodeFile(client.factory(), path("wrong.png")), "a .png name");
    const Decoded fromStream = decodeBytes(client.factory(), bytes);
    expectSameAsLoad("rgb.sgi", fromStream, "from a stream");
    EXPECT_TRUE(IsEqualGUID(fromStream.container, kContainer));

    // By container, on a stream standing anywhere: the decoder reads from the start.
    Ptr<IWICBitmapDecoder> decoder;
    // CreateDecoder returns a decoder with no stream yet; Initialize has to follow before a frame
    // can be had.
    ASSERT_EQ(client.factory()->CreateDecoder(kContainer, nullptr, decoder.out()), S_OK);
    Ptr<IStream> stream;
    *stream.out() = memoryStream(bytes);
    LARGE_INTEGER past;
    past.QuadPart = 100;
    stream->Seek(past, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnLoad), S_OK);
    expectSameAsLoad("rgb.sgi", decodeWith(decoder.get()), "by container");
    // A decoder takes one stream in its life; even the same stream a second time is refused.
    EXPECT_EQ(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnLoad), WINCODEC_ERR_WRONGSTATE);

    // Other formats still go to their own decoders.
    writePng("picture.png", cli::pattern(5, 4, 3));
    // What counts here is which decoder answered, so the container is checked and the pixels are
    // not.
    const Decoded png = decodeFile(client.factory(), path("picture.png"));
    EXPECT_EQ(png.hr, S_OK);
    EXPECT_TRUE(IsEqualGUID(png.container, GUID_ContainerFormatPng));
}

// Each kind of file gives what sgihost.exe load gives: the module's own
// (verbatim and run-length), 16-bit ones, and ImageMagick's.
TEST_F(Decode, EveryKindGivesWhatSgihostLoads) {
    struct Kind {
        int channels;
        bool rle;
    };
    // Each channel count from 1 to 4, verbatim and run-length. The name carries both, as in
    // "c2-rle.sgi", so the eight files do not overwrite each other.
    for (const Kind k : {Kind{1, false}, Kind{1, true}, Kind{2, false}, Kind{2, true}, Kind{3, false}, Kind{3, true},
                         Kind{4, false}, Kind{4, true}}) {
        const std::string name = "c" + std::to_string(k.channels) + (k.rle ? "-rle" : "-plain") + ".sgi";
        saved(name, cli::pattern(41, 17, k.channels, static_cast<unsigned>(k.channels)), k.rle);
        expectSameAsLoad(name, decodeFile(client.factory(), path(name)), name);
    }
    // 16-bit samples, verbatim RGB and run-length grey with alpha.
    {
        sgitest::HeaderFields h;
        // Two bytes a sample, 5 by 3 pixels, three channels. The same header serves the run-length
        // file below, where only zsize and dimension change.
        h.bpc = 2, h.xsize = 5, h.ysize = 3, h.zsize = 3;
        std::vector<std::vector<sgitest::Bytes>> planes(3);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < 3; ++y) {
                std::vector<uint16_t> row;
                // The largest sample is 4 * 13107 + 2 * 771 + 2 * 4000 = 61970, so the cast to 16
                // bits cuts nothing off.
                for (int x = 0; x < 5; ++x) row.push_back(static_cast<uint16_t>(x * 13107 + y * 771 + p * 4000));
                planes[p].push_back(sgitest::bigEndianWords(row));
            }
        write("wide.sgi", sgitest::verbatimFile(h, planes));
        expectSameAsLoad("wide.sgi", decodeFile(client.factory(), path("wide.sgi")), "16-bit RGB");
        h.zsize = 2, h.dimension = 3;
        std::vector<std::vector<sgitest::Bytes>> packets(2);
        for (int p = 0; p < 2; ++p)
            for (int y = 0; y < 3; ++y) {
                std::vector<uint16_t> row;
                // Falls from 65535 to 65535 - 36000 - 200 - 1 = 29334 at the last sample, so it
                // never goes below zero. Each row of each channel is packed by itself.
                for (int x = 0; x < 5; ++x) row.push_back(static_cast<uint16_t>(65535 - x * 9000 - y * 100 - p));
                packets[p].push_back(sgitest::packRow(row));
            }
        write("wide-rle.sgi", sgitest::rleFile(h, packets));
        expectSameAsLoad("wide-rle.sgi", decodeFile(client.factory(), path("wide-rle.sgi")), "16-bit grey+alpha");
    }
    // ImageMagick's files, made on the build machine (wic_pictures.py).
    const std::string fixtures = cli::besideTests("wic-fixtures");
    std::istringstream manifest(cli::slurp(fixtures + "/manifest.txt"));
    int seen = 0;
    std::string name;
    // Reading a name and a bit depth is the loop's condition, so it ends at the end of the
    // manifest or at the first entry that does not parse. With no manifest it does not run at all,
    // and the count after the loop catches that.
    for (int bits; manifest >> name >> bits; ++seen) {
        write(name, cli::slurpBytes(fixtures + "/" + name));
        const Decoded d = decodeFile(client.factory(), path(name));
        expectSameAsLoad(name, d, "ImageMagick's " + name);
        // And, for 8-bit files, the samples ImageMagick was given.
        if (bits == 8) {
            // This .pam comes from the fixtures folder, not from the one loaded() has just written
            // under the same name. It is a check apart from sgihost.exe, which could misread a
            // file in the same way as the codec.
            EXPECT_TRUE(d.pixels == inWicLayout(parseNetpbm(cli::slurpBytes(fixtures + "/" + name + ".pam")))) << name;
        }
    }
    EXPECT_EQ(seen, 8) << "the manifest of ImageMagick's files is missing or short";
}

// WIC's converter over the frame, as Direct2D clients use it.
TEST_F(Decode, ConvertsToPremultipliedBgra) {
    const Picture p = cli::pattern(19, 7, 4);
    saved("rgba.sgi", p, false);
    Ptr<IWICBitmapDecoder> decoder;
    Ptr<IWICBitmapFrameDecode> frame;
    Ptr<IWICBitmapSource> converted;
    ASSERT_EQ(client.factory()->CreateDecoderFromFilename(wide(path("rgba.sgi")).c_str(), nullptr, GENERIC_READ,
                                                          WICDecodeMetadataCacheOnDemand, decoder.out()),
              S_OK);
    ASSERT_EQ(decoder->GetFrame(0, frame.out()), S_OK);
    // The frame and the in-memory bitmap go through the same WIC conversion, so its rounding when
    // multiplying by alpha is the same on both sides and a difference must come from the frame's
    // pixels.
    ASSERT_EQ(WICConvertBitmapSource(GUID_WICPixelFormat32bppPBGRA, frame.get(), converted.out()), S_OK);
    const Decoded ours = pixelsOf(converted.get());
    // The same conversion of the same pixels from a bitmap in memory.
    Bytes straight = inWicLayout(p);
    Ptr<IWICBitmap> bitmap;
    Ptr<IWICBitmapSource> reference;
    ASSERT_EQ(client.factory()->CreateBitmapFromMemory(19, 7, GUID_WICPixelFormat32bppBGRA, 19 * 4,
                                                       static_cast<UINT>(straight.size()), straight.data(),
                                                       bitmap.out()),
              S_OK);
    ASSERT_EQ(WICConvertBitmapSource(GUID_WICPixelFormat32bppPBGRA, bitmap.get(), reference.out()), S_OK);
    const Decoded expected = pixelsOf(reference.get());
    ASSERT_EQ(ours.hr, S_OK);
    EXPECT_TRUE(ours.pixels == expected.pixels);
}

// Any rectangle at any stride; bad ones refused before anything is copied.
TEST_F(Decode, RectanglesAndStrides) {
    const Picture p = cli::pattern(30, 20, 3);
    saved("rgb.sgi", p, true);
    const Bytes all = inWicLayout(p);
    Ptr<IWICBitmapDecoder> decoder;
    Ptr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(client.factory()->CreateDecoderFromFilename(wide(path("rgb.sgi")).c_str(), nullptr, GENERIC_READ,
                                                          WICDecodeMetadataCacheOnDemand, decoder.out()),
              S_OK);
    ASSERT_EQ(decoder->GetFrame(0, frame.out()), S_OK);
    struct Case {
        WICRect rect;
        UINT stride;
    };
    // A row of the picture is 90 bytes. In turn: the whole picture, a part with tight rows (7 * 3
    // = 21), the same part padded to 64, the last pixel alone, one full row, and the columns from
    // 12 to the right edge with a single byte of padding (18 * 3 = 54 of 55).
    for (const Case c : {Case{{0, 0, 30, 20}, 90}, Case{{5, 3, 7, 11}, 21}, Case{{5, 3, 7, 11}, 64},
                         Case{{29, 19, 1, 1}, 3}, Case{{0, 10, 30, 1}, 200}, Case{{12, 0, 18, 20}, 55}}) {
        // Filled with 0xee so that a write into the padding shows up.
        Bytes buffer(static_cast<size_t>(c.stride) * c.rect.Height, 0xee);
        ASSERT_EQ(frame->CopyPixels(&c.rect, c.stride, static_cast<UINT>(buffer.size()), buffer.data()), S_OK);
        for (int y = 0; y < c.rect.Height; ++y) {
            // Offset of the rectangle's row in the tight full picture: for {5, 3, 7, 11} the first
            // row starts at (3 * 30 + 5) * 3 = 285.
            const size_t from = (static_cast<size_t>(c.rect.Y + y) * 30 + c.rect.X) * 3;
            EXPECT_TRUE(std::equal(all.begin() + static_cast<long>(from),
                                   all.begin() + static_cast<long>(from + c.rect.Width * 3),
                                   buffer.begin() + static_cast<long>(y * c.stride)))
                << "row " << y << " of " << c.rect.X << "," << c.rect.Y << " " << c.rect.Width << "x" << c.rect.Height;
            // Nothing past the row's pixels is touched.
            for (size_t x = static_cast<size_t>(c.rect.Width) * 3; x < c.stride; ++x)
                if (buffer[y * c.stride + x] != 0xee) ADD_FAILURE() << "padding written at row " << y;
        }
    }
    struct Bad {
        WICRect rect;
        UINT stride, size;
        HRESULT hr;
    };
    BYTE buffer[4096];
    // Past each edge in turn (26 + 5 = 31 of 30 columns, 16 + 5 = 21 of 20 rows), a negative
    // width, then a stride one byte short of 5 * 3 = 15 and a buffer one short of 15 * 5 = 75. The
    // last two have byte counts that do not fit in 32 bits, and must still get their proper
    // answer.
    for (const Bad b : {Bad{{-1, 0, 5, 5}, 15, 4096, E_INVALIDARG}, Bad{{0, -1, 5, 5}, 15, 4096, E_INVALIDARG},
                        Bad{{26, 0, 5, 5}, 15, 4096, E_INVALIDARG}, Bad{{0, 16, 5, 5}, 15, 4096, E_INVALIDARG},
                        Bad{{0, 0, -5, 5}, 15, 4096, E_INVALIDARG}, Bad{{0, 0, 5, 5}, 14, 4096, E_INVALIDARG},
                        Bad{{0, 0, 5, 5}, 15, 74, WINCODEC_ERR_INSUFFICIENTBUFFER},
                        Bad{{0, 0, 0x7fffffff, 5}, 15, 4096, E_INVALIDARG},
                        Bad{{0, 0, 30, 20}, 0x7fffffff, 4096, WINCODEC_ERR_INSUFFICIENTBUFFER}})
        EXPECT_EQ(frame->CopyPixels(&b.rect, b.stride, b.size, buffer), b.hr)
            << b.rect.X << "," << b.rect.Y << " " << b.rect.Width << "x" << b.rect.Height << " stride " << b.stride;
    const WICRect some = {0, 0, 5, 5};
    EXPECT_EQ(frame->CopyPixels(&some, 15, 4096, nullptr), E_INVALIDARG);
    const WICRect none = {3, 3, 0, 0};
    // An empty rectangle succeeds even with no buffer and a zero stride, so it has to be settled
    // before those arguments are refused.
    EXPECT_EQ(frame->CopyPixels(&none, 0, 0, nullptr), S_OK);
    // A buffer of exactly the rows needed: the last row without its padding.
    const WICRect two = {0, 0, 5, 2};
    // One full stride and one bare row: 20 + 5 * 3 = 35, where two full strides would be 40.
    EXPECT_EQ(frame->CopyPixels(&two, 20, 35, buffer), S_OK);
}

// What the format does not have, answered with WIC's documented codes.
TEST_F(Decode, NotAvailableAnswers) {
    saved("grey.sgi", cli::pattern(6, 5, 1), false);
    Ptr<IWICBitmapDecoder> decoder;
    Ptr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(client.factory()->CreateDecoder(kContainer, nullptr, decoder.out()), S_OK);
    UINT count = 0;
    // Before Initialize even the frame count, which is 1 for the file used here, is refused.
    EXPECT_EQ(decoder->GetFrameCount(&count), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(decoder->GetFrame(0, frame.out()), WINCODEC_ERR_NOTINITIALIZED);
    Ptr<IStream> stream;
    *stream.out() = memoryStream(read("grey.sgi"));
    // QueryCapability leaves the stream where it stood.
    LARGE_INTEGER at;
    at.QuadPart = 7;
    stream->Seek(at, STREAM_SEEK_SET, nullptr);
    DWORD capability = 0;
    // Asked before Initialize, and it does not count as one: the same decoder is initialized
    // further down and accepts it.
    ASSERT_EQ(decoder->QueryCapability(stream.get(), &capability), S_OK);
    EXPECT_EQ(capability, static_cast<DWORD>(WICBitmapDecoderCapabilityCanDecodeAllImages));
    ULARGE_INTEGER now{};
    LARGE_INTEGER zero{};
    // A move of zero from the current place only reports the position.
    stream->Seek(zero, STREAM_SEEK_CUR, &now);
    EXPECT_EQ(now.QuadPart, 7u);
    Ptr<IStream> png;
    *png.out() = memoryStream(cli::pngFile(cli::pattern(2, 2, 3)));
    ASSERT_EQ(decoder->QueryCapability(png.get(), &capability), S_OK);
    // A foreign file is no error, just no capabilities. The variable still held the SGI answer, so
    // the zero must have been written by this call.
    EXPECT_EQ(capability, 0u);

    // The stream still stands at byte 7 here, so Initialize cannot count on being handed its
    // start.
    ASSERT_EQ(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand), S_OK);
    EXPECT_EQ(decoder->GetFrameCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(decoder->GetFrame(1, frame.out()), WINCODEC_ERR_FRAMEMISSING);
    ASSERT_EQ(decoder->GetFrame(0, frame.out()), S_OK);
    Ptr<IWICPalette> palette;
    // A real palette is passed, so the refusals below are not about a null argument.
    ASSERT_EQ(client.factory()->CreatePalette(palette.out()), S_OK);
    EXPECT_EQ(decoder->CopyPalette(palette.get()), WINCODEC_ERR_PALETTEUNAVAILABLE);
    EXPECT_EQ(frame->CopyPalette(palette.get()), WINCODEC_ERR_PALETTEUNAVAILABLE);
    Ptr<IWICBitmapSource> source;
    EXPECT_EQ(decoder->GetThumbnail(source.out()), WINCODEC_ERR_CODECNOTHUMBNAIL);
    EXPECT_EQ(frame->GetThumbnail(source.out()), WINCODEC_ERR_CODECNOTHUMBNAIL);
    EXPECT_EQ(decoder->GetPreview(source.out()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    Ptr<IWICMetadataQueryReader> metadata;
    EXPECT_EQ(decoder->GetMetadataQueryReader(metadata.out()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(frame->GetMetadataQueryReader(metadata.out()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    // Starts at 99 so that the zero must come from the call. The frame answers with an empty list,
    // while the decoder refuses the question.
    UINT contexts = 99;
    EXPECT_EQ(frame->GetColorContexts(0, nullptr, &contexts), S_OK);
    EXPECT_EQ(contexts, 0u);
    EXPECT_EQ(decoder->GetColorContexts(0, nullptr, &contexts), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    double dpiX = 0, dpiY = 0;
    EXPECT_EQ(frame->GetResolution(&dpiX, &dpiY), S_OK);
    EXPECT_EQ(dpiX, 96.0);
    EXPECT_EQ(dpiY, 96.0);
    Ptr<IWICBitmapDecoderInfo> info;
    ASSERT_EQ(decoder->GetDecoderInfo(info.out()), S_OK);
    CLSID clsid{};
    EXPECT_EQ(info->GetCLSID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kDecoder));
}

}  // namespace wictest
