/*
 * Keeps the engine's sprite records and draws them. Images wrap textures, fonts wrap the GDI glyph
 * font, and each renderer owns pooled rects that are linked into numbered levels. Rects carry
 * dirty flags for positions and texture coordinates, and drawRenderer recomputes only the flagged
 * parts before copying each rect's stored device bytes into the shared scratch. sprite1DrawEngine
 * resets device states, then walks renderers in creation order, the level chain upward and each
 * level's rects in insertion order. It batches quads until the texture or blend changes or the
 * scratch limit is reached. The live map records every record's kind, and the create and destroy
 * calls keep it in step with what exists.
 */
#include "sprite/Sprite1Engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "app/Config.h"
#include "app/System.h"
#include "renderer/Render3dService.h"
#include "render3d/core/LMat.h"
#include "render3d/core/TvMath.h"
#include "render3d/device/L3DDevice.h"
#include "renderer/Dv3dObject.h"
#include "renderer/L3DRenderer.h"
#include "sprite/Sprite1GdiFont.h"

using namespace platform;

namespace {

// Slots added to a renderer's pool whenever it runs dry; sprite1DestroyRenderer walks each chunk
// by this same count.
constexpr uint32_t kRectChunk = 64;
// Levels a renderer may have: scripts name the count, so it is bounded before anything is allocated.
constexpr int32_t kMaxLevels = 0x10000;
// Pending vertices and indices of one draw: at most 31 quads, though the scratch holds 128 vertices.
constexpr uint32_t kDrawVertexLimit = 127, kDrawIndexLimit = 255;

// Blend modes 0-3: SRCBLEND, DESTBLEND, alpha test (GREATER 0) on or off.
struct BlendRow {
  uint32_t source, destination, alphaTest;
};
constexpr BlendRow kBlends[4] = {{5, 6, 1}, {5, 2, 1}, {2, 6, 0}, {9, 1, 0}};

// Writes a mode's row to the device unconditionally. setBlend is the cached path, and
// sprite1DrawEngine calls this directly after ResetStates so that the device and the cache start
// equal.
void applyBlend(L3DDevice& d, int32_t blend) {
  if (blend < 0 || blend > 3) return;  // the device states stay as they are
  const BlendRow& row = kBlends[blend];
  d.SetStateRender(D3DRS_SRCBLEND, row.source);
  d.SetStateRender(D3DRS_DESTBLEND, row.destination);
  d.SetStateRender(D3DRS_ALPHATESTENABLE, row.alphaTest);
  // The alpha function and reference are written only when the test is on; with it off, whatever
  // values they had stay.
  if (row.alphaTest) {
    d.SetStateRender(D3DRS_ALPHAFUNC, 5);  // GREATER
    d.SetStateRender(D3DRS_ALPHAREF, 0);
  }
}

// Skips the device calls when the mode is already current, which holds only while currentBlend
// mirrors the device; sprite1DrawEngine sets both each frame.
void setBlend(Sprite1Engine* e, int32_t blend) {
  if (blend == e->currentBlend) return;
  e->currentBlend = blend;
  applyBlend(*e->device, blend);
}

// Rewrites all four vertices into the stored bytes after a diffuse change; the position and
// texture fields are otherwise rewritten piecewise by storeFloats.
void storeRect(Sprite1Rect* rect) { l3dStoreVertices(rect->stored, rect->vertices, 4); }

// One field of the stored vertices written in place (little-endian), so that a moved rect rewrites
// only what moved.
void storeFloats(Sprite1Rect* rect, uint32_t field, uint32_t count, const float (*values)[4]) {
  // values[c][k] is component c of vertex k: x, y, z for positions, u, v for texture coordinates,
  // each written at the field's offset inside vertex k.
  const uint32_t offset = kL3dRendererVertexFields[field].offset;
  for (uint32_t k = 0; k < 4; ++k) {
    uint8_t* out = rect->stored + k * kL3dRendererVertexSize + offset;
    for (uint32_t c = 0; c < count; ++c) {
      // Both branches produce the same byte order, so the stored block does not depend on the
      // host.
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out + 4 * c, &values[c][k], 4);
      } else {
        const uint32_t bits = std::bit_cast<uint32_t>(values[c][k]);
        out[4 * c] = static_cast<uint8_t>(bits);
        out[4 * c + 1] = static_cast<uint8_t>(bits >> 8);
        out[4 * c + 2] = static_cast<uint8_t>(bits >> 16);
        out[4 * c + 3] = static_cast<uint8_t>(bits >> 24);
      }
    }
  }
}
// Indices into kL3dRendererVertexFields for the position and texture-coordinate fields.
constexpr uint32_t kPositionField = 0, kTexField = 5;

