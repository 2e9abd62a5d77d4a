// The global environment of the map engine ("main" and "main2"): the second-generation sprite
// natives, the global natives every engine shares (parameters, network, engine switch), the
// binary-data and relay natives, then the map engine's own engine-control natives.
#pragma once

#include "script/ScriptObject.h"

namespace qm {

void registerMapGlobalNatives(ScriptObject& environment);

}  // namespace qm
