// The first-generation sprite layer: flat quads (rects) cut from images, kept in numbered levels of
// a renderer and drawn in level order straight through the 3D layer, as 56-byte renderer vertices
// under the renderer's unlit shader and an orthographic projection of the renderer's logical size.
// Text is drawn with the GDI glyph font into drawable images.
//
// Records are owned by their engine: images, fonts and renderers until destroyed or until the engine
// goes; rects until destroyed or until their renderer goes. A rect holds its image: an image whose
// script destroys it while rects still show it lives until its last rect goes. Every live record is
// listed in its engine with its kind, so script handles can be checked before use
// (sprite1IsLive). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/rcptr.h"
#include "render3d/core/L3DRendererVertex.h"
#include "render3d/device/L3DTexture.h"

class System;
class Config;
class L3DDevice;
class L3DRenderer;
struct Sprite1GdiFont;
struct Sprite1Engine;
struct Sprite1Renderer;

enum class Sprite1Kind : uint8_t { kImage, kFont, kRenderer, kRect };

struct Sprite1Image {
  Sprite1Engine* engine = nullptr;
  kosm::rcptr<L3DTexture> texture;
  uint32_t width = 0, height = 0;  // logical pixels
  uint32_t kind = 0;               // 0 file texture, 1 drawable alpha texture
  bool listed = true;              // false once its script destroyed it
  uint32_t rects = 0;              // rects showing it
};

struct Sprite1Font {
  Sprite1Engine* engine = nullptr;
  Sprite1GdiFont* font = nullptr;
};

// Rect flag bits.
inline constexpr uint32_t SPRITE1_ENABLED = 0x01, SPRITE1_DRAW_REVERSE_X = 0x02,
                          SPRITE1_DRAW_REVERSE_Y = 0x04, SPRITE1_MAP_REVERSE_X = 0x08,
                          SPRITE1_MAP_REVERSE_Y = 0x10, SPRITE1_POSITIONS_DIRTY = 0x20,
                          SPRITE1_TEXCOORDS_DIRTY = 0x40, SPRITE1_NEW_RECT = 0x61;

struct Sprite1Rect {
  Sprite1Renderer* renderer = nullptr;  // null once destroyed
  Sprite1Image* image = nullptr;
  uint32_t level = 0;
  Sprite1Rect* previous = nullptr;  // the level's list, in insertion order
  Sprite1Rect* next = nullptr;
  bool inLevel = false;
  uint32_t flags = 0;
  L3D_RENDERER_VERTEX vertices[4] = {};             // top-left, bottom-left, top-right, bottom-right
  uint8_t stored[4 * kL3dRendererVertexSize] = {};  // the four vertices as the device takes them
  int32_t pivotX = 0, pivotY = 0;
  int32_t drawX = 0, drawY = 0, drawWidth = 0, drawHeight = 0;
  float drawRotation = 0.0f;  // radians
  int32_t mapX = 0, mapY = 0, mapWidth = 0, mapHeight = 0;
  int32_t blend = 0;
};

struct Sprite1Level {
  Sprite1Rect* first = nullptr;
  Sprite1Rect* last = nullptr;
  int32_t previous = -1, next = -1;  // the chain of non-empty levels
};

struct Sprite1Renderer {
  Sprite1Engine* engine = nullptr;
  int32_t width = 0, height = 0;  // logical pixels
  uint32_t levelCount = 0;
  std::vector<Sprite1Level> levels;
  int32_t firstLevel = -1;
  float halfPixelX = 0.0f, halfPixelY = 0.0f;
  // The rect pool: chunks of 64 that never move, and the free blocks.
  std::vector<std::unique_ptr<Sprite1Rect[]>> chunks;
  std::vector<Sprite1Rect*> freeRects;
};

struct Sprite1Engine {
  System* system = nullptr;  // what image files are loaded for; null in tests
  L3DDevice* device = nullptr;
  L3DRenderer* renderer = nullptr;
  const Config* config = nullptr;
  std::vector<Sprite1Image*> images;
  std::vector<Sprite1Font*> fonts;
  std::vector<Sprite1Renderer*> renderers;  // creation order
  // The draw's scratch: 128 vertices as the device takes them and 256 indices.
  std::unique_ptr<uint8_t[]> vertexScratch;
  std::unique_ptr<uint16_t[]> indexScratch;
  int32_t currentBlend = 0;
  std::unordered_map<const void*, Sprite1Kind> live;
};

inline constexpr uint32_t SPRITE1_SCRATCH_VERTICES = 128, SPRITE1_SCRATCH_INDICES = 256;

// The engine over the System's device, current renderer and configuration.
void sprite1CreateEngine(System* system, Sprite1Engine* engine);
// The same over given parts (tests, benchmarks); they must outlive the engine.
void sprite1CreateEngineOn(Sprite1Engine* engine, L3DDevice* device, L3DRenderer* renderer,
                           const Config* config);
// Nothing when it was never created; else renderers, fonts and images go, in that order.
void sprite1DestroyEngine(Sprite1Engine* engine);
// Whether a handle names a live record of that kind in the engine.
bool sprite1IsLive(const Sprite1Engine* engine, const void* handle, Sprite1Kind kind);

// An image from the texture file `name` resolved against `directory` (kind 0); a missing file is the
// loader's fatal error.
Sprite1Image* sprite1CreateImage(const char16_t* directory, Sprite1Engine* engine, const char16_t* name);
// An image over a given texture (kind 0 sizes by the resource factor); the loader's other half.
Sprite1Image* sprite1CreateImageFrom(Sprite1Engine* engine, kosm::rcptr<L3DTexture> texture, uint32_t kind);
Sprite1Image* sprite1CreateDynamicImage(uint32_t width, uint32_t height, Sprite1Engine* engine);
// Unlists the image; it goes with its last rect.
void sprite1DestroyImage(Sprite1Image* image);

Sprite1Font* sprite1CreateFont(Sprite1Engine* engine, int32_t size);
void sprite1DestroyFont(Sprite1Font* font);

Sprite1Renderer* sprite1CreateRenderer(Sprite1Engine* engine, int32_t width, int32_t height, int32_t levels);
void sprite1DestroyRenderer(Sprite1Renderer* renderer);

Sprite1Rect* sprite1CreateRect(Sprite1Renderer* renderer, Sprite1Image* image);
void sprite1DestroyRect(Sprite1Rect* rect);
// A level at or above the renderer's level count changes nothing.
void sprite1SetRectLevel(Sprite1Rect* rect, uint32_t level);
void sprite1LeaveLevel(Sprite1Rect* rect);
void sprite1SetRectColor(Sprite1Rect* rect, float r, float g, float b);
void sprite1SetRectAlpha(Sprite1Rect* rect, float a);

struct Sprite1TextSize {
  int32_t width;
  int32_t height;
};
Sprite1TextSize sprite1DrawImageText(Sprite1Image* image, Sprite1Font* font, const char16_t* text);

void sprite1DrawEngine(Sprite1Engine* engine);
