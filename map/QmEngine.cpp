#include "map/QmEngine.h"

#include "app/AppServices.h"
#include "app/EngineParams.h"
#include "map/MapEngine.h"

namespace {

Engine* createQmEngine(System* system, Engine*, const AppEngineArgs& args) {
  auto* engine = new qm::Engine();
  engine->prepare(system, args);
  return engine;
}

}  // namespace

void mapRegisterServices(AppServices& services) { services.qmEngine = createQmEngine; }