// Used only for listed images at engine teardown; it drops the live entry but leaves the images
// vector, which the caller clears afterwards.
void freeImage(Sprite1Image* image) {
  image->engine->live.erase(image);
  delete image;
}

// A rect lets go of its image; an image its script destroyed goes with its last rect.
void releaseImage(Sprite1Image* image) {
  if (image == nullptr) return;
  // The count never drops below zero, and a listed image survives at zero rects because its script
  // may still use it.
  if (image->rects > 0) --image->rects;
  if (!image->listed && image->rects == 0) delete image;
}

// Splices a just-emptied level out of the chain of non-empty levels; when it was the head,
// firstLevel moves to its successor or to -1.
void unchainLevel(Sprite1Renderer* r, uint32_t level) {
  Sprite1Level& l = r->levels[level];
  if (l.previous >= 0) {
    r->levels[l.previous].next = l.next;
  } else {
    r->firstLevel = l.next;
  }
  if (l.next >= 0) r->levels[l.next].previous = l.previous;
  l.previous = l.next = -1;
}

// Links a level that just became non-empty. It goes after the nearest lower non-empty level, or
// else becomes the head ahead of the nearest higher one. With 2 and 7 chained, chaining 5 gives 2,
// 5, 7; chaining 0 gives 0, 2, 7 and sets firstLevel to 0.
void chainLevel(Sprite1Renderer* r, uint32_t level) {
  Sprite1Level& l = r->levels[level];
  // A signed counter, so level 0 skips the loop instead of wrapping around.
  for (int64_t lower = int64_t(level) - 1; lower >= 0; --lower) {
    Sprite1Level& below = r->levels[lower];
    if (below.first == nullptr) continue;
    l.previous = static_cast<int32_t>(lower);
    l.next = below.next;
    if (below.next >= 0) r->levels[below.next].previous = static_cast<int32_t>(level);
    below.next = static_cast<int32_t>(level);
    return;
  }
  l.previous = -1;
  l.next = -1;
  for (uint32_t higher = level + 1; higher < r->levelCount; ++higher) {
    if (r->levels[higher].first != nullptr) {
      l.next = static_cast<int32_t>(higher);
      r->levels[higher].previous = static_cast<int32_t>(level);
      break;
    }
  }
  r->firstLevel = static_cast<int32_t>(level);
}

