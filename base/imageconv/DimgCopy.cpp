// The channel operations that build texture images: copy colour (alpha kept), alpha from the
// source's green, colour with a constant alpha. Only destinations with an alpha field have
// routines of their own; into the others copy colour and constant alpha are the blit and alpha
// from green writes nothing.
#include "base/imageconv/DimgKernels.h"

namespace kosm {

namespace dimg {

namespace {

template <template <uint32_t, uint32_t> class Op>
struct AlphaDestinations {
  template <uint32_t D, uint32_t S>
  struct Entry {
    static constexpr PairFn Get() {
      if constexpr (Fmt<D>::kAlpha)
        return &NearestPair<Op, D, S>;
      else
        return nullptr;
    }
  };
};

constexpr PairTable kCopyColor = MakePairTable<AlphaDestinations<CopyColorOp>::Entry>();
constexpr PairTable kCopyAlphaFromGreen = MakePairTable<AlphaDestinations<AlphaFromGreenOp>::Entry>();
constexpr PairTable kCopyConstAlpha = MakePairTable<AlphaDestinations<ConstAlphaOp>::Entry>();

}  // namespace

}  // namespace dimg

void DimgCopyColor(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight, uint32_t srcWidth,
                   uint32_t srcHeight, uint8_t option, uint8_t spare) {
  dimg::Dispatch(dimg::kCopyColor, &dimg::BltPairs, dst, src, dstWidth, dstHeight, srcWidth, srcHeight,
                 option, spare);
}

void DimgCopyAlphaFromGreen(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight,
                            uint32_t srcWidth, uint32_t srcHeight, uint8_t option, uint8_t spare) {
  dimg::Dispatch(dimg::kCopyAlphaFromGreen, nullptr, dst, src, dstWidth, dstHeight, srcWidth, srcHeight,
                 option, spare);
}

void DimgCopyConstAlpha(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight,
                        uint32_t srcWidth, uint32_t srcHeight, uint8_t option, uint8_t spare) {
  dimg::Dispatch(dimg::kCopyConstAlpha, &dimg::BltPairs, dst, src, dstWidth, dstHeight, srcWidth, srcHeight,
                 option, spare);
}

}  // namespace kosm
