// The battle cameras: the matrices of both kinds worked out by hand, the projection for one and
// for two views, and the camera script with its natives.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "battle/Camera.h"
#include "battle/tests/BattleScriptTest.h"
#include "render3d/core/TvMath.h"

namespace {

using tv::Camera;
using tv::CameraNone;
using tv::CameraPlayer;

// The right-handed perspective by its definition: x and y scaled by cot(fov / 2) (x divided by the
// aspect too), depth mapped to 0 at near and 1 at far, w = -z.
void expectPerspective(const LMat& m, float fov, float aspect, float zn, float zf) {
  const double y = 1.0 / std::tan(fov / 2.0);
  const double expected[4][4] = {
      {y / aspect, 0, 0, 0}, {0, y, 0, 0}, {0, 0, zf / (zn - zf), -1}, {0, 0, zn * zf / (zn - zf), 0}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(m(r, c), expected[r][c], 2e-6 * (1.0 + std::fabs(expected[r][c])));
}

void expectMatrix(const LMat& m, const float (&expected)[4][4], float tolerance) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(m(r, c), expected[r][c], tolerance) << r << "," << c;
}

constexpr float kQuarterPi = 0.7853982f;

TEST(CameraMatrices, NoneCameraDrawsWithTheDefaultPerspectiveAndIdentityView) {
  CameraNone camera;
  camera.init(nullptr, 1);
  EXPECT_EQ(camera.playerId, 1);
  LMat view, projection;
  camera.getMatrices(view, projection, 1);
  expectPerspective(projection, kQuarterPi, 4.0f / 3.0f, 1.0f, 100.0f);
  const LMat identity = LMat::Identity();
  EXPECT_EQ(std::memcmp(&view, &identity, sizeof view), 0);
  // Two views halve the aspect ratio and keep the vertical field of view.
  camera.getMatrices(view, projection, 2);
  expectPerspective(projection, kQuarterPi, 2.0f / 3.0f, 1.0f, 100.0f);
  // Back to one view: the projection as it was set, bit for bit.
  camera.getMatrices(view, projection, 1);
  EXPECT_EQ(std::memcmp(&projection, &camera.projection, sizeof projection), 0);
}

TEST(CameraMatrices, ViewCountsOtherThanOneOrTwoKeepTheLastDrawProjection) {
  CameraNone camera;
  camera.init(nullptr, 0);
  LMat view, two, other;
  camera.getMatrices(view, two, 2);
  camera.getMatrices(view, other, 3);
  EXPECT_EQ(std::memcmp(&two, &other, sizeof two), 0);
}

TEST(CameraMatrices, LookAtFromAboveAndBehindWorkedOutByHand) {
  CameraNone camera;
  camera.init(nullptr, 0);
  const float eye[3] = {1, 2, 5}, target[3] = {0, 0, 0}, up[3] = {0, 3, 0};  // up is normalised first
  camera.setView(eye, target, up);
  // z = (1, 2, 5) / sqrt(30); x = |up x z| = (5, 0, -1) / sqrt(26); y = z x x.
  const float s30 = std::sqrt(30.0f), s26 = std::sqrt(26.0f), s780 = std::sqrt(780.0f);
  const float expected[4][4] = {{5 / s26, -2 / s780, 1 / s30, 0},
                                {0, 26 / s780, 2 / s30, 0},
                                {-1 / s26, -10 / s780, 5 / s30, 0},
                                {0, 0, -s30, 1}};
  expectMatrix(camera.view, expected, 2e-6f);
  // The target lies straight ahead, sqrt(30) down the view's -z.
  float p[3];
  tv::vec3TransformCoord(camera.view, target, p);
  EXPECT_NEAR(p[0], 0.0f, 1e-6f);
  EXPECT_NEAR(p[1], 0.0f, 1e-6f);
  EXPECT_NEAR(p[2], -s30, 1e-5f);
}

class CameraScriptTest : public BattleScriptTest {
 protected:
  void SetUp() override {
    BattleScriptTest::SetUp();
    engine->envCamera = host().createEnvironment(nullptr);
    tv::registerCameraNatives(engine->envCamera);
    camera.init(engine.get(), 1);
  }
  void TearDown() override {
    camera.release();
    BattleScriptTest::TearDown();
  }

