// The frame shared by every operation of the conversion family: the 8 x 8 dispatch, the pair
// routine (clip, then same-size copy or scaled step), the nearest-neighbour row drivers and the
// block and row kernels. Everything is a template over (operation, destination format, source
// format), so each pair's loops run on fixed formats.
#pragma once

#include "base/imageconv/DimgConvert.h"
#include "base/imageconv/DimgFormat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace kosm::dimg {

using PairFn = void (*)(uint8_t* dstFirstRow, DImage& dst, uint32_t dstWidth, uint32_t dstHeight,
                        const uint8_t* srcFirstRow, const DImage& src, uint32_t srcWidth, uint32_t srcHeight,
                        uint8_t option, uint8_t spare);

using SameFn = void (*)(uint8_t* dstFirstRow, DImage& dst, int32_t dstX, int32_t dstY,
                        const uint8_t* srcFirstRow, const DImage& src, int32_t srcX, int32_t srcY,
                        uint32_t width, uint32_t height, uint8_t option);

using ScaledFn = void (*)(uint8_t* dstStart, DImage& dst, uint32_t dstWidth, uint32_t dstHeight,
                          const uint8_t* srcStart, const DImage& src, uint32_t srcWidth, uint32_t srcHeight,
                          uint8_t option);

using PairTable = std::array<PairFn, 64>;

// Nearest-neighbour stepping over n source items for c destination items: the error term starts
// at 2n - c; after each item the index advances (never past n - 1) while the term is above 0,
// each advance costing 2c; then the term gains 2n. Integer work only.
class Stepper {
 public:
  Stepper(uint32_t n, uint32_t c) : last_(n - 1), n2_(2 * int64_t(n)), c2_(2 * int64_t(c)), e_(n2_ - c) {}
  uint32_t Index() const { return i_; }
  void Advance() {
    while (e_ > 0) {
      if (i_ < last_) ++i_;
      e_ -= c2_;
    }
    e_ += n2_;
  }

 private:
  uint32_t i_ = 0;
  uint32_t last_;
  int64_t n2_;
  int64_t c2_;
  int64_t e_;
};

// The same-size kernels also get a build for processors with 256-bit vectors, picked once at
// load time; the results are the same integer operations either way.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define DIMG_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define DIMG_WIDE_VECTORS
#endif

// Block kernel: a width x height block, rows top to bottom through each image's NextLine.
template <class Op>
DIMG_WIDE_VECTORS void BlockKernel(uint8_t* d, const uint8_t* s, uint32_t width, uint32_t height,
                                   const DImage& dst, const DImage& src, uint8_t option) {
  if constexpr (!Op::kWrites) return;
  for (uint32_t y = 0; y < height; ++y) {
    Op::Row(d, s, width, option);
    if (y + 1 < height) {
      d = dst.NextLine(d);
      s = src.NextLine(s);
    }
  }
}

// Row kernel: dstCount pixels from srcCount (at least 1) by the stepping rule.
template <class Op, uint32_t D, uint32_t S>
void RowKernel(uint8_t* d, const uint8_t* s, uint32_t dstCount, uint32_t srcCount, uint8_t option) {
  if constexpr (!Op::kWrites) return;
  Stepper step(srcCount, dstCount);
  for (uint32_t k = 0; k < dstCount; ++k) {
    Op::Pixel(d + size_t(k) * Fmt<D>::kBytes, s + size_t(step.Index()) * Fmt<S>::kBytes, option);
    step.Advance();
  }
}

// Same-size copy: the block cut to both images, then one block-kernel call.
template <class Op, uint32_t D, uint32_t S>
void SameSizeCopy(uint8_t* dstFirstRow, DImage& dst, int32_t dstX, int32_t dstY, const uint8_t* srcFirstRow,
                  const DImage& src, int32_t srcX, int32_t srcY, uint32_t width, uint32_t height,
                  uint8_t option) {
  DimgClipSame(width, height, dstX, dstY, dst.GetWidth(), dst.GetHeight(), srcX, srcY, src.GetWidth(),
               src.GetHeight());
  // An empty block touches no pixel; returning early also avoids forming addresses outside it.
  if (width == 0 || height == 0) return;
  uint8_t* d = dst.OffsetLine(dstFirstRow, dstY) + size_t(dstX) * Fmt<D>::kBytes;
  const uint8_t* s = src.OffsetLine(srcFirstRow, srcY) + size_t(srcX) * Fmt<S>::kBytes;
  BlockKernel<Op>(d, s, width, height, dst, src, option);
}

// Scaled step with nearest-neighbour stepping: rows by the stepping rule, each row reached from
// the region's start with OffsetLine, pixels by the row kernel.
template <class Op, uint32_t D, uint32_t S>
void NearestStep(uint8_t* dstStart, DImage& dst, uint32_t dstWidth, uint32_t dstHeight,
                 const uint8_t* srcStart, const DImage& src, uint32_t srcWidth, uint32_t srcHeight,
                 uint8_t option) {
  if (dstWidth == 0 || dstHeight == 0 || srcWidth == 0 || srcHeight == 0) return;
  Stepper rows(srcHeight, dstHeight);
  for (uint32_t r = 0; r < dstHeight; ++r) {
    uint8_t* d = dst.OffsetLine(dstStart, int32_t(r));
    const uint8_t* s = src.OffsetLine(srcStart, int32_t(rows.Index()));
    RowKernel<Op, D, S>(d, s, dstWidth, srcWidth, option);
    rows.Advance();
  }
}

