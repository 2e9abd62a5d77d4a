// The frame every operation shares: format checks and lock order, the two clips, the choice
// between the same-size and the scaled path, nearest-neighbour stepping and bottom-up images.
#include "base/imageconv/DimgConvert.h"
#include "base/imageconv/tests/DimgTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace dimgtest;

DIMG_TEST_TABLES()

namespace {

using OpFn = void (*)(DImage&, const DImage&, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t, uint8_t);

// Pairs each operation with the name that SCOPED_TRACE prints, so a failure inside a loop over all
// operations says which one broke.
struct NamedOp {
  const char* name;
  OpFn fn;
};

// All six operations share one signature: destination, source, destination width and height,
// source width and height, then an option byte and a spare byte.
const NamedOp kAllOps[] = {
    {"DimgBlt", &kosm::DimgBlt},
    {"DimgResample", &kosm::DimgResample},
    {"DimgReduce", &kosm::DimgReduce},
    {"DimgCopyColor", &kosm::DimgCopyColor},
    {"DimgCopyAlphaFromGreen", &kosm::DimgCopyAlphaFromGreen},
    {"DimgCopyConstAlpha", &kosm::DimgCopyConstAlpha},
};

// For each operation, both paths must read the two formats first (destination, then source), lock
// the destination before the source and unlock in the reverse order.
TEST(DimgDispatch, LockOrderAndFormatChecks) {
  for (const NamedOp& op : kAllOps) {
    SCOPED_TRACE(op.name);
    for (bool scaled : {false, true}) {
      std::vector<std::string> log;
      SpyImage dst("dst", log), src("src", log);
      ASSERT_TRUE(dst.Create(4, 4, 2));
      ASSERT_TRUE(src.Create(8, 8, 0));
      FillRandom(src, 3);
      // A 4 x 4 source region into a 4 x 4 destination takes the same-size path; an 8 x 8 source
      // region into the same destination takes the scaled path.
      op.fn(dst, src, 4, 4, scaled ? 8 : 4, scaled ? 8 : 4, 0, 0);
      const std::vector<std::string> expected = {"dst GetFormat", "src GetFormat", "dst Lock",
                                                 "src Lock",      "src Unlock",    "dst Unlock"};
      EXPECT_EQ(log, expected);
    }

    // A format above 7 on either side: no lock, no unlock, no pixel written.
    for (int bad = 0; bad < 2; ++bad) {
      std::vector<std::string> log;
      SpyImage dst("dst", log), src("src", log);
      ASSERT_TRUE(dst.Create(4, 4, 2));
      ASSERT_TRUE(src.Create(4, 4, 0));
      FillRandom(dst, 4);
      FillRandom(src, 5);
      (bad == 0 ? dst : src).SetFormatField(8);
      const std::vector<uint8_t> before = Snapshot(dst);
      // The option byte is 255, so constant alpha would have a visible value to write if the
      // operation got past the format checks.
      op.fn(dst, src, 4, 4, 4, 4, 255, 0);
      EXPECT_EQ(Snapshot(dst), before);
      // This only catches "Lock" entries, because "Unlock" does not contain "Lock" with a capital
      // L; the size check below rules out an unlock.
      for (const std::string& call : log) EXPECT_EQ(call.find("Lock"), std::string::npos) << call;
      // A bad destination stops the operation after its own format read, so the log has one entry;
      // a bad source is found only on the second read, so the log has two.
      EXPECT_EQ(log.size(), bad == 0 ? 1u : 2u);
    }
  }
}

// Option and spare bytes: no effect except the option byte of constant alpha.
TEST(DimgDispatch, OptionAndSpareBytesChangeNothing) {
  for (const NamedOp& op : kAllOps) {
    SCOPED_TRACE(op.name);
    // Constant alpha keeps a fixed option of 0x80, because its option byte is used; only the spare
    // byte varies for it.
    const bool usesOption = op.fn == &kosm::DimgCopyConstAlpha;
    for (uint32_t sizes : {0u, 1u, 2u}) {
      // The three destination sizes are 6 x 4 (equal to the 6 x 4 source, so the same-size path),
      // 3 x 2 (shrunk) and 9 x 7 (enlarged).
      const uint32_t dw = sizes == 0 ? 6 : sizes == 1 ? 3 : 9;
      const uint32_t dh = sizes == 0 ? 4 : sizes == 1 ? 2 : 7;
      auto s = MakeImage(false, 6, 4, 5);
      FillRandom(*s, 9);
      std::vector<uint8_t> first;
      // The variants pass option bytes 0, 77 and 154 and spare bytes 1, 92 and 183, and every
      // result must equal the first.
      for (int variant = 0; variant < 3; ++variant) {
        auto d = MakeImage(false, dw, dh, 4);
        // Each variant uses the same seed, so every run starts from an identical destination.
        FillRandom(*d, 10);
        op.fn(*d, *s, dw, dh, 6, 4, usesOption ? 0x80 : uint8_t(variant * 77), uint8_t(variant * 91 + 1));
        if (variant == 0)
          first = Snapshot(*d);
        else
          EXPECT_EQ(Snapshot(*d), first);
      }
    }
  }
}

// ---- Clips ----

struct SameClip {
  uint32_t width, height;
  int32_t dx, dy, sx, sy;
  uint32_t dImageW, dImageH, sImageW, sImageH;
  uint32_t outW, outH;
  // These fields hold the expected width, height and positions after the clip.
  int32_t outDx, outDy, outSx, outSy;
};

TEST(DimgClip, SameSize) {
  // First case: dx = -3 drops 3 columns, so the width goes 10 -> 7, dx moves to 0 and sx moves by
  // 3. With dx = 120 on a 100-wide image the width is 0 and the positions stay. With INT32_MIN the
  // needed shift cannot be held in int32, so sx is expected to stop at INT32_MAX.
  const SameClip cases[] = {
      {10, 10, -3, 0, 0, 0, 100, 100, 100, 100, 7, 10, 0, 0, 3, 0},
      {10, 10, -20, 0, 0, 0, 100, 100, 100, 100, 0, 10, 0, 0, 20, 0},
      {10, 10, 95, 0, 0, 0, 100, 100, 100, 100, 5, 10, 95, 0, 0, 0},
      {10, 10, 120, 0, 0, 0, 100, 100, 100, 100, 0, 10, 120, 0, 0, 0},
      {10, 10, 0, -4, 0, 0, 100, 100, 100, 100, 10, 6, 0, 0, 0, 4},
      {10, 10, 0, 0, -2, -6, 100, 100, 100, 100, 8, 4, 2, 6, 0, 0},
      {10, 10, 0, 0, 0, 97, 100, 100, 100, 100, 10, 3, 0, 0, 0, 97},
      {10, 10, 0, 0, 96, 0, 100, 100, 100, 100, 4, 10, 0, 0, 96, 0},
      {10, 10, 0, 0, 0, 0, 8, 100, 100, 9, 8, 9, 0, 0, 0, 0},
      {10, 10, -3, 0, -5, 0, 100, 100, 100, 100, 5, 10, 2, 0, 0, 0},
      {10, 10, INT32_MIN, 0, 0, 0, 100, 100, 100, 100, 0, 10, 0, 0, INT32_MAX, 0},
  };
  for (const SameClip& c : cases) {
    uint32_t w = c.width, h = c.height;
    int32_t dx = c.dx, dy = c.dy, sx = c.sx, sy = c.sy;
    // The clip takes the size and positions as in/out arguments, and the test reads them back
    // afterwards.
    kosm::DimgClipSame(w, h, dx, dy, c.dImageW, c.dImageH, sx, sy, c.sImageW, c.sImageH);
    // Signed and unsigned results are widened to int64, so one vector comparison covers them all
    // without mixed-sign conversions.
    EXPECT_EQ(std::vector<int64_t>({w, h, dx, dy, sx, sy}),
              std::vector<int64_t>({c.outW, c.outH, c.outDx, c.outDy, c.outSx, c.outSy}))
        << c.dx << "," << c.dy << " " << c.sx << "," << c.sy;
  }
}

struct ScaledClip {
  int32_t dx, dy;
  uint32_t dw, dh, dImageW, dImageH;
  int32_t sx, sy;
  uint32_t sw, sh, sImageW, sImageH;
  int32_t outDx, outDy;
  uint32_t outDw, outDh;
  int32_t outSx, outSy;
  uint32_t outSw, outSh;
};

TEST(DimgClip, ScaledKeepsTheRatio) {
  const ScaledClip cases[] = {
      // rx = ry = 0.5: 50 of 100 destination columns fit, so 100 source columns are used.
      {0, 0, 100, 100, 50, 100, 0, 0, 200, 200, 200, 200, 0, 0, 50, 100, 0, 0, 100, 200},
      // Equal ratio 1: both cut to the smaller image.
      {0, 0, 128, 128, 64, 64, 0, 0, 128, 128, 128, 128, 0, 0, 64, 64, 0, 0, 64, 64},
      // Source past its image: the destination follows (rx = 2).
      {0, 0, 20, 20, 100, 100, 0, 0, 10, 10, 6, 100, 0, 0, 12, 20, 0, 0, 6, 10},
      // Source width 0: nothing changes.
      {-5, -5, 100, 100, 10, 10, -1, -1, 0, 10, 10, 10, -5, -5, 100, 100, -1, -1, 0, 10},
      // Negative destination position: 4 destination pixels = 2 source pixels (rx = 2).
      {-4, 0, 20, 10, 100, 100, 0, 0, 10, 10, 100, 100, 0, 0, 16, 10, 2, 0, 8, 10},
      // Negative source position on y (ry = 0.5): 6 source rows = 3 destination rows.
      {0, 0, 10, 10, 100, 100, 0, -6, 20, 20, 100, 100, 0, 3, 10, 7, 0, 0, 20, 14},
      // The destination bottom edge (ry = 3): 25 rows fit, nearest(25 / 3) = 8 source rows.
      {0, 0, 30, 30, 100, 25, 0, 0, 10, 10, 10, 10, 0, 0, 30, 25, 0, 0, 10, 8},
  };
  for (const ScaledClip& c : cases) {
    int32_t dx = c.dx, dy = c.dy, sx = c.sx, sy = c.sy;
    uint32_t dw = c.dw, dh = c.dh, sw = c.sw, sh = c.sh;
    // All eight region values are in/out arguments; the two image sizes on each side are inputs
    // only.
    kosm::DimgClipScaled(dx, dy, dw, dh, c.dImageW, c.dImageH, sx, sy, sw, sh, c.sImageW, c.sImageH);
    EXPECT_EQ(std::vector<int64_t>({dx, dy, dw, dh, sx, sy, sw, sh}),
              std::vector<int64_t>({c.outDx, c.outDy, c.outDw, c.outDh, c.outSx, c.outSy, c.outSw, c.outSh}))
        << "case " << (&c - cases);
  }
}

// ---- Paths and stepping ----

TEST(DimgBltPaths, SameSizeAndScaledSelection) {
  // Oversized regions on a 64 x 64 destination from a 128 x 128 source: cut to 64 x 64 with
  // ratio 1, so the top-left block is copied pixel for pixel.
  auto s = MakeImage(false, 128, 128, 0);
  FillRandom(*s, 31);
  auto d = MakeImage(false, 64, 64, 0);
  // The 128 x 128 regions are cut to the 64 x 64 destination. The ratio is 1, so the same-size
  // path runs and each 64-pixel row (256 bytes) must match the source byte for byte.
  kosm::DimgBlt(*d, *s, 128, 128, 128, 128, 0, 0);
  for (uint32_t y = 0; y < 64; ++y)
    ASSERT_EQ(Hex(d->GetPixelAddress(0, y), 256), Hex(s->GetPixelAddress(0, y), 256)) << y;

  // Half size: (x, y) comes from (2x, 2y).
  auto small = MakeImage(false, 32, 32, 2);
  kosm::DimgBlt(*small, *s, 32, 32, 64, 64, 0, 0);
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      const uint8_t* p = s->GetPixelAddress(2 * x, 2 * y);
      // From format 0 to format 2 the first and third bytes swap and the other two stay.
      const uint8_t expected[4] = {p[2], p[1], p[0], p[3]};
      ASSERT_EQ(Hex(small->GetPixelAddress(x, y), 4), Hex(expected, 4));
    }
}

