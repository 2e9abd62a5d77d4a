// Whole bullets in flight on the two-player bench: straight flight, the random draws each command
// takes, per-frame turns, turning straight up, lock-on on a player, generator timing and order, the
// collision generator at the bullet box, the state animations and their ends, and a two-player
// battle that comes out the same on every run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "battle/bullet/BulletManager.h"
#include "battle/bullet/tests/BulletBench.h"
#include "framework/core/velCore.h"

using namespace tv;
using bulletbench::Bench;

namespace {

constexpr float kDeg = 0.017453292f;
constexpr uint32_t kSeed = 777;

class BulletFlightTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { velCoreInit(); }

  std::vector<Bullet*> live(int32_t owner) {
    std::vector<Bullet*> out;
    for (const Bullet* b = bench.manager->live(owner).first; b != nullptr; b = b->link.next) {
      out.push_back(const_cast<Bullet*>(b));
    }
    return out;
  }
  // Draws taken from the engine's generator since the start: compared with a generator of the same
  // seed, as many values as it took must be skipped for the next ones to agree.
  int drawsTaken() {
    VelRandom now = *bench.engine.random;
    VelRandom* reference = velRandomCreate(kSeed);
    int taken = -1;
    for (int n = 0; n < 64 && taken < 0; ++n) {
      VelRandom a = now;
      VelRandom b = *reference;
      bool same = true;
      for (int k = 0; k < 8; ++k) same = same && velRandomGet(&a) == velRandomGet(&b);
      if (same) taken = n;
      velRandomGet(reference);
    }
    std::free(reference);
    return taken;
  }
  static double angleBetween(const double a[3], const double b[3]) {
    const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    return std::acos(std::fmin(1.0, std::fmax(-1.0, d / (la * lb))));
  }
  static void forward(const float q[4], double out[3]) {
    const lmat::Rows m = quatToRows(q);
    for (int i = 0; i < 3; ++i) out[i] = m.r2[i];
  }

  Bench bench{kSeed};
};

TEST_F(BulletFlightTest, AMoveFliesStraightAlongTheStartRotation) {
  const int32_t m = bench.motion(bench.type(0, 1), {bulletbench::move(0, 1024, 1024, 0)});
  ASSERT_TRUE(bench.fire(m, 0, {0, 0, 0}));
  for (int32_t n = 1; n <= 5; ++n) {
    bench.manager->update();
    ASSERT_EQ(live(0).size(), 1u);
    EXPECT_EQ(live(0)[0]->position, (FixedVec3{0, 0, 1024 * n})) << n;
    EXPECT_EQ(live(0)[0]->displacement, (FixedVec3{0, 0, 1024}));
    EXPECT_EQ(live(0)[0]->program.frame, static_cast<uint32_t>(n));
  }
  // Its attack sphere goes with it.
  EXPECT_EQ(live(0)[0]->spheres.count, 1);
  EXPECT_EQ(live(0)[0]->spheres.centre, (FixedVec3{0, 0, 5 * 1024}));
  EXPECT_EQ(live(0)[0]->spheres.radius, 512);
}