// Pair routine: both regions from (0, 0), cut with the scaled clip; equal clipped sizes take the
// same-size copy, others the scaled step from the regions' top-left pixels.
template <uint32_t D, uint32_t S>
inline void PairRoutine(SameFn same, ScaledFn scaled, uint8_t* dstFirstRow, DImage& dst, uint32_t dstWidth,
                        uint32_t dstHeight, const uint8_t* srcFirstRow, const DImage& src, uint32_t srcWidth,
                        uint32_t srcHeight, uint8_t option) {
  int32_t dstX = 0, dstY = 0, srcX = 0, srcY = 0;
  DimgClipScaled(dstX, dstY, dstWidth, dstHeight, dst.GetWidth(), dst.GetHeight(), srcX, srcY, srcWidth,
                 srcHeight, src.GetWidth(), src.GetHeight());
  if (dstWidth == srcWidth && dstHeight == srcHeight) {
    same(dstFirstRow, dst, dstX, dstY, srcFirstRow, src, srcX, srcY, dstWidth, dstHeight, option);
    return;
  }
  uint8_t* d = dst.OffsetLine(dstFirstRow, dstY) + size_t(dstX) * Fmt<D>::kBytes;
  const uint8_t* s = src.OffsetLine(srcFirstRow, srcY) + size_t(srcX) * Fmt<S>::kBytes;
  scaled(d, dst, dstWidth, dstHeight, s, src, srcWidth, srcHeight, option);
}

// Builds the 8 x 8 table, indexed destination * 8 + source, from Entry<D, S>::Get().
template <template <uint32_t, uint32_t> class Entry, size_t... I>
constexpr PairTable MakePairTableImpl(std::index_sequence<I...>) {
  return PairTable{{Entry<uint32_t(I / 8), uint32_t(I % 8)>::Get()...}};
}

template <template <uint32_t, uint32_t> class Entry>
constexpr PairTable MakePairTable() {
  return MakePairTableImpl<Entry>(std::make_index_sequence<64>());
}

// The pair routine of an operation with nearest-neighbour scaling (the blit and the channel
// operations).
template <template <uint32_t, uint32_t> class Op, uint32_t D, uint32_t S>
void NearestPair(uint8_t* dstFirstRow, DImage& dst, uint32_t dstWidth, uint32_t dstHeight,
                 const uint8_t* srcFirstRow, const DImage& src, uint32_t srcWidth, uint32_t srcHeight,
                 uint8_t option, uint8_t /*spare*/) {
  PairRoutine<D, S>(&SameSizeCopy<Op<D, S>, D, S>, &NearestStep<Op<D, S>, D, S>, dstFirstRow, dst, dstWidth,
                    dstHeight, srcFirstRow, src, srcWidth, srcHeight, option);
}

// Operation: formats checked before anything else, destination locked before the source and
// unlocked after it (also when the work throws). A pair without a routine of its own takes the
// fallback table's (operations that share the blit's work); with no fallback it writes nothing.
inline void Dispatch(const PairTable& table, const PairTable* fallback, DImage& dst, const DImage& src,
                     uint32_t dstWidth, uint32_t dstHeight, uint32_t srcWidth, uint32_t srcHeight,
                     uint8_t option, uint8_t spare) {
  const uint32_t dstFormat = dst.GetFormat();
  if (dstFormat >= DimgFormatCount) return;
  const uint32_t srcFormat = src.GetFormat();
  if (srcFormat >= DimgFormatCount) return;
  const uint32_t pair = dstFormat * 8 + srcFormat;
  PairFn routine = table[pair];
  if (routine == nullptr && fallback != nullptr) routine = (*fallback)[pair];

  struct Unlocker {
    const DImage& image;
    ~Unlocker() { image.Unlock(); }
  };
  uint8_t* d = dst.Lock();
  Unlocker dstLock{dst};
  const uint8_t* s = src.Lock();
  Unlocker srcLock{src};
  if (routine != nullptr) routine(d, dst, dstWidth, dstHeight, s, src, srcWidth, srcHeight, option, spare);
}

// The blit's pair routines, which the channel operations share for destinations without alpha.
extern const PairTable BltPairs;
// The blit's same-size copies, which the resampler and the reduction share for equal sizes.
extern const std::array<SameFn, 64> BltSameSize;

// The pair routine of the resampler and the reduction: the blit's same-size copy for equal
// clipped sizes, the operation's own scaled step otherwise.
template <ScaledFn Scaled, uint32_t D, uint32_t S>
void SharedCopyPair(uint8_t* dstFirstRow, DImage& dst, uint32_t dstWidth, uint32_t dstHeight,
                    const uint8_t* srcFirstRow, const DImage& src, uint32_t srcWidth, uint32_t srcHeight,
                    uint8_t option, uint8_t /*spare*/) {
  PairRoutine<D, S>(BltSameSize[D * 8 + S], Scaled, dstFirstRow, dst, dstWidth, dstHeight, srcFirstRow, src,
                    srcWidth, srcHeight, option);
}
// The two-pass resampler of each pair (index destination * 8 + source).
extern const std::array<ScaledFn, 64> ResampleTwoPass;

}  // namespace kosm::dimg
