#include "battle/bullet/BulletBehaviour.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace tv {
namespace {

constexpr float kTiny = 0.000001f;

// Positions wrap rather than overflow; a real stage never comes near either end.
int32_t addFixed(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The point offset (world units) from position in the frame of rows, rounded to fixed point per axis.
FixedVec3 offsetPoint(const FixedVec3& position, const lmat::Rows& rows, const float offset[3]) {
  const lmat::Row v = vec3TransformRow(rows, offset[0], offset[1], offset[2]);
  // No offset (the usual aim at a body centre) turns to zeros, which convert to 0 without the call.
  auto fixed = [](float f) { return f == 0.0f ? 0 : toFixed(f); };
  return {addFixed(position.x, fixed(v[0])), addFixed(position.y, fixed(v[1])),
          addFixed(position.z, fixed(v[2]))};
}

// Whether q (x) (0, 0, 0, 1) gives q bit for bit: each lane of the product is its own component
// times 1 plus or minus three others times 0. Adding those zeros leaves a finite nonzero value as it
// is, and a sum of zeros is -0 only when every term is, so a +0 stays too; a -0 could turn into +0,
// an infinite or NaN component make a NaN.
// Told by the bits, all four lanes at once: a lane is lost when its exponent is all ones (infinite
// or NaN) or when it is -0.
bool keptByIdentity(const float q[4]) {
  typedef uint32_t U4 __attribute__((vector_size(16)));
  U4 bits;
  std::memcpy(&bits, q, sizeof bits);
  const U4 lost = ((bits & 0x7F800000u) == 0x7F800000u) | (bits == 0x80000000u);
  const U4 none = {};
  return std::memcmp(&lost, &none, sizeof lost) == 0;
}

void setLockon(BulletProgram& p, const BulletCommand& c) {
  p.lockonFlags = kBulletLockActive;
  if (c.options & kBulletLockonContinue) p.lockonFlags |= kBulletLockContinue;
  if (c.options & kBulletLockonXz) p.lockonFlags |= kBulletLockXz;
  if (c.options & kBulletLockonRotX) p.lockonFlags |= kBulletLockRotX;
  p.turnLimit = c.turnLimit * p.lockonBias;
  p.finalLimit = c.finalLimit * p.lockonBias;
  p.limitStep = c.limitStep * p.lockonBias;
}

void rotYTop(BulletProgram& p) {
  const lmat::Rows m = quatToRows(p.baseRotation);
  const float f[3] = {m.r2[0], m.r2[1], m.r2[2]};
  float axis[3] = {-f[2], 0.0f, f[0]};
  if (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]) < kTiny) return;
  vec3Normalize(axis, axis);
  float unit[3];
  vec3Normalize(f, unit);
  float c = unit[1];  // the cosine against (0, 1, 0)
  if (c > 1.0f) c = 1.0f;
  if (c < -1.0f) c = -1.0f;
  float turn[4];
  quatAxisAngle(axis, std::acos(c), turn);
  quatMultiply(p.baseRotation, turn, p.baseRotation);
}

void setGenerator(BulletProgram& p, const BulletCommand& c) {
  p.remaining = 0;
  if (c.binds.empty()) {
    p.generator = kBulletCommandNone;
    return;
  }
  p.generator = c.kind;
  p.binds = &c.binds;
  p.countdown = 0;
  if (c.kind == kBulletCommandGenColl) {
    p.interval = c.axis;
    p.countdown = static_cast<int32_t>(c.options);
    return;
  }
  p.remaining = c.count;
  p.interval = c.interval;
  p.setCursor = c.kind == kBulletCommandGenPat ? c.pattern : 0;
}

// Queues bind at its offset turned by rows, with rotation (x) turn; a refused request is lost. Callers
// ask canSpawn first: a request that cannot be queued is refused before its place and turn are worked
// out.
void spawnTurned(BulletSpawner& spawner, const BulletBind& bind, const FixedVec3& position,
                 const lmat::Rows& rows, const float rotation[4], const float turn[4]) {
  const float offset[3] = {static_cast<float>(bind.offset.x) / 1024.0f,
                           static_cast<float>(bind.offset.y) / 1024.0f,
                           static_cast<float>(bind.offset.z) / 1024.0f};
  float q[4];
  quatMultiply(q, rotation, turn);
  spawner.spawn(bind, offsetPoint(position, rows, offset), q);
}

