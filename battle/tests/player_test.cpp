// Battle objects and players without a renderer: the motion model and its move-result bits, sphere
// sets, geometries built from written models (animations, the default, collision flags), the body
// bounds, the hurt spheres and the body centre of the collide step.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/DMathTable.h"
#include "battle/BattleFrame.h"
#include "battle/Player.h"
#include "model3d/L3DEffectUtil.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/tests/ModelWriter.h"
#include "model3d/tests/NullInstanceHost.h"
#include "platform/DebugOutput.h"
#include "render3d/core/l3dReport.h"

namespace {

namespace mw = modelwriter;

TEST(ObjectMove, MoveResultBitsPerAxis) {
  struct Case {
    int32_t requested, actual;
    uint32_t bits;
  } cases[] = {
      {100, 40, 1 | 2},   {100, 60, 1},   {100, 0, 1 | 2 | 4},  {0, 0, 0}, {100, 100, 0},
      {-100, -40, 1 | 2}, {-100, -60, 1}, {-100, 0, 1 | 2 | 4}, {0, 5, 1}, {100, 50, 1},
      {-101, -50, 1 | 2}, {101, 50, 1},   {100, 120, 1},
  };
  for (const Case& c : cases) {
    for (int axis = 0; axis < 3; ++axis) {
      tv::Object o;
      int32_t* r[3] = {&o.requestedMove.x, &o.requestedMove.y, &o.requestedMove.z};
      int32_t* a[3] = {&o.actualMove.x, &o.actualMove.y, &o.actualMove.z};
      *r[axis] = c.requested;
      *a[axis] = c.actual;
      o.applyMove();
      EXPECT_EQ(o.moveResult, c.bits << (3 * axis)) << c.requested << " -> " << c.actual << " axis " << axis;
    }
  }
}

TEST(ObjectMove, PositionAdvancesByTheActualMove) {
  tv::Object o;
  o.position = {10, 20, 30};
  o.requestedMove = {5, 6, 7};
  o.actualMove = {1, -2, 3};
  o.applyMove();
  EXPECT_EQ(o.position, (tv::FixedVec3{11, 18, 33}));
}

TEST(ObjectMove, SpeedApproachesTheTargetOnlyAlongTheAccelerationSign) {
  struct Case {
    int32_t speed, target, accel, bias;
    int32_t speedAfter, targetAfter;
  } cases[] = {
      {0, 100, 30, 1024, 30, 100},      // approach
      {90, 100, 30, 1024, 100, 100},    // passing the target stops on it
      {0, 100, -30, 1024, 0, 100},      // negative acceleration below the target: never reaches it
      {200, 100, 30, 1024, 200, 100},   // positive acceleration above the target: no approach
      {200, 100, -30, 1024, 170, 100},  // approach from above
      {110, 100, -30, 1024, 100, 100},  // passing from above stops on it
      {100, 0, 0, 512, 100, 50},        // bias pulls the target half-way to the speed
      {100, 0, 0, 1024, 100, 0},        // bias off
      {-7, 0, 0, 512, -7, -3},          // the pull is truncated towards zero
      {0, 100, 0, 0, 0, 100},           // bias 0 pulls nothing
  };
  for (const Case& c : cases) {
    tv::Object o;
    o.speed.y = c.speed;
    o.targetSpeed.y = c.target;
    o.acceleration.y = c.accel;
    o.bias[1] = c.bias;
    o.applyMove();
    EXPECT_EQ(o.speed.y, c.speedAfter) << c.speed << " " << c.target << " " << c.accel << " " << c.bias;
    EXPECT_EQ(o.targetSpeed.y, c.targetAfter)
        << c.speed << " " << c.target << " " << c.accel << " " << c.bias;
  }
}

TEST(ObjectMove, LocalSpeedTurnsWithTheRotationAndWorldSpeedDoesNot) {
  tv::Player p;    // setRot builds the quaternion
  p.setRot(1608);  // a quarter turn (1608.5 units)
  p.speed = {0, 0, 1000};
  p.computeMove();
  EXPECT_EQ(p.requestedMove, (tv::FixedVec3{1000, 0, 0}));
  EXPECT_EQ(p.actualMove, p.requestedMove);

  p.moveFlags = tv::kMoveWorldAxes;
  p.computeMove();
  EXPECT_EQ(p.requestedMove, (tv::FixedVec3{0, 0, 1000}));

  p.setMove(3, 4, 5);
  EXPECT_EQ(p.speed, (tv::FixedVec3{3, 4, 5}));
  EXPECT_EQ(p.targetSpeed, (tv::FixedVec3{3, 4, 5}));
  EXPECT_EQ(p.acceleration, (tv::FixedVec3{}));
}

// A move straight ahead takes the same integers as the whole product of the speed with the rotation's
// rows, whatever the rotation: unnormalised, huge, signed zeros, infinite or NaN components.
TEST(ObjectMove, ForwardSpeedMovesAsTheWholeRowProduct) {
  const float inf = INFINITY;
  const float nan = NAN;
  const float rotations[][4] = {
      {0.0f, 0.0f, 0.0f, 1.0f},     {0.0f, 0.7071068f, 0.0f, 0.7071068f},
      {0.1f, -0.3f, 0.5f, 0.8f},    {-0.0f, -0.0f, -0.0f, -1.0f},
      {0.0f, 1.0f, 0.0f, -0.0f},    {3.0f, -2.0f, 7.5f, 0.25f},
      {1e19f, 1e18f, -1e19f, 2.0f}, {2e18f, 0.0f, 0.0f, 1.0f},
      {0.5f, inf, 0.0f, 1.0f},      {nan, 0.0f, 0.0f, 1.0f},
      {0.0f, 0.0f, 1e-30f, 1.0f},   {1e-20f, -1e-20f, 0.0f, -0.0f},
  };
  const int32_t speeds[] = {0, 1, -1, 50, -733, 1 << 20, INT32_MAX, INT32_MIN};
  for (const auto& q : rotations) {
    for (int32_t z : speeds) {
      tv::Object o;
      std::copy(q, q + 4, o.rotation);
      o.speed = {0, 0, z};
      o.computeMove();
      const lmat::Rows m = tv::quatToRows(q);
      const float fz = static_cast<float>(z);
      const tv::FixedVec3 whole = {tv::roundHalfAway(0.0f * m.r0[0] + 0.0f * m.r1[0] + fz * m.r2[0]),
                                   tv::roundHalfAway(0.0f * m.r0[1] + 0.0f * m.r1[1] + fz * m.r2[1]),
                                   tv::roundHalfAway(0.0f * m.r0[2] + 0.0f * m.r1[2] + fz * m.r2[2])};
      EXPECT_EQ(o.requestedMove, whole)
          << q[0] << " " << q[1] << " " << q[2] << " " << q[3] << " speed " << z;
      EXPECT_EQ(o.actualMove, whole);
    }
  }
}

TEST(PlayerRot, AnglesWrapIntoOneTurn) {
  tv::Player p;
  p.setRot(-1);
  EXPECT_EQ(p.rot, 6433);
  p.setRot(6434);
  EXPECT_EQ(p.rot, 6434);
  p.setRot(6435 + 6434);
  EXPECT_EQ(p.rot, 1);
  EXPECT_FLOAT_EQ(p.rotation[1], std::sin(1.0f / 1024.0f * 0.5f));
  p.setRotTrack(-6434 * 3 - 5);
  EXPECT_EQ(p.rotTrack, 6429);
  EXPECT_EQ(p.rot, 1);
}

tv::SphereSet set(tv::FixedVec3 centre, int32_t radius, std::vector<tv::FixedSphere> spheres) {
  tv::SphereSet s;
  s.clear(centre);
  for (const tv::FixedSphere& sphere : spheres) s.append(sphere);
  s.radius = radius;
  return s;
}

TEST(SphereSet, OverlapNeedsTheBoundsAndOnePairToTouch) {
  const tv::SphereSet a = set({0, 0, 0}, 2048, {{0, 0, 0, 1024}, {1024, 0, 0, 1024}});
  // Bounds just touch (2048 + 1024 = 3072) and the second sphere of a just touches (2048 apart).
  EXPECT_TRUE(a.overlaps(set({3072, 0, 0}, 1024, {{3072, 0, 0, 1024}})));
  // One unit further: the bounds no longer touch.
  EXPECT_FALSE(a.overlaps(set({3073, 0, 0}, 1024, {{3073, 0, 0, 1024}})));
  // Bounds overlap but no pair does.
  EXPECT_FALSE(a.overlaps(set({0, 3000, 0}, 2048, {{0, 6000, 0, 1024}})));
  // An empty set never hits, even with a bounding radius.
  EXPECT_FALSE(a.overlaps(set({0, 0, 0}, 1024, {})));
  // Reused storage: a shorter refill ignores the old tail.
  tv::SphereSet reused = set({0, 0, 0}, 5000, {{0, 5000, 0, 10}, {0, 0, 0, 100}});
  reused.clear({0, 0, 0});
  reused.append({0, 5000, 0, 10});
  reused.radius = 5000;
  EXPECT_FALSE(a.overlaps(reused));
}

class GeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = platform::setDebugOutputSink([this](std::string_view text) { log += text; });
    l3dReportFlags = 0;
    l3dLogLevel = 0;
    kosm::DInitSinTable();
  }
  void TearDown() override {
    player.reset();
    l3dTermCommon();
    platform::setDebugOutputSink(previous);
    if (HasFailure()) std::printf("log: %s\n", log.c_str());
  }

  std::unique_ptr<tv::Geometry> geometry(const mw::Model& model) {
    kosm::DData stream;
    mw::openMemory(stream, model.masked(), "model.dgo");
    auto g = std::make_unique<tv::Geometry>();
    g->data.New();
    g->data->Load(stream);
    g->instance.New();
    g->instance->Create(&host, g->data, {});
    return g;
  }

  // The writer's animation (it moves the model's one part) under another name and frame range.
  static mw::Anim anim(const std::string& name, uint32_t last, uint32_t loop) {
    mw::Anim a = mw::simpleModel().anims.at(0);
    a.name = name;
    a.lastFrame = last;
    a.loopFrame = loop;
    return a;
  }

  static mw::CollGroup coll(uint32_t type, std::vector<mw::Sphere> spheres) {
    mw::CollGroup c;
    c.type = type;
    c.spheres = std::move(spheres);
    return c;
  }

  static mw::Sphere sphere(float x, float y, float z, float r) {
    mw::Sphere s;
    s.bone = 1;
    s.centre[0] = x;
    s.centre[1] = y;
    s.centre[2] = z;
    s.radius = r;
    return s;
  }

  platform::DebugOutputSink previous;
  std::string log;
  NullInstanceHost host{false};
  std::unique_ptr<tv::Player> player = std::make_unique<tv::Player>();
};

