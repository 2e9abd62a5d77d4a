// The bullet natives of the map engine's base environment: types, motions and attack dynamics
// defined by scripts, spawn requests, removing every bullet and the removal history.
#pragma once

#include "script/ScriptObject.h"

namespace qm {

void registerBulletNatives(ScriptObject& environment);

}  // namespace qm
