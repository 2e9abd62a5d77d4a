/*
 * Binds the sprite module to Squirrel script: registerSprite2Natives and
 * registerSprite2AnimationNatives put native functions into a table, each taking the VM, the
 * owning Engine and the script arguments. Scripts hold images, renderers, text formats, rects,
 * sprites and animation blocks as raw user pointers, and each call turns its pointer back into a
 * record through recordOf. recordOf checks that the record is live for its kind and belongs to the
 * calling Engine's sprite engine; otherwise it raises the script error, and the call returns null,
 * zero or false. Creation calls log an error entry and return null when the sprite module gives
 * nothing. Property setters that change one half of a pair take the other half from the sprite's
 * current state, and rotations are degrees for scripts but radians in the records.
 */
#include "sprite/Sprite2Natives.h"

#include <cstring>
#include <vector>

#include "app/Engine.h"
#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "script/ScriptHost.h"
#include "sprite/SpriteServices.h"
#include "velsprite/velSpriteAnimation.h"

namespace {

using E = ::Engine;

// Scripts work in degrees and the records hold radians, so every rotation crosses one of these two
// factors: a script value of 90 is stored as about 1.5708, and reading it back gives 90 again.
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;
// Capacity of the resolved-path buffer in char16_t units, handed to velPathResolve as its size.
constexpr uint32_t kPathUnits = 128;

// The caller's Sprite2Engine's inner engine; null when the Engine has no sprite engine or one of
// another kind, which makes every handle check below fail.
VelSpriteEngine* spriteEngineOf(E& e) {
  auto* holder = dynamic_cast<Sprite2Engine*>(e.spriteEngine);
  return holder != nullptr ? holder->engine : nullptr;
}

// The one script error that every failed handle check, wrong value type and unknown animation
// block raises.
void invalidHandle() { scriptError(u"[%ls] Script Error: invalid sprite object"); }

// The record behind a handle when it is live, of the expected kind and of the caller's engine;
// null after the script error otherwise.
VelSpriteEngine* recordEngine(const VelSpriteImage* r) { return r->engine; }
VelSpriteEngine* recordEngine(const VelSpriteRenderer* r) { return r->engine; }
// Sprites, rects and text formats have no engine of their own and reach it through their renderer.
VelSpriteEngine* recordEngine(const VelSprite* r) { return r->renderer->engine; }
VelSpriteEngine* recordEngine(const VelSpriteRect* r) { return r->renderer->engine; }
VelSpriteEngine* recordEngine(const VelSpriteTextFormat* r) { return r->renderer->engine; }

// The first parameter is only a type tag (a null pointer of the record type) that picks the
// module's liveness check for that kind of record.
bool isLive(const VelSpriteImage*, const void* handle) { return velSpriteIsLiveImage(handle); }
bool isLive(const VelSpriteRenderer*, const void* handle) { return velSpriteIsLiveRenderer(handle); }
bool isLive(const VelSprite*, const void* handle) { return velSpriteIsLiveSprite(handle); }
bool isLive(const VelSpriteRect*, const void* handle) { return velSpriteIsLiveRect(handle); }
bool isLive(const VelSpriteTextFormat*, const void* handle) { return velSpriteIsLiveTextFormat(handle); }

// Order matters: the engine is looked up first, liveness is checked before the handle is read at
// all (recordEngine dereferences it), and only then is the record's engine compared. Example: a
// live sprite made by another Engine passes isLive but fails the engine comparison, so it is
// rejected with the same script error.
template <typename T>
T* recordOf(E& e, const void* handle) {
  VelSpriteEngine* engine = spriteEngineOf(e);
  if (engine == nullptr || !isLive(static_cast<const T*>(nullptr), handle)) {
    invalidHandle();
    return nullptr;
  }
  T* record = static_cast<T*>(const_cast<void*>(handle));
  // A live record of the right kind that belongs to a different sprite engine is treated exactly
  // like a dead handle.
  if (recordEngine(record) != engine) {
    invalidHandle();
    return nullptr;
  }
  return record;
}

// The user pointer a value holds, null for the null value; any other type is the binding's error.
void* pointerOf(const ScriptObject& value) {
  if (value.isNull()) return nullptr;
  if (value.getType() != OT_USERPOINTER) {
    invalidHandle();
    return nullptr;
  }
  return value.getUserPointer();
}

// The record a value names, or null for the null value (ok stays true) or a bad handle (ok false).
template <typename T>
T* optionalRecordOf(E& e, const ScriptObject& value, bool* ok) {
  *ok = true;
  // The null value is accepted as "none" with ok left true; any other value must be a user pointer
  // naming a live record of this kind and engine.
  if (value.isNull()) return nullptr;
  void* handle = pointerOf(value);
  T* record = handle != nullptr ? recordOf<T>(e, handle) : nullptr;
  // Both failure paths have already raised the script error (in pointerOf or in recordOf), so
  // callers only test ok and stop.
  if (record == nullptr) *ok = false;
  return record;
}

// Turns a record pointer back into a script value: a user pointer, or the null value for none or
// for a bad handle.
ScriptObject pointerOrNull(HSQUIRRELVM vm, void* record) {
  return record != nullptr ? ScriptObject::fromUserPointer(vm, record) : ScriptObject::null(vm);
}

bool isTable(const ScriptObject& value) { return value.getType() == OT_TABLE; }

// The keys come from the Engine's table of prepared key objects, looked up by index, so no key
// string is built for each call.
ScriptObject pairTable(HSQUIRRELVM vm, E& e, E::Key a, E::Key b, float x, float y) {
  ScriptObject table = ScriptObject::newTable(vm);
  table.setFloatByKey(e.keys[a], x);
  table.setFloatByKey(e.keys[b], y);
  return table;
}
ScriptObject intPairTable(HSQUIRRELVM vm, E& e, E::Key a, E::Key b, int32_t x, int32_t y) {
  ScriptObject table = ScriptObject::newTable(vm);
  table.setIntByKey(e.keys[a], x);
  table.setIntByKey(e.keys[b], y);
  return table;
}
// Always keyed by x and y, used by the two reverse-pair getters.
ScriptObject boolPairTable(HSQUIRRELVM vm, E& e, bool x, bool y) {
  ScriptObject table = ScriptObject::newTable(vm);
  table.setBoolByKey(e.keys[E::kX], x);
  table.setBoolByKey(e.keys[E::kY], y);
  return table;
}

// ---- Images ------------------------------------------------------------------------------------

void* spriteImageLoad(HSQUIRRELVM vm, E& e, const SQChar* path) {
  // With no sprite engine nothing is loaded, and the failure is logged just as a failed load would
  // be.
  VelSpriteEngine* engine = spriteEngineOf(e);
  ScriptContext* context = ScriptHost::contextOf(vm);
  char16_t resolved[kPathUnits];
  // The script path is resolved relative to the calling script context's directory when there is
  // one; a null path resolves as an empty one.
  velPathResolve(resolved, context != nullptr ? context->dir : nullptr, kPathUnits,
                 path != nullptr ? path : u"");
  VelSpriteImage* image = engine != nullptr ? velSpriteLoadImage(resolved, engine) : nullptr;
  if (image == nullptr) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] スプライトイメージの読み込みに失敗しました(%ls)",
                 "`anonymous-namespace'::spriteImageLoad", resolved);
  }
  return image;
}
// Width and height go to the module as unsigned values.
void* spriteImageCreateText(HSQUIRRELVM, E& e, int32_t width, int32_t height) {
  VelSpriteEngine* engine = spriteEngineOf(e);
  VelSpriteImage* image = engine != nullptr ? velSpriteCreateTextImage(static_cast<uint32_t>(width),
                                                                       static_cast<uint32_t>(height), engine)
                                            : nullptr;
  if (image == nullptr) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] テキストイメージの作成に失敗しました。",
                 "`anonymous-namespace'::spriteImageCreateText");
  }
  return image;
}
void spriteImageRelease(HSQUIRRELVM, E& e, void* handle) {
  // A bad handle only raises the script error; nothing is released.
  if (auto* image = recordOf<VelSpriteImage>(e, handle)) velSpriteReleaseImage(image);
}
ScriptObject spriteImageGetSize(HSQUIRRELVM vm, E& e, void* handle) {
  auto* image = recordOf<VelSpriteImage>(e, handle);
  if (image == nullptr) return ScriptObject::null(vm);
  uint32_t width = 0, height = 0;
  // The size is read from the device's surface, not from a stored field of the record.
  image->engine->device.surfaceGetSize(&width, &height, image->surface);
  return intPairTable(vm, e, E::kWidth, E::kHeight, static_cast<int32_t>(width),
                      static_cast<int32_t>(height));
}

