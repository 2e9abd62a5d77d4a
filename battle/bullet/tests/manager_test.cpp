// The bullet manager on a two-player bench: handles that name nothing, types with their pre-made
// bullets and models, requests against a type's free bullets, the order of serving, the stage box,
// hits on players, erosion between level groups, the bullet report, clearing and removing one
// player's definitions.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <vector>

#include "battle/bullet/BulletManager.h"
#include "battle/bullet/tests/BulletBench.h"
#include "framework/core/velCore.h"
#include "framework/log/tests/LogCapture.h"

using namespace tv;
using bulletbench::Bench;

namespace {

class BulletManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { velCoreInit(); }

  // A type without a model.
  int32_t plainType(int32_t owner, int32_t count) {
    auto t = std::make_unique<BulletType>();
    t->owner = owner;
    t->count = count;
    return manager().addType(std::move(t));
  }
  int32_t plainMotion(int32_t typeHandle, uint32_t timeout = 0) {
    auto m = std::make_unique<BulletMotion>();
    m->type = manager().findType(typeHandle);
    m->timeout = timeout;
    return manager().addMotion(std::move(m));
  }
  bool request(int32_t motionHandle, int32_t mode = 0, int32_t x = 0) {
    return bench.fire(motionHandle, mode, {x, 0, 0});
  }
  BulletManager& manager() { return *bench.manager; }
  std::vector<const Bullet*> live(int32_t owner) {
    std::vector<const Bullet*> out;
    for (const Bullet* b = manager().live(owner).first; b != nullptr; b = b->link.next) out.push_back(b);
    return out;
  }
  // Score tip definition 0 with n items per set and none in flight.
  void scoretips(int32_t n) {
    bench.engine.scoretips->setDefineCount(1);
    ScoretipValues values;
    values.count = n;
    values.step0Span = 100;
    values.step1Span = 100;
    bench.engine.scoretips->defineItems(0, values);
  }
  uint32_t tipsInFlight(uint32_t set) { return bench.engine.scoretips->defines[0].active[set]; }

  Bench bench;
};

// The array a list keeps follows every append and removal, read between changes or after several;
// each of the three links keeps its own.
TEST(BulletListOrder, FollowsTheLinksThroughAppendsAndRemovals) {
  std::vector<std::unique_ptr<Bullet>> bullets;
  for (int i = 0; i < 6; ++i) bullets.push_back(std::make_unique<Bullet>());
  Bullet* b[6];
  for (int i = 0; i < 6; ++i) b[i] = bullets[static_cast<size_t>(i)].get();
  BulletList live;
  BulletList victims;
  auto walk = [](const BulletList& list, BulletLink Bullet::*link) {
    std::vector<Bullet*> out;
    for (Bullet* x = list.first; x != nullptr; x = (x->*link).next) out.push_back(x);
    return out;
  };
  auto check = [&](const char* step) {
    EXPECT_EQ(bulletListOrder<&Bullet::link>(live), walk(live, &Bullet::link)) << step;
    EXPECT_EQ(bulletListOrder<&Bullet::victimLink>(victims), walk(victims, &Bullet::victimLink)) << step;
  };
  check("empty");
  for (int i = 0; i < 4; ++i) bulletListAppend<&Bullet::link>(live, b[i]);
  bulletListAppend<&Bullet::victimLink>(victims, b[2]);
  check("appended");
  bulletListRemove<&Bullet::link>(live, b[0]);
  check("first removed");
  bulletListRemove<&Bullet::link>(live, b[2]);
  bulletListAppend<&Bullet::link>(live, b[4]);
  bulletListAppend<&Bullet::victimLink>(victims, b[5]);
  check("middle removed, two appended");
  bulletListRemove<&Bullet::link>(live, b[4]);
  bulletListRemove<&Bullet::victimLink>(victims, b[2]);
  bulletListRemove<&Bullet::victimLink>(victims, b[5]);
  check("last removed, victims emptied");
  EXPECT_EQ(bulletListOrder<&Bullet::link>(live), (std::vector<Bullet*>{b[1], b[3]}));
  EXPECT_TRUE(bulletListOrder<&Bullet::victimLink>(victims).empty());
}