  CameraPlayer camera;
};

TEST_F(CameraScriptTest, StartAimsTheCameraThenTheScriptMovesItEveryFrame) {
  camera.start();
  ASSERT_NE(camera.script, nullptr);
  expectPerspective(camera.projection, kQuarterPi, 4.0f / 3.0f, 0.1f, 100.0f);
  // "init" aimed from (1, 2, 5) at the origin: the origin is sqrt(30) ahead.
  EXPECT_NEAR(camera.view(3, 2), -std::sqrt(30.0f), 1e-5f);
  for (int frame = 1; frame <= 3; ++frame) {
    camera.update();
    // From (0, frame, 4) at (0, frame, 0) with up +y: the view only translates.
    const float f = static_cast<float>(frame);
    const float expected[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, -f, -4, 1}};
    expectMatrix(camera.view, expected, 0.0f);
  }
  EXPECT_EQ(asInt(global(camera.script, u"frames")), 3);
  EXPECT_EQ(asInt(global(camera.script, u"seenPlayer")), 1);
}

TEST_F(CameraScriptTest, ScriptPerspectiveTakesDegreesAndIsRedoneForTheNextDraw) {
  camera.start();
  LMat view, projection;
  camera.getMatrices(view, projection, 2);
  call(camera.script, u"perspective", 60.0f, 16.0f / 9.0f, 1.0f, 10.0f);
  const float fov = 60.0f * 0.017453292f;
  EXPECT_EQ(camera.fov, fov);
  // Two views: each half 8/9 wide for the same field of view; one view: as set.
  camera.getMatrices(view, projection, 2);
  expectPerspective(projection, fov, 8.0f / 9.0f, 1.0f, 10.0f);
  camera.getMatrices(view, projection, 1);
  expectPerspective(projection, fov, 16.0f / 9.0f, 1.0f, 10.0f);
}

TEST_F(CameraScriptTest, AViewArgumentThatIsNoVectorIsAScriptErrorAndKeepsTheView) {
  camera.start();
  const LMat before = camera.view;
  EXPECT_THROW(call(camera.script, u"badView"), ScriptFatal);
  EXPECT_EQ(std::memcmp(&before, &camera.view, sizeof before), 0);
}

TEST_F(CameraScriptTest, PlayerReadsInWorldUnitsAndNeutralValuesForUnknownIds) {
  addPlayers();
  fighters[1].position = tv::FixedVec3{1536, -512, 2048};
  fighters[1].rot = 3217;
  fighters[1].bodyBounds.radius = 512;
  fighters[1].bodyBounds.top = 2048;
  fighters[1].bodyBounds.bottom = -256;
  giveParameters(fighters[1], 2);
  fighters[1].parameters[1].define(0, 100, 0);
  fighters[1].parameters[1].set(40);
  camera.start();

  const ScriptObject coll = call(camera.script, u"collMove", 1);
  EXPECT_EQ(coll.getFloat(u"radius", -1.0f), 0.5f);
  EXPECT_EQ(coll.getFloat(u"top", -1.0f), 2.0f);
  EXPECT_EQ(coll.getFloat(u"bottom", -1.0f), -0.25f);
  const auto p = components(call(camera.script, u"pos", 1));
  EXPECT_EQ(p[0], 1.5f);
  EXPECT_EQ(p[1], -0.5f);
  EXPECT_EQ(p[2], 2.0f);
  EXPECT_EQ(asFloat(call(camera.script, u"rot", 1)), 3217.0f * 0.05595291f);
  EXPECT_EQ(asInt(call(camera.script, u"parameter", 1, 1)), 40);
  call(camera.script, u"setParameter", 1, 1, 250);
  EXPECT_EQ(fighters[1].parameters[1].value, 100) << "set through the parameter's clamp";

  for (int32_t id : {-1, 2, 7}) {
    EXPECT_EQ(call(camera.script, u"collMove", id).getFloat(u"radius", -1.0f), 0.0f);
    const auto q = components(call(camera.script, u"pos", id));
    EXPECT_EQ(q[0] + q[1] + q[2], 0.0f);
    EXPECT_EQ(asFloat(call(camera.script, u"rot", id)), 0.0f);
    EXPECT_EQ(asInt(call(camera.script, u"parameter", id, 0)), 0);
    call(camera.script, u"setParameter", id, 0, 5);
  }
  // Indices outside the player's table.
  EXPECT_EQ(asInt(call(camera.script, u"parameter", 1, 2)), 0);
  EXPECT_EQ(asInt(call(camera.script, u"parameter", 1, -1)), 0);
  call(camera.script, u"setParameter", 1, 2, 5);
  call(camera.script, u"setParameter", 1, -1, 5);
}

}  // namespace
