// The brain controller: the buttons a brain script holds over several frames (press events, the
// quick-stroke flag, release when nothing is set, nothing while the battle is paused), and the
// brain environment's reads of the fighters, their bullets and the stage.
#include <array>

#include <gtest/gtest.h>

#include "app/InputHistory.h"

#include "battle/Brain.h"
#include "battle/bullet/BulletManager.h"
#include "battle/bullet/tests/BulletBench.h"
#include "battle/Stage.h"
#include "battle/tests/BattleScriptTest.h"

namespace {

using tv::ControllerBrain;

class BrainTest : public BattleScriptTest {
 protected:
  void SetUp() override {
    BattleScriptTest::SetUp();
    engine->envBrain = host().createEnvironment(nullptr);
    tv::registerBrainNatives(engine->envBrain);
    brain = std::make_unique<ControllerBrain>(engine.get(), u"scripts/Brain", 3, 1, 0);
  }
  void TearDown() override {
    brain.reset();
    BattleScriptTest::TearDown();
  }

  struct Frame {
    uint8_t status[4], event[4], intr[4];
  };
  void expectFrame(const Frame& f, int frame) {
    for (int b = 0; b < 4; ++b) {
      EXPECT_EQ(brain->status[b], f.status[b]) << "frame " << frame << " button " << b;
      EXPECT_EQ(brain->event[b], f.event[b]) << "frame " << frame << " button " << b;
      EXPECT_EQ(brain->intr[b], f.intr[b]) << "frame " << frame << " button " << b;
    }
    for (uint32_t b = 4; b < Controller::kButtons; ++b) EXPECT_EQ(brain->status[b], 0) << b;
  }

  // Sixteen state bytes of which the first four are given.
  static std::array<uint8_t, 16> frameBytes(std::array<uint8_t, 4> first) {
    std::array<uint8_t, 16> bytes{};
    for (int i = 0; i < 4; ++i) bytes[i] = first[i];
    return bytes;
  }

  std::unique_ptr<ControllerBrain> brain;
};

TEST_F(BrainTest, StartRunsTheScriptWithTheLevelAndPlayerOfTheBrain) {
  EXPECT_EQ(brain->getKind(), 3);
  EXPECT_EQ(brain->directory, host().internDir(u"scripts/brain"));
  brain->start();
  ASSERT_NE(brain->script, nullptr);
  EXPECT_EQ(asInt(global(brain->script, u"levelSeen")), 3);
  EXPECT_EQ(asInt(global(brain->script, u"idSeen")), 1);
  EXPECT_EQ(asInt(global(brain->script, u"frame")), 0) << "work waits for the first frame";
}

TEST_F(BrainTest, ButtonsFollowTheAnalogValuesFrameByFrame) {
  brain->start();
  // The script's rows: {1, 0.5, 0.4999, 0.005}, {1, 0.5, 0, 0.995}, {0, 0, 0, 0.01},
  // {1, 0, 0, 1}, nothing, {0.995, 0, 0, 0}.
  const Frame frames[] = {
      // 0.5 holds, 0.4999 does not; a full stroke from 0 sets intr.
      {{1, 1, 0, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}},
      // Held buttons give no new event; 0.005 to 0.995 is a full stroke.
      {{1, 1, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      // From 0.01 the stroke does not count: the test is strictly below 0.01.
      {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 0}},
      // A frame in which the script sets nothing releases every button.
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}},
  };
  int n = 0;
  for (const Frame& f : frames) {
    brain->refresh();
    expectFrame(f, n++);
  }
  // Values written to buttons 16 and -1 went nowhere.
  for (uint32_t b = 1; b < Controller::kButtons; ++b) EXPECT_EQ(brain->value[b], 0.0f) << b;
  EXPECT_EQ(brain->history, nullptr);
}

TEST_F(BrainTest, PausedBattleKeepsTheLastStatesAndRunsNoScript) {
  brain->start();
  brain->refresh();
  engine->taskEnabled = false;
  for (int i = 0; i < 3; ++i) {
    brain->refresh();
    expectFrame({{1, 1, 0, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}}, i);
  }
  EXPECT_EQ(asInt(global(brain->script, u"frame")), 1);
  engine->taskEnabled = true;
  brain->refresh();
  expectFrame({{1, 1, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}}, 1);
}

TEST_F(BrainTest, EveryFrameIsRecordedPausedOnesIncluded) {
  // A replay is being written: the brain keeps a button history.
  brain = std::make_unique<ControllerBrain>(engine.get(), u"scripts/brain", 3, 1, ControllerHistory::kStates);
  brain->start();
  brain->refresh();
  brain->refresh();
  engine->taskEnabled = false;
  brain->refresh();
  brain->refresh();
  ASSERT_NE(brain->history, nullptr);
  ASSERT_EQ(brain->history->entryCount(), 2u);
  const uint64_t first = inputStateMask(frameBytes({1, 1, 0, 0}).data(), frameBytes({1, 1, 0, 0}).data(),
                                        frameBytes({1, 0, 0, 0}).data());
  EXPECT_EQ(brain->history->entry(0).mask, first);
  EXPECT_EQ(brain->history->entry(0).repeat, 0u);
  EXPECT_EQ(brain->history->entry(1).repeat, 2u) << "the second frame and two paused frames";
}

