// The object environment's natives (each acts on the calling object), and the base environment's
// controller, object-creation and music natives that every map-engine script sees.
#pragma once

#include "script/ScriptObject.h"

namespace qm {

void registerObjectNatives(ScriptObject& environment);
// The eight ctrl* natives, then objectCreate.
void registerControlNatives(ScriptObject& environment);
// The six bgm* natives.
void registerMusicNatives(ScriptObject& environment);

// The four numbers of a "posrot" string (x, y, z, rotation in degrees), or of an effect's "rot"
// (axis x, y, z, angle), separated by white space as the framework's tokenizer knows it (the
// ideographic space included) or line ends; a number missing or unreadable reads 0.
void readPosrot(const char16_t* text, float out[4]);

}  // namespace qm