// ---- Renderers ---------------------------------------------------------------------------------

void* spriteRendererCreate(HSQUIRRELVM, E& e, int32_t width, int32_t height, int32_t levels) {
  // levels is passed through unchanged; a null result is logged and returned to the script.
  VelSpriteEngine* engine = spriteEngineOf(e);
  VelSpriteRenderer* renderer = engine != nullptr
                                    ? velSpriteCreateRenderer(engine, static_cast<uint32_t>(width),
                                                              static_cast<uint32_t>(height), levels)
                                    : nullptr;
  if (renderer == nullptr) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] レンダラーの作成に失敗しました。",
                 "`anonymous-namespace'::spriteRendererCreate");
  }
  return renderer;
}
void spriteRendererDestroy(HSQUIRRELVM, E& e, void* handle) {
  if (auto* r = recordOf<VelSpriteRenderer>(e, handle)) velSpriteDestroyRenderer(r);
}
void spriteRendererSetSpeed(HSQUIRRELVM, E& e, void* handle, float speed) {
  if (auto* r = recordOf<VelSpriteRenderer>(e, handle)) velSpriteSetRendererSpeed(r, speed);
}
// False both when the renderer has no texts and when the handle is bad.
bool spriteRendererIsAllTextExists(HSQUIRRELVM, E& e, void* handle) {
  auto* r = recordOf<VelSpriteRenderer>(e, handle);
  return r != nullptr && velSpriteHasTexts(r);
}
void spriteRendererCancelAllTexts(HSQUIRRELVM, E& e, void* handle) {
  if (auto* r = recordOf<VelSpriteRenderer>(e, handle)) velSpriteCancelAllTexts(r);
}
void spriteRendererFlushAllTexts(HSQUIRRELVM, E& e, void* handle) {
  if (auto* r = recordOf<VelSpriteRenderer>(e, handle)) velSpriteFlushAllTexts(r);
}

// ---- Text formats and rects --------------------------------------------------------------------

void* spriteRectTextFormatCreate(HSQUIRRELVM, E& e, void* handle, ScriptObject table) {
  // The new format belongs to the given renderer, so later checks reach the engine through it.
  auto* r = recordOf<VelSpriteRenderer>(e, handle);
  if (r == nullptr) return nullptr;
  VelSpriteTextFormatDesc d{};
  // Missing keys (and a null table) take the defaults; "fontGamma": null too.
  d.flag = table.getInt(u"flag");
  d.fontSize = table.getInt(u"fontSize");
  // Float keys carry explicit defaults: gamma 1.5 and full-intensity colour (1.0) when the key is
  // missing.
  d.fontGamma = table.getFloat(u"fontGamma", 1.5f);
  d.speed = table.getInt(u"speed");
  d.colorRed = table.getFloat(u"colorRed", 1.0f);
  d.colorGreen = table.getFloat(u"colorGreen", 1.0f);
  d.colorBlue = table.getFloat(u"colorBlue", 1.0f);
  d.drawX = table.getInt(u"drawX");
  d.drawY = table.getInt(u"drawY");
  d.marginX = table.getInt(u"marginX");
  d.marginY = table.getInt(u"marginY");
  VelSpriteTextFormat* format = velSpriteCreateTextFormat(r, &d);
  if (format == nullptr) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] テキスト書式の作成に失敗しました",
                 "`anonymous-namespace'::spriteRectTextFormatCreate");
  }
  return format;
}
void spriteRectTextFormatRelease(HSQUIRRELVM, E& e, void* handle) {
  if (auto* f = recordOf<VelSpriteTextFormat>(e, handle)) velSpriteReleaseTextFormat(f);
}
// Both the renderer and the image must be live records of this engine; the first that fails ends
// the call with null and no log entry.
void* spriteRectCreate(HSQUIRRELVM, E& e, void* rendererHandle, void* imageHandle, ScriptObject table) {
  auto* r = recordOf<VelSpriteRenderer>(e, rendererHandle);
  if (r == nullptr) return nullptr;
  auto* image = recordOf<VelSpriteImage>(e, imageHandle);
  if (image == nullptr) return nullptr;
  uint32_t width = 0, height = 0;
  image->engine->device.surfaceGetSize(&width, &height, image->surface);
  VelSpriteRectDesc d{};
  d.image = image;
  d.x = static_cast<uint32_t>(table.getInt(u"x"));
  d.y = static_cast<uint32_t>(table.getInt(u"y"));
  // Width and height fall back to the image surface's size only when the key is absent. Example: a
  // 256 x 128 image with a table of just x and y gives a 256 x 128 rect from its corner.
  d.width = table.exists(u"width") ? static_cast<uint32_t>(table.getInt(u"width")) : width;
  d.height = table.exists(u"height") ? static_cast<uint32_t>(table.getInt(u"height")) : height;
  d.paddingLeft = static_cast<uint32_t>(table.getInt(u"paddingLeft"));
  d.paddingTop = static_cast<uint32_t>(table.getInt(u"paddingTop"));
  d.paddingRight = static_cast<uint32_t>(table.getInt(u"paddingRight"));
  d.paddingBottom = static_cast<uint32_t>(table.getInt(u"paddingBottom"));
  d.originX = table.getInt(u"originX");
  d.originY = table.getInt(u"originY");
  // Padding and origin come straight from the table; a failed create is logged and null is
  // returned.
  VelSpriteRect* rect = velSpriteCreateRect(r, &d);
  if (rect == nullptr) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] 矩形の作成に失敗しました",
                 "`anonymous-namespace'::spriteRectCreate");
  }
  return rect;
}
void spriteRectRelease(HSQUIRRELVM, E& e, void* handle) {
  if (auto* rect = recordOf<VelSpriteRect>(e, handle)) velSpriteReleaseRect(rect);
}
// A null format value is passed on as a null format; a bad format handle raises the script error
// and nothing is queued.
void spriteRectDrawText(HSQUIRRELVM, E& e, void* handle, ScriptObject format, const SQChar* text) {
  auto* rect = recordOf<VelSpriteRect>(e, handle);
  if (rect == nullptr) return;
  bool ok = true;
  auto* f = optionalRecordOf<VelSpriteTextFormat>(e, format, &ok);
  if (ok) velSpriteQueueText(rect, f, text);
}
bool spriteRectIsTextExist(HSQUIRRELVM, E& e, void* handle) {
  auto* rect = recordOf<VelSpriteRect>(e, handle);
  // Reports whether the rect currently holds a text record; false for a bad handle as well.
  return rect != nullptr && rect->text != nullptr;
}
void spriteRectCancelText(HSQUIRRELVM, E& e, void* handle) {
  if (auto* rect = recordOf<VelSpriteRect>(e, handle)) velSpriteCancelText(rect);
}
void spriteRectFlushText(HSQUIRRELVM, E& e, void* handle) {
  if (auto* rect = recordOf<VelSpriteRect>(e, handle)) velSpriteFlushText(rect);
}
ScriptObject spriteRectGetDrawedTextSize(HSQUIRRELVM vm, E& e, void* handle) {
  auto* rect = recordOf<VelSpriteRect>(e, handle);
  if (rect == nullptr) return ScriptObject::null(vm);
  // The size of what was last drawn, as an integer width/height table.
  return intPairTable(vm, e, E::kWidth, E::kHeight, static_cast<int32_t>(rect->drawnWidth),
                      static_cast<int32_t>(rect->drawnHeight));
}

