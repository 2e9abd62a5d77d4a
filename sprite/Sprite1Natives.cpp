/*
 * Binds the first-generation sprite natives to script. Each native first finds the calling
 * script's first-generation sprite engine. It then checks that the handle it was given is a live
 * record of the expected kind in that engine, and only then reads or changes the record. Rect
 * creation merges a table's keys over optional base rects before the rect exists. Property setters
 * write the field and set the positions-dirty or texcoords-dirty bit that the change makes, while
 * rotation crosses the script boundary in degrees and is stored in radians. Scripts of engines
 * other than the script-only one reach their sprites only after sprite1SetEngineLookup has
 * installed a lookup; until then every handle they pass is rejected.
 */
#include "sprite/Sprite1Natives.h"

#include "app/SimpleEngine.h"
#include "framework/file/velPath.h"
#include "script/ScriptHost.h"
#include "sprite/Sprite1Engine.h"

namespace {

using E = ::Engine;
using P = void*;
using O = ScriptObject;

// Degree and radian factors (pi/180 and 180/pi) for the rotation natives. A script value of 90 is
// stored as about 1.5708 and reads back as 90 within float rounding.
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;

// Installed through sprite1SetEngineLookup; while it is null, only the script-only engine's own
// sprites can be reached.
Sprite1EngineLookup gEngineLookup = nullptr;

// The first-generation sprite engine of the calling script's context: the script-only engine's own,
// else what the engines above this layer answer for the context (a battle guide has its own).
Sprite1Engine* sprite1EngineOf(HSQUIRRELVM vm, E& e) {
  // dynamic_cast picks out the script-only engine, which answers with its own sprites1 (possibly
  // null) without consulting the lookup.
  if (auto* simple = dynamic_cast<simple::Engine*>(&e)) return simple->sprites1;
  if (gEngineLookup == nullptr) return nullptr;
  // A VM without a registered context yields null here, which every caller treats as an invalid
  // handle.
  const ScriptContext* context = ScriptHost::contextOf(vm);
  return context != nullptr ? gEngineLookup(*context) : nullptr;
}

// Every failed handle check in this file goes through this one message, whatever kind of record
// was expected.
void invalidHandle() { scriptError(u"[%ls] Script Error: invalid sprite object"); }

// The primary template covers Sprite1Rect (and any type not specialised below). The
// specialisations give images, fonts and renderers their own kinds, so recordOf<T> checks exactly
// the kind it then casts to.
template <typename T>
constexpr Sprite1Kind kKindOf = Sprite1Kind::kRect;
template <>
constexpr Sprite1Kind kKindOf<Sprite1Image> = Sprite1Kind::kImage;
template <>
constexpr Sprite1Kind kKindOf<Sprite1Font> = Sprite1Kind::kFont;
template <>
constexpr Sprite1Kind kKindOf<Sprite1Renderer> = Sprite1Kind::kRenderer;

// The record behind a handle when it is a live record of that kind in the caller's engine; null
// after the script error otherwise.
template <typename T>
T* recordOf(HSQUIRRELVM vm, E& e, const void* handle) {
  // Only the caller's engine is asked, so a pointer that is live in another context's engine fails
  // as well. The kind is part of the check, so an image handle passed where a font is expected is
  // rejected before any cast.
  Sprite1Engine* engine = sprite1EngineOf(vm, e);
  if (engine == nullptr || handle == nullptr || !sprite1IsLive(engine, handle, kKindOf<T>)) {
    invalidHandle();
    return nullptr;
  }
  // The handle arrives const only through the binding's signature; the record itself is mutable
  // engine state.
  return static_cast<T*>(const_cast<void*>(handle));
}

// Builds a two-key table such as {width = w, height = h}; the getters of sizes and positions
// return it.
ScriptObject pairTable(HSQUIRRELVM vm, const SQChar* a, int32_t x, const SQChar* b, int32_t y) {
  ScriptObject table = ScriptObject::newTable(vm);
  table.setInt(a, x);
  table.setInt(b, y);
  return table;
}
// The four keys are fixed, so every position-and-size getter returns the same shape.
ScriptObject quadTable(HSQUIRRELVM vm, int32_t x, int32_t y, int32_t width, int32_t height) {
  ScriptObject table = ScriptObject::newTable(vm);
  table.setInt(u"x", x);
  table.setInt(u"y", y);
  table.setInt(u"width", width);
  table.setInt(u"height", height);
  return table;
}

// Image sizes are unsigned; anything above INT32_MAX reads as INT32_MAX instead of wrapping
// negative, e.g. 0x80000000 gives 2147483647.
int32_t clampedInt(uint32_t v) { return v > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(v); }

// ---- Images, fonts, renderers ----

void spriteDestroyImage(HSQUIRRELVM vm, E& e, P handle) {
  // An invalid handle raises the script error and destroys nothing.
  if (auto* image = recordOf<Sprite1Image>(vm, e, handle)) sprite1DestroyImage(image);
}
O spriteGetImageSize(HSQUIRRELVM vm, E& e, P handle) {
  auto* image = recordOf<Sprite1Image>(vm, e, handle);
  if (image == nullptr) return ScriptObject::null(vm);
  return pairTable(vm, u"width", clampedInt(image->width), u"height", clampedInt(image->height));
}
// The image is checked before the font, so with both handles bad only the image's error is raised.
O spriteDrawImageText(HSQUIRRELVM vm, E& e, P imageHandle, P fontHandle, const SQChar* text) {
  auto* image = recordOf<Sprite1Image>(vm, e, imageHandle);
  if (image == nullptr) return ScriptObject::null(vm);
  auto* font = recordOf<Sprite1Font>(vm, e, fontHandle);
  if (font == nullptr) return ScriptObject::null(vm);
  // The text goes into the image through the engine, and the size it reports is handed back as
  // {width, height}.
  const Sprite1TextSize size = sprite1DrawImageText(image, font, text);
  return pairTable(vm, u"width", size.width, u"height", size.height);
}
void spriteDestroyFont(HSQUIRRELVM vm, E& e, P handle) {
  if (auto* font = recordOf<Sprite1Font>(vm, e, handle)) sprite1DestroyFont(font);
}
void spriteDestroyRenderer(HSQUIRRELVM vm, E& e, P handle) {
  if (auto* r = recordOf<Sprite1Renderer>(vm, e, handle)) sprite1DestroyRenderer(r);
}
O spriteGetRendererSize(HSQUIRRELVM vm, E& e, P handle) {
  auto* r = recordOf<Sprite1Renderer>(vm, e, handle);
  if (r == nullptr) return ScriptObject::null(vm);
  return pairTable(vm, u"width", r->width, u"height", r->height);
}

// ---- Rect creation ----

// What spriteCreateRect gathers from its table before the rect exists.
struct RectValues {
  // Staging for every rect field. widthFixed and heightFixed record whether a draw size came from
  // a base rect or a key; a draw size that did neither follows the final map size.
  uint32_t level = 0;
  int32_t mapX = 0, mapY = 0, mapWidth = 0, mapHeight = 0;
  int32_t pivotX = 0, pivotY = 0;
  int32_t drawX = 0, drawY = 0, drawWidth = 0, drawHeight = 0;
  float drawRotation = 0.0f;
  int32_t blend = 0;
  bool widthFixed = false, heightFixed = false;
};

// Copies the texture window only; draw sizes are left to follow it unless fixed elsewhere.
void copyMap(RectValues& v, const Sprite1Rect* b) {
  v.mapX = b->mapX;
  v.mapY = b->mapY;
  v.mapWidth = b->mapWidth;
  v.mapHeight = b->mapHeight;
}
void copyDraw(RectValues& v, const Sprite1Rect* b) {
  v.drawX = b->drawX;
  v.drawY = b->drawY;
  v.drawWidth = b->drawWidth;
  v.drawHeight = b->drawHeight;
  v.drawRotation = b->drawRotation;
  // A copied draw size counts as given. With a base drawn at 64x64 and a mapWidth key of 32, the
  // new rect still draws 64 wide.
  v.widthFixed = v.heightFixed = true;
}

// Order matters: the map defaults to the whole image, then "base" copies everything, then the
// narrower base keys override their parts, then explicit keys override those, and last any unfixed
// draw size takes the map size. For an image of 128x64 and {mapWidth = 32}, the map is 32x64 and
// the draw is 32x64.
P spriteCreateRect(HSQUIRRELVM vm, E& e, P rendererHandle, P imageHandle, O table) {
  auto* r = recordOf<Sprite1Renderer>(vm, e, rendererHandle);
  if (r == nullptr) return nullptr;
  auto* image = recordOf<Sprite1Image>(vm, e, imageHandle);
  if (image == nullptr) return nullptr;
  RectValues v;
  v.mapWidth = clampedInt(image->width);
  v.mapHeight = clampedInt(image->height);
  // Any non-table argument, null included, leaves every value at its default.
  const bool isTable = table.getType() == OT_TABLE;
  // A key that exists but holds null counts as absent.
  auto present = [&](const SQChar* key) { return isTable && !table.get(key).isNull(); };
  // A copying key names a live rect of this engine.
  auto baseRect = [&](const SQChar* key) -> const Sprite1Rect* {
    if (!present(key)) return nullptr;
    // A present key that is not a live rect of this engine raises the script error and yields
    // null, so nothing is copied from it.
    return recordOf<Sprite1Rect>(vm, e, table.getUserPointerByName(key));
  };
  // "base" is applied first so that every narrower base key and every explicit key wins over it.
  if (const Sprite1Rect* b = baseRect(u"base")) {
    v.level = b->level;
    copyMap(v, b);
    v.pivotX = b->pivotX;
    v.pivotY = b->pivotY;
    copyDraw(v, b);
    v.blend = b->blend;
  }
  if (const Sprite1Rect* b = baseRect(u"baseLevel")) v.level = b->level;
  if (const Sprite1Rect* b = baseRect(u"baseMap")) copyMap(v, b);
  if (const Sprite1Rect* b = baseRect(u"basePivot")) {
    v.pivotX = b->pivotX;
    v.pivotY = b->pivotY;
  }
  if (const Sprite1Rect* b = baseRect(u"baseDraw")) copyDraw(v, b);
  if (const Sprite1Rect* b = baseRect(u"baseBlend")) v.blend = b->blend;
  auto readInt = [&](const SQChar* key, int32_t* out) {
    if (present(key)) *out = table.getInt(key);
  };
  // Read as a signed integer and reinterpreted as unsigned, so -1 becomes 0xFFFFFFFF.
  if (present(u"level")) v.level = static_cast<uint32_t>(table.getInt(u"level"));
  readInt(u"mapX", &v.mapX);
  readInt(u"mapY", &v.mapY);
  readInt(u"mapWidth", &v.mapWidth);
  readInt(u"mapHeight", &v.mapHeight);
  readInt(u"pivotX", &v.pivotX);
  readInt(u"pivotY", &v.pivotY);
  readInt(u"drawX", &v.drawX);
  readInt(u"drawY", &v.drawY);
  if (present(u"drawWidth")) {
    v.drawWidth = table.getInt(u"drawWidth");
    v.widthFixed = true;
  }
  if (present(u"drawHeight")) {
    v.drawHeight = table.getInt(u"drawHeight");
    v.heightFixed = true;
  }
  // The script gives degrees; they are stored in radians, as the rotation setter stores them.
  if (present(u"drawRotation")) v.drawRotation = table.getFloat(u"drawRotation", 0.0f) * kDegreesToRadians;
  readInt(u"blend", &v.blend);
  // Done after all overrides, so a mapWidth key also widens the drawn rect when no draw width was
  // given or copied.
  if (!v.widthFixed) v.drawWidth = v.mapWidth;
  if (!v.heightFixed) v.drawHeight = v.mapHeight;

  // The level goes through the engine call rather than the field, as spriteSetRectLevel does. Both
  // dirty bits are set so that the first render computes corners and texture coordinates from the
  // values written below.
  Sprite1Rect* rect = sprite1CreateRect(r, image);
  sprite1SetRectLevel(rect, v.level);
  rect->flags |= SPRITE1_POSITIONS_DIRTY | SPRITE1_TEXCOORDS_DIRTY;
  rect->mapX = v.mapX;
  rect->mapY = v.mapY;
  rect->mapWidth = v.mapWidth;
  rect->mapHeight = v.mapHeight;
  rect->pivotX = v.pivotX;
  rect->pivotY = v.pivotY;
  rect->drawX = v.drawX;
  rect->drawY = v.drawY;
  rect->drawWidth = v.drawWidth;
  rect->drawHeight = v.drawHeight;
  rect->drawRotation = v.drawRotation;
  rect->blend = v.blend;
  return rect;
}

void spriteDestroyRect(HSQUIRRELVM vm, E& e, P handle) {
  // A rect destroyed before (by its script or with its renderer) is simply gone.
  Sprite1Engine* engine = sprite1EngineOf(vm, e);
  // The liveness check is used here instead of recordOf, so a stale handle raises no script error.
  if (engine != nullptr && sprite1IsLive(engine, handle, Sprite1Kind::kRect))
    sprite1DestroyRect(static_cast<Sprite1Rect*>(handle));
}

// ---- Rect properties ----

int32_t spriteGetRectLevel(HSQUIRRELVM vm, E& e, P handle) {
  auto* rect = recordOf<Sprite1Rect>(vm, e, handle);
  // An invalid handle reads as level 0 after the script error.
  return rect != nullptr ? static_cast<int32_t>(rect->level) : 0;
}
void spriteSetRectLevel(HSQUIRRELVM vm, E& e, P handle, int32_t level) {
  // A negative level is reinterpreted as a large unsigned level, e.g. -1 as 0xFFFFFFFF.
  if (auto* rect = recordOf<Sprite1Rect>(vm, e, handle))
    sprite1SetRectLevel(rect, static_cast<uint32_t>(level));
}

// Sets or clears flag bits; `dirty` is the dirty bit the change makes.
void setFlag(HSQUIRRELVM vm, E& e, P handle, uint32_t bit, bool on, uint32_t dirty) {
  // The dirty bit is added even when the flag already had the requested state; a dirty value of 0
  // adds nothing.
  auto* rect = recordOf<Sprite1Rect>(vm, e, handle);
  if (rect == nullptr) return;
  rect->flags = on ? rect->flags | bit : rect->flags & ~bit;
  rect->flags |= dirty;
}
// Enabling changes no geometry or texture coordinates, so no dirty bit is set.
void spriteSetRectEnable(HSQUIRRELVM vm, E& e, P h, bool on) { setFlag(vm, e, h, SPRITE1_ENABLED, on, 0); }
// Mirroring moves the corners, so it makes the positions dirty as any other placement change does.
void spriteSetRectDrawReverseX(HSQUIRRELVM vm, E& e, P h, bool on) {
  setFlag(vm, e, h, SPRITE1_DRAW_REVERSE_X, on, SPRITE1_POSITIONS_DIRTY);
}
void spriteSetRectDrawReverseY(HSQUIRRELVM vm, E& e, P h, bool on) {
  setFlag(vm, e, h, SPRITE1_DRAW_REVERSE_Y, on, SPRITE1_POSITIONS_DIRTY);
}
// Map mirroring swaps texture coordinates, not corners, so it is the texcoords that become dirty.
void spriteSetRectMapReverseX(HSQUIRRELVM vm, E& e, P h, bool on) {
  setFlag(vm, e, h, SPRITE1_MAP_REVERSE_X, on, SPRITE1_TEXCOORDS_DIRTY);
}
void spriteSetRectMapReverseY(HSQUIRRELVM vm, E& e, P h, bool on) {
  setFlag(vm, e, h, SPRITE1_MAP_REVERSE_Y, on, SPRITE1_TEXCOORDS_DIRTY);
}

// One integer field: its getter and setter (the setter marks `dirty`).
#define SPRITE1_INT(Name, field, dirty)                                \
  int32_t spriteGetRect##Name(HSQUIRRELVM vm, E& e, P h) {             \
    auto* rect = recordOf<Sprite1Rect>(vm, e, h);                      \
    return rect != nullptr ? rect->field : 0;                          \
  }                                                                    \
  void spriteSetRect##Name(HSQUIRRELVM vm, E& e, P h, int32_t value) { \
    if (auto* rect = recordOf<Sprite1Rect>(vm, e, h)) {                \
      rect->field = value;                                             \
      rect->flags |= dirty;                                            \
    }                                                                  \
  }