TEST_F(GeometryTest, AnimationsSkipTheEditorOnesAndTheLastDefaultWins) {
  mw::Model m = mw::simpleModel();
  m.anims = {anim("walk", 40, 10), anim("Default", 20, 30), anim("__QZOR_FOR_EDIT_VIEW_ANIM__", 5, 0),
             anim("default", 12, 3)};
  tv::Geometry* g = player->addGeometry(geometry(m));
  ASSERT_EQ(g->animations.size(), 3u);
  ASSERT_NE(g->defaultAnimation, nullptr);
  EXPECT_EQ(g->defaultAnimation->lastFrame(), 12u);
  EXPECT_EQ(g->defaultAnimation->loopFrame(), 4u);  // min(3 + 1, 12)

  tv::Animation* walk = g->findAnimation(u"WALK");
  ASSERT_NE(walk, g->defaultAnimation);
  EXPECT_EQ(walk->lastFrame(), 40u);
  EXPECT_EQ(walk->loopFrame(), 11u);
  EXPECT_EQ(g->findAnimation(u"wal"), g->defaultAnimation);  // same length required
  EXPECT_EQ(g->findAnimation(u"__QZOR_FOR_EDIT_VIEW_ANIM__"), g->defaultAnimation);
  // "Default" kept its place but lost the default role; loop frame is capped by the last frame.
  tv::Animation* first = g->findAnimation(u"default");
  EXPECT_EQ(first->lastFrame(), 20u);
  EXPECT_EQ(first->loopFrame(), 20u);

  player->setAnimation(walk);
  EXPECT_EQ(player->currentGeometry, g);
  EXPECT_EQ(player->currentAnimation, walk);
  // addAnimation with a geometry current keeps the current fields.
  player->addAnimation(first);
  EXPECT_EQ(player->currentAnimation, walk);
}

