// The two-pass resampler, the half-size reduction and their mip-level dispatch, checked against
// worked values and a plain reference that walks one axis at a time.
#include "base/imageconv/DimgConvert.h"
#include "base/imageconv/tests/DimgTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <vector>

using namespace dimgtest;

DIMG_TEST_TABLES()

namespace {

// ---- Reference resampler, one axis of plain integers at a time ----

std::vector<int> RefAxis(const std::vector<int>& v, uint32_t n) {
  const uint32_t m = uint32_t(v.size());
  const float s = float(m) / float(n);
  std::vector<float> p(n + 1);
  p[0] = 0.0f;
  for (uint32_t k = 1; k <= n; ++k) p[k] = p[k - 1] + s;
  std::vector<int> out(n);
  if (n >= m) {
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t i0 = uint32_t(p[k]);
      const int f = int((p[k] - float(i0)) * 65536.0f);
      if (i0 > m - 1) i0 = m - 1;
      const uint32_t i1 = i0 + 1 < m ? i0 + 1 : i0;
      const int a = v[i0], b = v[i1];
      const int prod = (b - a) * f;
      const int floored = prod >= 0 ? prod / 65536 : -((-prod + 65535) / 65536);
      out[k] = a + floored;
    }
    return out;
  }
  const int w = int(256.0f * s);
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t a0 = uint32_t(p[k]);
    const int b0 = int((p[k] - float(a0)) * 256.0f);
    uint32_t a1 = k + 1 < n ? uint32_t(p[k + 1]) : m - 1;
    const int b1 = k + 1 < n ? int((p[k + 1] - float(a1)) * 256.0f) : 256;
    if (a0 > m - 1) a0 = m - 1;
    if (a1 > m - 1) a1 = m - 1;
    long long sum = v[a0] * (256 - b0) / 256;
    if (a1 > a0) {
      for (uint32_t j = a0 + 1; j < a1; ++j) sum += v[j];
      sum += v[a1] * b1 / 256;
    }
    const long long q = 256 * sum / w;
    out[k] = int(q > 255 ? 255 : q);
  }
  return out;
}

using Picture = std::vector<Px>;  // row-major, width x height

Picture RefResample(const Picture& src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
  Picture rows(size_t(dw) * sh);
  for (uint32_t y = 0; y < sh; ++y)
    for (int c = 0; c < 4; ++c) {
      std::vector<int> line(sw);
      for (uint32_t x = 0; x < sw; ++x) line[x] = (&src[size_t(y) * sw + x].r)[c];
      const std::vector<int> out = RefAxis(line, dw);
      for (uint32_t x = 0; x < dw; ++x) (&rows[size_t(y) * dw + x].r)[c] = out[x];
    }
  Picture result(size_t(dw) * dh);
  for (uint32_t x = 0; x < dw; ++x)
    for (int c = 0; c < 4; ++c) {
      std::vector<int> column(sh);
      for (uint32_t y = 0; y < sh; ++y) column[y] = (&rows[size_t(y) * dw + x].r)[c];
      const std::vector<int> out = RefAxis(column, dh);
      for (uint32_t y = 0; y < dh; ++y) (&result[size_t(y) * dw + x].r)[c] = out[y];
    }
  return result;
}

Picture Expanded(const DImage& image) {
  Picture p;
  for (uint32_t y = 0; y < image.GetHeight(); ++y)
    for (uint32_t x = 0; x < image.GetWidth(); ++x)
      p.push_back(RefExpand(image.GetFormat(), image.GetPixelAddress(x, y)));
  return p;
}

// Packs a reference picture and compares it with the destination's pixels.
void ExpectPacked(const DImage& dst, const Picture& expected) {
  const uint32_t f = dst.GetFormat(), w = dst.GetWidth();
  for (uint32_t y = 0; y < dst.GetHeight(); ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t packed[4] = {};
      RefPack(f, packed, expected[size_t(y) * w + x]);
      ASSERT_EQ(Hex(dst.GetPixelAddress(x, y), Bpp(f)), Hex(packed, Bpp(f)))
          << "pixel " << x << "," << y << " format " << f;
    }
}

