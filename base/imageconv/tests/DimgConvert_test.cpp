// Per-pixel results of the blit and the three channel operations for every format pair, checked
// against the independent reference in DimgTestUtil.h, on top-down and bottom-up images with
// padded rows.
#include "base/imageconv/DimgConvert.h"
#include "base/imageconv/tests/DimgTestUtil.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dimgtest;

DIMG_TEST_TABLES()

namespace {

// The four operations are iterated by the all-pair tests.
const Op kOps[] = {Op::Blt, Op::CopyColor, Op::AlphaFromGreen, Op::ConstAlpha};

// The name labels failures in traces; any value other than the first three is reported as
// ConstAlpha.
const char* OpName(Op op) {
  switch (op) {
    case Op::Blt:
      return "Blt";
    case Op::CopyColor:
      return "CopyColor";
    case Op::AlphaFromGreen:
      return "AlphaFromGreen";
    default:
      return "ConstAlpha";
  }
}

// Offset of logical pixel (x, y), computed without the library's addressing.
size_t At(bool reverse, uint32_t height, uint32_t pitch, uint32_t bpp, uint32_t x, uint32_t y) {
  // A bottom-up image stores logical row y at stored row height - 1 - y, so with a height of 5,
  // row 0 sits at row 4.
  return size_t(reverse ? height - 1 - y : y) * pitch + size_t(x) * bpp;
}

// One pixel through an operation: 1 x 1 images.
std::vector<uint8_t> One(Op op, uint32_t sf, std::vector<uint8_t> src, uint32_t df,
                         std::vector<uint8_t> dstInit, uint8_t option = 0) {
  // Both images are 1 x 1 with a computed pitch. dstInit is resized to one pixel, so any bytes
  // that the channel operations keep have known values.
  DImage s, d;
  EXPECT_TRUE(s.Create(1, 1, sf));
  EXPECT_TRUE(d.Create(1, 1, df));
  std::copy(src.begin(), src.end(), s.Lock());
  dstInit.resize(Bpp(df));
  std::copy(dstInit.begin(), dstInit.end(), d.Lock());
  // The destination and the source are both 1 x 1, so no scaling takes place.
  RunOp(op, d, s, 1, 1, 1, 1, option);
  return std::vector<uint8_t>(d.Lock(), d.Lock() + Bpp(df));
}

// An example gives the source format and bytes, the destination format, and the bytes expected
// after the blit.
struct Example {
  uint32_t sf;
  std::vector<uint8_t> src;
  uint32_t df;
  std::vector<uint8_t> expected;
};

TEST(DimgBltPixel, WorkedExamples) {
  // 16-bit pixels are little-endian words. The 565 green field loses its lowest bit on the way to
  // 8 bits, so 63 becomes 0xF8, 1 becomes 0 and 2 becomes 0x08, and the reverse direction writes a
  // green of 0x07 as 0. For format 0 to 1555, 200, 100 and 50 become the fields 25, 12 and 6, and
  // alpha sets the top bit only from 128 upward.
  const Example examples[] = {
      {6, {0xFF, 0xFF}, 0, {0xF8, 0xF8, 0xF8, 0xFF}},
      {6, {0xE0, 0x07}, 0, {0x00, 0xF8, 0x00, 0xFF}},  // green field 63
      {6, {0x20, 0x00}, 0, {0x00, 0x00, 0x00, 0xFF}},  // green field 1
      {6, {0x40, 0x00}, 0, {0x00, 0x08, 0x00, 0xFF}},
      {0, {0xFF, 0xFF, 0xFF, 0xFF}, 6, {0xDF, 0xFF}},
      {0, {0x00, 0x08, 0x00, 0x00}, 6, {0x40, 0x00}},
      {0, {0x00, 0x07, 0x00, 0x00}, 6, {0x00, 0x00}},
      {5, {0xFF, 0xFF}, 0, {0xF0, 0xF0, 0xF0, 0xF0}},
      {0, {0xFF, 0xFF, 0xFF, 0xFF}, 5, {0xFF, 0xFF}},
      {4, {0x00, 0x80}, 0, {0x00, 0x00, 0x00, 0xFF}},
      {4, {0xFF, 0x7F}, 0, {0xF8, 0xF8, 0xF8, 0x00}},
      {0, {200, 100, 50, 127}, 4, {0x86, 0x65}},
      {0, {200, 100, 50, 128}, 4, {0x86, 0xE5}},
      {4, {0xFF, 0xFF}, 5, {0xFF, 0x8F}},  // alpha nibble 8, not 15
      {4, {0x00, 0x80}, 5, {0x00, 0x80}},
      {6, {0x20, 0x00}, 6, {0x20, 0x00}},  // 565 to 565 keeps bit 5
      {0, {255, 0, 0, 9}, 7, {76, 255, 84}},
      {0, {255, 255, 255, 0}, 7, {255, 128, 128}},
      {0, {0, 0, 0, 0}, 7, {0, 128, 128}},
      {7, {16, 32, 48}, 0, {0x00, 0x70, 0x00, 0xFF}},
      {7, {0, 255, 3}, 7, {53, 217, 97}},  // 7 to 7 goes through R, G, B
      {7, {9, 128, 128}, 7, {8, 128, 128}},
      {7, {100, 128, 128}, 7, {100, 128, 128}},
      {1, {1, 2, 3}, 2, {3, 2, 1, 0xFF}},
      {0, {1, 2, 3, 4}, 3, {3, 2, 1}},
      {0, {1, 2, 3, 4}, 2, {3, 2, 1, 4}},
      {3, {1, 2, 3}, 1, {3, 2, 1}},
  };
  // Formats 7 to 7 pass through R, G, B, so Y 9 comes back as 8. Formats 0 and 1 share a byte
  // order, as do 2 and 3, and going across the pairs swaps the first and third bytes.
  for (const Example& e : examples) {
    SCOPED_TRACE(testing::Message() << e.sf << " -> " << e.df << " from "
                                    << Hex(e.src.data(), uint32_t(e.src.size())));
    // No destination bytes are preset, since a blit writes the whole pixel.
    EXPECT_EQ(One(Op::Blt, e.sf, e.src, e.df, {}), e.expected);
  }
}

TEST(DimgChannelPixel, WorkedExamples) {
  // Alpha from green: only the alpha field changes.
  EXPECT_EQ(One(Op::AlphaFromGreen, 0, {0x13, 0x1E, 0x29, 0x34}, 2, {1, 2, 3, 4}),
            (std::vector<uint8_t>{1, 2, 3, 0x1E}));
  // The 565 word 0x1E13 has a green field of 48. Reduced to 5 bits that is 24, which shifted left
  // by 3 gives the alpha byte 0xC0.
  EXPECT_EQ(One(Op::AlphaFromGreen, 6, {0x13, 0x1E}, 0, {1, 2, 3, 4}), (std::vector<uint8_t>{1, 2, 3, 0xC0}));
  // Only the top bit of 0xC0 reaches 1555, so the word 0x1234 becomes 0x9234.
  EXPECT_EQ(One(Op::AlphaFromGreen, 6, {0x13, 0x1E}, 4, {0x34, 0x12}), (std::vector<uint8_t>{0x34, 0x92}));
  // The top nibble of 0xC0 replaces the 4444 alpha nibble, so 0x1234 becomes 0xC234.
  EXPECT_EQ(One(Op::AlphaFromGreen, 6, {0x13, 0x1E}, 5, {0x34, 0x12}), (std::vector<uint8_t>{0x34, 0xC2}));
  // g8 is the 8-bit green expected from the source pixel.
  struct Green {
    uint32_t sf;
    std::vector<uint8_t> src;
    uint8_t g8;
  };
  // The 1555 word 0x1E13 has a 5-bit green of 16, giving 0x80. The 4444 word 0x1E13 has a green
  // nibble of 1, giving 0x10. The Y, Cr, Cb pixel gives the same green as DimgYCrCbToG, 0x70.
  const Green greens[] = {
      {6, {0xE0, 0x07}, 0xF8}, {6, {0x13, 0x1E}, 0xC0},    {6, {0x33, 0x1E}, 0xC0}, {4, {0xE0, 0x03}, 0xF8},
      {4, {0x13, 0x1E}, 0x80}, {5, {0xF0, 0x00}, 0xF0},    {5, {0x13, 0x1E}, 0x10}, {1, {9, 0x42, 7}, 0x42},
      {3, {9, 0x42, 7}, 0x42}, {2, {9, 0x42, 7, 1}, 0x42}, {7, {16, 32, 48}, 0x70},
  };
  for (const Green& g : greens) {
    SCOPED_TRACE(testing::Message() << "source format " << g.sf);
    // In format 0 the alpha is byte 3, and it receives the full green.
    EXPECT_EQ(One(Op::AlphaFromGreen, g.sf, g.src, 0, {0, 0, 0, 0})[3], g.g8);
    const std::vector<uint8_t> w4 = One(Op::AlphaFromGreen, g.sf, g.src, 4, {0xFF, 0x7F});
    // The destination starts at 0x7FFF, so only the top bit can change, and it follows the top bit
    // of g8.
    EXPECT_EQ(Word(w4.data()), 0x7FFFu | (g.g8 & 0x80 ? 0x8000u : 0u));
    const std::vector<uint8_t> w5 = One(Op::AlphaFromGreen, g.sf, g.src, 5, {0xFF, 0x0F});
    // The destination starts at 0x0FFF, so only the top nibble changes, to g8 >> 4.
    EXPECT_EQ(Word(w5.data()), 0x0FFFu | (uint32_t(g.g8 >> 4) << 12));
  }

  // Constant alpha: the top bit into 1555, the top nibble into 4444.
  struct Const {
    uint8_t option;
    uint32_t a1, a4;
  };
  // Only the top bit or top nibble of the option is used, so 0x10 gives nibble 1 and 0x0F gives 0.
  const Const consts[] = {{0x80, 1, 8}, {0xFF, 1, 15}, {0x7F, 0, 7},
                          {0x00, 0, 0}, {0x10, 0, 1},  {0x0F, 0, 0}};
  for (const Const& c : consts) {
    // The source alpha of 0x55 plays no part; only the option byte sets the alpha.
    EXPECT_EQ(Word(One(Op::ConstAlpha, 0, {0, 0, 0, 0x55}, 4, {}, c.option).data()) >> 15, c.a1);
    EXPECT_EQ(Word(One(Op::ConstAlpha, 0, {0, 0, 0, 0x55}, 5, {}, c.option).data()) >> 12, c.a4);
  }
  // 1555 to 4444 through constant alpha: the option byte, not the blit's alpha nibble 8.
  EXPECT_EQ(One(Op::ConstAlpha, 4, {0xFF, 0xFF}, 5, {}, 255), (std::vector<uint8_t>{0xFF, 0xFF}));
  // Formats 3 and 2 share a byte order, so the colour bytes are copied as they are and alpha is
  // taken from the option.
  EXPECT_EQ(One(Op::ConstAlpha, 3, {1, 2, 3}, 2, {9, 9, 9, 9}, 255), (std::vector<uint8_t>{1, 2, 3, 255}));
  // Copy colour keeps the destination's alpha field.
  EXPECT_EQ(One(Op::CopyColor, 1, {1, 2, 3}, 0, {9, 9, 9, 0x5A}), (std::vector<uint8_t>{1, 2, 3, 0x5A}));
  // Going from format 0 to format 2 swaps the first and third bytes, and the destination's alpha
  // byte 0x5A is kept.
  EXPECT_EQ(One(Op::CopyColor, 0, {1, 2, 3, 4}, 2, {9, 9, 9, 0x5A}), (std::vector<uint8_t>{3, 2, 1, 0x5A}));
  // The colour nibbles become 0xFFF, and the destination's alpha nibble 3 is kept, giving 0x3FFF.
  EXPECT_EQ(One(Op::CopyColor, 4, {0xFF, 0xFF}, 5, {0x00, 0x30}), (std::vector<uint8_t>{0xFF, 0x3F}));
  // The colours become full 5-bit fields, and the destination's clear alpha bit is kept, giving
  // 0x7FFF.
  EXPECT_EQ(One(Op::CopyColor, 0, {255, 255, 255, 255}, 4, {0x00, 0x00}), (std::vector<uint8_t>{0xFF, 0x7F}));
}

// Each flag makes MakeImage build the image bottom-up.
struct Orientation {
  bool dstReverse, srcReverse;
};
const Orientation kOrientations[] = {{false, false}, {true, false}, {false, true}, {true, true}};

// Every operation, every pair, same sizes: each pixel is the reference result; padding and
// everything outside the block are untouched.
TEST(DimgAllPairs, SameSizeMatchesReference) {
  // The block covers 7 x 5 pixels, and both images have exactly that size.
  const uint32_t w = 7, h = 5;
  for (Op op : kOps)
    for (uint32_t df = 0; df < 8; ++df)
      for (uint32_t sf = 0; sf < 8; ++sf)
        for (const Orientation& o : kOrientations) {
          SCOPED_TRACE(testing::Message() << OpName(op) << " " << df << " <- " << sf << " reverse "
                                          << o.dstReverse << o.srcReverse);
          // The pitches leave 3 and 5 spare bytes per row, so a wrong row step, or a write into
          // the padding, shows up in the snapshot.
          const uint32_t dp = w * Bpp(df) + 3, sp = w * Bpp(sf) + 5;
          auto d = MakeImage(o.dstReverse, w, h, df, dp);
          auto s = MakeImage(o.srcReverse, w, h, sf, sp);
          // The seeds depend on the format pair, so each pair gets different but repeatable data.
          FillRandom(*d, 100 + df * 8 + sf);
          FillRandom(*s, 200 + sf * 8 + df);
          // The expected bytes start as the whole destination, padding included, and only the
          // block's pixels are replaced.
          std::vector<uint8_t> expected = Snapshot(*d);
          const std::vector<uint8_t> source = Snapshot(*s);
          // The option varies with the pair and wraps within a byte.
          const uint8_t option = uint8_t(0x35 + 17 * sf + df);
          for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
              RefOp(op, df, &expected[At(o.dstReverse, h, dp, Bpp(df), x, y)], sf,
                    &source[At(o.srcReverse, h, sp, Bpp(sf), x, y)], option);
          // The spare argument is set to 0xEE, and the expected bytes do not depend on it.
          RunOp(op, *d, *s, w, h, w, h, option, 0xEE);
          ASSERT_EQ(Snapshot(*d), expected);
          // The source must come out of the operation unchanged.
          ASSERT_EQ(Snapshot(*s), source);
        }
}

// Different sizes: each destination pixel is the reference result of the nearest source pixel.
TEST(DimgAllPairs, ScaledMatchesReference) {
  // The test widens 3 columns to 5 and shrinks 7 rows to 4.
  const uint32_t dw = 5, dh = 4, sw = 3, sh = 7;
  for (Op op : kOps)
    for (uint32_t df = 0; df < 8; ++df)
      for (uint32_t sf = 0; sf < 8; ++sf)
        for (const Orientation& o : kOrientations) {
          SCOPED_TRACE(testing::Message() << OpName(op) << " " << df << " <- " << sf << " reverse "
                                          << o.dstReverse << o.srcReverse);
          const uint32_t dp = dw * Bpp(df) + 1, sp = sw * Bpp(sf) + 2;
          auto d = MakeImage(o.dstReverse, dw, dh, df, dp);
          auto s = MakeImage(o.srcReverse, sw, sh, sf, sp);
          FillRandom(*d, 300 + df * 8 + sf);
          FillRandom(*s, 400 + sf * 8 + df);
          std::vector<uint8_t> expected = Snapshot(*d);
          const std::vector<uint8_t> source = Snapshot(*s);
          const uint8_t option = uint8_t(0x91 + sf - df);
          // NearestIndex from the test utilities picks the source column and row for each
          // destination pixel.
          for (uint32_t y = 0; y < dh; ++y)
            for (uint32_t x = 0; x < dw; ++x)
              RefOp(op, df, &expected[At(o.dstReverse, dh, dp, Bpp(df), x, y)], sf,
                    &source[At(o.srcReverse, sh, sp, Bpp(sf), NearestIndex(sw, dw, x),
                               NearestIndex(sh, dh, y))],
                    option);
          // The spare argument is 0x11 here, which again does not enter the expected bytes.
          RunOp(op, *d, *s, dw, dh, sw, sh, option, 0x11);
          ASSERT_EQ(Snapshot(*d), expected);
        }
}

// A to B and back to A, for every pair, against the reference applied twice.
TEST(DimgAllPairs, RoundTrip) {
  // The start and back images are top-down in format a, and the middle image is bottom-up in
  // format b.
  const uint32_t w = 6, h = 3;
  for (uint32_t a = 0; a < 8; ++a)
    for (uint32_t b = 0; b < 8; ++b) {
      SCOPED_TRACE(testing::Message() << a << " -> " << b << " -> " << a);
      auto start = MakeImage(false, w, h, a);
      auto middle = MakeImage(true, w, h, b);
      auto back = MakeImage(false, w, h, a);
      FillRandom(*start, 500 + a * 8 + b);
      const std::vector<uint8_t> source = Snapshot(*start);
      // Both blits use the same size with an option of 0.
      kosm::DimgBlt(*middle, *start, w, h, w, h, 0, 0);
      kosm::DimgBlt(*back, *middle, w, h, w, h, 0, 0);
      // The source snapshot is indexed with the start image's pitch, while the result is read
      // through GetPixelAddress.
      const uint32_t pitch = start->GetPitch();
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          uint8_t mid[4] = {}, end[4] = {};
          // The expected pixel is the reference blit from a to b, followed by the reference blit
          // from b back to a.
          RefBlt(b, mid, a, &source[size_t(y) * pitch + x * Bpp(a)]);
          RefBlt(a, end, b, mid);
          ASSERT_EQ(Hex(back->GetPixelAddress(x, y), Bpp(a)), Hex(end, Bpp(a))) << x << "," << y;
        }
      // Lossless pairs come back unchanged.
      const bool lossless = (a == b && a != 7) || (a <= 3 && b <= 3 && (HasAlpha(b) || !HasAlpha(a)));
      if (lossless) {
        for (uint32_t y = 0; y < h; ++y)
          ASSERT_EQ(Hex(back->GetPixelAddress(0, y), w * Bpp(a)),
                    Hex(&source[size_t(y) * pitch], w * Bpp(a)));
      }
    }
}