TEST_F(GeometryTest, ModelWithoutDefaultGetsAnEmptyOne) {
  mw::Model m = mw::simpleModel();
  m.anims = {anim("walk", 40, 10)};
  tv::Geometry* g = player->addGeometry(geometry(m));
  ASSERT_EQ(g->animations.size(), 2u);
  tv::Animation* empty = g->defaultAnimation;
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->instance);
  EXPECT_EQ(empty->lastFrame(), 0u);
  EXPECT_EQ(empty->loopFrame(), 0u);
  EXPECT_EQ(g->findAnimation(u"run"), empty);
  // addAnimation with nothing current behaves as setAnimation.
  player->addAnimation(empty);
  EXPECT_EQ(player->currentGeometry, g);
  EXPECT_EQ(player->currentAnimation, empty);
  player->applyMove();  // a step without an animation is harmless
}

TEST_F(GeometryTest, CollisionFlagsBodyBoundsAndBodyCentre) {
  mw::Model m = mw::simpleModel();
  m.collGroups = {coll(0, {sphere(0, 1.0f, 0, 0.5f), sphere(0, 3.0f, 0, 0.25f)}),
                  coll(4, {sphere(0, 0, 0, 1)})};
  tv::Geometry* g = player->addGeometry(geometry(m));
  EXPECT_EQ(g->collisionFlags, tv::kGeometryBody | tv::kGeometryAttack);
  player->setAnimation(g->defaultAnimation);

  player->position = {1000, 2000, 3000};
  player->step();
  // radius 0.5, top 3.25, bottom 0.5, all x 1024.
  EXPECT_EQ(player->bodyBounds.radius, 512);
  EXPECT_EQ(player->bodyBounds.radiusSquared, 512 * 512);
  EXPECT_EQ(player->bodyBounds.top, 3328);
  EXPECT_EQ(player->bodyBounds.bottom, 512);
  EXPECT_EQ(player->bodyBounds.previousPosition, (tv::FixedVec3{1000, 2000, 3000}));

  player->actualMove = player->requestedMove = {24, 0, 0};
  player->collide();
  EXPECT_EQ(player->position, (tv::FixedVec3{1024, 2000, 3000}));
  EXPECT_EQ(player->hurtSpheres.radius, 0);
  // No type-3 spheres: the previous position raised by (top + bottom) / 2 on y only.
  EXPECT_EQ(player->bodyCentre, (tv::FixedVec3{1000, 2000 + 1920, 3000}));
  // No attack current: the attack spheres stay empty.
  EXPECT_EQ(player->attackSpheres.count, 0);
}