// ---- Sprites: structure ------------------------------------------------------------------------

// The transform array order: column by column, each column rows 0-2 then the translation row.
void transformFromArray(const ScriptObject& array, float matrix[12]) {
  // Worked mapping: array index 3 (column 0, row 3) lands in matrix[9], the first translation
  // entry, and index 4 (column 1, row 0) lands in matrix[1]. Missing array elements read as 0.
  for (int32_t column = 0; column < 3; ++column) {
    for (int32_t row = 0; row < 4; ++row)
      matrix[row * 3 + column] = array.getIndexFloat(column * 4 + row, 0.0f);
  }
}
// The null value clears the sprite's transform; any other value is read as the 12-element array.
void setTransformFrom(VelSprite* s, const ScriptObject& value) {
  if (value.isNull()) {
    velSpriteSetTransform(s, nullptr);
    return;
  }
  float matrix[12];
  transformFromArray(value, matrix);
  velSpriteSetTransform(s, matrix);
}

// The base's rotations are already radians, so they are copied without the degree conversion that
// script keys go through.
void copyRotations(VelSprite* s, const VelSprite* b) {
  velSpriteSetRotation(s, 0, b->rotationX);
  velSpriteSetRotation(s, 1, b->rotationY);
  velSpriteSetRotation(s, 2, b->rotationZ);
}
// The speed is set before the block is attached.
void copyAnimation(VelSprite* s, const VelSprite* b) {
  velSpriteSetAnimationSpeed(s, b->animationSpeed);
  velSpriteAttachAnimation(s, b->animation);
}
// What "base" and "baseBase" share.
void copyBase(VelSprite* s, const VelSprite* b) {
  // Everything except position, scale, rotations, scaling and animation; "base" adds those
  // separately.
  velSpriteSetRect(s, b->rect);
  velSpriteSetParent(s, b->parent);
  velSpriteSetLevel(s, b->level);
  velSpriteSetShow(s, (b->flags & VEL_SPRITE_SHOW) != 0);
  velSpriteSetOrigin(s, b->originX, b->originY);
  velSpriteSetBlend(s, b->blend);
  velSpriteSetAlphatest(s, b->alphatest, b->alphatestThreshold);
  velSpriteSetColor(s, b->colorRed, b->colorGreen, b->colorBlue);
  velSpriteSetAlpha(s, b->alpha);
  velSpriteSetReverse(s, (b->flags & VEL_SPRITE_REVERSE_X) != 0, (b->flags & VEL_SPRITE_REVERSE_Y) != 0);
  // The base's matrix is passed only when its transform flag is set; otherwise the copy clears the
  // transform.
  velSpriteSetTransform(s, (b->flags & VEL_SPRITE_TRANSFORM) != 0 ? &b->transform[0][0] : nullptr);
  velSpriteSetRectReverse(s, (b->flags & VEL_SPRITE_RECT_REVERSE_X) != 0,
                          (b->flags & VEL_SPRITE_RECT_REVERSE_Y) != 0);
}

// An animation block of the sprite's renderer named by a handle; null after the script error.
VelSpriteAnimation* animationOf(VelSprite* s, const ScriptObject& value, bool* ok) {
  *ok = true;
  // The null value detaches the animation with ok left true; a user pointer must name a block the
  // sprite's own renderer knows.
  if (value.isNull()) return nullptr;
  void* handle = pointerOf(value);
  // Blocks are looked up through the renderer, so a block of another renderer is not found and is
  // treated as a bad handle.
  if (VelSpriteAnimation* block = velSpriteFindAnimation(s->renderer, handle)) return block;
  invalidHandle();
  *ok = false;
  return nullptr;
}

// Whether the table has the key at all: a key set to null is there (and means "none"), unlike a
// missing one, which leaves what the copies before it gave.
bool hasKey(const ScriptObject& t, const SQChar* key) {
  // Without a VM the key counts as absent.
  HSQUIRRELVM vm = t.getVM();
  if (vm == nullptr) return false;
  const SQInteger top = sq_gettop(vm);
  // pushSlot leaves the found value on the VM stack; resetting the top to its earlier height keeps
  // repeated checks from growing the stack.
  const bool found = t.pushSlot(key);
  sq_settop(vm, top);
  return found;
}

