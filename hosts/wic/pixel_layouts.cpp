/*
 * Matches WIC pixel format GUIDs to rows of 1, 3 or 4 channels, and reorders the samples of such
 * rows. An offered format is looked up in a table for its channel count, and formatOfChannels
 * turns that count into a GUID, so whatever nearestFormat answers is a format that
 * channelsOfFormat accepts. The functions keep no state between calls.
 */
#include "hosts/wic/pixel_layouts.h"

#include <string.h>

namespace sgiwic {

namespace {

// The formats WIC names (wincodec.h), each with the nearest of ours.
// 1 grey, 3 colour, 4 colour with alpha.
struct Nearest {
    const GUID* format;
    int32_t channels;
};
// A format left out gets the 32bppBGRA fallback, so one without alpha has to be listed to avoid
// gaining a fourth channel.
const Nearest kNearest[] = {
    {&GUID_WICPixelFormatBlackWhite, 1},       {&GUID_WICPixelFormat2bppGray, 1},
    {&GUID_WICPixelFormat4bppGray, 1},         {&GUID_WICPixelFormat8bppGray, 1},
    {&GUID_WICPixelFormat16bppGray, 1},        {&GUID_WICPixelFormat16bppGrayFixedPoint, 1},
    {&GUID_WICPixelFormat16bppGrayHalf, 1},    {&GUID_WICPixelFormat32bppGrayFixedPoint, 1},
    {&GUID_WICPixelFormat32bppGrayFloat, 1},   {&GUID_WICPixelFormat1bppIndexed, 3},
    {&GUID_WICPixelFormat2bppIndexed, 3},      {&GUID_WICPixelFormat4bppIndexed, 3},
    {&GUID_WICPixelFormat8bppIndexed, 3},      {&GUID_WICPixelFormat16bppBGR555, 3},
    {&GUID_WICPixelFormat16bppBGR565, 3},      {&GUID_WICPixelFormat24bppBGR, 3},
    {&GUID_WICPixelFormat24bppRGB, 3},         {&GUID_WICPixelFormat32bppBGR, 3},
    {&GUID_WICPixelFormat32bppRGB, 3},         {&GUID_WICPixelFormat32bppBGR101010, 3},
    {&GUID_WICPixelFormat48bppRGB, 3},         {&GUID_WICPixelFormat48bppBGR, 3},
    {&GUID_WICPixelFormat48bppRGBFixedPoint, 3}, {&GUID_WICPixelFormat48bppBGRFixedPoint, 3},
    {&GUID_WICPixelFormat48bppRGBHalf, 3},     {&GUID_WICPixelFormat64bppRGB, 3},
    {&GUID_WICPixelFormat64bppRGBFixedPoint, 3}, {&GUID_WICPixelFormat64bppRGBHalf, 3},
    {&GUID_WICPixelFormat96bppRGBFixedPoint, 3}, {&GUID_WICPixelFormat96bppRGBFloat, 3},
    {&GUID_WICPixelFormat128bppRGBFloat, 3},   {&GUID_WICPixelFormat128bppRGBFixedPoint, 3},
    {&GUID_WICPixelFormat16bppBGRA5551, 4},    {&GUID_WICPixelFormat32bppBGRA, 4},
    {&GUID_WICPixelFormat32bppRGBA, 4},        {&GUID_WICPixelFormat32bppPBGRA, 4},
    {&GUID_WICPixelFormat32bppPRGBA, 4},       {&GUID_WICPixelFormat64bppRGBA, 4},
    {&GUID_WICPixelFormat64bppBGRA, 4},        {&GUID_WICPixelFormat64bppPRGBA, 4},
    {&GUID_WICPixelFormat64bppPBGRA, 4},       {&GUID_WICPixelFormat64bppRGBAFixedPoint, 4},
    {&GUID_WICPixelFormat64bppBGRAFixedPoint, 4}, {&GUID_WICPixelFormat64bppRGBAHalf, 4},
    {&GUID_WICPixelFormat128bppRGBAFloat, 4},  {&GUID_WICPixelFormat128bppPRGBAFloat, 4},
    {&GUID_WICPixelFormat128bppRGBAFixedPoint, 4},
};

}  // namespace

const GUID& formatOfChannels(int32_t channels) {
    if (channels == 1) return GUID_WICPixelFormat8bppGray;
    if (channels == 3) return GUID_WICPixelFormat24bppBGR;
    // Any count but 1 and 3 lands here, even the 0 that channelsOfFormat gives for an unknown
    // format, so test for 0 first.
    return GUID_WICPixelFormat32bppBGRA;
}

// Exact matches only: 32bppPBGRA gives 0 here, though nearestFormat maps it to 32bppBGRA.
int32_t channelsOfFormat(const GUID& format) {
    if (IsEqualGUID(format, GUID_WICPixelFormat8bppGray)) return 1;
    if (IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) return 3;
    if (IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) return 4;
    return 0;
}

const GUID& nearestFormat(const GUID& offered) {
    // For example, 16bppBGR565 is listed with 3 channels, so the answer is 24bppBGR.
    for (const Nearest& n : kNearest)
        if (IsEqualGUID(offered, *n.format)) return formatOfChannels(n.channels);
    return GUID_WICPixelFormat32bppBGRA;
}

void swapRedBlue(const uint8_t* from, uint8_t* to, size_t width, int32_t channels) {
    if (channels == 1) {
        // One byte a pixel, so width is also the byte count; memmove allows from and to to
        // overlap.
        memmove(to, from, width);
        return;
    }
    const size_t step = static_cast<size_t>(channels);
    for (size_t x = 0; x < width; ++x, from += step, to += step) {
        // Saved before to[0] is written, so a row can be swapped in place: 10, 20, 30 becomes 30,
        // 20, 10.
        const uint8_t red = from[0];
        to[0] = from[2];
        to[1] = from[1];
        to[2] = red;
        // With 3 channels to[3] belongs to the next pixel, or lies past the row's end.
        if (step == 4) to[3] = from[3];
    }
}

}  // namespace sgiwic
