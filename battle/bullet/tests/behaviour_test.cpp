// The motion program of a bullet: commands stepped over frames, random turns checked against the
// generator's values drawn independently, the lock-on's limits and ending, and the generators.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "battle/bullet/BulletBehaviour.h"

using namespace tv;

namespace {

constexpr double kDegree = 3.14159265358979 / 180.0;

struct RandomPair {
  VelRandom* a = velRandomCreate(1234);
  VelRandom* b = velRandomCreate(1234);
  ~RandomPair() {
    std::free(a);
    std::free(b);
  }
  // The next value of the reference generator as the program takes it.
  float next() { return static_cast<float>(static_cast<double>(velRandomGet(b)) / 4294967296.0); }
  bool inStep() { return velRandomGet(a) == velRandomGet(b); }
};

BulletCommand command(int32_t kind, uint32_t frame = 0) {
  BulletCommand c;
  c.kind = kind;
  c.frame = frame;
  return c;
}

BulletCommand lockon(float limit, float finalLimit, float step, uint32_t options = 0) {
  BulletCommand c = command(kBulletCommandLockon);
  c.turnLimit = limit;
  c.finalLimit = finalLimit;
  c.limitStep = step;
  c.options = options;
  return c;
}

void forward(const BulletProgram& p, double out[3]) {
  const lmat::Rows m = quatToRows(p.baseRotation);
  for (int i = 0; i < 3; ++i) out[i] = m.r2[i];
}

double angleBetween(const double a[3], const double b[3]) {
  const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  return std::acos(std::fmin(1.0, std::fmax(-1.0, d / (la * lb))));
}

BulletLockonAim aimAt(int32_t x, int32_t y, int32_t z) {
  BulletLockonAim aim;
  aim.present = true;
  aim.point = {x, y, z};
  return aim;
}

// Runs one frame of commands and advances the frame as the bullet's update does.
void step(BulletProgram& p, const BulletMotion& m, const FixedVec3& position, const BulletLockonAim& aim,
          VelRandom* random) {
  bulletRunCommands(p, m, position, aim, random);
  bulletApproachSpeed(p);
  ++p.frame;
}

TEST(BulletProgram, CommandsRunInTheirFrameAndSpeedApproachesItsTarget) {
  BulletMotion m;
  BulletCommand move = command(kBulletCommandMove, 0);
  move.speed = 100;
  move.targetSpeed = 400;
  move.acceleration = 150;
  BulletCommand slow = command(kBulletCommandMove, 3);
  slow.speed = 500;
  slow.targetSpeed = 0;
  slow.acceleration = -200;
  m.commands = {move, slow};
  BulletProgram p;
  RandomPair r;
  std::vector<int32_t> speeds;
  for (int i = 0; i < 7; ++i) {
    step(p, m, {}, {}, r.a);
    speeds.push_back(p.speed);
  }
  // The command sets the speed, then the frame's approach adds the acceleration up to the target.
  EXPECT_EQ(speeds, (std::vector<int32_t>{250, 400, 400, 300, 100, 0, 0}));
  EXPECT_EQ(p.cursor, 2);
}

TEST(BulletProgram, SpeedApproachTable) {
  struct Case {
    int32_t speed, target, acceleration, expected;
  } cases[] = {
      {0, 1024, 300, 300},
      {900, 1024, 300, 1024},
      {1024, 0, 300, 1024},
      {500, 0, -300, 200},
      {100, 0, -300, 0},
      {0, 100, -5, 0},
      {10, 0, 0, 10},
      {INT32_MAX - 1, INT32_MAX, INT32_MAX, INT32_MAX},
      {INT32_MIN + 1, INT32_MIN, INT32_MIN, INT32_MIN},
  };
  for (const Case& c : cases) {
    BulletProgram p;
    p.speed = c.speed;
    p.targetSpeed = c.target;
    p.acceleration = c.acceleration;
    bulletApproachSpeed(p);
    EXPECT_EQ(p.speed, c.expected) << c.speed << " " << c.target << " " << c.acceleration;
  }
}

TEST(BulletProgram, RandomTurnDrawsOneValueForAZeroAngleAndFourOtherwise) {
  RandomPair r;
  BulletRotation still;  // angle 0, spread 0
  float q[4];
  bulletRandomTurn(still, r.a, q);
  r.next();
  EXPECT_TRUE(r.inStep());
  EXPECT_EQ(q[0], 0.0f);
  EXPECT_EQ(q[3], 1.0f);

  BulletRotation spread;
  spread.angleBase = 0.5f;
  spread.angleSpread = 1.0f;
  spread.axisBase[0] = 1.0f;
  spread.axisSpread[1] = 2.0f;
  spread.axisSpread[2] = -1.0f;
  for (int round = 0; round < 3; ++round) {
    bulletRandomTurn(spread, r.a, q);
    const double angle = 0.5 + 1.0 * r.next();
    const double ax = 1.0 + 0.0 * r.next();
    const double ay = 2.0 * r.next();
    const double az = -1.0 * r.next();
    const double length = std::sqrt(ax * ax + ay * ay + az * az);
    const double s = std::sin(angle / 2);
    EXPECT_NEAR(q[0], ax / length * s, 1e-6);
    EXPECT_NEAR(q[1], ay / length * s, 1e-6);
    EXPECT_NEAR(q[2], az / length * s, 1e-6);
    EXPECT_NEAR(q[3], std::cos(angle / 2), 1e-6);
    EXPECT_TRUE(r.inStep());
  }
}

TEST(BulletProgram, RandomAngleWrapsIntoOneTurnAndATinyAxisGivesNoTurn) {
  RandomPair r;
  BulletRotation wrapped;
  wrapped.angleBase = -1.0f;  // wraps to 2 pi - 1
  wrapped.axisBase[1] = 1.0f;
  float q[4];
  bulletRandomTurn(wrapped, r.a, q);
  for (int i = 0; i < 4; ++i) r.next();
  EXPECT_TRUE(r.inStep());
  EXPECT_NEAR(q[1], std::sin((kBulletTwoPi - 1.0) / 2), 1e-6);
  EXPECT_NEAR(q[3], std::cos((kBulletTwoPi - 1.0) / 2), 1e-6);

  BulletRotation noAxis;
  noAxis.angleBase = 1.0f;
  bulletRandomTurn(noAxis, r.a, q);
  for (int i = 0; i < 4; ++i) r.next();
  EXPECT_TRUE(r.inStep());
  EXPECT_EQ(q[3], 1.0f);
}

// An angle of many turns wraps into one turn in a bounded number of steps, also where one turn is below
// the angle's precision (1e30: subtracting 2 pi changes nothing).
TEST(BulletProgram, HugeRandomAnglesWrapWithoutEndlessTurning) {
  for (const float base : {3.0e4f, -3.0e4f, 1.0e9f, -1.0e9f, 1.0e30f, -3.0e38f}) {
    RandomPair r;
    BulletRotation huge;
    huge.angleBase = base;
    huge.axisBase[1] = 1.0f;
    float q[4];
    bulletRandomTurn(huge, r.a, q);
    const double turn = std::fmod(double(std::fmod(base, kBulletTwoPi)) + kBulletTwoPi, kBulletTwoPi);
    EXPECT_NEAR(q[1], std::sin(turn / 2), 1e-3) << base;
    EXPECT_NEAR(q[3], std::cos(turn / 2), 1e-3) << base;
  }
}

TEST(BulletProgram, RotTurnsOnceAndDrotEveryFrame) {
  BulletMotion m;
  BulletCommand rot = command(kBulletCommandRot, 0);
  rot.rotation.angleBase = static_cast<float>(10 * kDegree);
  rot.rotation.axisBase[1] = 1.0f;
  BulletCommand drot = command(kBulletCommandDrot, 2);
  drot.rotation.angleBase = static_cast<float>(5 * kDegree);
  drot.rotation.axisBase[1] = 1.0f;
  m.commands = {rot, drot};
  BulletProgram p;
  RandomPair r;
  const double expectedYaw[] = {10, 10, 15, 20, 25};
  for (double yaw : expectedYaw) {
    step(p, m, {}, {}, r.a);
    double f[3];
    forward(p, f);
    EXPECT_NEAR(std::atan2(f[0], f[2]) / kDegree, yaw, 1e-3);
  }
}

// Without a turn command a frame turns the base rotation by the identity and then by the per-frame
// turn; skipping the identity must leave every bit as the product would, signed zeros, infinities
// and NaNs included.
TEST(BulletProgram, AFrameWithoutATurnTurnsTheBaseAsTheIdentityProductWould) {
  const float inf = INFINITY;
  const float nan = NAN;
  const float bases[][4] = {
      {0.0f, 0.0f, 0.0f, 1.0f},     {-0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, -0.0f, -0.0f, -1.0f},
      {-0.0f, -0.0f, -0.0f, -0.0f}, {0.3f, -0.2f, 0.1f, 0.9f}, {inf, 0.0f, 0.0f, 1.0f},
      {0.0f, -inf, 0.0f, 1.0f},     {0.0f, 0.0f, nan, 1.0f},   {1e-40f, -1e-40f, 3e38f, -3e38f},
  };
  const float turns[][4] = {
      {0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, -1.0f}, {-0.0f, 0.0f, -0.0f, 1.0f},
      {0.0f, 0.0f, 0.0f, 0.0f}, {0.1f, 0.2f, -0.3f, 0.9f},
  };
  BulletMotion m;
  for (const auto& base : bases) {
    for (const auto& turn : turns) {
      BulletProgram p;
      std::copy(base, base + 4, p.baseRotation);
      std::copy(turn, turn + 4, p.frameRotation);
      bulletRunCommands(p, m, {}, BulletLockonAim{}, nullptr);
      const float identity[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      float expected[4];
      quatMultiply(expected, base, identity);
      quatMultiply(expected, expected, turn);
      for (int i = 0; i < 4; ++i) {
        if (std::isnan(expected[i])) {
          EXPECT_TRUE(std::isnan(p.baseRotation[i]));
        } else {
          EXPECT_EQ(std::bit_cast<uint32_t>(p.baseRotation[i]), std::bit_cast<uint32_t>(expected[i]))
              << base[0] << " " << base[1] << " " << base[2] << " " << base[3] << " lane " << i;
        }
      }
    }
  }
}

TEST(BulletProgram, RotYTopTurnsTheForwardAxisStraightUp) {
  BulletMotion m;
  m.commands = {command(kBulletCommandRotYTop)};
  BulletProgram p;
  // Start facing +x, tilted 30 degrees down.
  const float yaw[4] = {0.0f, std::sin(0.25f * 3.14159265f), 0.0f, std::cos(0.25f * 3.14159265f)};
  const float pitch[4] = {std::sin(static_cast<float>(15 * kDegree)), 0.0f, 0.0f,
                          std::cos(static_cast<float>(15 * kDegree))};
  quatMultiply(p.baseRotation, pitch, yaw);
  RandomPair r;
  step(p, m, {}, {}, r.a);
  double f[3];
  forward(p, f);
  EXPECT_NEAR(f[0], 0.0, 1e-5);
  EXPECT_NEAR(f[1], 1.0, 1e-5);
  EXPECT_NEAR(f[2], 0.0, 1e-5);
}

TEST(BulletLockon, ZeroLimitsEndTheLockonWithoutTurning) {
  BulletMotion m;
  m.commands = {lockon(0, 0, 0)};
  BulletProgram p;
  RandomPair r;
  step(p, m, {}, aimAt(1024 * 100, 0, 0), r.a);
  EXPECT_EQ(p.lockonFlags, 0u);
  EXPECT_EQ(p.baseRotation[3], 1.0f);
}

TEST(BulletLockon, GrowingLimitTurnsOneMoreDegreeEachFrameUpToTheFinalLimit) {
  BulletMotion m;
  m.commands = {
      lockon(0, static_cast<float>(10 * kDegree), static_cast<float>(kDegree), kBulletLockonContinue)};
  BulletProgram p;
  RandomPair r;
  // The target lies far to the side: 90 degrees to turn.
  const BulletLockonAim aim = aimAt(1024 * 1000, 0, 0);
  const double expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10, 10, 5, 0};
  for (double degrees : expected) {
    double before[3], after[3];
    forward(p, before);
    step(p, m, {}, aim, r.a);
    forward(p, after);
    EXPECT_NEAR(angleBetween(before, after) / kDegree, degrees, 2e-3);
  }
  double f[3];
  forward(p, f);
  EXPECT_NEAR(f[0], 1.0, 1e-5);
}

TEST(BulletLockon, AnAimOffsetIsTakenInTheBulletsFrame) {
  BulletMotion m;
  m.commands = {
      lockon(static_cast<float>(90 * kDegree), static_cast<float>(90 * kDegree), 0, kBulletLockonContinue)};
  BulletProgram p;
  RandomPair r;
  // Target straight ahead, aimed point one unit to the bullet's side and one ahead: 45 degrees.
  BulletLockonAim aim = aimAt(0, 0, 0);
  aim.offset[0] = 1.0f;
  aim.offset[2] = 1.0f;
  step(p, m, {}, aim, r.a);
  double f[3];
  forward(p, f);
  EXPECT_NEAR(std::atan2(f[0], f[2]) / kDegree, 45.0, 1e-3);
}

TEST(BulletLockon, WithoutContinueItEndsOnceTheTargetIsPassed) {
  BulletMotion m;
  m.commands = {lockon(static_cast<float>(kDegree), static_cast<float>(kDegree), 0)};
  BulletProgram p;
  RandomPair r;
  const BulletLockonAim aim = aimAt(0, 0, 1024 * 10);
  step(p, m, {0, 0, 0}, aim, r.a);
  EXPECT_EQ(p.lockonFlags, kBulletLockActive | kBulletLockRecorded);
  step(p, m, {0, 0, 1024 * 5}, aim, r.a);  // still ahead
  EXPECT_EQ(p.lockonFlags, kBulletLockActive | kBulletLockRecorded);
  // Straight behind: the turn has no axis (the heading stays) and the lock-on ends.
  step(p, m, {0, 0, 1024 * 20}, aim, r.a);
  EXPECT_EQ(p.lockonFlags, 0u);
  for (float c : p.baseRotation) EXPECT_TRUE(std::isfinite(c));
  EXPECT_NEAR(p.baseRotation[3], 1.0f, 1e-6);
}

TEST(BulletLockon, WaitsWhileThereIsNoTargetAndFlattensWithXz) {
  BulletMotion m;
  m.commands = {
      lockon(static_cast<float>(90 * kDegree), static_cast<float>(90 * kDegree), 0, kBulletLockonXz)};
  BulletProgram p;
  RandomPair r;
  step(p, m, {}, BulletLockonAim{}, r.a);
  EXPECT_EQ(p.lockonFlags, kBulletLockActive | kBulletLockXz);
  // Up and to the side: with xz only the yaw is taken.
  step(p, m, {}, aimAt(1024 * 10, 1024 * 50, 0), r.a);
  double f[3];
  forward(p, f);
  EXPECT_NEAR(f[0], 1.0, 1e-5);
  EXPECT_NEAR(f[1], 0.0, 1e-5);
}

// The turn written the long way: the arc cosine of the angle, cut to the limit, turned into a
// quaternion about the normalised cross product.
void plainLockonTurn(const BulletProgram& p, const FixedVec3& position, const FixedVec3& point,
                     float turn[4]) {
  const lmat::Rows m = quatToRows(p.baseRotation);
  float d[3] = {static_cast<float>(static_cast<int64_t>(point.x) - position.x) / 1024.0f,
                static_cast<float>(static_cast<int64_t>(point.y) - position.y) / 1024.0f,
                static_cast<float>(static_cast<int64_t>(point.z) - position.z) / 1024.0f};
  vec3Normalize(d, d);
  const float f[3] = {m.r2[0], m.r2[1], m.r2[2]};
  const float lengths =
      std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]) * std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  float angle = 0.0f;
  if (lengths != 0.0f) {
    const float c = (f[0] * d[0] + f[1] * d[1] + f[2] * d[2]) / lengths;
    if (c < -1.0f) {
      angle = static_cast<float>(M_PI);
    } else if (c <= 1.0f) {
      angle = std::acos(c);
    }
  }
  turn[0] = turn[1] = turn[2] = 0.0f;
  turn[3] = 1.0f;
  if (std::fabs(angle) < 0.000001f) return;
  float axis[3] = {f[1] * d[2] - f[2] * d[1], f[2] * d[0] - f[0] * d[2], f[0] * d[1] - f[1] * d[0]};
  vec3Normalize(axis, axis);
  if (axis[0] == 0.0f && axis[1] == 0.0f && axis[2] == 0.0f) return;
  if (angle > p.turnLimit) {
    angle = p.turnLimit;
  } else if (angle < -p.turnLimit) {
    angle = -p.turnLimit;
  }
  const float s = std::sin(angle / 2.0f);
  for (int i = 0; i < 3; ++i) turn[i] = axis[i] * s;
  turn[3] = std::cos(angle / 2.0f);
}

