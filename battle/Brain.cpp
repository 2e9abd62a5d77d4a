/*
 * Implements the computer-driven controller. The constructor interns the brain folder through the
 * engine's script host. start loads that folder's "main" into the brain environment, with the
 * engine as owner and the brain as extra context. Each refresh clears the sixteen values, runs the
 * script, then derives status, event and intr from this frame's and last frame's values. The
 * natives table binds the brain's own reads and ctrlSetValue to the brain, the bullet and stage
 * reads to the engine, and the player reads to the shared bindings.
 */
#include "battle/Brain.h"

#include <algorithm>

#include "battle/BattleEngine.h"
#include "battle/NativeTable.h"
#include "battle/PlayerView.h"
#include "battle/Stage.h"

namespace tv {

namespace {

// Fixed point is 1/1024 of a world unit; world converts values that scripts read.
constexpr float kFixedToWorld = 1.0f / 1024.0f;

float world(int32_t fixed) { return static_cast<float>(fixed) * kFixedToWorld; }

int32_t brainGetLevel(HSQUIRRELVM, ControllerBrain& brain) { return brain.level; }
int32_t brainGetPlayerId(HSQUIRRELVM, ControllerBrain& brain) { return brain.playerId; }

void ctrlSetValue(HSQUIRRELVM, ControllerBrain& brain, int32_t index, float value) {
  // Scripts name the button; one outside the sixteen is ignored.
  if (index < 0 || index >= static_cast<int32_t>(Controller::kButtons)) return;
  brain.value[index] = value;
}

// The result holds "count" and a flat "data" array with four slots per bullet: position, forward,
// speed and distance. For example, a count of 2 gives 8 slots, with the second bullet at indices 4
// to 7. Without a bullet manager, or for an id with no player, count is 0 and data is empty.
ScriptObject bulletGetReport(HSQUIRRELVM vm, Engine& engine, int32_t id) {
  BulletReportView entries[kBulletReportSize];
  uint32_t count = 0;
  // The report is capped at kBulletReportSize, so the loop never reads past the local array.
  if (engine.bulletManager != nullptr && engine.player(id) != nullptr)
    count = std::min(bulletReport(*engine.bulletManager, id, entries), kBulletReportSize);
  ScriptObject table = ScriptObject::newTable(vm);
  table.setInt(u"count", static_cast<int32_t>(count));
  ScriptObject data = ScriptObject::newArray(vm, static_cast<int32_t>(4 * count));
  for (uint32_t i = 0; i < count; ++i) {
    const BulletReportView& e = entries[i];
    const int32_t at = static_cast<int32_t>(4 * i);
    data.setIndex(at, scriptNewVec3(vm, e.position[0], e.position[1], e.position[2]));
    data.setIndex(at + 1, scriptNewVec3(vm, e.forward[0], e.forward[1], e.forward[2]));
    data.setIndexFloat(at + 2, e.speed);
    data.setIndexFloat(at + 3, e.distance);
  }
  table.set(u"data", data);
  return table;
}

// With no stage, the default FixedBox is reported. Values are in world units; for example, a fixed
// max.x of 5120 reads 5.0.
ScriptObject stageGetCollMove(HSQUIRRELVM vm, Engine& engine) {
  const FixedBox box = engine.stage != nullptr ? engine.stage->moveBox : FixedBox{};
  ScriptObject table = ScriptObject::newTable(vm);
  const SQChar* const keys[6] = {u"minX", u"minY", u"minZ", u"maxX", u"maxY", u"maxZ"};
  const int32_t values[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
  for (int i = 0; i < 6; ++i) table.setFloatByKey(ScriptObject::fromString(vm, keys[i]), world(values[i]));
  return table;
}

}  // namespace

// The folder is interned only when both the engine and its script host exist; otherwise directory
// stays null.
ControllerBrain::ControllerBrain(Engine* owner, const char16_t* brainName, int32_t brainLevel, int32_t player,
                                 uint32_t historyKind)
    : Controller(historyKind),
      engine(owner),
      directory(owner != nullptr && owner->scriptHost != nullptr ? owner->scriptHost->internDir(brainName)
                                                                 : nullptr),
      level(brainLevel),
      playerId(player) {}

ControllerBrain::~ControllerBrain() { ControllerBrain::release(); }

// The guard on engine makes a second call (the destructor after an explicit release) reach only
// Controller::release.
void ControllerBrain::release() {
  if (engine != nullptr) {
    delete script;
    script = nullptr;
    level = 0;
    playerId = Engine::kNoPlayer;
    engine = nullptr;
    directory = nullptr;
  }
  Controller::release();
}

// The previous states are cleared, so the first refresh after a start treats every held button as
// newly pressed. Without an engine no script is made.
void ControllerBrain::start() {
  delete script;
  script = nullptr;
  for (uint32_t i = 0; i < kButtons; ++i) {
    previousStatus[i] = 0;
    previousValue[i] = 0.0f;
  }
  if (engine == nullptr) return;
  script = new ScriptThread(engine->scriptHost, engine->brainEnvironment());
  script->loadIn(directory, u"main", engine, this);
}

void ControllerBrain::refresh() {
  // On this path status, event and intr keep last frame's values.
  if (engine == nullptr || !engine->taskEnabled) {
    recordHistory();
    return;
  }
  // The values are reset before the script runs, so a button the script leaves unset this frame
  // reads released.
  for (float& v : value) v = 0.0f;
  if (script != nullptr) script->work();
  for (uint32_t i = 0; i < kButtons; ++i) {
    const float a = value[i];
    // For example, 0.6 after 0.0 gives status 1 and event 1; 0.7 on the next frame keeps status 1
    // and drops event to 0.
    if (a >= 0.5f) {
      status[i] = 1;
      event[i] = previousStatus[i] == 0 ? 1 : 0;
    } else {
      status[i] = 0;
      event[i] = 0;
    }
    // A full stroke from released within one frame.
    intr[i] = previousValue[i] < 0.01f && a > 0.99f ? 1 : 0;
    previousStatus[i] = status[i];
    previousValue[i] = a;
  }
  recordHistory();
}

namespace {

using B = ControllerBrain;

// extraNative hands the native the brain (the script's extra context), ownedNative hands it the
// engine (the thread's owner), and sharedNative uses the common player bindings. brainNativeNames
// reports this order.
constexpr NativeEntry kBrainNatives[] = {
    {u"brainGetLevel", extraNative<B, int32_t(), brainGetLevel>},
    {u"brainGetPlayerId", extraNative<B, int32_t(), brainGetPlayerId>},
    {u"ctrlSetValue", extraNative<B, void(int32_t, float), ctrlSetValue>},
    {u"playerGetName", sharedNative<bindPlayerGetName>},
    {u"playerGetParameterValue", sharedNative<bindPlayerGetParameterValue>},
    {u"playerGetCollMove", sharedNative<bindPlayerGetCollMove>},
    {u"playerGetPos", sharedNative<bindPlayerGetPos>},
    {u"playerGetRot", sharedNative<bindPlayerGetRot>},
    {u"playerGetDamageTarget", sharedNative<bindPlayerGetDamageTarget>},
    {u"bulletGetReport", ownedNative<Engine, ScriptObject(int32_t), bulletGetReport>},
    {u"stageGetCollMove", ownedNative<Engine, ScriptObject(), stageGetCollMove>},
};

}  // namespace

void registerBrainNatives(ScriptObject& environment) { bindNatives(environment, kBrainNatives); }

std::vector<const char16_t*> brainNativeNames() { return nativeNames(kBrainNatives); }

}  // namespace tv
