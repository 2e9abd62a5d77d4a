// The two-pass resampler: a row pass scales every source row into a temporary R,G,B,A image of
// the destination's width and the source's height, then a column pass scales it vertically into
// the destination. Per axis: linear interpolation with a 16-bit fraction when enlarging (or
// keeping the size), an area average with 8-bit coverage weights when shrinking. Positions are
// single-precision sums of the step m / n, edge-aligned.
#include "base/imageconv/DimgKernels.h"

#include <algorithm>
#include <new>
#include <vector>

namespace kosm {

namespace dimg {

namespace {

constexpr uint32_t kRgba = 4;

// Visits every destination position k of an axis with m source and n destination items: the
// index of p(k) (truncated) and its fraction. p(k + 1) = p(k) + s, each sum in single precision.
template <class Visit>
void WalkPositions(uint32_t m, uint32_t n, Visit visit)
{
    const float step = float(m) / float(n);
    float p = 0.0f;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t index = uint32_t(p);
        visit(k, index, p - float(index));
        p = p + step;
    }
}

// Linear taps: pixels i0 and i1 (the last one repeated at the far edge) and a 16-bit fraction.
struct LinearTap {
    uint32_t i0, i1;
    int32_t f;
};

std::vector<LinearTap> LinearTaps(uint32_t m, uint32_t n)
{
    std::vector<LinearTap> taps(n);
    WalkPositions(m, n, [&](uint32_t k, uint32_t index, float frac) {
        // Rounding of the running sum must never reach past the last source pixel.
        const uint32_t i0 = std::min(index, m - 1);
        taps[k] = {i0, i0 + 1 < m ? i0 + 1 : i0, int32_t(frac * 65536.0f)};
    });
    return taps;
}

// a + floor((b - a) * f / 65536); the arithmetic shift floors toward minus infinity.
inline uint8_t Lerp(uint32_t a, uint32_t b, int32_t f)
{
    return uint8_t(int32_t(a) + ((int32_t(b) - int32_t(a)) * f >> 16));
}

// Area tables: A[k] start index and B[k] coverage (1/256 pixel) for k = 0..n, and the full
// weight W = 256 * s. The last source pixel closes the last destination pixel with full weight.
struct AreaTable {
    std::vector<uint32_t> a;
    std::vector<uint32_t> b;
    uint32_t w = 0;
};

AreaTable MakeAreaTable(uint32_t m, uint32_t n)
{
    AreaTable t;
    t.a.resize(size_t(n) + 1);
    t.b.resize(size_t(n) + 1);
    WalkPositions(m, n, [&](uint32_t k, uint32_t index, float frac) {
        t.a[k] = std::min(index, m - 1);
        t.b[k] = uint32_t(frac * 256.0f);
    });
    t.a[n] = m - 1;
    t.b[n] = 256;
    t.w = uint32_t(256.0f * (float(m) / float(n)));
    return t;
}

// floor(256 * sum / W), limited to 255: a full last weight can push a bright pixel to 256,
// which must not wrap to 0. The quotient is taken in double precision, which is exact here: for
// a numerator below 2^53 the correctly rounded quotient cannot reach the next integer, so the
// truncation equals the integer division (and runs several times faster).
inline uint8_t AreaResult(uint32_t sum, double w)
{
    const double q = double(uint64_t(sum) << 8) / w;
    return q >= 255.0 ? uint8_t(255) : uint8_t(q);
}

// Every pixel of a source row expanded to R,G,B,A bytes.
template <uint32_t S>
void ExpandRow(uint8_t* rgba, const uint8_t* s, uint32_t n)
{
    if constexpr (S == DIMG_RGBA32) {
        std::memcpy(rgba, s, size_t(n) * kRgba);
    } else {
        for (uint32_t x = 0; x < n; ++x)
            Fmt<DIMG_RGBA32>::Pack(rgba + size_t(x) * kRgba, Fmt<S>::Expand(s + size_t(x) * Fmt<S>::kBytes));
    }
}

// A row of R,G,B,A bytes packed into the destination format.
template <uint32_t D>
void PackRow(uint8_t* d, const uint8_t* rgba, uint32_t n)
{
    if constexpr (D == DIMG_RGBA32) {
        std::memcpy(d, rgba, size_t(n) * kRgba);
    } else {
        for (uint32_t x = 0; x < n; ++x)
            Fmt<D>::Pack(d + size_t(x) * Fmt<D>::kBytes, Fmt<DIMG_RGBA32>::Expand(rgba + size_t(x) * kRgba));
    }
}

// ---- Row passes (one per source format) ----

template <uint32_t S>
[[gnu::noinline]] void RowsLinear(uint8_t* tmpStart, const DImage& tmp, uint32_t dstWidth, const uint8_t* srcStart, const DImage& src,
                uint32_t srcWidth, uint32_t rows, const std::vector<LinearTap>& taps, std::vector<uint8_t>& scratch)
{
    uint8_t* t = tmpStart;
    const uint8_t* s = srcStart;
    for (uint32_t y = 0; y < rows; ++y) {
        ExpandRow<S>(scratch.data(), s, srcWidth);
        for (uint32_t k = 0; k < dstWidth; ++k) {
            const uint8_t* p0 = scratch.data() + size_t(taps[k].i0) * kRgba;
            const uint8_t* p1 = scratch.data() + size_t(taps[k].i1) * kRgba;
            uint8_t* out = t + size_t(k) * kRgba;
            for (uint32_t c = 0; c < kRgba; ++c)
                out[c] = Lerp(p0[c], p1[c], taps[k].f);
        }
        if (y + 1 < rows) {
            t = tmp.NextLine(t);
            s = src.NextLine(s);
        }
    }
}

template <uint32_t S>
[[gnu::noinline]] void RowsArea(uint8_t* tmpStart, const DImage& tmp, uint32_t dstWidth, const uint8_t* srcStart, const DImage& src,
              uint32_t srcWidth, uint32_t rows, const AreaTable& table, std::vector<uint8_t>& scratch)
{
    uint8_t* t = tmpStart;
    const uint8_t* s = srcStart;
    const double weight = table.w;
    for (uint32_t y = 0; y < rows; ++y) {
        ExpandRow<S>(scratch.data(), s, srcWidth);
        const uint8_t* v = scratch.data();
        for (uint32_t k = 0; k < dstWidth; ++k) {
            const uint32_t first = table.a[k];
            const uint32_t last = table.a[k + 1];
            const uint32_t startWeight = 256 - table.b[k];
            uint8_t* out = t + size_t(k) * kRgba;
            for (uint32_t c = 0; c < kRgba; ++c) {
                uint32_t sum = (v[size_t(first) * kRgba + c] * startWeight) >> 8;
                // When rounding put the start on the last pixel, that pixel is counted once.
                if (last > first) {
                    for (uint32_t j = first + 1; j < last; ++j)
                        sum += v[size_t(j) * kRgba + c];
                    sum += (v[size_t(last) * kRgba + c] * table.b[k + 1]) >> 8;
                }
                out[c] = AreaResult(sum, weight);
            }
        }
        if (y + 1 < rows) {
            t = tmp.NextLine(t);
            s = src.NextLine(s);
        }
    }
}

// ---- Column passes (one per destination format); computed a destination row at a time, which
// gives every column the same values as walking the columns one by one. ----

template <uint32_t D>
[[gnu::noinline]] void ColumnsLinear(uint8_t* dstStart, const DImage& dst, uint32_t dstHeight, DImage& tmp, uint8_t* tmpStart,
                   uint32_t columns, const std::vector<LinearTap>& taps, std::vector<uint8_t>& scratch)
{
    uint8_t* d = dstStart;
    for (uint32_t k = 0; k < dstHeight; ++k) {
        const LinearTap& tap = taps[k];
        const uint8_t* r0 = tmp.OffsetPixel(tmpStart, 0, int32_t(tap.i0));
        const uint8_t* r1 = tmp.OffsetPixel(tmpStart, 0, int32_t(tap.i1));
        uint8_t* out = scratch.data();
        const size_t bytes = size_t(columns) * kRgba;
        for (size_t i = 0; i < bytes; ++i)
            out[i] = Lerp(r0[i], r1[i], tap.f);
        PackRow<D>(d, out, columns);
        if (k + 1 < dstHeight)
            d = dst.NextLine(d);
    }
}

template <uint32_t D>
[[gnu::noinline]] void ColumnsArea(uint8_t* dstStart, const DImage& dst, uint32_t dstHeight, DImage& tmp, uint8_t* tmpStart,
                 uint32_t columns, const AreaTable& table, std::vector<uint8_t>& scratch, std::vector<uint32_t>& sums)
{
    uint8_t* d = dstStart;
    const size_t bytes = size_t(columns) * kRgba;
    const double weight = table.w;
    for (uint32_t k = 0; k < dstHeight; ++k) {
        const uint32_t first = table.a[k];
        const uint32_t last = table.a[k + 1];
        const uint32_t startWeight = 256 - table.b[k];
        const uint8_t* row = tmp.OffsetPixel(tmpStart, 0, int32_t(first));
        for (size_t i = 0; i < bytes; ++i)
            sums[i] = (row[i] * startWeight) >> 8;
        if (last > first) {
            for (uint32_t j = first + 1; j < last; ++j) {
                row = tmp.OffsetPixel(tmpStart, 0, int32_t(j));
                for (size_t i = 0; i < bytes; ++i)
                    sums[i] += row[i];
            }
            const uint32_t endWeight = table.b[k + 1];
            row = tmp.OffsetPixel(tmpStart, 0, int32_t(last));
            for (size_t i = 0; i < bytes; ++i)
                sums[i] += (row[i] * endWeight) >> 8;
        }
        uint8_t* out = scratch.data();
        for (size_t i = 0; i < bytes; ++i)
            out[i] = AreaResult(sums[i], weight);
        PackRow<D>(d, out, columns);
        if (k + 1 < dstHeight)
            d = dst.NextLine(d);
    }
}

template <uint32_t D, uint32_t S>
void TwoPass(uint8_t* dstStart, DImage& dst, uint32_t dstWidth, uint32_t dstHeight, const uint8_t* srcStart,
             const DImage& src, uint32_t srcWidth, uint32_t srcHeight, uint8_t /*option*/)
{
    if (dstWidth == 0 || dstHeight == 0 || srcWidth == 0 || srcHeight == 0)
        return;

    // Everything is allocated before the first write, so a failure leaves the destination as it
    // was. An intermediate too large for an image is the same failure, never a write through an
    // empty buffer.
    DImage tmp;
    if (!tmp.Create(dstWidth, srcHeight, 0, DIMG_RGBA32))
        throw std::bad_alloc();
    const bool shrinkRows = dstWidth < srcWidth;
    const bool shrinkColumns = dstHeight < srcHeight;
    std::vector<LinearTap> rowTaps, columnTaps;
    AreaTable rowTable, columnTable;
    if (shrinkRows)
        rowTable = MakeAreaTable(srcWidth, dstWidth);
    else
        rowTaps = LinearTaps(srcWidth, dstWidth);
    if (shrinkColumns)
        columnTable = MakeAreaTable(srcHeight, dstHeight);
    else
        columnTaps = LinearTaps(srcHeight, dstHeight);
    std::vector<uint8_t> scratch(size_t(std::max(srcWidth, dstWidth)) * kRgba);
    std::vector<uint32_t> sums(shrinkColumns ? size_t(dstWidth) * kRgba : 0);

    uint8_t* tmpStart = tmp.Lock();
    if (shrinkRows)
        RowsArea<S>(tmpStart, tmp, dstWidth, srcStart, src, srcWidth, srcHeight, rowTable, scratch);
    else
        RowsLinear<S>(tmpStart, tmp, dstWidth, srcStart, src, srcWidth, srcHeight, rowTaps, scratch);
    if (shrinkColumns)
        ColumnsArea<D>(dstStart, dst, dstHeight, tmp, tmpStart, dstWidth, columnTable, scratch, sums);
    else
        ColumnsLinear<D>(dstStart, dst, dstHeight, tmp, tmpStart, dstWidth, columnTaps, scratch);
    tmp.Unlock();
}

template <size_t... I>
constexpr std::array<ScaledFn, 64> MakeTwoPassTable(std::index_sequence<I...>)
{
    return {{&TwoPass<uint32_t(I / 8), uint32_t(I % 8)>...}};
}

template <uint32_t D, uint32_t S>
struct ResampleEntry {
    static constexpr PairFn Get() { return &SharedCopyPair<&TwoPass<D, S>, D, S>; }
};

constexpr PairTable kResample = MakePairTable<ResampleEntry>();

} // namespace

const std::array<ScaledFn, 64> ResampleTwoPass = MakeTwoPassTable(std::make_index_sequence<64>());

} // namespace dimg

void DimgResample(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight, uint32_t srcWidth,
                  uint32_t srcHeight, uint8_t option, uint8_t spare)
{
    dimg::Dispatch(dimg::kResample, nullptr, dst, src, dstWidth, dstHeight, srcWidth, srcHeight, option, spare);
}

} // namespace kosm
