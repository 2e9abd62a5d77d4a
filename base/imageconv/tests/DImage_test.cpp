// The image class: creation rules, addressing of top-down and bottom-up images, borrowed memory,
// the Y/Cr/Cb tables and the 16-bit converters.
#include "base/DImage.h"
#include "base/imageconv/tests/DimgTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using kosm::DImage;
using kosm::DImageHolder;
using kosm::DImageReverse;

DIMG_TEST_TABLES()

namespace {

// A default-constructed image reports no size, no format bits and no pixel memory, and Destroy
// returns false because there is nothing to release.
TEST(DImage, NewImageIsEmpty) {
  DImage image;
  EXPECT_EQ(image.GetWidth(), 0u);
  EXPECT_EQ(image.GetHeight(), 0u);
  EXPECT_EQ(image.GetPitch(), 0u);
  EXPECT_EQ(image.GetBitsPerPixel(), 0u);
  EXPECT_EQ(image.GetBytesPerPixel(), 0u);
  EXPECT_EQ(image.Lock(), nullptr);
  EXPECT_FALSE(image.Destroy());
}

// ok is the expected result of Create; bits, bytes and resultPitch are checked only when ok is
// true.
struct CreateCase {
  uint32_t width, height, pitch, format;
  bool ok;
  uint32_t bits, bytes, resultPitch;
};

TEST(DImage, CreateRules) {
  // A pitch of 0 means the row size rounded up to a multiple of 4 (5 pixels of 2 bytes give 10,
  // then 12), and an explicit pitch must hold the row and is then kept. Formats 0 and 2 have 4
  // bytes, 1, 3 and 7 have 3, and 4, 5 and 6 have 2; format 8, a zero side, and sizes whose byte
  // counts need more than 32 bits are refused.
  const CreateCase cases[] = {
      {3, 2, 0, 3, true, 24, 3, 12},   // 9 rounded up to 12
      {4, 4, 8, 0, false, 0, 0, 0},    // 16 bytes of pixels do not fit a pitch of 8
      {4, 4, 20, 0, true, 32, 4, 20},  // a larger pitch is kept
      {5, 1, 0, 6, true, 16, 2, 12},         {5, 1, 0, 4, true, 16, 2, 12}, {5, 1, 0, 5, true, 16, 2, 12},
      {1, 1, 0, 2, true, 32, 4, 4},          {2, 1, 0, 1, true, 24, 3, 8},  {2, 1, 0, 7, true, 24, 3, 8},
      {1, 1, 0, 8, false, 0, 0, 0},          {0, 4, 0, 0, false, 0, 0, 0},  {4, 0, 0, 0, false, 0, 0, 0},
      {0x40000000, 1, 0, 0, false, 0, 0, 0},  // width x 4 needs 33 bits
      {0x55555555, 1, 0, 3, false, 0, 0, 0},  // 0xFFFFFFFF rounded up needs 33 bits
      {65536, 65536, 0, 0, false, 0, 0, 0},   // height x pitch + 16 needs 33 bits
  };
  // SCOPED_TRACE labels any failure with the case's size, pitch and format.
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pitch " << c.pitch << " format "
                                    << c.format);
    DImage image;
    ASSERT_EQ(image.Create(c.width, c.height, c.pitch, c.format), c.ok);
    // A refused Create leaves no buffer and a zero width.
    if (!c.ok) {
      EXPECT_EQ(image.Lock(), nullptr);
      EXPECT_EQ(image.GetWidth(), 0u);
      continue;
    }
    EXPECT_EQ(image.GetWidth(), c.width);
    EXPECT_EQ(image.GetHeight(), c.height);
    EXPECT_EQ(image.GetPitch(), c.resultPitch);
    EXPECT_EQ(image.GetBitsPerPixel(), c.bits);
    EXPECT_EQ(image.GetBytesPerPixel(), c.bytes);
    EXPECT_EQ(image.GetFormat(), c.format);
    // The pixel buffer starts on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.LockBuffer()) % 16, 0u);
    // Every byte of every row is writable (ASan checks the allocation).
    std::memset(image.LockBuffer(), 0xA5, size_t(image.GetPitch()) * image.GetHeight());
  }
}

