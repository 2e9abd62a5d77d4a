// Map bullets on a small world: requests against the types' free bullets, recycling through dead, the
// removal history's flip, flight by compiled motions into the map's shot faces, following with the
// shorter turn, homing (ending, strict roll), rotYTop, the generators, the order of random draws, two
// runs of one seed giving the same flight bit for bit, and the cap on the requests one update serves.
#include <cmath>
#include <cstring>

#include "map/bullet/tests/BulletWorld.h"

namespace bullettest {
namespace {

using qm::Bullet;
using qm::BulletLaunch;
using qm::BulletType;

// The engine generator's values after the ones a copy of it was taken at.
class DrawLog {
 public:
  explicit DrawLog(const VelRandom* random) : copy_(*random) {}
  float next() { return static_cast<float>(std::ldexp(static_cast<double>(velRandomGet(&copy_)), -32)); }
  // How many values the original drew since the copy, looking up to `limit` ahead.
  int drawnBy(VelRandom* original, int limit = 64) {
    VelRandom probe = *original;
    const uint32_t wanted = velRandomGet(&probe);
    for (int n = 0; n < limit; ++n) {
      if (velRandomGet(&copy_) == wanted) return n;
    }
    return -1;
  }

 private:
  VelRandom copy_;
};

void forwardOf(const float q[4], float out[3]) {
  const float z[3] = {0, 0, 1};
  qm::bulletRotate(q, z, out);
}

class MapBulletsTest : public BulletWorldTest {};

TEST_F(MapBulletsTest, RequestsAreCountedAgainstFreeBulletsAndFinishedOnesWaitAFrame) {
  // Count 0: nothing can ever be launched.
  EXPECT_FALSE(add(motion(type(0))));

  // One free bullet: the second request of the frame is refused.
  BulletType* one = type(1);
  qm::BulletMotion* shortLived = motion(one, u"timeout = 1");
  EXPECT_TRUE(add(shortLived));
  EXPECT_FALSE(add(shortLived));
  EXPECT_EQ(one->pending, 1);
  manager.update();
  ASSERT_EQ(live().size(), 1u);
  EXPECT_EQ(one->pending, 0);
  // Timeout 1: the first frame set the end and timeout bits; the next one ends it (no fade-out).
  EXPECT_EQ(live()[0]->bulletFlags & (Bullet::kEnd | Bullet::kTimedOut), Bullet::kEnd | Bullet::kTimedOut);
  manager.update();
  EXPECT_TRUE(live().empty());
  EXPECT_EQ(manager.dead().count, 1);
  EXPECT_FALSE(add(shortLived));  // still in dead
  manager.update();
  EXPECT_EQ(one->freeBullets.count, 1);
  EXPECT_TRUE(add(shortLived));

  // A motion whose "type" names no type launches nothing.
  qm::BulletMotion* typeless = motion(nullptr);
  ASSERT_NE(typeless, nullptr);
  EXPECT_EQ(typeless->type, nullptr);
  EXPECT_FALSE(add(typeless));

  // Removing everything forgets the requests and their counts; references go back.
  FakeObject& owner = object();
  BulletLaunch launch;
  launch.owner = asObject(owner);
  launch.target = asObject(owner);
  BulletType* two = type(2);
  EXPECT_TRUE(add(motion(two), launch));
  EXPECT_EQ(owner.refs, 2);
  manager.removeAll(false);
  EXPECT_EQ(owner.refs, 0);
  EXPECT_EQ(two->pending, 0);
  EXPECT_EQ(manager.pendingCount(), 0);
}

TEST_F(MapBulletsTest, AnUpdateServesRequestsUpToItsCapAndLeavesTheRestForTheNext) {
  qm::BulletManager::Services capped = manager.services();
  capped.maxServedPerUpdate = 2;
  manager.setup(capped);
  qm::BulletMotion* still = motion(type(5));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(add(still));
  std::vector<size_t> counts;
  for (int frame = 0; frame < 4; ++frame) {
    manager.update();
    counts.push_back(live().size());
  }
  EXPECT_EQ(counts, (std::vector<size_t>{2, 4, 5, 5}));
  EXPECT_EQ(manager.pendingCount(), 0);
  // Warned once, with the cap, however many updates met it.
  EXPECT_EQ(at(VEL_LOG_WARNING),
            std::vector<std::u16string>{
                u"Warning: [qm::BulletManager::update] more than 2 bullet requests in one update"});
}

TEST_F(MapBulletsTest, TheRemovalHistoryShowsThePreviousFramesRemovals) {
  BulletType* t = type(2);
  qm::BulletMotion* still = motion(t);
  BulletLaunch launch;
  launch.position[0] = 3.0f;
  launch.position[1] = 0.5f;
  launch.position[2] = -1.0f;
  ASSERT_TRUE(add(still, launch));
  launch.position[0] = -2.5f;
  ASSERT_TRUE(add(still, launch));
  manager.update();
  ASSERT_EQ(live().size(), 2u);

  manager.removeAll(true);
  EXPECT_TRUE(manager.history().isNull());  // this frame still shows the frame before
  EXPECT_EQ(t->freeBullets.count, 2);       // removal recycles at once
  manager.update();
  ScriptObject history = manager.history();
  ASSERT_EQ(history.getType(), OT_ARRAY);
  ASSERT_EQ(history.getSize(), 2);
  // Each position is a plain table of three floats.
  auto pos = [](const ScriptObject& entry) {
    const ScriptObject p = entry.get(u"pos");
    EXPECT_EQ(p.getType(), OT_TABLE);
    EXPECT_EQ(p.getSize(), 3);
    return std::vector<float>{p.getFloat(u"x", -99.0f), p.getFloat(u"y", -99.0f), p.getFloat(u"z", -99.0f)};
  };
  EXPECT_EQ(pos(history.getIndex(0)), (std::vector<float>{3.0f, 0.5f, -1.0f}));
  EXPECT_EQ(pos(history.getIndex(1)), (std::vector<float>{-2.5f, 0.5f, -1.0f}));
  manager.update();
  EXPECT_TRUE(manager.history().isNull());
  // Without history nothing is recorded.
  ASSERT_TRUE(add(still));
  manager.update();
  manager.removeAll(false);
  manager.update();
  EXPECT_TRUE(manager.history().isNull());
}

TEST_F(MapBulletsTest, SpeedApproachesItsTargetAndBulletsFlyAlongTheirOwnForward) {
  qm::BulletMotion* m = motion(type(1), u"events = [{move = \"0.5 2 0.1\"}]");
  BulletLaunch launch;
  // Turned 90 degrees about +y: forward is +x.
  launch.rotation[1] = std::sin(0.7853982f);
  launch.rotation[3] = std::cos(0.7853982f);
  ASSERT_TRUE(add(m, launch));
  float travelled = 0.0f;
  int32_t speed = 512;
  for (int frame = 0; frame < 20; ++frame) {
    manager.update();
    ASSERT_EQ(live().size(), 1u);
    travelled += static_cast<float>(speed) / 1024.0f;
    speed = std::min(speed + 102, 2048);
    Bullet& b = *live()[0];
    EXPECT_EQ(b.speed, speed) << frame;
    EXPECT_NEAR(b.worldPosition[0], travelled, 1e-3f) << frame;
    EXPECT_NEAR(b.worldPosition[2], 0.0f, 1e-3f);
    EXPECT_NEAR(b.lastMove[0],
                static_cast<float>(frame == 0 ? 512 : std::min(512 + 102 * frame, 2048)) / 1024.0f, 1e-5f);
  }
  EXPECT_EQ(live()[0]->speed, 2048);  // exactly, not beyond
}

TEST_F(MapBulletsTest, ShotFacesStopBulletsOfMotionsThatCollide) {
  world->wallFacingMinusZ(5.0f, -10.0f, 10.0f, -10.0f, 10.0f);
  world->square(qm::kFaceLand, -1.0f, -10.0f, -10.0f, 10.0f, 10.0f, true);
  BulletType* t = type(4);
  BulletType* shards = type(4);
  qm::BulletMotion* piece = motion(shards);
  struct Case {
    const char* name;
    std::u16string motionTable;
    float rotation[4];  // the launch's
    uint32_t contact;
    float stopAt[3];
    bool endsInTheSameFrame;
    size_t spawned;
  };
  const float down = 0.7071068f;  // 90 degrees about +x: forward is -y
  const std::u16string pieceHandle = toU16(piece->handle);
  const Case cases[] = {
      {"wall",
       u"flag = 1, events = [{move = \"2\"}]",
       {0, 0, 0, 1},
       Bullet::kTouchedWall,
       {0, 0, 5},
       false,
       0},
      {"land",
       u"flag = 1, events = [{move = \"0.75\"}]",
       {down, 0, 0, down},
       Bullet::kTouchedLand,
       {0, -1, 0},
       false,
       0},
      {"no flag 1: through", u"events = [{move = \"2\"}]", {0, 0, 0, 1}, 0, {0, 0, 6}, false, 0},
      {"genColl wall exit",
       u"flag = 1, events = [{move = \"2\", genColl = \"wall exit\", binds = [" + pieceHandle +
           u", 0, \"\", \"\", \"\", " + pieceHandle + u", 0, \"\", \"\", \"\"]}]",
       {0, 0, 0, 1},
       Bullet::kTouchedWall,
       {0, 0, 5},
       true,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager.removeAll(false);
    qm::BulletMotion* m = motion(t, c.motionTable);
    BulletLaunch launch;
    std::memcpy(launch.rotation, c.rotation, sizeof launch.rotation);
    ASSERT_TRUE(add(m, launch));
    manager.update();                                        // 2 (or 0.75 down)
    manager.update();                                        // 4 (or 1.5 down: meets the land)
    if (std::strcmp(c.name, "land") != 0) manager.update();  // 6: meets the wall at 5
    std::vector<Bullet*> flying;
    for (Bullet* b : live())
      if (b->type == t) flying.push_back(b);
    size_t spawned = live().size() - flying.size();
    EXPECT_EQ(spawned, c.spawned);
    if (c.endsInTheSameFrame) {
      EXPECT_TRUE(flying.empty());
      continue;
    }
    ASSERT_EQ(flying.size(), 1u);
    Bullet& b = *flying[0];
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b.worldPosition[i], c.stopAt[i], 1e-3f) << i;
    EXPECT_EQ(b.bulletFlags & (Bullet::kTouchedLand | Bullet::kTouchedWall | Bullet::kTouchedCeiling),
              c.contact);
    manager.update();
    EXPECT_EQ(live().size() - spawned == 0, c.contact != 0);  // an end: no fade-out animation, gone
  }
}

TEST_F(MapBulletsTest, AFollowingBulletTakesTheShorterTurnWithinItsLimit) {
  FakeObject& owner = object();
  owner.position = colltest::fx(1, 0, 0);
  owner.trackHeading = 6000;
  BulletLaunch launch;
  launch.owner = asObject(owner);
  launch.mode = qm::BulletRequest::kFollow;
  launch.trackLimit = 50;
  launch.ownerHeading = 100;
  launch.position[2] = 2.0f;
  ASSERT_TRUE(add(motion(type(1)), launch));
  std::vector<int32_t> headings;
  for (int i = 0; i < 4; ++i) {
    manager.update();
    headings.push_back(live()[0]->trackHeading);
  }
  // 6000 - 100 is 5900 one way and -534 the other: the bullet turns back through 0.
  EXPECT_EQ(headings, (std::vector<int32_t>{50, 0, 6384, 6334}));
  // World position: the owner's plus the offset turned by the followed heading.
  const Bullet& b = *live()[0];
  const float h = 6334.0f / 1024.0f;
  EXPECT_NEAR(b.worldPosition[0], 1.0f + 2.0f * std::sin(h), 1e-4f);
  EXPECT_NEAR(b.worldPosition[2], 2.0f * std::cos(h), 1e-4f);

  // The owner leaving ends the bullet in that frame: references go back, no fade-out.
  EXPECT_EQ(owner.refs, 1);
  owner.exited = true;
  manager.update();
  EXPECT_EQ(owner.refs, 0);
  EXPECT_TRUE(live().empty());
}

TEST_F(MapBulletsTest, LockonTurnsWithinItsLimitAndEndsOnceTheAimPassesTheFirstOne) {
  FakeObject& target = object();
  target.centre[0] = colltest::fx(10, 0, 0);
  struct Case {
    const char16_t* lockon;
    bool keepsTurning;
  };
  for (const Case& c : {Case{u"10", false}, Case{u"10 continue", true}}) {
    SCOPED_TRACE(u8(c.lockon));
    manager.removeAll(false);
    BulletLaunch launch;
    launch.target = asObject(target);
    target.centre[0] = colltest::fx(10, 0, 0);
    ASSERT_TRUE(add(motion(type(1), u"events = [{lockon = \"" + std::u16string(c.lockon) + u"\"}]"), launch));
    for (int frame = 1; frame <= 3; ++frame) {
      manager.update();
      float f[3];
      forwardOf(live()[0]->rotation, f);
      EXPECT_NEAR(std::atan2(f[0], f[2]), frame * 10 * kDeg, 1e-4f) << frame;
    }
    // The target moves behind the first aim: without "continue" the lock-on ends, with it the
    // bullet turns on toward the target.
    target.centre[0] = colltest::fx(-10, 0, 0.1f);
    manager.update();
    Bullet& b = *live()[0];
    EXPECT_EQ((b.bulletFlags & Bullet::kLockon) != 0, c.keepsTurning);
    float before[3];
    forwardOf(b.rotation, before);
    manager.update();
    float after[3];
    forwardOf(b.rotation, after);
    EXPECT_EQ(std::fabs(after[0] - before[0]) > 1e-3f, c.keepsTurning);
  }
  EXPECT_EQ(target.refs, 1);  // the live bullet's
  manager.removeAll(false);
  EXPECT_EQ(target.refs, 0);
}

TEST_F(MapBulletsTest, StrictLockonRollsTheUpAxisUprightAndRotYTopStandsABulletUp) {
  FakeObject& target = object();
  target.centre[0] = colltest::fx(5, 5, 5);
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict);
    manager.removeAll(false);
    BulletLaunch launch;
    launch.target = asObject(target);
    ASSERT_TRUE(add(
        motion(type(1), strict ? u"events = [{lockon = \"30 strict\"}]" : u"events = [{lockon = \"30\"}]"),
        launch));
    manager.update();
    const Bullet& b = *live()[0];
    float f[3], up[3];
    forwardOf(b.rotation, f);
    const float y[3] = {0, 1, 0};
    qm::bulletRotate(b.rotation, y, up);
    // The old up made perpendicular to the new forward.
    const float along = f[1];
    float t[3] = {-along * f[0], 1 - along * f[1], -along * f[2]};
    const float tl = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    const float c = (up[0] * t[0] + up[1] * t[1] + up[2] * t[2]) / tl;
    if (strict) {
      EXPECT_NEAR(c, 1.0f, 1e-4f);
    } else {
      EXPECT_LT(c, 0.999f);  // the plain turn twists the up axis
    }
  }

