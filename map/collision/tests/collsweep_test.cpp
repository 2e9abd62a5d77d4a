// The wall sweep and the cylinder sweep: hits, grazes and misses, slides and their jitter, the start
// already overlapping, and which of several candidates wins.
#include "map/collision/CollSweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "map/collision/tests/CollTestWorld.h"

namespace {

using colltest::fx;
using qm::CollVec3;

struct SweepResult {
  int result = -1;
  tv::FixedVec3 contact{};
  tv::FixedVec3 slide{-1, -1, -1};
  float angle = -1.0f;
  CollVec3 reflect{-9, -9, -9};
};

SweepResult sweep(colltest::World& w, const tv::FixedVec3& from, const tv::FixedVec3& to, float radius,
                  CollVec3 direction, int32_t lift = 0) {
  SweepResult r;
  r.result = qm::collSweepSphere(r.contact, r.slide, r.angle, r.reflect, from, to, fx(radius), direction,
                                 lift, w.boundsMin, w.boundsMax, w.index, w.jitter);
  return r;
}

void expectFixed(const tv::FixedVec3& v, int32_t x, int32_t y, int32_t z) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
}

// A wall in the plane x = 2 facing -x, 10 wide (z -5..5) and 4 high.
struct WallSweep : ::testing::TestWithParam<uint32_t> {
  colltest::World w{GetParam()};
  void SetUp() override { w.wallFacingMinusX(2, -5, 5, 0, 4); }
};

TEST_P(WallSweep, HeadOnContactStopsAtTheRadius) {
  const SweepResult r = sweep(w, fx(0, 1, 0), fx(3, 1, 0), 0.5f, {1, 0, 0});
  ASSERT_EQ(r.result, qm::kSweepContact);
  // t = (0.50001 - 2) / -3: the centre stops 0.50001 before the wall, at x = 1.49999 -> 1536.
  expectFixed(r.contact, 1536, 1024, 0);
  // The rest of the move (1.5) is cancelled into the wall and pushed 0.03 off it: -1.53 -> -1567.
  expectFixed(r.slide, 1536 - 1567, 0, 0);
  EXPECT_FLOAT_EQ(r.angle, 0.0f);
  EXPECT_FLOAT_EQ(r.reflect.x, -3.0f);
  EXPECT_FLOAT_EQ(r.reflect.y, 0.0f);
  EXPECT_FLOAT_EQ(r.reflect.z, 0.0f);
  EXPECT_EQ(w.jitter, 1);
}

TEST_P(WallSweep, DiagonalContactSlidesAlongTheWall) {
  const float h = std::sqrt(0.5f);
  const SweepResult r = sweep(w, fx(0, 1, 0), fx(3, 1, 3), 0.5f, {h, 0, h});
  ASSERT_EQ(r.result, qm::kSweepContact);
  expectFixed(r.contact, 1536, 1024, 1536);
  expectFixed(r.slide, -31, 0, 1536);  // the motion into the wall removed, the rest kept
  EXPECT_NEAR(r.angle, 0.78539819f, 1e-6f);
  EXPECT_FLOAT_EQ(r.reflect.x, -3.0f);
  EXPECT_FLOAT_EQ(r.reflect.z, 3.0f);
}

TEST_P(WallSweep, AngleAlongTheWallIsHalfPi) {
  // The walking direction, not the motion, gives the angle: moving into the wall while facing along it.
  const SweepResult r = sweep(w, fx(0, 1, 0), fx(3, 1, 0), 0.5f, {0, 0, 1});
  ASSERT_EQ(r.result, qm::kSweepContact);
  EXPECT_NEAR(r.angle, 1.5707963f, 1e-6f);
}

TEST_P(WallSweep, SlidesCycleThePushThroughTheJitter) {
  // Each slide pushes 0.03, 0.036, 0.042, 0.048, then 0.03 again off the wall (plus the 1.5 cancelled).
  const int32_t expected[] = {-1567, -1573, -1579, -1585, -1567};
  for (int32_t push : expected) {
    const SweepResult r = sweep(w, fx(0, 1, 0), fx(3, 1, 0), 0.5f, {1, 0, 0});
    ASSERT_EQ(r.result, qm::kSweepContact);
    EXPECT_EQ(r.slide.x, 1536 + push);
  }
  EXPECT_EQ(w.jitter, 1);
}

