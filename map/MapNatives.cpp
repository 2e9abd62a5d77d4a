/*
 * Script natives for a map's own script. Every native first resolves the calling map through
 * callingMap and does nothing, or gives false, null or an empty value, when the caller is not a
 * map. Raw pointers that scripts hold are checked against that map (isLoadedPiece, isDrawObject)
 * before they are cast. A rejected pointer reports a script error naming stack index 2.
 * registerMapNatives binds each function under its script name with the Engine as owner.
 */
#include "map/MapNatives.h"

#include "map/MapEngine.h"
#include "map/object/MapObject.h"
#include "map/runtime/MapRuntime.h"
#include "render3d/core/TvMath.h"
#include "script/ScriptBind.h"
#include "script/ScriptHost.h"

namespace qm {

namespace {

// The map whose script is calling; null for any other caller.
MapRuntime* callingMap(HSQUIRRELVM vm) { return dynamic_cast<MapRuntime*>(callingContextOf(vm)); }

// A handle the script holds that names nothing of this map any more is the binding's error.
void badPointer(int32_t stackIndex) {
  scriptError(u"[%ls] Script Error: get user pointer from stack(%d)", stackIndex);
}

// Converts a script-held pointer to a draw object only when the map still knows it. Otherwise it
// reports the error and gives null, which every caller treats as "skip".
MapDrawObject* drawObjectArg(MapRuntime& map, void* pointer, int32_t stackIndex) {
  if (!map.isDrawObject(pointer)) {
    badPointer(stackIndex);
    return nullptr;
  }
  return static_cast<MapDrawObject*>(pointer);
}

// A null or non-vector argument places the object at the fixed-point origin. Otherwise each float
// component goes through tv::toFixed.
tv::FixedVec3 fixedOf(const ScriptObject& vector) {
  const float* v = vector.isNull() ? nullptr : scriptVec3Of(vector);
  if (v == nullptr) return {0, 0, 0};
  return {tv::toFixed(v[0]), tv::toFixed(v[1]), tv::toFixed(v[2])};
}

void* mapLoadData(HSQUIRRELVM vm, Engine&, const SQChar* name) {
  MapRuntime* map = callingMap(vm);
  // A null name is passed to the map as an empty string rather than as null.
  return map != nullptr ? map->loadData(name != nullptr ? name : u"") : nullptr;
}
void mapRegistData(HSQUIRRELVM vm, Engine&, void* piece, ScriptObject position) {
  MapRuntime* map = callingMap(vm);
  if (map == nullptr) return;
  // The piece pointer must be one the map loaded itself before it can be cast to Map.
  if (!map->isLoadedPiece(piece)) {
    badPointer(2);
    return;
  }
  map->registData(static_cast<Map*>(piece), fixedOf(position));
}
void mapSetupData(HSQUIRRELVM vm, Engine& e) {
  MapRuntime* map = callingMap(vm);
  if (map == nullptr) return;
  // When the engine has objects, their leaveFaces runs before the map's setupData.
  if (e.objects != nullptr) e.objects->leaveFaces();
  map->setupData();
}
void mapUpdateCache(HSQUIRRELVM vm, Engine&) {
  if (MapRuntime* map = callingMap(vm)) map->updateCache();
}
bool mapIsDrawObjectExist(HSQUIRRELVM vm, Engine&, const SQChar* name) {
  MapRuntime* map = callingMap(vm);
  // A non-map caller always gets false, whatever the name.
  return map != nullptr && map->drawObjectExists(name);
}
void* mapLoadDrawObject(HSQUIRRELVM vm, Engine&, const SQChar* name) {
  MapRuntime* map = callingMap(vm);
  return map != nullptr ? map->loadDrawObject(name) : nullptr;
}
void* mapDuplicateDrawObject(HSQUIRRELVM vm, Engine&, void* source) {
  MapRuntime* map = callingMap(vm);
  if (map == nullptr) return nullptr;
  // The source must be a live draw object of this map. A rejected source gives null without
  // duplicating anything.
  MapDrawObject* object = drawObjectArg(*map, source, 2);
  return object != nullptr ? map->duplicateDrawObject(*object) : nullptr;
}
void mapSetDrawObjectPos(HSQUIRRELVM vm, Engine&, void* pointer, ScriptObject position) {
  MapRuntime* map = callingMap(vm);
  if (map == nullptr) return;
  if (MapDrawObject* object = drawObjectArg(*map, pointer, 2))
    map->setDrawObjectPos(*object, fixedOf(position));
}
void mapRegistDrawList(HSQUIRRELVM vm, Engine&, void* pointer, int32_t lists) {
  MapRuntime* map = callingMap(vm);
  if (map == nullptr) return;
  // The list bits are reinterpreted as unsigned, so -1 from a script becomes 0xFFFFFFFF, every
  // bit.
  if (MapDrawObject* object = drawObjectArg(*map, pointer, 2)) map->registDrawList(*object, uint32_t(lists));
}
void mapUnregistDrawList(HSQUIRRELVM vm, Engine&, void* pointer, int32_t lists) {
  MapRuntime* map = callingMap(vm);
  if (map == nullptr) return;
  if (MapDrawObject* object = drawObjectArg(*map, pointer, 2))
    map->unregistDrawList(*object, uint32_t(lists));
}
// The first `count` elements (all when count is negative or not below the size); nulls skipped.
template <typename F>
void forEachListed(MapRuntime& map, const ScriptObject& array, int32_t count, F each) {
  if (array.getType() != OT_ARRAY) return;
  int32_t n = array.getSize();
  // Example: for an array of 5 with count 3, the first 3 are visited; count 7 or -1 visits all 5.
  if (count >= 0 && count < n) n = count;
  for (int32_t i = 0; i < n; ++i) {
    ScriptObject element = array.getIndex(i);
    if (element.isNull()) continue;
    // An element that is not a user pointer is checked as null. Any rejection still names stack
    // index 2, even though the value came from an array.
    void* pointer = element.getType() == OT_USERPOINTER ? element.getUserPointer() : nullptr;
    // A rejected element is skipped and the loop goes on with the next one.
    if (MapDrawObject* object = drawObjectArg(map, pointer, 2)) each(*object);
  }
}
void mapRegistDrawLists(HSQUIRRELVM vm, Engine&, ScriptObject array, int32_t count, int32_t lists) {
  MapRuntime* map = callingMap(vm);
  if (map == nullptr) return;
  forEachListed(*map, array, count, [&](MapDrawObject& o) { map->registDrawList(o, uint32_t(lists)); });
}
void mapUnregistDrawLists(HSQUIRRELVM vm, Engine&, ScriptObject array, int32_t count, int32_t lists) {
  MapRuntime* map = callingMap(vm);
  if (map == nullptr) return;
  forEachListed(*map, array, count, [&](MapDrawObject& o) { map->unregistDrawList(o, uint32_t(lists)); });
}
void mapClearDrawList(HSQUIRRELVM vm, Engine&, int32_t lists) {
  if (MapRuntime* map = callingMap(vm)) map->clearDrawList(uint32_t(lists));
}
void mapSetLightPos(HSQUIRRELVM vm, Engine&, float x, float y, float z) {
  MapRuntime* map = callingMap(vm);
  if (map == nullptr) return;
  map->lightDirection[0] = x;
  map->lightDirection[1] = y;
  map->lightDirection[2] = z;
}
void setColor(float (&out)[4], float r, float g, float b, float a) {
  out[0] = r;
  out[1] = g;
  out[2] = b;
  out[3] = a;
}
void mapSetLightColor(HSQUIRRELVM vm, Engine&, float r, float g, float b) {
  // The light colour is stored with alpha 0, while the ambient colour below gets alpha 1.
  if (MapRuntime* map = callingMap(vm)) setColor(map->lightColor, r, g, b, 0.0f);
}
void mapSetLightAmbient(HSQUIRRELVM vm, Engine&, float r, float g, float b) {
  if (MapRuntime* map = callingMap(vm)) setColor(map->ambientColor, r, g, b, 1.0f);
}
void mapSetShow(HSQUIRRELVM vm, Engine&, bool show) {
  if (MapRuntime* map = callingMap(vm)) map->setShow(show);
}
void mapSetBackDisable(HSQUIRRELVM vm, Engine&) {
  // Only the flag is cleared; backColor keeps its values, and mapSetBackColor sets both the flag
  // and the colour again.
  if (MapRuntime* map = callingMap(vm)) map->flags &= ~MapRuntime::kBackColor;
}
void mapSetBackColor(HSQUIRRELVM vm, Engine&, float r, float g, float b) {
  MapRuntime* map = callingMap(vm);
  if (map == nullptr) return;
  map->flags |= MapRuntime::kBackColor;
  setColor(map->backColor, r, g, b, 0.0f);
}
ScriptObject mapGetEvent(HSQUIRRELVM vm, Engine&, int32_t index) {
  MapRuntime* map = callingMap(vm);
  // A negative index gives null without asking the map.
  if (map == nullptr || index < 0) return ScriptObject::null(vm);
  ScriptObject event = map->getEvent(uint32_t(index));
  // An event that has no VM is turned into a proper script null on the calling VM.
  return event.getVM() != nullptr ? event : ScriptObject::null(vm);
}
void mapSetEventEnable(HSQUIRRELVM vm, Engine&, int32_t index, bool enable) {
  MapRuntime* map = callingMap(vm);
  // A negative index is ignored, so it never reaches the map as a huge unsigned index.
  if (map != nullptr && index >= 0) map->setEventEnable(uint32_t(index), enable);
}

}  // namespace

// The script signature of each binding is the C++ parameter list after the VM and the Engine.
void registerMapNatives(ScriptObject& environment) {
  environment.bindOwned<Engine, void*(const SQChar*)>(u"mapLoadData", mapLoadData)
      .bindOwned<Engine, void(void*, ScriptObject)>(u"mapRegistData", mapRegistData)
      .bindOwned<Engine, void()>(u"mapSetupData", mapSetupData)
      .bindOwned<Engine, void()>(u"mapUpdateCache", mapUpdateCache)
      .bindOwned<Engine, bool(const SQChar*)>(u"mapIsDrawObjectExist", mapIsDrawObjectExist)
      .bindOwned<Engine, void*(const SQChar*)>(u"mapLoadDrawObject", mapLoadDrawObject)
      .bindOwned<Engine, void*(void*)>(u"mapDuplicateDrawObject", mapDuplicateDrawObject)
      .bindOwned<Engine, void(void*, ScriptObject)>(u"mapSetDrawObjectPos", mapSetDrawObjectPos)
      .bindOwned<Engine, void(void*, int32_t)>(u"mapRegistDrawList", mapRegistDrawList)
      .bindOwned<Engine, void(ScriptObject, int32_t, int32_t)>(u"mapRegistDrawLists", mapRegistDrawLists)
      .bindOwned<Engine, void(void*, int32_t)>(u"mapUnregistDrawList", mapUnregistDrawList)
      .bindOwned<Engine, void(ScriptObject, int32_t, int32_t)>(u"mapUnregistDrawLists", mapUnregistDrawLists)
      .bindOwned<Engine, void(int32_t)>(u"mapClearDrawList", mapClearDrawList)
      .bindOwned<Engine, void(float, float, float)>(u"mapSetLightPos", mapSetLightPos)
      .bindOwned<Engine, void(float, float, float)>(u"mapSetLightColor", mapSetLightColor)
      .bindOwned<Engine, void(float, float, float)>(u"mapSetLightAmbient", mapSetLightAmbient)
      .bindOwned<Engine, void(bool)>(u"mapSetShow", mapSetShow)
      .bindOwned<Engine, void()>(u"mapSetBackDisable", mapSetBackDisable)
      .bindOwned<Engine, void(float, float, float)>(u"mapSetBackColor", mapSetBackColor)
      .bindOwned<Engine, ScriptObject(int32_t)>(u"mapGetEvent", mapGetEvent)
      .bindOwned<Engine, void(int32_t, bool)>(u"mapSetEventEnable", mapSetEventEnable);
}

}  // namespace qm