  // Lying on its side (up along -x), forward +z: rotYTop stands it up in one frame, still facing +z.
  manager.removeAll(false);
  BulletLaunch side;
  side.rotation[2] = std::sin(0.7853982f);
  side.rotation[3] = std::cos(0.7853982f);
  ASSERT_TRUE(add(motion(type(1), u"events = [{rotYTop = true}]"), side));
  manager.update();
  const Bullet& b = *live()[0];
  float f[3], up[3];
  forwardOf(b.rotation, f);
  const float y[3] = {0, 1, 0};
  qm::bulletRotate(b.rotation, y, up);
  EXPECT_NEAR(up[1], 1.0f, 1e-5f);
  EXPECT_NEAR(f[2], 1.0f, 1e-5f);
}

TEST_F(MapBulletsTest, GeneratorsSpawnTheirBindsInOrder) {
  BulletType* a = type(8);
  BulletType* b = type(8);
  BulletType* c = type(8);
  BulletType* gen = type(2);
  const std::u16string binds = u"binds = [" + toU16(motion(a)->handle) + u", 0, \"\", \"\", \"\", " +
                               toU16(motion(b)->handle) + u", 0, \"\", \"\", \"\", " +
                               toU16(motion(c)->handle) + u", 0, \"\", \"\", \"\"]";
  const std::vector<BulletType*> types = {gen, a, b, c};

  // genSet with three binds and count 5: binds 1, 2, 3, 1, 2 in one frame (interval 0).
  ASSERT_TRUE(add(motion(gen, u"events = [{genSet = \"0 5\", " + binds + u"}]")));
  manager.update();
  EXPECT_EQ(liveTypes(types), (std::vector<int>{0, 1, 2, 3, 1, 2}));

  // genTimeout '3' with two binds at the timeout: binds 1, 2, 1, and the bullet vanishes at once.
  manager.removeAll(false);
  const std::u16string two = u"binds = [" + toU16(motion(a)->handle) + u", 0, \"\", \"\", \"\", " +
                             toU16(motion(b)->handle) + u", 0, \"\", \"\", \"\"]";
  ASSERT_TRUE(add(motion(gen, u"timeout = 2, events = [{genTimeout = \"3\", " + two + u"}]")));
  manager.update();
  EXPECT_EQ(liveTypes(types), (std::vector<int>{0}));
  manager.update();
  EXPECT_EQ(liveTypes(types), (std::vector<int>{1, 2, 1}));

  // Interval 2: a volley in the frame the command runs, then every second frame, three in all.
  manager.removeAll(false);
  ASSERT_TRUE(add(motion(gen, u"events = [{genSet = \"2 3\", " + binds + u"}]")));
  std::vector<size_t> counts;
  for (int i = 0; i < 7; ++i) {
    manager.update();
    counts.push_back(live().size());
  }
  EXPECT_EQ(counts, (std::vector<size_t>{2, 2, 3, 3, 4, 4, 4}));

  // genPat: one bullet per pattern direction ("r2" has six), each turned onto its direction.
  manager.removeAll(false);
  const std::u16string single = u"binds = [" + toU16(motion(a)->handle) + u", 0, \"\", \"\", \"\"]";
  ASSERT_TRUE(add(motion(gen, u"events = [{genPat = \"0 1 r2\", " + single + u"}]")));
  manager.update();
  ASSERT_EQ(live().size(), 7u);
  const float* wanted[] = {tv::bulletPatternDirection(1, 0), tv::bulletPatternDirection(1, 1),
                           tv::bulletPatternDirection(1, 2), tv::bulletPatternDirection(1, 3),
                           tv::bulletPatternDirection(1, 4), tv::bulletPatternDirection(1, 5)};
  for (int i = 0; i < 6; ++i) {
    float f[3];
    forwardOf(live()[static_cast<size_t>(i) + 1]->rotation, f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(f[k], wanted[i][k], 1e-5f) << i;
  }

  // A huge count with interval 0 ends its frame: the free bullets run out, the count is cut short.
  manager.removeAll(false);
  ASSERT_TRUE(add(motion(gen, u"events = [{genSet = \"0 2000000000\", " + binds + u"}]")));
  manager.update();
  EXPECT_EQ(live().size(), 25u);  // the generator and every bullet of the three types

  // A following bind (flag 2) of a bullet without an owner never makes a request: a huge count still
  // ends its frame, at the timeout and in a volley alike.
  manager.removeAll(false);
  const std::u16string following = u"binds = [" + toU16(motion(a)->handle) + u", 2, \"\", \"\", \"\"]";
  ASSERT_TRUE(add(motion(gen, u"timeout = 2, events = [{genTimeout = \"2000000000\", " + following + u"}]")));
  manager.update();
  manager.update();
  EXPECT_EQ(liveTypes(types), (std::vector<int>{}));
  ASSERT_TRUE(add(motion(gen, u"events = [{genSet = \"0 2000000000\", " + following + u"}]")));
  manager.update();
  EXPECT_EQ(liveTypes(types), (std::vector<int>{0}));
}

// A volley that finds its type used up spawns nothing but still counts and draws: the generator
// goes on, and spawns again once a bullet is free. The child lives 15 frames and is free again from
// frame 16 on, so of the volleys at frames 0, 10, 20, 30 and 40 those at 0, 20 and 40 spawn. Every
// due volley draws its values, the others none.
TEST_F(MapBulletsTest, AGeneratorWhoseTypeRunsOutKeepsItsVolleysAndDraws) {
  struct Case {
    const char16_t* command;
    int drawsPerVolley;  // genRand and genPat one range per bullet, then 7 per bullet spawned
  };
  for (const Case& c : {Case{u"genSet = \"10 5\"", 7}, Case{u"genRand = \"10 5\"", 8},
                        Case{u"genPat = \"10 5 r1\"", 4 * 8}}) {
    SCOPED_TRACE(u8(c.command));
    manager.removeAll(false);
    BulletType* child = type(1);
    BulletType* parent = type(1);
    const std::u16string bind =
        u"binds = [" + toU16(motion(child, u"timeout = 15")->handle) + u", 0, \"\", \"\", \"\"]";
    ASSERT_TRUE(add(motion(parent, u"events = [{" + std::u16string(c.command) + u", " + bind + u"}]")));
    std::vector<int> spawns;
    std::vector<int> draws;
    for (int frame = 0; frame < 50; ++frame) {
      DrawLog log(random);
      manager.update();
      draws.push_back(log.drawnBy(random));
      for (const Bullet* b : live()) {
        if (b->type == child && b->frame == 1) spawns.push_back(frame);
      }
    }
    EXPECT_EQ(spawns, (std::vector<int>{0, 20, 40}));
    for (int frame = 0; frame < 50; ++frame) {
      EXPECT_EQ(draws[static_cast<size_t>(frame)], frame % 10 == 0 ? c.drawsPerVolley : 0) << frame;
    }
  }
}

// With interval 0 every volley comes at once, and at the timeout every bullet of the count: each makes
// its draws whether or not its type has a free bullet left, so what a script reads from the generator
// afterwards does not depend on the free bullets. Draws per bullet: 7 (offset, angle, target offset),
// genRand and genPat one more for the bind.
TEST_F(MapBulletsTest, AGeneratorsDrawsDoNotDependOnTheFreeBullets) {
  struct Case {
    const char16_t* events;
    int draws;
  };
  const Case cases[] = {
      {u"events = [{genSet = \"0 5\", ", 5 * 7},
      {u"events = [{genRand = \"0 5\", ", 5 * 8},
      {u"events = [{genPat = \"0 3 r1\", ", 3 * 4 * 8},  // "r1" has four directions
      {u"timeout = 1, events = [{genTimeout = \"5\", ", 5 * 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.events));
    std::vector<uint32_t> after[2];
    const VelRandom seed = *random;
    for (const int freeBullets : {64, 0}) {
      *random = seed;
      manager.removeAll(false);
      BulletType* a = type(freeBullets);
      BulletType* b = type(freeBullets);
      const std::u16string two = u"binds = [" + toU16(motion(a)->handle) + u", 0, \"\", \"\", \"\", " +
                                 toU16(motion(b)->handle) + u", 0, \"\", \"\", \"\"]";
      ASSERT_TRUE(add(motion(type(1), c.events + two + u"}]")));
      DrawLog log(random);
      manager.update();
      manager.update();  // a timeout generator fires in its second frame
      EXPECT_EQ(log.drawnBy(random, 1024), c.draws) << freeBullets << " free";
      for (int i = 0; i < 3; ++i) after[freeBullets == 0 ? 1 : 0].push_back(velRandomGet(random));
    }
    EXPECT_EQ(after[0], after[1]);
  }

  // A count beyond any real data's (a script string's 2^31 - 1) makes 65,536 volleys in its frame and
  // drops the rest: the frame ends, and the generator makes nothing more afterwards.
  for (const char16_t* events : {u"events = [{genSet = \"0 2000000000\", ",
                                 u"timeout = 1, events = [{genTimeout = \"2000000000\", "}) {
    SCOPED_TRACE(u8(events));
    manager.removeAll(false);
    const std::u16string bind = u"binds = [" + toU16(motion(type(0))->handle) + u", 0, \"\", \"\", \"\"]";
    ASSERT_TRUE(add(motion(type(1), events + bind + u"}]")));
    DrawLog log(random);
    manager.update();
    manager.update();
    EXPECT_EQ(log.drawnBy(random, 65536 * 7 + 1), 65536 * 7);
    DrawLog later(random);
    manager.update();
    EXPECT_EQ(later.drawnBy(random), 0);
  }
}

