// The natives of the map engine's base environment that every map-engine script sees: directories,
// random numbers, base ids, decals, damage notifies, the camera's screen position and the base
// natives acting on any script context by its base id.
#pragma once

#include <string>

#include "script/ScriptObject.h"

namespace qm {

// `to` relative to the directory `from` (both "/"-terminated): whole matching leading components
// dropped, one "../" per component left in `from`; at most 127 characters.
std::u16string makeRelativePath(const char16_t* from, const char16_t* to);

void registerSystemNatives(ScriptObject& environment);

}  // namespace qm
