// The blit and the three channel operations: per pair, a same-size copy (block kernel) and a
// nearest-neighbour scaled step (row kernel).
#include "base/imageconv/DimgKernels.h"

namespace kosm {

namespace dimg {

namespace {

template <template <uint32_t, uint32_t> class Op>
struct NearestFamily {
    template <uint32_t D, uint32_t S>
    struct Entry {
        static void Run(uint8_t* dstFirstRow, DImage& dst, uint32_t dstWidth, uint32_t dstHeight,
                        const uint8_t* srcFirstRow, const DImage& src, uint32_t srcWidth, uint32_t srcHeight,
                        uint8_t option, uint8_t spare)
        {
            PairRoutine<&SameSizeCopy<Op<D, S>, D, S>, &NearestStep<Op<D, S>, D, S>, D, S>(
                dstFirstRow, dst, dstWidth, dstHeight, srcFirstRow, src, srcWidth, srcHeight, option, spare);
        }
    };
};

constexpr PairTable kBlt = MakePairTable<NearestFamily<BltOp>::Entry>();
constexpr PairTable kCopyColor = MakePairTable<NearestFamily<CopyColorOp>::Entry>();
constexpr PairTable kCopyAlphaFromGreen = MakePairTable<NearestFamily<AlphaFromGreenOp>::Entry>();
constexpr PairTable kCopyConstAlpha = MakePairTable<NearestFamily<ConstAlphaOp>::Entry>();

} // namespace

} // namespace dimg

void DimgBlt(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight, uint32_t srcWidth,
             uint32_t srcHeight, uint8_t option, uint8_t spare)
{
    dimg::Dispatch(dimg::kBlt, dst, src, dstWidth, dstHeight, srcWidth, srcHeight, option, spare);
}

void DimgCopyColor(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight, uint32_t srcWidth,
                   uint32_t srcHeight, uint8_t option, uint8_t spare)
{
    dimg::Dispatch(dimg::kCopyColor, dst, src, dstWidth, dstHeight, srcWidth, srcHeight, option, spare);
}

void DimgCopyAlphaFromGreen(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight,
                            uint32_t srcWidth, uint32_t srcHeight, uint8_t option, uint8_t spare)
{
    dimg::Dispatch(dimg::kCopyAlphaFromGreen, dst, src, dstWidth, dstHeight, srcWidth, srcHeight, option, spare);
}

void DimgCopyConstAlpha(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight, uint32_t srcWidth,
                        uint32_t srcHeight, uint8_t option, uint8_t spare)
{
    dimg::Dispatch(dimg::kCopyConstAlpha, dst, src, dstWidth, dstHeight, srcWidth, srcHeight, option, spare);
}

} // namespace kosm
