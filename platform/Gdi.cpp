/*
 * Implements memory device contexts, DIB sections and fonts behind opaque handles.
 * createDIBSection turns BITMAPINFO bytes into an HBITMAP__ holding the header, row stride,
 * palette or channel masks and zero-filled pixels. selectObject stores that bitmap in an HDC__,
 * and bitBlt then reads each source pixel through readPixel into 24-bit B, G, R destination rows.
 * createFontIndirectW asks fontconfig for a font file, opens it with a FreeType library of its
 * own, sizes it and fills TEXTMETRICW. getGlyphOutlineW and getCharABCWidthsW go through
 * renderGlyph, which keeps the last glyph and an ABC width per character in the font; every
 * successful create adds to a shared counter that the delete calls subtract from.
 */
#include "platform/Gdi.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/DBytes.h"
#include "platform/CodePage.h"

namespace platform {

// A context only remembers the bitmap and font last selected into it and owns neither, so deleteDC
// leaves both alive.
struct HDC__ {
  HBITMAP selected = nullptr;
  HFONT font = nullptr;
};

// The last rendered glyph, kept so that a size query and the fill that follows render once.
struct GdiGlyph {
  // Meaningful only while valid is set; renderGlyph checks both before reusing the render.
  uint32_t character = 0;
  bool valid = false;
  GLYPHMETRICS metrics;
  ABC abc;
  std::vector<uint8_t> levels;  // rows padded to 4 bytes; empty for a blank glyph
};

// Each font owns a FreeType library and face of its own, released together by destroyFont; file
// keeps the path fontconfig returned.
struct HFONT__ {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::string file;
  // Filled once by createFontIndirectW and copied out unchanged by getTextMetricsW.
  TEXTMETRICW metrics;
  GdiGlyph last;
  // ABC widths of the characters rendered so far, up to kWidthCacheLimit entries, after which
  // renderGlyph empties the map and starts again.
  std::unordered_map<uint32_t, ABC> widths;
};

// rows is the absolute header height; masks hold red, green and blue in that order, which is why
// readPixel reads masks[2] into blue; palette entries past the colour table stay zero.
struct HBITMAP__ {
  BitmapInfoHeader header;
  uint32_t stride = 0;
  uint32_t rows = 0;
  uint32_t masks[3] = {};
  uint8_t palette[256][4] = {};  // B, G, R, reserved
  std::vector<uint8_t> pixels;
};

namespace {

// Counts contexts, bitmaps and fonts created and not yet deleted; gdiLiveObjects reports it.
std::atomic<size_t> liveObjects{0};

// Scales a masked field to 8 bits.
uint8_t maskedChannel(uint32_t pixel, uint32_t mask) {
  // A zero mask gives black, and returning here also keeps the search for the lowest set bit from
  // running past 32 bits.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  uint32_t fieldMask = mask >> shift;
  uint32_t value = (pixel & mask) >> shift;
  int bits = 0;
  while (bits < 32 && ((fieldMask >> bits) & 1) != 0) ++bits;
  // Fields of 8 bits or more keep their top 8 bits; narrower ones are scaled to 0-255 with
  // rounding, e.g. the 5-bit mask 0x03E0 with field value 31 gives (7905+15)/31 = 255, and value
  // 16 gives (4080+15)/31 = 132.
  if (bits >= 8) return uint8_t(value >> (bits - 8));
  return uint8_t((value * 255 + fieldMask / 2) / fieldMask);
}

// B, G, R of pixel (x, row) of a bitmap, where row counts in memory order.
void readPixel(const HBITMAP__& b, uint32_t x, const uint8_t* row, uint8_t* bgr) {
  const uint16_t bits = b.header.bitCount;
  if (bits <= 8) {
    uint32_t bitOffset = x * bits;
    uint32_t byte = row[bitOffset / 8];
    // Packed indices start at the high bits of each byte: at 4 bits and x = 3, bitOffset is 12, so
    // byte 1 is shifted by 8-4-4 = 0 and its low nibble is the index.
    uint32_t index = (byte >> (8 - bits - bitOffset % 8)) & ((1u << bits) - 1);
    std::memcpy(bgr, b.palette[index], 3);
    return;
  }
  if (bits == 24) {
    std::memcpy(bgr, row + 3 * x, 3);
    return;
  }
  // The remaining depths are 16 and 32 bits, read little-endian and split with the masks
  // createDIBSection set.
  uint32_t pixel = bits == 16 ? kosm::DLoadU16LE(row + 2 * x) : kosm::DLoadU32LE(row + 4 * x);
  bgr[0] = maskedChannel(pixel, b.masks[2]);
  bgr[1] = maskedChannel(pixel, b.masks[1]);
  bgr[2] = maskedChannel(pixel, b.masks[0]);
}

}  // namespace

// Reads only the fixed 40 bytes; a larger declared header size is left for the caller to check.
// False on a null argument or fewer than 40 bytes.
bool readBitmapInfoHeader(const void* bytes, size_t size, BitmapInfoHeader* h) {
  if (bytes == nullptr || size < kBitmapInfoHeaderSize || h == nullptr) return false;
  kosm::DByteReader in(bytes, kBitmapInfoHeaderSize);
  h->size = in.U32();
  h->width = in.I32();
  h->height = in.I32();
  h->planes = in.U16();
  h->bitCount = in.U16();
  h->compression = in.U32();
  h->sizeImage = in.U32();
  h->xPelsPerMeter = in.I32();
  h->yPelsPerMeter = in.I32();
  h->clrUsed = in.U32();
  h->clrImportant = in.U32();
  return in.Ok();
}

// Writes the fields in the order readBitmapInfoHeader reads them; bytes must have room for
// kBitmapInfoHeaderSize.
void writeBitmapInfoHeader(const BitmapInfoHeader& h, void* bytes) {
  kosm::DByteWriter out(bytes, kBitmapInfoHeaderSize);
  out.U32(h.size);
  out.I32(h.width);
  out.I32(h.height);
  out.U16(h.planes);
  out.U16(h.bitCount);
  out.U32(h.compression);
  out.U32(h.sizeImage);
  out.I32(h.xPelsPerMeter);
  out.I32(h.yPelsPerMeter);
  out.U32(h.clrUsed);
  out.U32(h.clrImportant);
}

uint32_t dibStride(int32_t width, uint16_t bitCount) {
  if (width <= 0 || bitCount == 0) return 0;
  // 64-bit arithmetic keeps the product from overflowing before the range check, e.g. 24 bits and
  // width 5 give (120+31)/32 = 4 words, 16 bytes.
  uint64_t stride = (uint64_t(bitCount) * uint64_t(width) + 31) / 32 * 4;
  return stride > 0xFFFFFFFFu ? 0 : uint32_t(stride);
}

// The argument context is ignored; the new context starts with no bitmap or font selected.
HDC createCompatibleDC(HDC) {
  HDC dc = new (std::nothrow) HDC__;
  if (dc != nullptr) ++liveObjects;
  return dc;
}

// Frees only the context; the selected bitmap and font still need deleteObject and deleteFont.
bool deleteDC(HDC dc) {
  if (dc == nullptr) return false;
  delete dc;
  --liveObjects;
  return true;
}

// The context takes no ownership: the caller still deletes the bitmap.
HBITMAP selectObject(HDC dc, HBITMAP bitmap) {
  if (dc == nullptr) return nullptr;
  HBITMAP previous = dc->selected;
  dc->selected = bitmap;
  return previous;
}

HBITMAP createDIBSection(HDC, const void* bitmapInfo, size_t infoSize, void** bits) {
  // Cleared first so that every failure path below leaves *bits null.
  if (bits != nullptr) *bits = nullptr;
  BitmapInfoHeader h;
  if (!readBitmapInfoHeader(bitmapInfo, infoSize, &h) || h.size < kBitmapInfoHeaderSize || h.size > infoSize)
    return nullptr;
  const uint16_t depth = h.bitCount;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) return nullptr;
  if (h.compression != BI_RGB && !(h.compression == BI_BITFIELDS && (depth == 16 || depth == 32)))
    return nullptr;
  // INT32_MIN is refused because negating it for the row count would overflow.
  if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) return nullptr;
  const uint32_t rows = uint32_t(h.height < 0 ? -h.height : h.height);
  const uint32_t stride = dibStride(h.width, depth);
  // The image is capped at 0x7FFFFFFF bytes; a 24-bit 10000 x 10000 picture has stride 30000 and
  // needs 300,000,000 bytes, which passes.
  if (stride == 0 || uint64_t(stride) * rows > 0x7FFFFFFFu) return nullptr;

  HBITMAP b = new (std::nothrow) HBITMAP__;
  if (b == nullptr) return nullptr;
  b->header = h;
  b->stride = stride;
  b->rows = rows;
  // The colour table starts after the header's declared size, so a larger header moves it along.
  const uint8_t* table = static_cast<const uint8_t*>(bitmapInfo) + h.size;
  const size_t tableBytes = infoSize - h.size;
  if (depth <= 8) {
    // clrUsed of 0 or above 2^depth means a full table: at 4 bits with clrUsed 0, 16 entries of 4
    // bytes must follow.
    uint32_t entries = h.clrUsed == 0 || h.clrUsed > (1u << depth) ? (1u << depth) : h.clrUsed;
    if (tableBytes / 4 < entries) {
      delete b;
      return nullptr;
    }
    std::memcpy(b->palette, table, 4 * size_t(entries));
  } else if (h.compression == BI_BITFIELDS) {
    // Masks follow a 40-byte header; larger headers carry them at the same offset.
    const uint8_t* m = static_cast<const uint8_t*>(bitmapInfo) + kBitmapInfoHeaderSize;
    // Three 4-byte masks must follow the 40 bytes, red first.
    if (infoSize < kBitmapInfoHeaderSize + 12) {
      delete b;
      return nullptr;
    }
    kosm::DByteReader masks(m, 12);
    for (uint32_t& mask : b->masks) mask = masks.U32();
  } else if (depth == 16) {
    // Without BI_BITFIELDS, 16 bits default to 5-5-5 masks and 32 bits to 8-8-8, red highest.
    b->masks[0] = 0x7C00;
    b->masks[1] = 0x03E0;
    b->masks[2] = 0x001F;
  } else if (depth == 32) {
    b->masks[0] = 0xFF0000;
    b->masks[1] = 0x00FF00;
    b->masks[2] = 0x0000FF;
  }
  try {
    // pixels is sized once here and not resized by any call shown, so the pointer handed back
    // through bits stays valid until deleteObject.
    b->pixels.assign(size_t(stride) * rows, 0);
  } catch (const std::bad_alloc&) {
    delete b;
    return nullptr;
  }
  // Counted only once construction can no longer fail.
  ++liveObjects;
  if (bits != nullptr) *bits = b->pixels.data();
  return b;
}