TEST_F(BulletFlightTest, RandomDrawsPerCommand) {
  struct Case {
    const char* name;
    std::vector<BulletCommand> commands;
    int first;  // draws in the serving update
    int later;  // draws in each later update
  } cases[] = {
      {"rot of angle 0", {bulletbench::rot(0, kBulletCommandRot, 0, 1, 0, 0.0f, 0.0f)}, 1, 0},
      {"rot of 30 degrees", {bulletbench::rot(0, kBulletCommandRot, 0, 1, 0, 30 * kDeg, 0.0f)}, 4, 0},
      {"two rots",
       {bulletbench::rot(0, kBulletCommandRot, 0, 1, 0, 30 * kDeg, 0.0f),
        bulletbench::rot(0, kBulletCommandRot, 0, 1, 0, 0.0f, 0.0f)},
       5,
       0},
      {"drot", {bulletbench::rot(0, kBulletCommandDrot, 0, 1, 0, 30 * kDeg, 0.0f)}, 4, 0},
      {"rot at frame 2", {bulletbench::rot(2, kBulletCommandRot, 0, 1, 0, 30 * kDeg, 0.0f)}, 0, 4},
      {"genRand of 2",
       {bulletbench::generator(0, kBulletCommandGenRand, 0, 2, {bulletbench::bind(0)})},
       2,
       0},
  };
  for (Case& c : cases) {
    bench.manager->removePlayer(0);
    bench.engine.setRandomSeed(kSeed);
    const int32_t child = bench.motion(bench.type(0, 4), {});
    for (BulletCommand& command : c.commands) {
      for (BulletBind& b : command.binds) b.motion = child;
    }
    const int32_t m = bench.motion(bench.type(0, 1), c.commands);
    ASSERT_TRUE(bench.fire(m, 0, {}));
    bench.manager->update();
    EXPECT_EQ(drawsTaken(), c.first) << c.name;
    bench.manager->update();
    bench.manager->update();
    EXPECT_EQ(drawsTaken(), c.first + c.later) << c.name;
  }
}

TEST_F(BulletFlightTest, DrotTurnsEveryFrameAndRotYTopTurnsStraightUp) {
  const int32_t spin =
      bench.motion(bench.type(0, 2), {bulletbench::rot(0, kBulletCommandDrot, 0, 1, 0, 10 * kDeg, 0)});
  ASSERT_TRUE(bench.fire(spin, 0, {}));
  const double z[3] = {0, 0, 1};
  for (int n = 1; n <= 5; ++n) {
    bench.manager->update();
    double f[3];
    forward(live(0)[0]->rotation, f);
    EXPECT_NEAR(angleBetween(f, z), 10 * n * kDeg, 1e-5) << n;
    EXPECT_NEAR(f[0], std::sin(10 * n * kDeg), 1e-5);  // about +y: towards +x
  }

  BulletCommand up;
  up.kind = kBulletCommandRotYTop;
  const int32_t climb = bench.motion(bench.type(1, 1), {bulletbench::move(0, 1024, 1024, 0), up});
  const float facingX[4] = {0, std::sin(0.7853982f), 0, std::cos(0.7853982f)};
  ASSERT_TRUE(bench.fire(climb, 0, {0, 0, 0}, facingX));
  bench.manager->update();
  double f[3];
  forward(live(1)[0]->program.baseRotation, f);
  EXPECT_NEAR(f[1], 1.0, 1e-6);
  EXPECT_EQ(live(1)[0]->position, (FixedVec3{0, 1024, 0}));
}

TEST_F(BulletFlightTest, LockonOnAPlayerTurnsByAGrowingLimitAndEnds) {
  // Standing at the origin facing +x; player 1's body centre is at (0, 1, 10), about 90 degrees
  // away. The limit grows by 1 degree a frame: turns of 1, 2, 3, 4 degrees.
  const float facingX[4] = {0, std::sin(0.7853982f), 0, std::cos(0.7853982f)};
  const int32_t m =
      bench.motion(bench.type(0, 2), {bulletbench::lockon(0, 0, 10 * kDeg, 1 * kDeg, kBulletLockonContinue)});
  ASSERT_TRUE(bench.fire(m, 0, {0, 0, 0}, facingX, &bench.players[1]));
  const double x[3] = {1, 0, 0};
  double turned = 0;
  for (int n = 1; n <= 4; ++n) {
    bench.manager->update();
    turned += n;
    double f[3];
    forward(live(0)[0]->program.baseRotation, f);
    EXPECT_NEAR(angleBetween(f, x), turned * kDeg, 2e-5) << n;
  }
  // An unlinked target is not followed: the lock-on waits.
  const float before = live(0)[0]->program.baseRotation[1];
  bench.players[1].flags &= ~kObjectLinked;
  bench.manager->update();
  EXPECT_EQ(live(0)[0]->program.baseRotation[1], before);
  EXPECT_NE(live(0)[0]->program.lockonFlags, 0u);
  bench.players[1].flags |= kObjectLinked;

  // Limits and step of 0 end the lock-on at once, without a turn.
  const int32_t still = bench.motion(bench.type(1, 1), {bulletbench::lockon(0, 0, 0, 0)});
  ASSERT_TRUE(bench.fire(still, 0, {0, 0, 0}, facingX, &bench.players[0]));
  bench.manager->update();
  EXPECT_EQ(live(1)[0]->program.lockonFlags, 0u);
  EXPECT_EQ(live(1)[0]->program.baseRotation[1], facingX[1]);

  // Without "continue" it ends on the frame the target is behind the first recorded direction: a
  // bullet flying past a point 3 units ahead.
  const int32_t past = bench.motion(bench.type(1, 1), {bulletbench::move(0, 2048, 2048, 0),
                                                       bulletbench::lockon(0, 0.1f * kDeg, 0.1f * kDeg, 0)});
  ASSERT_TRUE(bench.fire(past, 0, {0, 1024, -15 * 1024}, nullptr, &bench.players[0]));
  int endedAt = 0;
  for (int n = 1; n <= 6 && endedAt == 0; ++n) {
    bench.manager->update();
    if (live(1)[1]->program.lockonFlags == 0) endedAt = n;
  }
  // The centre is at z = -10; frames run at z = -15, -13, -11, then -9, where it is behind.
  EXPECT_EQ(endedAt, 4);
}

