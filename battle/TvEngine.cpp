#include "battle/TvEngine.h"

#include "app/AppServices.h"
#include "app/Config.h"
#include "app/Controller.h"
#include "app/Engine.h"
#include "app/EngineParams.h"
#include "app/EngineReplay.h"
#include "app/LExceptGame.h"
#include "app/System.h"
#include "framework/log/velLog.h"

namespace {

class StandInBattle : public Engine {
 public:
  static constexpr uint32_t kFrames = 120;

  explicit StandInBattle(const tv::EngineParams& parameters) : params(parameters) {}
  ~StandInBattle() override {
    // A battle that did not reach its end (the program was closed) still saves its records; a failed
    // write is already in the log as a fatal entry, and must not leave a destructor.
    try {
      replay.finish(controllers, tv::EngineParams::kPlayers);
    } catch (const LExceptGame&) {
    }
    for (Controller*& controller : controllers) {
      delete controller;
      controller = nullptr;
    }
  }

  void setup() override {
    Engine::setup();
    replay.setup(*this, params, system->config->gameVersion);
    for (uint32_t i = 0; i < tv::EngineParams::kPlayers; ++i) {
      controllers[i] = replay.createController(i, params, *system);
    }
    velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] stand-in battle of %u frames, seed %u", "tv::Engine::setup",
                 kFrames, randomSeed);
  }

  void update() override {
    for (Controller* controller : controllers) controller->refresh();
    if (++frame == kFrames) {
      // The battle ends: its records are written now, where a failed write ends the run as a fatal
      // error does.
      replay.finish(controllers, tv::EngineParams::kPlayers);
      exitRequested = true;
    }
    Engine::update();
  }

  tv::EngineParams params;
  EngineReplay replay;
  Controller* controllers[tv::EngineParams::kPlayers] = {};
  uint32_t frame = 0;
};

Engine* createTvEngine(System* system, Engine*, const tv::EngineParams& params) {
  auto* engine = new StandInBattle(params);
  engine->prepare(system);
  return engine;
}

}  // namespace

void battleRegisterServices(AppServices& services) { services.tvEngine = createTvEngine; }