TEST_F(BrainTest, ReleaseUnbindsTheBrain) {
  brain->start();
  brain->release();
  EXPECT_EQ(brain->engine, nullptr);
  EXPECT_EQ(brain->script, nullptr);
  EXPECT_EQ(brain->playerId, 2);
  EXPECT_EQ(brain->level, 0);
  brain->refresh();  // unbound: nothing runs
}

TEST_F(BrainTest, BulletReportListsPositionDirectionSpeedAndDistance) {
  addPlayers();
  fighters[0].id = 0;
  fighters[1].id = 1;
  fighters[0].bodyCentre = {0, 1024, 0};
  fighters[1].bodyCentre = {0, 1024, 40960};
  brain->start();
  engine->setRandomSeed(1);
  kosm::DInitSinTable();
  bulletbench::ModelSource models;
  models.files[u"shot"] = bulletbench::standardBullet();
  tv::BulletManager bullets;
  bullets.init(engine.get());
  bullets.setGeometrySource(&models);
  engine->bulletManager = &bullets;
  tv::BulletTypeTable table;
  table.geometryName = u"shot";
  table.count = 3;
  const auto motionOf = [&](int32_t owner, int32_t speed) {
    auto m = std::make_unique<tv::BulletMotion>();
    m->type = bullets.findType(bullets.defineType(owner, u"p/", table));
    m->commands = {bulletbench::move(0, speed, speed, 0)};
    return bullets.findMotion(bullets.addMotion(std::move(m)));
  };
  tv::BulletMotion* slow = motionOf(1, 256);  // a quarter unit a frame
  tv::BulletMotion* fast = motionOf(1, 512);
  tv::BulletMotion* own = motionOf(0, 0);
  const float ahead[4] = {0, 0, 0, 1};
  const float right[4] = {0, std::sin(0.7853982f), 0, std::cos(0.7853982f)};  // facing +x
  // Player 1's bullets at (0, 1, 3) flying +z and (-1, 1, 0) flying +x; player 0's own one at its
  // centre is never reported to it.
  ASSERT_TRUE(bullets.request(fast, 0, {0, 1024, 3072}, ahead, nullptr, {}, 1.0f));
  ASSERT_TRUE(bullets.request(slow, 0, {-1024, 1024, 0}, right, nullptr, {}, 1.0f));
  ASSERT_TRUE(bullets.request(own, 0, {0, 1024, 0}, ahead, nullptr, {}, 1.0f));
  bullets.update();  // served and moved once

  const ScriptObject report = call(brain->script, u"report", 0);
  EXPECT_EQ(report.getInt(u"count"), 2);
  const ScriptObject data = report.get(u"data");
  ASSERT_EQ(data.getSize(), 8);
  // Nearest first: (-0.75, 1, 0) at 0.75, then (0, 1, 3.5) at 3.5.
  const auto near = components(data.getIndex(0));
  EXPECT_EQ(near[0], -0.75f);
  EXPECT_EQ(near[1], 1.0f);
  const auto nearForward = components(data.getIndex(1));
  EXPECT_NEAR(nearForward[0], 1.0f, 1e-6);
  EXPECT_NEAR(nearForward[2], 0.0f, 1e-6);
  EXPECT_EQ(data.getIndexFloat(2, -1.0f), 0.25f);
  EXPECT_EQ(data.getIndexFloat(3, -1.0f), 0.75f);
  const auto far = components(data.getIndex(4));
  EXPECT_EQ(far[2], 3.5f);
  EXPECT_EQ(components(data.getIndex(5))[2], 1.0f);
  EXPECT_EQ(data.getIndexFloat(6, -1.0f), 0.5f);
  EXPECT_EQ(data.getIndexFloat(7, -1.0f), 3.5f);

  // Ids that name no player report nothing.
  for (int32_t id : {-1, 2, 1000}) {
    const ScriptObject none = call(brain->script, u"report", id);
    EXPECT_EQ(none.getInt(u"count"), 0);
    EXPECT_EQ(none.get(u"data").getSize(), 0);
  }
  engine->bulletManager = nullptr;
  EXPECT_EQ(call(brain->script, u"report", 0).getInt(u"count"), 0);
}

TEST_F(BrainTest, StageBoxBodyCentreAndNames) {
  addPlayers();
  brain->start();
  tv::Stage stage(nullptr, u"s/");
  stage.moveBox = tv::FixedBox{{-3072, 0, -512}, {3072, 5120, 512}};
  engine->stage = &stage;
  const ScriptObject box = call(brain->script, u"stageBox");
  const struct {
    const char16_t* key;
    float value;
  } keys[] = {{u"minX", -3.0f}, {u"minY", 0.0f}, {u"minZ", -0.5f},
              {u"maxX", 3.0f},  {u"maxY", 5.0f}, {u"maxZ", 0.5f}};
  for (const auto& k : keys) EXPECT_EQ(box.getFloat(k.key, -99.0f), k.value) << u8(k.key);

  fighters[0].bodyCentre = tv::FixedVec3{256, 1024, -2048};
  const auto centre = components(call(brain->script, u"damageTarget", 0));
  EXPECT_EQ(centre[0], 0.25f);
  EXPECT_EQ(centre[1], 1.0f);
  EXPECT_EQ(centre[2], -2.0f);
  EXPECT_EQ(asString(call(brain->script, u"name", 1)), u"chr/ryo/");
  EXPECT_EQ(asString(call(brain->script, u"name", 2)), u"");
  engine->stage = nullptr;
  EXPECT_EQ(call(brain->script, u"stageBox").getFloat(u"maxX", -99.0f), 0.0f);
}

}  // namespace