// The stepping loop equals the closed form min(floor((2nk + c - 1) / 2c), n - 1) on both axes.
TEST(DimgBltPaths, SteppingMatchesClosedForm) {
  for (uint32_t n = 1; n <= 40; ++n)
    for (uint32_t c = 1; c <= 40; ++c) {
      DImage src, dst, col, colDst;
      ASSERT_TRUE(src.Create(n, 1, 0));
      ASSERT_TRUE(dst.Create(c, 1, 0));
      ASSERT_TRUE(col.Create(1, n, 0));
      ASSERT_TRUE(colDst.Create(1, c, 0));
      for (uint32_t i = 0; i < n; ++i) {
        // Each source pixel stores its own index in byte 0 (n is at most 40, so it fits), so every
        // destination byte shows which source pixel was read.
        src.GetPixelAddress(i, 0)[0] = uint8_t(i);
        col.GetPixelAddress(0, i)[0] = uint8_t(i);
      }
      kosm::DimgBlt(dst, src, c, 1, n, 1, 0, 0);
      // A 1-wide column image runs the same check on the vertical axis.
      kosm::DimgBlt(colDst, col, 1, c, 1, n, 0, 0);
      for (uint32_t k = 0; k < c; ++k) {
        // Worked example, n = 3 and c = 5, k = 1: floor((6 + 4) / 10) = 1; k = 3 gives floor(22 /
        // 10) = 2.
        ASSERT_EQ(dst.GetPixelAddress(k, 0)[0], NearestIndex(n, c, k)) << n << " -> " << c << " at " << k;
        ASSERT_EQ(colDst.GetPixelAddress(0, k)[0], NearestIndex(n, c, k)) << n << " -> " << c;
      }
    }
}

