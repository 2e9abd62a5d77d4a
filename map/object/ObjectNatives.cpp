/*
 * Script-callable natives in three groups, each registered into a script environment by one of the
 * public register functions at the end. The object natives act only on the object whose script is
 * running: callingObject resolves it from the VM, and when the caller is not such an object each
 * native does nothing and returns a zero, empty or null value. Geometry and animation handles
 * travel through scripts as bare pointers and are checked against the calling object's own lists
 * before use. Controller natives bounds-check both the slot and the button, objectCreate builds an
 * object from an option table, and the bgm natives forward to the application's audio service.
 * readPosrot, the parser for "posrot" strings, is exported for other callers.
 */
#include "map/object/ObjectNatives.h"

#include <cstdlib>
#include <cwchar>

#include "app/AppServices.h"
#include "app/Controller.h"
#include "framework/log/velLog.h"
#include "framework/text/velText.h"
#include "map/MapEngine.h"
#include "map/bullet/BulletManager.h"
#include "map/collision/MapFace.h"
#include "map/object/MapObject.h"
#include "script/ScriptBind.h"
#include "script/ScriptHost.h"

namespace qm {

namespace {

// ---- object natives: each acts on the calling object ---------------------------------------------

Object* callingObject(HSQUIRRELVM vm) {
  // Returns null unless the running script context is an object that has a manager; every object
  // native checks this, so calls from other contexts do nothing.
  ScriptContext* context = callingContextOf(vm);
  if (context == nullptr || context->kind != ScriptContext::kObject) return nullptr;
  auto* object = static_cast<Object*>(context);
  return object->manager != nullptr ? object : nullptr;
}

void badPointer(int32_t stackIndex) {
  // stackIndex is the script argument position reported in the error: callers pass 2 for a handle
  // given first and 3 when an index comes before it.
  scriptError(u"[%ls] Script Error: get user pointer from stack(%d)", stackIndex);
}

ObjectGeometry* geometryArg(Object& object, void* handle, int32_t stackIndex) {
  // The handle is accepted only if it is one of the calling object's own geometries; otherwise a
  // script error is reported and null returned.
  ObjectGeometry* geometry = object.findGeometry(handle);
  if (geometry == nullptr) badPointer(stackIndex);
  return geometry;
}

ObjectAnimation* animationArg(Object& object, void* handle, int32_t stackIndex) {
  ObjectAnimation* animation = object.findAnimation(handle);
  if (animation == nullptr) badPointer(stackIndex);
  return animation;
}

tv::FixedVec3 fixedOf(const ScriptObject& vector) {
  // A null or non-vector value becomes (0,0,0); otherwise each float component is converted to
  // fixed point.
  const float* v = vector.isNull() ? nullptr : scriptVec3Of(vector);
  if (v == nullptr) return {0, 0, 0};
  return {tv::toFixed(v[0]), tv::toFixed(v[1]), tv::toFixed(v[2])};
}

int32_t objectGetBaseId(HSQUIRRELVM vm, Engine&) {
  Object* o = callingObject(vm);
  return o != nullptr ? o->baseId : 0;
}
ScriptObject objectGetGroup(HSQUIRRELVM vm, Engine&) {
  Object* o = callingObject(vm);
  // A missing group, like a missing name below, comes back as an empty string.
  return ScriptObject::fromString(vm, o != nullptr && o->group != nullptr ? o->group : u"");
}
ScriptObject objectGetName(HSQUIRRELVM vm, Engine&) {
  Object* o = callingObject(vm);
  return ScriptObject::fromString(vm, o != nullptr && o->name != nullptr ? o->name : u"");
}
void objectRequestExit(HSQUIRRELVM vm, Engine&) {
  if (Object* o = callingObject(vm)) o->requestExitFromScript();
}
void objectSetDraw(HSQUIRRELVM vm, Engine&, bool show) {
  // Showing clears kHidden and hiding sets it; Object::draw returns early while kHidden is set.
  if (Object* o = callingObject(vm))
    o->flags = show ? (o->flags & ~Object::kHidden) : (o->flags | Object::kHidden);
}
void* objectLoadGeometry(HSQUIRRELVM vm, Engine&, const SQChar* name) {
  Object* o = callingObject(vm);
  // The handle returned to the script is the geometry's address, which geometryArg checks when the
  // script passes it back.
  return o != nullptr ? o->loadGeometry(name) : nullptr;
}
void* objectGetAnimation(HSQUIRRELVM vm, Engine&, void* geometry, const SQChar* name) {
  Object* o = callingObject(vm);
  if (o == nullptr) return nullptr;
  ObjectGeometry* g = geometryArg(*o, geometry, 2);
  // An unknown animation name returns the geometry's default animation rather than null.
  return g != nullptr ? Object::getAnimation(*g, name) : nullptr;
}
void* objectGetAnimationDefault(HSQUIRRELVM vm, Engine&, void* geometry) {
  Object* o = callingObject(vm);
  if (o == nullptr) return nullptr;
  ObjectGeometry* g = geometryArg(*o, geometry, 2);
  return g != nullptr ? g->defaultAnimation : nullptr;
}
void* objectGetCurrentAnimation(HSQUIRRELVM vm, Engine&) {
  Object* o = callingObject(vm);
  // The current animation is returned unchecked; it is null until one is set.
  return o != nullptr ? o->currentAnimation : nullptr;
}
void objectSetCurrentAnimation(HSQUIRRELVM vm, Engine&, void* animation) {
  Object* o = callingObject(vm);
  if (o == nullptr) return;
  if (ObjectAnimation* a = animationArg(*o, animation, 2)) o->setCurrentAnimation(*a);
}
void objectAddCurrentAnimation(HSQUIRRELVM vm, Engine&, void* animation) {
  Object* o = callingObject(vm);
  if (o == nullptr) return;
  if (ObjectAnimation* a = animationArg(*o, animation, 2)) o->addCurrentAnimation(*a);
}
int32_t objectGetAnimationLastFrame(HSQUIRRELVM vm, Engine&, void* animation) {
  Object* o = callingObject(vm);
  if (o == nullptr) return 0;
  ObjectAnimation* a = animationArg(*o, animation, 2);
  return a != nullptr ? Object::animationLastFrame(*a) : 0;
}
int32_t objectGetAnimationLoopFrame(HSQUIRRELVM vm, Engine&, void* animation) {
  Object* o = callingObject(vm);
  if (o == nullptr) return 0;
  ObjectAnimation* a = animationArg(*o, animation, 2);
  return a != nullptr ? Object::animationLoopFrame(*a) : 0;
}
void objectSetExtendAnimationCount(HSQUIRRELVM vm, Engine&, int32_t count) {
  if (Object* o = callingObject(vm)) o->setExtendAnimationCount(count);
}
void objectSetExtendAnimation(HSQUIRRELVM vm, Engine&, int32_t index, ScriptObject animation) {
  Object* o = callingObject(vm);
  if (o == nullptr) return;
  // A script null empties the slot; a non-pointer value turns into a null handle and fails the
  // check with error position 3.
  if (animation.isNull()) {
    o->setExtendAnimation(index, nullptr);
    return;
  }
  void* handle = animation.getType() == OT_USERPOINTER ? animation.getUserPointer() : nullptr;
  if (ObjectAnimation* a = animationArg(*o, handle, 3)) o->setExtendAnimation(index, a);
}
void objectAddExtendAnimation(HSQUIRRELVM vm, Engine&, int32_t index, void* animation) {
  Object* o = callingObject(vm);
  if (o == nullptr) return;
  if (ObjectAnimation* a = animationArg(*o, animation, 3)) o->addExtendAnimation(index, *a);
}
void objectSetExtendAnimationExtra(HSQUIRRELVM vm, Engine&, int32_t index, ScriptObject table) {
  if (Object* o = callingObject(vm)) o->setExtendAnimationExtra(index, table);
}
void objectShowEffect(HSQUIRRELVM vm, Engine&, int32_t number, ScriptObject table) {
  if (Object* o = callingObject(vm)) o->showEffect(number, table);
}
// A decal id naming no decal handle is warned once and does nothing.
const DecalHandle* decalArg(Engine& e, int32_t id, const char* who) {
  // An unknown id returns null after the engine's stale-id warning, so the calling native skips
  // its work.
  const DecalHandle* handle = e.findDecalHandle(id);
  if (handle == nullptr) e.warnStale(Engine::kStaleDecal, who, id);
  return handle;
}
void objectSetShadow(HSQUIRRELVM vm, Engine& e, int32_t decal, ScriptObject table) {
  Object* o = callingObject(vm);
  if (o == nullptr) return;
  if (const DecalHandle* handle = decalArg(e, decal, "objectSetShadow")) o->setShadow(handle, table);
}
void objectClearShadow(HSQUIRRELVM vm, Engine&) {
  if (Object* o = callingObject(vm)) o->clearShadow();
}
void objectRegistDecal(HSQUIRRELVM vm, Engine& e, int32_t decal, ScriptObject table) {
  Object* o = callingObject(vm);
  if (o == nullptr) return;
  if (const DecalHandle* handle = decalArg(e, decal, "objectRegistDecal")) o->registDecal(handle, table);
}
ScriptObject objectGetPos(HSQUIRRELVM vm, Engine&) {
  // A caller that is not an object gets the vector (0,0,0).
  float p[3] = {0.0f, 0.0f, 0.0f};
  if (Object* o = callingObject(vm)) o->getPos(p);
  return scriptNewVec3(vm, p[0], p[1], p[2]);
}
void objectSetPos(HSQUIRRELVM vm, Engine&, ScriptObject p) {
  if (Object* o = callingObject(vm)) o->place(fixedOf(p));
}
void objectSetPosLand(HSQUIRRELVM vm, Engine&, ScriptObject p) {
  if (Object* o = callingObject(vm)) o->placeOnLand(fixedOf(p));
}
float objectGetRot(HSQUIRRELVM vm, Engine&) {
  Object* o = callingObject(vm);
  // The heading is stored as an angle value and converted to degrees for scripts; objectSetRot
  // converts back with angleOf.
  return o != nullptr ? Object::degreesOf(o->heading) : 0.0f;
}
void objectSetRot(HSQUIRRELVM vm, Engine&, float degrees) {
  if (Object* o = callingObject(vm)) o->setHeading(Object::angleOf(degrees));
}
void objectSetRotTrack(HSQUIRRELVM vm, Engine&, float degrees) {
  if (Object* o = callingObject(vm)) o->setTrackHeading(Object::angleOf(degrees));
}
bool objectIsLand(HSQUIRRELVM vm, Engine&) {
  Object* o = callingObject(vm);
  // True only while the object has a land it stands on.
  return o != nullptr && o->land != nullptr;
}
int32_t objectGetUnderLandGroup(HSQUIRRELVM vm, Engine&) {
  Object* o = callingObject(vm);
  // -1 when the caller is not an object.
  return o != nullptr ? o->underLandGroup() : -1;
}
ScriptObject objectGetMapEvent(HSQUIRRELVM vm, Engine&, int32_t n) {
  Object* o = callingObject(vm);
  ScriptObject event = o != nullptr ? o->getMapEvent(n) : ScriptObject();
  // An event with no VM (an empty ScriptObject) comes back to the script as null.
  return event.getVM() != nullptr ? event : ScriptObject::null(vm);
}
void objectMoveNone(HSQUIRRELVM vm, Engine&) {
  if (Object* o = callingObject(vm)) o->moveNone();
}
void objectMoveLand(HSQUIRRELVM vm, Engine&, float speed, float degrees) {
  if (Object* o = callingObject(vm)) o->moveLand(speed, degrees);
}
void objectSetMoveLandOption(HSQUIRRELVM vm, Engine&, int32_t bits, ScriptObject table) {
  if (Object* o = callingObject(vm)) o->setMoveLandOption(bits, table);
}
void objectMoveAir(HSQUIRRELVM vm, Engine&, float up, float speed, float degrees, bool keepLand) {
  if (Object* o = callingObject(vm)) o->moveAir(up, speed, degrees, keepLand);
}
void objectSetMoveAirOption(HSQUIRRELVM vm, Engine&, int32_t bits, ScriptObject table) {
  if (Object* o = callingObject(vm)) o->setMoveAirOption(bits, table);
}
void objectMoveMap(HSQUIRRELVM vm, Engine&, float vertical, float distance, float degrees, int32_t options) {
  if (Object* o = callingObject(vm)) o->moveMap(vertical, distance, degrees, options);
}
void objectRotateMapLand(HSQUIRRELVM vm, Engine&, float degrees, ScriptObject pivot) {
  Object* o = callingObject(vm);
  if (o == nullptr) return;
  // Only the turn and its pivot are stored here; a missing or non-vector pivot stores (0,0,0).
  o->mapTurn = Object::angleOf(degrees);
  const float* p = pivot.isNull() ? nullptr : scriptVec3Of(pivot);
  if (p != nullptr) {
    o->mapPivot.set(p[0], p[1], p[2]);
  } else {
    o->mapPivot = {0, 0, 0};
  }
}
ScriptObject objectGetMoveResult(HSQUIRRELVM vm, Engine& e) {
  Object* o = callingObject(vm);
  // The table always has flag, dir and reflect; a caller that is not an object gets 0 and zero
  // vectors.
  ScriptObject table = ScriptObject::newTable(vm);
  const uint32_t bits = o != nullptr ? o->moveResult : 0;
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  const float* dir = o != nullptr ? o->moveDir : zero;
  const float* reflect = o != nullptr ? o->reflect : zero;
  table.setIntByKey(e.keys[::Engine::kFlag], static_cast<int32_t>(bits));
  table.setByKey(e.scriptKeys->keys[ScriptKeys::kDir], scriptNewVec3(vm, dir[0], dir[1], dir[2]));
  table.setByKey(e.scriptKeys->keys[ScriptKeys::kReflect],
                 scriptNewVec3(vm, reflect[0], reflect[1], reflect[2]));
  return table;
}
void objectSetCollMoveCheck(HSQUIRRELVM vm, Engine&, bool check) {
  // The script flag is the inverse of the stored bit: check true clears kNoCollMoveCheck.
  if (Object* o = callingObject(vm))
    o->flags = check ? (o->flags & ~Object::kNoCollMoveCheck) : (o->flags | Object::kNoCollMoveCheck);
}
// Slots other than 0 and 1 are ignored.
void objectSetCollDamage(HSQUIRRELVM vm, Engine& e, int32_t slot, ScriptObject table) {
  Object* o = callingObject(vm);
  if (o == nullptr || slot < 0 || slot > 1 || table.getType() != OT_TABLE) return;
  DamageSlot& s = o->slots[slot];
  ScriptObject mask = table.get(u"mask");
  // Only a numeric mask is read, and only its low byte is kept: 0x1FF becomes 0xFF. The flag is
  // changed only when its key exists, with the current flag as the default.
  if (mask.getType() == OT_INTEGER || mask.getType() == OT_FLOAT)
    s.mask = static_cast<uint32_t>(table.getIntByKey(ScriptObject::fromString(vm, u"mask"), 0)) & 0xFFu;
  if (table.existsByKey(e.keys[::Engine::kFlag])) s.flag = table.getIntByKey(e.keys[::Engine::kFlag], s.flag);
}
ScriptObject objectGetDamageNotifies(HSQUIRRELVM vm, Engine&, int32_t slot) {
  Object* o = callingObject(vm);
  // Null for an invalid slot or when the slot holds no notify table.
  if (o == nullptr || slot < 0 || slot > 1 || o->slots[slot].notifies.getVM() == nullptr)
    return ScriptObject::null(vm);
  return o->slots[slot].notifies;
}
void objectSetSystemDamageNotify(HSQUIRRELVM vm, Engine& e, int32_t slot, ScriptObject value) {
  Object* o = callingObject(vm);
  if (o == nullptr || slot < 0 || slot > 1) return;
  // Null releases the slot's notify. Otherwise the value is held as a handle in the engine's main
  // VM rather than in the calling VM.
  if (value.isNull()) {
    o->slots[slot].systemNotify.release();
  } else {
    o->slots[slot].systemNotify = ScriptObject::fromHandle(e.scriptHost->vm.vm, value.getHandle());
  }
}
// An unknown dynamic is the binding's error; a mask whose low byte is 0 only removes the attack.
void objectSetAttackDynamic(HSQUIRRELVM vm, Engine& e, int32_t handle, int32_t mask) {
  Object* o = callingObject(vm);
  if (o == nullptr) return;
  // A missing bullet manager fails the same way as an unknown handle.
  AttackDynamic* dynamic = e.bullets != nullptr ? e.bullets->findDynamic(handle) : nullptr;
  if (dynamic == nullptr) {
    badPointer(2);
    return;
  }
  o->setAttackDynamic(*dynamic, mask);
}
void objectClearAttackDynamic(HSQUIRRELVM vm, Engine&) {
  if (Object* o = callingObject(vm)) o->removeAttack();
}
void objectLoadCollMap(HSQUIRRELVM vm, Engine&, const SQChar* name) {
  if (Object* o = callingObject(vm)) o->loadCollMap(name);
}
// Without a collision map the call is ignored.
void objectSetCollMapEnable(HSQUIRRELVM vm, Engine&, bool enable) {
  if (Object* o = callingObject(vm)) o->setCollMapEnable(enable);
}

// ---- controller natives ------------------------------------------------------------------------------

// The controller of a slot 0 to 3, or null; buttons outside 0 to 15 read false and are not set.
Controller* controllerAt(Engine& e, int32_t ctrl) {
  // The slot is bounds-checked here, but the controller stored in the slot can itself be null,
  // which callers check.
  if (ctrl < 0 || ctrl >= static_cast<int32_t>(Engine::kControllerCount)) return nullptr;
  return e.controllers[ctrl];
}
bool validButton(int32_t button) {
  return button >= 0 && button < static_cast<int32_t>(Controller::kButtons);
}

// The order event, status, intr matches the names in ctrlGetArray and its mask bits 0, 1 and 2.
enum StateKind { kEventState, kStatusState, kIntrState };
uint8_t* statesOf(Controller& c, StateKind kind) {
  return kind == kEventState ? c.event : kind == kStatusState ? c.status : c.intr;
}
bool getState(Engine& e, int32_t ctrl, int32_t button, StateKind kind) {
  Controller* c = controllerAt(e, ctrl);
  return c != nullptr && validButton(button) && statesOf(*c, kind)[button] != 0;
}
void setState(Engine& e, int32_t ctrl, int32_t button, bool value, StateKind kind) {
  Controller* c = controllerAt(e, ctrl);
  if (c != nullptr && validButton(button)) statesOf(*c, kind)[button] = value ? 1 : 0;
}

void ctrlClear(HSQUIRRELVM, Engine& e, int32_t ctrl) {
  // This zeroes all three state arrays and the analogue values of every button.
  Controller* c = controllerAt(e, ctrl);
  if (c == nullptr) return;
  for (uint32_t i = 0; i < Controller::kButtons; ++i) {
    c->event[i] = c->status[i] = c->intr[i] = 0;
    c->value[i] = 0.0f;
  }
}
// Mask bits choose which arrays are built: mask 5 gives event and intr. An invalid controller
// still gets arrays of kButtons false values.
ScriptObject ctrlGetArray(HSQUIRRELVM vm, Engine& e, int32_t ctrl, int32_t mask) {
  ScriptObject table = ScriptObject::newTable(vm);
  Controller* c = controllerAt(e, ctrl);
  static constexpr const char16_t* kNames[3] = {u"event", u"status", u"intr"};
  for (int kind = 0; kind < 3; ++kind) {
    if ((mask & (1 << kind)) == 0) continue;
    ScriptObject array = ScriptObject::newArray(vm, 0);
    for (uint32_t i = 0; i < Controller::kButtons; ++i) {
      const bool on = c != nullptr && statesOf(*c, static_cast<StateKind>(kind))[i] != 0;
      // Each bool is pushed, captured as an object and popped, so the VM stack ends as it began.
      sq_pushbool(vm, on ? SQTrue : SQFalse);
      ScriptObject value = ScriptObject::fromStackTop(vm);
      sq_pop(vm, 1);
      array.append(value);
    }
    table.set(kNames[kind], array);
  }
  return table;
}
bool ctrlGetEvent(HSQUIRRELVM, Engine& e, int32_t ctrl, int32_t button) {
  return getState(e, ctrl, button, kEventState);
}
void ctrlSetEvent(HSQUIRRELVM, Engine& e, int32_t ctrl, int32_t button, bool on) {
  setState(e, ctrl, button, on, kEventState);
}
bool ctrlGetStatus(HSQUIRRELVM, Engine& e, int32_t ctrl, int32_t button) {
  return getState(e, ctrl, button, kStatusState);
}
void ctrlSetStatus(HSQUIRRELVM, Engine& e, int32_t ctrl, int32_t button, bool on) {
  setState(e, ctrl, button, on, kStatusState);
}
bool ctrlGetIntr(HSQUIRRELVM, Engine& e, int32_t ctrl, int32_t button) {
  return getState(e, ctrl, button, kIntrState);
}
void ctrlSetIntr(HSQUIRRELVM, Engine& e, int32_t ctrl, int32_t button, bool on) {
  setState(e, ctrl, button, on, kIntrState);
}

// ---- objectCreate ------------------------------------------------------------------------------------

int32_t objectCreate(HSQUIRRELVM, Engine& e, const SQChar* group, const SQChar* name, ScriptObject table) {
  // Before the first systemResetMap there is no object manager: nothing is created.
  if (e.objects == nullptr) return 0;
  // A non-table argument keeps the default options and null args; the result is the new object's
  // base id, or 0 when creation fails.
  ObjectCreateOptions options;
  ScriptObject args;
  if (table.getType() == OT_TABLE) {
    options.bits = static_cast<uint32_t>(table.getIntByKey(e.keys[::Engine::kFlag], 0));
    const ScriptKeys& keys = *e.scriptKeys;
    ScriptObject posrot = table.getByKey(keys[ScriptKeys::kPosrot]);
    // A posrot string gives x, y, z and heading in one value and takes precedence over the
    // separate pos and rot keys.
    if (posrot.getType() == OT_STRING) {
      float values[4];
      readPosrot(posrot.toString(), values);
      options.position = {tv::toFixed(values[0]), tv::toFixed(values[1]), tv::toFixed(values[2])};
      options.heading = Object::angleOf(values[3]);
    } else {
      options.position = fixedOf(table.getByKey(keys[ScriptKeys::kPos]));
      options.heading = Object::angleOf(table.getFloatByKey(keys[ScriptKeys::kRot], 0.0f));
    }
    args = table.getByKey(keys[ScriptKeys::kArgs]);
  }
  Object* object = e.objects->create(group, name, options, args);
  return object != nullptr ? object->baseId : 0;
}

// ---- music --------------------------------------------------------------------------------------------

constexpr int32_t kTracks = 4;
// Tracks run from 0 to 3; any other track number and a missing audio service are ignored by each
// bgm native.
bool validTrack(int32_t track) { return track >= 0 && track < kTracks; }

void bgmPlay(HSQUIRRELVM, Engine& e, int32_t track, ScriptObject table) {
  AppAudio* audio = appServices().audio;
  if (!validTrack(track) || audio == nullptr) return;
  // Only a true boolean loops.
  audio->bgmPlay(track, e.mainContext.dir, table.getString(u"prelude"), table.getString(u"body"),
                 table.getBool(u"loop"), table.getFloat(u"fadein", 0.0f), table.getFloat(u"autoVolume", 1.0f),
                 table.getFloat(u"autoFade", 0.0f));
}
void bgmReplay(HSQUIRRELVM, Engine&, int32_t track, ScriptObject table) {
  AppAudio* audio = appServices().audio;
  if (!validTrack(track) || audio == nullptr) return;
  audio->bgmReplay(track, table.getBool(u"rewind"), table.getFloat(u"fadein", 0.0f),
                   table.getFloat(u"autoVolume", 1.0f), table.getFloat(u"autoFade", 0.0f));
}
void bgmStop(HSQUIRRELVM, Engine&, int32_t track, float time) {
  AppAudio* audio = appServices().audio;
  if (!validTrack(track) || audio == nullptr) return;
  // The fade time is scaled by the track's current volume: 2 seconds at volume 0.5 fades over 1.
  audio->bgmFadeOut(track, time * audio->bgmGetVolume(track));
}
void bgmStopAll(HSQUIRRELVM, Engine&, float time) {
  if (AppAudio* audio = appServices().audio) audio->bgmFadeOutAll(time);
}
void bgmSetVolume(HSQUIRRELVM, Engine&, int32_t track, float volume, float time) {
  AppAudio* audio = appServices().audio;
  if (!validTrack(track) || audio == nullptr) return;
  audio->bgmRampVolume(track, volume, time);
}
void bgmPlaySound(HSQUIRRELVM, Engine& e, int32_t type, const SQChar* name, int32_t flags) {
  if (AppAudio* audio = appServices().audio)
    audio->bgmPlaySound(type, e.mainContext.dir, name != nullptr ? name : u"", static_cast<uint32_t>(flags));
}

}  // namespace

// Always writes all four outputs: an item that runs past the end of the text reads 0, so a null
// text gives zeros, and "1.5 2 -3 90" gives 1.5, 2, -3, 90.
void readPosrot(const char16_t* text, float out[4]) {
  // Items are separated as the framework's tokenizer separates them (spaces and tabs, the ideographic
  // space, control characters); a line end separates them too.
  auto separators = [](const char16_t* p) {
    // Spaces and line ends are skipped repeatedly until neither remains, so blank lines between
    // items are passed.
    for (p = velTextSkipSpace(p); *p == u'\n' || *p == u'\r'; p = velTextSkipSpace(p)) ++p;
    return p;
  };
  const char16_t* p = text != nullptr ? text : u"";
  for (int i = 0; i < 4; ++i) {
    p = separators(p);
    // The longest decimal number at the item's start (from its first 63 characters); 0 without one.
    char item[64];
    size_t n = 0;
    // The copy stops at the first non-ASCII, space or control character, or after 63 characters,
    // so strtod reads at most that prefix: "12abc" reads as 12.
    while (p[n] != 0 && p[n] < 0x80 && !velTextIsSpace(p[n]) && !velTextIsControl(p[n]) &&
           n + 1 < sizeof(item)) {
      item[n] = static_cast<char>(p[n]);
      ++n;
    }
    item[n] = 0;
    out[i] = static_cast<float>(std::strtod(item, nullptr));
    // The whole item and the space after it are passed.
    p = velTextSkipItem(p, nullptr);
  }
}

void registerObjectNatives(ScriptObject& environment) {
  // Each signature lists only the script-visible arguments; the VM and the owning Engine come
  // first in every native's C++ parameter list.
  environment.bindOwned<Engine, int32_t()>(u"objectGetBaseId", objectGetBaseId)
      .bindOwned<Engine, ScriptObject()>(u"objectGetGroup", objectGetGroup)
      .bindOwned<Engine, ScriptObject()>(u"objectGetName", objectGetName)
      .bindOwned<Engine, void()>(u"objectRequestExit", objectRequestExit)
      .bindOwned<Engine, void(bool)>(u"objectSetDraw", objectSetDraw)
      .bindOwned<Engine, void*(const SQChar*)>(u"objectLoadGeometry", objectLoadGeometry)
      .bindOwned<Engine, void*(void*, const SQChar*)>(u"objectGetAnimation", objectGetAnimation)
      .bindOwned<Engine, void*(void*)>(u"objectGetAnimationDefault", objectGetAnimationDefault)
      .bindOwned<Engine, void*()>(u"objectGetCurrentAnimation", objectGetCurrentAnimation)
      .bindOwned<Engine, void(void*)>(u"objectSetCurrentAnimation", objectSetCurrentAnimation)
      .bindOwned<Engine, void(void*)>(u"objectAddCurrentAnimation", objectAddCurrentAnimation)
      .bindOwned<Engine, int32_t(void*)>(u"objectGetAnimationLastFrame", objectGetAnimationLastFrame)
      .bindOwned<Engine, int32_t(void*)>(u"objectGetAnimationLoopFrame", objectGetAnimationLoopFrame)
      .bindOwned<Engine, void(int32_t)>(u"objectSetExtendAnimationCount", objectSetExtendAnimationCount)
      .bindOwned<Engine, void(int32_t, ScriptObject)>(u"objectSetExtendAnimation", objectSetExtendAnimation)
      .bindOwned<Engine, void(int32_t, void*)>(u"objectAddExtendAnimation", objectAddExtendAnimation)
      .bindOwned<Engine, void(int32_t, ScriptObject)>(u"objectSetExtendAnimationExtra",
                                                      objectSetExtendAnimationExtra)
      .bindOwned<Engine, void(int32_t, ScriptObject)>(u"objectShowEffect", objectShowEffect)
      .bindOwned<Engine, void(int32_t, ScriptObject)>(u"objectSetShadow", objectSetShadow)
      .bindOwned<Engine, void()>(u"objectClearShadow", objectClearShadow)
      .bindOwned<Engine, void(int32_t, ScriptObject)>(u"objectRegistDecal", objectRegistDecal)
      .bindOwned<Engine, ScriptObject()>(u"objectGetPos", objectGetPos)
      .bindOwned<Engine, void(ScriptObject)>(u"objectSetPos", objectSetPos)
      .bindOwned<Engine, void(ScriptObject)>(u"objectSetPosLand", objectSetPosLand)
      .bindOwned<Engine, float()>(u"objectGetRot", objectGetRot)
      .bindOwned<Engine, void(float)>(u"objectSetRot", objectSetRot)
      .bindOwned<Engine, void(float)>(u"objectSetRotTrack", objectSetRotTrack)
      .bindOwned<Engine, bool()>(u"objectIsLand", objectIsLand)
      .bindOwned<Engine, int32_t()>(u"objectGetUnderLandGroup", objectGetUnderLandGroup)
      .bindOwned<Engine, ScriptObject(int32_t)>(u"objectGetMapEvent", objectGetMapEvent)
      .bindOwned<Engine, void()>(u"objectMoveNone", objectMoveNone)
      .bindOwned<Engine, void(float, float)>(u"objectMoveLand", objectMoveLand)
      .bindOwned<Engine, void(int32_t, ScriptObject)>(u"objectSetMoveLandOption", objectSetMoveLandOption)
      .bindOwned<Engine, void(float, float, float, bool)>(u"objectMoveAir", objectMoveAir)
      .bindOwned<Engine, void(int32_t, ScriptObject)>(u"objectSetMoveAirOption", objectSetMoveAirOption)
      .bindOwned<Engine, void(float, float, float, int32_t)>(u"objectMoveMap", objectMoveMap)
      .bindOwned<Engine, void(float, ScriptObject)>(u"objectRotateMapLand", objectRotateMapLand)
      .bindOwned<Engine, ScriptObject()>(u"objectGetMoveResult", objectGetMoveResult)
      .bindOwned<Engine, void(bool)>(u"objectSetCollMoveCheck", objectSetCollMoveCheck)
      .bindOwned<Engine, void(int32_t, ScriptObject)>(u"objectSetCollDamage", objectSetCollDamage)
      .bindOwned<Engine, ScriptObject(int32_t)>(u"objectGetDamageNotifies", objectGetDamageNotifies)
      .bindOwned<Engine, void(int32_t, ScriptObject)>(u"objectSetSystemDamageNotify",
                                                      objectSetSystemDamageNotify)
      .bindOwned<Engine, void(int32_t, int32_t)>(u"objectSetAttackDynamic", objectSetAttackDynamic)
      .bindOwned<Engine, void()>(u"objectClearAttackDynamic", objectClearAttackDynamic)
      .bindOwned<Engine, void(const SQChar*)>(u"objectLoadCollMap", objectLoadCollMap)
      .bindOwned<Engine, void(bool)>(u"objectSetCollMapEnable", objectSetCollMapEnable);
}

void registerControlNatives(ScriptObject& environment) {
  environment.bindOwned<Engine, void(int32_t)>(u"ctrlClear", ctrlClear)
      .bindOwned<Engine, ScriptObject(int32_t, int32_t)>(u"ctrlGetArray", ctrlGetArray)
      .bindOwned<Engine, bool(int32_t, int32_t)>(u"ctrlGetEvent", ctrlGetEvent)
      .bindOwned<Engine, void(int32_t, int32_t, bool)>(u"ctrlSetEvent", ctrlSetEvent)
      .bindOwned<Engine, bool(int32_t, int32_t)>(u"ctrlGetStatus", ctrlGetStatus)
      .bindOwned<Engine, void(int32_t, int32_t, bool)>(u"ctrlSetStatus", ctrlSetStatus)
      .bindOwned<Engine, bool(int32_t, int32_t)>(u"ctrlGetIntr", ctrlGetIntr)
      .bindOwned<Engine, void(int32_t, int32_t, bool)>(u"ctrlSetIntr", ctrlSetIntr)
      .bindOwned<Engine, int32_t(const SQChar*, const SQChar*, ScriptObject)>(u"objectCreate", objectCreate);
}

void registerMusicNatives(ScriptObject& environment) {
  // Track numbers are checked inside each native, not at binding.
  environment.bindOwned<Engine, void(int32_t, ScriptObject)>(u"bgmPlay", bgmPlay)
      .bindOwned<Engine, void(int32_t, ScriptObject)>(u"bgmReplay", bgmReplay)
      .bindOwned<Engine, void(int32_t, float)>(u"bgmStop", bgmStop)
      .bindOwned<Engine, void(float)>(u"bgmStopAll", bgmStopAll)
      .bindOwned<Engine, void(int32_t, float, float)>(u"bgmSetVolume", bgmSetVolume)
      .bindOwned<Engine, void(int32_t, const SQChar*, int32_t)>(u"bgmPlaySound", bgmPlaySound);
}

}  // namespace qm
