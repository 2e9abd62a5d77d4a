// GDI stand-in for memory bitmaps: memory device contexts, DIB sections described by BITMAPINFO
// bytes, and BitBlt with a plain source copy. Enough to turn a plug-in's picture of any bit depth
// (1, 4 and 8 bits with a colour table; 16 and 32 bits plain or with colour masks; 24 bits) into
// 24-bit B, G, R rows. Nothing is drawn on a screen.
//
// Fonts: a logical font selected into a memory context gives text metrics, ABC widths and 17-level
// (GGO_GRAY4_BITMAP) glyph images rendered by FreeType from the font file that fontconfig picks for
// the face name (README.md lists the face table). A character the font lacks is drawn with the
// font's default glyph, as GDI does. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Window.h"

namespace platform {

struct HDC__;
using HDC = HDC__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HFONT__;
using HFONT = HFONT__*;

constexpr uint32_t BI_RGB = 0, BI_BITFIELDS = 3;
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t kBitmapInfoHeaderSize = 40;

// BITMAPINFOHEADER, read and written field by field (little-endian, 40 bytes).
struct BitmapInfoHeader {
  uint32_t size = kBitmapInfoHeaderSize;
  int32_t width = 0;
  int32_t height = 0;  // negative: rows top-down
  uint16_t planes = 1;
  uint16_t bitCount = 0;
  uint32_t compression = BI_RGB;
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
};
bool readBitmapInfoHeader(const void* bytes, size_t size, BitmapInfoHeader* header);
void writeBitmapInfoHeader(const BitmapInfoHeader& header, void* bytes);
// Bytes per row of a DIB: ((bits per pixel x width + 31) / 32) x 4; 0 when that does not fit 32 bits.
uint32_t dibStride(int32_t width, uint16_t bitCount);

HDC createCompatibleDC(HDC dc);
bool deleteDC(HDC dc);
// Selects the bitmap into the context; returns the one selected before (null at first).
HBITMAP selectObject(HDC dc, HBITMAP bitmap);
// A DIB section from BITMAPINFO bytes (header, then the colour masks or table); its zero-filled
// pixels come back through `bits`. Null for a malformed or unsupported description.
HBITMAP createDIBSection(HDC dc, const void* bitmapInfo, size_t infoSize, void** bits);
// Copies a rectangle between the bitmaps selected into two contexts (only SRCCOPY into a 24-bit
// destination), converting the pixel format; rows are matched top to bottom whatever the row order.
bool bitBlt(HDC destination, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sourceX,
            int32_t sourceY, uint32_t operation);
bool deleteObject(HBITMAP bitmap);

// ---- Fonts ----

constexpr int32_t FW_NORMAL = 400;
constexpr uint8_t ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SHIFTJIS_CHARSET = 128;
constexpr uint8_t OUT_DEFAULT_PRECIS = 0, CLIP_DEFAULT_PRECIS = 0, PROOF_QUALITY = 2;
constexpr uint8_t FIXED_PITCH = 1, FF_MODERN = 0x30;
constexpr uint32_t GGO_GRAY4_BITMAP = 5;
constexpr uint32_t GDI_ERROR = 0xFFFFFFFFu;
constexpr uint32_t kLfFaceSize = 32;

struct LOGFONTW {
  int32_t lfHeight = 0;  // negative: the em in pixels; positive: the cell height
  int32_t lfWidth = 0;
  int32_t lfEscapement = 0;
  int32_t lfOrientation = 0;
  int32_t lfWeight = 0;
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = 0;
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = 0;
  uint8_t lfPitchAndFamily = 0;
  char16_t lfFaceName[kLfFaceSize] = {};
};

struct TEXTMETRICW {
  int32_t tmHeight = 0;  // tmAscent + tmDescent
  int32_t tmAscent = 0;
  int32_t tmDescent = 0;
  int32_t tmInternalLeading = 0;  // tmHeight - the em
  int32_t tmExternalLeading = 0;  // always 0
  int32_t tmAveCharWidth = 0;
  int32_t tmMaxCharWidth = 0;
  int32_t tmWeight = 0;
  uint8_t tmPitchAndFamily = 0;
  uint8_t tmCharSet = 0;
};

struct GLYPHMETRICS {
  uint32_t gmBlackBoxX = 0;
  uint32_t gmBlackBoxY = 0;
  POINT gmptGlyphOrigin;  // x: left bearing; y: rows above the baseline
  int16_t gmCellIncX = 0;
  int16_t gmCellIncY = 0;
};

struct FIXED {
  uint16_t fract = 0;
  int16_t value = 0;
};
struct MAT2 {
  FIXED eM11, eM12, eM21, eM22;
};
constexpr MAT2 kIdentityMat2 = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

struct ABC {
  int32_t abcA = 0;
  uint32_t abcB = 0;
  int32_t abcC = 0;
};

// A logical font; null when no installed font matches the face (for charset 128, one that covers
// U+78BA) or FreeType cannot open it.
HFONT createFontIndirectW(const LOGFONTW* logFont);
// Selects the font into the context; returns the one selected before (null at first).
HFONT selectFont(HDC dc, HFONT font);
bool deleteFont(HFONT font);
// Metrics of the selected font; false without one.
bool getTextMetricsW(HDC dc, TEXTMETRICW* metrics);
// GGO_GRAY4_BITMAP with the identity matrix only: the image is `gmBlackBoxY` rows of
// `gmBlackBoxX` levels 0-16, one byte each, every row padded to a multiple of 4 bytes. Returns the
// bytes the image needs (0 for a blank glyph, whose black box is 1 x 1); with a buffer of at least
// that size the image is written too. GDI_ERROR for another format or matrix, a buffer too small or no
// selected font. The size query and the fill of one character render it once.
uint32_t getGlyphOutlineW(HDC dc, uint32_t character, uint32_t format, GLYPHMETRICS* metrics, uint32_t size,
                          void* buffer, const MAT2* matrix);
// A, B and C widths of the characters first..last (last - first + 1 entries): A the left bearing, B
// the black-box width, C the rest of the advance, so A + B + C is the advance.
bool getCharABCWidthsW(HDC dc, uint32_t first, uint32_t last, ABC* widths);
// The font file fontconfig chose for a font (tests report it).
const char* fontFilePath(HFONT font);

// Live device contexts, bitmaps and fonts (tests check that nothing is left).
size_t gdiLiveObjects();

}  // namespace platform
