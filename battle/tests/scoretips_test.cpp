// Scoretip flights without models: spawning, the three steps, arrivals with their parameter changes
// and the slot moves that follow, and the limits of the tables.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "battle/BattleEngine.h"
#include "battle/Parameter.h"
#include "battle/Scoretips.h"
#include "framework/core/velCore.h"
#include "framework/timer/velTimer.h"
#include "render3d/core/TvMath.h"

namespace {

constexpr uint32_t kSeed = 12345;

class ScoretipsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    velCoreInit();
    velTimerInit();
  }
  void SetUp() override {
    engine.setRandomSeed(kSeed);
    parameters[0].define(0, 100, 0);
    parameters[0].set(80);
    for (uint32_t k = 0; k < 2; ++k) {
      targets[k].present = true;
      targets[k].parameters = parameters;
      targets[k].parameterCount = 2;
    }
  }

  // Definition 0 with count items; everything else from the arguments.
  tv::ScoretipDefine& define(int32_t count, int32_t span0, int32_t span1, float speed2,
                             std::vector<int32_t> notify = {}) {
    tips.setDefineCount(1);
    tv::ScoretipValues values;
    values.count = count;
    values.step0Span = span0;
    values.step1Span = span1;
    values.step2Speed = speed2;
    values.notify = std::move(notify);
    tips.defineItems(0, values);
    return tips.defines[0];
  }
  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) tips.update(targets);
  }

  tv::Engine engine;
  tv::Scoretips tips{&engine};
  tv::Parameter parameters[2];
  tv::ScoretipTarget targets[2];
};

TEST_F(ScoretipsTest, SpawnTakesTheNextIdleItemOfTheSet) {
  tv::ScoretipDefine& d = define(3, 1, 1, 0.0f);
  for (int i = 0; i < 4; ++i) tips.spawn(0, 0, tv::FixedVec3{});
  EXPECT_EQ(d.active[0], 3u);  // the fourth is ignored
  tips.spawn(0, 1, tv::FixedVec3{});
  EXPECT_EQ(d.active[1], 1u);

  // Nothing outside the tables is touched, and nothing is drawn from the generator.
  VelRandom* expected = velRandomCreate(engine.randomSeed);
  for (int i = 0; i < 4 * 3; ++i) tv::getRandomValue(expected);  // three draws per spawn that started
  tips.spawn(1, 0, tv::FixedVec3{});
  tips.spawn(-1, 0, tv::FixedVec3{});
  tips.spawn(0, 2, tv::FixedVec3{});
  tips.spawn(0, -1, tv::FixedVec3{});
  EXPECT_EQ(d.active[1], 1u);
  EXPECT_EQ(tv::getRandomValue(engine.random), tv::getRandomValue(expected));
  std::free(expected);

  tv::ScoretipDefine& empty = define(0, 1, 1, 0.0f);
  tips.spawn(0, 0, tv::FixedVec3{});
  EXPECT_EQ(empty.active[0], 0u);
}

TEST_F(ScoretipsTest, SpawnPlacesTheItemAndDrawsItsDirection) {
  tips.setDefineCount(1);
  tv::ScoretipValues values;
  values.count = 1;
  values.step0Speed = 2.0f;
  values.yMin = 1.0f;
  values.yMax = 3.0f;
  tips.defineItems(0, values);
  tips.spawn(0, 1, tv::FixedVec3{1024, 2048, -512});
  const tv::ScoretipItem& item = tips.defines[0].items[1][0];
  EXPECT_EQ(item.position[0], 1.0f);
  EXPECT_EQ(item.position[1], 2.0f);
  EXPECT_EQ(item.position[2], -0.5f);
  EXPECT_EQ(item.state, 0);
  EXPECT_EQ(item.counter, 0);

  // x, y and z from three draws in that order; y scaled into the definition's band and halved.
  VelRandom* generator = velRandomCreate(kSeed);
  const auto u1 = static_cast<float>(tv::getRandomValue(generator));
  const auto u2 = static_cast<float>(tv::getRandomValue(generator));
  const auto u3 = static_cast<float>(tv::getRandomValue(generator));
  std::free(generator);
  const float direction[3] = {u1 - 0.5f, (u2 * 2.0f + 1.0f) * 0.5f, u3 - 0.5f};
  float normal[3];
  tv::vec3NormalizeTo(normal, direction);
  for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(item.velocity[axis], normal[axis] * 2.0f) << axis;
  EXPECT_GT(item.velocity[1], 0.0f);
}

TEST_F(ScoretipsTest, OutwardAndHoverLastTheirSpansAndAtLeastOneFrame) {
  struct Case {
    int32_t span0, span1, framesBeforeHoming;
  };
  for (const Case& c : {Case{0, 0, 2}, Case{1, 1, 2}, Case{2, 0, 3}, Case{0, 3, 4}, Case{3, 2, 5}}) {
    SCOPED_TRACE(std::to_string(c.span0) + "/" + std::to_string(c.span1));
    tv::ScoretipDefine& d = define(1, c.span0, c.span1, 0.0f);
    tips.spawn(0, 0, tv::FixedVec3{});
    tv::ScoretipItem& item = d.items[0][0];
    item.velocity[0] = 1.0f;
    item.velocity[1] = item.velocity[2] = 0.0f;
    targets[0].centre[0] = 1000.0f;  // never reached: the speed is 0
    int frames = 0;
    while (item.state != 2 && frames < 10) {
      step();
      ++frames;
    }
    EXPECT_EQ(frames, c.framesBeforeHoming);
    // Only the outward frames moved it.
    EXPECT_EQ(item.position[0], static_cast<float>(c.span0 < 1 ? 1 : c.span0));
  }
}