// Keys apply in a fixed order of precedence: "base" copies everything, then "baseBase", "basePos",
// "baseScale", "baseRotation" and "baseAnimation" each overwrite their part, and the single-value
// keys after them overwrite again. Example: base plus posX = 5 gives the base's posY with x = 5.
void applyCreateKeys(E& e, VelSprite* s, const ScriptObject& t) {
  bool ok = true;
  // A missing or null key returns null without touching ok; a bad handle clears ok but the
  // remaining base keys are still read.
  auto spriteKey = [&](const SQChar* key) -> VelSprite* {
    ScriptObject value = t.get(key);
    return value.isNull() ? nullptr : optionalRecordOf<VelSprite>(e, value, &ok);
  };
  // The full copy: the shared part plus position, scale, rotations, scaling and the animation with
  // its speed.
  if (VelSprite* b = spriteKey(u"base")) {
    copyBase(s, b);
    velSpriteSetPos(s, b->posX, b->posY);
    velSpriteSetScale(s, b->scaleX, b->scaleY);
    copyRotations(s, b);
    velSpriteSetScaling(s, b->scaling);
    copyAnimation(s, b);
  }
  if (VelSprite* b = spriteKey(u"baseBase")) copyBase(s, b);
  if (VelSprite* b = spriteKey(u"basePos")) velSpriteSetPos(s, b->posX, b->posY);
  if (VelSprite* b = spriteKey(u"baseScale")) {
    velSpriteSetScale(s, b->scaleX, b->scaleY);
    velSpriteSetScaling(s, b->scaling);
  }
  if (VelSprite* b = spriteKey(u"baseRotation")) copyRotations(s, b);
  if (VelSprite* b = spriteKey(u"baseAnimation")) copyAnimation(s, b);
  // One bad base handle stops before any explicit key; the copies already made stay on the sprite.
  if (!ok) return;
  // hasKey rather than exists, so "rect": null detaches the rect while a missing key keeps what
  // the copies gave.
  if (hasKey(t, u"rect")) {
    auto* rect = optionalRecordOf<VelSpriteRect>(e, t.get(u"rect"), &ok);
    if (!ok) return;
    velSpriteSetRect(s, rect);
  }
  if (hasKey(t, u"parentSprite")) {
    auto* parent = optionalRecordOf<VelSprite>(e, t.get(u"parentSprite"), &ok);
    if (!ok) return;
    velSpriteSetParent(s, parent);
  }
  // Each key below applies only when present; when one key of a pair is given, the other half
  // comes from the sprite's current value.
  if (t.exists(u"level")) velSpriteSetLevel(s, t.getInt(u"level"));
  if (t.exists(u"show")) velSpriteSetShow(s, t.getBool(u"show"));
  // Example: originX = 10 with no originY calls velSpriteSetOrigin(s, 10, s->originY), keeping
  // whatever the base copies gave for y.
  if (t.exists(u"originX")) velSpriteSetOrigin(s, t.getFloat(u"originX", 0.0f), s->originY);
  if (t.exists(u"originY")) velSpriteSetOrigin(s, s->originX, t.getFloat(u"originY", 0.0f));
  if (t.exists(u"posX")) velSpriteSetPos(s, t.getFloat(u"posX", 0.0f), s->posY);
  if (t.exists(u"posY")) velSpriteSetPos(s, s->posX, t.getFloat(u"posY", 0.0f));
  if (t.exists(u"scaleX")) velSpriteSetScale(s, t.getFloat(u"scaleX", 1.0f), s->scaleY);
  if (t.exists(u"scaleY")) velSpriteSetScale(s, s->scaleX, t.getFloat(u"scaleY", 1.0f));
  const SQChar* rotationKeys[3] = {u"rotationX", u"rotationY", u"rotationZ"};
  // Rotation keys are degrees and are converted here, unlike the radians copied from a base
  // sprite.
  for (int32_t axis = 0; axis < 3; ++axis) {
    if (t.exists(rotationKeys[axis]))
      velSpriteSetRotation(s, axis, t.getFloat(rotationKeys[axis], 0.0f) * kDegreesToRadians);
  }
  if (t.exists(u"blend")) velSpriteSetBlend(s, t.getInt(u"blend"));
  // Mode and threshold share one setter, so each key supplies its own half and reads the other
  // from the sprite.
  if (t.exists(u"alphatest")) velSpriteSetAlphatest(s, t.getInt(u"alphatest"), s->alphatestThreshold);
  if (t.exists(u"alphatestThreshold"))
    velSpriteSetAlphatest(s, s->alphatest, t.getFloat(u"alphatestThreshold", 0.0f));
  if (t.exists(u"scaling")) velSpriteSetScaling(s, t.getInt(u"scaling"));
  if (t.exists(u"colorRed")) velSpriteSetColor(s, t.getFloat(u"colorRed", 1.0f), s->colorGreen, s->colorBlue);
  if (t.exists(u"colorGreen"))
    velSpriteSetColor(s, s->colorRed, t.getFloat(u"colorGreen", 1.0f), s->colorBlue);
  if (t.exists(u"colorBlue"))
    velSpriteSetColor(s, s->colorRed, s->colorGreen, t.getFloat(u"colorBlue", 1.0f));
  if (t.exists(u"alpha")) velSpriteSetAlpha(s, t.getFloat(u"alpha", 1.0f));
  if (t.exists(u"reverseX"))
    velSpriteSetReverse(s, t.getBool(u"reverseX"), (s->flags & VEL_SPRITE_REVERSE_Y) != 0);
  if (t.exists(u"reverseY"))
    velSpriteSetReverse(s, (s->flags & VEL_SPRITE_REVERSE_X) != 0, t.getBool(u"reverseY"));
  // A null transform clears the matrix; an array sets it through the column-by-column order above.
  if (hasKey(t, u"transform")) setTransformFrom(s, t.get(u"transform"));
  if (t.exists(u"rectReverseX"))
    velSpriteSetRectReverse(s, t.getBool(u"rectReverseX"), (s->flags & VEL_SPRITE_RECT_REVERSE_Y) != 0);
  if (t.exists(u"rectReverseY"))
    velSpriteSetRectReverse(s, (s->flags & VEL_SPRITE_RECT_REVERSE_X) != 0, t.getBool(u"rectReverseY"));
  if (t.exists(u"animationSpeed")) velSpriteSetAnimationSpeed(s, t.getFloat(u"animationSpeed", 1.0f));
  // "animation": null detaches; an unknown block raises the script error and leaves the animation
  // as it was.
  if (hasKey(t, u"animation")) {
    VelSpriteAnimation* block = animationOf(s, t.get(u"animation"), &ok);
    if (ok) velSpriteAttachAnimation(s, block);
  }
}

