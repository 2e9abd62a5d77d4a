// Stand-in of the battle engine: preparing it reports that the engine is not available, and the
// application core then ends the run cleanly.
#pragma once

struct AppServices;

void battleRegisterServices(AppServices& services);
