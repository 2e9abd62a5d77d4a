#include "battle/TvEngine.h"

#include "app/AppServices.h"
#include "app/Config.h"
#include "app/Controller.h"
#include "app/Engine.h"
#include "app/EngineParams.h"
#include "app/EngineReplay.h"
#include "app/System.h"
#include "framework/log/velLog.h"

namespace {

class StandInBattle : public Engine {
 public:
  static constexpr uint32_t kFrames = 120;

  explicit StandInBattle(const tv::EngineParams& parameters) : params(parameters) {}
  ~StandInBattle() override {
    replay.finish(controllers, tv::EngineParams::kPlayers);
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
    if (++frame == kFrames) exitRequested = true;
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