// The renderer handle is checked before anything is created; a failed create is logged.
void* spriteCreate(HSQUIRRELVM, E& e, void* handle, ScriptObject table) {
  auto* r = recordOf<VelSpriteRenderer>(e, handle);
  if (r == nullptr) return nullptr;
  VelSprite* s = velSpriteCreate(r);
  if (s == nullptr) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] スプライトの作成に失敗しました",
                 "`anonymous-namespace'::spriteCreate");
    return nullptr;
  }
  // A value that is not a table is ignored. The sprite is returned even when a bad handle stopped
  // the key copies part-way, after the script error.
  if (isTable(table)) applyCreateKeys(e, s, table);
  return s;
}
void spriteRelease(HSQUIRRELVM, E& e, void* handle) {
  if (auto* s = recordOf<VelSprite>(e, handle)) velSpriteRelease(s);
}
// Null for no rect and for a bad handle alike.
ScriptObject spriteGetRect(HSQUIRRELVM vm, E& e, void* handle) {
  auto* s = recordOf<VelSprite>(e, handle);
  return pointerOrNull(vm, s != nullptr ? s->rect : nullptr);
}
void spriteSetRect(HSQUIRRELVM, E& e, void* handle, ScriptObject value) {
  auto* s = recordOf<VelSprite>(e, handle);
  if (s == nullptr) return;
  bool ok = true;
  auto* rect = optionalRecordOf<VelSpriteRect>(e, value, &ok);
  if (ok) velSpriteSetRect(s, rect);
}
// Null for no parent and for a bad handle alike.
ScriptObject spriteGetParent(HSQUIRRELVM vm, E& e, void* handle) {
  auto* s = recordOf<VelSprite>(e, handle);
  return pointerOrNull(vm, s != nullptr ? s->parent : nullptr);
}
// A null value clears the parent; a bad parent handle leaves it unchanged.
void spriteSetParent(HSQUIRRELVM, E& e, void* handle, ScriptObject value) {
  auto* s = recordOf<VelSprite>(e, handle);
  if (s == nullptr) return;
  bool ok = true;
  auto* parent = optionalRecordOf<VelSprite>(e, value, &ok);
  if (ok) velSpriteSetParent(s, parent);
}
// 0 for a bad handle, after the script error.
int32_t spriteGetLevel(HSQUIRRELVM, E& e, void* handle) {
  auto* s = recordOf<VelSprite>(e, handle);
  return s != nullptr ? s->level : 0;
}
void spriteSetLevel(HSQUIRRELVM, E& e, void* handle, int32_t level) {
  if (auto* s = recordOf<VelSprite>(e, handle)) velSpriteSetLevel(s, level);  // out of range: ignored
}
bool spriteIsShow(HSQUIRRELVM, E& e, void* handle) {
  auto* s = recordOf<VelSprite>(e, handle);
  return s != nullptr && (s->flags & VEL_SPRITE_SHOW) != 0;
}
void spriteSetShow(HSQUIRRELVM, E& e, void* handle, bool show) {
  if (auto* s = recordOf<VelSprite>(e, handle)) velSpriteSetShow(s, show);
}
// Null for a bad handle and for a sprite without a transform. The array is the inverse of
// transformFromArray: transform[row][column] goes to index column * 4 + row, so transform[3][0]
// lands at index 3.
ScriptObject spriteGetTransform(HSQUIRRELVM vm, E& e, void* handle) {
  auto* s = recordOf<VelSprite>(e, handle);
  if (s == nullptr || (s->flags & VEL_SPRITE_TRANSFORM) == 0) return ScriptObject::null(vm);
  ScriptObject array = ScriptObject::newArray(vm, 12);
  for (int32_t column = 0; column < 3; ++column) {
    for (int32_t row = 0; row < 4; ++row) array.setIndexFloat(column * 4 + row, s->transform[row][column]);
  }
  return array;
}
void spriteSetTransform(HSQUIRRELVM, E& e, void* handle, ScriptObject value) {
  if (auto* s = recordOf<VelSprite>(e, handle)) setTransformFrom(s, value);
}

// ---- Sprites: value properties -----------------------------------------------------------------

#define SPRITE_GETTER(name, type, expression)                     \
  type name(HSQUIRRELVM, E& e, void* handle) {                    \
    const VelSprite* s = recordOf<VelSprite>(e, handle);          \
    return s != nullptr ? static_cast<type>(expression) : type{}; \
  }
// The statement runs only for a valid record, with s and v in scope; a bad handle only raises the
// script error.
#define SPRITE_SETTER1(name, type, statement)                     \
  void name(HSQUIRRELVM, E& e, void* handle, type v) {            \
    if (VelSprite* s = recordOf<VelSprite>(e, handle)) statement; \
  }
#define SPRITE_SETTER2(name, type, statement)                     \
  void name(HSQUIRRELVM, E& e, void* handle, type x, type y) {    \
    if (VelSprite* s = recordOf<VelSprite>(e, handle)) statement; \
  }
// A table keyed x and y built from the two named fields, or null for a bad handle.
#define SPRITE_PAIR_GETTER(name, first, second)                 \
  ScriptObject name(HSQUIRRELVM vm, E& e, void* handle) {       \
    const VelSprite* s = recordOf<VelSprite>(e, handle);        \
    if (s == nullptr) return ScriptObject::null(vm);            \
    return pairTable(vm, e, E::kX, E::kY, s->first, s->second); \
  }

