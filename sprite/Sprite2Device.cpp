/*
 * Implements the second-generation sprite device table on the 3D device, with text drawn through a
 * FreeType cache. sprite2CreateDeviceSetOn allocates a per-device set, presets the unchanging
 * parts of its vertex and index stores, and fills the table with the functions here. Surfaces,
 * wipes and fonts are heap records kept in the set's lists. Each record stores its own list
 * iterator for direct removal, and sprite2DestroyDeviceSet releases whatever is still listed.
 * deviceRender turns each batch into device states and converts its quads into the shared vertex
 * store, drawing whenever the store fills. Text uses one process-wide font that sprite2Init or
 * sprite2InitFont loads before any font is created; fontRender looks up and rasterises a glyph,
 * fontDraw writes it into a text surface, and sprite2Term releases the FreeType state.
 */
#include "sprite/Sprite2Device.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "app/Config.h"
#include "app/System.h"
#include "framework/file/velFile.h"
#include "framework/file/velPath.h"
#include "framework/image/velImage.h"
#include "framework/log/velLog.h"
#include "framework/text/velText.h"
#include "platform/CodePage.h"
#include "renderer/Render3dService.h"
#include "render3d/core/TvMath.h"
#include "render3d/device/L3DDevice.h"
#include "render3d/device/L3DTexture.h"
#include "script/ScriptHost.h"

// ---- Records the table hands out ------------------------------------------------------------------

struct Sprite2DeviceSet;

// The texture is reference-counted and may be shared with other surfaces, because surfaceLoadImage
// reuses a texture the device already holds under the same name. width and height are the logical
// size used for texture-coordinate division: the texture size times the resource factor for
// images, the texture size for text surfaces.
struct VelSpriteSurface {
  kosm::rcptr<L3DTexture> texture;
  int32_t font;            // 0 image surface, 1 text surface
  uint32_t width, height;  // logical size
  Sprite2DeviceSet* set;
  std::list<VelSpriteSurface*>::iterator position;
};

struct Sprite2WipeData;

// Each wipe has its own texture built from the shared mask. mode and threshold are what was asked
// for, and builtMode and builtThreshold are what the texture holds, so wipeGetHandle rebuilds only
// when they differ. width and height divide vertex positions into texture coordinates.
struct VelSpriteWipe {
  Sprite2WipeData* data;
  kosm::rcptr<L3DTexture> texture;
  float width, height;
  uint32_t bytesPerTexel;
  int32_t mode, builtMode;
  uint8_t threshold, builtThreshold;
  std::list<VelSpriteWipe*>::iterator position;
};

// Shared by every wipe loaded from the same lower-cased path. The mask holds width x height bytes,
// key is its entry in wipeTable, and the record is deleted with its last wipe.
struct Sprite2WipeData {
  std::vector<uint8_t> mask;
  uint32_t width, height;
  Sprite2DeviceSet* set;
  std::u16string key;
  std::list<VelSpriteWipe*> wipes;
  std::list<Sprite2WipeData*>::iterator position;
};

// type is the cache key of this font's rendered glyphs. glyph holds the result of the last
// fontRender, or null after a failed one.
struct VelSpriteFont {
  Sprite2DeviceSet* set;
  int32_t size;
  int32_t advance;    // whole pixels of the current glyph
  uint32_t fraction;  // carried 1/65536 pixels
  int32_t lineHeight;
  int32_t ascender;
  FTC_ImageTypeRec type;
  FT_Glyph glyph;  // owned by the cache; valid until the next lookup
  std::list<VelSpriteFont*>::iterator position;
};

// One per device table. vertices and indices are the staging stores that deviceRender fills and
// draws from.
struct Sprite2DeviceSet {
  L3DDevice* device;
  const Config* config;
  std::list<VelSpriteSurface*> surfaces;
  std::list<Sprite2WipeData*> wipeData;
  std::unordered_map<std::u16string, Sprite2WipeData*> wipeTable;
  std::list<VelSpriteFont*> fonts;
  uint8_t vertices[SPRITE2_MAX_VERTICES * SPRITE2_VERTEX_BYTES];
  uint16_t indices[SPRITE2_MAX_INDICES];
};

namespace {

// ---- Global text state ----------------------------------------------------------------------------

struct TextState {
  // font holds the face bytes plus one extra byte, and length the real size. The cache handles are
  // created in order by sprite2InitFont, and initialized is set only after the face has loaded.
  bool initialized = false;
  std::vector<uint8_t> font;
  size_t length = 0;
  FT_Library library = nullptr;
  FTC_Manager manager = nullptr;
  FTC_CMapCache cmaps = nullptr;
  FTC_ImageCache images = nullptr;
  // The cache manager may drop any glyph node nobody holds at its next call, so an unheld line of
  // text is rasterised again every frame. The most recent lookups keep a reference (oldest
  // released first), which bounds what stays pinned while repeated text is served from the cache.
  static constexpr size_t kHeldGlyphs = 256;
  FTC_Node held[kHeldGlyphs] = {};
  size_t nextHeld = 0;
};
// A single text state, shared by every device set.
TextState gText;

// A ring of references: each node arrives holding the reference taken by its lookup. The 257th
// call releases the node stored by the first, so at most kHeldGlyphs nodes stay pinned.
void holdGlyphNode(FTC_Node node) {
  FTC_Node& slot = gText.held[gText.nextHeld];
  if (slot != nullptr) FTC_Node_Unref(slot, gText.manager);
  slot = node;
  gText.nextHeld = (gText.nextHeld + 1) % TextState::kHeldGlyphs;
}

// The font buffer's address serves as the only face id, so it must stay fixed while the cache
// manager exists.
FTC_FaceID faceId() { return static_cast<FTC_FaceID>(gText.font.data()); }

// Called by the cache manager whenever it needs the face. It ignores the id and opens the one
// in-memory font, whose buffer sprite2Term keeps alive until the manager is gone.
FT_Error requestFace(FTC_FaceID, FT_Library library, FT_Pointer, FT_Face* face) {
  return FT_New_Memory_Face(library, gText.font.data(), static_cast<FT_Long>(gText.length), 0, face);
}

// ---- Texture access ---------------------------------------------------------------------------------

// The texture format (the image format sharing its memory layout): 0, 2 and 5 are drawn.
uint32_t formatOf(const L3DTexture& texture) { return static_cast<uint32_t>(texture.imageFormat); }
// An empty handle gives a null device texture, which clears the sampler stage it is set on.
platform::Direct3DTexture9* d3dOf(const kosm::rcptr<L3DTexture>& texture) {
  return texture ? texture->texture : nullptr;
}
// Locks just the given rectangle, and the returned pitch is that of the locked memory. Each caller
// pairs it with unlock before returning.
Sprite2Lock lockBox(L3DTexture& texture, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  Sprite2Lock lock;
  uint32_t pitch = 0;
  lock.bits = static_cast<uint8_t*>(texture.Lock(x, y, width, height, pitch));
  lock.pitch = static_cast<int32_t>(pitch);
  return lock;
}
// Unlocks mip level 0 on the underlying device texture directly.
void unlock(L3DTexture& texture) { texture.texture->UnlockRect(0); }

// ---- Little-endian stores of the vertex store ------------------------------------------------------

// One plain store on a little-endian host.
void storeU32(uint8_t* p, uint32_t v) {
  // Both branches produce the same bytes, low byte first: 0x11223344 is stored as 44 33 22 11,
  // which is the order the vertex format reads.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
  }
}
// The float's bit pattern is stored unchanged.
void storeF32(uint8_t* p, float v) { storeU32(p, std::bit_cast<uint32_t>(v)); }
void storeU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The pack entry of the one text font, read by sprite2Init and named in glyph warnings.
const char16_t kFontPath[] = u"sys/font.ttf";

