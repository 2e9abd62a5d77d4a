/*
 * Clips a copy rectangle so it lies inside both images, changing positions and sizes in place.
 * DimgClipSame handles equal sizes: a negative position on either side is cut off both, then the
 * width and height are trimmed to what remains in each image. DimgClipScaled does the same for a
 * scaled pair, carrying every cut across by the ratio destination/source and rounding it with
 * Nearest.
 */
#include "base/imageconv/DimgConvert.h"

#include <cmath>
#include <cstdint>

namespace kosm {

namespace {

// Reducing a size never goes below 0.
inline void Reduce(uint32_t& size, int64_t by) {
  // Example: size 5 reduced by 8 gives 0.
  size = int64_t(size) < by ? 0 : uint32_t(int64_t(size) - by);
}

// Needed where a cut is added to a position: srcX = INT32_MAX plus a cut of 1 stays INT32_MAX.
inline int32_t SaturateI32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// What is left of an image from a position on: image size - position, 0 when negative.
inline uint32_t Remaining(uint32_t imageSize, int32_t position) {
  const int64_t left = int64_t(imageSize) - position;
  return left < 0 ? 0 : uint32_t(left);
}

// nearest(v): single precision rounded to nearest, halves to even; saturated into 0..2^32-1 so a
// degenerate ratio cannot produce an undefined conversion.
inline uint32_t Nearest(float v) {
  const float r = std::nearbyintf(v);
  // A NaN fails r > 0 and gives 0, as does any negative value.
  if (!(r > 0.0f)) return 0;
  if (r >= 4294967296.0f) return UINT32_MAX;
  return uint32_t(r);
}

}  // namespace

// Example: width 50, dstX -10 and srcX 5 become width 40, srcX 15 and dstX 0. A 30-wide
// destination then trims the width to 30.
void DimgClipSame(uint32_t& width, uint32_t& height, int32_t& dstX, int32_t& dstY, uint32_t dstImageWidth,
                  uint32_t dstImageHeight, int32_t& srcX, int32_t& srcY, uint32_t srcImageWidth,
                  uint32_t srcImageHeight) {
  if (dstX < 0) {
    const int64_t cut = -int64_t(dstX);
    Reduce(width, cut);
    srcX = SaturateI32(srcX + cut);
    dstX = 0;
  }
  if (srcX < 0) {
    const int64_t cut = -int64_t(srcX);
    Reduce(width, cut);
    dstX = SaturateI32(dstX + cut);
    srcX = 0;
  }
  if (dstY < 0) {
    const int64_t cut = -int64_t(dstY);
    Reduce(height, cut);
    srcY = SaturateI32(srcY + cut);
    dstY = 0;
  }
  if (srcY < 0) {
    const int64_t cut = -int64_t(srcY);
    Reduce(height, cut);
    dstY = SaturateI32(dstY + cut);
    srcY = 0;
  }
  // Sums are taken in 64 bits, and all four positions are non-negative here, so Remaining gives
  // the room left.
  if (int64_t(dstX) + width > dstImageWidth) width = Remaining(dstImageWidth, dstX);
  if (int64_t(dstY) + height > dstImageHeight) height = Remaining(dstImageHeight, dstY);
  if (int64_t(srcX) + width > srcImageWidth) width = Remaining(srcImageWidth, srcX);
  if (int64_t(srcY) + height > srcImageHeight) height = Remaining(srcImageHeight, srcY);
}

void DimgClipScaled(int32_t& dstX, int32_t& dstY, uint32_t& dstWidth, uint32_t& dstHeight,
                    uint32_t dstImageWidth, uint32_t dstImageHeight, int32_t& srcX, int32_t& srcY,
                    uint32_t& srcWidth, uint32_t& srcHeight, uint32_t srcImageWidth,
                    uint32_t srcImageHeight) {
  // A zero source size leaves everything unchanged, so the ratios below never divide by zero.
  if (srcWidth == 0 || srcHeight == 0) return;
  const float rx = float(dstWidth) / float(srcWidth);
  const float ry = float(dstHeight) / float(srcHeight);

  // Example: dstWidth 200 and srcWidth 100 give rx 2. Then dstX -10 cuts 10 destination pixels and
  // Nearest(5) = 5 source pixels.
  if (dstX < 0) {
    const uint32_t t = Nearest(float(-int64_t(dstX)) / rx);
    Reduce(dstWidth, -int64_t(dstX));
    dstX = 0;
    Reduce(srcWidth, t);
    srcX = SaturateI32(int64_t(srcX) + t);
  }
  if (srcX < 0) {
    const uint32_t t = Nearest(float(-int64_t(srcX)) * rx);
    Reduce(srcWidth, -int64_t(srcX));
    srcX = 0;
    Reduce(dstWidth, t);
    dstX = SaturateI32(int64_t(dstX) + t);
  }
  if (dstY < 0) {
    const uint32_t t = Nearest(float(-int64_t(dstY)) / ry);
    Reduce(dstHeight, -int64_t(dstY));
    dstY = 0;
    Reduce(srcHeight, t);
    srcY = SaturateI32(int64_t(srcY) + t);
  }
  if (srcY < 0) {
    const uint32_t t = Nearest(float(-int64_t(srcY)) * ry);
    Reduce(srcHeight, -int64_t(srcY));
    srcY = 0;
    Reduce(dstHeight, t);
    dstY = SaturateI32(int64_t(dstY) + t);
  }
  // Continuing: at dstX 0 in a 100-wide destination, dstWidth 190 becomes 100 and t = 50. srcWidth
  // 95 is not below 50, so it becomes 50. A narrower source would keep its width and have the
  // destination recomputed from it.
  if (int64_t(dstX) + dstWidth > dstImageWidth) {
    dstWidth = Remaining(dstImageWidth, dstX);
    const uint32_t t = Nearest(float(dstWidth) / rx);
    if (srcWidth < t)
      dstWidth = Nearest(float(srcWidth) * rx);
    else
      srcWidth = t;
  }
  if (int64_t(srcX) + srcWidth > srcImageWidth) {
    srcWidth = Remaining(srcImageWidth, srcX);
    const uint32_t t = Nearest(float(srcWidth) * rx);
    if (dstWidth < t)
      srcWidth = Nearest(float(dstWidth) / rx);
    else
      dstWidth = t;
  }
  if (int64_t(dstY) + dstHeight > dstImageHeight) {
    dstHeight = Remaining(dstImageHeight, dstY);
    const uint32_t t = Nearest(float(dstHeight) / ry);
    if (srcHeight < t)
      dstHeight = Nearest(float(srcHeight) * ry);
    else
      srcHeight = t;
  }
  if (int64_t(srcY) + srcHeight > srcImageHeight) {
    srcHeight = Remaining(srcImageHeight, srcY);
    const uint32_t t = Nearest(float(srcHeight) * ry);
    if (dstHeight < t)
      srcHeight = Nearest(float(dstHeight) / ry);
    else
      dstHeight = t;
  }
}

}  // namespace kosm