// Computes the corners in renderer pixels from draw position, size and pivot, then rotates them
// about the pivot. A mirrored axis measures from the far edge: with width 640, drawX 100, pivot 0
// and drawWidth 50, a reversed-X rect spans 490 to 540 instead of 100 to 150.
void updatePositions(Sprite1Rect* rect) {
  const Sprite1Renderer* r = rect->renderer;
  const int64_t px = rect->pivotX, py = rect->pivotY;
  int64_t left, right, top, bottom;
  if (rect->flags & SPRITE1_DRAW_REVERSE_X) {
    right = int64_t(r->width) + px - rect->drawX;
    left = right - rect->drawWidth;
  } else {
    left = int64_t(rect->drawX) - px;
    right = left + rect->drawWidth;
  }
  if (rect->flags & SPRITE1_DRAW_REVERSE_Y) {
    bottom = int64_t(r->height) + py - rect->drawY;
    top = bottom - rect->drawHeight;
  } else {
    top = int64_t(rect->drawY) - py;
    bottom = top + rect->drawHeight;
  }
  // Every corner is shifted by the renderer's half-pixel offsets, which sprite1CreateRenderer
  // derives from the ratio of logical to display size.
  const float l = static_cast<float>(left) - r->halfPixelX, rt = static_cast<float>(right) - r->halfPixelX;
  const float t = static_cast<float>(top) - r->halfPixelY, b = static_cast<float>(bottom) - r->halfPixelY;
  float xs[4] = {l, l, rt, rt}, ys[4] = {t, b, t, b};
  const float angle = rect->drawRotation;
  // The pivot point is the centre of rotation and stays on the mirrored side when an axis is
  // reversed; a zero angle skips the trigonometry and leaves the corners exact.
  if (angle != 0.0f) {
    const float cx =
        (rect->flags & SPRITE1_DRAW_REVERSE_X) ? rt - static_cast<float>(px) : l + static_cast<float>(px);
    const float cy =
        (rect->flags & SPRITE1_DRAW_REVERSE_Y) ? b - static_cast<float>(py) : t + static_cast<float>(py);
    const float c = std::cos(angle), s = std::sin(angle);
    for (int k = 0; k < 4; ++k) {
      const float dx = xs[k] - cx, dy = ys[k] - cy;
      xs[k] = cx + dx * c + dy * s;
      ys[k] = cy - dx * s + dy * c;
    }
  }
  // Both the vertex copies and the stored bytes are updated, so a later storeRect from the
  // vertices keeps these positions.
  for (int k = 0; k < 4; ++k) {
    rect->vertices[k].position[0] = xs[k];
    rect->vertices[k].position[1] = ys[k];
    rect->vertices[k].position[2] = 0.0f;
  }
  // The empty third row writes z as zero.
  const float positions[3][4] = {{xs[0], xs[1], xs[2], xs[3]}, {ys[0], ys[1], ys[2], ys[3]}, {}};
  storeFloats(rect, kPositionField, 3, positions);
}

// Divides the source rectangle by the image's logical size, so map values share the image width's
// units. Example: mapX 32 and mapWidth 64 on a 128-wide image give u from 0.25 to 0.75; a
// zero-sized image gives 0 instead of a division by zero.
void updateTexCoords(Sprite1Rect* rect) {
  const Sprite1Image* image = rect->image;
  const float w = static_cast<float>(image->width), h = static_cast<float>(image->height);
  auto ratio = [](int64_t v, float size) { return size > 0.0f ? static_cast<float>(v) / size : 0.0f; };
  float lu = ratio(rect->mapX, w), ru = ratio(int64_t(rect->mapX) + rect->mapWidth, w);
  float tv = ratio(rect->mapY, h), bv = ratio(int64_t(rect->mapY) + rect->mapHeight, h);
  // Mirroring swaps the edges rather than negating them, so the corner order stays top-left,
  // bottom-left, top-right, bottom-right.
  if (rect->flags & SPRITE1_MAP_REVERSE_X) std::swap(lu, ru);
  if (rect->flags & SPRITE1_MAP_REVERSE_Y) std::swap(tv, bv);
  const float us[4] = {lu, lu, ru, ru}, vs[4] = {tv, bv, tv, bv};
  for (int k = 0; k < 4; ++k) {
    rect->vertices[k].tex[0] = us[k];
    rect->vertices[k].tex[1] = vs[k];
  }
  const float coordinates[2][4] = {{us[0], us[1], us[2], us[3]}, {vs[0], vs[1], vs[2], vs[3]}};
  storeFloats(rect, kTexField, 2, coordinates);
}

// The batch being built in the scratch: its texture and the counts of queued vertices and indices.
struct Pending {
  L3DTexture* texture = nullptr;
  uint32_t vertices = 0;
  uint32_t indices = 0;
};

// Draws the queued quads with the batch's texture under the device's current blend, then empties
// the batch; with nothing queued it only resets.
void flush(Sprite1Engine* e, Pending* p) {
  if (p->indices > 0) {
    L3DDevice& d = *e->device;
    d.SetStateTexture(0, p->texture != nullptr ? p->texture->texture : nullptr);
    d.FlushStates();
    // The device forgets its stream source and index buffer after a draw from memory.
    d.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, p->vertices, p->indices / 3, e->indexScratch.get(),
                             e->vertexScratch.get(), kL3dRendererVertexSize);
  }
  p->texture = nullptr;
  p->vertices = 0;
  p->indices = 0;
}

