/*
 * Turns each listed spawn direction into the quaternion (x, y, z, w) that rotates +z onto it.
 * kTables maps a pattern number to its row table. bulletPatternDirection hands rows back exactly
 * as listed, and bulletPatternRotations runs every row of every table through rotationOnto. A
 * rotation takes the axis +z × d and half the angle between +z and d; the two cases on the z axis
 * are handled apart, because that cross product is zero there.
 */
#include "bulletmotion/BulletPattern.h"

#include <cmath>

#include "render3d/core/TvMath.h"

namespace tv {

namespace {

// The fourth "r1" direction is kept as listed: it is not of unit length, and the rotation onto it
// is the one onto straight up.
const float kR1[4][3] = {{0.816497f, -0.471405f, -0.333333f},
                         {-0.816497f, -0.471405f, -0.333333f},
                         {0.0f, 0.0f, 1.0f},
                         {0.0f, 0.609476f, 0.0f}};
const float kR2[6][3] = {{0.0f, -1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f},
                         {1.0f, 0.0f, 0.0f},  {0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 1.0f}};
const float kR3[8][3] = {{-0.816497f, -0.472938f, 0.331154f}, {-0.816497f, 0.472938f, -0.331155f},
                         {0.0f, 0.941261f, 0.337680f},        {0.0f, 0.0f, 1.0f},
                         {0.0f, -0.941261f, -0.337680f},      {0.0f, 0.0f, -1.0f},
                         {0.816497f, 0.472938f, -0.331154f},  {0.816497f, -0.472938f, 0.331155f}};
const float kR4[20][3] = {{-0.356822f, -0.872678f, 0.333333f},
                          {0.356822f, -0.872678f, 0.333333f},
                          {0.577350f, -0.745356f, -0.333333f},
                          {0.0f, -0.666667f, -0.745356f},
                          {-0.577350f, -0.745356f, -0.333333f},
                          {-0.577350f, -0.333333f, 0.745356f},
                          {0.577350f, -0.333333f, 0.745356f},
                          {0.934172f, -0.127322f, -0.333333f},
                          {0.0f, 0.0f, -1.0f},
                          {-0.934172f, -0.127322f, -0.333333f},
                          {-0.934172f, 0.127322f, 0.333333f},
                          {0.0f, 0.0f, 1.0f},
                          {0.934172f, 0.127322f, 0.333333f},
                          {0.577350f, 0.333333f, -0.745356f},
                          {-0.577350f, 0.333333f, -0.745356f},
                          {-0.577350f, 0.745356f, 0.333333f},
                          {0.0f, 0.666667f, 0.745356f},
                          {0.577350f, 0.745356f, 0.333333f},
                          {0.356822f, 0.872678f, -0.333333f},
                          {-0.356822f, 0.872678f, -0.333333f}};
const float kR5[12][3] = {{-0.525731f, -0.723607f, 0.447214f},
                          {-0.850651f, 0.276393f, 0.447214f},
                          {0.0f, 0.894427f, 0.447214f},
                          {0.850651f, 0.276393f, 0.447214f},
                          {0.525731f, -0.723607f, 0.447214f},
                          {0.0f, -0.894427f, -0.447214f},
                          {-0.850651f, -0.276393f, -0.447214f},
                          {-0.525731f, 0.723607f, -0.447214f},
                          {0.525731f, 0.723607f, -0.447214f},
                          {0.850651f, -0.276393f, -0.447214f},
                          {0.0f, 0.0f, 1.0f},
                          {0.0f, 0.0f, -1.0f}};

// Indexed by pattern number, 0 for "r1" up to 4 for "r5". Each table's row count must equal
// kBulletPatternSizes for that pattern, since both lookups walk rows by those sizes.
const float (*const kTables[kBulletPatternCount])[3] = {kR1, kR2, kR3, kR4, kR5};

float length3(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The angle between two vectors: acos of their normalised dot product; 0 for a zero vector, and
// the cosine clamped into -1 ... 1.
float angleBetween(const float a[3], const float b[3]) {
  const float lengths = length3(a) * length3(b);
  if (lengths == 0.0f) return 0.0f;
  const float c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / lengths;
  // Rounding can carry the quotient just past ±1, where acos would give NaN, hence the two clamps.
  if (c > 1.0f) return 0.0f;
  if (c < -1.0f) return 3.14159265f;
  return std::acos(c);
}

// d need not be of unit length, since it is normalised first. For d = (0, -1, 0) the axis is (1,
// 0, 0) and the angle pi/2, giving (0.7071, 0, 0, 0.7071), which turns +z onto -y.
BulletQuat rotationOnto(const float d[3]) {
  // x and y must be exactly 0 to take either shortcut. Nearer the z axis the general path still
  // finds a small but nonzero cross product.
  if (d[0] == 0.0f && d[1] == 0.0f && d[2] >= 0.999f) return {0.0f, 0.0f, 0.0f, 1.0f};
  if (d[0] == 0.0f && d[1] == 0.0f && d[2] <= -0.999f) {
    // A half turn about y. In float arithmetic w comes out near 0 rather than exactly 0.
    return {0.0f, std::sin(3.14159265f / 2.0f), 0.0f, std::cos(3.14159265f / 2.0f)};
  }
  float n[3];
  vec3Normalize(d, n);
  // The product has no z component, so every axis built here lies in the xy plane.
  const float cross[3] = {-n[1], n[0], 0.0f};  // (0, 0, 1) x n
  float axis[3];
  vec3Normalize(cross, axis);
  const float forward[3] = {0.0f, 0.0f, 1.0f};
  // Halved because a quaternion holds the sine and cosine of half its turn.
  const float half = angleBetween(forward, n) / 2.0f;
  const float s = std::sin(half);
  return {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(half)};
}

}  // namespace

// Rows are returned unchecked, so the short fourth "r1" row keeps its length. Pattern and i must
// already be in range.
const float* bulletPatternDirection(int32_t pattern, int32_t i) { return kTables[pattern][i]; }

// Built anew on each call, in table order, so rotations[p][i] pairs with bulletPatternDirection(p,
// i).
std::array<std::vector<BulletQuat>, kBulletPatternCount> bulletPatternRotations() {
  std::array<std::vector<BulletQuat>, kBulletPatternCount> rotations;
  for (int32_t p = 0; p < kBulletPatternCount; ++p) {
    for (int32_t i = 0; i < kBulletPatternSizes[p]; ++i) rotations[p].push_back(rotationOnto(kTables[p][i]));
  }
  return rotations;
}

}  // namespace tv