// The most generations one generator makes in one frame (interval 0). A bullet chosen at random draws
// its value whether or not its type has a free bullet, so a count from a script string (up to
// 2^31 - 1, or a negative one counting down through the wrap) would hold the frame for minutes; real
// data generates a few dozen at most. Up to this bound every generation comes as written, beyond it
// the rest of the count is dropped.
constexpr int32_t kMaxGenerationsPerFrame = 65536;

}  // namespace

void bulletResetProgram(BulletProgram& p) {
  p.speed = p.targetSpeed = p.acceleration = 0;
  p.frame = 0;
  p.cursor = 0;
  p.lockonFlags = 0;
  quatSetIdentity(p.frameRotation);
  p.generator = kBulletCommandNone;
  p.remaining = 0;
}

void bulletRandomTurn(const BulletRotation& r, VelRandom* random, float out[4]) {
  const float v = static_cast<float>(getRandomValue(random));
  float angle = r.angleBase + r.angleSpread * v;
  // Compiled angles are bounded; an infinite one would never wrap.
  if (std::isinf(angle)) angle = NAN;
  // Far beyond a few turns, taking 2*pi away one turn at a time runs for millions of steps or, once the
  // angle's precision is coarser than a turn, for ever: such an angle is brought within a turn first.
  // Angles of up to 1024 turns wrap turn by turn, as always.
  if (std::fabs(angle) > 1024.0f * kBulletTwoPi) angle = std::fmod(angle, kBulletTwoPi);
  while (angle > kBulletTwoPi) angle -= kBulletTwoPi;
  while (angle < 0.0f) angle += kBulletTwoPi;
  if (std::fabs(angle) < kTiny) {
    quatSetIdentity(out);
    return;
  }
  float axis[3];
  for (int i = 0; i < 3; ++i) {
    axis[i] = static_cast<float>(getRandomValue(random)) * r.axisSpread[i] + r.axisBase[i];
  }
  if (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]) < kTiny) {
    quatSetIdentity(out);
    return;
  }
  vec3Normalize(axis, axis);
  quatAxisAngle(axis, angle, out);
}

bool bulletLockonTurn(BulletProgram& p, const FixedVec3& position, const BulletLockonAim& aim, float turn[4],
                      float direction[3]) {
  if (!aim.present) return false;
  BulletProgram::TurnCache& cache = p.turnCache;
  const uint32_t limitBits = std::bit_cast<uint32_t>(p.turnLimit);
  if (cache.limitBits != limitBits) {
    cache.limitBits = limitBits;
    cache.haveHalf = false;
    cache.skipBelow = -2.0;
    if (std::isfinite(p.turnLimit)) {
      // cos x >= 1 - x^2 / 2 everywhere, so a cosine below 1 - m^2 / 2 is the cosine of an angle above
      // m; m keeps a margin far wider than the arc cosine's error above both the limit and the angle
      // that counts as no turn. Beyond half a turn the bound falls below -1 and never applies.
      const double m = std::max(static_cast<double>(p.turnLimit), static_cast<double>(kTiny)) * 1.001 + 1e-6;
      cache.skipBelow = 1.0 - m * m / 2.0;
    }
  }
  // No offset (the usual aim at a body centre) under a rotation whose rows are finite turns to
  // zeros, which leave the point as it is: the transform is needed only otherwise. Each use below
  // builds the rows it reads, so the usual frame makes only the forward one.
  const bool noOffset = aim.offset[0] == 0.0f && aim.offset[1] == 0.0f && aim.offset[2] == 0.0f;
  const FixedVec3 aimed = noOffset && quatRowsFinite(p.baseRotation)
                              ? aim.point
                              : offsetPoint(aim.point, quatToRows(p.baseRotation), aim.offset);
  float d[3] = {static_cast<float>(static_cast<int64_t>(aimed.x) - position.x) / 1024.0f,
                static_cast<float>(static_cast<int64_t>(aimed.y) - position.y) / 1024.0f,
                static_cast<float>(static_cast<int64_t>(aimed.z) - position.z) / 1024.0f};
  vec3Normalize(d, d);
  if (p.lockonFlags & kBulletLockXz) {
    d[1] = 0.0f;
    vec3Normalize(d, d);
  }
  if (p.lockonFlags & kBulletLockRotX) {
    const lmat::Rows m = quatToRows(p.baseRotation);
    const float x[3] = {m.r0[0], m.r0[1], m.r0[2]};
    const float along = vec3Dot(d, x);
    for (int i = 0; i < 3; ++i) d[i] -= along * x[i];
    vec3Normalize(d, d);
  }
  const lmat::Rows m = quatToRows(p.baseRotation);
  const float f[3] = {m.r2[0], m.r2[1], m.r2[2]};
  const float lengths = std::sqrt(vec3Dot(f, f)) * std::sqrt(vec3Dot(d, d));
  float angle = 0.0f;
  // The angle is surely beyond the limit: it is cut to the limit below whatever its exact value.
  bool beyondLimit = false;
  if (lengths != 0.0f) {
    const float c = vec3Dot(f, d) / lengths;
    if (c < -1.0f) {
      angle = static_cast<float>(M_PI);
    } else if (static_cast<double>(c) < cache.skipBelow) {
      beyondLimit = true;
    } else if (c <= 1.0f) {
      angle = std::acos(c);
    }
  }
  direction[0] = d[0];
  direction[1] = d[1];
  direction[2] = d[2];
  quatSetIdentity(turn);
  if (!beyondLimit && std::fabs(angle) < kTiny) return true;
  float axis[3];
  vec3Cross(f, d, axis);
  vec3Normalize(axis, axis);
  // Straight away from the target the cross product has no direction: a turn about a zero axis
  // would scale the rotation instead of turning it, so the bullet keeps its heading this frame.
  if (axis[0] == 0.0f && axis[1] == 0.0f && axis[2] == 0.0f) return true;
  const float limit = p.turnLimit;
  if (beyondLimit || angle > limit) {
    angle = limit;
  } else if (angle < -limit) {
    angle = -limit;
  }
  if (angle != limit) {
    quatAxisAngle(axis, angle, turn);
    return true;
  }
  // A turn by the limit itself, the usual one while the bullet swings round: its half-angle sine and
  // cosine are the same every frame.
  if (!cache.haveHalf) {
    const float unitX[3] = {1.0f, 0.0f, 0.0f};
    float half[4];
    quatAxisAngle(unitX, limit, half);
    cache.halfSin = half[0];
    cache.halfCos = half[3];
    cache.haveHalf = true;
  }
  turn[0] = axis[0] * cache.halfSin;
  turn[1] = axis[1] * cache.halfSin;
  turn[2] = axis[2] * cache.halfSin;
  turn[3] = cache.halfCos;
  return true;
}