// One-channel rows through format 0 (R carries the values).
std::vector<int> ResampleRow(const std::vector<int>& values, uint32_t n) {
  DImage src, dst;
  EXPECT_TRUE(src.Create(uint32_t(values.size()), 1, 0));
  EXPECT_TRUE(dst.Create(n, 1, 0));
  for (uint32_t x = 0; x < values.size(); ++x) {
    uint8_t* p = src.GetPixelAddress(x, 0);
    p[0] = p[1] = p[2] = p[3] = uint8_t(values[x]);
  }
  kosm::DimgResample(dst, src, n, 1, uint32_t(values.size()), 1, 0, 0);
  std::vector<int> out;
  for (uint32_t x = 0; x < n; ++x) {
    const uint8_t* p = dst.GetPixelAddress(x, 0);
    EXPECT_TRUE(p[0] == p[1] && p[1] == p[2] && p[2] == p[3]);
    out.push_back(p[0]);
  }
  return out;
}

TEST(DimgResample, WorkedValues) {
  EXPECT_EQ(ResampleRow({0, 255}, 4), (std::vector<int>{0, 127, 255, 255}));
  EXPECT_EQ(ResampleRow({0, 100, 200}, 5), (std::vector<int>{0, 59, 119, 179, 200}));
  const std::vector<int> shrunk = ResampleRow({10, 20, 30, 40, 50, 60}, 3);
  EXPECT_EQ(shrunk[0], 15);
  EXPECT_EQ(shrunk[1], 35);
  EXPECT_EQ(shrunk[2], 55);
  const std::vector<int> white = ResampleRow({255, 255, 255, 255, 255}, 3);
  EXPECT_EQ(white[0], 254);
  EXPECT_EQ(white[1], 254);
  EXPECT_EQ(white[2], 255);
  // Equal sizes copy.
  EXPECT_EQ(ResampleRow({3, 1, 4, 1, 5}, 5), (std::vector<int>{3, 1, 4, 1, 5}));
}

// A uniform image shrunk at every ratio stays within two steps of its value. The last source
// pixel closes the last destination pixel with its full weight of 256, which for ratios that are
// not whole can lift the quotient a little above the value: a bright channel is then held at 255
// and never wraps to 0, and a start that rounding put on the last pixel never counts it twice.
TEST(DimgResample, AreaPassNeverWrapsOrCountsTwice) {
  for (uint32_t m = 2; m <= 160; ++m)
    for (uint32_t n = 1; n < m; ++n) {
      for (int value : {255, 200}) {
        const std::vector<int> out = ResampleRow(std::vector<int>(m, value), n);
        for (uint32_t k = 0; k < n; ++k) {
          const int high = k + 1 < n ? value : std::min(value + 2, 255);
          ASSERT_TRUE(out[k] >= value - 2 && out[k] <= high)
              << m << " -> " << n << " pixel " << k << " = " << out[k];
        }
      }
    }
}

TEST(DimgResample, NearlyEqualSizesStayInsideBothImages) {
  // Rows of exactly width x 4 bytes: a read past the last pixel or row leaves the allocation.
  const uint32_t sizes[][2] = {{435, 434}, {1000, 999}, {777, 776}, {512, 500}};
  for (const auto& s : sizes) {
    for (bool columns : {false, true}) {
      SCOPED_TRACE(testing::Message() << s[0] << " -> " << s[1] << (columns ? " columns" : " rows"));
      DImage src, dst;
      const uint32_t sw = columns ? 3 : s[0], sh = columns ? s[0] : 3;
      const uint32_t dw = columns ? 3 : s[1], dh = columns ? s[1] : 3;
      ASSERT_TRUE(src.Create(sw, sh, sw * 4, 0));
      ASSERT_TRUE(dst.Create(dw, dh, dw * 4, 0));
      for (uint32_t y = 0; y < sh; ++y)
        for (uint32_t x = 0; x < sw; ++x) {
          uint8_t* p = src.GetPixelAddress(x, y);
          p[0] = p[1] = p[2] = p[3] = 200;
        }
      // The last source pixel is bright, so counting it twice would show.
      kosm::DimgResample(dst, src, dw, dh, sw, sh, 0, 0);
      for (uint32_t y = 0; y < dh; ++y)
        for (uint32_t x = 0; x < dw; ++x) ASSERT_GE(dst.GetPixelAddress(x, y)[0], 198);
      ASSERT_LE(dst.GetPixelAddress(dw - 1, dh - 1)[0], 202);
    }
  }
}