// ---- Table operations -------------------------------------------------------------------------------

void deviceGetScreenSize(uint32_t* width, uint32_t* height, void* context) {
  // The size comes from the configured video mode, not from the device.
  const auto* set = static_cast<Sprite2DeviceSet*>(context);
  *width = static_cast<uint32_t>(set->config->settings.video.mode.width);
  *height = static_cast<uint32_t>(set->config->settings.video.mode.height);
}

// Sets the states that hold for a whole frame: fixed-function vertices of the sprite format, no
// depth test, no culling, and both texture stages modulating colour and alpha. The per-batch
// states are set in deviceRender.
void deviceBegin(void* context) {
  L3DDevice& d = *static_cast<Sprite2DeviceSet*>(context)->device;
  d.ResetStates();
  d.SetVertexShader(false, nullptr);
  d.SetFVF(SPRITE2_FVF);
  d.SetStateRender(platform::D3DRS_ZENABLE, 0);
  d.SetStateRender(platform::D3DRS_CULLMODE, 1);  // none
  for (uint32_t stage = 0; stage < 2; ++stage) {
    d.SetStateTexStage(stage, platform::D3DTSS_COLOROP, 4);  // modulate
    d.SetStateTexStage(stage, platform::D3DTSS_ALPHAOP, 4);
  }
}

// deviceEnd has no work to do, and nothingSurface serves as both text begin and text end.
void nothing(void*) {}
void nothingSurface(VelSpriteSurface*) {}

struct BlendRow {
  uint32_t enable, source, destination;
};
// Blend modes 1-9: enable, SRCBLEND, DESTBLEND (ZERO 1, ONE 2, SRCALPHA 5, INVSRCALPHA 6, DESTCOLOR 9,
// INVDESTCOLOR 10).
constexpr BlendRow kBlends[9] = {{0, 0, 0}, {1, 5, 6}, {1, 5, 2},  {1, 2, 2}, {1, 2, 6},
                                 {1, 9, 5}, {1, 9, 1}, {1, 10, 5}, {1, 10, 1}};
// Alpha-test modes 2-7: GREATER, LESS, EQUAL, NOTEQUAL, GREATEREQUAL, LESSEQUAL.
constexpr uint32_t kAlphaFuncs[6] = {5, 2, 3, 6, 7, 4};

// Draws the pending quads as indices/3 triangles and resets both counts to 0. The counts must
// restart at 0 because the preset index pattern assumes quads fill the stores from their start.
void flushVertices(Sprite2DeviceSet* set, uint32_t* v, uint32_t* i) {
  if (*i > 0) {
    set->device->DrawIndexedPrimitiveUP(platform::D3DPT_TRIANGLELIST, *v, *i / 3, set->indices, set->vertices,
                                        SPRITE2_VERTEX_BYTES);
  }
  *v = 0;
  *i = 0;
}

// Declared ahead because deviceRender binds wipe textures through it.
platform::Direct3DTexture9* wipeGetHandle(VelSpriteWipe* wipe);

// The divisors of a batch's texture coordinates: the surface's logical size, the wipe's spread.
struct QuadStages {
  float surfaceWidth, surfaceHeight, wipeWidth, wipeHeight;
};