void bulletRunCommands(BulletProgram& p, const BulletMotion& motion, const FixedVec3& position,
                       const BulletLockonAim& aim, VelRandom* random) {
  float delta[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  bool turned = false;
  const int32_t count = static_cast<int32_t>(motion.commands.size());
  while (p.cursor >= 0 && p.cursor < count &&
         motion.commands[static_cast<size_t>(p.cursor)].frame <= p.frame) {
    const BulletCommand& c = motion.commands[static_cast<size_t>(p.cursor)];
    ++p.cursor;
    switch (c.kind) {
      case kBulletCommandMove:
        p.speed = c.speed;
        p.targetSpeed = c.targetSpeed;
        p.acceleration = c.acceleration;
        break;
      case kBulletCommandLockon:
        setLockon(p, c);
        break;
      case kBulletCommandRot:
        bulletRandomTurn(c.rotation, random, delta);
        turned = true;
        break;
      case kBulletCommandDrot:
        bulletRandomTurn(c.rotation, random, p.frameRotation);
        break;
      case kBulletCommandRotYTop:
        rotYTop(p);
        break;
      case kBulletCommandGenRand:
      case kBulletCommandGenSet:
      case kBulletCommandGenPat:
      case kBulletCommandGenColl:
        setGenerator(p, c);
        break;
      default:
        break;
    }
  }
  if (turned || !keptByIdentity(p.baseRotation)) quatMultiply(p.baseRotation, p.baseRotation, delta);
  quatMultiply(p.baseRotation, p.baseRotation, p.frameRotation);

  if (!(p.lockonFlags & kBulletLockActive)) return;
  p.turnLimit += p.limitStep;
  if (p.limitStep > 0.0f) {
    if (p.turnLimit > p.finalLimit) p.turnLimit = p.finalLimit;
  } else if (p.turnLimit < p.finalLimit) {
    p.turnLimit = p.finalLimit;
  }
  if (p.turnLimit == 0.0f && p.limitStep == 0.0f) {
    p.lockonFlags = 0;
    return;
  }
  float turn[4];
  float direction[3];
  // Without a live target there is no direction to compare: the lock-on waits for one.
  if (!bulletLockonTurn(p, position, aim, turn, direction)) return;
  quatMultiply(p.baseRotation, turn, p.baseRotation);
  if (p.lockonFlags & kBulletLockContinue) return;
  if (!(p.lockonFlags & kBulletLockRecorded)) {
    p.recordedDirection[0] = direction[0];
    p.recordedDirection[1] = direction[1];
    p.recordedDirection[2] = direction[2];
    p.lockonFlags |= kBulletLockRecorded;
  } else if (vec3Dot(p.recordedDirection, direction) <= 0.0f) {
    p.lockonFlags = 0;
  }
}

void bulletApproachSpeed(BulletProgram& p) {
  const int64_t next = static_cast<int64_t>(p.speed) + p.acceleration;
  if (p.acceleration > 0 && p.speed < p.targetSpeed) {
    p.speed = next > p.targetSpeed ? p.targetSpeed : static_cast<int32_t>(next);
  } else if (p.acceleration <= 0 && p.speed > p.targetSpeed) {
    p.speed = next < p.targetSpeed ? p.targetSpeed : static_cast<int32_t>(next);
  }
}

bool bulletGenerateIdle(BulletProgram& p) {
  if (p.generator == kBulletCommandNone || p.binds == nullptr || p.binds->empty()) return true;
  if (p.generator == kBulletCommandGenColl) return false;
  if (p.remaining == 0) return true;
  // The first step of bulletGenerate's loop when it only counts down.
  if (p.countdown == 0) return false;
  --p.countdown;
  return true;
}

bool bulletGenerate(BulletProgram& p, const FixedVec3& position, const float rotation[4], uint32_t moveCut,
                    const std::array<std::vector<BulletQuat>, kBulletPatternCount>& patterns,
                    VelRandom* random, BulletSpawner& spawner) {
  if (p.generator == kBulletCommandNone || p.binds == nullptr || p.binds->empty()) return true;
  const std::vector<BulletBind>& binds = *p.binds;
  const int32_t bindCount = static_cast<int32_t>(binds.size());
  // Most frames of a timed generator only count down: the matrix is made once something spawns.
  lmat::Rows rows{};
  bool rowsReady = false;
  auto rowsOfRotation = [&]() -> const lmat::Rows& {
    if (!rowsReady) {
      rows = quatToRows(rotation);
      rowsReady = true;
    }
    return rows;
  };

  if (p.generator == kBulletCommandGenColl) {
    uint32_t mask = 0;
    switch (p.interval) {
      case kBulletCollAxisX:
        mask = kBulletCutX;
        break;
      case kBulletCollAxisY:
        mask = kBulletCutY;
        break;
      case kBulletCollAxisZ:
        mask = kBulletCutZ;
        break;
      case kBulletCollAxisXz:
        mask = kBulletCutX | kBulletCutZ;
        break;
      default:
        break;
    }
    if (!(moveCut & mask)) return true;
    for (const BulletBind& b : binds) {
      if (spawner.canSpawn(b)) spawnTurned(spawner, b, position, rowsOfRotation(), rotation, b.rotation);
    }
    p.generator = kBulletCommandNone;
    return !(static_cast<uint32_t>(p.countdown) & kBulletCollExit);
  }

  int32_t generations = 0;
  while (p.remaining != 0) {
    if (p.countdown != 0) {
      --p.countdown;
      break;
    }
    if (generations == kMaxGenerationsPerFrame) {
      p.remaining = 0;
      break;
    }
    ++generations;
    p.countdown = p.interval;
    // A negative count counts down through the wrap instead of overflowing.
    p.remaining = static_cast<int32_t>(static_cast<uint32_t>(p.remaining) - 1u);
    if (p.generator == kBulletCommandGenRand) {
      const BulletBind& b = binds[static_cast<size_t>(getRandomRange(0, bindCount - 1, random))];
      if (spawner.canSpawn(b)) spawnTurned(spawner, b, position, rowsOfRotation(), rotation, b.rotation);
    } else if (p.generator == kBulletCommandGenSet) {
      if (p.setCursor < 0 || p.setCursor >= bindCount) p.setCursor = 0;
      const BulletBind& b = binds[static_cast<size_t>(p.setCursor)];
      ++p.setCursor;
      if (spawner.canSpawn(b)) spawnTurned(spawner, b, position, rowsOfRotation(), rotation, b.rotation);
    } else if (p.generator == kBulletCommandGenPat) {
      const int32_t pattern = p.setCursor >= 0 && p.setCursor < kBulletPatternCount ? p.setCursor : 0;
      for (const BulletQuat& dir : patterns[static_cast<size_t>(pattern)]) {
        const BulletBind& b = binds[static_cast<size_t>(getRandomRange(0, bindCount - 1, random))];
        if (!spawner.canSpawn(b)) continue;
        float turned[4];
        quatMultiply(turned, dir.data(), b.rotation);
        spawnTurned(spawner, b, position, rowsOfRotation(), rotation, turned);
      }
    } else {
      p.remaining = 0;
      break;
    }
    // The countdown starts in the next frame, so generations are interval + 1 frames apart.
    if (p.countdown != 0) break;
  }
  return true;
}

void bulletTrackRotation(int32_t r, float out[4]) {
  const float h = static_cast<float>(r) / 2048.0f;
  out[0] = 0.0f;
  out[1] = std::sin(h);
  out[2] = 0.0f;
  out[3] = std::cos(h);
}

FixedVec3 bulletPlace(const FixedVec3& origin, const float frame[4], const FixedVec3& offset) {
  const float v[3] = {static_cast<float>(offset.x) / 1024.0f, static_cast<float>(offset.y) / 1024.0f,
                      static_cast<float>(offset.z) / 1024.0f};
  return offsetPoint(origin, quatToRows(frame), v);
}

namespace {

// Half away from zero; beyond 32 bits (or NaN) the value the truncating conversion gives there.
int32_t roundFixed(float v) {
  const float r = v >= 0.0f ? v + 0.5f : v - 0.5f;
  if (!(r > -2147483648.0f && r < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(r);
}

}  // namespace

void bulletAdvanceRelative(FixedVec3& relative, const float baseRotation[4], int32_t speed) {
  const lmat::Rows m = quatToRows(baseRotation);
  const float s = static_cast<float>(speed);
  relative.x = addFixed(relative.x, roundFixed(m.r2[0] * s));
  relative.y = addFixed(relative.y, roundFixed(m.r2[1] * s));
  relative.z = addFixed(relative.z, roundFixed(m.r2[2] * s));
}

void bulletCutMove(const FixedVec3& position, FixedVec3& move, const BulletBox& box) {
  const int32_t p[3] = {position.x, position.y, position.z};
  int32_t* m[3] = {&move.x, &move.y, &move.z};
  for (int i = 0; i < 3; ++i) {
    const int64_t end = static_cast<int64_t>(p[i]) + *m[i];
    if (*m[i] > 0 && end > box[static_cast<size_t>(i + 3)]) {
      *m[i] = static_cast<int32_t>(static_cast<int64_t>(box[static_cast<size_t>(i + 3)]) - p[i]);
    } else if (*m[i] < 0 && end < box[static_cast<size_t>(i)]) {
      *m[i] = static_cast<int32_t>(static_cast<int64_t>(box[static_cast<size_t>(i)]) - p[i]);
    }
  }
}

bool bulletOutsideBox(const FixedVec3& centre, int32_t radius, const BulletBox& box) {
  const int64_t c[3] = {centre.x, centre.y, centre.z};
  for (size_t i = 0; i < 3; ++i) {
    if (c[i] + radius < box[i] || c[i] - radius > box[i + 3]) return true;
  }
  return false;
}

bool bulletWear(int32_t& durability, int32_t cost) {
  if (durability == INT32_MAX) return false;
  if (cost < durability) {
    // A negative cost (a script's choice) adds durability; it stops short of unlimited.
    const int64_t left = static_cast<int64_t>(durability) - cost;
    durability = left >= INT32_MAX ? INT32_MAX - 1 : static_cast<int32_t>(left);
    return false;
  }
  durability = 0;
  return true;
}

void bulletReportInsert(std::array<BulletReportEntry, kBulletReportSize>& entries, uint32_t& count,
                        const BulletReportEntry& entry) {
  if (count > kBulletReportSize) count = kBulletReportSize;
  uint32_t at = 0;
  while (at < count && !(entries[at].squaredDistance > entry.squaredDistance)) ++at;
  if (at == kBulletReportSize) return;
  const uint32_t last = count < kBulletReportSize ? count : kBulletReportSize - 1;
  for (uint32_t i = last; i > at; --i) entries[i] = entries[i - 1];
  entries[at] = entry;
  if (count < kBulletReportSize) ++count;
}

}  // namespace tv