struct SizeCase {
  uint32_t sw, sh, dw, dh;
};
const SizeCase kResampleSizes[] = {
    {3, 2, 7, 5},   // enlarge both
    {9, 7, 4, 3},   // shrink both
    {5, 8, 11, 3},  // enlarge x, shrink y
    {10, 3, 6, 9},  // shrink x, enlarge y
    {6, 5, 6, 2},   // equal width
};

// Every format pair, against the reference: expansion, both passes and packing.
TEST(DimgResample, EveryPairMatchesReference) {
  for (uint32_t df = 0; df < 8; ++df)
    for (uint32_t sf = 0; sf < 8; ++sf)
      for (const SizeCase& c : kResampleSizes) {
        SCOPED_TRACE(testing::Message()
                     << df << " <- " << sf << " " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        const bool dRev = (df + sf) % 2 == 1, sRev = (df * sf) % 3 == 1;
        auto s = MakeImage(sRev, c.sw, c.sh, sf);
        auto d = MakeImage(dRev, c.dw, c.dh, df, c.dw * Bpp(df) + 2);
        FillRandom(*s, 700 + df * 8 + sf);
        FillRandom(*d, 800);
        const std::vector<uint8_t> before = Snapshot(*d);
        kosm::DimgResample(*d, *s, c.dw, c.dh, c.sw, c.sh, 0, 0);
        ExpectPacked(*d, RefResample(Expanded(*s), c.sw, c.sh, c.dw, c.dh));
        // Row padding is never written.
        const std::vector<uint8_t> after = Snapshot(*d);
        const uint32_t pitch = d->GetPitch();
        for (size_t i = 0; i < after.size(); ++i) {
          if (i % pitch >= c.dw * Bpp(df)) {
            ASSERT_EQ(after[i], before[i]) << "padding byte " << i;
          }
        }
      }
}

// Single rows and single columns at every pair of sizes up to 40, random channels, exactly as
// the reference: positions, fractions, weights and the integer quotients.
TEST(DimgResample, RowsAndColumnsMatchReferenceAtManySizes) {
  for (uint32_t m = 1; m <= 40; ++m)
    for (uint32_t n = 1; n <= 40; ++n) {
      if (m == n) continue;
      for (bool columns : {false, true}) {
        SCOPED_TRACE(testing::Message() << m << " -> " << n << (columns ? " columns" : " rows"));
        const uint32_t sw = columns ? 1 : m, sh = columns ? m : 1;
        const uint32_t dw = columns ? 1 : n, dh = columns ? n : 1;
        auto s = MakeImage(false, sw, sh, 0);
        auto d = MakeImage(columns, dw, dh, 0);
        FillRandom(*s, m * 64 + n);
        kosm::DimgResample(*d, *s, dw, dh, sw, sh, 0, 0);
        ExpectPacked(*d, RefResample(Expanded(*s), sw, sh, dw, dh));
      }
    }
}

// Extreme shrink ratios, where 256 times an area sum no longer fits 32 bits.
TEST(DimgResample, ExtremeShrinkRatios) {
  for (uint32_t n : {1u, 2u, 3u}) {
    SCOPED_TRACE(n);
    auto s = MakeImage(false, 1, 70000, 0);
    auto d = MakeImage(false, 1, n, 0);
    FillRandom(*s, n);
    // A bright red channel: 255 x 70000 is past 2^24 for a single destination pixel.
    for (uint32_t y = 0; y < 70000; ++y) s->GetPixelAddress(0, y)[0] = uint8_t(y % 97 == 0 ? 200 : 255);
    kosm::DimgResample(*d, *s, 1, n, 1, 70000, 0, 0);
    ExpectPacked(*d, RefResample(Expanded(*s), 1, 70000, 1, n));
  }
}

TEST(DimgResample, AlphaOfSourcesWithoutAlpha) {
  // Shrunk, the constant 255 alpha is averaged like any channel; enlarged, it stays 255.
  DImage rgb, shrunk, grown;
  ASSERT_TRUE(rgb.Create(5, 1, 1));
  FillRandom(rgb, 5);
  ASSERT_TRUE(shrunk.Create(3, 1, 0));
  ASSERT_TRUE(grown.Create(9, 1, 0));
  kosm::DimgResample(shrunk, rgb, 3, 1, 5, 1, 0, 0);
  kosm::DimgResample(grown, rgb, 9, 1, 5, 1, 0, 0);
  EXPECT_EQ(shrunk.GetPixelAddress(0, 0)[3], 254);
  EXPECT_EQ(shrunk.GetPixelAddress(1, 0)[3], 254);
  for (uint32_t x = 0; x < 9; ++x) EXPECT_EQ(grown.GetPixelAddress(x, 0)[3], 255);

  // A 1555 destination sets its alpha bit exactly from 128 on: 0 and 255 enlarged 2 -> 4 give
  // 0, 127, 255, 255.
  DImage ramp, bits;
  ASSERT_TRUE(ramp.Create(2, 1, 0));
  ASSERT_TRUE(bits.Create(4, 1, 4));
  const uint8_t px[8] = {0, 0, 0, 0, 0, 0, 0, 255};
  std::copy(px, px + 8, ramp.Lock());
  kosm::DimgResample(bits, ramp, 4, 1, 2, 1, 0, 0);
  EXPECT_EQ(Word(bits.GetPixelAddress(0, 0)) >> 15, 0u);
  EXPECT_EQ(Word(bits.GetPixelAddress(1, 0)) >> 15, 0u);
  EXPECT_EQ(Word(bits.GetPixelAddress(2, 0)) >> 15, 1u);
}

TEST(DimgResample, BottomUpGivesTheSamePicture) {
  for (const SizeCase& c : kResampleSizes) {
    auto plainSrc = MakeImage(false, c.sw, c.sh, 2);
    auto reverseSrc = MakeImage(true, c.sw, c.sh, 2);
    FillRandom(*plainSrc, 77);
    for (uint32_t y = 0; y < c.sh; ++y)
      std::copy(plainSrc->GetPixelAddress(0, y), plainSrc->GetPixelAddress(0, y) + c.sw * 4,
                reverseSrc->GetPixelAddress(0, y));
    auto a = MakeImage(false, c.dw, c.dh, 0);
    auto b = MakeImage(true, c.dw, c.dh, 0);
    kosm::DimgResample(*a, *plainSrc, c.dw, c.dh, c.sw, c.sh, 0, 0);
    kosm::DimgResample(*b, *reverseSrc, c.dw, c.dh, c.sw, c.sh, 0, 0);
    for (uint32_t y = 0; y < c.dh; ++y)
      ASSERT_EQ(Hex(a->GetPixelAddress(0, y), c.dw * 4), Hex(b->GetPixelAddress(0, y), c.dw * 4));
  }
}

// An intermediate image too large to create is an allocation failure: the destination is left
// as it was and both images are unlocked.
TEST(DimgResample, IntermediateTooLargeThrowsAndLeavesDestination) {
  std::vector<std::string> log;
  SpyImage dst("dst", log), src("src", log);
  ASSERT_TRUE(dst.Create(65536, 1, 4));
  ASSERT_TRUE(src.Create(1, 16384, 6));
  FillRandom(dst, 1);
  FillRandom(src, 2);
  const std::vector<uint8_t> before = Snapshot(dst);
  EXPECT_THROW(kosm::DimgResample(dst, src, 65536, 1, 1, 16384, 0, 0), std::bad_alloc);
  EXPECT_EQ(Snapshot(dst), before);
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[4], "src Unlock");
  EXPECT_EQ(log[5], "dst Unlock");
}

