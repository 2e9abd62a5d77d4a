/*
 * Natives of the base environment that read and change engine-wide state. Directory queries give
 * paths relative to the calling script's directory, through makeRelativePath. Post effects are
 * built from script tables; their handles go into Engine::postEffectHandles, and scripts get
 * 1-based indices into it. Decals are created as engine handles and placed into the current map.
 * The base natives look up any context by base id and give neutral values when none matches.
 */
#include "map/MapSystemNatives.h"

#include "app/Engine.h"
#include "map/MapCamera.h"
#include "map/MapEngine.h"
#include "map/collision/CollQuery.h"
#include "map/runtime/MapRuntime.h"
#include "framework/text/velText.h"
#include "renderer/posteffect/PostEffect.h"
#include "render3d/core/TvMath.h"
#include "script/ScriptBind.h"

namespace qm {

// Example: from "a/b/c/" to "a/x/y.nut" shares "a/" (cut 2), which leaves "b/c/" and "x/y.nut".
// Two "../" are added, so the result is "../../x/y.nut".
std::u16string makeRelativePath(const char16_t* from, const char16_t* to) {
  if (from == nullptr) from = u"";
  if (to == nullptr) to = u"";
  // Drop the leading components both paths share, whole components only.
  size_t i = 0;
  size_t cut = 0;
  // Only a full matching component moves cut. With "a/bc/" and "a/bd/" the match stops inside the
  // second component, so cut stays 2 and "b" is not dropped.
  while (from[i] != 0 && to[i] != 0 && from[i] == to[i]) {
    if (from[i] == u'/') cut = i + 1;
    ++i;
  }
  from += cut;
  to += cut;
  std::u16string result;
  for (const char16_t* p = from; *p != 0; ++p) {
    // Adding "../" only while the size is below 125 keeps the result within 127 characters.
    if (*p == u'/' && result.size() < 125) result += u"../";
  }
  // The rest of `to` is copied until 127 characters; anything longer is cut off.
  for (const char16_t* p = to; *p != 0 && result.size() < 127; ++p) result += *p;
  return result;
}

namespace {

// The calling script's directory relative path to `to`, as a script string.
ScriptObject relativeTo(HSQUIRRELVM vm, const char16_t* to) {
  ::ScriptContext* calling = ScriptHost::contextOf(vm);
  // With no calling context, `from` is empty, so `to` comes back unchanged, up to 127 characters.
  const char16_t* from = calling != nullptr ? calling->dir : nullptr;
  return ScriptObject::fromString(vm, makeRelativePath(from, to).c_str());
}

// Takes and ignores its argument; it is bound both as systemReload and as systemReloadBase.
void systemReload(HSQUIRRELVM, Engine&, int32_t) {}

ScriptObject systemGetBaseDir(HSQUIRRELVM vm, Engine& e) { return relativeTo(vm, e.baseDir); }
ScriptObject systemGetDir(HSQUIRRELVM vm, Engine& e) { return relativeTo(vm, e.mainContext.dir); }
ScriptObject systemGetCameraDir(HSQUIRRELVM vm, Engine& e) {
  // With no camera, `to` is empty, and the result just climbs out of the caller's directory, e.g.
  // "../../" for "a/b/".
  return relativeTo(vm, e.camera ? e.camera->context.dir : nullptr);
}
// Before the first map there is no map directory: an empty string.
ScriptObject systemGetMapDir(HSQUIRRELVM vm, Engine& e) {
  if (e.mapContext == nullptr) return ScriptObject::fromString(vm, u"");
  return relativeTo(vm, e.mapContext->dir);
}
ScriptObject systemGetObjectDir(HSQUIRRELVM vm, Engine& e) {
  if (e.objects == nullptr) return ScriptObject::fromString(vm, u"");
  std::u16string objectDir = e.baseDir != nullptr ? e.baseDir : u"";
  objectDir += u"object/";
  // The combined path is kept shorter than Engine::kPathSize before it is interned.
  if (objectDir.size() >= Engine::kPathSize) objectDir.resize(Engine::kPathSize - 1);
  return relativeTo(vm, e.scriptHost->internDir(objectDir.c_str()));
}

void systemSetRandomSeed(HSQUIRRELVM, Engine& e, int32_t seed) {
  // A negative seed wraps, so -1 seeds with 4294967295.
  e.setRandomSeed(static_cast<uint32_t>(seed));
}
float systemGetRandomValue(HSQUIRRELVM, Engine& e) { return tv::getRandomFloat(e.random); }
int32_t systemGetRandomRange(HSQUIRRELVM, Engine& e, int32_t a, int32_t b) {
  return tv::getRandomRange(a, b, e.random);
}

int32_t systemGetBaseId(HSQUIRRELVM, Engine& e) { return e.mainContext.baseId; }

PostEffect* postEffectOf(const Engine& e) { return static_cast<PostEffect*>(e.postEffect); }

// The post effect's block of a script id, or null (a stale or unknown id warned once).
PostEffectParam* postEffectBlock(Engine& e, int32_t id) {
  PostEffect* post = postEffectOf(e);
  // Ids are 1-based: id 3 reads postEffectHandles[2]; 0, a negative id or an id past the end gives
  // a null handle.
  void* handle = id > 0 && static_cast<size_t>(id) <= e.postEffectHandles.size()
                     ? e.postEffectHandles[static_cast<size_t>(id) - 1]
                     : nullptr;
  if (post != nullptr && handle != nullptr) {
    // The handle is used only if it is still one of the post effect's live blocks, so a block
    // already removed (e.g. by clearAll) is never touched.
    for (PostEffectParam* b = post->GetFirstBlock(); b != nullptr; b = post->GetNextBlock(b)) {
      if (b == handle) return b;
    }
  }
  // Every miss is warned, including when there is no post effect at all.
  e.warnStale(Engine::kStalePostEffect, "systemClearPostEffect", id);
  return nullptr;
}

void systemClearPostEffect(HSQUIRRELVM, Engine& e, int32_t id) {
  PostEffect* post = postEffectOf(e);
  if (post == nullptr) return;
  if (PostEffectParam* block = postEffectBlock(e, id)) {
    post->remove(block);
    // The slot is nulled rather than erased, so the ids of later registrations keep their indices.
    e.postEffectHandles[static_cast<size_t>(id) - 1] = nullptr;
  }
}
void systemClearPostEffectAll(HSQUIRRELVM, Engine& e) {
  if (PostEffect* post = postEffectOf(e)) post->clearAll();
}
void systemClearPostEffectWater(HSQUIRRELVM, Engine& e) {
  if (PostEffect* post = postEffectOf(e)) post->clearWater();
}

// A number of the table (absent or not a number: 0). Every key is optional, so the lookup is one
// that gives null for an absent key rather than an error.
float number(const ScriptObject& table, const char16_t* key) {
  // A non-table argument gives an empty object here, so every key reads as absent.
  ScriptObject v = table.getType() == OT_TABLE ? table.get(key) : ScriptObject();
  if (v.getType() == OT_FLOAT) return v.getHandle()._unVal.fFloat;
  if (v.getType() == OT_INTEGER) return static_cast<float>(v.getHandle()._unVal.nInteger);
  return 0.0f;
}
int32_t integer(const ScriptObject& table, const char16_t* key) {
  ScriptObject v = table.getType() == OT_TABLE ? table.get(key) : ScriptObject();
  if (v.getType() == OT_INTEGER) return v.getHandle()._unVal.nInteger;
  // A float value given where an integer is wanted is converted through scriptFloatToInt.
  if (v.getType() == OT_FLOAT) return scriptFloatToInt(v.getHandle()._unVal.fFloat);
  return 0;
}
// A name of the table cut to 31 units and the terminator (absent: empty).
void name(const ScriptObject& table, const char16_t* key, char16_t (&out)[32]) {
  out[0] = 0;
  ScriptObject v = table.getType() == OT_TABLE ? table.get(key) : ScriptObject();
  if (v.getType() != OT_STRING) return;
  const char16_t* text = v.toString();
  uint32_t i = 0;
  // Example: a 40-unit name keeps its first 31 units; a non-string value leaves the empty name.
  for (; text != nullptr && text[i] != 0 && i < 31; ++i) out[i] = text[i];
  out[i] = 0;
}
void levels(const ScriptObject& table, PostEffectLevel (&out)[4]) {
  char16_t key[32];
  for (uint32_t i = 0; i < 4; ++i) {
    // Reads the keys gaussLevel0 to gaussLevel3 and alpha0 to alpha3 into the four levels.
    velTextFormat(key, 32, u"gaussLevel%u", i);
    out[i].level = static_cast<uint32_t>(integer(table, key));
    velTextFormat(key, 32, u"alpha%u", i);
    out[i].alpha = number(table, key);
  }
}
PostEffectColorDesc color(const ScriptObject& t) {
  return {number(t, u"red"), number(t, u"green"), number(t, u"blue"), number(t, u"alpha")};
}

int32_t systemRegistPostEffect(HSQUIRRELVM, Engine& e, int32_t type, ScriptObject t) {
  PostEffect* post = postEffectOf(e);
  // Types outside 1 to 9 give 0 before anything is read; type 9 is the one that reaches the
  // default case.
  if (post == nullptr || type < 1 || type > 9) return 0;
  void* handle = nullptr;
  switch (type) {
    case 1: {
      PostEffectBrightDesc d{};
      d.threshold = number(t, u"bright");
      levels(t, d.levels);
      handle = post->addBright(d);
      break;
    }
    case 2: {
      PostEffectGaussDesc d{};
      levels(t, d.levels);
      d.bias = number(t, u"bias");
      handle = post->addGauss(d);
      break;
    }
    case 3:
      handle = post->addOverlayColor(color(t));
      break;
    case 4:
      handle = post->addSoftlightColor(color(t));
      break;
    case 5:
      handle = post->addHardlightColor(color(t));
      break;
    case 6: {
      PostEffectZoomBlurDesc d{};
      d.centerX = number(t, u"centerX");
      d.centerY = number(t, u"centerY");
      // The script keys centerRange, centerBias and power fill valueA, valueB and phaseStep.
      d.valueA = number(t, u"centerRange");
      d.valueB = number(t, u"centerBias");
      d.phaseStep = number(t, u"power");
      d.fadeIn = integer(t, u"frameStart");
      d.fadeOutStart = integer(t, u"frameEnd");
      d.endFrame = integer(t, u"frameDead");
      handle = post->setZoomBlur(d);
      break;
    }
    case 7: {
      PostEffectShimmerDesc d{};
      name(t, u"noiseName", d.noiseName);
      d.sizeX = number(t, u"sizeX");
      d.sizeY = number(t, u"sizeY");
      d.powerX = number(t, u"powerX");
      d.powerY = number(t, u"powerY");
      d.speedX = number(t, u"speedX");
      d.speedY = number(t, u"speedY");
      d.alpha = number(t, u"alpha");
      handle = post->setShimmer(d);
      break;
    }
    case 8: {
      PostEffectWaterDesc d{};
      d.powerRedX = number(t, u"powerRedX");
      d.powerRedY = number(t, u"powerRedY");
      d.powerGreenX = number(t, u"powerGreenX");
      d.powerGreenY = number(t, u"powerGreenY");
      d.powerBlueX = number(t, u"powerBlueX");
      d.powerBlueY = number(t, u"powerBlueY");
      d.brightMin = number(t, u"brightMin");
      d.brightMax = number(t, u"brightMax");
      name(t, u"noiseName0", d.noiseName0);
      d.sizeX0 = number(t, u"sizeX0");
      d.sizeY0 = number(t, u"sizeY0");
      d.speedX0 = number(t, u"speedX0");
      d.speedY0 = number(t, u"speedY0");
      name(t, u"noiseName1", d.noiseName1);
      d.sizeX1 = number(t, u"sizeX1");
      d.sizeY1 = number(t, u"sizeY1");
      d.speedX1 = number(t, u"speedX1");
      d.speedY1 = number(t, u"speedY1");
      handle = post->setWater(d);
      break;
    }
    default: {
      PostEffectAlphaGaussDesc d{};
      levels(t, d.levels);
      handle = post->addAlphaGauss(d);
      break;
    }
  }
  // 0 means failure; it can never be a valid id, since ids start at 1.
  if (handle == nullptr) return 0;
  // Script integers are 32-bit: the handle is an index into the engine's table.
  e.postEffectHandles.push_back(handle);
  // The id is the vector size after the push: the first registration gets 1. Entries are never
  // erased, so ids are not reused.
  return static_cast<int32_t>(e.postEffectHandles.size());
}

int32_t systemCreateDecal(HSQUIRRELVM, Engine& e, const SQChar* name, ScriptObject table) {
  float alpha = 1.0f;
  if (table.getType() == OT_TABLE && e.keys != nullptr) {
    // Alpha stays 1 unless the argument is a table and the engine has its keys.
    alpha = table.getFloatByKey(e.keys[::Engine::kAlpha], 1.0f);
  }
  return e.createDecalHandle(name != nullptr ? name : u"", alpha);
}

ScriptObject systemGetDamageNotifies(HSQUIRRELVM, Engine& e) { return e.damageNotifies; }

int32_t cameraGetBaseId(HSQUIRRELVM, Engine& e) { return e.camera ? e.camera->context.baseId : 0; }

ScriptObject cameraCalcScreenPos(HSQUIRRELVM vm, Engine& e, ScriptObject point) {
  const float* p = point.isNull() ? nullptr : scriptVec3Of(point);
  // A non-vector point or a missing camera gives an empty ScriptObject rather than a vector.
  if (p == nullptr || !e.camera) return ScriptObject();
  float out[3];
  e.camera->calcScreenPos(p, out);
  return scriptNewVec3(vm, out[0], out[1], out[2]);
}

int32_t mapGetBaseId(HSQUIRRELVM, Engine& e) { return e.mapContext != nullptr ? e.mapContext->baseId : 0; }

// Before the first systemResetMap there is no map: nothing is placed.
void mapRegistDecal(HSQUIRRELVM, Engine& e, int32_t id, ScriptObject table) {
  MapRuntime* map = e.map;
  if (map == nullptr) return;
  // An id that names no decal handle is warned and nothing is placed.
  const DecalHandle* handle = e.findDecalHandle(id);
  if (handle == nullptr) {
    e.warnStale(Engine::kStaleDecal, "mapRegistDecal", id);
    return;
  }
  const ScriptObject* keys = e.scriptKeys ? e.scriptKeys->keys : nullptr;
  // Without a table, or without either key set, every value keeps its default: position 0, scale
  // 1, alpha 1, rotation 0 and frames 0, 60 and 60.
  const bool hasTable = table.getType() == OT_TABLE && keys != nullptr && e.keys != nullptr;
  auto vec = [&](ScriptKeys::Key key, float x, float y, float z, float(&out)[3]) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
    if (!hasTable) return;
    // Every key is optional: an absent one keeps its default.
    ScriptObject v = table.getByKey(keys[key]);
    const float* p = v.isNull() ? nullptr : scriptVec3Of(v);
    if (p != nullptr) {
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
    }
  };
  float pos[3];
  float scale[3];
  vec(ScriptKeys::kPos, 0.0f, 0.0f, 0.0f, pos);
  vec(ScriptKeys::kScale, 1.0f, 1.0f, 1.0f, scale);
  const float alpha = hasTable ? table.getFloatByKey(e.keys[::Engine::kAlpha], 1.0f) : 1.0f;
  const float rot = hasTable ? table.getFloatByKey(keys[ScriptKeys::kRot], 0.0f) : 0.0f;
  const int32_t frameStart = hasTable ? table.getIntByKey(keys[ScriptKeys::kFrameStart], 0) : 0;
  const int32_t frameEnd = hasTable ? table.getIntByKey(keys[ScriptKeys::kFrameEnd], 60) : 60;
  const int32_t frameDead = hasTable ? table.getIntByKey(keys[ScriptKeys::kFrameDead], 60) : 60;
  RuntimeLandFinder land(*map);
  // The rotation is read in degrees and scaled by 0.017453292 (π/180) to radians. Negative frame
  // values wrap to large unsigned ones.
  map->decals.add(land, handle, alpha, pos, rot * 0.017453292f, scale, static_cast<uint32_t>(frameStart),
                  static_cast<uint32_t>(frameEnd), static_cast<uint32_t>(frameDead));
}
void mapSetDecalOffset(HSQUIRRELVM, Engine& e, float x, float y, float z) {
  if (e.map == nullptr) return;
  // The offset is kept on the map's decal set; it does nothing when there is no map.
  e.map->decals.offset[0] = x;
  e.map->decals.offset[1] = y;
  e.map->decals.offset[2] = z;
}

// The base natives: an id naming no live context does nothing and gives the neutral value.
int32_t baseGetStatus(HSQUIRRELVM, Engine& e, int32_t id) {
  ScriptContext* c = e.findContext(id);
  // An unknown id answers status 0.
  return c != nullptr ? c->getStatus() : 0;
}
void baseAddRef(HSQUIRRELVM, Engine& e, int32_t id) {
  if (ScriptContext* c = e.findContext(id)) c->addScriptRef();
}
void baseReleaseRef(HSQUIRRELVM, Engine& e, int32_t id) {
  if (ScriptContext* c = e.findContext(id)) c->releaseScriptRef();
}
ScriptObject baseGetArgsVar(HSQUIRRELVM, Engine& e, int32_t id) {
  ScriptContext* c = e.findContext(id);
  // An unknown id gives an empty ScriptObject rather than a script null.
  return c != nullptr ? c->args : ScriptObject();
}
ScriptObject baseGetShareVar(HSQUIRRELVM, Engine& e, int32_t id) {
  ScriptContext* c = e.findContext(id);
  return c != nullptr ? c->share : ScriptObject();
}
void baseSetShareVar(HSQUIRRELVM, Engine& e, int32_t id, ScriptObject value) {
  if (ScriptContext* c = e.findContext(id)) c->setShare(value);
}
ScriptObject baseGetPos(HSQUIRRELVM vm, Engine& e, int32_t id) {
  // An unknown id still gives a vector, the zero one.
  float pos[3] = {0.0f, 0.0f, 0.0f};
  if (ScriptContext* c = e.findContext(id)) c->getPos(pos);
  return scriptNewVec3(vm, pos[0], pos[1], pos[2]);
}
void basePlaySe(HSQUIRRELVM, Engine& e, int32_t id, int32_t voice, int32_t number) {
  // The sound plays through the engine with the found context; an unknown id plays nothing.
  if (ScriptContext* c = e.findContext(id)) e.playContextSe(voice, c, number);
}

}  // namespace

