// The controller of a computer-driven fighter. Each frame its brain script ("main" of the brain
// folder) sets sixteen analog values through ctrlSetValue; a value of 0.5 or more holds its button.
// Events, status and the quick-stroke flag (intr) follow from this frame's and the last frame's
// values, so players, replays and the "ctrl" natives treat it like any other controller. The brain
// is the extra context of its script's natives.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/Controller.h"
#include "script/ScriptHost.h"

namespace tv {

class Engine;

class ControllerBrain : public Controller, public ScriptOwner {
 public:
  // The brain folder's name is interned by the engine's script host; historyKind as Controller.
  ControllerBrain(Engine* owner, const char16_t* brainName, int32_t brainLevel, int32_t player,
                  uint32_t historyKind);
  ~ControllerBrain() override;

  // Deletes the script and unbinds the brain from its engine, then releases the history.
  void release() override;
  int32_t getKind() override { return 3; }
  // With the engine's task flag off the buttons keep their last states; otherwise the script sets
  // this frame's values and the buttons follow. The frame is recorded either way.
  void refresh() override;

  // (Re)starts the brain script: previous states cleared, "main" loaded (main body, then "init").
  void start();

  Engine* engine;
  const char16_t* directory;
  int32_t level;
  int32_t playerId;
  uint8_t previousStatus[kButtons] = {};
  float previousValue[kButtons] = {};
  ScriptThread* script = nullptr;
};

// The brain environment's natives: brainGetLevel, brainGetPlayerId, ctrlSetValue, the player reads
// (playerGetName, playerGetParameterValue, playerGetCollMove, playerGetPos, playerGetRot,
// playerGetDamageTarget), bulletGetReport and stageGetCollMove.
void registerBrainNatives(ScriptObject& environment);
// Their names, in the order registerBrainNatives binds them.
std::vector<const char16_t*> brainNativeNames();

}  // namespace tv