// Getters return type{} (0, 0.0f or false) for a bad handle after the script error. Single-axis
// setters pass the other axis from the sprite, and the rotation getters and setters convert
// between degrees and radians.
SPRITE_GETTER(spriteGetOriginX, float, s->originX)
SPRITE_SETTER1(spriteSetOriginX, float, velSpriteSetOrigin(s, v, s->originY))
SPRITE_GETTER(spriteGetOriginY, float, s->originY)
SPRITE_SETTER1(spriteSetOriginY, float, velSpriteSetOrigin(s, s->originX, v))
SPRITE_PAIR_GETTER(spriteGetOrigin, originX, originY)
SPRITE_SETTER2(spriteSetOrigin, float, velSpriteSetOrigin(s, x, y))
SPRITE_GETTER(spriteGetPosX, float, s->posX)
SPRITE_SETTER1(spriteSetPosX, float, velSpriteSetPos(s, v, s->posY))
SPRITE_GETTER(spriteGetPosY, float, s->posY)
SPRITE_SETTER1(spriteSetPosY, float, velSpriteSetPos(s, s->posX, v))
SPRITE_PAIR_GETTER(spriteGetPos, posX, posY)
SPRITE_SETTER2(spriteSetPos, float, velSpriteSetPos(s, x, y))
SPRITE_GETTER(spriteGetScaleX, float, s->scaleX)
SPRITE_SETTER1(spriteSetScaleX, float, velSpriteSetScale(s, v, s->scaleY))
SPRITE_GETTER(spriteGetScaleY, float, s->scaleY)
SPRITE_SETTER1(spriteSetScaleY, float, velSpriteSetScale(s, s->scaleX, v))
SPRITE_PAIR_GETTER(spriteGetScale, scaleX, scaleY)
SPRITE_SETTER2(spriteSetScale, float, velSpriteSetScale(s, x, y))
SPRITE_GETTER(spriteGetRotationX, float, s->rotationX* kRadiansToDegrees)
SPRITE_SETTER1(spriteSetRotationX, float, velSpriteSetRotation(s, 0, v* kDegreesToRadians))
SPRITE_GETTER(spriteGetRotationY, float, s->rotationY* kRadiansToDegrees)
SPRITE_SETTER1(spriteSetRotationY, float, velSpriteSetRotation(s, 1, v* kDegreesToRadians))
SPRITE_GETTER(spriteGetRotationZ, float, s->rotationZ* kRadiansToDegrees)
SPRITE_SETTER1(spriteSetRotationZ, float, velSpriteSetRotation(s, 2, v* kDegreesToRadians))
SPRITE_GETTER(spriteGetBlend, int32_t, s->blend)
SPRITE_SETTER1(spriteSetBlend, int32_t, velSpriteSetBlend(s, v))
SPRITE_GETTER(spriteGetAlphatest, int32_t, s->alphatest)
SPRITE_GETTER(spriteGetAlphatestThreshold, float, s->alphatestThreshold)
void spriteSetAlphatest(HSQUIRRELVM, E& e, void* handle, int32_t mode, float threshold) {
  // Sets mode and threshold in one call, unlike the single-key path in applyCreateKeys.
  if (VelSprite* s = recordOf<VelSprite>(e, handle)) velSpriteSetAlphatest(s, mode, threshold);
}
// Scaling is stored and returned as a plain integer; the colour setters each keep the other two
// channels.
SPRITE_GETTER(spriteGetScaling, int32_t, s->scaling)
SPRITE_SETTER1(spriteSetScaling, int32_t, velSpriteSetScaling(s, v))
SPRITE_GETTER(spriteGetColorRed, float, s->colorRed)
SPRITE_SETTER1(spriteSetColorRed, float, velSpriteSetColor(s, v, s->colorGreen, s->colorBlue))
SPRITE_GETTER(spriteGetColorGreen, float, s->colorGreen)
SPRITE_SETTER1(spriteSetColorGreen, float, velSpriteSetColor(s, s->colorRed, v, s->colorBlue))
SPRITE_GETTER(spriteGetColorBlue, float, s->colorBlue)
SPRITE_SETTER1(spriteSetColorBlue, float, velSpriteSetColor(s, s->colorRed, s->colorGreen, v))
ScriptObject spriteGetColor(HSQUIRRELVM vm, E& e, void* handle) {
  // A table keyed red, green and blue from the Engine's key objects, or null for a bad handle.
  const VelSprite* s = recordOf<VelSprite>(e, handle);
  if (s == nullptr) return ScriptObject::null(vm);
  ScriptObject table = ScriptObject::newTable(vm);
  table.setFloatByKey(e.keys[E::kRed], s->colorRed);
  table.setFloatByKey(e.keys[E::kGreen], s->colorGreen);
  table.setFloatByKey(e.keys[E::kBlue], s->colorBlue);
  return table;
}
void spriteSetColor(HSQUIRRELVM, E& e, void* handle, float red, float green, float blue) {
  if (VelSprite* s = recordOf<VelSprite>(e, handle)) velSpriteSetColor(s, red, green, blue);
}
// Alpha is a single float passed straight through.
SPRITE_GETTER(spriteGetAlpha, float, s->alpha)
SPRITE_SETTER1(spriteSetAlpha, float, velSpriteSetAlpha(s, v))

bool flagOf(const VelSprite* s, uint32_t bit) { return (s->flags & bit) != 0; }
// Each reverse setter rebuilds both flags, taking the unchanged axis from the sprite's current
// flags.
SPRITE_GETTER(spriteIsReverseX, bool, flagOf(s, VEL_SPRITE_REVERSE_X))
SPRITE_SETTER1(spriteSetReverseX, bool, velSpriteSetReverse(s, v, flagOf(s, VEL_SPRITE_REVERSE_Y)))
SPRITE_GETTER(spriteIsReverseY, bool, flagOf(s, VEL_SPRITE_REVERSE_Y))
SPRITE_SETTER1(spriteSetReverseY, bool, velSpriteSetReverse(s, flagOf(s, VEL_SPRITE_REVERSE_X), v))
ScriptObject spriteIsReverse(HSQUIRRELVM vm, E& e, void* handle) {
  // A table of both flags keyed x and y, or null for a bad handle.
  const VelSprite* s = recordOf<VelSprite>(e, handle);
  if (s == nullptr) return ScriptObject::null(vm);
  return boolPairTable(vm, e, flagOf(s, VEL_SPRITE_REVERSE_X), flagOf(s, VEL_SPRITE_REVERSE_Y));
}
// The rect reverse flags work the same way through their own flag bits and setter.
SPRITE_SETTER2(spriteSetReverse, bool, velSpriteSetReverse(s, x, y))
SPRITE_GETTER(spriteIsRectReverseX, bool, flagOf(s, VEL_SPRITE_RECT_REVERSE_X))
SPRITE_SETTER1(spriteSetRectReverseX, bool,
               velSpriteSetRectReverse(s, v, flagOf(s, VEL_SPRITE_RECT_REVERSE_Y)))
SPRITE_GETTER(spriteIsRectReverseY, bool, flagOf(s, VEL_SPRITE_RECT_REVERSE_Y))
SPRITE_SETTER1(spriteSetRectReverseY, bool,
               velSpriteSetRectReverse(s, flagOf(s, VEL_SPRITE_RECT_REVERSE_X), v))
ScriptObject spriteIsRectReverse(HSQUIRRELVM vm, E& e, void* handle) {
  // A table of both rect reverse flags keyed x and y, or null for a bad handle.
  const VelSprite* s = recordOf<VelSprite>(e, handle);
  if (s == nullptr) return ScriptObject::null(vm);
  return boolPairTable(vm, e, flagOf(s, VEL_SPRITE_RECT_REVERSE_X), flagOf(s, VEL_SPRITE_RECT_REVERSE_Y));
}
SPRITE_SETTER2(spriteSetRectReverse, bool, velSpriteSetRectReverse(s, x, y))

