// Replays from untrusted bytes, played on the demo battle (red against blue in the arena, packed
// beside this target by battle_replay.cmake): the battle engine set up with the input as its replay,
// then up to 300 frames of update, the frame loop's effect step and draw, on the recording Direct3D 9
// device at the counts-only level (no pixels) into a 64 x 48 back buffer, small enough that the
// memory back end's clears (each frame's depth clear) do not make a whole replay slow. An error-level log entry throws
// LExceptGame, as the program's hook does; it ends the run, and the engine is destroyed as the
// program destroys it.
//
// Input: byte 0: bits 0-2 not all clear (most inputs): the replay's version field (its first four
// bytes) is overwritten with the game version so that the header check passes; bit 3: player 2's view
// is off (one view). The rest is the replay file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/Config.h"
#include "app/Engine.h"
#include "app/LExceptGame.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "base/DMathTable.h"
#include "battle/BattleEngine.h"
#include "battle/tests/DemoBattle.h"
#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/log/velLog.h"
#include "framework/timer/velTimer.h"
#include "framework/window/velMsw.h"
#include "fuzz/FuzzFrameworkFile.h"
#include "platform/CodePage.h"
#include "platform/d3d9/D3D9Adapter.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "renderer/Render3dService.h"
#include "script/ScriptHost.h"
#include "sprite/SpriteServices.h"

namespace {

constexpr int kFrames = 300;
constexpr uint32_t kGameVersion = 1;

VelWindow g_window{};
Config g_config;
// One System for the process (its destruction would release the device); each input gets a script
// host of its own.
System* g_system = nullptr;

// Once per process: the framework, the services over the recording device and the battle pack.
bool setUpOnce() {
  static const bool ready = [] {
    fuzzfile::setUp("battle_replay_fuzz", ".rpl");
    switch (demobattle::startServices(g_window, u"FuzzBattleReplay", u"fuzz", 64, 48, TALVERIN_BATTLE_PACK)) {
      case demobattle::StartUp::kNoPack:
        std::fprintf(stderr, "battle_replay: no pack at %s\n", TALVERIN_BATTLE_PACK);
        std::abort();
      case demobattle::StartUp::kNoDevice:
        std::fprintf(stderr, "battle_replay: no recording device\n");
        std::abort();
      case demobattle::StartUp::kReady:
        break;
    }
    g_config.gameVersion = kGameVersion;
    g_system = new System();
    g_system->config = &g_config;
    // The program's hook: an error-level entry ends the run.
    velLogSetHook([](int32_t level) {
      if (level == VEL_LOG_ERROR) throw LExceptGame();
    });
    return true;
  }();
  return ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!setUpOnce()) return 0;
  if (size < 1 || size > (1u << 16)) return 0;
  const uint8_t flags = data[0];
  std::vector<uint8_t> replay(data + 1, data + size);
  if ((flags & 7) != 0 && replay.size() >= 4) {
    // The version as the engine writes it (the file layer's byte order).
    VelFile* probe = velFileOpen(VEL_FILE_MODE_WRITE, fuzzfile::inputPath(), VEL_FILE_CREATE);
    if (probe == nullptr) return 0;
    velFileWriteU32(probe, kGameVersion);
    velFileClose(probe);
    VelFile* read = velFileOpen(VEL_FILE_MODE_DISK, fuzzfile::inputPath(), 0);
    if (read == nullptr) return 0;
    uint32_t got = 0;
    velFileRead(read, replay.data(), 4, &got);
    velFileClose(read);
  }
  VelFile* file = fuzzfile::openInput(replay.data(), replay.size());
  if (file == nullptr) return 0;
  velFileClose(file);

  AppRender3d* r3d = appServices().render3d;
  System* system = g_system;
  delete system->scriptHost;
  system->scriptHost = new ScriptHost();
  auto* engine = new tv::Engine();
  try {
    r3d->resetRenderer(system);
    tv::EngineParams params = demobattle::params();
    params.drawTargets[1] = (flags & 8) == 0;
    params.inputHistoryReplay = fuzzfile::inputPath();
    appSetFloatControl();
    engine->prepare(system, params);
    engine->setupResources();
    for (int frame = 0; frame < kFrames && !engine->exitRequested; ++frame) {
      demobattle::frame(*engine, *r3d);
    }
  } catch (const LExceptGame&) {
    // A fatal error ends the battle, as it ends the program's run.
  }
  delete engine;
  r3d->releaseRenderer();
  // The host goes with its input: nothing of it is left when the process ends.
  delete system->scriptHost;
  system->scriptHost = nullptr;
  return 0;
}
