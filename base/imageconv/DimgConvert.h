// The pixel-format conversion family: converting, copying, scaling and reducing regions between
// images of any of the eight formats.
//
// The six operations share one argument list: destination, source, destination width and height,
// source width and height (regions from the top-left pixel of each image), option byte, spare
// byte (never read). Each checks both formats (nothing happens for a format above 7), locks the
// destination then the source, runs the routine of its (destination, source) pair, and unlocks
// the source then the destination. Regions reaching past an image are cut keeping their ratio.
#pragma once

#include "base/DImage.h"

#include <cstdint>

namespace kosm {

// Converts per pixel; different sizes step to the nearest source pixel.
void DimgBlt(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight, uint32_t srcWidth,
             uint32_t srcHeight, uint8_t option, uint8_t spare);
// As DimgBlt for equal sizes; otherwise the two-pass (linear or area) resampler.
void DimgResample(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight, uint32_t srcWidth,
                  uint32_t srcHeight, uint8_t option, uint8_t spare);
// One mip level from the one above: a copy for equal sizes, 2 x 2 (or pair) averages for an
// exact half, the resampler otherwise.
void DimgReduce(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight, uint32_t srcWidth,
                uint32_t srcHeight, uint8_t option, uint8_t spare);
// Writes the colour fields; the destination alpha keeps its value.
void DimgCopyColor(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight, uint32_t srcWidth,
                   uint32_t srcHeight, uint8_t option, uint8_t spare);
// Writes only the destination alpha, from the source's green (nothing without an alpha field).
void DimgCopyAlphaFromGreen(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight,
                            uint32_t srcWidth, uint32_t srcHeight, uint8_t option, uint8_t spare);
// Writes the colour fields and sets the alpha to the option byte.
void DimgCopyConstAlpha(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight,
                        uint32_t srcWidth, uint32_t srcHeight, uint8_t option, uint8_t spare);

// One width and height shared by a destination and a source region, cut to lie in both images.
void DimgClipSame(uint32_t& width, uint32_t& height, int32_t& dstX, int32_t& dstY, uint32_t dstImageWidth,
                  uint32_t dstImageHeight, int32_t& srcX, int32_t& srcY, uint32_t srcImageWidth,
                  uint32_t srcImageHeight);
// Two regions of different sizes, cut to lie in their images while keeping their ratio.
void DimgClipScaled(int32_t& dstX, int32_t& dstY, uint32_t& dstWidth, uint32_t& dstHeight,
                    uint32_t dstImageWidth, uint32_t dstImageHeight, int32_t& srcX, int32_t& srcY,
                    uint32_t& srcWidth, uint32_t& srcHeight, uint32_t srcImageWidth, uint32_t srcImageHeight);

// Alpha inversion: the destination alpha becomes the complement of the source alpha, the colour
// bits stay. Called with one image as both (the same first-row address twice) it inverts in
// place. The caller passes first-row addresses (what Lock returns) and picks the routine by
// format: 32 for 0 and 2, 24 for 1, 3 and 7, 1555 for 4, 4444 for 5, 565 for 6. No locking.
void DimgInvertAlpha32(DImage& dst, uint8_t* dstFirstRow, const DImage& src, const uint8_t* srcFirstRow,
                       uint32_t width, uint32_t height, uint8_t option);
void DimgInvertAlpha24(DImage& dst, uint8_t* dstFirstRow, const DImage& src, const uint8_t* srcFirstRow,
                       uint32_t width, uint32_t height, uint8_t option);
void DimgInvertAlpha1555(DImage& dst, uint8_t* dstFirstRow, const DImage& src, const uint8_t* srcFirstRow,
                         uint32_t width, uint32_t height, uint8_t option);
void DimgInvertAlpha4444(DImage& dst, uint8_t* dstFirstRow, const DImage& src, const uint8_t* srcFirstRow,
                         uint32_t width, uint32_t height, uint8_t option);
void DimgInvertAlpha565(DImage& dst, uint8_t* dstFirstRow, const DImage& src, const uint8_t* srcFirstRow,
                        uint32_t width, uint32_t height, uint8_t option);

}  // namespace kosm