// The 36-byte vertices of quads (their z and rhw preset). Position shifted by half a pixel (texel
// centres on pixel centres); diffuse as clamped, rounded bytes; stage 0 takes u, v over the surface
// size when there is a surface, else the unshifted x, y over the wipe size when there is a wipe;
// stage 1 takes x, y over the wipe size behind a surface; an unused stage gets 0.
template <bool kSurface, bool kWipe>
void convertQuads(uint8_t* out, const VelSpriteVertex* in, uint32_t quads, const QuadStages& stages) {
#if defined(__SSE2__)
  // Two vertices share each division and four share the colour packing; every lane rounds as the
  // scalar operation would, so the bytes are the same.
  const __m128 surfaceSize =
      _mm_setr_ps(stages.surfaceWidth, stages.surfaceHeight, stages.surfaceWidth, stages.surfaceHeight);
  // Only the first two lanes of each size are used per vertex pair; both halves repeat them so
  // that two vertices divide at once.
  const __m128 wipeSize =
      _mm_setr_ps(stages.wipeWidth, stages.wipeHeight, stages.wipeWidth, stages.wipeHeight);
  // Only the x and y lanes are shifted; the stored low half of the result is x - 0.5, y - 0.5.
  const __m128 half = _mm_setr_ps(0.5f, 0.5f, 0.0f, 0.0f);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 scale = _mm_set1_ps(255.0f), round = _mm_set1_ps(0.5f);
  // Each pass turns one quad of four input vertices into four 36-byte output vertices.
  for (uint32_t q = 0; q < quads; ++q, in += 4, out += 4 * SPRITE2_VERTEX_BYTES) {
    __m128i colour[4];
    for (uint32_t k = 0; k < 4; ++k) {
      // max with 0 first turns NaN into 0, then min 1, x 255 + 0.5, truncated.
      const __m128 c = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(&in[k].r), zero), one);
      // Adding 0.5 then truncating rounds halves up for these non-negative values: 0.5 x 255 =
      // 127.5 gives 128.
      colour[k] = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, scale), round));
    }
    // r, g, b, a words to the D3DCOLOR bytes b, g, r, a of each vertex.
    __m128i low = _mm_packs_epi32(colour[0], colour[1]), high = _mm_packs_epi32(colour[2], colour[3]);
    // Shuffle (3, 0, 1, 2) swaps the r and b words within each vertex's four, leaving g and a in
    // place.
    low = _mm_shufflehi_epi16(_mm_shufflelo_epi16(low, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    high = _mm_shufflehi_epi16(_mm_shufflelo_epi16(high, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    alignas(16) uint32_t diffuse[4];
    // The saturating byte pack makes each 32-bit word one vertex's colour; the values are already
    // 0 to 255, so nothing is cut off.
    _mm_store_si128(reinterpret_cast<__m128i*>(diffuse), _mm_packus_epi16(low, high));
    for (uint32_t k = 0; k < 4; k += 2) {
      // Each load takes one vertex's x, y, u, v.
      const __m128 a = _mm_loadu_ps(&in[k].x), b = _mm_loadu_ps(&in[k + 1].x);  // x, y, u, v
      // movelh gives x and y of both vertices, and movehl gives u and v of both.
      const __m128 xy = _mm_movelh_ps(a, b), uv = _mm_movehl_ps(b, a);          // two vertices each
      __m128 stage0 = zero, stage1 = zero;
      if constexpr (kSurface) {
        stage0 = _mm_div_ps(uv, surfaceSize);
        if constexpr (kWipe) stage1 = _mm_div_ps(xy, wipeSize);
      } else if constexpr (kWipe) {
        stage0 = _mm_div_ps(xy, wipeSize);
      }
      uint8_t* first = out + k * SPRITE2_VERTEX_BYTES;
      uint8_t* second = first + SPRITE2_VERTEX_BYTES;
      // x and y go to offsets 0 and 4; offsets 8 and 12 keep the z and rhw preset at creation.
      _mm_storel_pi(reinterpret_cast<__m64*>(first), _mm_sub_ps(a, half));
      _mm_storel_pi(reinterpret_cast<__m64*>(second), _mm_sub_ps(b, half));
      std::memcpy(first + 16, &diffuse[k], 4);
      std::memcpy(second + 16, &diffuse[k + 1], 4);
      // The first vertex takes the low pairs of both stages at offset 20, and the second vertex
      // takes the high pairs.
      _mm_storeu_ps(reinterpret_cast<float*>(first + 20), _mm_movelh_ps(stage0, stage1));
      _mm_storeu_ps(reinterpret_cast<float*>(second + 20), _mm_movehl_ps(stage1, stage0));
    }
  }
#else
  // The same 36-byte layout, one vertex at a time.
  for (uint32_t i = 0; i < quads * 4; ++i, out += SPRITE2_VERTEX_BYTES) {
    const VelSpriteVertex& p = in[i];
    storeF32(out, p.x - 0.5f);
    storeF32(out + 4, p.y - 0.5f);
    storeU32(out + 16, tv::colorPack(p.r, p.g, p.b, p.a));
    float tex[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if constexpr (kSurface) {
      tex[0] = p.u / stages.surfaceWidth;
      tex[1] = p.v / stages.surfaceHeight;
      if constexpr (kWipe) {
        tex[2] = p.x / stages.wipeWidth;
        tex[3] = p.y / stages.wipeHeight;
      }
    } else if constexpr (kWipe) {
      tex[0] = p.x / stages.wipeWidth;
      tex[1] = p.y / stages.wipeHeight;
    }
    for (uint32_t c = 0; c < 4; ++c) storeF32(out + 20 + c * 4, tex[c]);
  }
#endif
}

// Each batch begins with a flush, because the states set next must not apply to quads already
// queued. An unsupported scaling, blend or alpha test is logged and ends the whole call. Earlier
// batches have already been drawn by then, since the flush comes before the checks.
void deviceRender(void* context, const VelSpriteBatch* batches, uint32_t count) {
  auto* set = static_cast<Sprite2DeviceSet*>(context);
  L3DDevice& d = *set->device;
  uint32_t v = 0, n = 0;
  for (uint32_t b = 0; b < count; ++b) {
    const VelSpriteBatch& batch = batches[b];
    flushVertices(set, &v, &n);
    uint32_t stages = 0;
    // The surface always takes stage 0 and clamps. The wipe takes the next free stage and wraps,
    // which matches the stage order convertQuads writes.
    if (batch.surface != nullptr) {
      d.SetStateTexture(0, d3dOf(batch.surface->texture));
      d.SetStateSampler(0, platform::D3DSAMP_ADDRESSU, 3);  // clamp
      d.SetStateSampler(0, platform::D3DSAMP_ADDRESSV, 3);
      stages = 1;
    }
    if (batch.wipe != nullptr) {
      d.SetStateTexture(stages, wipeGetHandle(batch.wipe));
      d.SetStateSampler(stages, platform::D3DSAMP_ADDRESSU, 1);  // wrap
      d.SetStateSampler(stages, platform::D3DSAMP_ADDRESSV, 1);
      ++stages;
    }
    // Stages the batch does not use are cleared, so no texture from an earlier batch stays bound.
    for (uint32_t stage = stages; stage < 2; ++stage) d.SetStateTexture(stage, nullptr);
    uint32_t filter = 0;
    // Scaling 1 selects point filtering and 2 linear, applied below to the magnification,
    // minification and mip filters of each used stage.
    if (batch.scaling == 1) {
      filter = platform::D3DTEXF_POINT;
    } else if (batch.scaling == 2) {
      filter = platform::D3DTEXF_LINEAR;
    } else {
      velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] 未対応のスケーリング", "deviceRender");
      return;
    }
    for (uint32_t stage = 0; stage < stages; ++stage) {
      d.SetStateSampler(stage, platform::D3DSAMP_MAGFILTER, filter);
      d.SetStateSampler(stage, platform::D3DSAMP_MINFILTER, filter);
      d.SetStateSampler(stage, platform::D3DSAMP_MIPFILTER, filter);
    }
    if (batch.blend < 1 || batch.blend > 9) {
      velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] 未対応のブレンド", "deviceRender");
      return;
    }
    // Blend 1 maps to the first row, which disables blending.
    const BlendRow& blend = kBlends[batch.blend - 1];
    d.SetStateRender(platform::D3DRS_ALPHABLENDENABLE, blend.enable);
    if (blend.enable) {
      d.SetStateRender(platform::D3DRS_SRCBLEND, blend.source);
      d.SetStateRender(platform::D3DRS_DESTBLEND, blend.destination);
    }
    if (batch.alphatest < 1 || batch.alphatest > 7) {
      velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] 未対応のアルファテスト", "deviceRender");
      return;
    }
    if (batch.alphatest == 1 && (batch.blend == 2 || batch.blend == 3)) {
      // Fully transparent texels are discarded under alpha blending.
      d.SetStateRender(platform::D3DRS_ALPHATESTENABLE, 1);
      d.SetStateRender(platform::D3DRS_ALPHAFUNC, 5);
      d.SetStateRender(platform::D3DRS_ALPHAREF, 0);
    } else if (batch.alphatest == 1) {
      d.SetStateRender(platform::D3DRS_ALPHATESTENABLE, 0);
    } else {
      d.SetStateRender(platform::D3DRS_ALPHATESTENABLE, 1);
      // Modes 2 to 7 index the table from 0. The threshold is converted to the byte that alpha is
      // compared against.
      d.SetStateRender(platform::D3DRS_ALPHAFUNC, kAlphaFuncs[batch.alphatest - 2]);
      d.SetStateRender(platform::D3DRS_ALPHAREF, tv::colorByte(batch.threshold));
    }
    // The states are sent to the device before the first draw of this batch.
    d.FlushStates();

    // A missing stage gets a divisor of 0, but the instantiation chosen below never divides by a
    // missing stage's size.
    const QuadStages sizes{batch.surface != nullptr ? static_cast<float>(batch.surface->width) : 0.0f,
                           batch.surface != nullptr ? static_cast<float>(batch.surface->height) : 0.0f,
                           batch.wipe != nullptr ? batch.wipe->width : 0.0f,
                           batch.wipe != nullptr ? batch.wipe->height : 0.0f};
    const VelSpriteVertex* in = batch.vertices;
    // The count is capped and truncated to whole quads: 10 vertices give 2 quads, and the last 2
    // vertices are not drawn.
    uint32_t quads = std::min<uint32_t>(batch.count, VEL_SPRITE_BATCH_VERTICES) / 4;
    while (quads > 0) {
      // Room is the smaller of the free vertex slots / 4 and the free index slots / 6. When either
      // store is full, the flush empties both and a whole store is free again.
      uint32_t room = std::min((SPRITE2_MAX_VERTICES - v) / 4, (SPRITE2_MAX_INDICES - n) / 6);
      if (room == 0) {
        flushVertices(set, &v, &n);
        room = std::min(SPRITE2_MAX_VERTICES / 4, SPRITE2_MAX_INDICES / 6);
      }
      const uint32_t take = std::min(quads, room);
      // The index store already holds the quad pattern for every position (written at creation).
      if (batch.surface != nullptr && batch.wipe != nullptr)
        convertQuads<true, true>(set->vertices + v * SPRITE2_VERTEX_BYTES, in, take, sizes);
      else if (batch.surface != nullptr)
        convertQuads<true, false>(set->vertices + v * SPRITE2_VERTEX_BYTES, in, take, sizes);
      else if (batch.wipe != nullptr)
        convertQuads<false, true>(set->vertices + v * SPRITE2_VERTEX_BYTES, in, take, sizes);
      else
        convertQuads<false, false>(set->vertices + v * SPRITE2_VERTEX_BYTES, in, take, sizes);
      in += take * 4;
      // Counts advance by 4 vertices and 6 indices per quad, keeping them in step with the preset
      // index pattern.
      quads -= take;
      v += take * 4;
      n += take * 6;
    }
  }
  // Draws whatever the last batch left queued.
  flushVertices(set, &v, &n);
}

