// What the engine-switch natives read from their table argument and hand to the next engine when it
// is created: the script directory and the "args" value of the basic and map engines, and the battle
// engine's parameter record. Script tables are untrusted: a missing key or a value of another type
// reads as empty, arrays are read only when present and not null, and at most two elements each.
#pragma once

#include <cstdint>
#include <string>

#include "script/ScriptObject.h"

class ScriptHost;
class System;

namespace tv {

// The battle engine's parameters; all empty on creation.
struct EngineParams {
  static constexpr uint32_t kPlayers = 2;
  static constexpr int32_t kNoSource = -1;

  struct Controller {
    int32_t source = kNoSource;  // player slot of the System's button tracker it reads, or none
    std::u16string brain;        // brain script name; empty: no brain
    int32_t brainLevel = 0;

    bool operator==(const Controller&) const = default;
  };

  std::u16string systemDirectory;
  std::u16string seDirectory;
  std::u16string stageDirectory;
  std::u16string players[kPlayers];
  Controller controllers[kPlayers];
  bool drawTargets[kPlayers] = {};
  std::u16string inputHistorySave;    // replay file to write; empty: none
  std::u16string inputHistoryReplay;  // replay file to play back; empty: none
  std::u16string drawSave;            // frame-dump prefix; empty: no dumps
  uint32_t drawSaveSpan = 0;

  bool operator==(const EngineParams&) const = default;
};

}  // namespace tv

// The basic and map engines' parameters: the script directory, interned by the System's script host,
// and the "args" value, held on the host's main VM (the thread that prepared it may end first).
struct AppEngineArgs {
  const char16_t* directory = nullptr;
  ScriptObject args;
  std::u16string drawSave;  // frame-dump prefix, as the battle engine's; empty: no dumps
  uint32_t drawSaveSpan = 0;
};

// Reads "system", "se", "stage", "players", "controllers", "drawTargets", "inputHistorySave",
// "inputHistoryReplay", "drawSave" and "drawSaveSpan". A controller's "device" takes the tracker of
// its player slot only when the System has one there.
tv::EngineParams appReadTvEngineParams(const ScriptObject& table, const System& system);
// Reads "dir", "args", "drawSave" and "drawSaveSpan".
AppEngineArgs appReadEngineArgs(const ScriptObject& table, ScriptHost& host);