TEST(BulletLockon, TurnIsBitForBitTheFullComputationForEveryLimit) {
  // Limits that always cut, that never cut, negative, below the no-turn angle, beyond half a turn,
  // infinite and NaN; one program goes through all of them so that each change of limit is seen.
  const float limits[] = {0.2f * static_cast<float>(kDegree),
                          0.0035f,
                          0.01f,
                          0.5f,
                          1.5f,
                          3.0f,
                          3.2f,
                          7.0f,
                          -0.2f,
                          0.0000005f,
                          0.0f,
                          1e30f,
                          INFINITY,
                          NAN,
                          0.0035f};
  VelRandom* random = velRandomCreate(99);
  auto uniform = [&] { return static_cast<float>(static_cast<double>(velRandomGet(random)) / 4294967296.0); };
  BulletProgram p;
  p.lockonFlags = kBulletLockActive | kBulletLockContinue;
  int shortcuts = 0;
  for (float limit : limits) {
    p.turnLimit = limit;
    for (int k = 0; k < 400; ++k) {
      // A heading near the target as often as far from it: small turns, turns near the limit, and
      // targets straight ahead and behind.
      const float axis[3] = {uniform() - 0.5f, uniform() - 0.5f, uniform() - 0.5f};
      float angle = k % 4 == 0 ? uniform() * 0.02f : uniform() * 3.2f;
      // Within a fifth of a percent of the limit, where the shortcut's bound must hold exactly.
      if (k % 4 == 1 && std::isfinite(limit) && limit > 0.0f && limit < 3.0f)
        angle = limit * (0.998f + 0.004f * uniform());
      const float half = angle / 2.0f;
      const float len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
      for (int i = 0; i < 3; ++i) p.baseRotation[i] = axis[i] / len * std::sin(half);
      p.baseRotation[3] = std::cos(half);
      const FixedVec3 position{k % 4 == 1 ? 0 : static_cast<int32_t>(uniform() * 4096), 0, 0};
      FixedVec3 point{0, 0, 1024 * 50};
      if (k % 50 == 1) point = FixedVec3{position.x, 0, -1024 * 50};
      if (k % 50 == 2) point = position;
      float expected[4];
      plainLockonTurn(p, position, point, expected);
      float turn[4], direction[3];
      ASSERT_TRUE(bulletLockonTurn(p, position, aimAt(point.x, point.y, point.z), turn, direction));
      for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(turn[i]), std::bit_cast<uint32_t>(expected[i]))
            << "limit " << limit << " case " << k << " component " << i;
      }
      if (p.turnCache.skipBelow > -1.0) ++shortcuts;
    }
  }
  std::free(random);
  EXPECT_GT(shortcuts, 0);
}

