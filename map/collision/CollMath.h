// Small single-precision vector arithmetic of the collision code. Everything the collision tests
// compute runs in world units (fixed point x 1/1024) and goes back to 1/1024 integers through
// tv::toFixed. Sums are written out left to right on purpose: the build never contracts or reorders
// float expressions, and replays depend on the same rounding every time.
#pragma once

#include <cmath>
#include <cstdint>

#include "render3d/core/TvMath.h"

namespace qm {

// The tolerance of every "on the edge" and "parallel" comparison, in world units.
inline constexpr float kCollEpsilon = 1e-5f;
// One fixed-point unit in world units.
inline constexpr float kFixedToWorld = 0.0009765625f;

struct CollVec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

inline CollVec3 operator+(const CollVec3& a, const CollVec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline CollVec3 operator-(const CollVec3& a, const CollVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline CollVec3 operator*(const CollVec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(const CollVec3& a, const CollVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline CollVec3 cross(const CollVec3& a, const CollVec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(const CollVec3& a) { return std::sqrt(dot(a, a)); }

// The shared normalisation: a zero vector stays zero.
inline CollVec3 normalise(const CollVec3& a) {
  const float in[3] = {a.x, a.y, a.z};
  float out[3];
  tv::vec3Normalize(in, out);
  return {out[0], out[1], out[2]};
}

// 32-bit fixed-point arithmetic wraps, as the engines' integers always have; written through
// unsigned values so that it is defined.
inline int32_t fixedAdd(int32_t a, int32_t b) { return tv::wrapAdd(a, b); }
inline int32_t fixedSub(int32_t a, int32_t b) { return tv::wrapSub(a, b); }
inline tv::FixedVec3 fixedAdd(const tv::FixedVec3& a, const tv::FixedVec3& b) {
  return {fixedAdd(a.x, b.x), fixedAdd(a.y, b.y), fixedAdd(a.z, b.z)};
}
inline tv::FixedVec3 fixedSub(const tv::FixedVec3& a, const tv::FixedVec3& b) {
  return {fixedSub(a.x, b.x), fixedSub(a.y, b.y), fixedSub(a.z, b.z)};
}

// Fixed point to world units.
inline float toWorld(int32_t v) { return static_cast<float>(v) * kFixedToWorld; }
inline CollVec3 toWorld(const tv::FixedVec3& p) { return {toWorld(p.x), toWorld(p.y), toWorld(p.z)}; }
// World units to fixed point, per component (rounded half away from zero).
inline tv::FixedVec3 toFixed(const CollVec3& p) {
  return {tv::toFixed(p.x), tv::toFixed(p.y), tv::toFixed(p.z)};
}

}  // namespace qm