TEST(DImage, RecreateKeepsBufferOnlyForSameRowsAndPitch) {
  DImage image;
  // The three-argument Create computes the pitch: 64 pixels of format 2 take 4 bytes each, giving
  // 256.
  ASSERT_TRUE(image.Create(64, 64, 2));
  uint8_t* buffer = image.LockBuffer();
  buffer[0] = 0x12;
  // The last byte of 64 rows of 256 bytes is written so the test can show that the whole buffer
  // survives the re-creation.
  buffer[64 * 64 * 4 - 1] = 0x34;

  // 64 x 64 in format 0 has the same rows and pitch: the pixels stay.
  ASSERT_TRUE(image.Create(64, 64, 0));
  EXPECT_EQ(image.LockBuffer(), buffer);
  EXPECT_EQ(image.GetFormat(), 0u);
  EXPECT_EQ(buffer[0], 0x12);
  EXPECT_EQ(buffer[64 * 64 * 4 - 1], 0x34);

  // Same pitch, other width and format: re-interpreted in place.
  ASSERT_TRUE(image.Create(128, 64, 256, 4));
  EXPECT_EQ(image.GetWidth(), 128u);
  EXPECT_EQ(image.GetBytesPerPixel(), 2u);
  EXPECT_EQ(image.LockBuffer(), buffer);

  // Another height is refused and changes nothing.
  EXPECT_FALSE(image.Create(64, 32, 2));
  EXPECT_EQ(image.GetWidth(), 128u);
  EXPECT_EQ(image.GetHeight(), 64u);
  EXPECT_EQ(image.GetFormat(), 4u);
  EXPECT_EQ(image.LockBuffer(), buffer);

  EXPECT_TRUE(image.Destroy());
  EXPECT_EQ(image.GetWidth(), 0u);
  EXPECT_EQ(image.GetHeight(), 0u);
  EXPECT_EQ(image.GetPitch(), 0u);
  EXPECT_EQ(image.GetBitsPerPixel(), 0u);
  EXPECT_EQ(image.GetBytesPerPixel(), 0u);
  // Destroy clears the sizes and frees the buffer, but it does not reset the format.
  EXPECT_EQ(image.GetFormat(), 4u);  // the format field keeps its value
  EXPECT_FALSE(image.Destroy());
  // Once the image has been destroyed, a different height is accepted again.
  EXPECT_TRUE(image.Create(64, 32, 2));
}

// A pitch of 24 with 4-byte pixels puts (x, y) at x * 4 + y * 24 from the buffer start, so (2, 3)
// lies at 8 + 72 = 80.
TEST(DImage, TopDownAddressing) {
  DImage image;
  ASSERT_TRUE(image.Create(5, 4, 24, 0));
  uint8_t* base = image.LockBuffer();
  EXPECT_EQ(image.Lock(), base);
  EXPECT_EQ(image.GetBits(), base);
  EXPECT_EQ(image.GetBuffer(), base);
  EXPECT_EQ(image.GetPixelAddress(2, 3), base + 2 * 4 + 3 * 24);
  EXPECT_EQ(image.NextLine(base), base + 24);
  EXPECT_EQ(image.OffsetLine(base, 3), base + 72);
  // Negative steps move back, in pointer width (a 32-bit wrap would jump about 4 GB forward).
  uint8_t* last = image.GetPixelAddress(4, 3);
  EXPECT_EQ(image.OffsetLine(last, -3), base + 16);
  EXPECT_EQ(image.OffsetPixel(last, -4, -3), base);
  const DImage& view = image;
  // The const overloads address the same way: from 88, one pixel and one line back give 88 - 4 -
  // 24 = 60.
  EXPECT_EQ(view.OffsetPixel(static_cast<const uint8_t*>(last), -1, -1), base + 12 + 48);
  EXPECT_EQ(view.GetPixelAddress(1, 1), base + 4 + 24);
  EXPECT_EQ(view.Lock(), base);
}