// Runs constant alpha on format 1 images with the index in byte 0, so these examples show that
// constant alpha uses the same nearest-neighbour stepping as the blit.
std::vector<int> Indices(uint32_t n, uint32_t c) {
  DImage src, dst;
  EXPECT_TRUE(src.Create(n, 1, 1));
  EXPECT_TRUE(dst.Create(c, 1, 1));
  for (uint32_t i = 0; i < n; ++i) src.GetPixelAddress(i, 0)[0] = uint8_t(i);
  kosm::DimgCopyConstAlpha(dst, src, c, 1, n, 1, 0, 0);
  std::vector<int> out;
  for (uint32_t k = 0; k < c; ++k) out.push_back(dst.GetPixelAddress(k, 0)[0]);
  return out;
}

TEST(DimgBltPaths, SteppingExamples) {
  // Traced through the closed form with n = 5 and c = 3: k = 1 gives floor(12 / 6) = 2 and k = 2
  // gives floor(22 / 6) = 3, which is {0, 2, 3}.
  EXPECT_EQ(Indices(3, 5), (std::vector<int>{0, 1, 1, 2, 2}));
  EXPECT_EQ(Indices(5, 3), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(Indices(4, 6), (std::vector<int>{0, 1, 1, 2, 3, 3}));
  EXPECT_EQ(Indices(2, 4), (std::vector<int>{0, 0, 1, 1}));
  EXPECT_EQ(Indices(3, 4), (std::vector<int>{0, 1, 1, 2}));
  EXPECT_EQ(Indices(3, 10), (std::vector<int>{0, 0, 1, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(Indices(4, 2), (std::vector<int>{0, 2}));
  EXPECT_EQ(Indices(5, 2), (std::vector<int>{0, 2}));
  EXPECT_EQ(Indices(6, 4), (std::vector<int>{0, 1, 3, 4}));
  // For 10 -> 3: floor(22 / 6) = 3 and floor(42 / 6) = 7.
  EXPECT_EQ(Indices(10, 3), (std::vector<int>{0, 3, 7}));
  EXPECT_EQ(Indices(2, 5), (std::vector<int>{0, 0, 1, 1, 1}));
  EXPECT_EQ(Indices(3, 2), (std::vector<int>{0, 1}));
}

TEST(DimgBltPaths, ScaledExamples) {
  // 1 x 1 to 5 x 3: every pixel is the one source pixel, converted.
  DImage one, wide;
  ASSERT_TRUE(one.Create(1, 1, 1));
  ASSERT_TRUE(wide.Create(5, 3, 4));
  // The expected word takes the top five bits of each byte: 0xF8 -> 31 in bits 10-14, 0x08 -> 1 in
  // bits 5-9 and 0x80 -> 16 in bits 0-4, with the alpha bit set.
  const uint8_t rgb[3] = {0xF8, 0x08, 0x80};
  std::copy(rgb, rgb + 3, one.Lock());
  kosm::DimgBlt(wide, one, 5, 3, 1, 1, 0, 0);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x)
      EXPECT_EQ(Word(wide.GetPixelAddress(x, y)), 0x8000u | (31u << 10) | (1u << 5) | 16u);

  // 5 x 5 to 2 x 2 reads (0,0), (2,0), (0,2), (2,2) only.
  DImage five, two;
  ASSERT_TRUE(five.Create(5, 5, 0));
  ASSERT_TRUE(two.Create(2, 2, 0));
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 5; ++x) five.GetPixelAddress(x, y)[0] = uint8_t(10 * y + x);
  // With n = 5 and c = 2, index 1 is floor((10 + 1) / 4) = 2 on both axes. Because each source
  // value is 10y + x, the results 0, 2, 20 and 22 show the four pixels read.
  kosm::DimgBlt(two, five, 2, 2, 5, 5, 0, 0);
  EXPECT_EQ(two.GetPixelAddress(0, 0)[0], 0);
  EXPECT_EQ(two.GetPixelAddress(1, 0)[0], 2);
  EXPECT_EQ(two.GetPixelAddress(0, 1)[0], 20);
  EXPECT_EQ(two.GetPixelAddress(1, 1)[0], 22);
}

// A zero source size writes nothing for any operation.
TEST(DimgBltPaths, ZeroSourceSizeWritesNothing) {
  for (const NamedOp& op : kAllOps) {
    SCOPED_TRACE(op.name);
    auto d = MakeImage(false, 10, 6, 0);
    auto s = MakeImage(false, 4, 4, 0);
    FillRandom(*d, 1);
    FillRandom(*s, 2);
    const std::vector<uint8_t> before = Snapshot(*d);
    // These three calls give a zero source width, a zero source height and a zero destination
    // width in turn.
    op.fn(*d, *s, 10, 6, 0, 4, 0, 0);
    op.fn(*d, *s, 10, 6, 4, 0, 0, 0);
    op.fn(*d, *s, 0, 6, 4, 4, 0, 0);
    EXPECT_EQ(Snapshot(*d), before);
  }
}

// Regions reaching past either image at the right or bottom edge: only pixels inside both are
// touched (ASan guards the reads; the snapshot guards the writes), with the ratio kept.
TEST(DimgBltPaths, ClippingAtEveryEdge) {
  struct Case {
    uint32_t dImageW, dImageH, sImageW, sImageH, dw, dh, sw, sh;
  };
  const Case cases[] = {
      {8, 8, 8, 8, 12, 8, 12, 8},      // both past the right edge, same size
      {8, 8, 8, 8, 8, 12, 8, 12},      // both past the bottom edge
      {8, 8, 16, 16, 16, 16, 16, 16},  // destination past right and bottom
      {16, 16, 8, 8, 16, 16, 16, 16},  // source past right and bottom
      {6, 6, 12, 12, 12, 12, 24, 24},  // scaled, destination past
      {12, 12, 6, 6, 24, 24, 12, 12},  // scaled, source past
      {5, 9, 9, 5, 9, 9, 9, 9},        // mixed edges
  };
  for (const NamedOp& op : kAllOps)
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << op.name << " case " << (&c - cases));
      // Holders over exactly sized memory: any byte touched outside either image is an
      // ASan report.
      std::vector<char> dMem(size_t(c.dImageW) * 4 * c.dImageH), sMem(size_t(c.sImageW) * 4 * c.sImageH);
      kosm::DImageHolder d, s;
      ASSERT_TRUE(d.Attach(kosm::rcptr<char>::Borrow(dMem.data()), c.dImageW, c.dImageH, 0, 0));
      ASSERT_TRUE(s.Attach(kosm::rcptr<char>::Borrow(sMem.data()), c.sImageW, c.sImageH, 0, 2));
      FillRandom(d, 1);
      FillRandom(s, 2);
      // There are no explicit expectations here; the check is that no byte outside the two buffers
      // is read or written.
      op.fn(d, s, c.dw, c.dh, c.sw, c.sh, 0, 0);
    }

  // The exact cut of a same-size blit past the destination's right and bottom edges.
  DImage d, s;
  ASSERT_TRUE(d.Create(5, 4, 0));
  ASSERT_TRUE(s.Create(9, 9, 0));
  FillRandom(d, 3);
  FillRandom(s, 4);
  // The 9 x 9 regions are cut to the 5 x 4 destination, so each row compares 20 bytes, which is
  // five four-byte pixels.
  kosm::DimgBlt(d, s, 9, 9, 9, 9, 0, 0);
  for (uint32_t y = 0; y < 4; ++y)
    EXPECT_EQ(Hex(d.GetPixelAddress(0, y), 20), Hex(s.GetPixelAddress(0, y), 20));
}

