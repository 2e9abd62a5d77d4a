// Mip-level reduction: an exact half (halves rounded down) averages 2 x 2 blocks, or pairs for a
// single row or column, with truncation; other sizes go to the two-pass resampler of the pair.
#include "base/imageconv/DimgKernels.h"

namespace kosm {

namespace dimg {

namespace {

// Each channel of the two expanded pixels is averaged with truncation, so 255 and 0 give 127 and 3
// and 4 give 3; the result is packed in format D.
template <uint32_t D, uint32_t S>
void AveragePair(uint8_t* d, const uint8_t* s0, const uint8_t* s1) {
  const Rgba a = Fmt<S>::Expand(s0);
  const Rgba b = Fmt<S>::Expand(s1);
  Fmt<D>::Pack(d, {(a.r + b.r) >> 1, (a.g + b.g) >> 1, (a.b + b.b) >> 1, (a.a + b.a) >> 1});
}

// Sizes decide the path: an exact half on each axis (halves rounded down) takes one of the
// averaging loops below, and any other size goes to ResampleTwoPass, whose table is indexed as D *
// 8 + S, the same layout MakeTwoPassTable builds from I / 8 and I % 8.
template <uint32_t D, uint32_t S>
void ReduceHalf(uint8_t* dstStart, DImage& dst, uint32_t dstWidth, uint32_t dstHeight,
                const uint8_t* srcStart, const DImage& src, uint32_t srcWidth, uint32_t srcHeight,
                uint8_t option) {
  constexpr uint32_t kDst = Fmt<D>::kBytes;
  constexpr uint32_t kSrc = Fmt<S>::kBytes;

  if (dstWidth == 1 && srcWidth == 1) {
    // A source height of 5 halves to 2, so a destination height of 2 averages rows 0 to 3 and
    // drops row 4, while a height of 3 is resampled.
    if (dstHeight != srcHeight / 2) {
      ResampleTwoPass[D * 8 + S](dstStart, dst, dstWidth, dstHeight, srcStart, src, srcWidth, srcHeight,
                                 option);
      return;
    }
    // A single column: rows 2y and 2y + 1.
    uint8_t* d = dstStart;
    const uint8_t* s = srcStart;
    for (uint32_t y = 0; y < dstHeight; ++y) {
      const uint8_t* s1 = src.NextLine(s);
      AveragePair<D, S>(d, s, s1);
      // Pointers advance only between rows, so no line step is taken past the last destination row
      // or past source row 2y + 1 of the last pair.
      if (y + 1 < dstHeight) {
        d = dst.NextLine(d);
        s = src.NextLine(s1);
      }
    }
    return;
  }

  if (dstHeight == 1 && srcHeight == 1) {
    if (dstWidth != srcWidth / 2) {
      ResampleTwoPass[D * 8 + S](dstStart, dst, dstWidth, dstHeight, srcStart, src, srcWidth, srcHeight,
                                 option);
      return;
    }
    // A single row: pixels 2x and 2x + 1.
    for (uint32_t x = 0; x < dstWidth; ++x) {
      // Destination pixel x reads source pixels 2x and 2x + 1, so x = 2 starts 4 * kSrc bytes into
      // the row.
      const uint8_t* s = srcStart + size_t(2 * x) * kSrc;
      AveragePair<D, S>(dstStart + size_t(x) * kDst, s, s + kSrc);
    }
    return;
  }

  // Both axes must be exact halves: 7 x 4 to 3 x 2 qualifies, while 7 x 4 to 4 x 2 is resampled.
  if (dstHeight != srcHeight / 2 || dstWidth != srcWidth / 2) {
    ResampleTwoPass[D * 8 + S](dstStart, dst, dstWidth, dstHeight, srcStart, src, srcWidth, srcHeight,
                               option);
    return;
  }

  // 2 x 2 blocks; an odd last column or row is left out.
  uint8_t* d = dstStart;
  const uint8_t* s0 = srcStart;
  for (uint32_t y = 0; y < dstHeight; ++y) {
    const uint8_t* s1 = src.NextLine(s0);
    for (uint32_t x = 0; x < dstWidth; ++x) {
      const size_t at = size_t(2 * x) * kSrc;
      const Rgba p = Fmt<S>::Expand(s0 + at);
      const Rgba q = Fmt<S>::Expand(s0 + at + kSrc);
      const Rgba u = Fmt<S>::Expand(s1 + at);
      const Rgba v = Fmt<S>::Expand(s1 + at + kSrc);
      // The four-pixel sum is shifted right by 2 and so truncated: 255, 255, 255 and 254 sum to
      // 1019, giving 254.
      Fmt<D>::Pack(d + size_t(x) * kDst, {(p.r + q.r + u.r + v.r) >> 2, (p.g + q.g + u.g + v.g) >> 2,
                                          (p.b + q.b + u.b + v.b) >> 2, (p.a + q.a + u.a + v.a) >> 2});
    }
    if (y + 1 < dstHeight) {
      d = dst.NextLine(d);
      s0 = src.NextLine(s1);
    }
  }
}

template <uint32_t D, uint32_t S>
struct ReduceEntry {
  // The entry for the pair (D, S) is ReduceHalf wrapped by SharedCopyPair.
  static constexpr PairFn Get() { return &SharedCopyPair<&ReduceHalf<D, S>, D, S>; }
};

constexpr PairTable kReduce = MakePairTable<ReduceEntry>();

}  // namespace

}  // namespace dimg

void DimgReduce(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight, uint32_t srcWidth,
                uint32_t srcHeight, uint8_t option, uint8_t spare) {
  // The reduction table is handed to Dispatch, with option and spare passed through unchanged.
  dimg::Dispatch(dimg::kReduce, nullptr, dst, src, dstWidth, dstHeight, srcWidth, srcHeight, option, spare);
}

}  // namespace kosm
