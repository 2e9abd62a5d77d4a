// Text drawn into first-generation images: the texels are the GDI stand-in's own 17-level glyph
// images scaled to alpha (255/16 in 32-bit texels, 15/16 in the top nibble of 4444 texels) over an
// image cleared to white with alpha 0; the layout's sizes (lines, spaces, empty text); a glyph that
// does not fit is dropped while the next one is still drawn.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sprite/Sprite1Engine.h"
#include "sprite/Sprite1GdiFont.h"
#include "sprite/tests/Sprite1TestDevice.h"

namespace {

using namespace platform;

struct Glyph {
  GLYPHMETRICS gm;
  std::vector<uint8_t> levels;
  int32_t advance;
};

class Sprite1Text : public ::testing::Test {
 protected:
  void TearDown() override { dev.stop(); }

  // The stand-in's own image of a character in the font's context.
  static Glyph glyphOf(Sprite1Font* font, char16_t c) {
    Glyph g;
    const uint32_t n =
        getGlyphOutlineW(font->font->dc, c, GGO_GRAY4_BITMAP, &g.gm, 0, nullptr, &kIdentityMat2);
    g.levels.resize(n);
    if (n > 0)
      getGlyphOutlineW(font->font->dc, c, GGO_GRAY4_BITMAP, &g.gm, n, g.levels.data(), &kIdentityMat2);
    ABC abc;
    EXPECT_TRUE(getCharABCWidthsW(font->font->dc, c, c, &abc));
    g.advance = abc.abcA + static_cast<int32_t>(abc.abcB) + abc.abcC;
    return g;
  }
  // The alpha a glyph drawn with its cursor at (cx, 0) gives texel (x, y): 0 outside its box.
  static uint32_t glyphLevel(const Glyph& g, const Sprite1Font* font, int32_t cx, int32_t x, int32_t y) {
    const int32_t gx = x - cx - g.gm.gmptGlyphOrigin.x;
    const int32_t gy = y - (font->font->metrics.tmAscent - g.gm.gmptGlyphOrigin.y);
    if (g.levels.empty() || gx < 0 || gy < 0 || gx >= static_cast<int32_t>(g.gm.gmBlackBoxX) ||
        gy >= static_cast<int32_t>(g.gm.gmBlackBoxY))
      return 0;
    return g.levels[gy * ((g.gm.gmBlackBoxX + 3) / 4 * 4) + gx];
  }
  // The image's texels as read through a lock: 32-bit words or 16-bit halves.
  std::vector<uint32_t> texels(Sprite1Image* image) {
    L3DTexture* t = image->texture.Get();
    uint32_t pitch = 0;
    const uint8_t* bits = t->Lock(0, 0, t->width, t->height, pitch);
    std::vector<uint32_t> out;
    const bool wide = t->imageFormat != 5;
    for (uint32_t y = 0; y < t->height; ++y) {
      for (uint32_t x = 0; x < t->width; ++x) {
        const uint8_t* p = bits + y * pitch + x * (wide ? 4 : 2);
        out.push_back(wide ? uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24
                           : uint32_t(p[0] | p[1] << 8));
      }
    }
    t->texture->UnlockRect(0);
    return out;
  }

  Sprite1TestDevice dev;
};

TEST_F(Sprite1Text, GlyphTexelsAreTheStandInsLevelsScaledToAlpha) {
  struct Case {
    uint32_t format;
    uint32_t clear;
  } cases[] = {{2, 0x00FFFFFFu}, {5, 0x0FFFu}};
  for (const Case& c : cases) {
    dev.start(c.format);
    Sprite1Image* image = sprite1CreateDynamicImage(64, 32, &dev.engine);
    Sprite1Font* font = sprite1CreateFont(&dev.engine, 16);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->font->output32, c.format == 2);
    const Glyph g = glyphOf(font, u'確');
    ASSERT_FALSE(g.levels.empty());
    const Sprite1TextSize size = sprite1DrawImageText(image, font, u"確");
    EXPECT_EQ(size.width, g.advance);
    EXPECT_EQ(size.height, font->font->metrics.tmHeight + font->font->metrics.tmExternalLeading);
    const std::vector<uint32_t> got = texels(image);
    uint32_t inked = 0;
    for (int32_t y = 0; y < 32; ++y) {
      for (int32_t x = 0; x < 64; ++x) {
        const uint32_t level = glyphLevel(g, font, 0, x, y);
        const uint32_t expected =
            c.format == 2 ? c.clear | static_cast<uint32_t>(std::lround(level * 255.0 / 16.0)) << 24
                          : c.clear | static_cast<uint32_t>(std::lround(level * 15.0 / 16.0)) << 12;
        ASSERT_EQ(got[y * 64 + x], expected) << c.format << " at " << x << "," << y;
        inked += level != 0;
      }
    }
    EXPECT_GT(inked, 20u);
    dev.stop();
  }
}

