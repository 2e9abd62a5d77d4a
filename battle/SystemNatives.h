// The natives of the battle's common environment (every other battle environment delegates to it)
// and of the system environment, whose script "main" holds the battle's rules: parameters,
// scoretips, engine switching and the head-up images of the engine's own sprite engine. They act on
// the engine that owns the calling script. Indices and ids from scripts are checked against the
// tables: one outside them reads as 0 and writes nothing.
#pragma once

#include <vector>

#include "battle/Scoretips.h"
#include "script/ScriptObject.h"

namespace tv {

void registerCommonNatives(ScriptObject& environment);
// In order: the first-generation sprite natives, the global natives, the binary-data and relay
// natives, then the system natives.
void registerSystemNatives(ScriptObject& environment);
// playerGetParameterRange of the guide environment: {"min", "max"} of a player parameter definition.
void bindPlayerGetParameterRange(ScriptObject& environment);

// The common natives, and the system environment's own natives (after the sets of the sprite, app,
// binary-data and relay layers), in the order they are bound.
std::vector<const char16_t*> commonNativeNames();
std::vector<const char16_t*> systemNativeNames();

// What systemDefineScoretip reads from its table (absent keys: empty name, zeros).
ScoretipValues readScoretipValues(const ScriptObject& table);

}  // namespace tv
