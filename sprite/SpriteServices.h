// The sprite services the application core calls: the second-generation sprite module with its
// device set over the 3D device (one sprite engine per game engine) and its natives, and the
// first-generation sprite engine of the script-only engine with its natives.
#pragma once

#include "app/AppServices.h"
#include "velsprite/velSprite.h"

// One game engine's second-generation sprite engine: the device table its device set fills and the
// module's engine drawing through it.
class Sprite2Engine : public AppSpriteEngine {
 public:
  VelSpriteDevice device{};
  VelSpriteEngine* engine = nullptr;
};

void spriteRegisterServices(AppServices& services);