// Draws one renderer's enabled rects under an orthographic projection spanning its logical size
// with y growing downward, following the level chain and each level's insertion order.
void drawRenderer(Sprite1Engine* e, Sprite1Renderer* r) {
  LMat projection;
  D3DXMatrixOrthoOffCenterRH(&projection, 0.0f, static_cast<float>(r->width), static_cast<float>(r->height),
                             0.0f, -1.0f, 1.0f);
  const LMat identity = LMat::Identity();
  e->renderer->SetTransform(identity, identity, projection);
  Pending p;
  for (int32_t level = r->firstLevel; level >= 0; level = r->levels[level].next) {
    for (Sprite1Rect* rect = r->levels[level].first; rect != nullptr; rect = rect->next) {
      if (!(rect->flags & SPRITE1_ENABLED)) continue;
      L3DTexture* texture = rect->image->texture.Get();
      // The batch is flushed before this rect when its texture or blend differs from the queued
      // quads, or when one more quad would pass a limit. After 31 quads the count is 124, and 124
      // + 4 exceeds 127.
      if (((texture != p.texture || rect->blend != e->currentBlend) && p.indices > 0) ||
          p.vertices + 4 > kDrawVertexLimit || p.indices + 6 > kDrawIndexLimit)
        flush(e, &p);
      // Disabled rects skip this point, so they keep their dirty flags and are recomputed when
      // next drawn.
      const uint32_t dirty = rect->flags & (SPRITE1_POSITIONS_DIRTY | SPRITE1_TEXCOORDS_DIRTY);
      if (dirty & SPRITE1_POSITIONS_DIRTY) updatePositions(rect);
      if (dirty & SPRITE1_TEXCOORDS_DIRTY) updateTexCoords(rect);
      rect->flags &= ~dirty;
      p.texture = texture;
      // The stored bytes go into the scratch unchanged. The indices make triangles (n, n+1, n+2)
      // and (n+2, n+1, n+3): top-left, bottom-left, top-right, then top-right, bottom-left,
      // bottom-right.
      std::memcpy(e->vertexScratch.get() + size_t(p.vertices) * kL3dRendererVertexSize, rect->stored,
                  sizeof rect->stored);
      const uint16_t n = static_cast<uint16_t>(p.vertices);
      uint16_t* quad = e->indexScratch.get() + p.indices;
      quad[0] = n;
      quad[1] = static_cast<uint16_t>(n + 1);
      quad[2] = static_cast<uint16_t>(n + 2);
      quad[3] = static_cast<uint16_t>(n + 2);
      quad[4] = static_cast<uint16_t>(n + 1);
      quad[5] = static_cast<uint16_t>(n + 3);
      p.vertices += 4;
      p.indices += 6;
      // The blend is set after queuing and before the next rect's comparison, so each flush draws
      // a batch under the one mode its quads share.
      setBlend(e, rect->blend);
    }
  }
  // Draws whatever is still queued at the end of the renderer.
  flush(e, &p);
}

// Hands out pool slots. A new chunk's addresses are pushed in reverse so they come out in
// ascending order. Chunks are neither freed nor moved while the renderer lives, so rect pointers
// stay valid.
Sprite1Rect* takeRect(Sprite1Renderer* r) {
  if (r->freeRects.empty()) {
    r->chunks.emplace_back(new Sprite1Rect[kRectChunk]);
    Sprite1Rect* chunk = r->chunks.back().get();
    for (uint32_t i = kRectChunk; i > 0; --i) r->freeRects.push_back(chunk + i - 1);
  }
  Sprite1Rect* rect = r->freeRects.back();
  r->freeRects.pop_back();
  return rect;
}

