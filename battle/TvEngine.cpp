#include "battle/TvEngine.h"

#include "app/AppServices.h"
#include "app/EngineParams.h"

namespace {

Engine* createTvEngine(System*, Engine*, const tv::EngineParams&) { return nullptr; }

}  // namespace

void battleRegisterServices(AppServices& services) { services.tvEngine = createTvEngine; }