// ---- Surfaces ---------------------------------------------------------------------------------------

VelSpriteSurface* addSurface(Sprite2DeviceSet* set, kosm::rcptr<L3DTexture> texture, int32_t font,
                             uint32_t factor) {
  // The stored iterator lets surfaceRelease erase the record without searching the list.
  auto* surface = new VelSpriteSurface();
  surface->texture = std::move(texture);
  surface->font = font;
  surface->width = surface->texture->width * factor;
  surface->height = surface->texture->height * factor;
  surface->set = set;
  set->surfaces.push_back(surface);
  surface->position = std::prev(set->surfaces.end());
  return surface;
}

// A new alpha texture of exactly the requested size in format 0, 2 or 5; every failure is fatal.
kosm::rcptr<L3DTexture> createTexture(Sprite2DeviceSet* set, const char* name, uint32_t width,
                                      uint32_t height, const char* reporter) {
  kosm::rcptr<L3DTexture> texture = set->device->CreateAlphaTexture(name, width, height);
  if (!texture) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] can't create texture", reporter);
    return texture;
  }
  if (texture->width != width || texture->height != height) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] invalid texture size(%ux%u)(%ux%u)", reporter, texture->width,
                 texture->height, width, height);
    return kosm::rcptr<L3DTexture>();
  }
  const uint32_t format = formatOf(*texture);
  if (format != 0 && format != 2 && format != 5) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] unsupported texture format(%d)", reporter,
                 static_cast<int32_t>(format));
    return kosm::rcptr<L3DTexture>();
  }
  return texture;
}

// Opens an image (the name, then with ".png") and reads its info; fatal failures name the reporter.
VelFile* openImage(int32_t mode, const char16_t* path, VelImageInfo* info, const char* reporter) {
  // The open-failure message names a fixed reporter, while the format-failure message names the
  // caller. On failure the file is closed and null returned; on success the caller must close the
  // file.
  VelFile* file = velFileOpenImage(path, mode);
  if (file == nullptr) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create", path);
    return nullptr;
  }
  if (velImageLoadInfo(info, file) < 0) {
    velFileClose(file);
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] 画像形式を認識できませんでした(%ls)", reporter, path);
    return nullptr;
  }
  return file;
}

// The texture is named after the path in the multibyte code page. A texture the device already
// holds under that name is shared without reading the file. With resourceSizeMode 2 the logical
// size doubles, so a 256-texel texture divides coordinates by 512.
VelSpriteSurface* surfaceLoadImage(void* context, int32_t mode, const char16_t* path) {
  auto* set = static_cast<Sprite2DeviceSet*>(context);
  const char* reporter = "surfaceLoadImage";
  std::string name = platform::utf16ToMultiByte(path);
  if (name.size() > 127) name.resize(127);  // the texture name's 128 bytes
  const uint32_t factor = set->config->resourceSizeMode == 2 ? 2 : 1;
  if (kosm::rcptr<L3DTexture> shared = set->device->FindTexture(name.c_str())) {
    return addSurface(set, std::move(shared), 0, factor);
  }
  VelImageInfo info{};
  VelFile* file = openImage(mode, path, &info, reporter);
  if (file == nullptr) return nullptr;
  // Closes the file on every return that follows the open.
  struct Closer {
    VelFile* file;
    ~Closer() { velFileClose(file); }
  } closer{file};
  // Created directly instead of through createTexture, because the size comes from the file and
  // the decoder's pixel format depends on the texture format.
  kosm::rcptr<L3DTexture> texture = set->device->CreateAlphaTexture(name.c_str(), info.width, info.height);
  if (!texture) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] can't create texture", reporter);
    return nullptr;
  }
  if (texture->width != info.width || texture->height != info.height) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] invalid texture size(%ux%u)(%ux%u)", reporter, texture->width,
                 texture->height, info.width, info.height);
    return nullptr;
  }
  const uint32_t format = formatOf(*texture);
  uint32_t imageFormat = 0;
  if (format == 0 || format == 2) {
    imageFormat = 1;  // 32-bit A, R, G, B
  } else if (format == 5) {
    imageFormat = 2;  // 16-bit 4444
  } else {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] unsupported texture format(%d)", reporter,
                 static_cast<int32_t>(format));
    return nullptr;
  }
  // The whole texture is locked, and the decoder writes rows at the locked pitch. On a read
  // failure the lock is released and the texture handle dropped.
  Sprite2Lock lock = lockBox(*texture, 0, 0, info.width, info.height);
  if (velImageLoadData(&info, file, static_cast<uint32_t>(lock.pitch), imageFormat, lock.bits, info.height) <
      0) {
    unlock(*texture);
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] ファイルを読み込めませんでした(%ls)", reporter, path);
    return nullptr;
  }
  if (format == 0) {
    // The decoder writes B, G, R, A; this format stores R, G, B, A.
    for (uint32_t y = 0; y < info.height; ++y) {
      // Swaps bytes 0 and 2 of each texel in place.
      uint8_t* row = lock.bits + static_cast<ptrdiff_t>(y) * lock.pitch;
      for (uint32_t x = 0; x < info.width; ++x) std::swap(row[x * 4], row[x * 4 + 2]);
    }
  }
  unlock(*texture);
  return addSurface(set, std::move(texture), 0, factor);
}

// A text surface has a resource factor of 1 and is marked as a text surface, which fontDraw
// requires.
VelSpriteSurface* surfaceCreateFont(void* context, uint32_t width, uint32_t height) {
  auto* set = static_cast<Sprite2DeviceSet*>(context);
  kosm::rcptr<L3DTexture> texture = createTexture(set, "", width, height, "surfaceCreateFont");
  if (!texture) return nullptr;
  // New text surfaces start transparent rather than with whatever the device gives.
  Sprite2Lock lock = lockBox(*texture, 0, 0, width, height);
  // Clears only width x texel-size bytes per row; any pitch padding beyond them is left as is.
  const uint32_t rowBytes = width * (formatOf(*texture) == 5 ? 2 : 4);
  for (uint32_t y = 0; y < height; ++y)
    std::memset(lock.bits + static_cast<ptrdiff_t>(y) * lock.pitch, 0, rowBytes);
  unlock(*texture);
  return addSurface(set, std::move(texture), 1, 1);
}