// Two fields read as {a, b} and set together.
#define SPRITE1_PAIR(Name, keyA, a, keyB, b, dirty)                             \
  O spriteGetRect##Name(HSQUIRRELVM vm, E& e, P h) {                            \
    auto* rect = recordOf<Sprite1Rect>(vm, e, h);                               \
    if (rect == nullptr) return ScriptObject::null(vm);                         \
    return pairTable(vm, keyA, rect->a, keyB, rect->b);                         \
  }                                                                             \
  void spriteSetRect##Name(HSQUIRRELVM vm, E& e, P h, int32_t va, int32_t vb) { \
    if (auto* rect = recordOf<Sprite1Rect>(vm, e, h)) {                         \
      rect->a = va;                                                             \
      rect->b = vb;                                                             \
      rect->flags |= dirty;                                                     \
    }                                                                           \
  }
// Four fields read as {x, y, width, height} and set together.
#define SPRITE1_QUAD(Name, x, y, w, hh, dirty)                                                          \
  O spriteGetRect##Name(HSQUIRRELVM vm, E& e, P h) {                                                    \
    auto* rect = recordOf<Sprite1Rect>(vm, e, h);                                                       \
    if (rect == nullptr) return ScriptObject::null(vm);                                                 \
    return quadTable(vm, rect->x, rect->y, rect->w, rect->hh);                                          \
  }                                                                                                     \
  void spriteSetRect##Name(HSQUIRRELVM vm, E& e, P h, int32_t vx, int32_t vy, int32_t vw, int32_t vh) { \
    if (auto* rect = recordOf<Sprite1Rect>(vm, e, h)) {                                                 \
      rect->x = vx;                                                                                     \
      rect->y = vy;                                                                                     \
      rect->w = vw;                                                                                     \
      rect->hh = vh;                                                                                    \
      rect->flags |= dirty;                                                                             \
    }                                                                                                   \
  }