// Records what generation asks for; refuses once its budget is spent.
class RecordingSpawner : public BulletSpawner {
 public:
  explicit RecordingSpawner(int32_t budget = 1 << 30) : budget_(budget) {}
  bool canSpawn(const BulletBind&) override { return budget_ > 0; }
  bool spawn(const BulletBind& bind, const FixedVec3& position, const float rotation[4]) override {
    ++attempts;
    if (budget_ <= 0) return false;
    --budget_;
    motions.push_back(bind.motion);
    positions.push_back(position);
    rotations.push_back({rotation[0], rotation[1], rotation[2], rotation[3]});
    return true;
  }
  std::vector<int32_t> motions;
  std::vector<FixedVec3> positions;
  std::vector<std::array<float, 4>> rotations;
  int64_t attempts = 0;

 private:
  int32_t budget_;
};

BulletCommand generator(int32_t kind, int32_t interval, int32_t count, int32_t binds) {
  BulletCommand c = command(kind);
  c.interval = interval;
  c.count = count;
  for (int32_t i = 0; i < binds; ++i) {
    BulletBind b;
    b.motion = 100 + i;
    c.binds.push_back(b);
  }
  return c;
}

const std::array<std::vector<BulletQuat>, kBulletPatternCount>& patterns() {
  static const auto table = bulletPatternRotations();
  return table;
}