// In a reverse image, logical row 0 is the last stored row. Lock, GetBits and GetPixelAddress
// therefore start at base + (height - 1) * pitch, while GetBuffer stays at the allocation start; 2
// pixels of 3 bytes round up to a pitch of 8.
TEST(DImage, BottomUpAddressing) {
  DImageReverse image;
  ASSERT_TRUE(image.Create(2, 3, 0, 3));
  const uint32_t pitch = image.GetPitch();
  ASSERT_EQ(pitch, 8u);
  uint8_t* base = image.LockBuffer();
  EXPECT_EQ(image.Lock(), base + 2 * pitch);
  EXPECT_EQ(image.GetBits(), image.Lock());
  EXPECT_EQ(image.GetBuffer(), base);
  EXPECT_EQ(image.GetPixelAddress(0, 2), base);
  // Logical row 0 is stored at 2 * 8 = 16, and pixel 1 adds 3, giving 19.
  EXPECT_EQ(image.GetPixelAddress(1, 0), base + 2 * pitch + 3);
  EXPECT_EQ(image.NextLine(image.Lock()), base + pitch);
  EXPECT_EQ(image.OffsetLine(image.Lock(), 2), base);
  EXPECT_EQ(image.OffsetLine(base, -2), base + 2 * pitch);
  // From logical row 0 at 16, one pixel and two lines down move to 16 + 3 - 16 = 3.
  EXPECT_EQ(image.OffsetPixel(image.Lock(), 1, 2), base + 3);
  EXPECT_EQ(image.OffsetPixel(base + 3, -1, -2), base + 2 * pitch);

  // Through the base class the same overrides answer.
  const DImage& view = image;
  EXPECT_EQ(view.Lock(), base + 2 * pitch);
  EXPECT_EQ(view.NextLine(static_cast<const uint8_t*>(base + pitch)), base);
  EXPECT_EQ(view.GetPixelAddress(0, 1), base + pitch);
}

// Attach applies the same size, pitch and format checks as Create, and a refused call leaves the
// holder empty.
TEST(DImageHolder, AttachRules) {
  std::vector<uint8_t> memory(64);
  DImageHolder holder;
  EXPECT_EQ(holder.Lock(), nullptr);
  kosm::rcptr<char> borrowed = kosm::rcptr<char>::Borrow(reinterpret_cast<char*>(memory.data()));

  EXPECT_FALSE(holder.Attach(borrowed, 5, 1, 8, 0));  // 20 bytes of pixels in a pitch of 8
  EXPECT_FALSE(holder.Attach(borrowed, 0, 1, 0, 0));
  EXPECT_FALSE(holder.Attach(borrowed, 1, 0, 0, 0));
  EXPECT_FALSE(holder.Attach(borrowed, 1, 1, 0, 8));
  EXPECT_EQ(holder.Lock(), nullptr);

  // 5 pixels of 2 bytes round up to a pitch of 12, so pixel (1, 1) lies at 2 + 12 = 14 bytes into
  // the borrowed vector.
  ASSERT_TRUE(holder.Attach(borrowed, 5, 2, 0, 6));
  EXPECT_EQ(holder.GetPitch(), 12u);  // 10 rounded up to 12
  EXPECT_EQ(holder.GetBitsPerPixel(), 16u);
  EXPECT_EQ(holder.Lock(), memory.data());
  EXPECT_EQ(holder.GetPixelAddress(1, 1), memory.data() + 14);

  // Releasing a borrowed buffer never frees it (ASan would report a bad free).
  EXPECT_TRUE(holder.Destroy());
  // The vector is still owned by the test and can be written to after Destroy.
  memory[0] = 1;
  // 4 rows of 16 bytes fill the 64-byte vector exactly.
  ASSERT_TRUE(holder.Attach(borrowed, 4, 4, 16, 2));
}

// UseCount counts the test's own pointer plus one for each holder attached to the buffer.
TEST(DImageHolder, AttachSharesAnOwnedBuffer) {
  kosm::rcptr<char> owned;
  owned.Alloc(256);
  {
    DImageHolder holder;
    ASSERT_TRUE(holder.Attach(owned, 8, 8, 32, 0));
    EXPECT_EQ(owned.UseCount(), 2);
    DImageHolder other;
    ASSERT_TRUE(other.Attach(owned, 4, 4, 0, 3));
    EXPECT_EQ(owned.UseCount(), 3);
    // Attaching again releases the previous buffer.
    kosm::rcptr<char> second;
    second.Alloc(16);
    // Re-attaching other to the second buffer drops its share of owned, so the count goes from 3
    // to 2.
    ASSERT_TRUE(other.Attach(second, 1, 1, 0, 0));
    EXPECT_EQ(owned.UseCount(), 2);
  }
  // Both holders are destroyed at the closing brace, which leaves only the test's own reference.
  EXPECT_EQ(owned.UseCount(), 1);
}

