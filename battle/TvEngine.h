// The program's battle slot: globalPrepareNextTvEngine builds the battle engine (tv::Engine) from the
// parameters read off its table and prepares it as the next engine.
#pragma once

struct AppServices;

void battleRegisterServices(AppServices& services);
