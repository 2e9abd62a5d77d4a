/*
 * Wraps a GDI font for sprite text. fontCreate builds a memory DC with a fixed-pitch Shift-JIS
 * font selected, reads its metrics and sizes a glyph buffer from a probe character, returning null
 * on any failure. fontRender fetches one character's 4-bit gray glyph into that shared buffer,
 * records its box and advance in the font record, and ORs its coverage into texel alpha at a
 * destination cursor. fontGetSpaceSize measures the advance of W, and fontDestroy releases the DC,
 * the font and the record.
 */
#include "sprite/Sprite1GdiFont.h"

#include <cmath>
#include <cstring>

#include "framework/log/velLog.h"

using namespace platform;

namespace {

constexpr char16_t kFaceName[] = u"ＭＳ ゴシック";
constexpr uint32_t kProbeCharacter = 0x78BA;  // 確

// Deselects the font before deleting it and deletes the DC last, because a GDI object should not
// be deleted while selected into a DC.
void releaseFont(Sprite1GdiFont* font) {
  if (font->dc != nullptr) selectFont(font->dc, nullptr);
  if (font->font != nullptr) deleteFont(font->font);
  if (font->dc != nullptr) deleteDC(font->dc);
  delete font;
}

}  // namespace

// Precomputes coverage for gray levels 0 to 16. It uses level * 255/16 rounded for 32-bit output
// and level * 15/16 for 4-bit alpha. Level 8 gives 128 or 8, and level 16 gives 255 or 15.
Sprite1GdiFont* fontCreate(int32_t size, bool output32) {
  auto* font = new Sprite1GdiFont();
  font->output32 = output32;
  font->coverageScale = output32 ? 255.0f / 16.0f : 15.0f / 16.0f;
  for (uint32_t level = 0; level <= 16; ++level)
    font->coverage[level] =
        static_cast<uint8_t>(std::lround(static_cast<float>(level) * font->coverageScale));
  font->dc = createCompatibleDC(nullptr);
  bool ok = font->dc != nullptr;
  if (ok) {
    LOGFONTW f;
    // -INT32_MIN does not exist; such a size fails as any other impossible size does.
    f.lfHeight = size == INT32_MIN ? INT32_MAX : -size;
    f.lfWeight = FW_NORMAL;
    f.lfCharSet = SHIFTJIS_CHARSET;
    f.lfOutPrecision = OUT_DEFAULT_PRECIS;
    f.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    f.lfQuality = PROOF_QUALITY;
    f.lfPitchAndFamily = FF_MODERN | FIXED_PITCH;
    std::memcpy(f.lfFaceName, kFaceName, sizeof kFaceName);
    font->font = createFontIndirectW(&f);
    ok = font->font != nullptr;
  }
  if (ok) {
    selectFont(font->dc, font->font);
    ok = getTextMetricsW(font->dc, &font->metrics);
  }
  if (ok) {
    GLYPHMETRICS gm;
    const uint32_t n =
        getGlyphOutlineW(font->dc, kProbeCharacter, GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentityMat2);
    ok = n != GDI_ERROR;
    // The buffer starts larger than the probe glyph needs, and fontRender grows it when a glyph
    // needs more.
    if (ok) font->glyph.resize(size_t(n) / 2 + size_t(n) * 2);
  }
  // Any failure releases what was built so far; releaseFont checks each handle before freeing it.
  if (!ok) {
    releaseFont(font);
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] フォントを作成できませんでした", "fontCreate");
    return nullptr;
  }
  font->lineHeight = font->metrics.tmHeight + font->metrics.tmExternalLeading;
  return font;
}

void fontDestroy(Sprite1GdiFont* font) {
  if (font != nullptr) releaseFont(font);
}

int32_t fontRender(Sprite1GdiFont* font, uint8_t* destination, uint32_t width, uint32_t height, int32_t pitch,
                   char16_t character) {
  GLYPHMETRICS gm;
  // A first call with no buffer returns the size needed, and the second fills the buffer, grown if
  // required. A blank glyph needs zero bytes and skips the second call.
  const uint32_t needed =
      getGlyphOutlineW(font->dc, character, GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentityMat2);
  bool ok = needed != GDI_ERROR;
  if (ok && needed > font->glyph.size()) font->glyph.resize(needed);
  if (ok && needed > 0) {
    ok = getGlyphOutlineW(font->dc, character, GGO_GRAY4_BITMAP, &gm,
                          static_cast<uint32_t>(font->glyph.size()), font->glyph.data(),
                          &kIdentityMat2) != GDI_ERROR;
  }
  ABC abc;
  if (ok) ok = getCharABCWidthsW(font->dc, character, character, &abc);
  if (!ok) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] フォントをレンダリングできませんでした(%lc)", "fontRender",
                 static_cast<int>(character));
    return 0;
  }
  font->width = gm.gmBlackBoxX;
  // Rows of a gray glyph bitmap are padded to 4 bytes, so a 13-wide glyph has a pitch of 16.
  font->pitch = (gm.gmBlackBoxX + 3) & ~3u;
  font->rows = gm.gmBlackBoxY;
  font->left = gm.gmptGlyphOrigin.x;
  // The glyph top relative to the cell top: the ascent minus the origin's height above the
  // baseline.
  font->top = font->metrics.tmAscent - gm.gmptGlyphOrigin.y;
  font->advance = abc.abcA + static_cast<int32_t>(abc.abcB) + abc.abcC;
  font->lineHeight = font->metrics.tmHeight + font->metrics.tmExternalLeading;
  // A glyph box that passes the area given draws nothing and returns 0, so the caller's cursor
  // does not move.
  if (int64_t(font->left) + font->width > int64_t(width) || int64_t(font->top) + font->rows > int64_t(height))
    return 0;
  // A blank glyph left the buffer as it was: nothing to draw.
  if (needed == 0 || destination == nullptr) return font->advance;
  for (uint32_t row = 0; row < font->rows; ++row) {
    const int64_t y = int64_t(font->top) + row;
    if (y < 0) continue;  // above the cursor: outside the area given
    const uint8_t* in = font->glyph.data() + size_t(row) * font->pitch;
    uint8_t* out = destination + y * int64_t(pitch);
    for (uint32_t column = 0; column < font->width; ++column) {
      const int64_t x = int64_t(font->left) + column;
      if (x < 0) continue;
      // Gray levels above 16 are capped before the table lookup.
      const uint8_t level = in[column] > 16 ? 16 : in[column];
      const uint8_t value = font->coverage[level];
      if (font->output32) {
        out[x * 4 + 3] |= value;  // alpha, the top byte of a little-endian texel
      } else {
        out[x * 2 + 1] |= static_cast<uint8_t>(value << 4);  // the top nibble of a 4444 texel
      }
    }
  }
  return font->advance;
}

// The space width is the full advance of W, A + B + C, or 0 when GDI fails.
int32_t fontGetSpaceSize(Sprite1GdiFont* font) {
  ABC abc;
  if (!getCharABCWidthsW(font->dc, u'W', u'W', &abc)) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] フォントをレンダリングできませんでした(%lc)",
                 "fontGetSpaceSize", static_cast<int>(u'W'));
    return 0;
  }
  return abc.abcA + static_cast<int32_t>(abc.abcB) + abc.abcC;
}
