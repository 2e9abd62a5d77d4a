/*
 * Out-of-line parts of the shared math: angle wrapping, the look-at view matrix and draws from the
 * engine's generator.
 */
#include "render3d/core/TvMath.h"

#include <algorithm>
#include <cmath>

namespace tv {

int32_t wrapAngle(int32_t n) {
  // Examples: 6435 gives 1 and 12868 gives 6434.
  if (n > kFixedTurn) return (n - 1) % kFixedTurn + 1;  // 1 ... 6434
  if (n < 0) {
    const int32_t r = n % kFixedTurn;  // -6433 ... 0
    // Examples: -1 gives 6433 and -6434 gives 0.
    return r < 0 ? r + kFixedTurn : 0;
  }
  return n;
}

LMat buildLookAtMatrix(const float eye[3], const float target[3], const float up[3]) {
  float u[3], z[3], x[3], y[3];
  vec3Normalize(up, u);
  const float back[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
  vec3Normalize(back, z);
  vec3Cross(u, z, x);
  vec3Normalize(x, x);
  vec3Cross(z, x, y);
  LMat m;
  m.m[0][0] = x[0], m.m[0][1] = y[0], m.m[0][2] = z[0], m.m[0][3] = 0.0f;
  m.m[1][0] = x[1], m.m[1][1] = y[1], m.m[1][2] = z[1], m.m[1][3] = 0.0f;
  m.m[2][0] = x[2], m.m[2][1] = y[2], m.m[2][2] = z[2], m.m[2][3] = 0.0f;
  m.m[3][0] = -vec3Dot(x, eye), m.m[3][1] = -vec3Dot(y, eye), m.m[3][2] = -vec3Dot(z, eye), m.m[3][3] = 1.0f;
  return m;
}

double getRandomValue(VelRandom* random) {
  return std::ldexp(static_cast<double>(velRandomGet(random)), -32);
}

float getRandomFloat(VelRandom* random) {
  const float value = static_cast<float>(getRandomValue(random));
  // 0x1.fffffep-1f is the largest float below 1.
  return value < 1.0f ? value : 0x1.fffffep-1f;
}

int32_t getRandomRange(int32_t a, int32_t b, VelRandom* random) {
  const int64_t lo = std::min(a, b);
  const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(std::max(a, b)) - lo) + 1;  // 1 ... 2^32
  const uint64_t r = velRandomGet(random);
  // For a = 5 and b = 2: lo is 2 and span is 4, so r = 2^31 gives 2 + 2 = 4.
  return static_cast<int32_t>(lo + static_cast<int64_t>((r * span) >> 32));
}

}  // namespace tv
