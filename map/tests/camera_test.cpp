// The camera: its start-up matrices, the projection and look-at natives with matrices worked out by
// hand, the separate map camera and the screen position through view and projection.
#include <cstring>

#include "map/tests/MapEngineFixture.h"

namespace maptest {
namespace {

class CameraTest : public MapEngineTest {
 protected:
  qm::ScriptContext& cameraContext() { return engine->camera->context; }
  ScriptObject vec(float x, float y, float z) {
    ScriptObject a = ScriptObject::newArray(vm(), 3);
    a.setIndexFloat(0, x);
    a.setIndexFloat(1, y);
    a.setIndexFloat(2, z);
    return a;
  }
  static void expectMatrix(const LMat& m, const float (&expected)[4][4]) {
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], expected[r][c], 1e-5f) << r << "," << c;
    }
  }
};

TEST_F(CameraTest, StartsWithTheDefaultPerspectiveAndIdentityViews) {
  start();
  const qm::Camera& camera = *engine->camera;
  // 45 degrees vertically: y scale 1 / tan(22.5 degrees) = 2.4142137, x scale that / (4/3); depth 1 to
  // 100 mapped to 0..1: 100 / (1 - 100) and 1 * 100 / (1 - 100).
  const float perspective[4][4] = {
      {1.8106602f, 0, 0, 0}, {0, 2.4142137f, 0, 0}, {0, 0, -1.0101010f, -1}, {0, 0, -1.0101010f, 0}};
  const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  expectMatrix(camera.projection, perspective);
  expectMatrix(camera.mapProjection, perspective);
  expectMatrix(camera.view, identity);
  expectMatrix(camera.mapView, identity);
  EXPECT_FALSE(camera.mapMode);
  // The camera script runs in camera/ and sees its own natives.
  EXPECT_EQ(stringOf(global(cameraContext(), u"initDir")), u"../sys/");
}

TEST_F(CameraTest, PointsOnTheViewAxisLandOnTheScreenCentre) {
  start();
  for (float d : {1.0f, 2.0f, 10.0f, 50.0f, 100.0f}) {
    std::vector<float> p = floats(call(engine->mainContext, u"screenPos", 0.0f, 0.0f, -d));
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], 0.0f) << d;
    EXPECT_EQ(p[1], 0.0f) << d;
    // depth (d * 100/99 - 100/99) / d: 0 at the near plane, 1 at the far one.
    EXPECT_NEAR(p[2], (d - 1.0f) * (100.0f / 99.0f) / d, 1e-6f) << d;
  }
}

TEST_F(CameraTest, OrthographicVolumeIsHeightTimesAspectWide) {
  start();
  call(cameraContext(), u"orthographic", 10.0f, 2.0f, 1.0f, 100.0f);
  const float ortho[4][4] = {{0.1f, 0, 0, 0}, {0, 0.2f, 0, 0}, {0, 0, -1.0f / 99, 0}, {0, 0, -1.0f / 99, 1}};
  expectMatrix(engine->camera->projection, ortho);
  // The corners of the near plane, 20 wide and 10 high, reach the screen's edges.
  std::vector<float> corner = floats(call(cameraContext(), u"screenPos", 10.0f, -5.0f, -1.0f));
  EXPECT_NEAR(corner[0], 1.0f, 1e-6f);
  EXPECT_NEAR(corner[1], -1.0f, 1e-6f);
  EXPECT_NEAR(corner[2], 0.0f, 1e-6f);

  // Degrees in the perspective native: 90 degrees at aspect 1 scales both axes by 1.
  call(cameraContext(), u"perspective", 90.0f, 1.0f, 1.0f, 10.0f);
  EXPECT_NEAR(engine->camera->projection.m[0][0], 1.0f, 1e-6f);
  EXPECT_NEAR(engine->camera->projection.m[1][1], 1.0f, 1e-6f);
  EXPECT_NEAR(engine->camera->projection.m[3][2], -10.0f / 9.0f, 1e-6f);
}

TEST_F(CameraTest, LookAtMatrices) {
  start();
  struct Case {
    float eye[3], target[3], up[3];
    float expected[4][4];
  };
  const Case cases[] = {
      // Back along +z by 5: only the translation; the up is normalised before use.
      {{0, 0, 5}, {0, 0, 0}, {0, 2, 0}, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -5, 1}}},
      // From +x: z axis (1,0,0), x axis |up x z| = (0,0,-1), y axis z x x = (0,1,0), as columns.
      {{3, 0, 0}, {0, 0, 0}, {0, 1, 0}, {{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, -3, 1}}},
      // A zero up stays zero: the x and y columns vanish, the fourth column is still (0,0,0,1).
      {{0, 0, 5}, {0, 0, 0}, {0, 0, 0}, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, -5, 1}}},
  };
  for (const Case& c : cases) {
    call(cameraContext(), u"view", vec(c.eye[0], c.eye[1], c.eye[2]),
         vec(c.target[0], c.target[1], c.target[2]), vec(c.up[0], c.up[1], c.up[2]));
    expectMatrix(engine->camera->view, c.expected);
  }
  // The point the camera looks at, 5 in front of it, is on the screen's centre.
  call(cameraContext(), u"view", vec(0, 0, 5), vec(0, 0, 0), vec(0, 1, 0));
  std::vector<float> p = floats(call(engine->mainContext, u"screenPos", 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_EQ(p[1], 0.0f);
  EXPECT_NEAR(p[2], 4.0f * (100.0f / 99.0f) / 5.0f, 1e-6f);
}

TEST_F(CameraTest, TheMapCameraIsSeparateAndNeverUsedForScreenPositions) {
  start();
  const LMat projection = engine->camera->projection;
  const LMat view = engine->camera->view;
  call(cameraContext(), u"mapOrthographic", 10.0f, 2.0f, 1.0f, 100.0f);
  call(cameraContext(), u"mapView", vec(0, 0, 5), vec(0, 0, 0), vec(0, 1, 0));
  call(cameraContext(), u"mapMode", true);
  EXPECT_TRUE(engine->camera->mapMode);
  EXPECT_EQ(std::memcmp(&engine->camera->projection, &projection, sizeof projection), 0);
  EXPECT_EQ(std::memcmp(&engine->camera->view, &view, sizeof view), 0);
  EXPECT_NEAR(engine->camera->mapProjection.m[0][0], 0.1f, 1e-7f);
  EXPECT_EQ(engine->camera->mapView.m[3][2], -5.0f);
  std::vector<float> p = floats(call(engine->mainContext, u"screenPos", 0.0f, 0.0f, -10.0f));
  EXPECT_NEAR(p[2], 9.0f * (100.0f / 99.0f) / 10.0f, 1e-6f);
  call(cameraContext(), u"mapPerspective", 90.0f, 1.0f, 1.0f, 10.0f);
  EXPECT_NEAR(engine->camera->mapProjection.m[0][0], 1.0f, 1e-6f);
  call(cameraContext(), u"mapMode", false);
  EXPECT_FALSE(engine->camera->mapMode);
}

TEST_F(CameraTest, CameraNativesAreTheCameraScriptsOnly) {
  start();
  // "main" reaches the base environment but not the camera environment.
  EXPECT_TRUE(global(engine->mainContext, u"cameraSetView").isNull());
  EXPECT_FALSE(global(cameraContext(), u"cameraSetView").isNull());
  EXPECT_FALSE(global(engine->mainContext, u"cameraCalcScreenPos").isNull());
}

}  // namespace
}  // namespace maptest