// Runs frames of one generating motion; returns the spawned motions per frame.
// With idleFirst, each frame first goes through bulletGenerateIdle as a bullet's frame does.
std::vector<std::vector<int32_t>> generateFrames(const BulletCommand& c, int frames, VelRandom* random,
                                                 bool idleFirst = false) {
  BulletMotion m;
  m.commands = {c};
  BulletProgram p;
  std::vector<std::vector<int32_t>> out;
  const float identity[4] = {0, 0, 0, 1};
  for (int i = 0; i < frames; ++i) {
    RecordingSpawner s;
    step(p, m, {}, {}, random);
    if (!idleFirst || !bulletGenerateIdle(p)) {
      EXPECT_TRUE(bulletGenerate(p, {}, identity, 0, patterns(), random, s));
    }
    out.push_back(s.motions);
  }
  return out;
}

TEST(BulletGenerate, IdleFramesSkippedAheadGenerateTheSameBullets) {
  const BulletCommand cases[] = {
      generator(kBulletCommandGenSet, 0, 5, 3),  generator(kBulletCommandGenSet, 2, 4, 2),
      generator(kBulletCommandGenRand, 3, 3, 4), generator(kBulletCommandGenRand, 1, -1, 2),
      generator(kBulletCommandGenPat, 2, 2, 3),  generator(kBulletCommandGenSet, 0, 5, 0),
      generator(kBulletCommandGenColl, 0, 0, 1),
  };
  for (const BulletCommand& c : cases) {
    RandomPair r;
    EXPECT_EQ(generateFrames(c, 12, r.a, true), generateFrames(c, 12, r.b)) << c.kind << " " << c.interval;
    EXPECT_TRUE(r.inStep());
  }
}