// Bottom-up images on either side come out upright.
TEST(DimgBltPaths, BottomUpImagesStayUpright) {
  for (bool scaled : {false, true})
    for (int which = 0; which < 3; ++which) {
      // The three values of which give a bottom-up destination only, a bottom-up source only, and
      // both bottom-up.
      const bool dRev = which != 1, sRev = which != 0;
      auto s = MakeImage(sRev, 4, 6, 3);
      for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
          uint8_t* p = s->GetPixelAddress(x, y);
          // Byte 0 holds x and byte 1 holds y, so each output pixel shows where it came from; byte
          // 2 is a marker. Converting to format 0 moves them to bytes 2, 1 and 0.
          p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 0x77;
        }
      // On the scaled pass, 4 x 6 becomes 8 x 3, so x is enlarged while y is shrunk in the same
      // call.
      const uint32_t dw = scaled ? 8 : 4, dh = scaled ? 3 : 6;
      auto d = MakeImage(dRev, dw, dh, 0);
      kosm::DimgBlt(*d, *s, dw, dh, 4, 6, 0, 0);
      for (uint32_t y = 0; y < dh; ++y)
        for (uint32_t x = 0; x < dw; ++x) {
          const uint8_t* p = d->GetPixelAddress(x, y);
          EXPECT_EQ(p[2], NearestIndex(4, dw, x));
          EXPECT_EQ(p[1], NearestIndex(6, dh, y));
          EXPECT_EQ(p[0], 0x77);
          // Format 3 carries no alpha, so every destination pixel must be opaque.
          EXPECT_EQ(p[3], 0xFF);
        }
    }
}

