// The first-generation glyph font: one GDI font of the Japanese Gothic face in a memory context,
// rendering one character at a time as 17-level coverage ORed into the alpha of white texels
// (32-bit texels: the top byte; 16-bit 4444 texels: the top nibble). Creation and rendering failures
// are fatal log entries. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Gdi.h"

struct Sprite1GdiFont {
  platform::HDC dc = nullptr;
  platform::HFONT font = nullptr;
  platform::TEXTMETRICW metrics;
  bool output32 = true;
  float coverageScale = 255.0f / 16.0f;  // 15/16 for 4444 output
  uint8_t coverage[17] = {};             // round-half-away-from-zero(level x coverageScale)
  std::vector<uint8_t> glyph;            // the glyph buffer
  // The last rendered glyph.
  uint32_t width = 0;
  uint32_t pitch = 0;  // width rounded up to a multiple of 4
  uint32_t rows = 0;
  int32_t left = 0;
  int32_t top = 0;  // tmAscent - glyph origin y
  int32_t advance = 0;
  int32_t lineHeight = 0;  // tmHeight + tmExternalLeading
};

// A font of `size` pixels to the em; 16-bit 4444 output unless output32. Failures are fatal.
Sprite1GdiFont* fontCreate(int32_t size, bool output32);
void fontDestroy(Sprite1GdiFont* font);
// Renders one UTF-16 unit at `destination` (the cursor's texel; rows `pitch` bytes apart), whose
// remaining area is width x height texels. A glyph that does not fit gives 0 and draws nothing;
// otherwise its coverage is ORed in and the advance returned. Only texels right of and below the
// cursor inside that area are written, whatever the glyph's origin; a blank glyph writes nothing; a
// null destination measures only.
int32_t fontRender(Sprite1GdiFont* font, uint8_t* destination, uint32_t width, uint32_t height, int32_t pitch,
                   char16_t character);
// The advance (A + B + C) of "W", the width of a space.
int32_t fontGetSpaceSize(Sprite1GdiFont* font);
