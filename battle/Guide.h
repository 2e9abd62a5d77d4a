// The guide environment's natives: what the head-up display scripts ("guideSystem" and
// "guidePlayer", whose extra context is their tv::Guide) may read of the views, the cameras, the
// players, the network and the music, and the creation of images, fonts and renderers in the
// guide's own first-generation sprite engine. The sprite layer's own natives are registered first,
// then the guide's 24.
//
// Player ids, view indices and parameter indices come from scripts: ones that name nothing give
// neutral values (0, false, "", a zero vector), never a read outside the engine's tables.
#pragma once

#include <vector>

#include "script/ScriptObject.h"

namespace tv {

void registerGuideNatives(ScriptObject& environment);
// The guide's own natives, in the order registerGuideNatives binds them after the sprite natives.
std::vector<const char16_t*> guideNativeNames();

}  // namespace tv