TEST(BulletGenerate, IntervalsCountsAndSetOrder) {
  RandomPair r;
  using Frames = std::vector<std::vector<int32_t>>;
  EXPECT_EQ(generateFrames(generator(kBulletCommandGenSet, 0, 5, 3), 2, r.a),
            (Frames{{100, 101, 102, 100, 101}, {}}));
  EXPECT_EQ(generateFrames(generator(kBulletCommandGenSet, 2, 3, 1), 8, r.a),
            (Frames{{100}, {}, {}, {100}, {}, {}, {100}, {}}));
  // Without binds nothing is armed.
  EXPECT_EQ(generateFrames(generator(kBulletCommandGenSet, 0, 5, 0), 1, r.a), (Frames{{}}));
}

TEST(BulletGenerate, RandomChoiceDrawsOneValuePerBullet) {
  RandomPair r;
  const auto frames = generateFrames(generator(kBulletCommandGenRand, 0, 5, 4), 1, r.a);
  ASSERT_EQ(frames[0].size(), 5u);
  for (int32_t chosen : frames[0]) {
    const uint64_t v = velRandomGet(r.b);
    EXPECT_EQ(chosen, 100 + static_cast<int32_t>((v * 4) >> 32));
  }
  EXPECT_TRUE(r.inStep());
}