void surfaceRelease(VelSpriteSurface* surface) {
  surface->set->surfaces.erase(surface->position);
  delete surface;  // the texture goes with its last handle
}

int32_t surfaceIsFont(VelSpriteSurface* surface) { return surface->font; }

void surfaceGetSize(uint32_t* width, uint32_t* height, VelSpriteSurface* surface) {
  *width = surface->width;
  *height = surface->height;
}

// Format 0 stores R, G, B, A and format 2 stores B, G, R, A. Any other format is packed as 4444
// from the top nibbles: r 255, g 128, b 0, a 255 gives 0xFF80, stored as 80 FF.
void writeTexel(uint8_t* p, uint32_t format, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (format == 0) {
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
  } else if (format == 2) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = a;
  } else {
    storeU16(p, static_cast<uint16_t>((a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4)));
  }
}

// Clipped to the texture's own size, not its logical size; a start outside the texture fills
// nothing. For a texture 100 wide, x 90 and width 50 fill 10 columns.
void surfaceFill(VelSpriteSurface* surface, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                 float red, float green, float blue, float alpha) {
  L3DTexture& texture = *surface->texture;
  if (x >= texture.width || y >= texture.height) return;
  const uint32_t w = std::min<uint64_t>(width, texture.width - x);
  const uint32_t h = std::min<uint64_t>(height, texture.height - y);
  const uint32_t format = formatOf(texture);
  if (w == 0 || h == 0 || (format != 0 && format != 2 && format != 5)) return;
  const uint8_t r = tv::colorByte(red), g = tv::colorByte(green), b = tv::colorByte(blue),
                a = tv::colorByte(alpha);
  // Texels are 2 bytes in format 5 and 4 bytes otherwise, as in writeTexel.
  const uint32_t bytes = format == 5 ? 2 : 4;
  Sprite2Lock lock = lockBox(texture, x, y, w, h);
  for (uint32_t row = 0; row < h; ++row) {
    uint8_t* p = lock.bits + static_cast<ptrdiff_t>(row) * lock.pitch;
    for (uint32_t column = 0; column < w; ++column) writeTexel(p + column * bytes, format, r, g, b, a);
  }
  unlock(texture);
}

// ---- Wipes --------------------------------------------------------------------------------------------

VelSpriteWipe* wipeLoad(void* context, int32_t mode, const char16_t* path) {
  // Wipes are keyed by the lower-cased path, so paths differing only in case share one mask. A
  // null path becomes an empty key.
  auto* set = static_cast<Sprite2DeviceSet*>(context);
  char16_t key[128];
  // The path is copied into the 128-unit buffer before lower-casing.
  velTextCopy(path != nullptr ? path : u"", key, 128);
  velTextToLower(key);
  Sprite2WipeData* data = nullptr;
  auto found = set->wipeTable.find(key);
  if (found != set->wipeTable.end()) {
    data = found->second;
  } else {
    VelImageInfo info{};
    VelFile* file = openImage(mode, path, &info, "wipeLoad");
    if (file == nullptr) return nullptr;
    // The pixels are read (and checked) but how they become the mask is not settled: it stays zero.
    std::vector<uint8_t> pixels(static_cast<size_t>(info.width) * info.height * 4);
    // The decoder writes pixel format 1 at 4 bytes per texel, a row of width x 4 bytes.
    const int32_t read = velImageLoadData(&info, file, info.width * 4, 1, pixels.data(), info.height);
    velFileClose(file);
    if (read < 0) {
      velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] ファイルを読み込めませんでした(%ls)", "wipeLoad", path);
      return nullptr;
    }
    data = new Sprite2WipeData();
    data->mask.assign(static_cast<size_t>(info.width) * info.height, 0);
    data->width = info.width;
    data->height = info.height;
    data->set = set;
    data->key = key;
    set->wipeData.push_back(data);
    data->position = std::prev(set->wipeData.end());
    // The table is keyed by the record's own copy of the key, which lives as long as the entry.
    set->wipeTable.emplace(data->key, data);
  }
  // Every wipe gets its own texture, even when it shares a mask.
  kosm::rcptr<L3DTexture> texture = createTexture(set, "", data->width, data->height, "wipeLoad");
  if (!texture) return nullptr;
  auto* wipe = new VelSpriteWipe();
  wipe->data = data;
  wipe->bytesPerTexel = formatOf(*texture) == 5 ? 2 : 4;
  wipe->texture = std::move(texture);
  wipe->width = static_cast<float>(data->width);
  wipe->height = static_cast<float>(data->height);
  // Requested and built values start equal, so wipeGetHandle builds nothing until wipeSetThreshold
  // changes one of them.
  wipe->mode = wipe->builtMode = 0;
  wipe->threshold = wipe->builtThreshold = 255;
  data->wipes.push_back(wipe);
  wipe->position = std::prev(data->wipes.end());
  return wipe;
}

// The last wipe of a mask deletes the mask and its table entry, so a later wipeLoad of that path
// reads the file again.
void wipeRelease(VelSpriteWipe* wipe) {
  Sprite2WipeData* data = wipe->data;
  data->wipes.erase(wipe->position);
  delete wipe;
  if (data->wipes.empty()) {
    Sprite2DeviceSet* set = data->set;
    set->wipeTable.erase(data->key);
    set->wipeData.erase(data->position);
    delete data;
  }
}

// Only records the request; the texture is rebuilt at the next wipeGetHandle.
void wipeSetThreshold(VelSpriteWipe* wipe, int32_t mode, float threshold) {
  wipe->mode = mode;
  wipe->threshold = tv::colorByte(threshold);
}

// These are the divisors of vertex positions in deviceRender: a width of 640 maps x = 320 to 0.5.
void wipeSetValues(VelSpriteWipe* wipe, float width, float height) {
  wipe->width = width;
  wipe->height = height;
}

// Rebuilds the texture only when the mode or threshold changed, setting each texel to all 0xFF or
// all 0 by comparing its mask byte with the threshold. Modes 0 to 3 compare greater, less, equal
// and not equal. Any other mode logs and returns the texture unchanged, and the built values keep
// their old state, so the log repeats on each call.
platform::Direct3DTexture9* wipeGetHandle(VelSpriteWipe* wipe) {
  if (wipe->mode != wipe->builtMode || wipe->threshold != wipe->builtThreshold) {
    if (wipe->mode < 0 || wipe->mode > 3) {
      velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] can't support format", "wipeGetHandle");
      return d3dOf(wipe->texture);
    }
    L3DTexture& texture = *wipe->texture;
    const Sprite2WipeData& data = *wipe->data;
    const uint8_t t = wipe->threshold;
    Sprite2Lock lock = lockBox(texture, 0, 0, data.width, data.height);
    for (uint32_t y = 0; y < data.height; ++y) {
      uint8_t* row = lock.bits + static_cast<ptrdiff_t>(y) * lock.pitch;
      for (uint32_t x = 0; x < data.width; ++x) {
        const uint8_t m = data.mask[static_cast<size_t>(y) * data.width + x];
        bool on = false;
        switch (wipe->mode) {
          case 0:
            on = m > t;
            break;
          case 1:
            on = m < t;
            break;
          case 2:
            on = m == t;
            break;
          default:
            on = m != t;
            break;
        }
        // Every byte of the texel is set, so a 4444 texel becomes 0xFFFF or 0.
        std::memset(row + x * wipe->bytesPerTexel, on ? 255 : 0, wipe->bytesPerTexel);
      }
    }
    unlock(texture);
    wipe->builtMode = wipe->mode;
    wipe->builtThreshold = wipe->threshold;
  }
  return d3dOf(wipe->texture);
}