// ---- Alpha inversion ----

TEST(DimgInvertAlpha, Values) {
  DImage rgba;
  ASSERT_TRUE(rgba.Create(3, 1, 2));
  const uint8_t px[12] = {1, 2, 3, 0, 4, 5, 6, 255, 7, 8, 9, 128};
  std::copy(px, px + 12, rgba.Lock());
  // Source and destination are the same image, so the inversion runs in place.
  kosm::DimgInvertAlpha32(rgba, rgba.Lock(), rgba, rgba.Lock(), 3, 1, 0);
  const uint8_t inv[12] = {1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 127};
  EXPECT_EQ(Hex(rgba.Lock(), 12), Hex(inv, 12));

  struct Word16 {
    void (*fn)(DImage&, uint8_t*, const DImage&, const uint8_t*, uint32_t, uint32_t, uint8_t);
    uint32_t format, in, out;
  };
  // 1555 inverts only bit 15. 4444 replaces the top nibble by 15 minus it, so 0x7456 becomes
  // 0x8456.
  const Word16 words[] = {
      {&kosm::DimgInvertAlpha1555, 4, 0x8000, 0x0000}, {&kosm::DimgInvertAlpha1555, 4, 0x7FFF, 0xFFFF},
      {&kosm::DimgInvertAlpha1555, 4, 0x8010, 0x0010}, {&kosm::DimgInvertAlpha4444, 5, 0xF123, 0x0123},
      {&kosm::DimgInvertAlpha4444, 5, 0x0123, 0xF123}, {&kosm::DimgInvertAlpha4444, 5, 0x7456, 0x8456},
  };
  for (const Word16& w : words) {
    DImage image;
    ASSERT_TRUE(image.Create(1, 1, w.format));
    SetWord(image.Lock(), w.in);
    w.fn(image, image.Lock(), image, image.Lock(), 1, 1, 0);
    EXPECT_EQ(Word(image.Lock()), w.out) << std::hex << w.in;
  }
}

