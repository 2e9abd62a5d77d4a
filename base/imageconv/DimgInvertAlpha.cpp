// Alpha inversion: the destination alpha field becomes the one's complement of the source's, the
// colour bits stay. Used in place on decoded texture-container images.
#include "base/imageconv/DimgConvert.h"
#include "base/imageconv/DimgFormat.h"

namespace kosm {

namespace {

// Clips the width and height to both images, then runs the pixel routine across each row. The
// region starts at each image's top-left pixel, so a request larger than either image shrinks to
// the smaller one: 300 x 200 against a 256 x 256 destination and a 512 x 128 source becomes 256 x
// 128.
template <uint32_t Bytes, class PixelFn>
void InvertRows(const DImage& dst, uint8_t* dstFirstRow, const DImage& src, const uint8_t* srcFirstRow,
                uint32_t width, uint32_t height, PixelFn pixel) {
  int32_t dstX = 0, dstY = 0, srcX = 0, srcY = 0;
  DimgClipSame(width, height, dstX, dstY, dst.GetWidth(), dst.GetHeight(), srcX, srcY, src.GetWidth(),
               src.GetHeight());
  // An empty clipped region returns before any row address is formed.
  if (width == 0 || height == 0) return;
  uint8_t* d = dst.OffsetLine(dstFirstRow, dstY) + size_t(dstX) * Bytes;
  const uint8_t* s = src.OffsetLine(srcFirstRow, srcY) + size_t(srcX) * Bytes;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) pixel(d + size_t(x) * Bytes, s + size_t(x) * Bytes);
    // The pointers move only between rows, so no line past the last one is ever addressed.
    if (y + 1 < height) {
      d = dst.NextLine(d);
      s = src.NextLine(s);
    }
  }
}

}  // namespace

void DimgInvertAlpha32(DImage& dst, uint8_t* dstFirstRow, const DImage& src, const uint8_t* srcFirstRow,
                       uint32_t width, uint32_t height, uint8_t /*option*/) {
  // Byte 3 holds alpha in both RGBA32 and BGRA32, so one routine serves formats 0 and 2. Alpha 200
  // becomes 55.
  InvertRows<4>(dst, dstFirstRow, src, srcFirstRow, width, height,
                [](uint8_t* d, const uint8_t* s) { d[3] = uint8_t(255 - s[3]); });
}

void DimgInvertAlpha1555(DImage& dst, uint8_t* dstFirstRow, const DImage& src, const uint8_t* srcFirstRow,
                         uint32_t width, uint32_t height, uint8_t /*option*/) {
  InvertRows<2>(dst, dstFirstRow, src, srcFirstRow, width, height, [](uint8_t* d, const uint8_t* s) {
    // With a single alpha bit, a set source bit gives a clear destination bit and a clear one
    // gives a set bit.
    const uint32_t alpha = (dimg::Load16(s) & 0x8000) ? 0 : 0x8000;
    // The 0x7FFF mask keeps the destination's colour bits.
    dimg::Store16(d, (dimg::Load16(d) & 0x7FFF) | alpha);
  });
}

void DimgInvertAlpha4444(DImage& dst, uint8_t* dstFirstRow, const DImage& src, const uint8_t* srcFirstRow,
                         uint32_t width, uint32_t height, uint8_t /*option*/) {
  InvertRows<2>(dst, dstFirstRow, src, srcFirstRow, width, height, [](uint8_t* d, const uint8_t* s) {
    // The top nibble is complemented within 0 to 15, so alpha 3 becomes 12.
    const uint32_t alpha = 15 - (dimg::Load16(s) >> 12);
    dimg::Store16(d, (dimg::Load16(d) & 0x0FFF) | (alpha << 12));
  });
}

// Formats without alpha: only the rows are walked.
void DimgInvertAlpha24(DImage& dst, uint8_t* dstFirstRow, const DImage& src, const uint8_t* srcFirstRow,
                       uint32_t width, uint32_t height, uint8_t /*option*/) {
  InvertRows<3>(dst, dstFirstRow, src, srcFirstRow, width, height, [](uint8_t*, const uint8_t*) {});
}

void DimgInvertAlpha565(DImage& dst, uint8_t* dstFirstRow, const DImage& src, const uint8_t* srcFirstRow,
                        uint32_t width, uint32_t height, uint8_t /*option*/) {
  InvertRows<2>(dst, dstFirstRow, src, srcFirstRow, width, height, [](uint8_t*, const uint8_t*) {});
}

}  // namespace kosm