// ---- Fonts --------------------------------------------------------------------------------------------

VelSpriteFont* fontCreate(void* context, int32_t size, int32_t flags) {
  // The font is refused unless text is initialised, the size is positive and the cache can build
  // that pixel size. flags is only logged. The 26.6 metrics are truncated to whole pixels: a
  // height of 1216 gives 19.
  auto* set = static_cast<Sprite2DeviceSet*>(context);
  velLogPrintf(VEL_LOG_DEBUG, u"Debug: [%s] create font(%d/%x)", "fontCreate", size, flags);
  FTC_ScalerRec scaler{};
  scaler.face_id = faceId();
  scaler.width = 0;
  scaler.height = static_cast<FT_UInt>(size);
  scaler.pixel = 1;
  FT_Size ftSize = nullptr;
  if (!gText.initialized || size <= 0 || FTC_Manager_LookupSize(gText.manager, &scaler, &ftSize) != 0) {
    velLogPrintf(VEL_LOG_DEBUG, u"Debug: [%s] can't lookup size", "fontCreate");
    return nullptr;
  }
  auto* font = new VelSpriteFont();
  font->set = set;
  font->size = size;
  font->advance = 0;
  font->fraction = 0;
  font->lineHeight = static_cast<int32_t>(ftSize->metrics.height / 64);
  font->ascender = static_cast<int32_t>(ftSize->metrics.ascender / 64);
  font->type.face_id = faceId();
  font->type.width = 0;
  font->type.height = static_cast<FT_UInt>(size);
  // Lookups with this type return rendered, auto-hinted bitmaps from the image cache.
  font->type.flags = FT_LOAD_RENDER | FT_LOAD_FORCE_AUTOHINT;
  font->glyph = nullptr;
  set->fonts.push_back(font);
  font->position = std::prev(set->fonts.end());
  return font;
}

// The current glyph belongs to the cache and is not freed here.
void fontRelease(VelSpriteFont* font) {
  font->set->fonts.erase(font->position);
  delete font;
}

// A glyph's box may reach this many ems, plus the slack, across and down at the font's pixel size.
// Anything larger is a damaged or hostile font (a square of 8190 units in a 16-unit em would render
// 32,760 pixels square at size 64, a gigabyte of coverage) and is not rasterised.
constexpr int64_t kGlyphReachEms = 4;
// The limit is 4 x size + 32 pixels per side: 96 at size 16.
constexpr int64_t kGlyphReachSlack = 32;

// Measures glyph `index` as an unhinted outline (cheap at any size, cached beside the rendered glyphs)
// before it is rendered. False only when the outline is larger than the pixel size allows; a glyph
// without an outline (an embedded bitmap, a load error) is left to the render lookup.
bool glyphFits(const VelSpriteFont* font, FT_UInt index, int64_t* width, int64_t* height) {
  // The unhinted outline load gets its own cache entries, separate from the rendered ones.
  FTC_ImageTypeRec outline = font->type;
  constexpr FT_Int32 kOutlineLoad = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
  outline.flags = kOutlineLoad;
  FT_Glyph glyph = nullptr;
  FT_BBox box;  // 26.6 pixels
  if (FTC_ImageCache_Lookup(gText.images, &outline, index, &glyph, nullptr) == 0 && glyph != nullptr) {
    if (glyph->format != FT_GLYPH_FORMAT_OUTLINE) return true;
    FT_Glyph_Get_CBox(glyph, FT_GLYPH_BBOX_UNSCALED, &box);
  } else {
    // The cache refuses glyphs it cannot keep, an advance beyond its 16.16 range among them, while
    // the render lookup still rasterises such a glyph before it is refused: the outline is measured
    // in the face's own glyph slot instead.
    FTC_ScalerRec scaler{};
    scaler.face_id = font->type.face_id;
    scaler.width = font->type.width;
    scaler.height = font->type.height;
    scaler.pixel = 1;
    FT_Size size = nullptr;
    // When the size cannot be found, the glyph is treated as fitting and width and height stay
    // unchanged.
    if (FTC_Manager_LookupSize(gText.manager, &scaler, &size) != 0 || size == nullptr) return true;
    FT_Face face = size->face;
    if (FT_Load_Glyph(face, index, kOutlineLoad) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
      return true;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
  }
  *width = (static_cast<int64_t>(box.xMax) - box.xMin + 63) / 64;
  *height = (static_cast<int64_t>(box.yMax) - box.yMin + 63) / 64;
  // Box edges are rounded up to whole pixels: a span of 1000 in 26.6 gives (1000 + 63) / 64 = 16.
  const int64_t limit = kGlyphReachEms * font->size + kGlyphReachSlack;
  return *width <= limit && *height <= limit;
}

int32_t fontRender(VelSpriteFont* font, char16_t character) {
  // Clearing these first means a failed render leaves nothing for fontDraw, which then reports a
  // missing image.
  font->advance = 0;
  font->glyph = nullptr;
  // Looks up the character in the face's first charmap. Index 0 means no mapping, and that
  // character is not drawn.
  FT_UInt index = FTC_CMapCache_Lookup(gText.cmaps, faceId(), 0, character);
  bool drawable = index != 0;
  int64_t width = 0, height = 0;
  if (drawable && !glyphFits(font, index, &width, &height)) {
    velLogPrintf(
        VEL_LOG_WARNING,
        u"Warning: [%s] \"%ls\" glyph %u of (%lc) is %lldx%lld pixels at size %d; the default glyph is "
        u"drawn instead",
        "fontRender", kFontPath, index, static_cast<int>(character), static_cast<long long>(width),
        static_cast<long long>(height), font->size);
    // The font's glyph 0 stands in, under the same measure; when it is too large as well, nothing is drawn.
    index = 0;
    drawable = glyphFits(font, index, &width, &height);
  }
  FT_Glyph glyph = nullptr;
  FTC_Node node = nullptr;
  const bool found = drawable && FTC_ImageCache_Lookup(gText.images, &font->type, index, &glyph, &node) == 0;
  // The node is held even when the glyph turns out unusable, so the ring still releases it later.
  if (node != nullptr) holdGlyphNode(node);
  if (!found || glyph == nullptr || glyph->format != FT_GLYPH_FORMAT_BITMAP) {
    velLogPrintf(VEL_LOG_DEBUG, u"Debug: [%s] can't render (%lc)", "fontRender", static_cast<int>(character));
    // The failure code is fixed; it signals that no glyph is ready.
    return static_cast<int32_t>(0x80000006u);
  }
  // 16.16 advances: the fractions add up across the characters of one font.
  font->advance = sprite2CarryAdvance(glyph->advance.x, &font->fraction);
  font->glyph = glyph;
  return 1;
}

}  // namespace