TEST_F(GeometryTest, HurtAndAttackSpheresFollowTheInstance) {
  mw::Model m = mw::simpleModel();
  m.collGroups = {coll(3, {sphere(0, 1.0f, 0, 0.5f)}), coll(4, {sphere(0, 0, 2.0f, 0.25f)}),
                  coll(3, {sphere(0, 2.0f, 0, 0.5f)})};
  tv::Geometry* g = player->addGeometry(geometry(m));
  EXPECT_EQ(g->collisionFlags, tv::kGeometryHurt | tv::kGeometryAttack);
  player->setAnimation(g->defaultAnimation);
  player->currentAttack = &player->attackDefines.emplace_back();

  player->position = {2048, 0, 0};
  player->step();
  player->collide();
  ASSERT_EQ(player->hurtSpheres.count, 2);
  EXPECT_NE(player->hurtSpheres.radius, 0);
  EXPECT_EQ(player->bodyCentre, player->hurtSpheres.centre);
  const L3DObjectInstance& instance = *g->instance;
  EXPECT_EQ(player->hurtSpheres.radius, tv::toFixed(instance.bspheres[3].radius));
  ASSERT_EQ(player->attackSpheres.count, 1);
  EXPECT_EQ(player->attackSpheres.spheres[0].r, 256);
  EXPECT_FLOAT_EQ(instance.transform.position[0], 2.0f);
}

// Model files whose body, hurt and attack spheres are NaN, infinite or far beyond any stage: the
// fighter's bounds and spheres take tv::toFixed's rule, and a frame's step, collision, stage cut,
// push-apart and attack on them stay defined.
TEST_F(GeometryTest, EdgeFloatSpheresGiveDefinedBoundsAndFrames) {
  for (float v : {NAN, INFINITY, -INFINITY, 1e30f, -1e30f}) {
    SCOPED_TRACE(v);
    mw::Model m = mw::simpleModel();
    m.collGroups = {coll(0, {sphere(v, v, v, v)}), coll(3, {sphere(v, v, v, v)}),
                    coll(4, {sphere(v, v, v, v)})};
    player = std::make_unique<tv::Player>();
    tv::Geometry* g = player->addGeometry(geometry(m));
    player->setAnimation(g->defaultAnimation);
    player->currentAttack = &player->attackDefines.emplace_back();
    player->position = {1000, 2000, 3000};
    player->step();
    EXPECT_EQ(player->bodyBounds.radius, tv::toFixed(v));
    player->actualMove = player->requestedMove = {24, -24, 24};
    player->collide();
    tv::FrameBody a{player->bodyBounds.previousPosition, player->actualMove, player->bodyBounds.radius,
                    player->bodyBounds.top, player->bodyBounds.bottom};
    tv::clampMoveToBox(a, tv::FixedBox{{-5000, 0, -5000}, {5000, 4000, 5000}});
    tv::FrameBody b{{1500, 2000, 3000}, {-24, 0, 0}, 512, 2048, 0};
    tv::pushApart(a, b);
    tv::Player::resolveAttack(*player, *player);  // its attack spheres against its own hurt ones
  }
}

}  // namespace
