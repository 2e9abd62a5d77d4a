#include "battle/TvEngine.h"

#include "app/AppServices.h"

namespace {

Engine* createTvEngine(System*, Engine*, const AppEngineTable&) { return nullptr; }

}  // namespace

void battleRegisterServices(AppServices& services) { services.tvEngine = createTvEngine; }
