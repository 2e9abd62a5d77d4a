#include "battle/BattleFrame.h"

#include <cmath>

#include "battle/Attack.h"

namespace tv {

namespace {

constexpr float kScale = 1.0f / 1024.0f;
constexpr float kEarliestContact = -0.01f;
constexpr float kSeparation = 0.015f;

// 32-bit arithmetic that wraps instead of overflowing.
int32_t add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The move along one axis, for a body spanning low ... high (offsets from start) in min ... max.
void clampAxis(int32_t start, int32_t low, int32_t high, int32_t min, int32_t max, int32_t& move) {
  if (move > 0) {
    const int32_t edge = add(start, high);
    if (int64_t{edge} + move > max) move = sub(max, edge);
  } else if (move < 0) {
    const int32_t edge = add(start, low);
    if (int64_t{edge} + move < min) move = sub(min, edge);
  }
}

// from + (to - from) x t on one axis: the product in single precision, rounded half away from zero.
int32_t along(int32_t from, int32_t to, float t) {
  return add(from, roundHalfAway(static_cast<float>(sub(to, from)) * t));
}

}  // namespace

void clampMoveToBox(FrameBody& body, const FixedBox& box) {
  const int32_t r = body.radius;
  clampAxis(body.position.x, -r, r, box.min.x, box.max.x, body.move.x);
  clampAxis(body.position.y, body.bottom, body.top, box.min.y, box.max.y, body.move.y);
  clampAxis(body.position.z, -r, r, box.min.z, box.max.z, body.move.z);
}

bool pushApart(FrameBody& a, FrameBody& b) {
  const FixedVec3 p0 = a.position;
  const FixedVec3 p1 = b.position;
  const FixedVec3 n0{add(p0.x, a.move.x), add(p0.y, a.move.y), add(p0.z, a.move.z)};
  const FixedVec3 n1{add(p1.x, b.move.x), add(p1.y, b.move.y), add(p1.z, b.move.z)};
  const int64_t top0 = int64_t{n0.y} + a.top;
  const int64_t bottom0 = int64_t{n0.y} + a.bottom;
  const int64_t top1 = int64_t{n1.y} + b.top;
  const int64_t bottom1 = int64_t{n1.y} + b.bottom;
  if (!(top0 > bottom1 && top1 > bottom0)) return false;

  const float dx = static_cast<float>(sub(p1.x, p0.x)) * kScale;
  const float dz = static_cast<float>(sub(p1.z, p0.z)) * kScale;
  const float reach = static_cast<float>(add(a.radius, b.radius)) * kScale;
  const float distance2 = dx * dx + dz * dz;
  FixedVec2 c0{p0.x, p0.z};
  FixedVec2 c1{p1.x, p1.z};
  if (!(reach * reach >= distance2)) {
    const float vx = static_cast<float>(sub(sub(n1.x, n0.x), sub(p1.x, p0.x))) * kScale;
    const float vz = static_cast<float>(sub(sub(n1.z, n0.z), sub(p1.z, p0.z))) * kScale;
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
    const float u[3] = {static_cast<float>(sub(c1.x, c0.x)) * kScale, 0.0f,
                        static_cast<float>(sub(c1.z, c0.z)) * kScale};
    float unit[3];
    vec3Normalize(u, unit);
    const float ux = unit[0];
    const float uz = unit[2];
    offset = FixedVec2{toFixed(ux * kSeparation), toFixed(uz * kSeparation)};
  }
  // Each ends at its contact point moved away by the offset, plus half of the other's motion left
  // after its own contact point (rounded down).
  const int32_t end0x = add(sub(c0.x, offset.x), sub(n1.x, c1.x) >> 1);
  const int32_t end0z = add(sub(c0.z, offset.z), sub(n1.z, c1.z) >> 1);
  const int32_t end1x = add(add(c1.x, offset.x), sub(n0.x, c0.x) >> 1);
  const int32_t end1z = add(add(c1.z, offset.z), sub(n0.z, c0.z) >> 1);
  a.move.x = sub(end0x, p0.x);
  a.move.z = sub(end0z, p0.z);
  b.move.x = sub(end1x, p1.x);
  b.move.z = sub(end1z, p1.z);
  return true;
}

}  // namespace tv
