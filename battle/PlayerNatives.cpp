/*
 * Script natives that act on one fighter: each receives the VM and the Player it is bound to
 * through bindExtra, turns script values (world-unit floats, degrees, tables, raw handles) into
 * the player's fixed-point and angle units, and then works on the player, its controller, its
 * engine or the engine's bullet manager. Handles the script passes back are looked up again in the
 * player's own geometry list before use. Missing players, managers, parameters, buttons or
 * definitions give 0, null, false or no change rather than a failure. registerPlayerNatives,
 * playerNativeCount and playerNativeName all read the one kNatives table, so its order is both the
 * binding order and the index order.
 */
#include "battle/PlayerNatives.h"

#include <cmath>
#include <utility>
#include <vector>

#include "app/Controller.h"
#include "battle/Attack.h"
#include "battle/BattleEngine.h"
#include "battle/NotifyDefine.h"
#include "battle/Parameter.h"
#include "battle/Player.h"
#include "battle/PlayerView.h"
#include "battle/bullet/Bullet.h"
#include "battle/bullet/BulletDefine.h"
#include "battle/bullet/BulletManager.h"
#include "bulletmotion/BulletMotionText.h"
#include "bulletmotion/BulletTableRead.h"
#include "render3d/core/TvMath.h"
#include "script/ScriptHost.h"

