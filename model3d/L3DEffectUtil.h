// Small functions beside the effect manager that the whole 3D layer uses: the renderer's random
// numbers, and two matrices for effect drawing and trails.
#pragma once

#include <cstdint>

#include "render3d/core/LMat.h"

// The renderer's four-word xorshift generator.
struct L3D_RANDOM {
  uint32_t x = 0, y = 0, z = 0, w = 0;
};

// One step of the generator: its new last word.
uint32_t l3dRandNext(L3D_RANDOM& random);
// [0, 1).
float l3dRandFloat(L3D_RANDOM& random);
// min(a, b) to max(a, b) inclusive.
int32_t l3dRandRange(int32_t a, int32_t b, L3D_RANDOM& random);
void l3dMatRotationAxis(LMat& out, const float axis[3], float angle);
void l3dMatTranslation(LMat& out, const float point[3]);
