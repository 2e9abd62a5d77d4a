// The map engine's slot in the application core: the engine-switch native creates and prepares a
// qm::Engine through it.
#pragma once

struct AppServices;

void mapRegisterServices(AppServices& services);
