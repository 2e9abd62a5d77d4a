#include "map/MapSystemNatives.h"

#include "app/Engine.h"
#include "map/MapCamera.h"
#include "map/MapEngine.h"
#include "render3d/core/TvMath.h"
#include "script/ScriptBind.h"

namespace qm {

std::u16string makeRelativePath(const char16_t* from, const char16_t* to) {
  if (from == nullptr) from = u"";
  if (to == nullptr) to = u"";
  // Drop the leading components both paths share, whole components only.
  size_t i = 0;
  size_t cut = 0;
  while (from[i] != 0 && to[i] != 0 && from[i] == to[i]) {
    if (from[i] == u'/') cut = i + 1;
    ++i;
  }
  from += cut;
  to += cut;
  std::u16string result;
  for (const char16_t* p = from; *p != 0; ++p) {
    if (*p == u'/' && result.size() < 125) result += u"../";
  }
  for (const char16_t* p = to; *p != 0 && result.size() < 127; ++p) result += *p;
  return result;
}

namespace {

// The calling script's directory relative path to `to`, as a script string.
ScriptObject relativeTo(HSQUIRRELVM vm, const char16_t* to) {
  ::ScriptContext* calling = ScriptHost::contextOf(vm);
  const char16_t* from = calling != nullptr ? calling->dir : nullptr;
  return ScriptObject::fromString(vm, makeRelativePath(from, to).c_str());
}

void systemReload(HSQUIRRELVM, Engine&, int32_t) {}

ScriptObject systemGetBaseDir(HSQUIRRELVM vm, Engine& e) { return relativeTo(vm, e.baseDir); }
ScriptObject systemGetDir(HSQUIRRELVM vm, Engine& e) { return relativeTo(vm, e.mainContext.dir); }
ScriptObject systemGetCameraDir(HSQUIRRELVM vm, Engine& e) {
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
  if (objectDir.size() >= Engine::kPathSize) objectDir.resize(Engine::kPathSize - 1);
  return relativeTo(vm, e.scriptHost->internDir(objectDir.c_str()));
}

void systemSetRandomSeed(HSQUIRRELVM, Engine& e, int32_t seed) {
  e.setRandomSeed(static_cast<uint32_t>(seed));
}
float systemGetRandomValue(HSQUIRRELVM, Engine& e) {
  return static_cast<float>(tv::getRandomValue(e.random));
}
int32_t systemGetRandomRange(HSQUIRRELVM, Engine& e, int32_t a, int32_t b) {
  return tv::getRandomRange(a, b, e.random);
}

int32_t systemGetBaseId(HSQUIRRELVM, Engine& e) { return e.mainContext.baseId; }

int32_t systemCreateDecal(HSQUIRRELVM, Engine& e, const SQChar* name, ScriptObject table) {
  float alpha = 1.0f;
  if (table.getType() == OT_TABLE && e.keys != nullptr) {
    alpha = table.getFloatByKey(e.keys[::Engine::kAlpha], 1.0f);
  }
  return e.createDecalHandle(name != nullptr ? name : u"", alpha);
}

ScriptObject systemGetDamageNotifies(HSQUIRRELVM, Engine& e) { return e.damageNotifies; }

int32_t cameraGetBaseId(HSQUIRRELVM, Engine& e) { return e.camera ? e.camera->context.baseId : 0; }

ScriptObject cameraCalcScreenPos(HSQUIRRELVM vm, Engine& e, ScriptObject point) {
  const float* p = point.isNull() ? nullptr : scriptVec3Of(point);
  if (p == nullptr || !e.camera) return ScriptObject();
  float out[3];
  e.camera->calcScreenPos(p, out);
  return scriptNewVec3(vm, out[0], out[1], out[2]);
}

int32_t mapGetBaseId(HSQUIRRELVM, Engine& e) { return e.mapContext != nullptr ? e.mapContext->baseId : 0; }

// The base natives: an id naming no live context does nothing and gives the neutral value.
int32_t baseGetStatus(HSQUIRRELVM, Engine& e, int32_t id) {
  ScriptContext* c = e.findContext(id);
  return c != nullptr ? c->getStatus() : 0;
}
void baseAddRef(HSQUIRRELVM, Engine& e, int32_t id) {
  if (ScriptContext* c = e.findContext(id)) c->addRef();
}
void baseReleaseRef(HSQUIRRELVM, Engine& e, int32_t id) {
  if (ScriptContext* c = e.findContext(id)) c->releaseRef();
}
ScriptObject baseGetArgsVar(HSQUIRRELVM, Engine& e, int32_t id) {
  ScriptContext* c = e.findContext(id);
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
  float pos[3] = {0.0f, 0.0f, 0.0f};
  if (ScriptContext* c = e.findContext(id)) c->getPos(pos);
  return scriptNewVec3(vm, pos[0], pos[1], pos[2]);
}
void basePlaySe(HSQUIRRELVM, Engine& e, int32_t id, int32_t voice, int32_t number) {
  if (ScriptContext* c = e.findContext(id)) e.playContextSe(voice, c, number);
}

}  // namespace

void registerSystemNatives(ScriptObject& environment) {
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
      .bindOwned<Engine, int32_t(const SQChar*, ScriptObject)>(u"systemCreateDecal", systemCreateDecal)
      .bindOwned<Engine, ScriptObject()>(u"systemGetDamageNotifies", systemGetDamageNotifies)
      .bindOwned<Engine, int32_t()>(u"cameraGetBaseId", cameraGetBaseId)
      .bindOwned<Engine, ScriptObject(ScriptObject)>(u"cameraCalcScreenPos", cameraCalcScreenPos)
      .bindOwned<Engine, int32_t()>(u"mapGetBaseId", mapGetBaseId)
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