#undef SPRITE_GETTER
#undef SPRITE_SETTER1
#undef SPRITE_SETTER2
#undef SPRITE_PAIR_GETTER

// ---- Animation blocks --------------------------------------------------------------------------

void* animationFailed() {
  // Logs under the creating function's name and returns null, so each failure path can return its
  // result directly.
  velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] failed to create an animation block",
               "`anonymous-namespace'::spriteRendererCreateAnimation");
  return nullptr;
}

// Builds a block from a word array and an optional rect array; any mismatch is logged and null is
// returned.
void* spriteRendererCreateAnimation(HSQUIRRELVM, E& e, void* handle, int32_t length, int32_t loopStart,
                                    ScriptObject words, ScriptObject rects) {
  auto* r = recordOf<VelSpriteRenderer>(e, handle);
  if (r == nullptr) return nullptr;
  // words must be an array; rects may be null (no rects) or an array, and any other type fails.
  if (words.getType() != OT_ARRAY || (!rects.isNull() && rects.getType() != OT_ARRAY))
    return animationFailed();
  // Each word must be an integer or a float; any other element type fails the whole call.
  std::vector<uint32_t> body(static_cast<size_t>(words.getSize()));
  for (size_t i = 0; i < body.size(); ++i) {
    const ScriptObject word = words.getIndex(static_cast<int32_t>(i));
    if (word.getType() == OT_INTEGER) {
      body[i] = static_cast<uint32_t>(words.getIndexInt(static_cast<int32_t>(i), 0));
    } else if (word.getType() == OT_FLOAT) {
      // A float keeps its 32-bit pattern in the word rather than being converted to an integer
      // value.
      const float value = words.getIndexFloat(static_cast<int32_t>(i), 0.0f);
      std::memcpy(&body[i], &value, sizeof value);
    } else {
      return animationFailed();
    }
  }
  // Word 0 counts the rects: the block reads exactly that many.
  const int32_t rectCount = rects.isNull() ? 0 : rects.getSize();
  // Word 0 must equal the number of rects given. Example: two rects need words[0] == 2, and a null
  // rects value needs words[0] == 0; an empty word array always fails.
  if (body.empty() || body[0] != static_cast<uint32_t>(rectCount)) return animationFailed();
  std::vector<VelSpriteRect*> held(static_cast<size_t>(rectCount));
  for (int32_t i = 0; i < rectCount; ++i) {
    bool ok = true;
    held[static_cast<size_t>(i)] = optionalRecordOf<VelSpriteRect>(e, rects.getIndex(i), &ok);
    // A bad handle has already raised the script error, so this returns without a log entry.
    if (!ok) return nullptr;
    // A null entry, or a rect of another renderer of the same engine, fails with a log entry.
    if (held[static_cast<size_t>(i)] == nullptr || held[static_cast<size_t>(i)]->renderer != r)
      return animationFailed();
  }
  // The block receives the checked rect pointers and the raw words; a null result is logged.
  VelSpriteAnimation* block =
      velSpriteBuildAnimation(r, static_cast<uint32_t>(length), static_cast<uint32_t>(loopStart), held.data(),
                              body.data(), static_cast<uint32_t>(body.size()));
  return block != nullptr ? block : animationFailed();
}

// The script's hold on a block of the renderer goes; the block itself goes once no sprite plays it.
// A block that is not the renderer's (any more) is the script error of a bad handle.
void spriteRendererReleaseAnimation(HSQUIRRELVM, E& e, void* handle, void* animation) {
  auto* r = recordOf<VelSpriteRenderer>(e, handle);
  if (r == nullptr) return;
  // Only a block this renderer still knows is released; anything else is the bad-handle error.
  if (VelSpriteAnimation* block = velSpriteFindAnimation(r, animation)) {
    velSpriteReleaseAnimation(block);
    return;
  }
  invalidHandle();
}

}  // namespace