// Leaves the level first, while rect->renderer is still set, because sprite1LeaveLevel reads it.
// The null renderer then marks the slot as free for sprite1DestroyRect and sprite1DestroyRenderer.
void destroyRectRecord(Sprite1Rect* rect) {
  Sprite1Renderer* r = rect->renderer;
  sprite1LeaveLevel(rect);
  r->engine->live.erase(rect);
  releaseImage(rect->image);
  rect->image = nullptr;
  rect->renderer = nullptr;
  r->freeRects.push_back(rect);
}

}  // namespace

// The scratch buffers are zero-filled and sized by SPRITE1_SCRATCH_VERTICES and
// SPRITE1_SCRATCH_INDICES; the blend cache starts at mode 0 without touching the device.
void sprite1CreateEngineOn(Sprite1Engine* e, L3DDevice* device, L3DRenderer* renderer, const Config* config) {
  e->device = device;
  e->renderer = renderer;
  e->config = config;
  e->vertexScratch.reset(new uint8_t[size_t(SPRITE1_SCRATCH_VERTICES) * kL3dRendererVertexSize]());
  e->indexScratch.reset(new uint16_t[SPRITE1_SCRATCH_INDICES]());
  e->currentBlend = 0;
}

void sprite1CreateEngine(System* system, Sprite1Engine* e) {
  sprite1CreateEngineOn(e, &render3dDevice(), render3dRenderer(), system->config);
  e->system = system;
}

void sprite1DestroyEngine(Sprite1Engine* e) {
  // A null device marks an engine that was never created or is already destroyed, so a second call
  // returns here. Renderers go before images so that each rect gives back its image count first.
  if (e == nullptr || e->device == nullptr) return;
  e->vertexScratch.reset();
  e->indexScratch.reset();
  while (!e->renderers.empty()) sprite1DestroyRenderer(e->renderers.back());
  while (!e->fonts.empty()) sprite1DestroyFont(e->fonts.back());
  // No rect is left, so every image still listed goes now.
  for (Sprite1Image* image : e->images) freeImage(image);
  // freeImage leaves the vector untouched during the loop, so it is cleared here in one step.
  e->images.clear();
  e->live.clear();
  e->system = nullptr;
  e->device = nullptr;
  e->renderer = nullptr;
  e->config = nullptr;
}

// Both the address and the recorded kind must match, so a rect handle passed where an image is
// expected fails.
bool sprite1IsLive(const Sprite1Engine* e, const void* handle, Sprite1Kind kind) {
  auto found = e->live.find(handle);
  return found != e->live.end() && found->second == kind;
}

// ---- Images ----

Sprite1Image* sprite1CreateImageFrom(Sprite1Engine* e, kosm::rcptr<L3DTexture> texture, uint32_t kind) {
  // An empty texture yields no image and no live entry.
  if (!texture) return nullptr;
  auto* image = new Sprite1Image();
  image->engine = e;
  image->kind = kind;
  // File textures (kind 0) double their logical size when resourceSizeMode is 2: a 256x128 texture
  // becomes a 512x256 image. Drawable images keep the texture size.
  const uint32_t factor = kind == 0 && e->config != nullptr && e->config->resourceSizeMode == 2 ? 2 : 1;
  image->width = texture->width * factor;
  image->height = texture->height * factor;
  image->texture = std::move(texture);
  e->images.push_back(image);
  e->live[image] = Sprite1Kind::kImage;
  return image;
}

Sprite1Image* sprite1CreateImage(const char16_t* directory, Sprite1Engine* e, const char16_t* name) {
  kosm::rcptr<L3DTexture> texture;
  // Flat quads drawn at their own size need no mip levels.
  dv3dLoadTextureFromDir(name, directory, texture, e->system, false);
  return sprite1CreateImageFrom(e, std::move(texture), 0);
}

Sprite1Image* sprite1CreateDynamicImage(uint32_t width, uint32_t height, Sprite1Engine* e) {
  // A drawable alpha texture with an empty name; kind 1 keeps its pixel size whatever the resource
  // mode.
  return sprite1CreateImageFrom(e, e->device->CreateAlphaTexture("", width, height), 1);
}