TEST(BulletGenerate, PatternSpawnsOneBulletPerDirectionTurnedByTheBullet) {
  RandomPair r;
  BulletMotion m;
  BulletCommand c = generator(kBulletCommandGenPat, 0, 1, 1);
  c.pattern = 2;
  c.binds[0].offset = {0, 0, 2048};
  m.commands = {c};
  BulletProgram p;
  step(p, m, {}, {}, r.a);
  // The bullet faces +x (90 degrees about y) and stands at x = 1 world unit.
  const float h = std::sqrt(0.5f);
  const float rotation[4] = {0, h, 0, h};
  RecordingSpawner s;
  ASSERT_TRUE(bulletGenerate(p, {1024, 0, 0}, rotation, 0, patterns(), r.a, s));
  ASSERT_EQ(s.rotations.size(), static_cast<size_t>(kBulletPatternSizes[2]));
  for (size_t i = 0; i < s.rotations.size(); ++i) {
    // The offset turns with the bullet only: two units along +x.
    EXPECT_EQ(s.positions[i], (FixedVec3{1024 + 2048, 0, 0}));
    float expected[4];
    quatMultiply(expected, rotation, patterns()[2][i].data());
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(s.rotations[i][k], expected[k]);
    velRandomGet(r.b);
  }
  EXPECT_TRUE(r.inStep());
}