TEST_P(WallSweep, MissesAndBackFaces) {
  struct Case {
    const char* what;
    tv::FixedVec3 from, to;
    int result;
  };
  const Case cases[] = {
      {"stops short", fx(0, 1, 0), fx(1.4f, 1, 0), qm::kSweepClear},
      {"parallel", fx(0, 1, 0), fx(0, 1, 3), qm::kSweepClear},
      {"from behind", fx(3, 1, 0), fx(0, 1, 0), qm::kSweepClear},
      {"grazes past the end", fx(0, 1, 5.4f), fx(3, 1, 5.4f), qm::kSweepContact},
      {"passes the end", fx(0, 1, 5.6f), fx(3, 1, 5.6f), qm::kSweepClear},
      {"grazes the top", fx(0, 4.4f, 0), fx(3, 4.4f, 0), qm::kSweepContact},
      {"passes over", fx(0, 4.6f, 0), fx(3, 4.6f, 0), qm::kSweepClear},
  };
  for (const Case& c : cases) {
    const SweepResult r = sweep(w, c.from, c.to, 0.5f, {1, 0, 0});
    EXPECT_EQ(r.result, c.result) << c.what;
    if (c.result == qm::kSweepClear) {
      expectFixed(r.contact, c.to.x, c.to.y, c.to.z);
      EXPECT_EQ(r.angle, -1.0f) << c.what;  // outputs untouched
    }
  }
  EXPECT_EQ(w.jitter, 2);
}

TEST_P(WallSweep, LiftRaisesTheSphereAboveTheFeet) {
  // A wall whose lower edge hangs 0.6 above the floor: a sphere of radius 0.5 at the feet passes under
  // it, the same sphere lifted by 0.53 (the walker's lift) meets it.
  colltest::World hanging{GetParam()};
  hanging.wallFacingMinusX(2, -5, 5, 0.6f, 4.6f);
  EXPECT_EQ(sweep(hanging, fx(0, 0, 0), fx(3, 0, 0), 0.5f, {1, 0, 0}).result, qm::kSweepClear);
  const SweepResult r = sweep(hanging, fx(0, 0, 0), fx(3, 0, 0), 0.5f, {1, 0, 0}, 31 + fx(0.5f));
  ASSERT_EQ(r.result, qm::kSweepContact);
  expectFixed(r.contact, 1536, 0, 0);  // the contact comes back without the lift
}

TEST_P(WallSweep, StartInsideIsPushedOutByTheLengthOfTheMove) {
  const SweepResult r = sweep(w, fx(1.7f, 1, 0), fx(2.5f, 1, 0), 0.5f, {1, 0, 0});
  ASSERT_EQ(r.result, qm::kSweepOverlap);
  expectFixed(r.contact, fx(1.7f), 1024, 0);
  // |v| = (2560 - 1741) / 1024 along the wall's normal.
  expectFixed(r.slide, -819, 0, 0);
  EXPECT_FLOAT_EQ(r.angle, 0.0f);
  EXPECT_EQ(w.jitter, 0);  // only slides past a contact advance it
}

INSTANTIATE_TEST_SUITE_P(QuadtreeAndOctree, WallSweep, ::testing::Values(0u, 1u));