// Each row and pixel is clipped separately against both bitmaps, so parts outside either are
// skipped rather than failing; a zero width or height copies nothing and still returns true.
// Coordinates widen to 64 bits so that x + i cannot overflow.
bool bitBlt(HDC destination, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sourceX,
            int32_t sourceY, uint32_t operation) {
  if (destination == nullptr || source == nullptr || operation != SRCCOPY) return false;
  HBITMAP d = destination->selected;
  HBITMAP s = source->selected;
  if (d == nullptr || s == nullptr || d->header.bitCount != 24 || width < 0 || height < 0) return false;
  for (int32_t j = 0; j < height; ++j) {
    const int64_t dy = int64_t(y) + j, sy = int64_t(sourceY) + j;
    if (dy < 0 || sy < 0 || dy >= d->rows || sy >= s->rows) continue;
    // Rows count from the top; a bottom-up bitmap keeps its top row last in memory.
    const uint32_t dRow = d->header.height < 0 ? uint32_t(dy) : d->rows - 1 - uint32_t(dy);
    const uint32_t sRow = s->header.height < 0 ? uint32_t(sy) : s->rows - 1 - uint32_t(sy);
    uint8_t* out = d->pixels.data() + size_t(dRow) * d->stride;
    const uint8_t* in = s->pixels.data() + size_t(sRow) * s->stride;
    for (int32_t i = 0; i < width; ++i) {
      const int64_t dx = int64_t(x) + i, sx = int64_t(sourceX) + i;
      if (dx < 0 || sx < 0 || dx >= d->header.width || sx >= s->header.width) continue;
      // The destination is 24-bit, so readPixel writes its three bytes straight into the row.
      readPixel(*s, uint32_t(sx), in, out + 3 * dx);
    }
  }
  return true;
}

