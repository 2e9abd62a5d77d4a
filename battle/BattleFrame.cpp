#include "battle/BattleFrame.h"

#include <cmath>

#include "battle/Attack.h"

namespace tv {

namespace {

constexpr float kScale = 1.0f / 1024.0f;
constexpr float kEarliestContact = -0.01f;
constexpr float kSeparation = 0.015f;

// The move along one axis, for a body spanning low ... high (offsets from start) in min ... max.
void clampAxis(int32_t start, int32_t low, int32_t high, int32_t min, int32_t max, int32_t& move) {
  if (move > 0) {
    const int32_t edge = wrapAdd(start, high);
    if (int64_t{edge} + move > max) move = wrapSub(max, edge);
  } else if (move < 0) {
    const int32_t edge = wrapAdd(start, low);
    if (int64_t{edge} + move < min) move = wrapSub(min, edge);
  }
}

// from + (to - from) x t on one axis: the product in single precision, rounded half away from zero.
int32_t along(int32_t from, int32_t to, float t) {
  return wrapAdd(from, roundHalfAway(static_cast<float>(wrapSub(to, from)) * t));
}

}  // namespace

void clampMoveToBox(FrameBody& body, const FixedBox& box) {
  const int32_t r = body.radius;
  // Negated with the wrap: a model's NaN or huge radius is INT32_MIN.
  const int32_t minusR = wrapSub(0, r);
  clampAxis(body.position.x, minusR, r, box.min.x, box.max.x, body.move.x);
  clampAxis(body.position.y, body.bottom, body.top, box.min.y, box.max.y, body.move.y);
  clampAxis(body.position.z, minusR, r, box.min.z, box.max.z, body.move.z);
}

bool pushApart(FrameBody& a, FrameBody& b) {
  const FixedVec3 p0 = a.position;
  const FixedVec3 p1 = b.position;
  const FixedVec3 n0{wrapAdd(p0.x, a.move.x), wrapAdd(p0.y, a.move.y), wrapAdd(p0.z, a.move.z)};
  const FixedVec3 n1{wrapAdd(p1.x, b.move.x), wrapAdd(p1.y, b.move.y), wrapAdd(p1.z, b.move.z)};
  const int64_t top0 = int64_t{n0.y} + a.top;
  const int64_t bottom0 = int64_t{n0.y} + a.bottom;
  const int64_t top1 = int64_t{n1.y} + b.top;
  const int64_t bottom1 = int64_t{n1.y} + b.bottom;
  if (!(top0 > bottom1 && top1 > bottom0)) return false;

  const float dx = static_cast<float>(wrapSub(p1.x, p0.x)) * kScale;
  const float dz = static_cast<float>(wrapSub(p1.z, p0.z)) * kScale;
  const float reach = static_cast<float>(wrapAdd(a.radius, b.radius)) * kScale;
  const float distance2 = dx * dx + dz * dz;
  FixedVec2 c0{p0.x, p0.z};
  FixedVec2 c1{p1.x, p1.z};
  if (!(reach * reach >= distance2)) {
    const float vx = static_cast<float>(wrapSub(wrapSub(n1.x, n0.x), wrapSub(p1.x, p0.x))) * kScale;
    const float vz = static_cast<float>(wrapSub(wrapSub(n1.z, n0.z), wrapSub(p1.z, p0.z))) * kScale;
    const float qa = vx * vx + vz * vz;
    if (qa == 0.0f) return false;
    const float qb = vx * dx + vz * dz;
    const float qd = qb * qb - (distance2 - reach * reach) * qa;
    if (!(qd >= 0.0f)) return false;
    const float t = (-qb - std::sqrt(qd)) / qa;
    if (!(t >= kEarliestContact && t <= 1.0f)) return false;
    c0 = FixedVec2{along(p0.x, n0.x, t), along(p0.z, n0.z, t)};
    c1 = FixedVec2{along(p1.x, n1.x, t), along(p1.z, n1.z, t)};
  }

  FixedVec2 offset;
  if (c0 == c1) {
    offset.set(0.0f, kSeparation);
  } else {
    const float u[3] = {static_cast<float>(wrapSub(c1.x, c0.x)) * kScale, 0.0f,
                        static_cast<float>(wrapSub(c1.z, c0.z)) * kScale};
    float unit[3];
    vec3Normalize(u, unit);
    const float ux = unit[0];
    const float uz = unit[2];
    offset = FixedVec2{toFixed(ux * kSeparation), toFixed(uz * kSeparation)};
  }
  // Each ends at its contact point moved away by the offset, plus half of the other's motion left
  // after its own contact point (rounded down).
  const int32_t end0x = wrapAdd(wrapSub(c0.x, offset.x), wrapSub(n1.x, c1.x) >> 1);
  const int32_t end0z = wrapAdd(wrapSub(c0.z, offset.z), wrapSub(n1.z, c1.z) >> 1);
  const int32_t end1x = wrapAdd(wrapAdd(c1.x, offset.x), wrapSub(n0.x, c0.x) >> 1);
  const int32_t end1z = wrapAdd(wrapAdd(c1.z, offset.z), wrapSub(n0.z, c0.z) >> 1);
  a.move.x = wrapSub(end0x, p0.x);
  a.move.z = wrapSub(end0z, p0.z);
  b.move.x = wrapSub(end1x, p1.x);
  b.move.z = wrapSub(end1z, p1.z);
  return true;
}

}  // namespace tv