// Short names for the macro list below. Pivot and draw fields move corners (positions dirty), map
// fields change the texture window (texcoords dirty), and blend marks nothing.
constexpr uint32_t kPos = SPRITE1_POSITIONS_DIRTY, kTex = SPRITE1_TEXCOORDS_DIRTY;
// Each line defines a getter and setter pair. The getters return 0, or null for the pair and quad
// forms, on an invalid handle, and a setter given an invalid handle writes nothing.
SPRITE1_INT(PivotX, pivotX, kPos)
SPRITE1_INT(PivotY, pivotY, kPos)
SPRITE1_PAIR(PivotPos, u"x", pivotX, u"y", pivotY, kPos)
SPRITE1_INT(DrawX, drawX, kPos)
SPRITE1_INT(DrawY, drawY, kPos)
SPRITE1_PAIR(DrawPos, u"x", drawX, u"y", drawY, kPos)
SPRITE1_INT(DrawWidth, drawWidth, kPos)
SPRITE1_INT(DrawHeight, drawHeight, kPos)
SPRITE1_PAIR(DrawSize, u"width", drawWidth, u"height", drawHeight, kPos)
SPRITE1_QUAD(DrawPosSize, drawX, drawY, drawWidth, drawHeight, kPos)
SPRITE1_INT(MapX, mapX, kTex)
SPRITE1_INT(MapY, mapY, kTex)
SPRITE1_PAIR(MapPos, u"x", mapX, u"y", mapY, kTex)
SPRITE1_INT(MapWidth, mapWidth, kTex)
SPRITE1_INT(MapHeight, mapHeight, kTex)
SPRITE1_PAIR(MapSize, u"width", mapWidth, u"height", mapHeight, kTex)
SPRITE1_QUAD(MapPosSize, mapX, mapY, mapWidth, mapHeight, kTex)
SPRITE1_INT(Blend, blend, 0)
#undef SPRITE1_INT
#undef SPRITE1_PAIR
#undef SPRITE1_QUAD

