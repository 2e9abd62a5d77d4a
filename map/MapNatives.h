// The natives of the map's own script (the map environment): pieces, draw objects and their lists,
// lights, visibility, background colour and events. Each acts on the map of the calling script.
#pragma once

#include "script/ScriptObject.h"

namespace qm {

void registerMapNatives(ScriptObject& environment);

}  // namespace qm
