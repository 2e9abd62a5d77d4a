// The blit: per pair, a same-size copy (block kernel) and a nearest-neighbour scaled step.
#include "base/imageconv/DimgKernels.h"

namespace kosm {

namespace dimg {

namespace {

template <uint32_t D, uint32_t S>
struct BltEntry {
  static constexpr PairFn Get() { return &NearestPair<BltOp, D, S>; }
};

template <size_t... I>
constexpr std::array<SameFn, 64> MakeSameSizeTable(std::index_sequence<I...>) {
  return {{&SameSizeCopy<BltOp<uint32_t(I / 8), uint32_t(I % 8)>, uint32_t(I / 8), uint32_t(I % 8)>...}};
}

}  // namespace

constexpr PairTable BltPairs = MakePairTable<BltEntry>();
constexpr std::array<SameFn, 64> BltSameSize = MakeSameSizeTable(std::make_index_sequence<64>());

}  // namespace dimg

void DimgBlt(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight, uint32_t srcWidth,
             uint32_t srcHeight, uint8_t option, uint8_t spare) {
  dimg::Dispatch(dimg::BltPairs, nullptr, dst, src, dstWidth, dstHeight, srcWidth, srcHeight, option, spare);
}

}  // namespace kosm