namespace tv {

namespace {

using I = int32_t;
using F = float;
using B = bool;
using O = ScriptObject;
using S = const SQChar*;
using P = void*;
using V = HSQUIRRELVM;

// Inverse of the header's 1/1024 fixed-point scale.
constexpr float kFixedToWorld = 1.0f / 1024.0f;
// Pi over 180.
constexpr float kDegreesToRadians = 0.017453292f;

// For example, 2048 becomes 2.0 and -512 becomes -0.5.
float world(int32_t fixed) { return static_cast<float>(fixed) * kFixedToWorld; }

// Positions go back to scripts as Vec3 values in world units, never as raw fixed-point numbers.
O worldVec3(V vm, const FixedVec3& v) { return scriptNewVec3(vm, world(v.x), world(v.y), world(v.z)); }

// Degrees from a script as stored angle units (not yet wrapped).
int32_t degreesToUnits(float degrees) { return toFixed(degrees * kDegreesToRadians); }

// The components of a Vec3 argument; false (after the binding's logged error) when it is none.
bool vec3Arg(const O& value, FixedVec3& out) {
  // A null here means the argument held no Vec3, so out is left untouched.
  const float* v = scriptVec3Of(value);
  if (v == nullptr) return false;
  // FixedVec3::set takes the world-unit floats; every Vec3 argument goes through this one
  // conversion.
  out.set(v[0], v[1], v[2]);
  return true;
}

// A table slot that holds something (absent and null are the same to the readers below).
bool present(const O& table, const SQChar* key) {
  // Any value that is not a table, null included, reads as having no slots, so each optional table
  // argument may be omitted.
  if (table.getType() != OT_TABLE) return false;
  return !table.get(key).isNull();
}

int32_t tableInt(const O& table, const SQChar* key, int32_t fallback) {
  // Without a VM no key string can be built, so the fallback is returned before any lookup.
  if (table.getVM() == nullptr) return fallback;
  return table.getIntByKey(O::fromString(table.getVM(), key), fallback);
}

// A Vec3 slot as floats; the fallback when the slot is absent (or, after the logged error, no Vec3).
void tableVec3(const O& table, const SQChar* key, const float fallback[3], float out[3]) {
  // The fallback is copied first, so out is complete on every early return.
  for (int i = 0; i < 3; ++i) out[i] = fallback[i];
  if (!present(table, key)) return;
  const float* v = scriptVec3Of(table.get(key));
  if (v == nullptr) return;
  for (int i = 0; i < 3; ++i) out[i] = v[i];
}

// ---- handles the player gave out ----

Geometry* ownGeometry(Player& p, void* handle) {
  // A null handle is refused before the search, so scripts get null or 0 for it and not a match.
  if (handle == nullptr) return nullptr;
  // A pointer from the script is used only when it equals one of this player's own geometries. A
  // pointer from another player, or from a geometry already cleared, finds nothing and is never
  // dereferenced.
  for (const std::unique_ptr<Geometry>& g : p.geometries) {
    if (g.get() == handle) return g.get();
  }
  return nullptr;
}

// Searches every animation of every owned geometry. The std::list in Geometry keeps these
// addresses fixed while animations are added, so a pointer handed out earlier still compares
// equal.
Animation* ownAnimation(Player& p, void* handle) {
  if (handle == nullptr) return nullptr;
  for (const std::unique_ptr<Geometry>& g : p.geometries) {
    for (Animation& a : g->animations) {
      if (&a == handle) return &a;
    }
  }
  return nullptr;
}

Player* otherPlayer(const Player& p, int32_t id) {
  // A player without an engine has no opponents; an id the engine does not know is decided by
  // Engine::player.
  return p.engine != nullptr ? p.engine->player(id) : nullptr;
}

BulletManager* bulletsOf(const Player& p) { return p.engine != nullptr ? p.engine->bulletManager : nullptr; }

// ---- identity, models, animation, effects and drawing ----

I playerGetId(V, Player& p) { return p.id; }

// A null name loads the empty name rather than passing null on to loadGeometry.
P playerLoadGeometry(V, Player& p, S name) { return p.loadGeometry(name != nullptr ? name : u""); }

P playerGetAnimation(V, Player& p, P geometry, S name) {
  Geometry* g = ownGeometry(p, geometry);
  if (g == nullptr) return nullptr;
  // findAnimation falls back to the geometry's default, so an unknown name still returns a handle,
  // which may be the empty default.
  return g->findAnimation(name != nullptr ? name : u"");
}

P playerGetAnimationDefault(V, Player& p, P geometry) {
  Geometry* g = ownGeometry(p, geometry);
  return g != nullptr ? g->defaultAnimation : nullptr;
}

O playerGetCurrentAnimation(V vm, Player& p) {
  // No current animation is returned as script null rather than a null user pointer.
  if (p.currentAnimation == nullptr) return O::null(vm);
  return O::fromUserPointer(vm, p.currentAnimation);
}

void playerSetCurrentAnimation(V, Player& p, P animation) {
  // A handle that no owned geometry holds is ignored, so the current animation stays as it was.
  if (Animation* a = ownAnimation(p, animation)) p.setAnimation(a);
}

void playerAddCurrentAnimation(V, Player& p, P animation) {
  if (Animation* a = ownAnimation(p, animation)) p.addAnimation(a);
}

I playerGetAnimationLastFrame(V, Player& p, P animation) {
  const Animation* a = ownAnimation(p, animation);
  // Unknown handles read as frame 0, the same value the empty default gives.
  return a != nullptr ? static_cast<int32_t>(a->lastFrame()) : 0;
}

I playerGetAnimationLoopFrame(V, Player& p, P animation) {
  const Animation* a = ownAnimation(p, animation);
  return a != nullptr ? static_cast<int32_t>(a->loopFrame()) : 0;
}

void playerShowEffect(V, Player& p, I number, O table) {
  // Defaults when the table or a slot is missing: system false, life -1, offset zero, identity
  // rotation and unit scale.
  const bool system = table.getType() == OT_TABLE && table.getBool(u"system");
  const int32_t life = tableInt(table, u"life", -1);
  static constexpr float kZero[3] = {0.0f, 0.0f, 0.0f};
  static constexpr float kOne[3] = {1.0f, 1.0f, 1.0f};
  float pos[3];
  tableVec3(table, u"pos", kZero, pos);
  FixedVec3 offset;
  // The offset is converted to fixed-point here; playEffect decides how it relates to the player.
  offset.set(pos[0], pos[1], pos[2]);
  float rot[4];
  playerEffectRotationOf(table, rot);
  float scale[3];
  tableVec3(table, u"scale", kOne, scale);
  p.playEffect(offset, number, system, life, rot, scale);
}

// The hidden flag is the only thing read; drawnInstance turns it into no instance while it is set.
B playerIsDraw(V, Player& p) { return (p.flags & kObjectHidden) == 0; }

void playerSetDraw(V, Player& p, B draw) {
  // Only the hidden bit changes; the other object flags are kept.
  if (draw) {
    p.flags &= ~kObjectHidden;
  } else {
    p.flags |= kObjectHidden;
  }
}

// ---- parameters ----

I playerGetParameterValue(V, Player& p, I index) {
  // An index outside the table reads as 0, the same as a parameter whose value is 0.
  const Parameter* parameter = p.parameter(index);
  return parameter != nullptr ? parameter->value : 0;
}

void playerSetParameterValue(V, Player& p, I index, I value) {
  // Writes go through Parameter::set, not straight to value, so the parameter's own handling of
  // the new value applies.
  if (Parameter* parameter = p.parameter(index)) parameter->set(value);
}

void playerInitParameterValue(V, Player& p, I index) {
  Parameter* parameter = p.parameter(index);
  // Both the player's parameter and the engine's definition must exist; if either is missing the
  // value is left unchanged.
  const ParameterDefine* define = p.engine != nullptr ? p.engine->playerParameterDefine(index) : nullptr;
  if (parameter != nullptr && define != nullptr) parameter->set(define->initial);
}

void playerSetParameterRange(V, Player& p, I index, I min, I max) {
  // Only the range changes; the current flag is passed back in unchanged.
  if (Parameter* parameter = p.parameter(index)) parameter->define(min, max, parameter->flag);
}

void playerSetParameterFlag(V, Player& p, I index, I flag) {
  if (Parameter* parameter = p.parameter(index)) parameter->flag = flag;
}

void playerSetParameterCondition(V, Player& p, I index, O array, I limit) {
  // Checked before reading the array, so a bad index never reads the script array.
  if (p.parameter(index) == nullptr) return;
  // [index0, factor0, index1, factor1, ...]; an odd last element is ignored. Only arrays and tables
  // hold elements.
  const int32_t size = bulletElementCount(array);
  // For example, five elements give two pairs from elements 0 to 3 and drop element 4; a size of
  // zero or less gives no entries. Missing or unreadable elements read as index 0 and factor 0.0.
  const int32_t pairs = size > 0 ? size / 2 : 0;
  std::vector<std::pair<int32_t, float>> entries;
  entries.reserve(static_cast<size_t>(pairs));
  // Pairs keep the script's order.
  for (int32_t k = 0; k < pairs; ++k) {
    entries.emplace_back(array.getIndexInt(2 * k, 0), array.getIndexFloat(2 * k + 1, 0.0f));
  }
  p.setParameterCondition(index, entries, limit);
}

I otherGetParameterValue(V, Player& p, I id, I index) {
  const Player* other = otherPlayer(p, id);
  // An unknown player id and an unknown index both read as 0.
  const Parameter* parameter = other != nullptr ? other->parameter(index) : nullptr;
  return parameter != nullptr ? parameter->value : 0;
}

// ---- position and movement ----

O playerGetPos(V vm, Player& p) { return worldVec3(vm, p.position); }
// The script value is stored as bits; the header defines kMoveWorldAxes for it.
void playerSetMoveFlags(V, Player& p, I flags) { p.moveFlags = static_cast<uint32_t>(flags); }
I playerGetMoveResult(V, Player& p) { return static_cast<int32_t>(p.moveResult); }
// Lets a script clear or preset the per-axis result bits that the move sets.
void playerSetMoveResult(V, Player& p, I result) { p.moveResult = static_cast<uint32_t>(result); }

// One axis of the motion model: 0 x (side), 1 y (up), 2 z (forward).
int32_t& axisOf(FixedVec3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// Writes all four parts of one axis together, so no stale acceleration or bias from an earlier
// move mode stays on that axis.
void setAxis(Player& p, int axis, int32_t speed, int32_t target, int32_t accel, int32_t bias) {
  axisOf(p.speed, axis) = speed;
  axisOf(p.targetSpeed, axis) = target;
  axisOf(p.acceleration, axis) = accel;
  p.bias[axis] = bias;
}

void playerMove(V, Player& p, O v) {
  FixedVec3 speed;
  // An argument that is not a Vec3 leaves the motion as it was.
  if (vec3Arg(v, speed)) p.setMove(speed.x, speed.y, speed.z);
}

void playerMoveAccel(V, Player& p, O speed, O target, O accel) {
  FixedVec3 s, t, a;
  // All three arguments must be Vec3 values; if any is not, no axis is changed. Accelerated moves
  // reset every bias to kFixedOne.
  if (!vec3Arg(speed, s) || !vec3Arg(target, t) || !vec3Arg(accel, a)) return;
  setAxis(p, 0, s.x, t.x, a.x, kFixedOne);
  setAxis(p, 1, s.y, t.y, a.y, kFixedOne);
  setAxis(p, 2, s.z, t.z, a.z, kFixedOne);
}

void playerMoveBias(V, Player& p, O speed, O target, O bias) {
  FixedVec3 s, t, b;
  // Biased moves set the acceleration of each axis to 0 and take the bias from the third Vec3 in
  // fixed-point.
  if (!vec3Arg(speed, s) || !vec3Arg(target, t) || !vec3Arg(bias, b)) return;
  setAxis(p, 0, s.x, t.x, 0, b.x);
  setAxis(p, 1, s.y, t.y, 0, b.y);
  setAxis(p, 2, s.z, t.z, 0, b.z);
}

void playerMoveStop(V, Player& p) { p.setMove(0, 0, 0); }

template <int Axis>
void moveAxis(V, Player& p, F v) {
  // Speed and target are equal and the acceleration is 0, so the axis moves at a steady speed from
  // now on.
  const int32_t s = toFixed(v);
  setAxis(p, Axis, s, s, 0, kFixedOne);
}
template <int Axis>
void moveAxisAccel(V, Player& p, F speed, F target, F accel) {
  setAxis(p, Axis, toFixed(speed), toFixed(target), toFixed(accel), kFixedOne);
}
template <int Axis>
void moveAxisBias(V, Player& p, F speed, F target, F bias) {
  setAxis(p, Axis, toFixed(speed), toFixed(target), 0, toFixed(bias));
}
template <int Axis>
void moveAxisStop(V, Player& p) {
  // Stops one axis only; the other two keep their motion.
  setAxis(p, Axis, 0, 0, 0, kFixedOne);
}

// ---- rotation, damage and attacks ----

F playerGetRot(V, Player& p) { return angleToDegrees(p.rot); }
// setRot gets the unwrapped value; for example, 90 degrees is 1.5708 radians before toFixed.
void playerSetRot(V, Player& p, F degrees) { p.setRot(degreesToUnits(degrees)); }
F playerGetRotTrack(V, Player& p) { return angleToDegrees(p.rotTrack); }
void playerSetRotTrack(V, Player& p, F degrees) { p.setRotTrack(degreesToUnits(degrees)); }
B playerIsDamageExist(V, Player& p) { return p.damaged; }
F playerGetDamageRot(V, Player& p) { return angleToDegrees(p.damageRot); }

O otherGetDamageTarget(V vm, Player& p, I id) {
  const Player* other = otherPlayer(p, id);
  // An unknown id gives the origin, because a default FixedVec3 is used.
  return worldVec3(vm, other != nullptr ? other->bodyCentre : FixedVec3{});
}

I playerDefineAttack(V vm, Player& p, O table) {
  // A failing read ends the program through the log hook; the record goes with the unwinding.
  NotifyDefine record;
  record.read(table, NotifyKeys(vm), false);
  // The handle returned is the one scripts later pass to playerSetAttackDefine.
  return p.addAttackDefine(record);
}

// 0 means that no attack is current; handles start at 1 in Player.
I playerGetAttackDefine(V, Player& p) { return p.currentAttack != nullptr ? p.currentAttack->handle : 0; }

void playerSetAttackDefine(V, Player& p, I handle) {
  // Handle 0 is taken as clear, never as a lookup.
  if (handle == 0) {
    p.clearAttackDefine();
  } else {
    p.setAttackDefine(handle);  // a handle that names no definition changes nothing
  }
}

void playerClearAttackDefine(V, Player& p) { p.clearAttackDefine(); }

// ---- controller ----

bool buttonOf(const Player& p, int32_t button) {
  // Every controller native checks here first, so a player without a controller, or a button
  // outside 0 to kButtons-1, reads false and writes nothing.
  return p.controller != nullptr && button >= 0 && button < static_cast<int32_t>(Controller::kButtons);
}

void ctrlClear(V, Player& p) {
  Controller* c = p.controller;
  if (c == nullptr) return;
  for (uint32_t i = 0; i < Controller::kButtons; ++i) {
    // Resets the event, status and intr flags and the analogue value of every button in one pass.
    c->event[i] = c->status[i] = c->intr[i] = 0;
    c->value[i] = 0.0f;
  }
}

using CtrlArray = uint8_t (Controller::*)[Controller::kButtons];

// The pointer-to-member template argument picks the array, so one body serves event, status and
// intr.
template <CtrlArray Array>
B ctrlGet(V, Player& p, I button) {
  return buttonOf(p, button) && ((p.controller->*Array)[button] != 0);
}
template <CtrlArray Array>
void ctrlSet(V, Player& p, I button, B on) {
  // Stored as 0 or 1 whatever the boolean's representation.
  if (buttonOf(p, button)) (p.controller->*Array)[button] = on ? 1 : 0;
}

// ---- bullets and quiescence ----

I bulletDefineType(V vm, Player& p, O table) {
  BulletManager* manager = bulletsOf(p);
  // Without a manager, 0 is returned as the type handle.
  return manager != nullptr ? manager->defineType(table, BulletKeys(vm), p) : 0;
}

I bulletDefineMotion(V vm, Player& p, O table) {
  BulletManager* manager = bulletsOf(p);
  return manager != nullptr ? manager->defineMotion(table, BulletKeys(vm)) : 0;
}

B bulletCanAdd(V, Player& p, I motion) {
  BulletManager* manager = bulletsOf(p);
  const BulletMotion* m = manager != nullptr ? manager->findMotion(motion) : nullptr;
  // The manager is non-null whenever m is, so canRequest is reached only with a manager.
  return m != nullptr && manager->canRequest(*m);
}

B bulletAdd(V, Player& p, I motion, O table) {
  BulletManager* manager = bulletsOf(p);
  BulletMotion* m = manager != nullptr ? manager->findMotion(motion) : nullptr;
  // An unknown motion, or no manager, requests nothing and returns false.
  if (m == nullptr) return false;
  static constexpr float kZero[3] = {0.0f, 0.0f, 0.0f};
  float v[3];
  tableVec3(table, u"pos", kZero, v);
  FixedVec3 position;
  position.set(v[0], v[1], v[2]);

  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  // A rotation is built only when both rotAxis and rotAngle are present; otherwise the identity is
  // kept.
  if (present(table, u"rotAxis") && present(table, u"rotAngle")) {
    float axis[3];
    tableVec3(table, u"rotAxis", kZero, axis);
    const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // A zero-length axis is left as it is, which with any angle gives the quaternion (0, 0, 0, cos
    // h).
    if (length > 0.0f) {
      for (float& c : axis) c /= length;
    }
    // Half the angle in radians: for example, rotAxis (0, 2, 0) and rotAngle 90 give h 0.7854 and
    // rotation (0, 0.7071, 0, 0.7071).
    const float h = table.getFloat(u"rotAngle", 0.0f) * kDegreesToRadians * 0.5f;
    const float s = std::sin(h);
    rotation[0] = axis[0] * s;
    rotation[1] = axis[1] * s;
    rotation[2] = axis[2] * s;
    rotation[3] = std::cos(h);
  }

  Object* target = nullptr;
  if (present(table, u"target")) {
    // Only players 0 and 1 that exist are aimed at; an unlinked one has no self.
    const Player* aimed = otherPlayer(p, tableInt(table, u"target", -1));
    // The bullet aims at the player's self object and not at the Player itself.
    if (aimed != nullptr) target = aimed->self;
  }

  // A missing targetOffset reuses v after the zero fallback has been copied into it, so it never
  // keeps the position values.
  tableVec3(table, u"targetOffset", kZero, v);
  FixedVec3 targetOffset;
  targetOffset.set(v[0], v[1], v[2]);

  const bool track = table.getType() == OT_TABLE && table.getBool(u"playerTrack");
  // playerTrack picks the bound request mode; without it the request is relative.
  const int32_t mode = track ? kBulletRequestBound : kBulletRequestRelative;
  // lockonBias defaults to 1.0 when the table or the slot is missing.
  const float bias = table.getType() == OT_TABLE ? table.getFloat(u"lockonBias", 1.0f) : 1.0f;
  return manager->request(m, mode, position, rotation, target, targetOffset, bias);
}

void systemRequestQuiescenceMode(V, Player& p, I frames) {
  if (p.engine == nullptr) return;
  // Only the request is recorded, as owner and frame count; a later request from either player
  // replaces an earlier one.
  p.engine->quiescenceRequestOwner = p.id;
  p.engine->quiescenceRequestCount = frames;
}

// Compares against the engine's current owner, not against the pending request, so it stays false
// until the engine takes the request over.
B systemIsQuiesceneceOwner(V, Player& p) { return p.engine != nullptr && p.engine->quiescenceOwner == p.id; }

// ---- the table of natives, in registration order ----

struct NativeEntry {
  // The name under which the script sees the native; playerNativeName returns it.
  const SQChar* name;
  void (*bind)(O& environment, const SQChar* name);
};

// One instantiation per native fixes its script signature and handler at compile time, so the
// table can hold a plain function pointer.
template <typename Sig, auto Handler>
void bindNative(O& environment, const SQChar* name) {
  environment.bindExtra<Player, Sig>(name, Handler);
}

constexpr int kSide = 0, kUp = 1, kForward = 2;
constexpr CtrlArray kEvent = &Controller::event;
constexpr CtrlArray kStatus = &Controller::status;
constexpr CtrlArray kIntr = &Controller::intr;

// Order matters: registration walks this array and playerNativeName indexes it, so moving an entry
// changes which name an index returns.
constexpr NativeEntry kNatives[] = {
    // identity, models, animation, effects and drawing
    {u"playerGetId", bindNative<I(), playerGetId>},
    {u"playerLoadGeometry", bindNative<P(S), playerLoadGeometry>},
    {u"playerGetAnimation", bindNative<P(P, S), playerGetAnimation>},
    {u"playerGetAnimationDefault", bindNative<P(P), playerGetAnimationDefault>},
    {u"playerGetCurrentAnimation", bindNative<O(), playerGetCurrentAnimation>},
    {u"playerSetCurrentAnimation", bindNative<void(P), playerSetCurrentAnimation>},
    {u"playerAddCurrentAnimation", bindNative<void(P), playerAddCurrentAnimation>},
    {u"playerGetAnimationLastFrame", bindNative<I(P), playerGetAnimationLastFrame>},
    {u"playerGetAnimationLoopFrame", bindNative<I(P), playerGetAnimationLoopFrame>},
    {u"playerShowEffect", bindNative<void(I, O), playerShowEffect>},
    {u"playerIsDraw", bindNative<B(), playerIsDraw>},
    {u"playerSetDraw", bindNative<void(B), playerSetDraw>},
    // parameters
    {u"playerGetParameterValue", bindNative<I(I), playerGetParameterValue>},
    {u"playerSetParameterValue", bindNative<void(I, I), playerSetParameterValue>},
    {u"playerInitParameterValue", bindNative<void(I), playerInitParameterValue>},
    {u"playerSetParameterRange", bindNative<void(I, I, I), playerSetParameterRange>},
    {u"playerSetParameterFlag", bindNative<void(I, I), playerSetParameterFlag>},
    {u"otherGetParameterValue", bindNative<I(I, I), otherGetParameterValue>},
    // position and movement
    {u"playerGetPos", bindNative<O(), playerGetPos>},
    {u"playerSetMoveFlags", bindNative<void(I), playerSetMoveFlags>},
    {u"playerGetMoveResult", bindNative<I(), playerGetMoveResult>},
    {u"playerSetMoveResult", bindNative<void(I), playerSetMoveResult>},
    {u"playerMove", bindNative<void(O), playerMove>},
    {u"playerMoveAccel", bindNative<void(O, O, O), playerMoveAccel>},
    {u"playerMoveBias", bindNative<void(O, O, O), playerMoveBias>},
    {u"playerMoveStop", bindNative<void(), playerMoveStop>},
    {u"playerMoveForward", bindNative<void(F), moveAxis<kForward>>},
    {u"playerMoveForwardAccel", bindNative<void(F, F, F), moveAxisAccel<kForward>>},
    {u"playerMoveForwardBias", bindNative<void(F, F, F), moveAxisBias<kForward>>},
    {u"playerMoveForwardStop", bindNative<void(), moveAxisStop<kForward>>},
    {u"playerMoveSide", bindNative<void(F), moveAxis<kSide>>},
    {u"playerMoveSideAccel", bindNative<void(F, F, F), moveAxisAccel<kSide>>},
    {u"playerMoveSideBias", bindNative<void(F, F, F), moveAxisBias<kSide>>},
    {u"playerMoveSideStop", bindNative<void(), moveAxisStop<kSide>>},
    {u"playerMoveUp", bindNative<void(F), moveAxis<kUp>>},
    {u"playerMoveUpAccel", bindNative<void(F, F, F), moveAxisAccel<kUp>>},
    {u"playerMoveUpBias", bindNative<void(F, F, F), moveAxisBias<kUp>>},
    {u"playerMoveUpStop", bindNative<void(), moveAxisStop<kUp>>},
    // rotation, damage and attacks
    {u"playerGetRot", bindNative<F(), playerGetRot>},
    {u"playerSetRot", bindNative<void(F), playerSetRot>},
    {u"playerGetRotTrack", bindNative<F(), playerGetRotTrack>},
    {u"playerSetRotTrack", bindNative<void(F), playerSetRotTrack>},
    {u"playerIsDamageExist", bindNative<B(), playerIsDamageExist>},
    {u"playerGetDamageRot", bindNative<F(), playerGetDamageRot>},
    {u"otherGetDamageTarget", bindNative<O(I), otherGetDamageTarget>},
    {u"playerDefineAttack", bindNative<I(O), playerDefineAttack>},
    {u"playerGetAttackDefine", bindNative<I(), playerGetAttackDefine>},
    {u"playerSetAttackDefine", bindNative<void(I), playerSetAttackDefine>},
    {u"playerClearAttackDefine", bindNative<void(), playerClearAttackDefine>},
    // controller
    {u"ctrlClear", bindNative<void(), ctrlClear>},
    {u"ctrlGetEvent", bindNative<B(I), ctrlGet<kEvent>>},
    {u"ctrlSetEvent", bindNative<void(I, B), ctrlSet<kEvent>>},
    {u"ctrlGetStatus", bindNative<B(I), ctrlGet<kStatus>>},
    {u"ctrlSetStatus", bindNative<void(I, B), ctrlSet<kStatus>>},
    {u"ctrlGetIntr", bindNative<B(I), ctrlGet<kIntr>>},
    {u"ctrlSetIntr", bindNative<void(I, B), ctrlSet<kIntr>>},
    // bullets and quiescence
    {u"bulletDefineType", bindNative<I(O), bulletDefineType>},
    {u"bulletDefineMotion", bindNative<I(O), bulletDefineMotion>},
    {u"bulletCanAdd", bindNative<B(I), bulletCanAdd>},
    {u"systemRequestQuiescenceMode", bindNative<void(I), systemRequestQuiescenceMode>},
    {u"systemIsQuiesceneceOwner", bindNative<B(), systemIsQuiesceneceOwner>},
    // each by a registration of its own
    {u"playerSetParameterCondition", bindNative<void(I, O, I), playerSetParameterCondition>},
    {u"bulletAdd", bindNative<B(I, O), bulletAdd>},
};

constexpr uint32_t kNativeCount = sizeof(kNatives) / sizeof(kNatives[0]);
// Fails the build when an entry is added or removed without updating the count.
static_assert(kNativeCount == 63);

}  // namespace

// Turns a rotation string into a quaternion: the text is read into an axis and an angle, the axis
// is normalised, and sine and cosine of half the angle give the parts.
void playerEffectRotation(const char16_t* text, bool normalise, float out[4]) {
  float axis[3];
  float angle = 0.0f;
  bulletReadRotationFactor(text != nullptr ? text : u"", axis, &angle);
  // A non-finite angle becomes 0, which gives the identity (0, 0, 0, 1) for any axis.
  if (!std::isfinite(angle)) angle = 0.0f;
  if (normalise) {
    // The rots path uses vec3Normalize; the single rot path uses the guarded division below, which
    // leaves a zero axis at zero.
    vec3Normalize(axis, axis);
  } else {
    const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (length > 0.0f) {
      for (float& c : axis) c /= length;
    }
  }
  const float s = std::sin(angle / 2.0f);
  out[0] = axis[0] * s;
  out[1] = axis[1] * s;
  out[2] = axis[2] * s;
  out[3] = std::cos(angle / 2.0f);
}

void playerEffectRotationOf(const ScriptObject& table, float out[4]) {
  // Starts as the identity, so a non-table, or a table with neither key, gives no rotation.
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
  // rot takes precedence: when it is present, rots is not read at all.
  if (present(table, u"rot")) {
    playerEffectRotation(table.getString(u"rot"), false, out);
  } else if (present(table, u"rots")) {
    const O list = table.get(u"rots");
    const int32_t n = bulletElementCount(list);
    for (int32_t i = 0; i < n; ++i) {
      float q[4];
      playerEffectRotation(list.getIndexString(i), true, q);
      // Each step right-multiplies, so the result is first times second and so on; because
      // quaternion products do not commute, the order of the list matters.
      quatMultiply(out, out, q);
    }
  }
}

void registerPlayerNatives(ScriptObject& environment) {
  // Each entry calls its own bindNative instantiation with its name, in table order.
  for (const NativeEntry& entry : kNatives) entry.bind(environment, entry.name);
}

uint32_t playerNativeCount() { return kNativeCount; }

const char16_t* playerNativeName(uint32_t index) {
  // An index at or past the count returns null instead of reading past the table.
  return index < kNativeCount ? kNatives[index].name : nullptr;
}

}  // namespace tv