// Equal sizes take the blit's same-size copy, with its exceptions.
TEST(DimgResample, EqualSizesAreTheBlitForResampleAndReduce) {
  DImage s6, d6, s4, d5;
  ASSERT_TRUE(s6.Create(2, 2, 6));
  ASSERT_TRUE(d6.Create(2, 2, 6));
  ASSERT_TRUE(s4.Create(2, 2, 4));
  ASSERT_TRUE(d5.Create(2, 2, 5));
  for (uint32_t i = 0; i < 4; ++i) {
    SetWord(s6.GetPixelAddress(i % 2, i / 2), 0xFFFF);
    SetWord(s4.GetPixelAddress(i % 2, i / 2), 0xFFFF);
  }
  kosm::DimgResample(d6, s6, 2, 2, 2, 2, 0, 0);
  kosm::DimgResample(d5, s4, 2, 2, 2, 2, 0, 0);
  EXPECT_EQ(Word(d6.Lock()), 0xFFFFu);  // bit 5 kept
  EXPECT_EQ(Word(d5.Lock()), 0x8FFFu);  // alpha nibble 8
  // Through the resampler (sizes differ) the plain rule applies.
  DImage d6b, d5b;
  ASSERT_TRUE(d6b.Create(3, 3, 6));
  ASSERT_TRUE(d5b.Create(3, 3, 5));
  kosm::DimgResample(d6b, s6, 3, 3, 2, 2, 0, 0);
  kosm::DimgResample(d5b, s4, 3, 3, 2, 2, 0, 0);
  EXPECT_EQ(Word(d6b.Lock()), 0xFFDFu);
  EXPECT_EQ(Word(d5b.Lock()), 0xFFFFu);

  // The reduction likewise: equal sizes copy, a half averages with the plain rule.
  DImage r6, r5, h6, h5;
  ASSERT_TRUE(r6.Create(2, 2, 6));
  ASSERT_TRUE(r5.Create(2, 2, 5));
  ASSERT_TRUE(h6.Create(1, 1, 6));
  ASSERT_TRUE(h5.Create(1, 1, 5));
  kosm::DimgReduce(r6, s6, 2, 2, 2, 2, 0, 0);
  kosm::DimgReduce(r5, s4, 2, 2, 2, 2, 0, 0);
  kosm::DimgReduce(h6, s6, 1, 1, 2, 2, 0, 0);
  kosm::DimgReduce(h5, s4, 1, 1, 2, 2, 0, 0);
  EXPECT_EQ(Word(r6.Lock()), 0xFFFFu);
  EXPECT_EQ(Word(r5.Lock()), 0x8FFFu);
  EXPECT_EQ(Word(h6.Lock()), 0xFFDFu);
  EXPECT_EQ(Word(h5.Lock()), 0xFFFFu);
}