bool deleteObject(HBITMAP bitmap) {
  if (bitmap == nullptr) return false;
  // The pixels go with the bitmap, so the pointer from createDIBSection is dangling afterwards.
  delete bitmap;
  --liveObjects;
  return true;
}

// ---- Fonts ----

namespace {

// Face names whose fonts do not exist here, and the family fontconfig is asked for instead.
struct FaceMapping {
  const char16_t* face;
  const char* family;
};
// Compared exactly against the face name after it is cut to 31 characters; any other name is
// passed to fontconfig unchanged.
constexpr FaceMapping kFaceTable[] = {
    {u"ＭＳ ゴシック", "IPAGothic"},
    {u"ＭＳ Ｐゴシック", "IPAPGothic"},
    {u"MS Gothic", "IPAGothic"},
};

// The character a Japanese match must contain for matchFont to accept it.
constexpr uint32_t kProbeCharacter = 0x78BA;
constexpr size_t kWidthCacheLimit = 4096;

// Fontconfig is loaded once and torn down at exit, so the process ends with nothing of it left.
bool fontconfigReady() {
  // The local static runs FcInit once even with concurrent first callers and remembers a failure,
  // so later fonts fail at once without retrying.
  static const bool ready = [] {
    if (!FcInit()) return false;
    std::atexit(FcFini);
    return true;
  }();
  return ready;
}

// The font file and face index fontconfig picks for a logical font; false when none fits.
bool matchFont(const LOGFONTW& f, std::string* file, int* index) {
  std::u16string face(f.lfFaceName, std::char_traits<char16_t>::length(f.lfFaceName));
  // kLfFaceSize - 1 leaves the last array slot for the terminator.
  if (face.size() > kLfFaceSize - 1) face.resize(kLfFaceSize - 1);
  std::string family;
  for (const FaceMapping& m : kFaceTable) {
    if (face == m.face) family = m.family;
  }
  // An unmapped, nonempty face goes to fontconfig as UTF-8; an empty one leaves the family unset,
  // so fontconfig picks its default.
  if (family.empty() && !face.empty()) family = utf16ToUtf8(face);
  if (!fontconfigReady()) return false;
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return false;
  if (!family.empty())
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // Charset 128 adds language ja, fixed pitch in the low two bits adds monospace spacing, and only
  // scalable fonts are requested because FreeType later sizes them to any em.
  const bool japanese = f.lfCharSet == SHIFTJIS_CHARSET;
  if (japanese) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  if ((f.lfPitchAndFamily & 3) == FIXED_PITCH) FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Configuration and default substitution fill in the unset properties before matching.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return false;
  bool ok = false;
  FcChar8* path = nullptr;
  FcCharSet* charset = nullptr;
  // Strings read from match live only until it is destroyed, so the path is copied into *file
  // first.
  if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
    // A Japanese font must hold the characters that text layout measures with.
    ok = !japanese || (FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch &&
                       FcCharSetHasChar(charset, kProbeCharacter));
    *file = reinterpret_cast<const char*>(path);
    // A font file holding several faces names the one matched; without an index the first is used.
    if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
  }
  FcPatternDestroy(match);
  return ok;
}

