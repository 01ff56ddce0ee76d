// The three pixel formats the codec hands over and takes, each the one a
// WIC client expects for its kind of SGI file: 8bppGray for grey,
// 24bppBGR for RGB, 32bppBGRA (straight alpha) for RGBA and for grey with
// alpha (the grey repeated in each colour). The module's rows are grey,
// RGB or RGBA in that order, 8 bits a sample (16-bit files come reduced to
// 8 bits); these are the same samples with red and blue in each other's
// places.
#ifndef HOSTS_WIC_PIXEL_LAYOUTS_H
#define HOSTS_WIC_PIXEL_LAYOUTS_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stddef.h>
#include <stdint.h>
#include <wincodec.h>

namespace sgiwic {

// The pixel format of rows of `channels` (1, 3 or 4) samples.
const GUID& formatOfChannels(int32_t channels);
// The channels of one of the three formats; 0 for any other.
int32_t channelsOfFormat(const GUID& format);

// The nearest of the three to the format a client offers: grey stays
// grey, a format with alpha (straight or premultiplied, any depth) becomes
// 32bppBGRA, colour without alpha and indexed formats 24bppBGR; a format
// WIC does not name becomes 32bppBGRA, which keeps an alpha it may have.
const GUID& nearestFormat(const GUID& offered);

// One row of `width` pixels between the module's order (RGB, RGBA) and the
// formats' (BGR, BGRA); grey is copied. The same swap either way.
void swapRedBlue(const uint8_t* from, uint8_t* to, size_t width, int32_t channels);

}  // namespace sgiwic

#endif