// ---- Half-size reduction ----

enum class Path { Copy, Box, Columns, Rows, Resample };

Picture RefReduce(const Picture& src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, Path path) {
  if (path == Path::Resample) return RefResample(src, sw, sh, dw, dh);
  Picture out(size_t(dw) * dh);
  for (uint32_t y = 0; y < dh; ++y)
    for (uint32_t x = 0; x < dw; ++x) {
      Px& o = out[size_t(y) * dw + x];
      for (int c = 0; c < 4; ++c) {
        auto v = [&](uint32_t sx, uint32_t sy) { return (&src[size_t(sy) * sw + sx].r)[c]; };
        int value = 0;
        if (path == Path::Box)
          value = (v(2 * x, 2 * y) + v(2 * x + 1, 2 * y) + v(2 * x, 2 * y + 1) + v(2 * x + 1, 2 * y + 1)) / 4;
        else if (path == Path::Columns)
          value = (v(0, 2 * y) + v(0, 2 * y + 1)) / 2;
        else
          value = (v(2 * x, 0) + v(2 * x + 1, 0)) / 2;
        (&o.r)[c] = value;
      }
    }
  return out;
}

struct ReduceCase {
  uint32_t sw, sh, dw, dh;
  Path path;
};

TEST(DimgReduce, ChoosesTheAverageOnlyForExactHalves) {
  const ReduceCase cases[] = {
      {8, 8, 4, 4, Path::Box},      {5, 3, 2, 1, Path::Box},      {4, 1, 2, 1, Path::Rows},
      {1, 4, 1, 2, Path::Columns},  {1, 3, 1, 1, Path::Columns},  {2, 2, 1, 1, Path::Box},
      {2, 1, 1, 1, Path::Rows},     {1, 2, 1, 1, Path::Columns},  {8, 8, 4, 2, Path::Resample},
      {1, 8, 1, 3, Path::Resample}, {6, 1, 2, 1, Path::Resample}, {4, 4, 8, 8, Path::Resample},
      {8, 8, 3, 3, Path::Resample}, {5, 5, 2, 2, Path::Box},      {3, 3, 1, 1, Path::Box},
      {7, 1, 3, 1, Path::Rows},     {1, 1, 1, 1, Path::Copy},
  };
  for (const ReduceCase& c : cases) {
    for (uint32_t df : {0u, 4u, 7u})
      for (uint32_t sf : {2u, 5u, 3u}) {
        SCOPED_TRACE(testing::Message()
                     << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " " << df << " <- " << sf);
        auto s = MakeImage(sf == 5, c.sw, c.sh, sf);
        auto d = MakeImage(df == 4, c.dw, c.dh, df);
        FillRandom(*s, 900 + c.sw * 16 + c.dw);
        kosm::DimgReduce(*d, *s, c.dw, c.dh, c.sw, c.sh, 0, 0);
        if (c.path == Path::Copy) {
          uint8_t expected[4] = {};
          RefBlt(df, expected, sf, s->Lock());
          EXPECT_EQ(Hex(d->Lock(), Bpp(df)), Hex(expected, Bpp(df)));
        } else {
          ExpectPacked(*d, RefReduce(Expanded(*s), c.sw, c.sh, c.dw, c.dh, c.path));
        }
      }
  }
}

