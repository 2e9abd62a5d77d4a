// The guide natives as a player guide's script calls them: the views, a point projected through a
// player's camera, the frame rate and network state offline, the players' parameters and
// controllers, and the creation natives without a sprite engine. Ids and indices that name nothing
// give neutral values.
#include <gtest/gtest.h>

#include "battle/Brain.h"
#include "battle/Camera.h"
#include "battle/Guide.h"
#include "battle/SystemNatives.h"
#include "battle/tests/BattleScriptTest.h"

namespace {

class GuideTest : public BattleScriptTest {
 protected:
  void SetUp() override {
    BattleScriptTest::SetUp();
    engine->envGuide = host().createEnvironment(nullptr);
    tv::registerGuideNatives(engine->envGuide);
    engine->drawType = 2;
    engine->drawTargetIds[0] = 0;
    engine->drawTargetIds[1] = 1;
    thread = new ScriptThread(&host(), engine->envGuide);
    thread->loadIn(engine->systemDirectory, u"guidePlayer", engine.get(), &guide);
  }
  void TearDown() override {
    delete thread;
    BattleScriptTest::TearDown();
  }

  tv::Guide guide{nullptr, 1};
  ScriptThread* thread = nullptr;
};

TEST_F(GuideTest, TargetAndViews) {
  EXPECT_EQ(asInt(call(thread, u"target")), 1);
  EXPECT_EQ(asInt(call(thread, u"drawType")), 2);
  EXPECT_EQ(asInt(call(thread, u"drawTarget", 0)), 0);
  EXPECT_EQ(asInt(call(thread, u"drawTarget", 1)), 1);
  // Only player 1 targeted: one view, and view 1 shows nobody.
  engine->drawType = 1;
  engine->drawTargetIds[0] = 1;
  engine->drawTargetIds[1] = 2;
  EXPECT_EQ(asInt(call(thread, u"drawTarget", 0)), 1);
  EXPECT_EQ(asInt(call(thread, u"drawTarget", 1)), 2);
  for (int32_t view : {-1, 2, 99}) EXPECT_EQ(asInt(call(thread, u"drawTarget", view)), 2) << view;
}

TEST_F(GuideTest, ScreenPositionThroughThePlayersOwnProjection) {
  tv::CameraNone camera;
  camera.init(engine.get(), 0);
  engine->cameras[0] = &camera;
  // Identity view, perspective pi/4, 4/3, 1 ... 100: (1, 1, -2) has w = 2.
  LMat view, projection;
  camera.getMatrices(view, projection, 2);  // the draw projection for two views is not used
  const auto p = components(call(thread, u"screenPos", 0, vec3(1.0f, 1.0f, -2.0f)));
  const float y = 2.4142137f;  // cot(pi / 8)
  EXPECT_NEAR(p[0], y * 0.75f / 2.0f, 1e-6f);
  EXPECT_NEAR(p[1], y / 2.0f, 1e-6f);
  EXPECT_NEAR(p[2], (2.0f * 100.0f / 99.0f - 100.0f / 99.0f) / 2.0f, 1e-6f);

  // The camera's own look-at target lands in the middle of the view.
  const float eye[3] = {3, 4, 6}, target[3] = {0.5f, 1, -2}, up[3] = {0, 1, 0};
  camera.setView(eye, target, up);
  const auto q = components(call(thread, u"screenPos", 0, vec3(target[0], target[1], target[2])));
  EXPECT_NEAR(q[0], 0.0f, 1e-6f);
  EXPECT_NEAR(q[1], 0.0f, 1e-6f);

  // No camera for that player, or no such player: a zero vector.
  for (int32_t id : {1, -1, 2}) {
    const auto z = components(call(thread, u"screenPos", id, vec3(1, 2, 3)));
    EXPECT_EQ(z[0] == 0.0f && z[1] == 0.0f && z[2] == 0.0f, true) << id;
  }
}

TEST_F(GuideTest, FrameRateAndOfflineNetworkState) {
  engine->frameController.framesLastWindow = 57;
  EXPECT_EQ(asInt(call(thread, u"fps")), 57);
  const ScriptObject net = call(thread, u"netSync");
  EXPECT_FALSE(net.getIndexBool(0));
  EXPECT_EQ(net.getIndexInt(1, -1), 0);
}

TEST_F(GuideTest, ParameterRatesAndRanges) {
  addPlayers();
  giveParameters(fighters[0], 2);
  fighters[0].parameters[0].define(0, 100, 0);
  fighters[0].parameters[0].set(25);
  fighters[0].parameters[1].define(5, 5, 0);
  fighters[0].parameters[1].set(3);
  EXPECT_EQ(asFloat(call(thread, u"rate", 0, 0)), 0.25f);
  EXPECT_EQ(asFloat(call(thread, u"rate", 0, 1)), 0.0f) << "equal bounds: no range";
  EXPECT_EQ(asFloat(call(thread, u"rate", 0, 2)), 0.0f);
  EXPECT_EQ(asFloat(call(thread, u"rate", 3, 0)), 0.0f);

  engine->setPlayerParameterDefineCount(2);
  engine->playerParameterDefine(1)->min = -5;
  engine->playerParameterDefine(1)->max = 7;
  const ScriptObject range = call(thread, u"range", 1);
  EXPECT_EQ(range.getInt(u"min"), -5);
  EXPECT_EQ(range.getInt(u"max"), 7);
  for (int32_t index : {2, -1}) {
    const ScriptObject none = call(thread, u"range", index);
    EXPECT_EQ(none.getInt(u"min"), 0);
    EXPECT_EQ(none.getInt(u"max"), 0);
  }
}

TEST_F(GuideTest, ControllersOfThePlayers) {
  addPlayers();
  VelButtonState* noTracker = nullptr;
  ControllerInput device(&noTracker, 0);
  tv::ControllerBrain brain(nullptr, u"b", 0, 1, 0);
  fighters[0].controller = &device;
  fighters[1].controller = &brain;
  device.event[3] = 1;
  EXPECT_TRUE(call(thread, u"isDevice", 0).getHandle()._unVal.nInteger);
  EXPECT_FALSE(call(thread, u"isDevice", 1).getHandle()._unVal.nInteger) << "a brain is no device";
  EXPECT_FALSE(call(thread, u"isDevice", 2).getHandle()._unVal.nInteger);
  EXPECT_TRUE(call(thread, u"event", 0, 3).getHandle()._unVal.nInteger);
  for (int32_t button : {2, 16, -1})
    EXPECT_FALSE(call(thread, u"event", 0, button).getHandle()._unVal.nInteger);
  EXPECT_FALSE(call(thread, u"event", 5, 3).getHandle()._unVal.nInteger);
}

TEST_F(GuideTest, CreationWithoutASpriteEngineGivesNullHandles) {
  EXPECT_EQ(call(thread, u"font", 12).getUserPointer(), nullptr);
  EXPECT_EQ(call(thread, u"dynamicImage", -4, 8).getUserPointer(), nullptr);
}

}  // namespace