// Rounds a 26.6 fixed-point value up to whole pixels: 640 gives (703)>>6 = 10, 641 gives (704)>>6
// = 11.
int32_t ceil26d6(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }

// Renders the character (the font's default glyph when it has none) into font->last.
bool renderGlyph(HFONT font, uint32_t character) {
  GdiGlyph& g = font->last;
  // A repeat of the last character returns at once; valid is cleared below before loading so a
  // failed render leaves no stale glyph behind.
  if (g.valid && g.character == character) return true;
  g.valid = false;
  FT_Face face = font->face;
  const FT_UInt index = FT_Get_Char_Index(face, character);  // 0: the default glyph
  // FT_LOAD_NO_BITMAP ignores embedded bitmaps so every size comes from the outline;
  // FT_LOAD_RENDER makes the coverage image.
  if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_RENDER) != 0) return false;
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  // The 26.6 advance is rounded to the nearest pixel: 600 gives (632)>>6 = 9.
  const int32_t advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
  g.levels.clear();
  if (bitmap.width == 0 || bitmap.rows == 0) {
    // GDI's blank glyph: no image, a 1 x 1 black box.
    g.metrics.gmBlackBoxX = 1;
    g.metrics.gmBlackBoxY = 1;
    g.metrics.gmptGlyphOrigin = {0, 0};
    // A + B + C still equals the advance.
    g.abc = {0, 1, advance - 1};
  } else {
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
    // Rows are padded to 4 bytes: width 5 gives pitch 8.
    const uint32_t pitch = (bitmap.width + 3) & ~3u;
    g.levels.assign(size_t(pitch) * bitmap.rows, 0);
    for (uint32_t row = 0; row < bitmap.rows; ++row) {
      // A negative pitch stores the bottom row first.
      const uint8_t* in = bitmap.pitch >= 0
                              ? bitmap.buffer + size_t(row) * size_t(bitmap.pitch)
                              : bitmap.buffer + size_t(bitmap.rows - 1 - row) * size_t(-bitmap.pitch);
      uint8_t* out = g.levels.data() + size_t(row) * pitch;
      // Coverage 0-255 becomes 17 levels with rounding: 255 gives 16, 128 gives (2048+127)/255 =
      // 8.
      for (uint32_t x = 0; x < bitmap.width; ++x) out[x] = static_cast<uint8_t>((in[x] * 16u + 127u) / 255u);
    }
    g.metrics.gmBlackBoxX = bitmap.width;
    g.metrics.gmBlackBoxY = bitmap.rows;
    g.metrics.gmptGlyphOrigin = {slot->bitmap_left, slot->bitmap_top};
    // e.g. left bearing 1, width 7 and advance 9 give C = 1.
    g.abc = {slot->bitmap_left, bitmap.width,
             advance - slot->bitmap_left - static_cast<int32_t>(bitmap.width)};
  }
  g.metrics.gmCellIncX = static_cast<int16_t>(advance);
  g.metrics.gmCellIncY = 0;
  g.character = character;
  g.valid = true;
  // The width cache is emptied all at once at kWidthCacheLimit entries, bounding its memory.
  if (font->widths.size() >= kWidthCacheLimit) font->widths.clear();
  font->widths[character] = g.abc;
  return true;
}

