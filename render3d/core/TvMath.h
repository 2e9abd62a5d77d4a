// The vector and quaternion routines that the battle engine defines and the 3D layer shares: one home
// below the models and effects so every caller rounds exactly alike (replays and network play compare
// positions computed by different engines). Quaternions are (x, y, z, w); matrices are LMat, row
// vectors with the translation in row 3. Plain functions on values, no state, no allocation.
#pragma once

#include "render3d/core/LMat.h"

namespace tv {

// out = a (x) b, the Hamilton product with a on the left. All inputs are read before out is written,
// so out may be a or b.
void quatMultiply(float out[4], const float a[4], const float b[4]);
// The rotation matrix of q for row vectors; q is not normalised.
void quatToMatrix(const float q[4], LMat& out);
// out = v / |v|; a zero vector gives the zero vector. out may be v. Returns out.
float* vec3Normalize(const float v[3], float out[3]);
// out = (p, 1) x m divided by the resulting w (the reciprocal taken once). out may be p.
void vec3TransformCoord(const LMat& m, const float p[3], float out[3]);

}  // namespace tv