void sprite1DestroyImage(Sprite1Image* image) {
  // An unlisted image is already out of images and live, so a repeated call returns here.
  if (image == nullptr || !image->listed) return;
  Sprite1Engine* e = image->engine;
  image->listed = false;
  e->images.erase(std::find(e->images.begin(), e->images.end(), image));
  e->live.erase(image);
  // While rects still show it, the last destroyRectRecord deletes it through releaseImage.
  if (image->rects == 0) delete image;
}

// ---- Fonts ----

Sprite1Font* sprite1CreateFont(Sprite1Engine* e, int32_t size) {
  // Glyphs are written as 4-byte texels unless the device's alpha format is 5, the 2-byte format
  // that sprite1DrawImageText also checks for.
  Sprite1GdiFont* gdi = fontCreate(size, e->device->GetAlphaImageFormat() != 5);
  if (gdi == nullptr) return nullptr;
  auto* font = new Sprite1Font{e, gdi};
  e->fonts.push_back(font);
  e->live[font] = Sprite1Kind::kFont;
  return font;
}

void sprite1DestroyFont(Sprite1Font* font) {
  if (font == nullptr) return;
  Sprite1Engine* e = font->engine;
  fontDestroy(font->font);
  e->fonts.erase(std::find(e->fonts.begin(), e->fonts.end(), font));
  e->live.erase(font);
  delete font;
}

// ---- Renderers and rects ----

Sprite1Renderer* sprite1CreateRenderer(Sprite1Engine* e, int32_t width, int32_t height, int32_t levels) {
  auto* r = new Sprite1Renderer();
  r->engine = e;
  r->width = width;
  r->height = height;
  // A negative count gives zero levels, where every sprite1SetRectLevel call is ignored; large
  // counts stop at kMaxLevels.
  r->levelCount = static_cast<uint32_t>(std::clamp(levels, 0, kMaxLevels));
  r->levels.resize(r->levelCount);
  const int32_t displayWidth = e->config != nullptr ? e->config->settings.video.mode.width : 0;
  const int32_t displayHeight = e->config != nullptr ? e->config->settings.video.mode.height : 0;
  // The offset is half a display pixel in logical units: 640 logical pixels on a 1280-wide display
  // give 0.25. Without a display size it stays 0.
  if (displayWidth > 0) r->halfPixelX = 0.5f * static_cast<float>(width) / static_cast<float>(displayWidth);
  if (displayHeight > 0)
    r->halfPixelY = 0.5f * static_cast<float>(height) / static_cast<float>(displayHeight);
  e->renderers.push_back(r);
  e->live[r] = Sprite1Kind::kRenderer;
  return r;
}

void sprite1DestroyRenderer(Sprite1Renderer* r) {
  if (r == nullptr) return;
  Sprite1Engine* e = r->engine;
  // Every rect in use, whether or not it was ever put in a level.
  for (const auto& chunk : r->chunks) {
    // Free slots have a null renderer, whether fresh or destroyed, so only rects in use match.
    for (uint32_t i = 0; i < kRectChunk; ++i) {
      if (chunk[i].renderer == r) destroyRectRecord(&chunk[i]);
    }
  }
  e->renderers.erase(std::find(e->renderers.begin(), e->renderers.end(), r));
  e->live.erase(r);
  delete r;
}

Sprite1Rect* sprite1CreateRect(Sprite1Renderer* r, Sprite1Image* image) {
  // takeRect may return the slot of a destroyed rect, so it is reset to defaults before use.
  Sprite1Rect* rect = takeRect(r);
  *rect = Sprite1Rect();
  rect->renderer = r;
  rect->image = image;
  // The image's rect count keeps it alive past sprite1DestroyImage until this rect goes.
  if (image != nullptr) ++image->rects;
  // SPRITE1_NEW_RECT is the enabled bit plus both dirty bits, so the first draw computes positions
  // and texture coordinates. The rect still draws nothing until it is put in a level.
  rect->flags = SPRITE1_NEW_RECT;
  // Diffuse starts with every bit set: full color and full alpha.
  for (L3D_RENDERER_VERTEX& v : rect->vertices) v.diffuse = 0xFFFFFFFFu;
  storeRect(rect);
  r->engine->live[rect] = Sprite1Kind::kRect;
  return rect;
}

