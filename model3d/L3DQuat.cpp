#include "model3d/L3DQuat.h"

#include <cmath>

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
    return;
  }
  // Nearly opposite inputs lerp toward b as given, the long way as the arc above takes it just short of
  // -0.999. Only exact opposites meet at zero (halfway): that point has no direction, and a and b
  // stand for the same rotation there, so it is a.
  float r[4];
  for (int i = 0; i < 4; ++i) r[i] = a[i] + (b[i] - a[i]) * s;
  if (r[0] == 0.0f && r[1] == 0.0f && r[2] == 0.0f && r[3] == 0.0f) {
    for (int i = 0; i < 4; ++i) out[i] = a[i];
    return;
  }
  lerpNormalised(out, a, b, s);
}

void l3dQuatSquad(float out[4], const float q3[4], const float q2[4], const float q0[4], const float q1[4],
                  float s) {
  float outer[4], inner[4];
  l3dQuatSlerpNoFlip(outer, q3, q2, s);
  l3dQuatSlerpNoFlip(inner, q0, q1, s);
  l3dQuatSlerpNoFlip(out, outer, inner, 2.0f * s * (1.0f - s));
}
