// A WIC client of its own process, as any program is one:
//
//   wic_client FILE [ROUNDS]
//
// decodes FILE through WIC (CreateDecoderFromFilename, the first frame,
// CopyPixels of the whole frame in its own pixel format) ROUNDS times (1
// by default), and prints "WIDTH HEIGHT BITS-PER-PIXEL CONTAINER SECONDS",
// SECONDS the fastest round's. Exit status 0, or 1 with WIC's error on
// standard error. The installer's test runs it from outside the build
// tree; bench/wic.sh times decoders with it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wincodec.h>

#include <vector>

namespace {

template <class T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

HRESULT decodeOnce(IWICImagingFactory* factory, const wchar_t* name, UINT* w, UINT* h, UINT* bits, GUID* container) {
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICComponentInfo* info = nullptr;
    IWICPixelFormatInfo* format = nullptr;
    WICPixelFormatGUID pixels;
    HRESULT hr = factory->CreateDecoderFromFilename(name, nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, &decoder);
    if (SUCCEEDED(hr)) hr = decoder->GetContainerFormat(container);
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
    if (SUCCEEDED(hr)) hr = frame->GetSize(w, h);
    if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&pixels);
    if (SUCCEEDED(hr)) hr = factory->CreateComponentInfo(pixels, &info);
    if (SUCCEEDED(hr)) hr = info->QueryInterface(IID_IWICPixelFormatInfo, reinterpret_cast<void**>(&format));
    if (SUCCEEDED(hr)) hr = format->GetBitsPerPixel(bits);
    if (SUCCEEDED(hr)) {
        const UINT stride = (*w * *bits + 7) / 8;
        std::vector<BYTE> buffer(static_cast<size_t>(stride) * *h);
        hr = frame->CopyPixels(nullptr, stride, static_cast<UINT>(buffer.size()), buffer.data());
    }
    release(format);
    release(info);
    release(frame);
    release(decoder);
    return hr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: wic_client FILE [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc == 3 ? _wtoi(argv[2]) : 1;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory* factory = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    UINT w = 0, h = 0, bits = 0;
    GUID container{};
    double best = 1e30;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int round = 0; SUCCEEDED(hr) && round < rounds; ++round) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        hr = decodeOnce(factory, argv[1], &w, &h, &bits, &container);
        QueryPerformanceCounter(&end);
        const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
        if (seconds < best) best = seconds;
    }
    release(factory);
    CoUninitialize();
    if (FAILED(hr)) {
        fprintf(stderr, "wic_client: cannot decode: error 0x%08lX\n", static_cast<unsigned long>(hr));
        return 1;
    }
    wchar_t text[40];
    StringFromGUID2(container, text, 40);
    printf("%u %u %u %ls %.6f\n", w, h, bits, text, best);
    return 0;
}
