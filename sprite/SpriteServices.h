// Stand-in of the sprite layers until they exist: sprite engines with no renderers and no images,
// so updating and drawing them does nothing. The sprite natives come with the sprite layers.
#pragma once

struct AppServices;

void spriteRegisterServices(AppServices& services);
