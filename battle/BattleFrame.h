// The arithmetic of one battle frame that keeps the fighters apart: the cut of a move against the
// stage's move box, and the push-apart of two fighters whose bodies would meet during the frame (a
// sweep of two circles in x and z, a small separation, then half of the other's remaining motion).
// Plain functions on values, in fixed point (1/1024 of a world unit) with single-precision floats
// where the sweep needs them; replays depend on their exact results.
#pragma once

#include <cstdint>

#include "battle/Stage.h"
#include "render3d/core/TvMath.h"

namespace tv {

// What the frame reads of a fighter's body: its position at the frame's start, the move it will add
// this frame, the body radius and the top and bottom offsets from the position's y.
struct FrameBody {
  FixedVec3 position;
  FixedVec3 move;
  int32_t radius = 0;
  int32_t top = 0;
  int32_t bottom = 0;
};

// Cuts the move, axis by axis, so that the body ends inside the box; an axis whose move is 0, or
// whose move leads inward, is left alone. A body already outside is moved back toward the box.
void clampMoveToBox(FrameBody& body, const FixedBox& box);

// Pushes two bodies apart when their vertical spans overlap strictly and their circles meet during
// the frame (or already touch at its start); rewrites both moves in x and z. True on a hit.
bool pushApart(FrameBody& a, FrameBody& b);

}  // namespace tv