// Each binding names the script function and gives the script-visible signature. The native
// function takes the VM and the Engine (E) before those arguments, so the signatures list only
// what follows them.
void registerSprite2Natives(ScriptObject& t) {
  using P = void*;
  using O = ScriptObject;
  // P is a raw user-pointer handle and O an arbitrary script value that the function checks
  // itself, such as tables, arrays and nullable handles.
  t.bindOwned<E, P(const SQChar*)>(u"spriteImageLoad", spriteImageLoad)
      .bindOwned<E, P(int32_t, int32_t)>(u"spriteImageCreateText", spriteImageCreateText)
      .bindOwned<E, void(P)>(u"spriteImageRelease", spriteImageRelease)
      .bindOwned<E, O(P)>(u"spriteImageGetSize", spriteImageGetSize)
      .bindOwned<E, P(int32_t, int32_t, int32_t)>(u"spriteRendererCreate", spriteRendererCreate)
      .bindOwned<E, void(P)>(u"spriteRendererDestroy", spriteRendererDestroy)
      .bindOwned<E, void(P, float)>(u"spriteRendererSetSpeed", spriteRendererSetSpeed)
      .bindOwned<E, bool(P)>(u"spriteRendererIsAllTextExists", spriteRendererIsAllTextExists)
      .bindOwned<E, void(P)>(u"spriteRendererCancelAllTexts", spriteRendererCancelAllTexts)
      .bindOwned<E, void(P)>(u"spriteRendererFlushAllTexts", spriteRendererFlushAllTexts)
      .bindOwned<E, P(P, O)>(u"spriteRectTextFormatCreate", spriteRectTextFormatCreate)
      .bindOwned<E, void(P)>(u"spriteRectTextFormatRelease", spriteRectTextFormatRelease)
      .bindOwned<E, P(P, P, O)>(u"spriteRectCreate", spriteRectCreate)
      .bindOwned<E, void(P)>(u"spriteRectRelease", spriteRectRelease)
      .bindOwned<E, void(P, O, const SQChar*)>(u"spriteRectDrawText", spriteRectDrawText)
      .bindOwned<E, bool(P)>(u"spriteRectIsTextExist", spriteRectIsTextExist)
      .bindOwned<E, void(P)>(u"spriteRectCancelText", spriteRectCancelText)
      .bindOwned<E, void(P)>(u"spriteRectFlushText", spriteRectFlushText)
      .bindOwned<E, O(P)>(u"spriteRectGetDrawedTextSize", spriteRectGetDrawedTextSize)
      .bindOwned<E, P(P, O)>(u"spriteCreate", spriteCreate)
      .bindOwned<E, void(P)>(u"spriteRelease", spriteRelease)
      .bindOwned<E, O(P)>(u"spriteGetRect", spriteGetRect)
      .bindOwned<E, void(P, O)>(u"spriteSetRect", spriteSetRect)
      .bindOwned<E, O(P)>(u"spriteGetParent", spriteGetParent)
      .bindOwned<E, void(P, O)>(u"spriteSetParent", spriteSetParent)
      .bindOwned<E, int32_t(P)>(u"spriteGetLevel", spriteGetLevel)
      .bindOwned<E, void(P, int32_t)>(u"spriteSetLevel", spriteSetLevel)
      .bindOwned<E, bool(P)>(u"spriteIsShow", spriteIsShow)
      .bindOwned<E, void(P, bool)>(u"spriteSetShow", spriteSetShow)
      .bindOwned<E, float(P)>(u"spriteGetOriginX", spriteGetOriginX)
      .bindOwned<E, void(P, float)>(u"spriteSetOriginX", spriteSetOriginX)
      .bindOwned<E, float(P)>(u"spriteGetOriginY", spriteGetOriginY)
      .bindOwned<E, void(P, float)>(u"spriteSetOriginY", spriteSetOriginY)
      .bindOwned<E, O(P)>(u"spriteGetOrigin", spriteGetOrigin)
      .bindOwned<E, void(P, float, float)>(u"spriteSetOrigin", spriteSetOrigin)
      .bindOwned<E, float(P)>(u"spriteGetPosX", spriteGetPosX)
      .bindOwned<E, void(P, float)>(u"spriteSetPosX", spriteSetPosX)
      .bindOwned<E, float(P)>(u"spriteGetPosY", spriteGetPosY)
      .bindOwned<E, void(P, float)>(u"spriteSetPosY", spriteSetPosY)
      .bindOwned<E, O(P)>(u"spriteGetPos", spriteGetPos)
      .bindOwned<E, void(P, float, float)>(u"spriteSetPos", spriteSetPos)
      .bindOwned<E, float(P)>(u"spriteGetScaleX", spriteGetScaleX)
      .bindOwned<E, void(P, float)>(u"spriteSetScaleX", spriteSetScaleX)
      .bindOwned<E, float(P)>(u"spriteGetScaleY", spriteGetScaleY)
      .bindOwned<E, void(P, float)>(u"spriteSetScaleY", spriteSetScaleY)
      .bindOwned<E, O(P)>(u"spriteGetScale", spriteGetScale)
      .bindOwned<E, void(P, float, float)>(u"spriteSetScale", spriteSetScale)
      .bindOwned<E, float(P)>(u"spriteGetRotationX", spriteGetRotationX)
      .bindOwned<E, void(P, float)>(u"spriteSetRotationX", spriteSetRotationX)
      .bindOwned<E, float(P)>(u"spriteGetRotationY", spriteGetRotationY)
      .bindOwned<E, void(P, float)>(u"spriteSetRotationY", spriteSetRotationY)
      .bindOwned<E, float(P)>(u"spriteGetRotationZ", spriteGetRotationZ)
      .bindOwned<E, void(P, float)>(u"spriteSetRotationZ", spriteSetRotationZ)
      .bindOwned<E, int32_t(P)>(u"spriteGetBlend", spriteGetBlend)
      .bindOwned<E, void(P, int32_t)>(u"spriteSetBlend", spriteSetBlend)
      .bindOwned<E, int32_t(P)>(u"spriteGetAlphatest", spriteGetAlphatest)
      .bindOwned<E, float(P)>(u"spriteGetAlphatestThreshold", spriteGetAlphatestThreshold)
      .bindOwned<E, void(P, int32_t, float)>(u"spriteSetAlphatest", spriteSetAlphatest)
      .bindOwned<E, int32_t(P)>(u"spriteGetScaling", spriteGetScaling)
      .bindOwned<E, void(P, int32_t)>(u"spriteSetScaling", spriteSetScaling)
      .bindOwned<E, float(P)>(u"spriteGetColorRed", spriteGetColorRed)
      .bindOwned<E, void(P, float)>(u"spriteSetColorRed", spriteSetColorRed)
      .bindOwned<E, float(P)>(u"spriteGetColorGreen", spriteGetColorGreen)
      .bindOwned<E, void(P, float)>(u"spriteSetColorGreen", spriteSetColorGreen)
      .bindOwned<E, float(P)>(u"spriteGetColorBlue", spriteGetColorBlue)
      .bindOwned<E, void(P, float)>(u"spriteSetColorBlue", spriteSetColorBlue)
      .bindOwned<E, O(P)>(u"spriteGetColor", spriteGetColor)
      .bindOwned<E, void(P, float, float, float)>(u"spriteSetColor", spriteSetColor)
      .bindOwned<E, float(P)>(u"spriteGetAlpha", spriteGetAlpha)
      .bindOwned<E, void(P, float)>(u"spriteSetAlpha", spriteSetAlpha)
      .bindOwned<E, bool(P)>(u"spriteIsReverseX", spriteIsReverseX)
      .bindOwned<E, void(P, bool)>(u"spriteSetReverseX", spriteSetReverseX)
      .bindOwned<E, bool(P)>(u"spriteIsReverseY", spriteIsReverseY)
      .bindOwned<E, void(P, bool)>(u"spriteSetReverseY", spriteSetReverseY)
      .bindOwned<E, O(P)>(u"spriteIsReverse", spriteIsReverse)
      .bindOwned<E, void(P, bool, bool)>(u"spriteSetReverse", spriteSetReverse)
      .bindOwned<E, O(P)>(u"spriteGetTransform", spriteGetTransform)
      .bindOwned<E, void(P, O)>(u"spriteSetTransform", spriteSetTransform)
      .bindOwned<E, bool(P)>(u"spriteIsRectReverseX", spriteIsRectReverseX)
      .bindOwned<E, void(P, bool)>(u"spriteSetRectReverseX", spriteSetRectReverseX)
      .bindOwned<E, bool(P)>(u"spriteIsRectReverseY", spriteIsRectReverseY)
      .bindOwned<E, void(P, bool)>(u"spriteSetRectReverseY", spriteSetRectReverseY)
      .bindOwned<E, O(P)>(u"spriteIsRectReverse", spriteIsRectReverse)
      .bindOwned<E, void(P, bool, bool)>(u"spriteSetRectReverse", spriteSetRectReverse);
}

// Animation blocks are registered through their own call, apart from the other sprite functions.
void registerSprite2AnimationNatives(ScriptObject& t) {
  using P = void*;
  using O = ScriptObject;
  // The block handle goes in as a raw pointer and is only ever found through its renderer.
  t.bindOwned<E, P(P, int32_t, int32_t, O, O)>(u"spriteRendererCreateAnimation",
                                               spriteRendererCreateAnimation)
      .bindOwned<E, void(P, P)>(u"spriteRendererReleaseAnimation", spriteRendererReleaseAnimation);
}