TEST(DimgInvertAlpha, InPlaceTwiceIsIdentityAndPaddingStays) {
  using Fn = void (*)(DImage&, uint8_t*, const DImage&, const uint8_t*, uint32_t, uint32_t, uint8_t);
  // The table is indexed by format. Formats 1, 3, 6 and 7 get functions whose inversion must leave
  // every byte unchanged, because the expected-value rules below alter no byte for them.
  const Fn byFormat[8] = {&kosm::DimgInvertAlpha32,  &kosm::DimgInvertAlpha24,   &kosm::DimgInvertAlpha32,
                          &kosm::DimgInvertAlpha24,  &kosm::DimgInvertAlpha1555, &kosm::DimgInvertAlpha4444,
                          &kosm::DimgInvertAlpha565, &kosm::DimgInvertAlpha24};
  for (uint32_t f = 0; f < 8; ++f)
    for (bool reverse : {false, true}) {
      SCOPED_TRACE(testing::Message() << "format " << f << " reverse " << reverse);
      // Three padding bytes at the end of each row must survive both passes untouched.
      const uint32_t w = 5, h = 4, pitch = w * Bpp(f) + 3;
      auto image = MakeImage(reverse, w, h, f, pitch);
      FillRandom(*image, 40 + f);
      const std::vector<uint8_t> before = Snapshot(*image);
      byFormat[f](*image, image->Lock(), *image, image->Lock(), w, h, 0);
      const std::vector<uint8_t> once = Snapshot(*image);
      for (size_t i = 0; i < once.size(); ++i) {
        const size_t inRow = i % pitch;
        const bool pixel = inRow < w * Bpp(f);
        const uint32_t byteInPixel = uint32_t(inRow % Bpp(f));
        uint8_t expected = before[i];
        if (pixel && (f == 0 || f == 2) && byteInPixel == 3) expected = uint8_t(255 - before[i]);
        if (pixel && f == 4 && byteInPixel == 1) expected = uint8_t(before[i] ^ 0x80);
        if (pixel && f == 5 && byteInPixel == 1)
          expected = uint8_t(((15 - (before[i] >> 4)) << 4) | (before[i] & 15));
        ASSERT_EQ(once[i], expected) << "byte " << i;
      }
      // A second inversion must restore the original bytes, which shows each change is its own
      // inverse.
      byFormat[f](*image, image->Lock(), *image, image->Lock(), w, h, 0);
      EXPECT_EQ(Snapshot(*image), before);
    }
}

