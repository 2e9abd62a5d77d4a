// GDI fonts over FreeType: the Japanese face mapping, metrics, 17-level glyph images with rows padded
// to 4 bytes (checked against FreeType's own render of the same glyph), ABC widths that add up to
// the advance, blank and missing characters, and the refusals.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Gdi.h"

namespace {

using namespace platform;

// Records the GDI object count before each test, and TearDown requires it to be unchanged. select
// opens a FreeType library and face on the same font file, and TearDown frees them, the face
// before the library.
class GdiFont : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline = gdiLiveObjects();
    dc = createCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
  }
  void TearDown() override {
    if (font != nullptr) {
      // The font is deselected before it is deleted, so the DC never holds a deleted font.
      selectFont(dc, nullptr);
      deleteFont(font);
    }
    deleteDC(dc);
    EXPECT_EQ(gdiLiveObjects(), baseline);
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }

  // The font the first-generation text layer asks for.
  void select(int32_t size) {
    LOGFONTW f;
    // A negative height asks for that em size in pixels, and the FreeType face is set to the same
    // pixel size below.
    f.lfHeight = -size;
    f.lfWeight = FW_NORMAL;
    f.lfCharSet = SHIFTJIS_CHARSET;
    f.lfQuality = PROOF_QUALITY;
    f.lfPitchAndFamily = FF_MODERN | FIXED_PITCH;
    // sizeof includes the terminating zero, so the name is copied terminated.
    std::memcpy(f.lfFaceName, u"ＭＳ ゴシック", sizeof(u"ＭＳ ゴシック"));
    font = createFontIndirectW(&f);
    ASSERT_NE(font, nullptr);
    selectFont(dc, font);
    // The same file and size straight through FreeType, for reference renders.
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    // fontFilePath names the file the face mapping chose, so reference renders use exactly the
    // same font.
    ASSERT_EQ(FT_New_Face(library, fontFilePath(font), 0, &face), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)), 0);
  }

  // FreeType's 8-bit render of a glyph index, as levels 0-16 in rows padded to 4 bytes.
  std::vector<uint8_t> reference(FT_UInt index, uint32_t* width, uint32_t* rows, int32_t* left,
                                 int32_t* top) {
    // FT_LOAD_NO_BITMAP skips embedded bitmaps, so the outline is rendered.
    EXPECT_EQ(FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_RENDER), 0);
    const FT_Bitmap& b = face->glyph->bitmap;
    *width = b.width;
    *rows = b.rows;
    *left = face->glyph->bitmap_left;
    *top = face->glyph->bitmap_top;
    // Rows are rounded up to 4 bytes; for example, a width of 13 gives a pitch of 16.
    const uint32_t pitch = (b.width + 3) / 4 * 4;
    std::vector<uint8_t> out(size_t(pitch) * b.rows, 0);
    for (uint32_t y = 0; y < b.rows; ++y)
      for (uint32_t x = 0; x < b.width; ++x)
        out[y * pitch + x] = static_cast<uint8_t>((b.buffer[y * b.pitch + x] * 16 + 127) / 255);
    return out;
  }

  size_t baseline = 0;
  HDC dc = nullptr;
  HFONT font = nullptr;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

TEST_F(GdiFont, JapaneseFaceMapsToAFontHoldingTheProbeCharacter) {
  select(16);
  // The mapped font must have a glyph for the probe character.
  EXPECT_NE(FT_Get_Char_Index(face, 0x78BA), 0u) << fontFilePath(font);
  EXPECT_TRUE(FT_IS_FIXED_WIDTH(face) || FT_Get_Char_Index(face, 'W') != 0) << fontFilePath(font);
}