// The memory's count is 1 plus one per attached holder, which makes 4. Reset must destroy all
// three array elements for the count to fall back to 1.
TEST(DImageHolder, ArraysOfHoldersAreDestroyedWhole) {
  kosm::rcptr<DImageHolder> levels;
  levels.Alloc(3);
  kosm::rcptr<char> memory;
  memory.Alloc(64);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(levels[i].Attach(memory, 4, 4, 16, 0));
  EXPECT_EQ(memory.UseCount(), 4);
  levels.Reset();
  EXPECT_EQ(memory.UseCount(), 1);
}

// ---- Y, Cr, Cb ----

TEST(DimgYCrCb, TableEntries) {
  // Entries are products rounded to the nearest integer, with the exact value noted beside each.
  // For example, yr[255] is 255 * 38.272 = 9759.36, giving 9759, and gcr[0] is -128 * -91.40992 =
  // 11700.47, giving 11700.
  const kosm::DimgYCrCbTables& t = kosm::DimgYCrCb;
  EXPECT_EQ(t.yr[255], 9759);   // 9759.36
  EXPECT_EQ(t.yg[255], 19160);  // 19159.68
  EXPECT_EQ(t.yb[255], 3721);   // 3720.96
  EXPECT_EQ(t.crr[1], 64);
  EXPECT_EQ(t.crg[255], -13666);  // -13666.04
  EXPECT_EQ(t.cbr[255], -5508);   // -5507.67
  EXPECT_EQ(t.rcr[0], -179);      // -179.456
  EXPECT_EQ(t.rcr[128], 0);
  EXPECT_EQ(t.rcr[255], 178);  // 178.054
  EXPECT_EQ(t.bcb[255], 225);  // 225.044
  EXPECT_EQ(t.gcr[0], 11700);  // 11700.47
  EXPECT_EQ(t.gcb[255], -5594);
  // Every entry of yr and gcr is compared with dimgtest::Entry, and gcr is indexed from i - 128.
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(t.yr[i], dimgtest::Entry(i, 38.272f)) << i;
    EXPECT_EQ(t.gcr[i], dimgtest::Entry(i - 128, -91.40992f)) << i;
  }
}

TEST(DimgYCrCb, PixelFunctions) {
  struct Case {
    int r, g, b, y, cr, cb;
  };
  // Black and white give the neutral Cr and Cb of 128, while pure red gives Y 76, Cr 255 and Cb
  // 84.
  const Case forward[] = {
      {0, 0, 0, 0, 128, 128},
      {255, 255, 255, 255, 128, 128},
      {255, 0, 0, 76, 255, 84},
  };
  for (const Case& c : forward) {
    EXPECT_EQ(kosm::DimgRGBToY(c.r, c.g, c.b), c.y);
    EXPECT_EQ(kosm::DimgRGBToCr(c.r, c.g, c.b), c.cr);
    EXPECT_EQ(kosm::DimgRGBToCb(c.r, c.g, c.b), c.cb);
  }
  // The pixel is read as Y, Cr, Cb. Y 255 plus the red term for Cr 255 (178 in the table) exceeds
  // 255 and is clamped.
  const uint8_t bright[3] = {255, 255, 128};
  EXPECT_EQ(kosm::DimgYCrToR(bright), 255);  // clamped
  // Y 16 plus the negative red term for Cr 32 falls below 0 and is clamped to 0.
  const uint8_t dark[3] = {16, 32, 48};
  EXPECT_EQ(kosm::DimgYCrToR(dark), 0);
  EXPECT_EQ(kosm::DimgYCrCbToG(16, 32, 48), 0x70);
  EXPECT_EQ(kosm::DimgYCbToB(dark), 0);

  // Every input against the reference written from the coefficient table.
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 7)
      for (int b = 0; b < 256; b += 3) {
        // The grid steps of 5, 7 and 3 sample the colour cube, and the same triples are also read
        // as Y, Cr, Cb for the inverse functions. ASSERT stops at the first mismatch, so a bad
        // table does not flood the output.
        ASSERT_EQ(kosm::DimgRGBToY(r, g, b), dimgtest::RefY(r, g, b));
        ASSERT_EQ(kosm::DimgRGBToCr(r, g, b), dimgtest::RefCr(r, g, b));
        ASSERT_EQ(kosm::DimgRGBToCb(r, g, b), dimgtest::RefCb(r, g, b));
        const uint8_t p[3] = {uint8_t(r), uint8_t(g), uint8_t(b)};
        ASSERT_EQ(kosm::DimgYCrToR(p), dimgtest::RefR(r, g, b));
        ASSERT_EQ(kosm::DimgYCrCbToG(r, g, b), dimgtest::RefG(r, g, b));
        ASSERT_EQ(kosm::DimgYCbToB(p), dimgtest::RefB(r, g, b));
      }
}