float spriteGetRectDrawRotation(HSQUIRRELVM vm, E& e, P h) {
  // Stored in radians and read back in degrees: a set of 45 is stored as about 0.785398 and reads
  // back as 45 within float rounding.
  auto* rect = recordOf<Sprite1Rect>(vm, e, h);
  return rect != nullptr ? rect->drawRotation * kRadiansToDegrees : 0.0f;
}
void spriteSetRectDrawRotation(HSQUIRRELVM vm, E& e, P h, float degrees) {
  if (auto* rect = recordOf<Sprite1Rect>(vm, e, h)) {
    // Rotation moves the corners, so the positions become dirty.
    rect->drawRotation = degrees * kDegreesToRadians;
    rect->flags |= SPRITE1_POSITIONS_DIRTY;
  }
}
void spriteSetRectColor(HSQUIRRELVM vm, E& e, P h, float r, float g, float b) {
  // Colour and alpha go through engine calls; this layer sets no dirty bit for them.
  if (auto* rect = recordOf<Sprite1Rect>(vm, e, h)) sprite1SetRectColor(rect, r, g, b);
}
void spriteSetRectAlpha(HSQUIRRELVM vm, E& e, P h, float a) {
  if (auto* rect = recordOf<Sprite1Rect>(vm, e, h)) sprite1SetRectAlpha(rect, a);
}

