// Attacks and what a hit does. A player defines its attacks from script tables; one of them may be
// current, and while it is the player's attack spheres are collected every frame and tested against
// the other player's hurt spheres. A hit never changes the victim directly: it applies the attack's
// notify list (parameter index, delta) to the victim's parameters, each change gated by that
// parameter's conditions, marks the victim damaged and records where the hit came from.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "battle/NotifyDefine.h"

namespace tv {

// One attack a player's script defined. Scripts hold it by its handle: non-zero, unique among the
// player's live definitions and stable until the list is cleared (script reload or release).
struct AttackDefine {
  int32_t handle = 0;
  NotifyDefine notify;
};

// The integer a condition array element or notification element reads as (floats truncated, others 0)
// lives with the table readers; the helpers below work on values already read.

// Rounds half away from zero to an integer, as every float-to-fixed step of the battle does; values
// outside 32 bits give INT32_MIN. The half is added with the value's sign rather than chosen by a
// branch: moves point every way, and the same sums come out (-0 gives 0 either way, NaN stays NaN).
inline int32_t roundHalfAway(float v) {
  const float r = v + std::copysign(0.5f, v);
  // Out of range (or NaN): the value a truncating conversion yields on the target, never UB.
  if (!(r > -2147483649.0f && r < 2147483648.0f)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

// The damage angle of a hit coming along (dx, dz) (fixed point): 0 faces +z, 1024 per radian,
// pointing from the victim towards the source. Returns false when dx and dz are both 0 (the caller
// keeps the victim's facing).
bool damageAngle(int32_t dx, int32_t dz, int32_t& out);

}  // namespace tv