TEST_F(MapBulletsTest, RandomDrawsComeInTheirFixedOrder) {
  BulletType* t = type(4);
  // "rot" draws one value when its angle is 0 and four otherwise.
  struct Case {
    const char16_t* rot;
    int draws;
  };
  for (const Case& c : {Case{u"0 1 0 0", 1}, Case{u"0 1 0 30", 4}, Case{u"0 1 0 0 0 1 0 30", 4}}) {
    SCOPED_TRACE(u8(c.rot));
    manager.removeAll(false);
    ASSERT_TRUE(add(motion(t, u"events = [{rot = \"" + std::u16string(c.rot) + u"\"}]")));
    DrawLog log(random);
    manager.update();
    EXPECT_EQ(log.drawnBy(random), c.draws);
  }

  // spawnFromBind: r1, r2, r3 drawn in that order go to z, y, x of the offset; then the angle (0: no
  // axis), then three for the target offset.
  manager.removeAll(false);
  BulletType* child = type(1);
  const std::u16string bind =
      u"binds = [" + toU16(motion(child)->handle) + u", 0, \"0 0 0 1 2 4\", \"\", \"10 20 30 11 22 34\"]";
  ASSERT_TRUE(add(motion(t, u"events = [{genSet = \"0 1\", " + bind + u"}]")));
  DrawLog log(random);
  manager.update();
  const float r1 = log.next(), r2 = log.next(), r3 = log.next();
  log.next();  // the angle
  const float t1 = log.next(), t2 = log.next(), t3 = log.next();
  ASSERT_EQ(live().size(), 2u);
  const Bullet& spawned = *live()[1];
  EXPECT_EQ(spawned.worldPosition[0], 1.0f * r3);
  EXPECT_EQ(spawned.worldPosition[1], 2.0f * r2);
  EXPECT_EQ(spawned.worldPosition[2], 4.0f * r1);
  EXPECT_EQ(spawned.targetOffset[2], 30.0f + 4.0f * t1);
  EXPECT_EQ(spawned.targetOffset[1], 20.0f + 2.0f * t2);
  EXPECT_EQ(spawned.targetOffset[0], 10.0f + 1.0f * t3);
  EXPECT_EQ(log.drawnBy(random), 0);  // nothing else was drawn
}

