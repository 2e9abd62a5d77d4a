#include "model3d/L3DQuat.h"

#include <cmath>

void l3dQuatMultiply(float out[4], const float a[4], const float b[4]) {
  const float x = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
  const float y = a[3] * b[1] + a[1] * b[3] + a[2] * b[0] - a[0] * b[2];
  const float z = a[3] * b[2] + a[2] * b[3] + a[0] * b[1] - a[1] * b[0];
  const float w = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
  out[0] = x;
  out[1] = y;
  out[2] = z;
  out[3] = w;
}

void l3dQuatToMatrix(const float q[4], LMat& out) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  out(0, 0) = 1.0f - 2.0f * y * y - 2.0f * z * z;
  out(0, 1) = 2.0f * x * y + 2.0f * w * z;
  out(0, 2) = 2.0f * x * z - 2.0f * w * y;
  out(0, 3) = 0.0f;
  out(1, 0) = 2.0f * x * y - 2.0f * w * z;
  out(1, 1) = 1.0f - 2.0f * x * x - 2.0f * z * z;
  out(1, 2) = 2.0f * y * z + 2.0f * w * x;
  out(1, 3) = 0.0f;
  out(2, 0) = 2.0f * x * z + 2.0f * w * y;
  out(2, 1) = 2.0f * y * z - 2.0f * w * x;
  out(2, 2) = 1.0f - 2.0f * x * x - 2.0f * y * y;
  out(2, 3) = 0.0f;
  out(3, 0) = 0.0f;
  out(3, 1) = 0.0f;
  out(3, 2) = 0.0f;
  out(3, 3) = 1.0f;
}

void l3dVec3TransformCoord(const LMat& m, const float p[3], float out[3]) {
  float r[4];
  for (int c = 0; c < 4; ++c) r[c] = p[0] * m(0, c) + p[1] * m(1, c) + p[2] * m(2, c) + m(3, c);
  out[0] = r[0] / r[3];
  out[1] = r[1] / r[3];
  out[2] = r[2] / r[3];
}

namespace {

float dot4(const float a[4], const float b[4]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

void lerpNormalised(float out[4], const float a[4], const float b[4], float s) {
  float r[4];
  for (int i = 0; i < 4; ++i) r[i] = a[i] + (b[i] - a[i]) * s;
  const float length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
  for (int i = 0; i < 4; ++i) out[i] = r[i] / length;
}

void slerpArc(float out[4], const float a[4], const float b[4], float d, float s) {
  const double theta = std::acos(double(d));
  const double sine = std::sin(theta);
  const float wa = float(std::sin((1.0 - double(s)) * theta) / sine);
  const float wb = float(std::sin(double(s) * theta) / sine);
  float r[4];
  for (int i = 0; i < 4; ++i) r[i] = a[i] * wa + b[i] * wb;
  for (int i = 0; i < 4; ++i) out[i] = r[i];
}

}  // namespace

void l3dQuatSlerp(float out[4], const float a[4], const float b[4], float s) {
  float d = dot4(a, b);
  float target[4] = {b[0], b[1], b[2], b[3]};
  if (d < 0.0f) {
    for (float& v : target) v = -v;
    d = -d;
  }
  if (d < 0.999f)
    slerpArc(out, a, target, d, s);
  else
    lerpNormalised(out, a, target, s);
}

void l3dQuatSlerpNoFlip(float out[4], const float a[4], const float b[4], float s) {
  const float d = dot4(a, b);
  if (d > -0.999f && d < 0.999f) {
    slerpArc(out, a, b, d, s);
  } else if (d <= -0.999f) {
    // a + (−b − a)s: −b is the same rotation and lies next to a, so the sum never nears zero.
    const float opposite[4] = {-b[0], -b[1], -b[2], -b[3]};
    lerpNormalised(out, a, opposite, s);
  } else {
    lerpNormalised(out, a, b, s);
  }
}

void l3dQuatSquad(float out[4], const float q3[4], const float q2[4], const float q0[4], const float q1[4],
                  float s) {
  float outer[4], inner[4];
  l3dQuatSlerpNoFlip(outer, q3, q2, s);
  l3dQuatSlerpNoFlip(inner, q0, q1, s);
  l3dQuatSlerpNoFlip(out, outer, inner, 2.0f * s * (1.0f - s));
}