// Copy colour and constant alpha into a format without alpha are the blit itself.
TEST(DimgChannelOps, EqualBltWithoutDestinationAlpha) {
  // Formats 1, 3, 6 and 7 have no alpha field.
  for (uint32_t df : {1u, 3u, 6u, 7u})
    for (uint32_t sf = 0; sf < 8; ++sf)
      for (Op op : {Op::CopyColor, Op::ConstAlpha}) {
        SCOPED_TRACE(testing::Message() << OpName(op) << " " << df << " <- " << sf);
        auto s = MakeImage(false, 4, 3, sf);
        FillRandom(*s, 600 + sf);
        // The destination is 6 x 2 and the source 4 x 3, so both axes are scaled, and both
        // destinations are filled from the same seed.
        auto viaOp = MakeImage(false, 6, 2, df);
        auto viaBlt = MakeImage(false, 6, 2, df);
        FillRandom(*viaOp, 7);
        FillRandom(*viaBlt, 7);
        // The option varies with the source format, yet it must make no difference to the result.
        RunOp(op, *viaOp, *s, 6, 2, 4, 3, uint8_t(sf * 31));
        kosm::DimgBlt(*viaBlt, *s, 6, 2, 4, 3, 0, 0);
        ASSERT_EQ(Snapshot(*viaOp), Snapshot(*viaBlt));
      }
  // Alpha from green into a format without alpha writes nothing.
  for (uint32_t df : {1u, 3u, 6u, 7u}) {
    auto s = MakeImage(false, 4, 4, 0);
    auto d = MakeImage(false, 4, 4, df);
    FillRandom(*s, 1);
    FillRandom(*d, 2);
    const std::vector<uint8_t> before = Snapshot(*d);
    // Neither a same-size call nor a call scaling from 2 x 2 changes any byte.
    kosm::DimgCopyAlphaFromGreen(*d, *s, 4, 4, 4, 4, 0, 0);
    kosm::DimgCopyAlphaFromGreen(*d, *s, 4, 4, 2, 2, 0, 0);
    EXPECT_EQ(Snapshot(*d), before);
  }
}