// Two walls meeting in an inner corner: x = 2 facing -x and z = 2 facing -z.
TEST(WallSweepCorner, OverlapPushesAlongTheMeanNormalAndTheNearestWallDecides) {
  for (bool xFirst : {true, false}) {
    colltest::World w;
    if (xFirst) {
      w.wallFacingMinusX(2, -5, 5, 0, 4);
      w.wallFacingMinusZ(2, -5, 5, 0, 4);
    } else {
      w.wallFacingMinusZ(2, -5, 5, 0, 4);
      w.wallFacingMinusX(2, -5, 5, 0, 4);
    }
    // Both walls within the radius; the x wall (0.3 away) is nearer than the z wall (0.4 away).
    SweepResult r = sweep(w, fx(1.7f, 1, 1.6f), fx(2, 1, 2), 0.5f, {1, 0, 0});
    ASSERT_EQ(r.result, qm::kSweepOverlap);
    // Mean normal (-0.5, 0, -0.5) times |v| = |(307, 0, 410)| / 1024 = 0.50018.
    expectFixed(r.slide, -256, 0, -256);
    EXPECT_FLOAT_EQ(r.angle, 0.0f) << "the x wall decides";  // head-on to the x wall
    // The z wall nearer: facing +x it is approached along its surface.
    r = sweep(w, fx(1.6f, 1, 1.7f), fx(2, 1, 2), 0.5f, {1, 0, 0});
    ASSERT_EQ(r.result, qm::kSweepOverlap);
    EXPECT_NEAR(r.angle, 1.5707963f, 1e-6f) << "the z wall decides";
  }
}

TEST(WallSweepOrder, TheNearestContactWinsWhateverTheOrder) {
  for (bool nearFirst : {true, false}) {
    colltest::World w;
    if (nearFirst) w.wallFacingMinusX(1.5f, -5, 5, 0, 4);
    w.wallFacingMinusX(2, -5, 5, 0, 4);
    if (!nearFirst) w.wallFacingMinusX(1.5f, -5, 5, 0, 4);
    const SweepResult r = sweep(w, fx(0, 1, 0), fx(3, 1, 0), 0.5f, {1, 0, 0});
    ASSERT_EQ(r.result, qm::kSweepContact);
    EXPECT_EQ(r.contact.x, 1024) << (nearFirst ? "near first" : "near last");
  }
}

TEST(WallSweepIndex, AsksOnlyForWalls) {
  colltest::World w;
  // A land face and a ceiling straight in the way are not walls.
  w.add(qm::kFaceLand, fx(2, -5, -5), fx(2, -5, 5), fx(2, 5, -5));
  w.add(qm::kFaceCeiling, fx(2, -5, 5), fx(2, 5, 5), fx(2, 5, -5));
  EXPECT_EQ(sweep(w, fx(0, 1, 0), fx(3, 1, 0), 0.5f, {1, 0, 0}).result, qm::kSweepClear);
}

// The cylinder sweep: the mover (radius 0.5, height 2) from (0, 0, 0) to (4, 0, 0).
struct CylinderSweep : ::testing::Test {
  colltest::Cylinders tree;
  int self = 0;
  tv::FixedVec3 contact{-1, -1, -1};
  tv::FixedVec3 slide{-1, -1, -1};
  bool run(const tv::FixedVec3& to = fx(4, 0, 0), const tv::FixedVec3& from = fx(0, 0, 0)) {
    return qm::collSweepCylinders(contact, slide, from, to, fx(0.5f), fx(2), tree, &self);
  }
  void add(const void* entry, float x, float y, float z, float radius = 0.5f, float top = 2,
           float bottom = 0) {
    tree.entries.push_back({entry, fx(x, y, z), fx(radius), fx(top), fx(bottom)});
  }
  int others[4] = {};
};

TEST_F(CylinderSweep, HitsTheFirstCylinderAhead) {
  add(&others[0], 2, 0, 0);
  ASSERT_TRUE(run());
  // Touching when the centres are 1 apart: t = 0.2499988, x = 0.999995 -> 1024.
  expectFixed(contact, 1024, 0, 0);
  // The remaining 3 cancelled along the normal between the centres, pushed 0.03 off: -3.03 -> -3103.
  expectFixed(slide, 3072 - 3103, 0, 0);
  // The query box: the move widened by the radius in x and z and raised by the height.
  expectFixed(tree.lastMin, -512, 0, -512);
  expectFixed(tree.lastMax, 4096 + 512, 2048, 512);
  EXPECT_EQ(tree.lastMask, 0x1000000u);
}

