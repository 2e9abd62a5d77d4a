// Stand-in of the battle engine until the real one exists: a battle of fixed length (120 frames)
// without a stage or scripts, whose two players' controllers, input histories, replay files, seed and
// frame dumps follow the parameters as the battle engine's set-up and end do (EngineReplay). After it
// the run ends, unless an earlier engine prepared a next one.
#pragma once

struct AppServices;

void battleRegisterServices(AppServices& services);