// The texture-image merge: colour from one image, alpha from the grey level of another.
TEST(DimgChannelOps, ColourAndAlphaImagesMergeIntoBgra) {
  const uint32_t w = 5, h = 3;
  // The grey image is bottom-up, and each pixel has all three bytes equal, so whichever byte holds
  // green carries the level.
  auto colour = MakeImage(false, w, h, 3);
  auto grey = MakeImage(true, w, h, 1);
  FillRandom(*colour, 21);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = grey->GetPixelAddress(x, y);
      // The largest level is 4 * 50 + 2 = 202, which fits in a byte.
      p[0] = p[1] = p[2] = uint8_t(x * 50 + y);
    }
  DImage out;
  ASSERT_TRUE(out.Create(w, h, 2));
  // CopyColor fills only the colour bytes and AlphaFromGreen fills only the alpha byte, so the two
  // results combine into one pixel.
  kosm::DimgCopyColor(out, *colour, w, h, w, h, 0, 0);
  kosm::DimgCopyAlphaFromGreen(out, *grey, w, h, w, h, 0, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* c = colour->GetPixelAddress(x, y);
      const uint8_t* o = out.GetPixelAddress(x, y);
      // The colour bytes keep format 3's order in format 2, and the alpha byte is the grey level.
      EXPECT_EQ(Hex(o, 4), Hex(std::vector<uint8_t>{c[0], c[1], c[2], uint8_t(x * 50 + y)}.data(), 4));
    }

  DImage opaque;
  ASSERT_TRUE(opaque.Create(w, h, 2));
  // An option of 255 makes every pixel fully opaque.
  kosm::DimgCopyConstAlpha(opaque, *colour, w, h, w, h, 255, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* c = colour->GetPixelAddress(x, y);
      EXPECT_EQ(Hex(opaque.GetPixelAddress(x, y), 4),
                Hex(std::vector<uint8_t>{c[0], c[1], c[2], 255}.data(), 4));
    }
}

}  // namespace
