/*
 * Draws random numbers from a caller-held four-word xorshift state and builds row-major matrices.
 * The public random functions all advance that state through one shared step, so each call changes
 * what the next call draws.
 */
#include "model3d/L3DEffectUtil.h"

#include <cmath>
#include <cstring>

namespace {

// Shifts the four words down one place and writes a mixed value into w, which is also returned.
uint32_t step(L3D_RANDOM& r) {
  const uint32_t t = r.x ^ (r.x << 11);
  r.x = r.y;
  r.y = r.z;
  r.z = r.w;
  r.w = r.w ^ (r.w >> 19) ^ t ^ (t >> 8);
  return r.w;
}

float fromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

uint32_t l3dRandNext(L3D_RANDOM& random) { return step(random); }

// The top 23 bits go into the mantissa of 1.0, giving a float in [1, 2); subtracting 1 gives [0,
// 1).
float l3dRandFloat(L3D_RANDOM& random) { return fromBits((step(random) >> 9) | 0x3F800000u) - 1.0f; }

int32_t l3dRandRange(int32_t a, int32_t b, L3D_RANDOM& random) {
  const int32_t lo = a < b ? a : b;
  const int32_t hi = a < b ? b : a;
  const float r = fromBits(((step(random) >> 9) & 0x7FFFFEu) | 0x3F800000u) - 1.0f;
  // The span in 64 bits: hi - lo + 1 overflows 32 bits for the widest ranges.
  const float span = float(int64_t(hi) - int64_t(lo) + 1);
  // Example: a=5, b=2 gives lo 2 and span 4, and r=0.9 gives 2 + int(3.6) = 5.
  return int32_t(int64_t(lo) + int64_t(span * r));
}

void l3dMatRotationAxis(LMat& out, const float axis[3], float angle) {
  const float x = axis[0], y = axis[1], z = axis[2];
  const float c = std::cos(angle), s = std::sin(angle), k = 1.0f - c;
  // Gives a rotation for a unit axis; rows follow the same convention as the translation stored in
  // row 3.
  const float rows[4][4] = {{x * x * k + c, x * y * k + z * s, x * z * k - y * s, 0},
                            {x * y * k - z * s, y * y * k + c, y * z * k + x * s, 0},
                            {x * z * k + y * s, y * z * k - x * s, z * z * k + c, 0},
                            {0, 0, 0, 1}};
  std::memcpy(out.m, rows, sizeof rows);
}

void l3dMatTranslation(LMat& out, const float point[3]) {
  out = LMat::Identity();
  out.m[3][0] = point[0];
  out.m[3][1] = point[1];
  out.m[3][2] = point[2];
}
