// The second-generation sprite device set: the application's VelSpriteDevice table over the 3D
// device (textures, the render-state cache, draws from memory) and FreeType with its cache. It turns
// image files into textures shared by name across engines, makes text surfaces and draws glyphs into
// them, keeps screen-transition masks (wipes), and draws the sprite module's batches as
// pre-transformed, coloured, textured quads (vertex format 0x244, 36 bytes, at most 512 vertices a
// draw).
//
// The FreeType state ("sys/font.ttf" in memory, the library, the cache manager, the character-map
// and glyph-image caches) is global: sprite2Init makes it once at start-up, sprite2Term tears it down
// after every device set is gone. Set-up, file, format and mode failures are fatal log entries; glyph
// and font-size failures are debug entries with a null or error result. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "velsprite/velSprite.h"

class System;
class Config;
class L3DDevice;

inline constexpr uint32_t SPRITE2_FVF = 0x244;
inline constexpr uint32_t SPRITE2_VERTEX_BYTES = 36;
inline constexpr uint32_t SPRITE2_MAX_VERTICES = 512;
inline constexpr uint32_t SPRITE2_MAX_INDICES = 3072;

// Once: reads "sys/font.ttf" (packs first) and sets up FreeType and its caches.
void sprite2Init();
// The FreeType half of start-up over the font file's bytes (the five set-up errors, in order).
void sprite2InitFont(std::vector<uint8_t> bytes);
// Application teardown: the caches, the library, the font buffer.
void sprite2Term();
bool sprite2IsInitialized();

// Fills the table over the System's device and configuration.
void sprite2CreateDeviceSet(VelSpriteDevice* table, System* system);
// The same over a given device and configuration (which must outlive the device set).
void sprite2CreateDeviceSetOn(VelSpriteDevice* table, L3DDevice* device, const Config* config);
// Releases whatever is left (logged at the debug level); nothing when the context is null.
void sprite2DestroyDeviceSet(VelSpriteDevice* table);

// One glyph bitmap: 8-bit coverage rows `pitch` bytes apart (a negative pitch stores the bottom row
// first, as FreeType does), placed by its left and top bearings.
struct Sprite2Glyph {
  int32_t left = 0;
  int32_t top = 0;
  uint32_t width = 0;
  uint32_t rows = 0;
  int32_t pitch = 0;
  const uint8_t* buffer = nullptr;
};

// Texel memory of a locked box: `bits` is the box's first texel, rows `pitch` bytes apart.
struct Sprite2Lock {
  uint8_t* bits = nullptr;
  int32_t pitch = 0;
};

// The box a glyph drawn at (x, y) in a text box of width x height covers on a surface of
// surfaceWidth x surfaceHeight, for a font with the given ascender: the glyph placed with signed
// arithmetic and cut at the text box and at the surface on all four sides. False when it is empty.
struct Sprite2Box {
  int32_t x0, y0, x1, y1;  // x1, y1 exclusive
  int32_t glyphX, glyphY;  // where the glyph's top-left texel lands
};
bool sprite2GlyphBox(Sprite2Box* box, const Sprite2Glyph& glyph, int32_t ascender, uint32_t x, uint32_t y,
                     uint32_t width, uint32_t height, uint32_t surfaceWidth, uint32_t surfaceHeight);
// Writes the glyph's texels of the box into locked memory of texture format 0 (bytes R, G, B, A),
// 2 (B, G, R, A) or 5 (16-bit A4 R4 G4 B4): alpha gamma[coverage], the colour bytes for the rest.
// False (nothing written) for any other format.
bool sprite2WriteGlyph(const Sprite2Lock& lock, uint32_t format, const Sprite2Box& box,
                       const Sprite2Glyph& glyph, uint8_t red, uint8_t green, uint8_t blue,
                       const uint8_t* gamma);
// One glyph's whole-pixel advance from its 16.16 advance plus the fraction carried from the font's
// previous glyph; the new fraction is stored back.
int32_t sprite2CarryAdvance(int64_t advance1616, uint32_t* fraction);
// The glyph fontRender left in a font as 8-bit coverage; false when there is none.
bool sprite2FontGlyph(const VelSpriteFont* font, Sprite2Glyph* glyph);