// ---- Creation natives of the script-only engine ----

P spriteCreateImage(HSQUIRRELVM, simple::Engine& e, const SQChar* name) {
  // Without a sprite engine the native returns null. The name is looked up relative to the
  // engine's script directory, and a null name is passed as an empty string.
  if (e.sprites1 == nullptr) return nullptr;
  return sprite1CreateImage(e.scriptDirectory, e.sprites1, name != nullptr ? name : u"");
}
P spriteCreateDynamicImage(HSQUIRRELVM, simple::Engine& e, int32_t width, int32_t height) {
  if (e.sprites1 == nullptr) return nullptr;
  // Negative sizes become 0 before the unsigned conversion, e.g. a width of -5 creates a width of
  // 0.
  return sprite1CreateDynamicImage(static_cast<uint32_t>(width < 0 ? 0 : width),
                                   static_cast<uint32_t>(height < 0 ? 0 : height), e.sprites1);
}
P spriteCreateFont(HSQUIRRELVM, simple::Engine& e, int32_t size) {
  // The size is passed through unchecked; validation is left to sprite1CreateFont.
  return e.sprites1 != nullptr ? sprite1CreateFont(e.sprites1, size) : nullptr;
}
P spriteCreateRenderer(HSQUIRRELVM, simple::Engine& e, int32_t width, int32_t height, int32_t levels) {
  // Width, height and level count are passed through unchanged.
  return e.sprites1 != nullptr ? sprite1CreateRenderer(e.sprites1, width, height, levels) : nullptr;
}

}  // namespace

