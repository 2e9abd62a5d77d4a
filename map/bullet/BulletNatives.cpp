/*
 * Script-callable bullet functions: each checks that the engine has a bullet manager, reads the
 * script's table into the manager's own argument types and hands the work on. When the manager is
 * absent they give back 0, false or the script's null. bulletAdd builds a BulletLaunch from
 * position, an axis-angle rotation in degrees, owner and target context ids and launch options,
 * then queues it through addRequest. An unknown motion handle is raised as a script error.
 * registerBulletNatives binds all eight functions into an environment under their script names,
 * each receiving the Engine.
 */
#include "map/bullet/BulletNatives.h"

#include <cmath>

#include "framework/log/velLog.h"
#include "map/MapEngine.h"
#include "map/bullet/BulletManager.h"
#include "script/ScriptBind.h"
#include "script/ScriptHost.h"

namespace qm {

namespace {

// Degrees to radians, pi / 180.
constexpr float kDegrees = 0.017453292f;

// A string value copied out of the VM; "" for any other type.
std::u16string stringOf(const ScriptObject& value) {
  tv::BulletTableBudget budget;
  return tv::bulletStringOf(value, budget);
}

// Gives false and leaves out untouched when the key is missing or not a vector, so callers keep
// the defaults already in out.
bool readVec3(const ScriptObject& table, const ScriptObject& key, float out[3]) {
  ScriptObject value = table.getByKey(key);
  const float* v = value.isNull() ? nullptr : scriptVec3Of(value);
  if (v == nullptr) return false;
  for (int i = 0; i < 3; ++i) out[i] = v[i];
  return true;
}

// The object a script names by base id (0: the calling script's own context), or none. An id naming
// no live context is warned about once.
Object* objectNamed(Engine& e, int32_t id, bool zeroIsCaller) {
  // With no manager or no object list, no id can name an object.
  if (e.bullets == nullptr || e.bullets->objects() == nullptr) return nullptr;
  // Owners pass true, so 0 names the calling script's object; targets pass false, so 0 means no
  // target.
  if (id == 0 && !zeroIsCaller) return nullptr;
  ScriptContext* context = e.findContext(id);
  if (context == nullptr) {
    // Id 0 never warns: a missing caller context is not a stale id.
    if (id != 0) e.bullets->warnOnce(BulletManager::kWarnStaleObject, "bulletAdd", id);
    return nullptr;
  }
  return e.bullets->objects()->objectOf(context);
}

int32_t bulletDefineType(HSQUIRRELVM vm, Engine& e, ScriptObject table) {
  if (e.bullets == nullptr) return 0;
  BulletTypeTable read;
  read.baseDir = stringOf(table.get(u"baseDir"));
  read.geometryName = stringOf(table.get(u"geometryName"));
  read.notifies = table.get(u"notifies");
  read.count = table.getInt(u"count");
  ScriptContext* caller = callingContextOf(vm);
  // A null caller directory together with an empty baseDir leaves the type without a script
  // directory to resolve against.
  return e.bullets->defineType(read, caller != nullptr ? caller->dir : nullptr)->handle;
}

void bulletShareType(HSQUIRRELVM, Engine& e, int32_t handle) {
  if (e.bullets == nullptr) return;
  BulletType* type = e.bullets->findType(handle);
  if (type == nullptr) {
    scriptError(u"[%ls] Script Error: invalid bullet type(%d)", handle);
    return;
  }
  // Sharing makes another `count` bullets for a type that already exists.
  e.bullets->makeBullets(*type);
}

int32_t bulletDefineMotion(HSQUIRRELVM, Engine& e, ScriptObject table) {
  return e.bullets != nullptr ? e.bullets->defineMotion(table) : 0;
}

int32_t bulletDefineDynamic(HSQUIRRELVM, Engine& e, ScriptObject table) {
  if (e.bullets == nullptr) return 0;
  AttackDynamic* dynamic = e.bullets->defineDynamic(table);
  // 0 stands for failure, since every real handle is non-zero.
  return dynamic != nullptr ? dynamic->handle : 0;
}

bool bulletAdd(HSQUIRRELVM, Engine& e, int32_t handle, ScriptObject table) {
  // The table is read through the engine's pre-made key objects, so nothing can be read without
  // them.
  if (e.bullets == nullptr || !e.scriptKeys) return false;
  BulletManager& manager = *e.bullets;
  BulletMotion* motion = manager.findMotion(handle);
  if (motion == nullptr) {
    scriptError(u"[%ls] Script Error: invalid bullet motion(%d)", handle);
    return false;
  }
  const ScriptKeys& k = *e.scriptKeys;
  BulletLaunch launch;
  readVec3(table, k[ScriptKeys::kPos], launch.position);
  float axis[3];
  // Rotation is set only when an axis is given; otherwise the launch keeps its identity
  // quaternion. Example: axis (0, 2, 0) at 90 degrees is normalised to (0, 1, 0), h is about
  // 0.785, and the rotation becomes (0, 0.7071, 0, 0.7071).
  if (readVec3(table, k[ScriptKeys::kRotAxis], axis)) {
    const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (length > 0.0f) {
      for (float& c : axis) c /= length;
    }
    const float h = table.getFloatByKey(k[ScriptKeys::kRotAngle], 0.0f) * kDegrees * 0.5f;
    const float s = std::sin(h);
    launch.rotation[0] = axis[0] * s;
    launch.rotation[1] = axis[1] * s;
    launch.rotation[2] = axis[2] * s;
    launch.rotation[3] = std::cos(h);
  }
  launch.owner = objectNamed(e, table.getIntByKey(k[ScriptKeys::kOwner], 0), true);
  // ownerTrack chooses follow instead of relative placement; the two modes never combine.
  launch.mode =
      table.getBoolByKey(k[ScriptKeys::kOwnerTrack]) ? BulletRequest::kFollow : BulletRequest::kRelative;
  if (table.getBoolByKey(k[ScriptKeys::kTargetOffsetFix])) launch.mode |= BulletRequest::kOffsetFixed;
  // Only the attack classes: bits 24 and 25 would make the volume answer the walkers' body queries.
  launch.attackMask = static_cast<int32_t>(
      static_cast<uint32_t>(table.getIntByKey(k[ScriptKeys::kCollAttackMask], 0)) & AttackRecord::kMaskBits);
  // The default is 360 degrees, a whole turn, the same limit BulletLaunch starts with.
  launch.trackLimit = tv::toFixed(table.getFloatByKey(k[ScriptKeys::kTrackRotLimit], 360.0f) * kDegrees);
  launch.target = objectNamed(e, table.getIntByKey(k[ScriptKeys::kTarget], 0), false);
  readVec3(table, k[ScriptKeys::kTargetOffset], launch.targetOffset);
  launch.lockonBias = table.getFloatByKey(k[ScriptKeys::kLockonBias], 1.0f);
  launch.timeout = table.getIntByKey(k[ScriptKeys::kTimeout], -1);
  // The owner's heading is taken now, at request time, not when the request is served.
  launch.ownerHeading = launch.owner != nullptr ? manager.objects()->trackHeading(*launch.owner) : 0;
  return manager.addRequest(*motion, launch);
}

// Always 0.
int32_t bulletGetTaskCount(HSQUIRRELVM, Engine&) { return 0; }

void bulletRemoveAll(HSQUIRRELVM, Engine& e, bool keepHistory) {
  if (e.bullets != nullptr) e.bullets->removeAll(keepHistory);
}

ScriptObject bulletGetRemoveHistory(HSQUIRRELVM vm, Engine& e) {
  if (e.bullets == nullptr) return ScriptObject::null(vm);
  ScriptObject history = e.bullets->history();
  // A history that was never made has no VM and goes back to the script as null.
  return history.getVM() != nullptr ? history : ScriptObject::null(vm);
}

}  // namespace

void registerBulletNatives(ScriptObject& environment) {
  environment.bindOwned<Engine, int32_t(ScriptObject)>(u"bulletDefineType", bulletDefineType)
      .bindOwned<Engine, void(int32_t)>(u"bulletShareType", bulletShareType)
      .bindOwned<Engine, int32_t(ScriptObject)>(u"bulletDefineMotion", bulletDefineMotion)
      .bindOwned<Engine, int32_t(ScriptObject)>(u"bulletDefineDynamic", bulletDefineDynamic)
      .bindOwned<Engine, bool(int32_t, ScriptObject)>(u"bulletAdd", bulletAdd)
      .bindOwned<Engine, int32_t()>(u"bulletGetTaskCount", bulletGetTaskCount)
      .bindOwned<Engine, void(bool)>(u"bulletRemoveAll", bulletRemoveAll)
      .bindOwned<Engine, ScriptObject()>(u"bulletGetRemoveHistory", bulletGetRemoveHistory);
}

}  // namespace qm