void sprite1DestroyRect(Sprite1Rect* rect) {
  if (rect != nullptr && rect->renderer != nullptr) destroyRectRecord(rect);
}

void sprite1LeaveLevel(Sprite1Rect* rect) {
  // A rect in no level returns here, which lets destroyRectRecord call this for every rect.
  if (!rect->inLevel) return;
  Sprite1Renderer* r = rect->renderer;
  Sprite1Level& l = r->levels[rect->level];
  if (rect->previous != nullptr) {
    rect->previous->next = rect->next;
  } else {
    l.first = rect->next;
  }
  if (rect->next != nullptr) {
    rect->next->previous = rect->previous;
  } else {
    l.last = rect->previous;
  }
  rect->previous = rect->next = nullptr;
  rect->inLevel = false;
  // A level emptied by this removal leaves the chain of non-empty levels.
  if (l.first == nullptr) unchainLevel(r, rect->level);
}

void sprite1SetRectLevel(Sprite1Rect* rect, uint32_t level) {
  Sprite1Renderer* r = rect->renderer;
  // The range check comes before leaving the old level, so an invalid level leaves the rect where
  // it was.
  if (level >= r->levelCount) return;
  sprite1LeaveLevel(rect);
  rect->level = level;
  Sprite1Level& l = r->levels[level];
  const bool wasEmpty = l.first == nullptr;
  // Appended at the tail: within a level, later rects draw after earlier ones, and setting the
  // same level again moves a rect to the end.
  rect->previous = l.last;
  rect->next = nullptr;
  if (l.last != nullptr) {
    l.last->next = rect;
  } else {
    l.first = rect;
  }
  l.last = rect;
  rect->inLevel = true;
  // Only a level going from empty to non-empty joins the chain.
  if (wasEmpty) chainLevel(r, level);
}

void sprite1SetRectColor(Sprite1Rect* rect, float r, float g, float b) {
  // The RGB bytes fill bits 16-23, 8-15 and 0-7 of each diffuse while the alpha byte is kept; the
  // whole vertex block is then stored again.
  const uint32_t rgb = uint32_t(tv::colorByte(r)) << 16 | uint32_t(tv::colorByte(g)) << 8 | tv::colorByte(b);
  for (L3D_RENDERER_VERTEX& v : rect->vertices) v.diffuse = (v.diffuse & 0xFF000000u) | rgb;
  storeRect(rect);
}

void sprite1SetRectAlpha(Sprite1Rect* rect, float a) {
  // Only the top byte changes, so color and alpha can be set in either order.
  const uint32_t alpha = uint32_t(tv::colorByte(a)) << 24;
  for (L3D_RENDERER_VERTEX& v : rect->vertices) v.diffuse = (v.diffuse & 0x00FFFFFFu) | alpha;
  storeRect(rect);
}

// ---- Text ----