uint64_t hashOf(const std::vector<qm::Bullet*>& bullets) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](const void* p, size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  };
  for (const qm::Bullet* b : bullets) {
    mix(b->worldPosition, sizeof b->worldPosition);
    mix(b->worldRotation, sizeof b->worldRotation);
    mix(&b->speed, sizeof b->speed);
  }
  return h;
}

TEST_F(MapBulletsTest, OneSeedGivesOneFlightBitForBit) {
  std::vector<FakeObject*> targets;
  for (int i = 0; i < 20; ++i) {
    targets.push_back(&object());
    targets.back()->centre[0] = colltest::fx(static_cast<float>(i) - 10.0f, 2.0f, 8.0f);
  }
  auto run = [&](uint32_t seed) {
    manager.removeAll(false);
    std::free(random);
    random = velRandomCreate(seed);
    BulletType* children = type(300);
    BulletType* parents = type(20);
    const std::u16string child = toU16(motion(children,
                                              u"timeout = 40, events = [{move = \"0.2 1 0.05\", "
                                              u"rot = \"0 1 0 -40 1 1 0 80\", lockon = \"3 8 0.5\"}]")
                                           ->handle);
    qm::BulletMotion* parent = motion(
        parents, u"events = [{move = \"0.1\", drot = \"0 1 0 2 0 1 0 4\", genRand = \"3 6\", binds = [" +
                     child +
                     u", 0, \"-1 0 0 1 1 1\", \"0 1 0 0 0 1 0 90\", \"0 0 0 1 1 1\"]},"
                     u" {frame = 4, genPat = \"5 2 r3\", binds = [" +
                     child + u", 4, \"\", [\"1 0 0 10\", \"0 1 0 20\"], \"\", 45]}]");
    for (size_t i = 0; i < targets.size(); ++i) {
      BulletLaunch launch;
      launch.target = asObject(*targets[i]);
      launch.position[0] = static_cast<float>(i);
      EXPECT_TRUE(add(parent, launch));
    }
    uint64_t h = 0;
    for (int frame = 0; frame < 60; ++frame) {
      manager.update();
      h = h * 31 + hashOf(live());
    }
    return h;
  };
  const uint64_t first = run(77);
  const uint64_t second = run(77);
  const uint64_t other = run(78);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
}

}  // namespace
}  // namespace bullettest
