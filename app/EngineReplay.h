// The input histories and replay files of an engine whose players come from tv::EngineParams: what
// the battle engine's set-up and end do with the parameters' replay files. With a file to save, set-up
// creates it and writes the game version and the engine's seed, the players' controllers record
// history kind 1, and the end writes one controller record per player in player order. With a replay
// to play, set-up opens it, checks its version (fatal when it differs), seeds the engine with the
// stored seed, and every player gets a replay controller, in player order. Set-up also sets the
// engine's frame dump from the parameters. File failures are the fatal file errors.
#pragma once

#include <cstdint>

class Controller;
class Engine;
class System;
struct VelFile;

namespace tv {
struct EngineParams;
}

class EngineReplay {
 public:
  EngineReplay() = default;
  ~EngineReplay();
  EngineReplay(const EngineReplay&) = delete;
  EngineReplay& operator=(const EngineReplay&) = delete;

  // After Engine::setup (which seeds the engine), before the controllers are made.
  void setup(Engine& engine, const tv::EngineParams& params, uint32_t gameVersion);
  // Player i's controller: its replay controller when playing back; otherwise one over the System's
  // tracker of the player's source slot, or one that reads nothing; recording when saving.
  Controller* createController(uint32_t player, const tv::EngineParams& params, System& system);
  // History kind of the players' controllers: 1 when saving, else 0 (also for the engine's own kinds).
  uint32_t historyKind() const { return save_ != nullptr ? 1 : 0; }
  // At the end of the run: writes each controller's record, in the order given, and closes the file.
  void finish(Controller* const* controllers, uint32_t count);

 private:
  VelFile* save_ = nullptr;
  VelFile* replay_ = nullptr;
};
