/*
 * Installs as the services' tvEngine slot a factory that creates a tv::Engine and prepares it,
 * ignoring the passed engine.
 */
#include "battle/TvEngine.h"

#include "app/AppServices.h"
#include "app/EngineParams.h"
#include "battle/BattleEngine.h"

namespace {

Engine* createTvEngine(System* system, Engine*, const tv::EngineParams& params) {
  auto* engine = new tv::Engine();
  engine->prepare(system, params);
  return engine;
}

}  // namespace

void battleRegisterServices(AppServices& services) { services.tvEngine = createTvEngine; }
