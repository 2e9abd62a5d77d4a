// The fixed-point, vector and quaternion routines that the battle engine defines and the map engine
// and the 3D layer share: one home below the models and effects so every caller rounds exactly alike
// (replays and network play compare positions computed by different engines). Quaternions are
// (x, y, z, w); matrices are LMat, row vectors with the translation in row 3. Plain functions on
// values, no state of their own, no allocation.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/log/velRandom.h"
#include "render3d/core/LMat.h"

namespace tv {

// Fixed point: one unit is 1/1024 of a world unit (positions, moves, radii, heights and bounds).
constexpr int32_t kFixedOne = 1024;
// Fixed-point angles are in 1/1024 radian; a full turn is 2 pi x 1024 rounded.
constexpr int32_t kFixedTurn = 6434;

// v x 1024 in single precision, rounded half away from zero (0.5 added or taken away, then
// truncated). A product that does not fit 32 bits (or a NaN) gives INT32_MIN, the value the
// processor's truncating conversion yields there, rather than an undefined conversion.
// Inline: every bullet converts its spheres and offsets through it each frame.
inline int32_t toFixed(float v) {
  const float f = v * 1024.0f;
  const float rounded = f >= 0.0f ? f + 0.5f : f - 0.5f;
  // Truncation is defined on (-2^31 - 1, 2^31); both bounds are exact floats and a NaN fails them.
  if (!(rounded >= -2147483648.0f && rounded < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(rounded);
}

// Four values through toFixed at once, each lane bit for bit toFixed's result. Built on the
// compiler's vector types; a lane out of range is converted from 0 and then replaced, so no
// conversion is ever out of range.
inline void toFixed4(float a, float b, float c, float d, int32_t out[4]) {
  typedef float F4 __attribute__((vector_size(16)));
  typedef int32_t I4 __attribute__((vector_size(16)));
  const F4 f = F4{a, b, c, d} * 1024.0f;
  // f >= 0 picks +0.5, otherwise (a NaN included) -0.5: f - 0.5 is f + (-0.5) exactly.
  const I4 nonNegative = f >= 0.0f;
  const I4 half =
      (nonNegative & std::bit_cast<int32_t>(0.5f)) | (~nonNegative & std::bit_cast<int32_t>(-0.5f));
  const F4 rounded = f + std::bit_cast<F4>(half);
  const I4 inRange = (rounded >= -2147483648.0f) & (rounded < 2147483648.0f);
  const F4 safe = std::bit_cast<F4>(std::bit_cast<I4>(rounded) & inRange);
  const I4 fixed = __builtin_convertvector(safe, I4);
  const I4 result = (fixed & inRange) | (~inRange & INT32_MIN);
  std::memcpy(out, &result, sizeof result);
}

// A colour channel in 0 ... 1 as a byte: 255 from 1 up, 0 at 0 and below, otherwise value x 255 + 0.5
// truncated. A NaN counts as 0, so a script's or a file's colour never reaches an undefined
// conversion. Every colour a script or data file gives goes through this one rule. Selects rather
// than branches (vertex colours pass here); 1 maps to trunc(255.5) = 255.
inline uint8_t colorByte(float value) {
  const float positive = value > 0.0f ? value : 0.0f;  // at most 0, or NaN
  const float clamped = positive < 1.0f ? positive : 1.0f;
  return static_cast<uint8_t>(clamped * 255.0f + 0.5f);
}

// Four channels through colorByte, packed as a diffuse colour: alpha, red, green, blue from the most
// significant byte down.
inline uint32_t colorPack(float r, float g, float b, float a) {
  return uint32_t{colorByte(a)} << 24 | uint32_t{colorByte(r)} << 16 | uint32_t{colorByte(g)} << 8 |
         colorByte(b);
}

struct FixedVec3 {
  int32_t x = 0, y = 0, z = 0;

  // Each component through toFixed.
  void set(float fx, float fy, float fz) {
    x = toFixed(fx);
    y = toFixed(fy);
    z = toFixed(fz);
  }
  bool operator==(const FixedVec3&) const = default;
};

// A horizontal offset: x, then z.
struct FixedVec2 {
  int32_t x = 0, z = 0;

  // Each component through toFixed.
  void set(float fa, float fb) {
    x = toFixed(fa);
    z = toFixed(fb);
  }
  bool operator==(const FixedVec2&) const = default;
};

// Fixed-point sums, differences and products wrap at 32 bits, as the processor's integer unit does:
// values fed from scripts (a box from NaN or infinity is INT32_MIN) must never overflow signed
// arithmetic.
constexpr int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t wrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Brings an angle into 0 ... 6434 inclusive: above 6434 whole turns are taken away until it is at most
// 6434 (so 6434 itself stays), below 0 they are added until it is at least 0. Constant time: the
// result is that of the repeated steps without walking them.
int32_t wrapAngle(int32_t n);

// The products and transforms are inline: every live effect part and model bone runs them each frame.

// out = a (x) b, the Hamilton product with a on the left. All inputs are read before out is written,
// so out may be a or b.
inline void quatMultiply(float out[4], const float a[4], const float b[4]) {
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

// q = the identity rotation (0, 0, 0, 1).
inline void quatSetIdentity(float q[4]) {
  q[0] = q[1] = q[2] = 0.0f;
  q[3] = 1.0f;
}

// out = the rotation by angle radians about axis, taken as given (a unit axis gives a unit
// quaternion): (axis x sin(angle / 2), cos(angle / 2)). out may be axis.
inline void quatAxisAngle(const float axis[3], float angle, float out[4]) {
  const float s = std::sin(angle / 2.0f);
  const float c = std::cos(angle / 2.0f);
  const float x = axis[0] * s, y = axis[1] * s, z = axis[2] * s;
  out[0] = x;
  out[1] = y;
  out[2] = z;
  out[3] = c;
}

inline float vec3Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// out = a x b. All inputs are read before out is written, so out may be a or b.
inline void vec3Cross(const float a[3], const float b[3], float out[3]) {
  const float x = a[1] * b[2] - a[2] * b[1];
  const float y = a[2] * b[0] - a[0] * b[2];
  const float z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// The rotation matrix of q for row vectors; q is not normalised. Built in registers: callers that
// go on to multiply by it take the rows as they are.
inline lmat::Rows quatToRows(const float q[4]) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  return {lmat::Row{1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * x * y + 2.0f * z * w,
                    2.0f * x * z - 2.0f * y * w, 0.0f},
          lmat::Row{2.0f * x * y - 2.0f * z * w, 1.0f - 2.0f * x * x - 2.0f * z * z,
                    2.0f * y * z + 2.0f * x * w, 0.0f},
          lmat::Row{2.0f * x * z + 2.0f * y * w, 2.0f * y * z - 2.0f * x * w,
                    1.0f - 2.0f * x * x - 2.0f * y * y, 0.0f},
          lmat::Row{0.0f, 0.0f, 0.0f, 1.0f}};
}

// Whether every entry of quatToRows(q) is finite: components of magnitude at most 2^60 make sums of
// three terms of at most 2 x 2^120 each. A NaN fails the test.
inline bool quatRowsFinite(const float q[4]) {
  constexpr float kBound = 1152921504606846976.0f;  // 2^60
  return std::fabs(q[0]) <= kBound && std::fabs(q[1]) <= kBound && std::fabs(q[2]) <= kBound &&
         std::fabs(q[3]) <= kBound;
}

// The same, stored a row at a time (a row read back as a vector finds it whole).
inline void quatToMatrix(const float q[4], LMat& out) { lmat::StoreRows(out.m, quatToRows(q)); }

// out = v / |v|; a zero vector gives the zero vector. out may be v. Returns out. Inline: the map's
// bullets normalise their axes several times a frame each.
inline float* vec3Normalize(const float v[3], float out[3]) {
  const float x = v[0], y = v[1], z = v[2];
  const float length = std::sqrt(x * x + y * y + z * z);
  const float s = length > 0.0f ? 1.0f / length : 0.0f;
  out[0] = x * s;
  out[1] = y * s;
  out[2] = z * s;
  return out;
}
// The same with the destination first; bit for bit the same results.
inline float* vec3NormalizeTo(float out[3], const float v[3]) { return vec3Normalize(v, out); }

// The right-handed view matrix of a camera at eye looking at target (the view looks along -z):
// columns x = |up x z|, y = z x x, z = |eye - target|, translation -(axis . eye). Degenerate input
// (eye on target, a zero up or one along the view) gives zero columns, never an error.
LMat buildLookAtMatrix(const float eye[3], const float target[3], const float up[3]);

// The engine generator's next value r as r x 2^-32, exact (0 <= value < 1). A caller that keeps it
// as a float rounds it to nearest there: values from 2^32 - 128 up then become 1.0f. Draws one value.
double getRandomValue(VelRandom* random);
// The same draw as the scripts' random natives give it, a float in [0, 1): the float nearest to
// r x 2^-32, except that the values that would round up to 1.0f give the float just below 1.
float getRandomFloat(VelRandom* random);

// A uniform integer in min(a, b) ... max(a, b) inclusive: lo + ((r x (n + 1)) >> 32) with n = |a - b|,
// the product exact in 64 bits. Draws exactly one value, also when a == b; every span of 32-bit
// integers is covered.
int32_t getRandomRange(int32_t a, int32_t b, VelRandom* random);

// (p, 1) x m as a row: lanes 0-2 the point before the division, lane 3 its w.
inline lmat::Row vec3TransformRow(const lmat::Rows& m, float x, float y, float z) {
  lmat::Row o = x * m.r0;
  o = o + y * m.r1;
  o = o + z * m.r2;
  return o + m.r3;
}

// o divided by its w (the reciprocal taken once). When w is exactly 1 (an affine matrix and a
// finite point) the multiply by the reciprocal 1 is skipped: it would leave every lane, signed zeros
// and NaNs included, as it is.
inline lmat::Row divideByW(lmat::Row o) {
  const float w = o[3];
  if (w != 1.0f) o = o * (1.0f / w);
  return o;
}

// out = (p, 1) x m divided by the resulting w (the reciprocal taken once). out may be p.
inline void vec3TransformCoord(const LMat& m, const float p[3], float out[3]) {
  const lmat::Row o = divideByW(vec3TransformRow(lmat::LoadRows(m.m), p[0], p[1], p[2]));
  out[0] = o[0];
  out[1] = o[1];
  out[2] = o[2];
}

}  // namespace tv
