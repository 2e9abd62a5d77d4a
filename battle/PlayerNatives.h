// The natives of the player environment: what a fighter's script "main" calls to load and animate
// its models, show effects, read and change its parameters, move and turn, define and arm its
// attacks, read and write its controller, define and fire bullets and ask for a quiescence.
//
// Every native acts on the player that is the calling thread's extra context; one reached from a
// thread loaded for another kind of object gets the binding's owner error, and one reached from a
// thread without an extra context does nothing. Indices, player ids, buttons and handles are
// checked: one that names nothing is ignored by the natives that write and reads as the neutral
// value (0, 0.0, false, null, a zero vector) in the natives that read. Geometry and animation
// handles are valid while the model is in the calling player's list; attack, bullet type and motion
// handles while their definition lives.
#pragma once

#include <cstdint>

#include "script/ScriptObject.h"

namespace tv {

// Binds the 63 natives into the environment: 61 in one pass, then playerSetParameterCondition, then
// bulletAdd.
void registerPlayerNatives(ScriptObject& environment);

// The names in the order registerPlayerNatives binds them.
uint32_t playerNativeCount();
const char16_t* playerNativeName(uint32_t index);

// A rotation of playerShowEffect's "rot" and "rots": the string 'x y z degrees' (missing numbers
// 0). With normalise false the axis is divided by its length when that is above 0; with true it goes
// through vec3Normalize. The angle is wrapped into 0 ... 2 pi; one that cannot be wrapped (infinite,
// or no number at all) counts as 0.
void playerEffectRotation(const char16_t* text, bool normalise, float out[4]);
// The rotation playerShowEffect reads from its table: "rot" (axis scaled), else the product of the
// "rots" strings in array order from the identity (axes through vec3Normalize), else the identity.
void playerEffectRotationOf(const ScriptObject& table, float out[4]);

}  // namespace tv