// Releases the face before the library that owns it; it also takes fonts half built by
// createFontIndirectW, where either pointer may still be null, and leaves the counter to its
// callers.
void destroyFont(HFONT font) {
  if (font->face != nullptr) FT_Done_Face(font->face);
  if (font->library != nullptr) FT_Done_FreeType(font->library);
  delete font;
}

}  // namespace

// Every failure returns before the font is counted.
HFONT createFontIndirectW(const LOGFONTW* logFont) {
  if (logFont == nullptr) return nullptr;
  std::string file;
  int index = 0;
  if (!matchFont(*logFont, &file, &index)) return nullptr;
  HFONT font = new (std::nothrow) HFONT__;
  if (font == nullptr) return nullptr;
  font->file = file;
  if (FT_Init_FreeType(&font->library) != 0 ||
      FT_New_Face(font->library, file.c_str(), index, &font->face) != 0 || !FT_IS_SCALABLE(font->face)) {
    destroyFont(font);
    return nullptr;
  }
  FT_Face face = font->face;
  // Negative heights name the em, positive ones the cell (ascender to descender); 0 takes GDI's
  // usual default of 16 pixels.
  int32_t em = 16;
  if (logFont->lfHeight < 0) {
    // INT32_MIN cannot be negated, so it becomes INT32_MAX and is then refused by the 4096 limit.
    em = logFont->lfHeight == INT32_MIN ? INT32_MAX : -logFont->lfHeight;
  } else if (logFont->lfHeight > 0) {
    const int64_t cell = int64_t(face->ascender) - int64_t(face->descender);
    // A positive height is the cell, so the em is scaled by units_per_EM over the
    // ascender-to-descender span, rounded: height 20 with 1000 units and a 1100-unit cell gives
    // (20000+550)/1100 = 18.
    em = cell > 0 ? static_cast<int32_t>((int64_t(logFont->lfHeight) * face->units_per_EM + cell / 2) / cell)
                  : logFont->lfHeight;
  }
  // Ems outside 1 to 4096 pixels are refused.
  if (em < 1 || em > 4096 || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em)) != 0) {
    destroyFont(font);
    return nullptr;
  }
  const FT_Size_Metrics& m = face->size->metrics;
  TEXTMETRICW& t = font->metrics;
  t.tmAscent = ceil26d6(m.ascender);
  // FreeType's descender is negative, hence the negation; both round up to whole pixels.
  t.tmDescent = ceil26d6(-m.descender);
  t.tmHeight = t.tmAscent + t.tmDescent;
  // e.g. ascent 15, descent 4 and em 16 give internal leading 3.
  t.tmInternalLeading = t.tmHeight - em;
  t.tmExternalLeading = 0;
  t.tmMaxCharWidth = static_cast<int32_t>((m.max_advance + 32) >> 6);
  t.tmAveCharWidth = t.tmMaxCharWidth;
  // Falls back to the maximum advance when 'x' fails to render; a success also leaves 'x' as the
  // last glyph and in the width map.
  if (renderGlyph(font, 'x')) t.tmAveCharWidth = font->last.metrics.gmCellIncX;
  t.tmWeight = logFont->lfWeight != 0 ? logFont->lfWeight : FW_NORMAL;
  t.tmPitchAndFamily = logFont->lfPitchAndFamily;
  t.tmCharSet = logFont->lfCharSet;
  ++liveObjects;
  return font;
}