TEST_F(CylinderSweep, SkipsSelfBehindSidewaysAndOtherHeights) {
  struct Case {
    const char* what;
    float x, y, z;
    bool selfEntry;
  };
  const Case cases[] = {
      {"self", 2, 0, 0, true},
      {"behind, overlapping", -0.5f, 0, 0, false},
      {"beside the path", 2, 0, 1.5f, false},
      {"beyond the end", 5.5f, 0, 0, false},
      {"above the head", 2, 2.5f, 0, false},
      {"below the feet", 2, -2.5f, 0, false},
  };
  for (const Case& c : cases) {
    tree.entries.clear();
    add(c.selfEntry ? static_cast<const void*>(&self) : &others[0], c.x, c.y, c.z);
    EXPECT_FALSE(run()) << c.what;
  }
}

TEST_F(CylinderSweep, OverlappingAheadStopsAtTheStart) {
  add(&others[0], 0.5f, 0, 0);
  ASSERT_TRUE(run());
  expectFixed(contact, 0, 0, 0);
}

TEST_F(CylinderSweep, NoHorizontalMotionNeverHits) {
  add(&others[0], 0, 1, 0);
  EXPECT_FALSE(run(fx(0, 3, 0)));
  EXPECT_EQ(tree.queries, 0);
}

TEST_F(CylinderSweep, NearestWinsWhateverTheOrder) {
  for (bool nearFirst : {true, false}) {
    tree.entries.clear();
    if (nearFirst) add(&others[0], 2, 0, 0);
    add(&others[1], 3, 0, 0);
    if (!nearFirst) add(&others[0], 2, 0, 0);
    ASSERT_TRUE(run());
    EXPECT_EQ(contact.x, 1024);
  }
}

TEST_F(CylinderSweep, TallerObjectReachedFromBelow) {
  // The object floats 1.5 above the mover's feet, bottom at its position: the mover's top (2) reaches it.
  add(&others[0], 2, 1.5f, 0, 0.5f, 1, 0);
  EXPECT_TRUE(run());
  tree.entries.clear();
  add(&others[0], 2, 2.1f, 0, 0.5f, 1, 0);
  EXPECT_FALSE(run());
}

}  // namespace

namespace {

// A map object's body as the engine's index holds it.
struct Body : qm::SpatialElement {
  tv::FixedVec3 position{};
  int32_t radius = 0, top = 0, bottom = 0;
};

qm::CollCylinder readBody(const qm::SpatialElement& e) {
  const Body& b = static_cast<const Body&>(e);
  return {&b, b.position, b.radius, b.top, b.bottom};
}

TEST(SpatialCylinders, TheEnginesIndexFeedsTheCylinderSweep) {
  velCoreInit();
  qm::SpatialIndex index;
  index.setupSpatialIndex(fx(-64, -64, -64), fx(64, 64, 64), qm::kSpatialQuadtree, 6);
  Body standing, flying;
  for (Body* b : {&standing, &flying}) {
    b->radius = fx(0.5f);
    b->top = fx(2);
  }
  standing.position = fx(3, 0, 0);
  flying.position = fx(2, 0, 0);
  index.setSpatialMask(standing, qm::kBlockingEntryMask);
  index.setSpatialMask(flying, 0x2000000);  // in the air: blocks nobody
  index.insertSpatialElement(standing, fx(2.5f, 0, -0.5f), fx(3.5f, 2, 0.5f));
  index.insertSpatialElement(flying, fx(1.5f, 0, -0.5f), fx(2.5f, 2, 0.5f));

  qm::SpatialCylinderTree tree(index, readBody);
  tv::FixedVec3 contact{}, slide{};
  int mover = 0;
  ASSERT_TRUE(
      qm::collSweepCylinders(contact, slide, fx(0, 0, 0), fx(4, 0, 0), fx(0.5f), fx(2), tree, &mover));
  EXPECT_EQ(contact.x, 2048);  // the standing body at x = 3, not the flying one at x = 2
  EXPECT_FALSE(
      qm::collSweepCylinders(contact, slide, fx(0, 0, 0), fx(4, 0, 0), fx(0.5f), fx(2), tree, &standing));

  // Without an index nothing blocks, although the engine's result array still holds the last query.
  index.removeSpatialElement(standing);
  index.removeSpatialElement(flying);
  index.destroySpatialIndex();
  EXPECT_FALSE(
      qm::collSweepCylinders(contact, slide, fx(0, 0, 0), fx(4, 0, 0), fx(0.5f), fx(2), tree, &mover));
}

}  // namespace
