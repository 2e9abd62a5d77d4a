#include "map/QmEngine.h"

#include "app/AppServices.h"

namespace {

Engine* createQmEngine(System*, Engine*, const AppEngineTable&) { return nullptr; }

}  // namespace

void mapRegisterServices(AppServices& services) { services.qmEngine = createQmEngine; }