TEST(BulletGenerate, CollisionGeneratorFiresOnItsAxisAndExitEndsTheBullet) {
  RandomPair r;
  BulletMotion m;
  BulletCommand c = generator(kBulletCommandGenColl, 0, 0, 3);
  c.axis = kBulletCollAxisY;
  c.options = kBulletCollExit;
  m.commands = {c};
  BulletProgram p;
  step(p, m, {}, {}, r.a);
  EXPECT_EQ(p.generator, kBulletCommandGenColl);
  const float identity[4] = {0, 0, 0, 1};
  RecordingSpawner s;
  EXPECT_TRUE(bulletGenerate(p, {}, identity, kBulletCutX | kBulletCutZ, patterns(), r.a, s));
  EXPECT_TRUE(s.motions.empty());
  EXPECT_FALSE(bulletGenerate(p, {}, identity, kBulletCutY, patterns(), r.a, s));
  EXPECT_EQ(s.motions, (std::vector<int32_t>{100, 101, 102}));
  EXPECT_EQ(p.generator, kBulletCommandNone);

  // Without "exit" the bullet goes on; xz fires on either horizontal axis.
  c.options = 0;
  c.axis = kBulletCollAxisXz;
  m.commands = {c};
  BulletProgram q;
  step(q, m, {}, {}, r.a);
  RecordingSpawner t;
  EXPECT_TRUE(bulletGenerate(q, {}, identity, kBulletCutZ, patterns(), r.a, t));
  EXPECT_EQ(t.motions.size(), 3u);
}

// Without interval every generation comes in the command's frame, each drawing its random bind
// whether or not a bullet is free for it: what a script draws afterwards does not depend on the free
// bullets. A huge or negative count (counting down through the wrap) makes 65,536 generations in its
// frame and drops the rest.
TEST(BulletGenerate, GenerationsWithoutIntervalDrawTheSameWhateverTheFreeBullets) {
  struct Case {
    int32_t kind;
    int32_t count;
    int64_t draws;
  };
  const int64_t directions = static_cast<int64_t>(patterns()[0].size());
  const Case cases[] = {
      {kBulletCommandGenRand, 5, 5},
      {kBulletCommandGenPat, 3, 3 * directions},
      {kBulletCommandGenSet, 5, 0},
      {kBulletCommandGenRand, INT32_MAX, 65536},
      {kBulletCommandGenRand, -1, 65536},
      {kBulletCommandGenRand, INT32_MIN, 65536},
      {kBulletCommandGenPat, INT32_MAX, 65536 * directions},
      {kBulletCommandGenSet, INT32_MAX, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", count " << c.count);
    std::vector<uint32_t> next;
    for (const int32_t free : {1 << 30, 2, 0}) {
      RandomPair r;
      BulletMotion m;
      m.commands = {generator(c.kind, 0, c.count, 2)};
      BulletProgram p;
      step(p, m, {}, {}, r.a);
      const float identity[4] = {0, 0, 0, 1};
      RecordingSpawner s(free);
      EXPECT_TRUE(bulletGenerate(p, {}, identity, 0, patterns(), r.a, s));
      EXPECT_EQ(p.remaining, 0);
      for (int64_t i = 0; i < c.draws; ++i) velRandomGet(r.b);
      EXPECT_TRUE(r.inStep()) << free << " free";
      next.push_back(velRandomGet(r.a));
      // The generator is spent: later frames generate and draw nothing.
      RecordingSpawner later;
      EXPECT_TRUE(bulletGenerate(p, {}, identity, 0, patterns(), r.a, later));
      EXPECT_EQ(later.attempts, 0);
    }
    EXPECT_EQ(next, std::vector<uint32_t>(3, next[0]));
  }
}

}  // namespace

