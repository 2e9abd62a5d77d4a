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
void WalkPositions(uint32_t m, uint32_t n, Visit visit) {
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

std::vector<LinearTap> LinearTaps(uint32_t m, uint32_t n) {
  std::vector<LinearTap> taps(n);
  WalkPositions(m, n, [&](uint32_t k, uint32_t index, float frac) {
    // Rounding of the running sum must never reach past the last source pixel.
    const uint32_t i0 = std::min(index, m - 1);
    taps[k] = {i0, i0 + 1 < m ? i0 + 1 : i0, int32_t(frac * 65536.0f)};
  });
  return taps;
}

// a + floor((b - a) * f / 65536); the arithmetic shift floors toward minus infinity.
inline uint8_t Lerp(uint32_t a, uint32_t b, int32_t f) {
  return uint8_t(int32_t(a) + ((int32_t(b) - int32_t(a)) * f >> 16));
}

// Area tables: A[k] start index and B[k] coverage (1/256 pixel) for k = 0..n, and the full
// weight W = 256 * s. The last source pixel closes the last destination pixel with full weight.
struct AreaTable {
  std::vector<uint32_t> a;
  std::vector<uint32_t> b;
  uint32_t w = 0;
};

AreaTable MakeAreaTable(uint32_t m, uint32_t n) {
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
// which must not wrap to 0. The division by the pass's constant W is a multiplication by a
// rounded-up reciprocal, exact for every numerator below 2^32 (m * W exceeds 2^(32 + l) by at
// most W <= 2^l); larger numerators, from extreme shrink ratios, divide.
class AreaDivider {
 public:
  explicit AreaDivider(uint32_t w) : w_(w) {
    uint32_t l = 0;
    while (l < 32 && (uint64_t(1) << l) < w) ++l;
    shift_ = 32 + l;
    m_ = uint64_t((static_cast<unsigned __int128>(1) << shift_) / w) + 1;
  }
  uint8_t operator()(uint32_t sum) const {
    const uint64_t n = uint64_t(sum) << 8;
    const uint64_t q =
        n <= UINT32_MAX ? uint64_t((static_cast<unsigned __int128>(n) * m_) >> shift_) : n / w_;
    return q > 255 ? uint8_t(255) : uint8_t(q);
  }

 private:
  uint32_t w_;
  uint32_t shift_ = 32;
  uint64_t m_ = 0;
};

// Row helpers over plain arrays, so the loops see no aliasing and vectorise.
inline void WeightInto(uint32_t* __restrict sums, const uint8_t* __restrict row, size_t n, uint32_t weight) {
  for (size_t i = 0; i < n; ++i) sums[i] = (row[i] * weight) >> 8;
}

inline void AddInto(uint32_t* __restrict sums, const uint8_t* __restrict row, size_t n) {
  for (size_t i = 0; i < n; ++i) sums[i] += row[i];
}

inline void AddWeightedInto(uint32_t* __restrict sums, const uint8_t* __restrict row, size_t n,
                            uint32_t weight) {
  for (size_t i = 0; i < n; ++i) sums[i] += (row[i] * weight) >> 8;
}

inline void LerpInto(uint8_t* __restrict out, const uint8_t* __restrict a, const uint8_t* __restrict b,
                     size_t n, int32_t f) {
  for (size_t i = 0; i < n; ++i) out[i] = Lerp(a[i], b[i], f);
}

// Every pixel of a source row expanded to R,G,B,A bytes.
template <uint32_t S>
void ExpandRow(uint8_t* rgba, const uint8_t* s, uint32_t n) {
  if constexpr (S == DIMG_RGBA32) {
    std::memcpy(rgba, s, size_t(n) * kRgba);
  } else {
    for (uint32_t x = 0; x < n; ++x)
      Fmt<DIMG_RGBA32>::Pack(rgba + size_t(x) * kRgba, Fmt<S>::Expand(s + size_t(x) * Fmt<S>::kBytes));
  }
}

// A row of R,G,B,A bytes packed into the destination format.
template <uint32_t D>
void PackRow(uint8_t* d, const uint8_t* rgba, uint32_t n) {
  if constexpr (D == DIMG_RGBA32) {
    std::memcpy(d, rgba, size_t(n) * kRgba);
  } else {
    for (uint32_t x = 0; x < n; ++x)
      Fmt<D>::Pack(d + size_t(x) * Fmt<D>::kBytes, Fmt<DIMG_RGBA32>::Expand(rgba + size_t(x) * kRgba));
  }
}

// ---- Row passes (one per source format) ----

template <uint32_t S>
[[gnu::noinline]] void RowsLinear(uint8_t* tmpStart, const DImage& tmp, uint32_t dstWidth,
                                  const uint8_t* srcStart, const DImage& src, uint32_t srcWidth,
                                  uint32_t rows, const std::vector<LinearTap>& taps,
                                  std::vector<uint8_t>& scratch) {
  uint8_t* t = tmpStart;
  const uint8_t* s = srcStart;
  for (uint32_t y = 0; y < rows; ++y) {
    ExpandRow<S>(scratch.data(), s, srcWidth);
    for (uint32_t k = 0; k < dstWidth; ++k) {
      const uint8_t* p0 = scratch.data() + size_t(taps[k].i0) * kRgba;
      const uint8_t* p1 = scratch.data() + size_t(taps[k].i1) * kRgba;
      uint8_t* out = t + size_t(k) * kRgba;
      for (uint32_t c = 0; c < kRgba; ++c) out[c] = Lerp(p0[c], p1[c], taps[k].f);
    }
    if (y + 1 < rows) {
      t = tmp.NextLine(t);
      s = src.NextLine(s);
    }
  }
}

template <uint32_t S>
[[gnu::noinline]] void RowsArea(uint8_t* tmpStart, const DImage& tmp, uint32_t dstWidth,
                                const uint8_t* srcStart, const DImage& src, uint32_t srcWidth, uint32_t rows,
                                const AreaTable& table, std::vector<uint8_t>& scratch) {
  uint8_t* t = tmpStart;
  const uint8_t* s = srcStart;
  const AreaDivider divide(table.w);
  for (uint32_t y = 0; y < rows; ++y) {
    ExpandRow<S>(scratch.data(), s, srcWidth);
    const uint8_t* v = scratch.data();
    for (uint32_t k = 0; k < dstWidth; ++k) {
      const uint32_t first = table.a[k];
      const uint32_t last = table.a[k + 1];
      const uint32_t startWeight = 256 - table.b[k];
      const uint8_t* p = v + size_t(first) * kRgba;
      uint32_t sum[kRgba];
      for (uint32_t c = 0; c < kRgba; ++c) sum[c] = (p[c] * startWeight) >> 8;
      // When rounding put the start on the last pixel, that pixel is counted once.
      if (last > first) {
        for (uint32_t j = first + 1; j < last; ++j) {
          p = v + size_t(j) * kRgba;
          for (uint32_t c = 0; c < kRgba; ++c) sum[c] += p[c];
        }
        const uint32_t endWeight = table.b[k + 1];
        p = v + size_t(last) * kRgba;
        for (uint32_t c = 0; c < kRgba; ++c) sum[c] += (p[c] * endWeight) >> 8;
      }
      uint8_t* out = t + size_t(k) * kRgba;
      for (uint32_t c = 0; c < kRgba; ++c) out[c] = divide(sum[c]);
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
[[gnu::noinline]] void ColumnsLinear(uint8_t* dstStart, const DImage& dst, uint32_t dstHeight, DImage& tmp,
                                     uint8_t* tmpStart, uint32_t columns, const std::vector<LinearTap>& taps,
                                     std::vector<uint8_t>& scratch) {
  uint8_t* d = dstStart;
  for (uint32_t k = 0; k < dstHeight; ++k) {
    const LinearTap& tap = taps[k];
    const uint8_t* r0 = tmp.OffsetPixel(tmpStart, 0, int32_t(tap.i0));
    const uint8_t* r1 = tmp.OffsetPixel(tmpStart, 0, int32_t(tap.i1));
    uint8_t* out = scratch.data();
    LerpInto(out, r0, r1, size_t(columns) * kRgba, tap.f);
    PackRow<D>(d, out, columns);
    if (k + 1 < dstHeight) d = dst.NextLine(d);
  }
}

template <uint32_t D>
[[gnu::noinline]] void ColumnsArea(uint8_t* dstStart, const DImage& dst, uint32_t dstHeight, DImage& tmp,
                                   uint8_t* tmpStart, uint32_t columns, const AreaTable& table,
                                   std::vector<uint8_t>& scratch, std::vector<uint32_t>& sums) {
  uint8_t* d = dstStart;
  const size_t bytes = size_t(columns) * kRgba;
  const AreaDivider divide(table.w);
  uint32_t* acc = sums.data();
  uint8_t* out = scratch.data();
  for (uint32_t k = 0; k < dstHeight; ++k) {
    const uint32_t first = table.a[k];
    const uint32_t last = table.a[k + 1];
    WeightInto(acc, tmp.OffsetPixel(tmpStart, 0, int32_t(first)), bytes, 256 - table.b[k]);
    // When rounding put the start on the last row, that row is counted once.
    if (last > first) {
      for (uint32_t j = first + 1; j < last; ++j)
        AddInto(acc, tmp.OffsetPixel(tmpStart, 0, int32_t(j)), bytes);
      AddWeightedInto(acc, tmp.OffsetPixel(tmpStart, 0, int32_t(last)), bytes, table.b[k + 1]);
    }
    for (size_t i = 0; i < bytes; ++i) out[i] = divide(acc[i]);
    PackRow<D>(d, out, columns);
    if (k + 1 < dstHeight) d = dst.NextLine(d);
  }
}

template <uint32_t D, uint32_t S>
void TwoPass(uint8_t* dstStart, DImage& dst, uint32_t dstWidth, uint32_t dstHeight, const uint8_t* srcStart,
             const DImage& src, uint32_t srcWidth, uint32_t srcHeight, uint8_t /*option*/) {
  if (dstWidth == 0 || dstHeight == 0 || srcWidth == 0 || srcHeight == 0) return;

  // Everything is allocated before the first write, so a failure leaves the destination as it
  // was. An intermediate too large for an image is the same failure, never a write through an
  // empty buffer.
  DImage tmp;
  if (!tmp.Create(dstWidth, srcHeight, 0, DIMG_RGBA32)) throw std::bad_alloc();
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
constexpr std::array<ScaledFn, 64> MakeTwoPassTable(std::index_sequence<I...>) {
  return {{&TwoPass<uint32_t(I / 8), uint32_t(I % 8)>...}};
}

template <uint32_t D, uint32_t S>
struct ResampleEntry {
  static constexpr PairFn Get() { return &SharedCopyPair<&TwoPass<D, S>, D, S>; }
};

constexpr PairTable kResample = MakePairTable<ResampleEntry>();

}  // namespace

const std::array<ScaledFn, 64> ResampleTwoPass = MakeTwoPassTable(std::make_index_sequence<64>());

}  // namespace dimg

void DimgResample(DImage& dst, const DImage& src, uint32_t dstWidth, uint32_t dstHeight, uint32_t srcWidth,
                  uint32_t srcHeight, uint8_t option, uint8_t spare) {
  dimg::Dispatch(dimg::kResample, nullptr, dst, src, dstWidth, dstHeight, srcWidth, srcHeight, option, spare);
}

}  // namespace kosm