// A later call replaces the earlier lookup.
void sprite1SetEngineLookup(Sprite1EngineLookup lookup) { gEngineLookup = lookup; }

// bindOwned binds each function against the calling Engine. The signature lists only the
// script-visible arguments, while the VM and engine come first in each C++ function.
void registerSpriteNatives(ScriptObject& t) {
  using I = int32_t;
  t.bindOwned<E, void(P)>(u"spriteDestroyImage", spriteDestroyImage)
      .bindOwned<E, O(P)>(u"spriteGetImageSize", spriteGetImageSize)
      .bindOwned<E, O(P, P, const SQChar*)>(u"spriteDrawImageText", spriteDrawImageText)
      .bindOwned<E, void(P)>(u"spriteDestroyFont", spriteDestroyFont)
      .bindOwned<E, void(P)>(u"spriteDestroyRenderer", spriteDestroyRenderer)
      .bindOwned<E, O(P)>(u"spriteGetRendererSize", spriteGetRendererSize)
      .bindOwned<E, P(P, P, O)>(u"spriteCreateRect", spriteCreateRect)
      .bindOwned<E, void(P)>(u"spriteDestroyRect", spriteDestroyRect)
      .bindOwned<E, I(P)>(u"spriteGetRectLevel", spriteGetRectLevel)
      .bindOwned<E, void(P, I)>(u"spriteSetRectLevel", spriteSetRectLevel)
      .bindOwned<E, void(P, bool)>(u"spriteSetRectEnable", spriteSetRectEnable)
      .bindOwned<E, I(P)>(u"spriteGetRectPivotX", spriteGetRectPivotX)
      .bindOwned<E, void(P, I)>(u"spriteSetRectPivotX", spriteSetRectPivotX)
      .bindOwned<E, I(P)>(u"spriteGetRectPivotY", spriteGetRectPivotY)
      .bindOwned<E, void(P, I)>(u"spriteSetRectPivotY", spriteSetRectPivotY)
      .bindOwned<E, O(P)>(u"spriteGetRectPivotPos", spriteGetRectPivotPos)
      .bindOwned<E, void(P, I, I)>(u"spriteSetRectPivotPos", spriteSetRectPivotPos)
      .bindOwned<E, void(P, bool)>(u"spriteSetRectDrawReverseX", spriteSetRectDrawReverseX)
      .bindOwned<E, void(P, bool)>(u"spriteSetRectDrawReverseY", spriteSetRectDrawReverseY)
      .bindOwned<E, I(P)>(u"spriteGetRectDrawX", spriteGetRectDrawX)
      .bindOwned<E, void(P, I)>(u"spriteSetRectDrawX", spriteSetRectDrawX)
      .bindOwned<E, I(P)>(u"spriteGetRectDrawY", spriteGetRectDrawY)
      .bindOwned<E, void(P, I)>(u"spriteSetRectDrawY", spriteSetRectDrawY)
      .bindOwned<E, O(P)>(u"spriteGetRectDrawPos", spriteGetRectDrawPos)
      .bindOwned<E, void(P, I, I)>(u"spriteSetRectDrawPos", spriteSetRectDrawPos)
      .bindOwned<E, I(P)>(u"spriteGetRectDrawWidth", spriteGetRectDrawWidth)
      .bindOwned<E, void(P, I)>(u"spriteSetRectDrawWidth", spriteSetRectDrawWidth)
      .bindOwned<E, I(P)>(u"spriteGetRectDrawHeight", spriteGetRectDrawHeight)
      .bindOwned<E, void(P, I)>(u"spriteSetRectDrawHeight", spriteSetRectDrawHeight)
      .bindOwned<E, O(P)>(u"spriteGetRectDrawSize", spriteGetRectDrawSize)
      .bindOwned<E, void(P, I, I)>(u"spriteSetRectDrawSize", spriteSetRectDrawSize)
      .bindOwned<E, O(P)>(u"spriteGetRectDrawPosSize", spriteGetRectDrawPosSize)
      .bindOwned<E, void(P, I, I, I, I)>(u"spriteSetRectDrawPosSize", spriteSetRectDrawPosSize)
      .bindOwned<E, float(P)>(u"spriteGetRectDrawRotation", spriteGetRectDrawRotation)
      .bindOwned<E, void(P, float)>(u"spriteSetRectDrawRotation", spriteSetRectDrawRotation)
      .bindOwned<E, void(P, bool)>(u"spriteSetRectMapReverseX", spriteSetRectMapReverseX)
      .bindOwned<E, void(P, bool)>(u"spriteSetRectMapReverseY", spriteSetRectMapReverseY)
      .bindOwned<E, I(P)>(u"spriteGetRectMapX", spriteGetRectMapX)
      .bindOwned<E, void(P, I)>(u"spriteSetRectMapX", spriteSetRectMapX)
      .bindOwned<E, I(P)>(u"spriteGetRectMapY", spriteGetRectMapY)
      .bindOwned<E, void(P, I)>(u"spriteSetRectMapY", spriteSetRectMapY)
      .bindOwned<E, O(P)>(u"spriteGetRectMapPos", spriteGetRectMapPos)
      .bindOwned<E, void(P, I, I)>(u"spriteSetRectMapPos", spriteSetRectMapPos)
      .bindOwned<E, I(P)>(u"spriteGetRectMapWidth", spriteGetRectMapWidth)
      .bindOwned<E, void(P, I)>(u"spriteSetRectMapWidth", spriteSetRectMapWidth)
      .bindOwned<E, I(P)>(u"spriteGetRectMapHeight", spriteGetRectMapHeight)
      .bindOwned<E, void(P, I)>(u"spriteSetRectMapHeight", spriteSetRectMapHeight)
      .bindOwned<E, O(P)>(u"spriteGetRectMapSize", spriteGetRectMapSize)
      .bindOwned<E, void(P, I, I)>(u"spriteSetRectMapSize", spriteSetRectMapSize)
      .bindOwned<E, O(P)>(u"spriteGetRectMapPosSize", spriteGetRectMapPosSize)
      .bindOwned<E, void(P, I, I, I, I)>(u"spriteSetRectMapPosSize", spriteSetRectMapPosSize)
      .bindOwned<E, void(P, float, float, float)>(u"spriteSetRectColor", spriteSetRectColor)
      .bindOwned<E, void(P, float)>(u"spriteSetRectAlpha", spriteSetRectAlpha)
      .bindOwned<E, I(P)>(u"spriteGetRectBlend", spriteGetRectBlend)
      .bindOwned<E, void(P, I)>(u"spriteSetRectBlend", spriteSetRectBlend);
}

// These natives are bound against simple::Engine, so they serve only the script-only engine.
void registerSprite1CreationNatives(ScriptObject& t) {
  using S = simple::Engine;
  t.bindOwned<S, P(const SQChar*)>(u"spriteCreateImage", spriteCreateImage)
      .bindOwned<S, P(int32_t, int32_t)>(u"spriteCreateDynamicImage", spriteCreateDynamicImage)
      .bindOwned<S, P(int32_t)>(u"spriteCreateFont", spriteCreateFont)
      .bindOwned<S, P(int32_t, int32_t, int32_t)>(u"spriteCreateRenderer", spriteCreateRenderer);
}
