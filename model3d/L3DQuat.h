// Quaternion and matrix helpers of the pose code. Quaternions are four floats x, y, z, w; matrices
// are LMat (row vectors). Trigonometry runs in double precision on single-precision inputs and is
// rounded back to single precision, so poses match bit for bit wherever they are computed.
#pragma once

#include "render3d/core/LMat.h"

// Shorter-arc spherical interpolation (b is negated when the dot product is negative); inputs
// closer than a dot product of 0.999 interpolate linearly and normalise.
void l3dQuatSlerp(float out[4], const float a[4], const float b[4], float s);
// The same along the arc the inputs give. Near-opposite inputs (dot ≤ −0.999) interpolate linearly
// toward −b, the same rotation, so the result never passes near zero.
void l3dQuatSlerpNoFlip(float out[4], const float a[4], const float b[4], float s);
// slerpNoFlip(slerpNoFlip(q3, q2, s), slerpNoFlip(q0, q1, s), 2s(1 − s)).
void l3dQuatSquad(float out[4], const float q3[4], const float q2[4], const float q0[4], const float q1[4],
                  float s);
