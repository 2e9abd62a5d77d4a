// The bullet manager's bookkeeping: handles that name nothing, requests against a type's free
// bullets, the order of serving, clearing and removing one player's definitions.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "battle/bullet/BulletManager.h"
#include "framework/core/velCore.h"

using namespace tv;

namespace {

class BulletManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velCoreInit();
    manager.init(nullptr);
  }
  void TearDown() override {
    manager.destroy();
    velCoreTerm();
  }

  int32_t type(int32_t owner, int32_t count) {
    auto t = std::make_unique<BulletType>();
    t->owner = owner;
    t->count = count;
    return manager.addType(std::move(t));
  }
  int32_t motion(int32_t typeHandle) {
    auto m = std::make_unique<BulletMotion>();
    m->type = manager.findType(typeHandle);
    return manager.addMotion(std::move(m));
  }
  bool request(int32_t motionHandle, int32_t mode = 0, int32_t x = 0) {
    const float identity[4] = {0, 0, 0, 1};
    return manager.request(manager.findMotion(motionHandle), mode, {x, 0, 0}, identity, nullptr, {}, 1.0f);
  }

  BulletManager manager;
};

TEST_F(BulletManagerTest, HandlesNameTheirRecordsAndNothingElse) {
  const int32_t t0 = type(0, 2), t1 = type(1, 2);
  const int32_t m0 = motion(t0), m1 = motion(t1);
  for (int32_t h : {t0, t1, m0, m1}) EXPECT_NE(h, 0);
  EXPECT_NE(t0, t1);
  EXPECT_NE(m0, m1);
  EXPECT_EQ(manager.findMotion(m1)->type, manager.findType(t1));
  for (int32_t unknown : {0, -1, 12345, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(manager.findType(unknown), nullptr) << unknown;
    EXPECT_EQ(manager.findMotion(unknown), nullptr) << unknown;
  }
  // A motion handle is not a type handle and the other way round.
  EXPECT_EQ(manager.findType(m0), nullptr);
  EXPECT_EQ(manager.findMotion(t0), nullptr);
  // A motion whose type is not the manager's is refused.
  BulletType stray;
  auto m = std::make_unique<BulletMotion>();
  m->type = &stray;
  EXPECT_EQ(manager.addMotion(std::move(m)), 0);
  EXPECT_FALSE(request(0));
}

TEST_F(BulletManagerTest, RequestsAreRefusedBeyondTheFreeBulletsAtRequestTime) {
  const int32_t m = motion(type(0, 1));
  BulletType& t = *manager.findMotion(m)->type;
  EXPECT_TRUE(manager.canRequest(*manager.findMotion(m)));
  EXPECT_TRUE(request(m));
  EXPECT_FALSE(manager.canRequest(*manager.findMotion(m)));
  EXPECT_FALSE(request(m));
  EXPECT_EQ(t.pending, 1);

  BulletRequest served;
  bool hadFree = false;
  ASSERT_TRUE(manager.serveRequest(served, &hadFree));
  EXPECT_TRUE(hadFree);
  EXPECT_EQ(t.pending, 0);
  EXPECT_EQ(manager.freeCount(t), 0);
  EXPECT_FALSE(manager.serveRequest(served, &hadFree));

  // The one bullet flies: nothing more until it comes back.
  EXPECT_FALSE(manager.canRequest(*manager.findMotion(m)));
  manager.releaseBullet(t);
  EXPECT_TRUE(request(m));
}

TEST_F(BulletManagerTest, RequestsAreServedFirstInFirstOutAcrossPoolChunks) {
  const int32_t m = motion(type(0, 1000));
  const int32_t n = 3 * static_cast<int32_t>(BulletManager::kRequestsPerChunk) + 5;
  for (int32_t i = 0; i < n; ++i) ASSERT_TRUE(request(m, i % 3, i));
  EXPECT_EQ(manager.findMotion(m)->type->pending, n);
  BulletRequest r;
  bool hadFree = false;
  for (int32_t i = 0; i < n; ++i) {
    ASSERT_TRUE(manager.serveRequest(r, &hadFree));
    EXPECT_EQ(r.position.x, i);
    EXPECT_EQ(r.mode, i % 3);
    EXPECT_TRUE(hadFree);
  }
  EXPECT_EQ(manager.freeCount(*manager.findMotion(m)->type), 1000 - n);
}

TEST_F(BulletManagerTest, ClearForgetsRequestsAndBringsEveryBulletBack) {
  const int32_t m = motion(type(0, 3));
  BulletType& t = *manager.findMotion(m)->type;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(request(m));
  BulletRequest r;
  ASSERT_TRUE(manager.serveRequest(r, nullptr));
  manager.clear();
  EXPECT_EQ(manager.firstRequest(), nullptr);
  EXPECT_EQ(t.pending, 0);
  EXPECT_EQ(manager.freeCount(t), 3);
  // Bullets coming back never make more than the type has.
  manager.releaseBullet(t);
  EXPECT_EQ(manager.freeCount(t), 3);
}

TEST_F(BulletManagerTest, RemovingOnePlayerKeepsTheOthersDefinitions) {
  const int32_t t0 = type(0, 2), t1 = type(1, 2);
  const int32_t m0 = motion(t0), m1 = motion(t1);
  ASSERT_TRUE(request(m1));
  manager.removePlayer(0);
  EXPECT_EQ(manager.findType(t0), nullptr);
  EXPECT_EQ(manager.findMotion(m0), nullptr);
  ASSERT_NE(manager.findMotion(m1), nullptr);
  EXPECT_EQ(manager.findMotion(m1)->type, manager.findType(t1));
  // Everything in flight went back.
  EXPECT_EQ(manager.firstRequest(), nullptr);
  EXPECT_EQ(manager.findType(t1)->pending, 0);
  // New handles never repeat removed ones.
  const int32_t again = type(0, 1);
  EXPECT_NE(again, t0);
  EXPECT_NE(again, m0);
}

TEST_F(BulletManagerTest, GeneratedBulletsResolveTheirBindsHere) {
  const int32_t m = motion(type(0, 1));
  BulletManager::Spawner spawner(manager, nullptr, 0.5f);
  BulletBind bind;
  bind.motion = m;
  bind.targetOffset = {1, 2, 3};
  const float q[4] = {0, 0, 0, 1};
  EXPECT_TRUE(spawner.canSpawn(bind));
  EXPECT_TRUE(spawner.spawn(bind, {7, 8, 9}, q));
  EXPECT_FALSE(spawner.canSpawn(bind));
  EXPECT_FALSE(spawner.spawn(bind, {7, 8, 9}, q));
  const BulletRequest* r = manager.firstRequest();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mode, 0);
  EXPECT_EQ(r->position, (FixedVec3{7, 8, 9}));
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