TEST_F(BulletFlightTest, GeneratorsSpawnOnTheirFramesInTheirOrder) {
  const int32_t child = bench.motion(bench.type(0, 20), {});
  // genRand '2 3' at frame 2: spawns in frames 2, 5 and 8.
  const int32_t parent = bench.motion(
      bench.type(1, 1), {bulletbench::generator(2, kBulletCommandGenRand, 2, 3, {bulletbench::bind(child)})});
  ASSERT_TRUE(bench.fire(parent, 0, {}));
  std::vector<size_t> counts;
  for (int n = 0; n < 11; ++n) {
    bench.manager->update();
    counts.push_back(live(0).size());
  }
  EXPECT_EQ(counts, (std::vector<size_t>{0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}));

  // genSet over three binds with count 5 and interval 0: binds 0, 1, 2, 0, 1 in the command's frame.
  bench.manager->clear();
  const int32_t set = bench.motion(
      bench.type(1, 1),
      {bulletbench::generator(0, kBulletCommandGenSet, 0, 5,
                              {bulletbench::bind(child, {1024, 0, 0}), bulletbench::bind(child, {2048, 0, 0}),
                               bulletbench::bind(child, {3072, 0, 0})})});
  ASSERT_TRUE(bench.fire(set, 0, {}));
  bench.manager->update();
  std::vector<int32_t> xs;
  for (const Bullet* b : live(0)) xs.push_back(b->position.x / 1024);
  EXPECT_EQ(xs, (std::vector<int32_t>{1, 2, 3, 1, 2}));
}

TEST_F(BulletFlightTest, GenCollWithExitSpawnsAtTheBoxFloorAndEnds) {
  // Falling 0.75 a frame from y = -3 towards the box's floor at -4: the second update is cut there.
  const int32_t child = bench.motion(bench.type(0, 4), {});
  BulletCommand coll = bulletbench::generator(
      0, kBulletCommandGenColl, 0, 0, {bulletbench::bind(child), bulletbench::bind(child, {0, 0, 1024})});
  coll.axis = kBulletCollAxisY;
  coll.options = kBulletCollExit;
  const int32_t m = bench.motion(bench.type(1, 1), {bulletbench::move(0, 768, 768, 0), coll});
  const float down[4] = {std::sin(0.7853982f), 0, 0, std::cos(0.7853982f)};  // +z turned to -y
  ASSERT_TRUE(bench.fire(m, 0, {0, -3 * 1024, 0}, down));
  bench.manager->update();
  ASSERT_EQ(live(1).size(), 1u);
  EXPECT_EQ(live(1)[0]->position.y, -3 * 1024 - 768);
  EXPECT_TRUE(live(0).empty());
  Bullet* parent = live(1)[0];
  bench.manager->update();
  EXPECT_TRUE(live(1).empty());
  EXPECT_EQ(parent->flags & kObjectLinked, 0u);
  ASSERT_EQ(live(0).size(), 2u);
  EXPECT_EQ(live(0)[0]->position.y, -4 * 1024);
  // The second bind's offset is taken in the falling bullet's frame: its +z is -y.
  EXPECT_EQ(live(0)[1]->position.y, -5 * 1024);
}

