// Quaternion and matrix helpers of the pose code. Quaternions are four floats x, y, z, w; matrices
// are LMat (row vectors). Trigonometry runs in double precision on single-precision inputs and is
// rounded back to single precision, so poses match bit for bit wherever they are computed.
#pragma once

#include "render3d/core/LMat.h"

// out = a ⊗ b (Hamilton product); out may alias a or b.
void l3dQuatMultiply(float out[4], const float a[4], const float b[4]);
// The rotation matrix of q for row vectors (q is not normalised first).
void l3dQuatToMatrix(const float q[4], LMat& out);
// (x, y, z, 1) × m divided by the resulting w.
void l3dVec3TransformCoord(const LMat& m, const float point[3], float out[3]);

// Shorter-arc spherical interpolation (b is negated when the dot product is negative); inputs
// closer than a dot product of 0.999 interpolate linearly and normalise.
void l3dQuatSlerp(float out[4], const float a[4], const float b[4], float s);
// The same along the arc the inputs give. Near-opposite inputs (dot ≤ −0.999) interpolate linearly
// toward −b, the same rotation, so the result never passes near zero.
void l3dQuatSlerpNoFlip(float out[4], const float a[4], const float b[4], float s);
// slerpNoFlip(slerpNoFlip(q3, q2, s), slerpNoFlip(q0, q1, s), 2s(1 − s)).
void l3dQuatSquad(float out[4], const float q3[4], const float q2[4], const float q0[4], const float q1[4],
                  float s);