TEST(DimgReduce, EveryPairAveragesInRgba) {
  for (uint32_t df = 0; df < 8; ++df)
    for (uint32_t sf = 0; sf < 8; ++sf) {
      SCOPED_TRACE(testing::Message() << df << " <- " << sf);
      auto s = MakeImage(df % 2 == 0, 9, 6, sf);
      auto d = MakeImage(sf % 3 == 0, 4, 3, df, 4 * Bpp(df) + 1);
      FillRandom(*s, 1000 + df * 8 + sf);
      kosm::DimgReduce(*d, *s, 4, 3, 9, 6, 0, 0);
      ExpectPacked(*d, RefReduce(Expanded(*s), 9, 6, 4, 3, Path::Box));
    }
}

TEST(DimgReduce, WorkedValues) {
  auto grey = [](std::vector<int> values, uint32_t w, uint32_t h, uint32_t dw, uint32_t dh) {
    DImage s, d;
    EXPECT_TRUE(s.Create(w, h, 0));
    EXPECT_TRUE(d.Create(dw, dh, 0));
    for (uint32_t i = 0; i < values.size(); ++i) {
      uint8_t* p = s.GetPixelAddress(i % w, i / w);
      p[0] = p[1] = p[2] = p[3] = uint8_t(values[i]);
    }
    kosm::DimgReduce(d, s, dw, dh, w, h, 0, 0);
    std::vector<int> out;
    for (uint32_t y = 0; y < dh; ++y)
      for (uint32_t x = 0; x < dw; ++x) out.push_back(d.GetPixelAddress(x, y)[0]);
    return out;
  };
  EXPECT_EQ(grey({1, 2, 2, 2}, 2, 2, 1, 1), (std::vector<int>{1}));
  EXPECT_EQ(grey({255, 255, 255, 254}, 2, 2, 1, 1), (std::vector<int>{254}));
  EXPECT_EQ(grey({10, 21, 10, 21, 10, 21, 10, 21}, 8, 1, 4, 1), (std::vector<int>{15, 15, 15, 15}));
  EXPECT_EQ(grey({10, 21, 0, 0, 0, 0, 0, 0}, 1, 8, 1, 4), (std::vector<int>{15, 0, 0, 0}));
  // Odd sizes leave the last column and row out: make them extreme.
  std::vector<int> five(25, 255);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) five[y * 5 + x] = int(10 * y + x);
  EXPECT_EQ(grey(five, 5, 5, 2, 2), (std::vector<int>{(0 + 1 + 10 + 11) / 4, (2 + 3 + 12 + 13) / 4,
                                                      (20 + 21 + 30 + 31) / 4, (22 + 23 + 32 + 33) / 4}));
  EXPECT_EQ(grey({4, 8, 255, 12, 16, 255, 255, 255, 255}, 3, 3, 1, 1), (std::vector<int>{10}));

  // 1555: a block is opaque from three opaque pixels on (alpha 191); a pair needs both.
  auto opaque = [](std::vector<uint32_t> words, uint32_t w, uint32_t h) {
    DImage s, d;
    EXPECT_TRUE(s.Create(w, h, 4));
    EXPECT_TRUE(d.Create(w / 2 ? w / 2 : 1, h / 2 ? h / 2 : 1, 4));
    for (uint32_t i = 0; i < words.size(); ++i) SetWord(s.GetPixelAddress(i % w, i / w), words[i]);
    kosm::DimgReduce(d, s, d.GetWidth(), d.GetHeight(), w, h, 0, 0);
    return Word(d.Lock()) >> 15;
  };
  EXPECT_EQ(opaque({0x8000, 0x8000, 0x8000, 0x0000}, 2, 2), 1u);
  EXPECT_EQ(opaque({0x8000, 0x8000, 0x0000, 0x0000}, 2, 2), 0u);
  EXPECT_EQ(opaque({0x8000, 0x8000}, 2, 1), 1u);
  EXPECT_EQ(opaque({0x8000, 0x0000}, 2, 1), 0u);

  // White 565 loses bit 5; a uniform Y 16 block comes back as Y 15.
  DImage w565, r565, y7, r7;
  ASSERT_TRUE(w565.Create(2, 2, 6));
  ASSERT_TRUE(r565.Create(1, 1, 6));
  ASSERT_TRUE(y7.Create(2, 2, 7));
  ASSERT_TRUE(r7.Create(1, 1, 7));
  for (uint32_t i = 0; i < 4; ++i) {
    SetWord(w565.GetPixelAddress(i % 2, i / 2), 0xFFFF);
    uint8_t* p = y7.GetPixelAddress(i % 2, i / 2);
    p[0] = 16, p[1] = 128, p[2] = 128;
  }
  kosm::DimgReduce(r565, w565, 1, 1, 2, 2, 0, 0);
  kosm::DimgReduce(r7, y7, 1, 1, 2, 2, 0, 0);
  EXPECT_EQ(Word(r565.Lock()), 0xFFDFu);
  EXPECT_EQ(Hex(r7.Lock(), 3), "0F 80 80");

  // A source without alpha into a format with alpha: opaque.
  DImage rgb, rgba;
  ASSERT_TRUE(rgb.Create(4, 4, 3));
  ASSERT_TRUE(rgba.Create(2, 2, 0));
  FillRandom(rgb, 8);
  kosm::DimgReduce(rgba, rgb, 2, 2, 4, 4, 0, 0);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(rgba.GetPixelAddress(i % 2, i / 2)[3], 255);
}

// A whole mip chain as the texture upload builds it: each level from the one above, all by the
// averaging paths (a non-square image ends in single rows).
TEST(DimgReduce, FullMipChain) {
  uint32_t w = 256, h = 32;
  auto level = MakeImage(false, w, h, 2);
  FillRandom(*level, 123);
  while (w > 1 || h > 1) {
    const uint32_t nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
    SCOPED_TRACE(testing::Message() << w << "x" << h << " -> " << nw << "x" << nh);
    auto next = MakeImage(true, nw, nh, 2);
    kosm::DimgReduce(*next, *level, nw, nh, w, h, 0, 0);
    const Path path = (w == 1) ? Path::Columns : (h == 1) ? Path::Rows : Path::Box;
    ExpectPacked(*next, RefReduce(Expanded(*level), w, h, nw, nh, path));
    level = std::move(next);
    w = nw, h = nh;
  }
}

}  // namespace