TEST_F(BulletFlightTest, StatesPlayTheirAnimationsAndEnd) {
  bench.models.files[u"nohit"] =
      bulletbench::bulletModel(0.5f, {{"normal", 100}, {"fadeout", 3}, {"erase", 1}});
  struct Case {
    const char* name;
    std::u16string model;
    uint32_t timeout;
    uint32_t event;
    int lastLiveUpdate;  // the last update after which the bullet is still live
  } cases[] = {
      // Timeout 5: fadeout from the update at frame 5, released once its frame passes 3.
      {"timeout", u"shot", 5, 0, 8},
      {"hit", u"shot", 0, kBulletEventHit, 3},
      {"out", u"shot", 0, kBulletEventOut, 4},
      {"erased", u"shot", 0, kBulletEventErased, 2},
      {"hit without a hit animation", u"nohit", 0, kBulletEventHit, 0},
      {"timeout without a model", u"", 2, 0, 1},
  };
  for (const Case& c : cases) {
    bench.manager->removePlayer(0);
    const int32_t m = bench.motion(bench.type(0, 1, c.model), {}, 0, c.timeout);
    ASSERT_TRUE(bench.fire(m, 0, {}));
    bench.manager->update();  // update 0
    ASSERT_EQ(live(0).size(), 1u) << c.name;
    Bullet* b = live(0)[0];
    b->events |= c.event;
    int last = 0;
    for (int n = 1; n <= 12 && !live(0).empty(); ++n) {
      bench.manager->update();
      if (!live(0).empty()) last = n;
      if (n == 1 && c.event != 0 && !live(0).empty()) {
        EXPECT_FALSE(b->active) << c.name;
        EXPECT_EQ(b->events, 0u) << c.name;
      }
    }
    EXPECT_EQ(last, c.lastLiveUpdate) << c.name;
    EXPECT_EQ(b->flags & kObjectLinked, 0u) << c.name;
    EXPECT_EQ(bench.manager->freeCount(*b->type), 1) << c.name;
  }
}

// Two players firing at each other for 600 frames: every frame's state hash is the same on a second
// run; another seed gives another battle.
std::vector<uint64_t> battle(uint32_t seed, int32_t* hits, int32_t* erasures) {
  Bench bench(seed);
  bulletbench::Volley volley(bench);
  std::vector<uint64_t> hashes;
  *hits = *erasures = 0;
  for (uint32_t n = 0; n < 600; ++n) {
    volley.step(n);
    for (int32_t owner = 0; owner < 2; ++owner) {
      for (const Bullet* b = bench.manager->live(owner).first; b != nullptr; b = b->link.next) {
        if (b->state == kBulletHit && b->program.frame == 1) ++*hits;
        if (b->state == kBulletErase && b->program.frame == 1) ++*erasures;
      }
    }
    hashes.push_back(bulletbench::hashState(bench));
  }
  return hashes;
}

TEST(BulletBattle, TwoPlayersFiringFor600FramesRunTheSameTwice) {
  velCoreInit();
  int32_t hits = 0, erasures = 0, hits2 = 0, erasures2 = 0;
  const std::vector<uint64_t> first = battle(99, &hits, &erasures);
  const std::vector<uint64_t> second = battle(99, &hits2, &erasures2);
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], second[i]) << "frame " << i;
  // The battle is one: bullets hit and erode each other.
  EXPECT_GT(hits, 0);
  EXPECT_GT(erasures, 0);
  int32_t h = 0, e = 0;
  EXPECT_NE(battle(100, &h, &e), first);
}

}  // namespace