Sprite1TextSize sprite1DrawImageText(Sprite1Image* image, Sprite1Font* font, const char16_t* text) {
  // Clears the image to white with zero alpha, then writes glyph coverage into alpha at a cursor.
  // The cursor moves right by each advance and down by the line height at each newline. The size
  // is measured from unclamped advances: the widest line and one line height per line. So ab,
  // newline, c with advances 10, 12, 8 and line height 16 measures 22 by 32.
  L3DTexture* texture = image->texture.Get();
  Sprite1GdiFont* gdi = font->font;
  const uint32_t textureWidth = texture->width, textureHeight = texture->height;
  const int32_t format = texture->imageFormat;
  // Formats 0 and 2 are handled as 4-byte texels and format 5 as 2-byte ones; other formats are
  // neither cleared nor drawn into.
  const bool texels32 = format == 0 || format == 2;
  uint32_t pitch = 0;
  // A zero-sized texture is not locked, so the text is only measured.
  uint8_t* bits = textureWidth > 0 && textureHeight > 0
                      ? texture->Lock(0, 0, textureWidth, textureHeight, pitch)
                      : nullptr;
  if (bits != nullptr) {
    for (uint32_t y = 0; y < textureHeight; ++y) {
      uint8_t* row = bits + size_t(y) * pitch;
      for (uint32_t x = 0; x < textureWidth; ++x) {
        if (texels32) {
          row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0xFF;  // 0x00FFFFFF
          row[4 * x + 3] = 0;
        } else if (format == 5) {
          row[2 * x] = 0xFF;  // 0x0FFF
          row[2 * x + 1] = 0x0F;
        }
      }
    }
  }
  // Glyphs are written only where the texel size is the font's; otherwise the text is measured.
  const bool drawable = bits != nullptr && (gdi->output32 ? texels32 : format == 5);
  const uint32_t texelBytes = gdi->output32 ? 4 : 2;
  uint32_t x = 0, y = 0, remainingWidth = textureWidth, remainingHeight = textureHeight;
  int64_t lineWidth = 0, widest = 0, height = 0;
  const int64_t lineHeight = gdi->lineHeight;
  for (const char16_t* c = text != nullptr ? text : u""; *c != 0; ++c) {
    const char16_t unit = *c;
    if (unit == u'\n') {
      widest = std::max(widest, lineWidth);
      height += lineHeight;
      // Cursor moves are clamped to the space left, so the remaining sizes never wrap below zero,
      // while lineWidth and height keep the full values.
      const uint32_t down = static_cast<uint32_t>(std::clamp<int64_t>(lineHeight, 0, remainingHeight));
      y += down;
      remainingHeight -= down;
      x = 0;
      remainingWidth = textureWidth;
      lineWidth = 0;
      continue;
    }
    if (unit == u'\r') continue;
    int32_t advance;
    // Spaces advance by the font's space size without rendering; the ideographic space U+3000
    // advances by twice that.
    if (unit == u' ' || unit == 0x3000) {
      advance = fontGetSpaceSize(gdi) * (unit == 0x3000 ? 2 : 1);
    } else {
      // A null cursor makes fontRender return the advance without writing anything.
      uint8_t* cursor = drawable ? bits + size_t(y) * pitch + size_t(x) * texelBytes : nullptr;
      advance = fontRender(gdi, cursor, remainingWidth, remainingHeight, static_cast<int32_t>(pitch), unit);
    }
    lineWidth += advance;
    const uint32_t right = static_cast<uint32_t>(std::clamp<int64_t>(advance, 0, remainingWidth));
    x += right;
    remainingWidth -= right;
  }
  widest = std::max(widest, lineWidth);
  height += lineHeight;
  // Unlocked through the device texture, and only when the lock succeeded.
  if (bits != nullptr) texture->texture->UnlockRect(0);
  // The 64-bit sums are clamped into the int32 result.
  return {static_cast<int32_t>(std::clamp<int64_t>(widest, INT32_MIN, INT32_MAX)),
          static_cast<int32_t>(std::clamp<int64_t>(height, INT32_MIN, INT32_MAX))};
}

// ---- Drawing ----

void sprite1DrawEngine(Sprite1Engine* e) {
  // Without a renderer that has its device (no shader archive) there is no unlit shader to draw with.
  if (e == nullptr || e->device == nullptr || e->renderer == nullptr || !e->renderer->device) return;
  // Each frame starts from reset states with depth off and alpha blending on, so overlap follows
  // draw order alone; the blend cache and the device are set to mode 0 together.
  L3DDevice& d = *e->device;
  d.ResetStates();
  d.SetStateRender(D3DRS_ZENABLE, 0);
  d.SetStateTexStage(0, D3DTSS_ALPHAOP, 4);  // modulate
  d.SetStateRender(D3DRS_ALPHABLENDENABLE, 1);
  e->currentBlend = 0;
  applyBlend(d, 0);
  // Renderers draw in creation order, each over those drawn before it.
  for (Sprite1Renderer* r : e->renderers) drawRenderer(e, r);
}