TEST(DimgInvertAlpha, FromAnotherImageKeepsDestinationColour) {
  DImage src, dst;
  ASSERT_TRUE(src.Create(2, 2, 4));
  ASSERT_TRUE(dst.Create(3, 3, 4));
  FillRandom(src, 1);
  FillRandom(dst, 2);
  const std::vector<uint8_t> before = Snapshot(dst);
  // The region is cut to the smaller image.
  kosm::DimgInvertAlpha1555(dst, dst.Lock(), src, src.Lock(), 3, 3, 0);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 3; ++x) {
      // The expected old value is read from the snapshot at y x pitch + 2x, because each 1555
      // pixel is two bytes.
      const uint32_t old = Word(&before[size_t(y) * dst.GetPitch() + 2 * x]);
      const uint32_t now = Word(dst.GetPixelAddress(x, y));
      EXPECT_EQ(now & 0x7FFF, old & 0x7FFF);
      // Inside the 2 x 2 overlap, the destination's alpha bit becomes the inverse of the source's.
      // Outside it the whole word stays, and the colour bits never change anywhere.
      if (x < 2 && y < 2)
        EXPECT_EQ(now >> 15, (Word(src.GetPixelAddress(x, y)) >> 15) ^ 1u);
      else
        EXPECT_EQ(now, old);
    }
}

}  // namespace