namespace {

TEST(BulletPlacing, OwnerFramesAndBoundSteps) {
  // A track of a quarter turn (1608.5 / 1024 radian) turns +z onto +x.
  float t[4];
  bulletTrackRotation(1608, t);
  EXPECT_NEAR(t[1], std::sin(1608.0 / 2048.0), 1e-6);
  EXPECT_NEAR(t[3], std::cos(1608.0 / 2048.0), 1e-6);
  const FixedVec3 placed = bulletPlace({1000, 50, -20}, t, {0, 10, 2048});
  // 2048 along the turned +z: 2048 x (sin 1.5703, 0, cos 1.5703) rounded per axis.
  EXPECT_EQ(placed, (FixedVec3{1000 + 2048, 60, -20 + 1}));

  const float h = std::sqrt(0.5f);
  const float yaw[4] = {0, h, 0, h};
  FixedVec3 relative{0, 0, 0};
  bulletAdvanceRelative(relative, yaw, 1024);
  EXPECT_EQ(relative, (FixedVec3{1024, 0, 0}));
  // Half units round away from zero.
  const float pitch[4] = {std::sin(-0.5f * 0.5235988f), 0, 0, std::cos(-0.5f * 0.5235988f)};  // 30 deg up
  FixedVec3 up{0, 0, 0};
  bulletAdvanceRelative(up, pitch, -3);
  EXPECT_EQ(up, (FixedVec3{0, -2, -3}));  // (0, 1.5, 2.6) x -3 = (0, -1.5, -2.598)
}

TEST(BulletStageBox, CutMovesAndSpheresOutside) {
  const BulletBox box = {-1000, 0, -1000, 1000, 5000, 1000};
  struct Cut {
    FixedVec3 position, move, expected;
  } cuts[] = {
      {{0, 100, 0}, {50, -300, 10}, {50, -100, 10}},      // below min y
      {{900, 100, 0}, {200, 0, -2500}, {100, 0, -1000}},  // beyond max x and min z
      {{0, 4000, 0}, {-5, 900, 5}, {-5, 900, 5}},         // inside
      {{0, -50, 0}, {0, -10, 0}, {0, 50, 0}},             // already below: pulled to min
      {{0, 100, 0}, {0, INT32_MIN, 0}, {0, -100, 0}},
  };
  for (const Cut& c : cuts) {
    FixedVec3 m = c.move;
    bulletCutMove(c.position, m, box);
    EXPECT_EQ(m, c.expected);
  }
  struct Out {
    FixedVec3 centre;
    int32_t radius;
    bool outside;
  } outs[] = {
      {{0, 100, 0}, 0, false},
      {{1001, 100, 0}, 0, true},
      {{1100, 100, 0}, 100, false},
      {{1101, 100, 0}, 100, true},
      {{0, -51, 0}, 50, true},
      {{0, -50, 0}, 50, false},
      {{INT32_MAX, 0, 0}, INT32_MAX, false},
  };
  for (const Out& o : outs) EXPECT_EQ(bulletOutsideBox(o.centre, o.radius, box), o.outside) << o.centre.x;
}

TEST(BulletErosion, DurabilityWearsUntilAVictimCostsTheRest) {
  int32_t d = 5;
  EXPECT_FALSE(bulletWear(d, 2));
  EXPECT_FALSE(bulletWear(d, 2));
  EXPECT_EQ(d, 1);
  EXPECT_TRUE(bulletWear(d, 2));
  EXPECT_EQ(d, 0);
  EXPECT_TRUE(bulletWear(d, 2));  // worn out bullets are erased again by further victims
  int32_t unlimited = INT32_MAX;
  EXPECT_FALSE(bulletWear(unlimited, INT32_MAX));
  EXPECT_EQ(unlimited, INT32_MAX);
  int32_t grows = INT32_MAX - 1;
  EXPECT_FALSE(bulletWear(grows, INT32_MIN));
  EXPECT_EQ(grows, INT32_MAX - 1);
}

TEST(BulletReport, KeepsTheFourNearestInOrder) {
  std::array<BulletReportEntry, kBulletReportSize> entries{};
  uint32_t count = 0;
  auto add = [&](float s, float tag) {
    BulletReportEntry e;
    e.squaredDistance = s;
    e.speed = tag;
    bulletReportInsert(entries, count, e);
  };
  auto order = [&] {
    std::vector<float> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(entries[i].squaredDistance);
    return out;
  };
  add(9, 0);
  add(4, 0);
  add(1, 0);
  EXPECT_EQ(order(), (std::vector<float>{1, 4, 9}));
  add(16, 0);
  add(25, 0);  // farther than all four: skipped
  EXPECT_EQ(order(), (std::vector<float>{1, 4, 9, 16}));
  add(0, 0);  // the farthest falls off
  EXPECT_EQ(order(), (std::vector<float>{0, 1, 4, 9}));
  add(4, 7);  // after equal ones
  EXPECT_EQ(order(), (std::vector<float>{0, 1, 4, 4}));
  EXPECT_EQ(entries[2].speed, 0);
  EXPECT_EQ(entries[3].speed, 7);
}

}  // namespace
