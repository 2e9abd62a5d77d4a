/*
 * Script natives that read one fighter by script id. Each one looks the player up through
 * Engine::player and answers a neutral value when the id names nobody. Positions and bounds are
 * fixed point at 1024 per world unit and are turned into world floats before scripts see them. The
 * bind functions register each native with the battle engine as its owner, so every environment
 * that offers a native shares the same definition.
 */
#include "battle/PlayerView.h"

#include "app/Controller.h"
#include "battle/BattleEngine.h"
#include "battle/Parameter.h"
#include "script/ScriptHost.h"

namespace tv {

namespace {

constexpr float kFixedToWorld = 1.0f / 1024.0f;

// Fixed point to world units: 1536 becomes 1.5 and -512 becomes -0.5.
float world(int32_t fixed) { return static_cast<float>(fixed) * kFixedToWorld; }

ScriptObject worldVec3(HSQUIRRELVM vm, const FixedVec3& v) {
  return scriptNewVec3(vm, world(v.x), world(v.y), world(v.z));
}

// A missing player and a player without a directory name both give the empty string, so scripts
// never receive null.
const SQChar* playerGetName(HSQUIRRELVM, Engine& engine, int32_t id) {
  const Player* player = engine.player(id);
  if (player == nullptr) return u"";
  const char16_t* name = playerDirectory(*player);
  return name != nullptr ? name : u"";
}

// A valid id with an index outside the player's table gives 0, the same as an unknown id.
int32_t playerGetParameterValue(HSQUIRRELVM, Engine& engine, int32_t id, int32_t index) {
  const Player* player = engine.player(id);
  const Parameter* parameter = player != nullptr ? playerParameter(*player, index) : nullptr;
  return parameter != nullptr ? parameter->value : 0;
}

// A missing player uses a default PlayerBody, so the table still has all three keys, each 0.0.
ScriptObject playerGetCollMove(HSQUIRRELVM vm, Engine& engine, int32_t id) {
  const Player* player = engine.player(id);
  const PlayerBody body = player != nullptr ? playerBody(*player) : PlayerBody{};
  ScriptObject table = ScriptObject::newTable(vm);
  table.setFloatByKey(ScriptObject::fromString(vm, u"radius"), world(body.radius));
  table.setFloatByKey(ScriptObject::fromString(vm, u"top"), world(body.top));
  table.setFloatByKey(ScriptObject::fromString(vm, u"bottom"), world(body.bottom));
  return table;
}

ScriptObject playerGetPos(HSQUIRRELVM vm, Engine& engine, int32_t id) {
  const Player* player = engine.player(id);
  return worldVec3(vm, player != nullptr ? playerPosition(*player) : FixedVec3{});
}

// The facing goes through angleToDegrees, so 3217 angle units, the half turn Stage uses as a
// default, read as about 180.0.
float playerGetRot(HSQUIRRELVM, Engine& engine, int32_t id) {
  const Player* player = engine.player(id);
  return player != nullptr ? angleToDegrees(playerRotation(*player)) : 0.0f;
}

// This is the body centre, not the position; an unknown id gives a zero vector.
ScriptObject playerGetDamageTarget(HSQUIRRELVM vm, Engine& engine, int32_t id) {
  const Player* player = engine.player(id);
  return worldVec3(vm, player != nullptr ? playerBodyCentre(*player) : FixedVec3{});
}

// Null when the id names no player or the player has no controller. The two controller natives
// rely on this single check.
Controller* controllerOf(const Engine& engine, int32_t id) {
  const Player* player = engine.player(id);
  return player != nullptr ? playerController(*player) : nullptr;
}

// True only for a controller of kind 2; a missing controller reads as false.
bool ctrlIsDevice(HSQUIRRELVM, Engine& engine, int32_t id) {
  Controller* controller = controllerOf(engine, id);
  return controller != nullptr && controller->getKind() == 2;
}

// A button outside 0 ... kButtons - 1 reads as false rather than indexing the event array.
bool ctrlGetEvent(HSQUIRRELVM, Engine& engine, int32_t id, int32_t button) {
  Controller* controller = controllerOf(engine, id);
  if (controller == nullptr || button < 0 || button >= static_cast<int32_t>(Controller::kButtons))
    return false;
  return controller->event[button] != 0;
}

}  // namespace

// Scripts always see single-precision degrees from this one factor, with no wrapping; negative
// units give negative degrees.
float angleToDegrees(int32_t units) { return static_cast<float>(units) * 0.05595291f; }

void bindPlayerGetName(ScriptObject& environment) {
  // bindOwned ties the native to the Engine owner type, so the engine must be the calling thread's
  // owner.
  environment.bindOwned<Engine, const SQChar*(int32_t)>(u"playerGetName", playerGetName);
}
void bindPlayerGetParameterValue(ScriptObject& environment) {
  environment.bindOwned<Engine, int32_t(int32_t, int32_t)>(u"playerGetParameterValue",
                                                           playerGetParameterValue);
}
void bindPlayerGetCollMove(ScriptObject& environment) {
  environment.bindOwned<Engine, ScriptObject(int32_t)>(u"playerGetCollMove", playerGetCollMove);
}
void bindPlayerGetPos(ScriptObject& environment) {
  environment.bindOwned<Engine, ScriptObject(int32_t)>(u"playerGetPos", playerGetPos);
}
void bindPlayerGetRot(ScriptObject& environment) {
  environment.bindOwned<Engine, float(int32_t)>(u"playerGetRot", playerGetRot);
}
void bindCtrlIsDevice(ScriptObject& environment) {
  environment.bindOwned<Engine, bool(int32_t)>(u"ctrlIsDevice", ctrlIsDevice);
}
void bindCtrlGetEvent(ScriptObject& environment) {
  environment.bindOwned<Engine, bool(int32_t, int32_t)>(u"ctrlGetEvent", ctrlGetEvent);
}
void bindPlayerGetDamageTarget(ScriptObject& environment) {
  environment.bindOwned<Engine, ScriptObject(int32_t)>(u"playerGetDamageTarget", playerGetDamageTarget);
}

}  // namespace tv