TEST_F(GdiFont, MetricsFollowTheEm) {
  select(16);
  for (int32_t size : {12, 16, 24}) {
    LOGFONTW f;
    f.lfHeight = -size;
    f.lfCharSet = SHIFTJIS_CHARSET;
    f.lfPitchAndFamily = FF_MODERN | FIXED_PITCH;
    std::memcpy(f.lfFaceName, u"ＭＳ ゴシック", sizeof(u"ＭＳ ゴシック"));
    HFONT sized = createFontIndirectW(&f);
    ASSERT_NE(sized, nullptr);
    HDC other = createCompatibleDC(nullptr);
    selectFont(other, sized);
    TEXTMETRICW t;
    ASSERT_TRUE(getTextMetricsW(other, &t));
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)), 0);
    // Metrics are 26.6 fixed point, and + 63 >> 6 rounds up; an ascender of 909 (about 14.2 px)
    // gives 972 >> 6 = 15.
    EXPECT_EQ(t.tmAscent, static_cast<int32_t>((face->size->metrics.ascender + 63) >> 6)) << size;
    EXPECT_EQ(t.tmDescent, static_cast<int32_t>((-face->size->metrics.descender + 63) >> 6)) << size;
    EXPECT_EQ(t.tmHeight, t.tmAscent + t.tmDescent) << size;
    EXPECT_GE(t.tmHeight, size) << size;
    // Internal leading is whatever the cell height adds above the em, so a 16 px em with a 19 px
    // cell gives 3.
    EXPECT_EQ(t.tmInternalLeading, t.tmHeight - size) << size;
    EXPECT_EQ(t.tmExternalLeading, 0) << size;
    deleteDC(other);
    deleteFont(sized);
  }
}

TEST_F(GdiFont, GlyphImageIsFreeTypesRenderInSeventeenLevelsWithPaddedRows) {
  select(16);
  for (uint32_t character : {0x78BAu, uint32_t('W'), uint32_t('i'), 0x3042u}) {
    GLYPHMETRICS size{}, fill{};
    const uint32_t needed =
        getGlyphOutlineW(dc, character, GGO_GRAY4_BITMAP, &size, 0, nullptr, &kIdentityMat2);
    ASSERT_NE(needed, GDI_ERROR);
    const uint32_t pitch = (size.gmBlackBoxX + 3) / 4 * 4;
    EXPECT_EQ(needed, pitch * size.gmBlackBoxY) << character;
    // Guard bytes after the image stay untouched.
    std::vector<uint8_t> buffer(needed + 8, 0xEE);
    EXPECT_EQ(getGlyphOutlineW(dc, character, GGO_GRAY4_BITMAP, &fill, needed, buffer.data(), &kIdentityMat2),
              needed);
    // Filling the image must report exactly the metrics the size query gave.
    EXPECT_EQ(std::memcmp(&size, &fill, sizeof size), 0);
    for (uint32_t i = needed; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE);
    buffer.resize(needed);

    uint32_t width = 0, rows = 0;
    int32_t left = 0, top = 0;
    const std::vector<uint8_t> expected =
        reference(FT_Get_Char_Index(face, character), &width, &rows, &left, &top);
    EXPECT_EQ(size.gmBlackBoxX, width);
    EXPECT_EQ(size.gmBlackBoxY, rows);
    EXPECT_EQ(size.gmptGlyphOrigin.x, left);
    EXPECT_EQ(size.gmptGlyphOrigin.y, top);
    EXPECT_EQ(buffer, expected) << character;
    uint32_t darkest = 0;
    for (uint32_t y = 0; y < rows; ++y) {
      for (uint32_t x = 0; x < pitch; ++x) {
        const uint8_t level = buffer[y * pitch + x];
        EXPECT_LE(level, 16);
        if (x >= width) {
          EXPECT_EQ(level, 0) << "padding";
        }
        darkest = std::max<uint32_t>(darkest, level);
      }
    }
    // Each of these glyphs must have some pixel at least half dark.
    EXPECT_GE(darkest, 8u) << character;
  }
}

TEST_F(GdiFont, AbcWidthsAddUpToTheAdvance) {
  select(16);
  for (uint32_t character : {uint32_t('W'), uint32_t('i'), uint32_t(' '), 0x3000u, 0x78BAu}) {
    ABC abc;
    ASSERT_TRUE(getCharABCWidthsW(dc, character, character, &abc));
    ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, character), FT_LOAD_NO_BITMAP), 0);
    // Here + 32 >> 6 rounds the 26.6 advance to the nearest pixel.
    const int32_t advance = static_cast<int32_t>((face->glyph->advance.x + 32) >> 6);
    EXPECT_EQ(abc.abcA + static_cast<int32_t>(abc.abcB) + abc.abcC, advance) << character;
    EXPECT_GT(advance, 0) << character;
    GLYPHMETRICS gm;
    getGlyphOutlineW(dc, character, GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentityMat2);
    EXPECT_EQ(gm.gmCellIncX, advance);
    // The B width equals the black box width that the glyph outline call reports.
    EXPECT_EQ(abc.abcB, gm.gmBlackBoxX) << character;
  }
  // A range fills one entry per character.
  ABC range[3];
  // A range from 'a' to 'c' fills three entries, and the middle one must match a query for 'b'
  // alone.
  ASSERT_TRUE(getCharABCWidthsW(dc, 'a', 'c', range));
  ABC single;
  ASSERT_TRUE(getCharABCWidthsW(dc, 'b', 'b', &single));
  EXPECT_EQ(std::memcmp(&range[1], &single, sizeof single), 0);
}