// Accepts only 8-bit grey bitmaps of 256 levels. The buffer belongs to the cache and stays valid
// only until the next lookup.
bool sprite2FontGlyph(const VelSpriteFont* font, Sprite2Glyph* out) {
  if (font->glyph == nullptr) return false;
  const auto* bitmapGlyph = reinterpret_cast<const FT_BitmapGlyphRec*>(font->glyph);
  const FT_Bitmap& bitmap = bitmapGlyph->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.num_grays != 256) return false;
  out->left = bitmapGlyph->left;
  out->top = bitmapGlyph->top;
  out->width = bitmap.width;
  out->rows = bitmap.rows;
  out->pitch = bitmap.pitch;
  out->buffer = bitmap.buffer;
  return true;
}

namespace {

// Needs a text surface and a glyph from the last fontRender. A glyph without usable coverage, or
// one clipped away entirely, counts as drawn. Only the clipped box is locked, and gamma maps each
// coverage byte to the texel's alpha.
int32_t fontDraw(VelSpriteSurface* surface, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                 float red, float green, float blue, float, VelSpriteFont* font, const uint8_t* gamma) {
  const int32_t failed = static_cast<int32_t>(0x80000002u);
  if (surface->font == 0) {
    velLogPrintf(VEL_LOG_DEBUG, u"Debug: [%s] not font texture", "fontDraw");
    return failed;
  }
  if (font->glyph == nullptr) {
    velLogPrintf(VEL_LOG_DEBUG, u"Debug: [%s] not exist rendering image", "fontDraw");
    return failed;
  }
  Sprite2Glyph glyph;
  if (!sprite2FontGlyph(font, &glyph)) return 1;  // no coverage bitmap: nothing to draw
  L3DTexture& texture = *surface->texture;
  Sprite2Box box;
  // The box is clipped against the surface's logical size.
  if (!sprite2GlyphBox(&box, glyph, font->ascender, x, y, width, height, surface->width, surface->height))
    return 1;
  const uint32_t format = formatOf(texture);
  Sprite2Lock lock = lockBox(texture, static_cast<uint32_t>(box.x0), static_cast<uint32_t>(box.y0),
                             static_cast<uint32_t>(box.x1 - box.x0), static_cast<uint32_t>(box.y1 - box.y0));
  const bool written = sprite2WriteGlyph(lock, format, box, glyph, tv::colorByte(red), tv::colorByte(green),
                                         tv::colorByte(blue), gamma);
  unlock(texture);
  if (!written) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] can't support format", "fontDraw");
    return failed;
  }
  return 1;
}

// Reports the advance of the last rendered glyph, which is 0 after a failed render.
void fontGetMetrics(int32_t* advance, int32_t* lineHeight, VelSpriteFont* font) {
  *advance = font->advance;
  *lineHeight = font->lineHeight;
}

}  // namespace

// ---- Public entry points --------------------------------------------------------------------------------

bool sprite2GlyphBox(Sprite2Box* box, const Sprite2Glyph& glyph, int32_t ascender, uint32_t x, uint32_t y,
                     uint32_t width, uint32_t height, uint32_t surfaceWidth, uint32_t surfaceHeight) {
  // The glyph's top-left sits at pen x + left bearing, and ascender - top below the pen's line
  // top. For x 10, y 0, left -2, ascender 12, top 10: px 8, py 2.
  const int64_t px = static_cast<int64_t>(x) + glyph.left;
  const int64_t py = static_cast<int64_t>(y) + ascender - glyph.top;
  // The pen position places the glyph: a negative bearing or a glyph above the ascender reaches left
  // of or above the text box, and only the surface cuts it there.
  const int64_t x0 = std::max<int64_t>(px, 0);
  const int64_t y0 = std::max<int64_t>(py, 0);
  // With that glyph 6 x 9, a text box of 20 x 16 and a surface of 64 x 64: x1 = min(64, 30, 14) =
  // 14 and y1 = min(64, 16, 11) = 11.
  const int64_t x1 = std::min<int64_t>({static_cast<int64_t>(surfaceWidth), static_cast<int64_t>(x) + width,
                                        px + static_cast<int64_t>(glyph.width)});
  const int64_t y1 = std::min<int64_t>({static_cast<int64_t>(surfaceHeight), static_cast<int64_t>(y) + height,
                                        py + static_cast<int64_t>(glyph.rows)});
  // Returns false for a glyph wholly outside the surface or the text box, or one with no area.
  if (x0 >= x1 || y0 >= y1) return false;
  box->x0 = static_cast<int32_t>(x0);
  box->y0 = static_cast<int32_t>(y0);
  box->x1 = static_cast<int32_t>(x1);
  box->y1 = static_cast<int32_t>(y1);
  // The unclipped origin is kept so the writer can index the coverage of clipped boxes.
  box->glyphX = static_cast<int32_t>(px);
  box->glyphY = static_cast<int32_t>(py);
  return true;
}

bool sprite2WriteGlyph(const Sprite2Lock& lock, uint32_t format, const Sprite2Box& box,
                       const Sprite2Glyph& glyph, uint8_t red, uint8_t green, uint8_t blue,
                       const uint8_t* gamma) {
  // Formats other than 0, 2 and 5 write nothing and return false.
  if (format != 0 && format != 2 && format != 5) return false;
  const uint32_t bytes = format == 5 ? 2 : 4;
  for (int32_t ty = box.y0; ty < box.y1; ++ty) {
    const int64_t glyphRow = ty - box.glyphY;
    // Rows run bottom up in memory when the pitch is negative.
    const int64_t memoryRow = glyph.pitch >= 0 ? glyphRow : static_cast<int64_t>(glyph.rows) - 1 - glyphRow;
    const uint8_t* coverage = glyph.buffer + memoryRow * std::abs(static_cast<int64_t>(glyph.pitch));
    // The locked memory starts at the box's corner, so output rows and columns count from x0 and
    // y0.
    uint8_t* out = lock.bits + static_cast<ptrdiff_t>(ty - box.y0) * lock.pitch;
    for (int32_t tx = box.x0; tx < box.x1; ++tx) {
      // Each texel is replaced, colour and alpha alike, not blended with what was there.
      writeTexel(out + static_cast<size_t>(tx - box.x0) * bytes, format, red, green, blue,
                 gamma[coverage[tx - box.glyphX]]);
    }
  }
  return true;
}

// Adds the carried fraction, keeps the low 16 bits as the new fraction, and returns the integer
// part.
int32_t sprite2CarryAdvance(int64_t advance1616, uint32_t* fraction) {
  const int64_t a = advance1616 + *fraction;
  *fraction = static_cast<uint32_t>(a & 0xFFFF);
  return static_cast<int32_t>(a >> 16);
}

bool sprite2IsInitialized() { return gText.initialized; }