// The context takes no ownership; deleteFont is still needed.
HFONT selectFont(HDC dc, HFONT font) {
  if (dc == nullptr) return nullptr;
  HFONT previous = dc->font;
  dc->font = font;
  return previous;
}

bool deleteFont(HFONT font) {
  if (font == nullptr) return false;
  destroyFont(font);
  --liveObjects;
  return true;
}

bool getTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
  if (dc == nullptr || dc->font == nullptr || metrics == nullptr) return false;
  *metrics = dc->font->metrics;
  return true;
}

// Metrics are written even for a size query; a null buffer or zero size only asks for the size.
uint32_t getGlyphOutlineW(HDC dc, uint32_t character, uint32_t format, GLYPHMETRICS* metrics, uint32_t size,
                          void* buffer, const MAT2* matrix) {
  if (dc == nullptr || dc->font == nullptr || metrics == nullptr || format != GGO_GRAY4_BITMAP)
    return GDI_ERROR;
  // Compared byte for byte, so only an exact identity matrix, or none, is accepted.
  if (matrix != nullptr && std::memcmp(matrix, &kIdentityMat2, sizeof(MAT2)) != 0) return GDI_ERROR;
  if (!renderGlyph(dc->font, character)) return GDI_ERROR;
  const GdiGlyph& g = dc->font->last;
  *metrics = g.metrics;
  // e.g. a glyph 5 wide and 10 high needs pitch 8 x 10 rows = 80 bytes; a blank glyph needs 0 and
  // writes no image.
  const uint32_t needed = static_cast<uint32_t>(g.levels.size());
  if (buffer == nullptr || size == 0) return needed;
  if (size < needed) return GDI_ERROR;
  if (needed > 0) std::memcpy(buffer, g.levels.data(), needed);
  return needed;
}

// widths must hold last - first + 1 entries. Cached widths are used as they are; other characters
// are rendered, which adds them to the cache and replaces the last glyph. Ending on c == last
// rather than testing c <= last keeps last = 0xFFFFFFFF from wrapping round.
bool getCharABCWidthsW(HDC dc, uint32_t first, uint32_t last, ABC* widths) {
  if (dc == nullptr || dc->font == nullptr || widths == nullptr || last < first) return false;
  HFONT font = dc->font;
  for (uint32_t c = first;; ++c) {
    auto found = font->widths.find(c);
    if (found != font->widths.end()) {
      widths[c - first] = found->second;
    } else {
      // A failed render stops here; entries already written stay filled.
      if (!renderGlyph(font, c)) return false;
      widths[c - first] = font->last.abc;
    }
    if (c == last) break;
  }
  return true;
}

// The string lives as long as the font.
const char* fontFilePath(HFONT font) { return font != nullptr ? font->file.c_str() : nullptr; }

size_t gdiLiveObjects() { return liveObjects.load(); }

}  // namespace platform