TEST_F(ScoretipsTest, HomingArrivesWithinTheSquaredSpeed) {
  struct Case {
    float distance;
    int framesToArrive;
  };
  // With speed 0.25 an item arrives within 0.5 units: the speed is compared with the squared distance.
  for (const Case& c : {Case{0.5f, 1}, Case{0.4f, 1}, Case{0.6f, 2}, Case{1.2f, 4}}) {
    SCOPED_TRACE(c.distance);
    tv::ScoretipDefine& d = define(1, 1, 1, 0.25f);
    tips.spawn(0, 0, tv::FixedVec3{});
    tv::ScoretipItem& item = d.items[0][0];
    item.state = 2;
    item.position[0] = item.position[1] = item.position[2] = 0.0f;
    targets[0].centre[0] = c.distance;
    int frames = 0;
    while (d.active[0] != 0 && frames < 10) {
      step();
      ++frames;
    }
    EXPECT_EQ(frames, c.framesToArrive);
  }
}

TEST_F(ScoretipsTest, ArrivalAppliesThePairsToItsOwnPlayer) {
  // Seven elements: three pairs, the odd last one ignored; index 7 is outside the player's table.
  tv::ScoretipDefine& d = define(1, 1, 1, 1.0f, {0, 30, 1, -5, 7, 1, 9});
  ASSERT_NE(d.notify, nullptr);
  EXPECT_EQ((std::vector<int32_t>(d.notify, d.notify + 7)), (std::vector<int32_t>{0, 30, 1, -5, 7, 1, -1}));
  tv::Parameter other[2];
  targets[1].parameters = other;
  tips.spawn(0, 1, tv::FixedVec3{});
  d.items[1][0].state = 2;
  targets[1].centre[0] = d.items[1][0].position[0];
  step();
  EXPECT_EQ(d.active[1], 0u);
  EXPECT_EQ(other[0].value, 30);
  EXPECT_EQ(other[1].value, -5);
  // Player 0's parameters are untouched.
  EXPECT_EQ(parameters[0].value, 80);
  EXPECT_EQ(parameters[1].value, 0);

  // Clamped through the parameter, and wrapping rather than overflowing when unbounded.
  tips.spawn(0, 0, tv::FixedVec3{});
  d.items[0][0].state = 2;
  parameters[1].set(INT32_MIN + 2);
  step();
  EXPECT_EQ(parameters[0].value, 100);
  EXPECT_EQ(parameters[1].value, INT32_MAX - 2);
}

TEST_F(ScoretipsTest, ArrivalsMoveTheLastItemIntoTheSlotAndStepItTheSameFrame) {
  tv::ScoretipDefine& d = define(3, 1, 1, 0.25f, {1, 1});
  for (int i = 0; i < 3; ++i) tips.spawn(0, 0, tv::FixedVec3{});
  targets[0].centre[0] = 0.0f;
  tv::ScoretipItem* items = d.items[0];
  for (int i = 0; i < 3; ++i) {
    items[i].state = 2;
    items[i].counter = 10 * i;
    items[i].position[1] = items[i].position[2] = 0.0f;
  }
  items[0].position[0] = 0.1f;  // arrives
  items[1].position[0] = 5.0f;  // far
  items[2].position[0] = 0.2f;  // arrives after moving into slot 0
  step();
  // Slot 0 took item 2, which arrived too; then it took item 1, which stepped once.
  EXPECT_EQ(parameters[1].value, 2);
  ASSERT_EQ(d.active[0], 1u);
  EXPECT_EQ(items[0].position[0], 4.75f);
  EXPECT_EQ(items[0].counter, 11);
  EXPECT_EQ(items[0].state, 2);
}

TEST_F(ScoretipsTest, ASetWithoutItsPlayerDoesNotStep) {
  tv::ScoretipDefine& d = define(1, 5, 5, 0.0f);
  tips.spawn(0, 0, tv::FixedVec3{});
  tips.spawn(0, 1, tv::FixedVec3{});
  targets[0].present = false;
  step(2);
  EXPECT_EQ(d.items[0][0].counter, 0);
  EXPECT_EQ(d.items[1][0].counter, 2);
}

TEST_F(ScoretipsTest, ClearLandsEverythingAndKeepsTheDefinitions) {
  tv::ScoretipDefine& d = define(2, 5, 5, 0.0f, {0, 1});
  tips.spawn(0, 0, tv::FixedVec3{});
  tips.spawn(0, 1, tv::FixedVec3{});
  tips.clear();
  EXPECT_EQ(d.active[0], 0u);
  EXPECT_EQ(d.active[1], 0u);
  EXPECT_EQ(d.count, 2u);
  ASSERT_NE(d.notify, nullptr);
  // A new count drops every definition, even an unchanged count.
  tips.setDefineCount(1);
  EXPECT_EQ(tips.defines[0].count, 0u);
  EXPECT_EQ(tips.defines[0].notify, nullptr);
  tips.setDefineCount(-3);
  EXPECT_EQ(tips.defineCount, 0u);
}

TEST_F(ScoretipsTest, CountsNoGameNeedsAreRefused) {
  tips.setDefineCount(0x7FFFFFFF);
  EXPECT_EQ(tips.defineCount, 0u);
  tv::ScoretipDefine& d = define(1 << 30, 1, 1, 0.0f);
  EXPECT_EQ(d.count, 0u);
  EXPECT_EQ(d.items[0], nullptr);
  // Definition indices outside the table change nothing.
  tv::ScoretipValues values;
  values.count = 2;
  tips.defineItems(1, values);
  tips.defineItems(-1, values);
  EXPECT_EQ(d.count, 0u);
}

}  // namespace