TEST_F(GdiFont, BlankAndMissingCharacters) {
  select(16);
  // A blank glyph has no image and a 1 x 1 black box.
  GLYPHMETRICS gm;
  // A blank glyph needs no bytes, yet it reports a 1 x 1 box.
  EXPECT_EQ(getGlyphOutlineW(dc, ' ', GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentityMat2), 0u);
  EXPECT_EQ(gm.gmBlackBoxX, 1u);
  EXPECT_EQ(gm.gmBlackBoxY, 1u);
  // A character the font lacks draws the default glyph.
  const uint32_t missing = 0x10FFFD;
  ASSERT_EQ(FT_Get_Char_Index(face, missing), 0u);
  uint32_t width = 0, rows = 0;
  int32_t left = 0, top = 0;
  const std::vector<uint8_t> expected = reference(0, &width, &rows, &left, &top);
  const uint32_t needed = getGlyphOutlineW(dc, missing, GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentityMat2);
  ASSERT_NE(needed, GDI_ERROR);
  EXPECT_EQ(needed, expected.size());
  std::vector<uint8_t> buffer(needed + 1);
  // A buffer larger than needed is accepted, and the result is still the bytes needed.
  EXPECT_EQ(getGlyphOutlineW(dc, missing, GGO_GRAY4_BITMAP, &gm, needed + 1, buffer.data(), &kIdentityMat2),
            needed);
  buffer.resize(needed);
  EXPECT_EQ(buffer, expected);
  ABC abc;
  EXPECT_TRUE(getCharABCWidthsW(dc, missing, missing, &abc));
}

TEST_F(GdiFont, Refusals) {
  GLYPHMETRICS gm;
  TEXTMETRICW t;
  // No font selected yet.
  EXPECT_EQ(getGlyphOutlineW(dc, 'A', GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentityMat2), GDI_ERROR);
  EXPECT_FALSE(getTextMetricsW(dc, &t));
  select(16);
  const uint32_t needed = getGlyphOutlineW(dc, 'A', GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentityMat2);
  ASSERT_GT(needed, 0u);
  std::vector<uint8_t> buffer(needed);
  // A buffer one byte short is refused outright.
  EXPECT_EQ(getGlyphOutlineW(dc, 'A', GGO_GRAY4_BITMAP, &gm, needed - 1, buffer.data(), &kIdentityMat2),
            GDI_ERROR);
  EXPECT_EQ(getGlyphOutlineW(dc, 'A', 6, &gm, 0, nullptr, &kIdentityMat2), GDI_ERROR);
  MAT2 scaled = kIdentityMat2;
  scaled.eM11.value = 2;
  // A matrix other than identity is refused.
  EXPECT_EQ(getGlyphOutlineW(dc, 'A', GGO_GRAY4_BITMAP, &gm, 0, nullptr, &scaled), GDI_ERROR);
  ABC abc;
  // A range whose first character is past its last is refused.
  EXPECT_FALSE(getCharABCWidthsW(dc, 'b', 'a', &abc));
  // A face nothing installed is called by still maps to some font unless the charset demands one
  // that holds Japanese text.
  LOGFONTW none;
  none.lfHeight = -16;
  std::memcpy(none.lfFaceName, u"NoSuchFaceAtAll", sizeof(u"NoSuchFaceAtAll"));
  // Mapping an unknown face may or may not give a font, so no result is required; a font it
  // returns is deleted to keep the live count even.
  HFONT other = createFontIndirectW(&none);
  if (other != nullptr) deleteFont(other);
  LOGFONTW zero = none;
  zero.lfHeight = -5000;
  // An em of 5000 pixels is refused.
  EXPECT_EQ(createFontIndirectW(&zero), nullptr);
}

}  // namespace
