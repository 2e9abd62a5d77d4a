/*
 * Implements EngineReplay over two VelFile handles it owns. setup opens the save and replay files
 * named in the parameters, createController picks a replay, input or empty controller per player,
 * and finish writes the histories and closes the save file. The destructor closes any file still
 * open.
 */
#include "app/EngineReplay.h"

#include "app/Controller.h"
#include "app/Engine.h"
#include "app/EngineParams.h"
#include "app/Replay.h"
#include "app/System.h"
#include "framework/file/velFile.h"
#include "framework/log/velLog.h"

namespace {

// Logs and returns null on failure; the callers then go on without that file.
VelFile* openOrFail(int32_t mode, const std::u16string& path, uint32_t flags) {
  VelFile* file = velFileOpen(mode, path.c_str(), flags);
  if (file == nullptr)
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create", path.c_str());
  return file;
}

}  // namespace

EngineReplay::~EngineReplay() {
  if (save_ != nullptr) velFileClose(save_);
  if (replay_ != nullptr) velFileClose(replay_);
}

void EngineReplay::setup(Engine& engine, const tv::EngineParams& params, uint32_t gameVersion) {
  engine.setFrameDump(params.drawSave.c_str(), params.drawSaveSpan);
  if (!params.inputHistorySave.empty()) {
    save_ = openOrFail(VEL_FILE_MODE_WRITE, params.inputHistorySave, VEL_FILE_CREATE);
    // The header carries the seed Engine::setup already chose, so a playback can restore it.
    if (save_ != nullptr) replayWriteHeader(save_, gameVersion, engine.randomSeed);
  }
  if (!params.inputHistoryReplay.empty()) {
    replay_ = openOrFail(VEL_FILE_MODE_PACK, params.inputHistoryReplay, 0);
    uint32_t seed = 0;
    // When the header check fails the engine keeps its own seed, yet replay_ stays open and
    // createController still hands out replay controllers.
    if (replay_ != nullptr && replayReadHeader(replay_, gameVersion, "tv::Engine::setupResources", &seed)) {
      engine.setRandomSeed(seed);
    }
  }
}

Controller* EngineReplay::createController(uint32_t player, const tv::EngineParams& params, System& system) {
  // Playback takes priority over any device source in the parameters.
  if (replay_ != nullptr) return new ControllerReplay(replay_);
  const int32_t source = player < tv::EngineParams::kPlayers ? params.controllers[player].source : -1;
  // A source outside 0 to 3, including kNoSource, gets a controller that reads nothing.
  if (source >= 0 && source < 4) return new ControllerInput(&system.buttons[source], historyKind());
  return new ControllerNone(historyKind());
}

void EngineReplay::finish(Controller* const* controllers, uint32_t count) {
  if (save_ == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (controllers[i] != nullptr) controllers[i]->writeHistory(save_);
  }
  // save_ is cleared before closing, so the destructor does not close the file a second time.
  VelFile* file = save_;
  save_ = nullptr;
  // The last buffered bytes are part of the replay: a failure to write them is a failed write.
  const bool flushed = velFileFlush(file) >= 0;
  velFileClose(file);
  if (!flushed)
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] ファイル操作でエラーが発生しました。", "File::writeU64");
}