void registerSystemNatives(ScriptObject& environment) {
  // systemReload is bound under two names, so systemReloadBase behaves the same way.
  environment.bindOwned<Engine, void(int32_t)>(u"systemReload", systemReload)
      .bindOwned<Engine, void(int32_t)>(u"systemReloadBase", systemReload)
      .bindOwned<Engine, ScriptObject()>(u"systemGetBaseDir", systemGetBaseDir)
      .bindOwned<Engine, ScriptObject()>(u"systemGetDir", systemGetDir)
      .bindOwned<Engine, ScriptObject()>(u"systemGetCameraDir", systemGetCameraDir)
      .bindOwned<Engine, ScriptObject()>(u"systemGetMapDir", systemGetMapDir)
      .bindOwned<Engine, ScriptObject()>(u"systemGetObjectDir", systemGetObjectDir)
      .bindOwned<Engine, void(int32_t)>(u"systemSetRandomSeed", systemSetRandomSeed)
      .bindOwned<Engine, float()>(u"systemGetRandomValue", systemGetRandomValue)
      .bindOwned<Engine, int32_t(int32_t, int32_t)>(u"systemGetRandomRange", systemGetRandomRange)
      .bindOwned<Engine, int32_t()>(u"systemGetBaseId", systemGetBaseId)
      .bindOwned<Engine, void(int32_t)>(u"systemClearPostEffect", systemClearPostEffect)
      .bindOwned<Engine, void()>(u"systemClearPostEffectAll", systemClearPostEffectAll)
      .bindOwned<Engine, void()>(u"systemClearPostEffectWater", systemClearPostEffectWater)
      .bindOwned<Engine, int32_t(int32_t, ScriptObject)>(u"systemRegistPostEffect", systemRegistPostEffect)
      .bindOwned<Engine, int32_t(const SQChar*, ScriptObject)>(u"systemCreateDecal", systemCreateDecal)
      .bindOwned<Engine, ScriptObject()>(u"systemGetDamageNotifies", systemGetDamageNotifies)
      .bindOwned<Engine, int32_t()>(u"cameraGetBaseId", cameraGetBaseId)
      .bindOwned<Engine, ScriptObject(ScriptObject)>(u"cameraCalcScreenPos", cameraCalcScreenPos)
      .bindOwned<Engine, int32_t()>(u"mapGetBaseId", mapGetBaseId)
      .bindOwned<Engine, void(int32_t, ScriptObject)>(u"mapRegistDecal", mapRegistDecal)
      .bindOwned<Engine, void(float, float, float)>(u"mapSetDecalOffset", mapSetDecalOffset)
      .bindOwned<Engine, int32_t(int32_t)>(u"baseGetStatus", baseGetStatus)
      .bindOwned<Engine, void(int32_t)>(u"baseAddRef", baseAddRef)
      .bindOwned<Engine, void(int32_t)>(u"baseReleaseRef", baseReleaseRef)
      .bindOwned<Engine, ScriptObject(int32_t)>(u"baseGetArgsVar", baseGetArgsVar)
      .bindOwned<Engine, ScriptObject(int32_t)>(u"baseGetShareVar", baseGetShareVar)
      .bindOwned<Engine, void(int32_t, ScriptObject)>(u"baseSetShareVar", baseSetShareVar)
      .bindOwned<Engine, ScriptObject(int32_t)>(u"baseGetPos", baseGetPos)
      .bindOwned<Engine, void(int32_t, int32_t, int32_t)>(u"basePlaySe", basePlaySe);
}

}  // namespace qm
