#include "render3d/core/TvMath.h"

#include <cmath>

namespace tv {

void quatMultiply(float out[4], const float a[4], const float b[4]) {
  const float ax = a[0], ay = a[1], az = a[2], aw = a[3];
  const float bx = b[0], by = b[1], bz = b[2], bw = b[3];
  // Summed in this order on purpose: the battle engine's results depend on it bit for bit.
  const float x = aw * bx + ax * bw + ay * bz - az * by;
  const float y = aw * by - ax * bz + ay * bw + az * bx;
  const float z = aw * bz + ax * by - ay * bx + az * bw;
  const float w = aw * bw - ax * bx - ay * by - az * bz;
  out[0] = x;
  out[1] = y;
  out[2] = z;
  out[3] = w;
}

void quatToMatrix(const float q[4], LMat& out) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  out.m[0][0] = 1.0f - 2.0f * y * y - 2.0f * z * z;
  out.m[0][1] = 2.0f * x * y + 2.0f * z * w;
  out.m[0][2] = 2.0f * x * z - 2.0f * y * w;
  out.m[0][3] = 0.0f;
  out.m[1][0] = 2.0f * x * y - 2.0f * z * w;
  out.m[1][1] = 1.0f - 2.0f * x * x - 2.0f * z * z;
  out.m[1][2] = 2.0f * y * z + 2.0f * x * w;
  out.m[1][3] = 0.0f;
  out.m[2][0] = 2.0f * x * z + 2.0f * y * w;
  out.m[2][1] = 2.0f * y * z - 2.0f * x * w;
  out.m[2][2] = 1.0f - 2.0f * x * x - 2.0f * y * y;
  out.m[2][3] = 0.0f;
  out.m[3][0] = 0.0f;
  out.m[3][1] = 0.0f;
  out.m[3][2] = 0.0f;
  out.m[3][3] = 1.0f;
}

float* vec3Normalize(const float v[3], float out[3]) {
  const float x = v[0], y = v[1], z = v[2];
  const float length = std::sqrt(x * x + y * y + z * z);
  const float s = length > 0.0f ? 1.0f / length : 0.0f;
  out[0] = x * s;
  out[1] = y * s;
  out[2] = z * s;
  return out;
}

void vec3TransformCoord(const LMat& m, const float p[3], float out[3]) {
  const float x = p[0], y = p[1], z = p[2];
  const float w = x * m.m[0][3] + y * m.m[1][3] + z * m.m[2][3] + m.m[3][3];
  const float r = 1.0f / w;
  float o[3];
  for (int c = 0; c < 3; ++c) o[c] = (x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + m.m[3][c]) * r;
  out[0] = o[0];
  out[1] = o[1];
  out[2] = o[2];
}

}  // namespace tv
