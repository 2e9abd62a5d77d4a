#include "map/QmEngine.h"

#include "app/AppServices.h"
#include "app/EngineParams.h"
#include "map/MapEngine.h"

namespace {

Engine* createQmEngine(System* system, Engine*, const AppEngineArgs& args) {
  auto* engine = new qm::Engine();
  engine->prepare(system, args);
  // The demo and its checks dump the map engine's frames as the battle engine's are dumped.
  engine->setFrameDump(args.drawSave.c_str(), args.drawSaveSpan);
  return engine;
}

}  // namespace

void mapRegisterServices(AppServices& services) { services.qmEngine = createQmEngine; }