TEST_F(BulletManagerTest, HandlesNameTheirRecordsAndNothingElse) {
  const int32_t t0 = plainType(0, 2), t1 = plainType(1, 2);
  const int32_t m0 = plainMotion(t0), m1 = plainMotion(t1);
  for (int32_t h : {t0, t1, m0, m1}) EXPECT_NE(h, 0);
  EXPECT_NE(t0, t1);
  EXPECT_NE(m0, m1);
  EXPECT_EQ(manager().findMotion(m1)->type, manager().findType(t1));
  for (int32_t unknown : {0, -1, 12345, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(manager().findType(unknown), nullptr) << unknown;
    EXPECT_EQ(manager().findMotion(unknown), nullptr) << unknown;
  }
  // A motion handle is not a type handle and the other way round.
  EXPECT_EQ(manager().findType(m0), nullptr);
  EXPECT_EQ(manager().findMotion(t0), nullptr);
  // A motion whose type is not the manager's is refused.
  BulletType stray;
  auto m = std::make_unique<BulletMotion>();
  m->type = &stray;
  EXPECT_EQ(manager().addMotion(std::move(m)), 0);
  EXPECT_FALSE(request(0));
}

TEST_F(BulletManagerTest, TypesMakeTheirBulletsOnceWithOneLoadedModel) {
  NotifyDefine levels;
  levels.victimLevel = 3;
  levels.erosionLevel = 4;
  const int32_t t = bench.type(1, 3, u"shot", levels);
  ASSERT_NE(t, 0);
  EXPECT_EQ(bench.models.loads, 1);
  EXPECT_EQ(bench.models.duplicates, 2);
  BulletType& type = *manager().findType(t);
  EXPECT_EQ(type.owner, 1);
  EXPECT_EQ(manager().freeCount(type), 3);
  EXPECT_EQ(type.flags & kBulletTypeNoCollision, 0u);  // the model has an attack sphere
  ASSERT_NE(type.victimGroup, nullptr);
  EXPECT_EQ(type.victimGroup->level, 3);
  EXPECT_EQ(type.erosionGroup, manager().groupsOf(1).erosionGroup(4));
  std::set<const L3DObjectInstance*> instances;
  const L3DObjectData* data = type.freeBullets.first->currentGeometry->data.Get();
  for (const Bullet* b = type.freeBullets.first; b != nullptr; b = b->link.next) {
    EXPECT_EQ(b->kind, 1);
    EXPECT_EQ(b->type, &type);
    ASSERT_NE(b->currentGeometry, nullptr);
    EXPECT_EQ(b->currentGeometry->data.Get(), data);
    instances.insert(b->currentGeometry->instance.Get());
    for (int s = 0; s < kBulletStates; ++s) ASSERT_NE(b->stateAnimations[s], nullptr) << s;
    EXPECT_EQ(b->currentAnimation, b->stateAnimations[kBulletNormal]);
    EXPECT_EQ(b->stateAnimations[kBulletHit]->lastFrame(), 2u);
  }
  EXPECT_EQ(instances.size(), 3u);

  // Animations the model lacks are null, but "normal" falls back to the default; a model without an
  // attack sphere makes bullets that cannot collide; no model at all makes bullets without any.
  bench.models.files[u"bare"] = bulletbench::bulletModel(0.0f, {{"default", 5}, {"erase", 4}});
  const BulletType& bare = *manager().findType(bench.type(0, 1, u"bare"));
  const Bullet& b = *bare.freeBullets.first;
  EXPECT_EQ(b.stateAnimations[kBulletNormal], b.currentGeometry->defaultAnimation);
  EXPECT_EQ(b.stateAnimations[kBulletFadeout], nullptr);
  EXPECT_EQ(b.stateAnimations[kBulletHit], nullptr);
  ASSERT_NE(b.stateAnimations[kBulletErase], nullptr);
  EXPECT_EQ(b.stateAnimations[kBulletErase]->lastFrame(), 4u);
  EXPECT_NE(bare.flags & kBulletTypeNoCollision, 0u);
  const BulletType& none = *manager().findType(bench.type(0, 2, u""));
  EXPECT_EQ(none.freeBullets.first->currentGeometry, nullptr);
  EXPECT_NE(none.flags & kBulletTypeNoCollision, 0u);
  EXPECT_EQ(bench.models.loads, 2);

  // A type with no bullets: nothing loaded, nothing to request.
  const int32_t empty = bench.type(0, 0);
  ASSERT_NE(empty, 0);
  EXPECT_EQ(bench.models.loads, 2);
  EXPECT_FALSE(request(bench.motion(empty, {})));
}

TEST_F(BulletManagerTest, ATypeWhoseModelGivesNoInstanceIsRefused) {
  const int32_t before = plainType(0, 1);
  {
    // The error entry ends the program (the capture's hook throws as the application's does).
    LogCapture log;
    EXPECT_THROW(bench.type(0, 4, u"missing"), VelFatalEntry);
    ASSERT_FALSE(LogCapture::entries().empty());
    EXPECT_NE(LogCapture::entries().back().second.find(u"missing"), std::u16string::npos);
  }
  // Nothing of it stays: no handle was given out, the other types are untouched.
  const int32_t after = plainType(0, 1);
  EXPECT_EQ(after, before + 1);
  EXPECT_NE(manager().findType(before), nullptr);
}

TEST_F(BulletManagerTest, RequestsAreRefusedBeyondTheFreeBulletsAtRequestTime) {
  // Bullets without a model end when their timeout finds no fadeout animation.
  const int32_t m = plainMotion(plainType(0, 1), 3);
  BulletType& t = *manager().findMotion(m)->type;
  EXPECT_TRUE(manager().canRequest(*manager().findMotion(m)));
  EXPECT_TRUE(request(m));
  // Two requests for one free bullet: the second is refused now, not when served.
  EXPECT_FALSE(manager().canRequest(*manager().findMotion(m)));
  EXPECT_FALSE(request(m));
  EXPECT_EQ(t.pending, 1);

  bench.frame();  // served and updated once (frame 0 -> 1)
  EXPECT_EQ(t.pending, 0);
  EXPECT_EQ(manager().freeCount(t), 0);
  EXPECT_EQ(live(0).size(), 1u);
  EXPECT_EQ(manager().firstRequest(), nullptr);
  // The one bullet flies: nothing more until it comes back at the end of the update that finds
  // its timeout (frame 3).
  bench.frame();
  EXPECT_FALSE(request(m));
  bench.frame();
  EXPECT_FALSE(request(m));
  bench.frame();
  EXPECT_TRUE(live(0).empty());
  EXPECT_TRUE(request(m));
}

TEST_F(BulletManagerTest, RequestsAreServedFirstInFirstOutAcrossPoolChunks) {
  const int32_t m = plainMotion(plainType(1, 1000));
  const int32_t n = 3 * static_cast<int32_t>(BulletManager::kRequestsPerChunk) + 5;
  for (int32_t i = 0; i < n; ++i) ASSERT_TRUE(request(m, 0, i));
  EXPECT_EQ(manager().findMotion(m)->type->pending, n);
  bench.frame();
  const std::vector<const Bullet*> flying = live(1);
  ASSERT_EQ(flying.size(), static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(flying[static_cast<size_t>(i)]->position.x, i);
  EXPECT_EQ(manager().freeCount(*manager().findMotion(m)->type), 1000 - n);
}

TEST_F(BulletManagerTest, AnUpdateServesRequestsUpToItsCapAndLeavesTheRestForTheNext) {
  manager().setServingCap(2);
  const int32_t m = plainMotion(plainType(1, 5));
  for (int32_t i = 0; i < 5; ++i) ASSERT_TRUE(request(m, 0, i));
  LogCapture log;
  std::vector<size_t> counts;
  for (int frame = 0; frame < 4; ++frame) {
    bench.frame();
    counts.push_back(live(1).size());
  }
  EXPECT_EQ(counts, (std::vector<size_t>{2, 4, 5, 5}));
  EXPECT_EQ(manager().firstRequest(), nullptr);
  // Warned once, with the cap, however many updates met it; served in the order asked.
  std::vector<std::u16string> warnings;
  for (const auto& [level, text] : LogCapture::entries())
    if (level == VEL_LOG_WARNING) warnings.push_back(text);
  EXPECT_EQ(
      warnings,
      std::vector<std::u16string>{
          u"Warning: [tv::BulletManager::update] more than 2 bullet requests in one frame; the rest wait"});
  const std::vector<const Bullet*> flying = live(1);
  for (size_t i = 0; i < flying.size(); ++i) EXPECT_EQ(flying[i]->position.x, static_cast<int32_t>(i));
}

TEST_F(BulletManagerTest, PlacingInTheThreeModes) {
  const int32_t m = bench.motion(bench.type(1, 3), {bulletbench::move(0, 1024, 1024, 0)});
  // Player 1 stands at (0, 0, 10) facing -z (a half turn).
  ASSERT_TRUE(bench.fire(m, kBulletRequestWorld, {1024, 0, 0}));
  ASSERT_TRUE(bench.fire(m, kBulletRequestRelative, {1024, 0, 2048}));
  ASSERT_TRUE(bench.fire(m, kBulletRequestBound, {1024, 0, 2048}));
  manager().update();
  const std::vector<const Bullet*> b = live(1);
  ASSERT_EQ(b.size(), 3u);
  // World: +z from (1, 0, 0), one unit in its first update.
  EXPECT_EQ(b[0]->mode, kBulletFree);
  EXPECT_EQ(b[0]->position, (FixedVec3{1024, 0, 1024}));
  // Relative: the offset turned by the player, (-1, 0, 8), then one unit along -z.
  EXPECT_EQ(b[1]->mode, kBulletFree);
  EXPECT_EQ(b[1]->position, (FixedVec3{-1024, 0, 7 * 1024}));
  // Bound: in the player's track frame, one unit further along its own +z: (-1, 0, 7) too, and it
  // follows the player.
  EXPECT_EQ(b[2]->mode, 1);
  EXPECT_EQ(b[2]->relativePosition, (FixedVec3{1024, 0, 3072}));
  EXPECT_EQ(b[2]->position, (FixedVec3{-1024, 0, 7 * 1024}));
  bench.players[1].position.x += 5 * 1024;
  manager().update();
  EXPECT_EQ(b[2]->position, (FixedVec3{4 * 1024, 0, 6 * 1024}));
  EXPECT_EQ(b[2]->displacement, (FixedVec3{5 * 1024, 0, -1024}));
  EXPECT_EQ(b[1]->position, (FixedVec3{-1024, 0, 6 * 1024}));
}

TEST_F(BulletManagerTest, ABulletWhoseOwnerIsGoneIsErasedNotFollowed) {
  const int32_t m = bench.motion(bench.type(1, 2), {bulletbench::move(0, 1024, 1024, 0)});
  ASSERT_TRUE(bench.fire(m, kBulletRequestBound, {0, 0, 0}));
  manager().update();
  ASSERT_EQ(live(1).size(), 1u);
  const Bullet* bound = live(1)[0];
  bench.engine.players[1] = nullptr;
  // Requests bound to or relative to a missing player start where they say and are erased.
  ASSERT_TRUE(bench.fire(m, kBulletRequestRelative, {512, 0, 0}));
  manager().update();
  ASSERT_EQ(live(1).size(), 2u);
  // The bound one flies on freely, erased from the next update; the new one is erased at once.
  EXPECT_EQ(bound->mode, kBulletFree);
  EXPECT_NE(bound->events & kBulletEventErased, 0u);
  EXPECT_EQ(live(1)[1]->state, kBulletErase);
  EXPECT_EQ(live(1)[1]->position, (FixedVec3{512, 0, 0}));  // never moved
  manager().update();
  EXPECT_EQ(bound->state, kBulletErase);
  manager().update();
  manager().update();
  EXPECT_TRUE(live(1).empty());
  bench.engine.players[1] = &bench.players[1];
}

TEST_F(BulletManagerTest, LeavingTheStageBox) {
  // The box reaches x = 20; bullets of radius 0.5 stand still.
  struct Case {
    int32_t x;
    uint32_t flags;
    bool out;
  } cases[] = {
      {20 * 1024 + 512, 0, false},  // touching the box from outside
      {20 * 1024 + 513, 0, true},  {20 * 1024 + 513, kBulletMotionLeaveStage, false},
      {-20 * 1024 - 513, 0, true}, {0, 0, false},
  };
  for (const Case& c : cases) {
    const int32_t m = bench.motion(bench.type(0, 1), {}, c.flags);
    ASSERT_TRUE(bench.fire(m, 0, {c.x, 0, 0}));
    bench.frame();
    const Bullet* b = live(0).back();
    EXPECT_EQ((b->events & kBulletEventOut) != 0, c.out) << c.x << " " << c.flags;
    bench.frame();
    EXPECT_EQ(b->state, c.out ? kBulletFadeout : kBulletNormal) << c.x;
    EXPECT_EQ(b->active, !c.out);
    manager().clear();
  }
}

TEST_F(BulletManagerTest, BulletsHitTheOtherPlayerOnlyAndOnlyOnce) {
  NotifyDefine notify;
  notify.notifyPlayers = std::vector<NotifyEntry>{{1, -10}, {-1, 0}};
  const int32_t m0 = bench.motion(bench.type(0, 2, u"shot", notify), {});
  const int32_t noHit = bench.motion(bench.type(0, 1, u"shot", notify), {}, kBulletMotionNoPlayerHit);
  // Both at player 1's body centre (0, 1, 10), and one of player 1 at its own.
  ASSERT_TRUE(bench.fire(m0, 0, {0, 1024, 10240}));
  ASSERT_TRUE(bench.fire(noHit, 0, {0, 1024, 10240}));
  const int32_t m1 = bench.motion(bench.type(1, 1, u"shot", notify), {});
  ASSERT_TRUE(bench.fire(m1, 0, {0, 1024, 10240}));
  manager().update();
  manager().hitPlayer(bench.players[0]);
  manager().hitPlayer(bench.players[1]);
  EXPECT_EQ(bench.players[1].parameters[1].value, -10);
  EXPECT_TRUE(bench.players[1].damaged);
  EXPECT_FALSE(bench.players[0].damaged);
  EXPECT_EQ(live(0)[0]->events, kBulletEventHit);
  EXPECT_EQ(live(0)[1]->events, 0u);
  EXPECT_EQ(live(1)[0]->events, 0u);
  // The hit takes the bullet out of play in its next update.
  manager().update();
  manager().hitPlayer(bench.players[1]);
  EXPECT_EQ(bench.players[1].parameters[1].value, -10);
  EXPECT_EQ(live(0)[0]->state, kBulletHit);
  // A player without hurt spheres is never hit.
  bench.players[1].hurtSpheres.radius = 0;
  ASSERT_TRUE(bench.fire(m0, 0, {0, 1024, 10240}));
  manager().update();
  manager().hitPlayer(bench.players[1]);
  EXPECT_EQ(bench.players[1].parameters[1].value, -10);
}

// An eroding bullet of player 0 (erosion level 2, the durability given) touching victims of player 1
// (victim level given) in one pass.
struct ErosionCase {
  int32_t durability;
  std::vector<int32_t> costs;
  int32_t victimLevel;
  int32_t durabilityAfter;
  bool eroderErased;
  int32_t victimsErased;
};

TEST_F(BulletManagerTest, ErosionWearsTheErodingBulletDownVictimByVictim) {
  const ErosionCase cases[] = {
      {5, {2, 2, 2}, 1, 0, true, 3},
      {5, {2, 2}, 1, 1, false, 2},
      {INT32_MAX, {2, 2, 2}, 1, INT32_MAX, false, 3},
      {5, {2, 2, 2}, 2, 5, false, 0},  // equal levels never erode
      {5, {2, 2, 2}, 3, 5, false, 0},
  };
  for (const ErosionCase& c : cases) {
    bench.manager->removePlayer(0);
    bench.manager->removePlayer(1);
    NotifyDefine eroder;
    eroder.victimLevel = INT32_MAX;
    eroder.erosionLevel = 2;
    eroder.erosionCost = c.durability;
    const int32_t d = bench.motion(bench.type(0, 1, u"shot", eroder), {});
    ASSERT_TRUE(bench.fire(d, 0, {0, 0, 0}));
    for (int32_t cost : c.costs) {
      NotifyDefine victim;
      victim.victimLevel = c.victimLevel;
      victim.victimCost = cost;
      ASSERT_TRUE(bench.fire(bench.motion(bench.type(1, 1, u"shot", victim), {}), 0, {256, 0, 0}));
    }
    manager().update();
    manager().erode();
    const Bullet* e = live(0).at(0);
    EXPECT_EQ(e->durability, c.durabilityAfter) << c.durability << " level " << c.victimLevel;
    EXPECT_EQ((e->events & kBulletEventErased) != 0, c.eroderErased) << c.costs.size();
    int32_t erased = 0;
    for (const Bullet* g : live(1)) erased += (g->events & kBulletEventErased) != 0 ? 1 : 0;
    EXPECT_EQ(erased, c.victimsErased);
  }
}

// Erosion only tests pairs whose spans on one axis meet: placements where that could miss a pair
// that touches (exactly touching, radii large enough for the rounding margin to matter, negative
// radii, many bullets on one spot and one victim wider than all) must give what testing every
// eroding bullet against every victim, both in list order, gives. Victim costs alternate 3 and -2,
// so the eroders' durability also shows the order the victims were taken in.
struct ErosionLayout {
  const char* name;
  std::vector<FixedSphere> eroders;
  std::vector<FixedSphere> victims;
  int32_t victimsErased;  // worked by hand; -1 where only the every-pair result is checked
};

std::vector<FixedSphere> row(int32_t n, int32_t x0, int32_t step, int32_t r) {
  std::vector<FixedSphere> out;
  for (int32_t k = 0; k < n; ++k) out.push_back({x0 + k * step, (k % 3) * 200, 0, r});
  return out;
}

TEST_F(BulletManagerTest, ErosionFindsEveryTouchingPairInListOrder) {
  std::vector<FixedSphere> crowdVictims = row(24, -3500, 310, 400);
  crowdVictims.insert(crowdVictims.begin() + 5, FixedSphere{1 << 21, 0, 0, 1 << 22});
  const ErosionLayout layouts[] = {
      {"touching", {{0, 0, 0, 1024}}, {{2048, 0, 0, 1024}, {-2049, 0, 0, 1024}, {0, 2048, 0, 1024}}, 2},
      {"large radii", {{0, 0, 0, 1 << 20}}, {{1 << 21, 0, 0, 1 << 20}, {(1 << 21) + 8192, 0, 0, 1 << 20}}, 1},
      {"negative radii",
       {{0, 0, 0, -1024}},
       {{2048, 0, 0, -1024}, {-1024, 0, 0, 2048}, {3000, 0, 0, -3000}, {-5000, 0, 0, 1024}},
       3},
      {"one spot", row(5, 0, 0, 100), row(6, 0, 0, 100), 6},
      {"crowd", row(24, -3600, 300, 512), crowdVictims, -1},
  };
  for (const ErosionLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    bench.manager->removePlayer(0);
    bench.manager->removePlayer(1);
    NotifyDefine eroder;
    eroder.victimLevel = INT32_MAX;
    eroder.erosionLevel = 2;
    eroder.erosionCost = 4;
    const auto count = static_cast<int32_t>(layout.victims.size());
    const int32_t d =
        bench.motion(bench.type(0, static_cast<int32_t>(layout.eroders.size()), u"shot", eroder), {});
    NotifyDefine victim;
    victim.victimLevel = 1;
    victim.victimCost = 3;
    const int32_t g3 = bench.motion(bench.type(1, count, u"shot", victim), {});
    victim.victimCost = -2;
    const int32_t g2 = bench.motion(bench.type(1, count, u"shot", victim), {});
    for (size_t k = 0; k < layout.eroders.size(); ++k) ASSERT_TRUE(bench.fire(d, 0, {0, 0, 0}));
    for (int32_t k = 0; k < count; ++k) ASSERT_TRUE(bench.fire(k % 2 == 0 ? g3 : g2, 0, {0, 0, 0}));
    manager().update();
    const auto place = [](const Bullet* b, const FixedSphere& s) {
      SphereSet& set = const_cast<Bullet*>(b)->spheres;
      set.centre = {s.x, s.y, s.z};
      set.radius = s.r;
      set.count = 1;
      set.spheres.assign(1, s);
    };
    const std::vector<const Bullet*> ds = live(0), gs = live(1);
    ASSERT_EQ(ds.size(), layout.eroders.size());
    ASSERT_EQ(gs.size(), layout.victims.size());
    for (size_t k = 0; k < ds.size(); ++k) place(ds[k], layout.eroders[k]);
    for (size_t k = 0; k < gs.size(); ++k) place(gs[k], layout.victims[k]);

    std::vector<int32_t> durability(ds.size(), 4);
    std::vector<bool> erodersErased(ds.size(), false), victimsErased(gs.size(), false);
    for (size_t a = 0; a < ds.size(); ++a) {
      for (size_t b = 0; b < gs.size(); ++b) {
        if (!gs[b]->spheres.overlaps(ds[a]->spheres)) continue;
        victimsErased[b] = true;
        if (bulletWear(durability[a], b % 2 == 0 ? 3 : -2)) erodersErased[a] = true;
      }
    }
    manager().erode();
    int32_t erased = 0;
    for (size_t b = 0; b < gs.size(); ++b) {
      const bool was = (gs[b]->events & kBulletEventErased) != 0;
      EXPECT_EQ(was, victimsErased[b]) << "victim " << b;
      erased += was ? 1 : 0;
    }
    if (layout.victimsErased >= 0) {
      EXPECT_EQ(erased, layout.victimsErased);
    }
    EXPECT_GT(erased, 0);
    for (size_t a = 0; a < ds.size(); ++a) {
      EXPECT_EQ(ds[a]->durability, durability[a]) << "eroder " << a;
      EXPECT_EQ((ds[a]->events & kBulletEventErased) != 0, erodersErased[a]) << "eroder " << a;
    }
  }
}

TEST_F(BulletManagerTest, ErasedBulletsLeaveScoreTipsForTheErodingPlayerEvenTwice) {
  scoretips(8);
  NotifyDefine eroder;
  eroder.victimLevel = INT32_MAX;
  eroder.erosionLevel = 2;
  eroder.erosionCost = 1;
  eroder.eraseScoretips = std::vector<NotifyEntry>{{0, 1}, {-1, 0}};
  NotifyDefine victim;
  victim.victimLevel = 1;
  victim.victimCost = 5;
  victim.eraseScoretips = std::vector<NotifyEntry>{{0, 2}, {-1, 0}};
  const int32_t d = bench.motion(bench.type(0, 1, u"shot", eroder), {});
  const int32_t g = bench.motion(bench.type(1, 2, u"shot", victim), {});
  ASSERT_TRUE(bench.fire(d, 0, {0, 0, 0}));
  ASSERT_TRUE(bench.fire(g, 0, {0, 0, 0}));
  ASSERT_TRUE(bench.fire(g, 0, {0, 0, 0}));
  manager().update();
  manager().erode();
  // Each victim leaves 2 tips flying to player 0; the eroder, worn out by each of them in the same
  // pass, leaves its one tip for player 1 twice.
  EXPECT_EQ(tipsInFlight(0), 4u);
  EXPECT_EQ(tipsInFlight(1), 2u);
  // Once the state changed nothing more is erased.
  manager().update();
  manager().erode();
  EXPECT_EQ(tipsInFlight(1), 2u);
  // Counts beyond a definition's items and definitions that do not exist change nothing.
  manager().clear();
  scoretips(3);
  eroder.eraseScoretips = std::vector<NotifyEntry>{{0, INT32_MAX}, {7, 1}, {-5, 1}, {-1, 0}};
  const int32_t big = bench.motion(bench.type(0, 1, u"shot", eroder), {});
  ASSERT_TRUE(bench.fire(big, 0, {0, 0, 0}));
  ASSERT_TRUE(bench.fire(g, 0, {0, 0, 0}));
  manager().update();
  manager().erode();
  EXPECT_EQ(tipsInFlight(1), 3u);
}

TEST_F(BulletManagerTest, TheReportHoldsTheFourNearestOpposingBulletsOncePerFrame) {
  const int32_t m = bench.motion(bench.type(1, 8), {});
  const int32_t own = bench.motion(bench.type(0, 2), {});
  // Player 0's body centre is (0, 1, -10): bullets 3, 2 and 1 units above it, then 4 above it.
  for (int32_t up : {3, 2, 1, 4}) ASSERT_TRUE(bench.fire(m, 0, {0, 1024 + up * 1024, -10240}));
  ASSERT_TRUE(bench.fire(own, 0, {0, 1024, -10240}));
  manager().update();
  ASSERT_EQ(manager().report(0), 4u);
  const auto& e = manager().reportEntries(0);
  const float expected[] = {1, 4, 9, 16};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(e[static_cast<size_t>(i)].squaredDistance, expected[i]) << i;
    EXPECT_EQ(e[static_cast<size_t>(i)].distance, std::sqrt(expected[i])) << i;
  }
  EXPECT_EQ(e[0].position[1], 2.0f);
  EXPECT_EQ(e[0].forward[2], 1.0f);
  // A bullet farther than a full report is skipped; one at the centre drops the farthest, but only
  // from the next frame's report.
  ASSERT_TRUE(bench.fire(m, 0, {0, 1024 + 5 * 1024, -10240}));
  ASSERT_TRUE(bench.fire(m, 0, {0, 1024, -10240}));
  manager().update();
  EXPECT_EQ(manager().report(0), 4u);
  EXPECT_EQ(e[0].squaredDistance, 0.0f);
  EXPECT_EQ(e[3].squaredDistance, 9.0f);
  bench.players[0].bodyCentre.y += 100 * 1024;
  EXPECT_EQ(e[0].squaredDistance, 0.0f);
  EXPECT_EQ(manager().report(0), 4u);
  EXPECT_EQ(e[0].squaredDistance, 0.0f);  // computed once this frame
  // Player 1 sees player 0's one bullet.
  EXPECT_EQ(manager().report(1), 1u);
  EXPECT_EQ(manager().report(7), 0u);
}

TEST_F(BulletManagerTest, ClearForgetsRequestsAndBringsEveryBulletBack) {
  const int32_t m = plainMotion(plainType(0, 3));
  BulletType& t = *manager().findMotion(m)->type;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(request(m));
  bench.frame();
  ASSERT_TRUE(request(m));
  EXPECT_EQ(live(0).size(), 2u);
  manager().clear();
  EXPECT_EQ(manager().firstRequest(), nullptr);
  EXPECT_EQ(t.pending, 0);
  EXPECT_EQ(manager().freeCount(t), 3);
  EXPECT_TRUE(live(0).empty());
  bench.frame();
  EXPECT_TRUE(live(0).empty());
}

TEST_F(BulletManagerTest, RemovingOnePlayerKeepsTheOthersDefinitions) {
  const int32_t t0 = plainType(0, 2), t1 = plainType(1, 2);
  const int32_t m0 = plainMotion(t0), m1 = plainMotion(t1);
  NotifyDefine levels;
  levels.victimLevel = 1;
  bench.type(0, 1, u"shot", levels);
  ASSERT_TRUE(request(m1));
  bench.frame();
  ASSERT_TRUE(request(m1));
  manager().removePlayer(0);
  EXPECT_EQ(manager().findType(t0), nullptr);
  EXPECT_EQ(manager().findMotion(m0), nullptr);
  EXPECT_TRUE(manager().groupsOf(0).victimGroups().empty());
  ASSERT_NE(manager().findMotion(m1), nullptr);
  EXPECT_EQ(manager().findMotion(m1)->type, manager().findType(t1));
  // Everything in flight went back.
  EXPECT_EQ(manager().firstRequest(), nullptr);
  EXPECT_TRUE(live(1).empty());
  EXPECT_EQ(manager().findType(t1)->pending, 0);
  EXPECT_EQ(manager().freeCount(*manager().findType(t1)), 2);
  // New handles never repeat removed ones.
  const int32_t again = plainType(0, 1);
  EXPECT_NE(again, t0);
  EXPECT_NE(again, m0);
}

TEST_F(BulletManagerTest, ReloadingAPlayersScriptRemovesItsBulletData) {
  const int32_t t0 = bench.type(0, 1), t1 = bench.type(1, 1);
  ASSERT_TRUE(bench.fire(bench.motion(t1, {}), 0, {}));
  bench.frame();
  bench.players[0].loadScript();
  EXPECT_EQ(manager().findType(t0), nullptr);
  EXPECT_NE(manager().findType(t1), nullptr);
  EXPECT_TRUE(live(1).empty());
}

TEST_F(BulletManagerTest, GeneratedBulletsResolveTheirBindsHere) {
  const int32_t m = plainMotion(plainType(0, 1));
  BulletManager::Spawner spawner(manager(), &bench.players[1], 0.5f);
  BulletBind bind;
  bind.motion = m;
  bind.targetOffset = {1, 2, 3};
  const float q[4] = {0, 0, 0, 1};
  EXPECT_TRUE(spawner.canSpawn(bind));
  EXPECT_TRUE(spawner.spawn(bind, {7, 8, 9}, q));
  EXPECT_FALSE(spawner.canSpawn(bind));
  EXPECT_FALSE(spawner.spawn(bind, {7, 8, 9}, q));
  const BulletRequest* r = manager().firstRequest();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mode, 0);
  EXPECT_EQ(r->position, (FixedVec3{7, 8, 9}));
  EXPECT_EQ(r->target, &bench.players[1]);
  EXPECT_EQ(r->targetOffset, (FixedVec3{1, 2, 3}));
  EXPECT_EQ(r->lockonBias, 0.5f);
  // A bind naming nothing spawns nothing.
  for (int32_t unknown : {0, -3, m + 100}) {
    bind.motion = unknown;
    EXPECT_FALSE(spawner.canSpawn(bind));
    EXPECT_FALSE(spawner.spawn(bind, {}, q));
  }
}

}  // namespace
