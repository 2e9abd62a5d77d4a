// A steady bullet frame allocates nothing: once the bullets' sphere storage and the request pool's
// first chunk exist, serving, updating, the stage box, hits, erosion and the reports only move
// bullets between lists, and a bullet starting or changing state starts its model's animation again
// on what the instance already holds. This program counts every operator new of the process.
#include <gtest/gtest.h>

#include <climits>

#include "base/tests/AllocationCount.h"
#include "battle/bullet/BulletManager.h"
#include "battle/bullet/tests/BulletBench.h"
#include "framework/core/velCore.h"

namespace {

// Bullets that started a state in the last update: their frame counter stands at 1.
int32_t restartedThisFrame(bulletbench::Bench& bench) {
  int32_t n = 0;
  for (int32_t owner = 0; owner < 2; ++owner) {
    for (const tv::Bullet* b = bench.manager->live(owner).first; b != nullptr; b = b->link.next) {
      if (b->program.frame == 1) ++n;
    }
  }
  return n;
}

TEST(BulletSteadyFrame, FramesWithBulletsStartingAndEndingAllocateNothing) {
  velCoreInit();
  bulletbench::Bench bench(5);
  bulletbench::Volley volley(bench);
  // Long enough for every bullet of every type to have flown once.
  uint32_t n = 0;
  for (; n < 600; ++n) volley.step(n);
  uint64_t allocations = 0;
  int64_t restarts = 0;
  for (; n < 700; ++n) {
    volley.movePlayers(n);
    volley.fire(n);
    allocations += allocationcount::during([&] {
      bench.frame();
      bench.manager->report(0);
      bench.manager->report(1);
    });
    restarts += restartedThisFrame(bench);
  }
  EXPECT_GT(restarts, 0);  // bullets were served and changed state in these frames
  EXPECT_EQ(allocations, 0u);
  // The frames did fly bullets of both players.
  EXPECT_NE(bench.manager->live(0).first, nullptr);
  EXPECT_NE(bench.manager->live(1).first, nullptr);
}

TEST(BulletSteadyFrame, FlyingAllocatesNothing) {
  velCoreInit();
  bulletbench::Bench bench(6);
  constexpr float kDeg = 0.017453292f;
  for (int32_t owner = 0; owner < 2; ++owner) {
    const int32_t none = bench.motion(bench.type(owner, 0), {});
    tv::NotifyDefine levels;
    levels.victimLevel = 1;
    levels.erosionLevel = 2;
    levels.erosionCost = INT32_MAX;
    const int32_t m = bench.motion(
        bench.type(owner, 50, u"shot", levels),
        {bulletbench::move(0, 50, 50, 0), bulletbench::rot(0, tv::kBulletCommandRot, 0, 1, 0, 0.0f, 6.28f),
         bulletbench::rot(0, tv::kBulletCommandDrot, 0, 1, 0, 5 * kDeg, 0.0f),
         bulletbench::lockon(0, 0.2f * kDeg, 0.2f * kDeg, 0, tv::kBulletLockonContinue),
         bulletbench::generator(0, tv::kBulletCommandGenRand, 2, 60000, {bulletbench::bind(none)})},
        tv::kBulletMotionLeaveStage);
    for (int32_t i = 0; i < 50; ++i) {
      const int32_t x = (owner == 0 ? -12 : 4) * 1024 + (i % 10) * 820;
      ASSERT_TRUE(bench.fire(m, 0, {x, 1024, (i / 10) * 820}, nullptr, &bench.players[1 - owner]));
    }
  }
  for (int i = 0; i < 3; ++i) bench.frame();
  EXPECT_EQ(allocationcount::during([&] {
              for (int i = 0; i < 50; ++i) {
                bench.frame();
                bench.manager->report(0);
                bench.manager->report(1);
              }
            }),
            0u);
  EXPECT_EQ(bench.manager->live(0).count + bench.manager->live(1).count, 100);
}

}  // namespace