TEST(Dimg16Bit, DirectConverters) {
  // In 1555, a set alpha bit becomes the 4444 alpha nibble 8, not 15, and the 5-bit colour fields
  // keep their top 4 bits.
  EXPECT_EQ(kosm::Dimg1555To4444(0xFFFF), 0x8FFF);
  EXPECT_EQ(kosm::Dimg1555To4444(0x7FFF), 0x0FFF);
  // Going from 4444 to 1555, a nibble of 15 becomes the 5-bit field 11110, so each colour is 0x1E
  // and the set top alpha bit stays.
  EXPECT_EQ(kosm::Dimg4444To1555(0xFFFF), 0xFBDE);
  EXPECT_EQ(kosm::Dimg4444To1555(0x7FFF), 0x7BDE);
  // A 565 pixel has no alpha, so it becomes fully opaque in 4444 even when it is black.
  EXPECT_EQ(kosm::Dimg565To4444(0x0000), 0xF000);
  EXPECT_EQ(kosm::Dimg565To1555(0xFFFF), 0xFFFF);
  EXPECT_EQ(kosm::Dimg565To1555(0x0020), 0x8000);  // the lowest green bit is dropped
  // The 4444 nibbles of 15 widen to 11110 for red and blue and to 111100 for green, which gives
  // 0xF79E.
  EXPECT_EQ(kosm::Dimg4444To565(0x0FFF), 0xF79E);

  // Every word against expansion and packing (alpha of 4444 to 1555 is its top bit).
  for (uint32_t w = 0; w < 0x10000; ++w) {
    uint8_t s[2], d[2];
    dimgtest::SetWord(s, w);
    dimgtest::RefPack(4, d, dimgtest::RefExpand(5, s));
    ASSERT_EQ(kosm::Dimg4444To1555(uint16_t(w)), dimgtest::Word(d)) << w;
    dimgtest::RefPack(4, d, dimgtest::RefExpand(6, s));
    ASSERT_EQ(kosm::Dimg565To1555(uint16_t(w)), dimgtest::Word(d)) << w;
    dimgtest::RefPack(5, d, dimgtest::RefExpand(6, s));
    ASSERT_EQ(kosm::Dimg565To4444(uint16_t(w)), dimgtest::Word(d)) << w;
    dimgtest::RefPack(6, d, dimgtest::RefExpand(5, s));
    ASSERT_EQ(kosm::Dimg4444To565(uint16_t(w)), dimgtest::Word(d)) << w;
    // The reference expansion of the 1555 alpha bit would give nibble 15, so the expected word
    // keeps only its colour nibbles and uses 8 or 0 for alpha, as the converter does.
    const uint32_t alpha = (w & 0x8000) ? 0x8000 : 0;
    dimgtest::RefPack(5, d, dimgtest::RefExpand(4, s));
    ASSERT_EQ(kosm::Dimg1555To4444(uint16_t(w)), (dimgtest::Word(d) & 0x0FFF) | alpha) << w;
  }
}

}  // namespace