TEST_F(Sprite1Text, LayoutSizes) {
  dev.start();
  Sprite1Image* image = sprite1CreateDynamicImage(256, 128, &dev.engine);
  Sprite1Font* font = sprite1CreateFont(&dev.engine, 16);
  const int32_t line = font->font->metrics.tmHeight + font->font->metrics.tmExternalLeading;
  const int32_t a = glyphOf(font, u'a').advance, b = glyphOf(font, u'b').advance,
                w = glyphOf(font, u'W').advance;
  const int32_t kanji = glyphOf(font, u'確').advance;
  struct Case {
    const char16_t* text;
    int32_t width, height;
  } cases[] = {
      {u"", 0, line},
      {u"ab\r\nabab", 2 * a + 2 * b, 2 * line},
      {u"abab\nb", 2 * a + 2 * b, 2 * line},
      {u"a b", a + w + b, line},  // a space is as wide as "W"
      {u"\u3000確", 2 * w + kanji, line},
      {u"\n\n", 0, 3 * line},
  };
  for (const Case& c : cases) {
    const Sprite1TextSize size = sprite1DrawImageText(image, font, c.text);
    EXPECT_EQ(size.width, c.width) << (c.text - cases[0].text);
    EXPECT_EQ(size.height, c.height);
  }
  // The second line starts at column 0 one line down.
  sprite1DrawImageText(image, font, u"\n確");
  const Glyph g = glyphOf(font, u'確');
  const std::vector<uint32_t> got = texels(image);
  for (int32_t y = 0; y < 2 * line; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      const uint32_t level = y >= line ? glyphLevel(g, font, 0, x, y - line) : 0;
      ASSERT_EQ(got[y * 256 + x] >> 24, static_cast<uint32_t>(std::lround(level * 255.0 / 16.0)))
          << x << "," << y;
    }
}

TEST_F(Sprite1Text, AGlyphThatDoesNotFitIsDroppedAndTheNextStillDrawn) {
  dev.start();
  Sprite1Image* image = sprite1CreateDynamicImage(32, 32, &dev.engine);
  Sprite1Font* font = sprite1CreateFont(&dev.engine, 12);
  const Glyph big = glyphOf(font, u'確'), small = glyphOf(font, u'i');
  const int32_t used = 2 * big.advance;
  ASSERT_LT(32 - used, big.gm.gmptGlyphOrigin.x + static_cast<int32_t>(big.gm.gmBlackBoxX));
  ASSERT_GE(32 - used, small.gm.gmptGlyphOrigin.x + static_cast<int32_t>(small.gm.gmBlackBoxX));
  const Sprite1TextSize size = sprite1DrawImageText(image, font, u"確確確i");
  EXPECT_EQ(size.width, used + small.advance);
  const std::vector<uint32_t> got = texels(image);
  uint32_t inked = 0;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = used; x < 32; ++x) {
      const uint32_t level = glyphLevel(small, font, used, x, y);
      ASSERT_EQ(got[y * 32 + x] >> 24, static_cast<uint32_t>(std::lround(level * 255.0 / 16.0)))
          << x << "," << y;
      inked += level != 0;
    }
  EXPECT_GT(inked, 0u);
}

TEST_F(Sprite1Text, RenderingStaysInsideTheAreaGiven) {
  dev.start();
  Sprite1Font* font = sprite1CreateFont(&dev.engine, 16);
  const Glyph g = glyphOf(font, u'確');
  // A buffer of exactly the glyph's reach with guard bytes around it; the area is one texel smaller
  // than the glyph needs, so nothing is drawn.
  const uint32_t width = g.gm.gmptGlyphOrigin.x + g.gm.gmBlackBoxX;
  const uint32_t height = font->font->metrics.tmAscent - g.gm.gmptGlyphOrigin.y + g.gm.gmBlackBoxY;
  std::vector<uint8_t> memory(16 + width * height * 4 + 16, 0);
  uint8_t* area = memory.data() + 16;
  EXPECT_EQ(fontRender(font->font, area, width - 1, height, static_cast<int32_t>(width * 4), u'確'), 0);
  EXPECT_EQ(fontRender(font->font, area, width, height - 1, static_cast<int32_t>(width * 4), u'確'), 0);
  for (uint8_t byte : memory) ASSERT_EQ(byte, 0);
  EXPECT_EQ(fontRender(font->font, area, width, height, static_cast<int32_t>(width * 4), u'確'), g.advance);
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(memory[i], 0);
    EXPECT_EQ(memory[memory.size() - 1 - i], 0);
  }
  // A blank glyph writes nothing, even right after a drawn one.
  std::vector<uint8_t> clean(width * height * 4, 0);
  EXPECT_GT(fontRender(font->font, clean.data(), width, height, static_cast<int32_t>(width * 4), u'　'), 0);
  for (uint8_t byte : clean) ASSERT_EQ(byte, 0);
}

TEST_F(Sprite1Text, ImagesOfAnotherTexelSizeAreMeasuredOnly) {
  dev.start(5);  // 16-bit output
  Sprite1Font* font = sprite1CreateFont(&dev.engine, 16);
  // A colour texture of 32-bit texels.
  Sprite1Image* image =
      sprite1CreateImageFrom(&dev.engine, dev.device->CreateTexture("", 32, 32, false, false), 0);
  ASSERT_NE(image->texture->imageFormat, 5);
  const Sprite1TextSize size = sprite1DrawImageText(image, font, u"確");
  EXPECT_EQ(size.width, glyphOf(font, u'確').advance);
}

}  // namespace
