#include "map/QmEngine.h"

#include "app/AppServices.h"
#include "app/EngineParams.h"

namespace {

Engine* createQmEngine(System*, Engine*, const AppEngineArgs&) { return nullptr; }

}  // namespace

void mapRegisterServices(AppServices& services) { services.qmEngine = createQmEngine; }