// Runs once per initialisation. It reads the whole pack file, refusing sizes that cannot be read
// in one 32-bit call. An exception from the read closes the file before it propagates.
void sprite2Init() {
  if (gText.initialized) return;
  VelFile* file = velFileOpen(VEL_FILE_MODE_PACK, kFontPath, 0);
  if (file == nullptr) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create", kFontPath);
    return;
  }
  uint64_t size = 0;
  if (velFileGetSize(file, &size) < 0 || size > 0x7FFFFFFFu) {
    velFileClose(file);
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] ファイルサイズを取得できません。", "File::getSize");
    return;
  }
  // The extra byte keeps the buffer non-empty even for a zero-length file; it is trimmed again
  // before the bytes are handed on.
  std::vector<uint8_t> buffer(static_cast<size_t>(size) + 1);
  uint32_t got = 0;
  try {
    got = File::read(buffer.data(), file, static_cast<uint32_t>(size));
  } catch (...) {
    velFileClose(file);
    throw;
  }
  velFileClose(file);
  if (got != size) return;  // the short read is logged already
  buffer.resize(static_cast<size_t>(size));
  sprite2InitFont(std::move(buffer));
}

// Takes ownership of the bytes. Each failed step logs and returns with initialized still false, so
// fontCreate refuses every size, and sprite2Term releases whatever was created.
void sprite2InitFont(std::vector<uint8_t> bytes) {
  if (gText.initialized) return;
  gText.length = bytes.size();
  // At least one byte, so that the buffer's address (the face id) is never null.
  bytes.resize(bytes.size() + 1);
  gText.font = std::move(bytes);
  if (FT_Init_FreeType(&gText.library) != 0) {
    gText.library = nullptr;
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] フォントライブラリの初期化に失敗しました", "sprite2Init");
    return;
  }
  // Zero limits select FreeType's default cache sizes. requestFace opens the face when the cache
  // first needs it.
  if (FTC_Manager_New(gText.library, 0, 0, 0, requestFace, nullptr, &gText.manager) != 0) {
    gText.manager = nullptr;
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] フォントキャッシュの初期化に失敗しました", "sprite2Init");
    return;
  }
  if (FTC_CMapCache_New(gText.manager, &gText.cmaps) != 0) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] フォントマップキャッシュの初期化に失敗しました", "sprite2Init");
    return;
  }
  if (FTC_ImageCache_New(gText.manager, &gText.images) != 0) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] フォントイメージキャッシュの初期化に失敗しました",
                 "sprite2Init");
    return;
  }
  FT_Face face = nullptr;
  // The face is looked up once so that a font FreeType cannot parse never marks text as
  // initialised.
  if (FTC_Manager_LookupFace(gText.manager, faceId(), &face) != 0) {
    // The font is always the pack entry "sys/font.ttf": the entry is what a modder has to mend.
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] フォントの読み込みに失敗しました(%ls)", "sprite2Init",
                 kFontPath);
    return;
  }
  gText.initialized = true;
}

// Held nodes are released before the manager is done, and the library last. Resetting gText frees
// the font buffer and lets sprite2Init run again.
void sprite2Term() {
  if (gText.manager != nullptr) {
    for (FTC_Node& node : gText.held) {
      if (node != nullptr) FTC_Node_Unref(node, gText.manager);
    }
    FTC_Manager_Done(gText.manager);
  }
  if (gText.library != nullptr) FT_Done_FreeType(gText.library);
  gText = TextState();
}

void sprite2CreateDeviceSetOn(VelSpriteDevice* table, L3DDevice* device, const Config* config) {
  auto* set = new Sprite2DeviceSet();
  set->device = device;
  set->config = config;
  // z = 0 and rhw = 1 never change.
  for (uint32_t i = 0; i < SPRITE2_MAX_VERTICES; ++i) {
    // Offsets 8 and 12 of each vertex hold z and rhw; convertQuads never writes them.
    storeF32(set->vertices + i * SPRITE2_VERTEX_BYTES + 8, 0.0f);
    storeF32(set->vertices + i * SPRITE2_VERTEX_BYTES + 12, 1.0f);
  }
  // Quads fill the stores from their start, so the index at each position never changes either:
  // n, n+1, n+2, n+2, n+1, n+3 for the quad whose first vertex is n.
  for (uint32_t q = 0; q < SPRITE2_MAX_INDICES / 6; ++q) {
    // Quad q starts at vertex 4q: quad 2 gets indices 8, 9, 10, 10, 9, 11.
    const uint16_t first = static_cast<uint16_t>(q * 4);
    const uint16_t pattern[6] = {first,
                                 static_cast<uint16_t>(first + 1),
                                 static_cast<uint16_t>(first + 2),
                                 static_cast<uint16_t>(first + 2),
                                 static_cast<uint16_t>(first + 1),
                                 static_cast<uint16_t>(first + 3)};
    for (uint32_t k = 0; k < 6; ++k)
      storeU16(reinterpret_cast<uint8_t*>(set->indices + q * 6 + k), pattern[k]);
  }
  // deviceEnd and the text begin and end entries need no work and get empty functions.
  table->context = set;
  table->deviceGetScreenSize = deviceGetScreenSize;
  table->deviceBegin = deviceBegin;
  table->deviceEnd = nothing;
  table->deviceRender = deviceRender;
  table->surfaceLoadImage = surfaceLoadImage;
  table->surfaceCreateFont = surfaceCreateFont;
  table->surfaceRelease = surfaceRelease;
  table->surfaceIsFont = surfaceIsFont;
  table->surfaceGetSize = surfaceGetSize;
  table->surfaceBeginText = nothingSurface;
  table->surfaceEndText = nothingSurface;
  table->surfaceFill = surfaceFill;
  table->wipeLoad = wipeLoad;
  table->wipeRelease = wipeRelease;
  table->wipeSetThreshold = wipeSetThreshold;
  table->wipeSetValues = wipeSetValues;
  table->fontCreate = fontCreate;
  table->fontRelease = fontRelease;
  table->fontRender = fontRender;
  table->fontDraw = fontDraw;
  table->fontGetMetrics = fontGetMetrics;
}

// Builds the set on the render3d device with the system's configuration.
void sprite2CreateDeviceSet(VelSpriteDevice* table, System* system) {
  sprite2CreateDeviceSetOn(table, &render3dDevice(), system->config);
}

// Releases surfaces, then masks with their wipes, then fonts, logging each one still alive.
// Deleting the set and clearing the context makes a second call do nothing.
void sprite2DestroyDeviceSet(VelSpriteDevice* table) {
  auto* set = static_cast<Sprite2DeviceSet*>(table->context);
  if (set == nullptr) return;
  const char* reporter = "sprite2DestroyDeviceSet";
  while (!set->surfaces.empty()) {
    VelSpriteSurface* surface = set->surfaces.front();
    velLogPrintf(VEL_LOG_DEBUG, u"Debug: [%s] surface force destroy(%s)", reporter,
                 surface->texture ? surface->texture->name : "");
    surfaceRelease(surface);
  }
  while (!set->wipeData.empty()) {
    Sprite2WipeData* data = set->wipeData.front();
    velLogPrintf(VEL_LOG_DEBUG, u"Debug: [%s] wipe force destroy(%ls)", reporter, data->key.c_str());
    // A mask with no wipes left is removed directly.
    if (data->wipes.empty()) {
      set->wipeTable.erase(data->key);
      set->wipeData.pop_front();
      delete data;
      continue;
    }
    // The last wipe takes its data with it.
    for (size_t left = data->wipes.size(); left > 0; --left) wipeRelease(data->wipes.front());
  }
  while (!set->fonts.empty()) {
    velLogPrintf(VEL_LOG_DEBUG, u"Debug: [%s] font force destroy", reporter);
    fontRelease(set->fonts.front());
  }
  delete set;
  table->context = nullptr;
}
