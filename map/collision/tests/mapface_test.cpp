// Face preparation, the class masks and the point, segment and sphere tests, on faces whose answers
// are worked out by hand.
#include "map/collision/MapFace.h"

#include "map/collision/CollMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "map/collision/tests/CollTestWorld.h"

namespace {

using colltest::fx;
using qm::CollVec3;
using qm::MapFace;

constexpr float kTol = 1e-6f;

void expectVec(const CollVec3& v, float x, float y, float z, float tol = kTol) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

// The floor triangle A (0, 0, 0), B (0, 0, 2), C (2, 0, 0): edge 0 on x = 0, edge 1 the diagonal
// x + z = 2, edge 2 on z = 0.
struct FloorFace : ::testing::Test {
  colltest::World world;
  MapFace& f = world.make(qm::kFaceLand, fx(0, 0, 0), fx(0, 0, 2), fx(2, 0, 0));
};

TEST_F(FloorFace, PreparationDerivesTheFrame) {
  expectVec(f.af, 0, 0, 0);
  expectVec(f.cf, 2, 0, 0);
  expectVec(f.edge[0], 0, 0, 2);
  expectVec(f.edge[1], 2, 0, -2);
  expectVec(f.edge[2], -2, 0, 0);
  expectVec(f.normal, 0, 1, 0);
  const float h = std::sqrt(0.5f);
  expectVec(f.edgeNormal[0], -1, 0, 0);  // each points away from the opposite corner
  expectVec(f.edgeNormal[1], h, 0, h);
  expectVec(f.edgeNormal[2], 0, 0, -1);
  expectVec(f.dir0, 0, 0, 1);
  EXPECT_FLOAT_EQ(f.len0, 2.0f);
  EXPECT_NEAR(f.cU, 0.0f, kTol);
  EXPECT_FLOAT_EQ(f.cV, -2.0f);
  EXPECT_FLOAT_EQ(f.c1U, -2.0f);
  EXPECT_FLOAT_EQ(f.c1V, -2.0f);
  // About 10 % beyond each end, on the squared scale: L = 4, 8, 4.
  EXPECT_FLOAT_EQ(f.range0[0], -4.0f * 0.1024999f);
  EXPECT_FLOAT_EQ(f.range0[1], 4.0f + 4.0f * 0.1024999f);
  EXPECT_FLOAT_EQ(f.range1[0], -8.0f * 0.1024999f);
  EXPECT_FLOAT_EQ(f.range1[1], 8.0f + 8.0f * 0.1024999f);
  EXPECT_FLOAT_EQ(f.range2[0], -4.0f * 0.1024999f);
  EXPECT_NEAR(f.perp1[0], h, kTol);
  EXPECT_NEAR(f.perp1[1], -h, kTol);
  EXPECT_FLOAT_EQ(f.perp2[0], -1.0f);
  EXPECT_NEAR(f.perp2[1], 0.0f, kTol);
}

TEST_F(FloorFace, PreparationResetsLinksHookAndObjects) {
  int object = 0;
  f.link.cell = reinterpret_cast<VelList*>(&object);
  f.hook = [](MapFace&, uint32_t) {};
  f.hookValue = 7;
  f.objects.linkOffset = 24;
  f.objects.count = 3;
  qm::collPrepareFace(f);
  EXPECT_EQ(f.link.cell, nullptr);
  EXPECT_EQ(f.link.mask, qm::kFaceClassLand | qm::kFaceClassShot);
  EXPECT_EQ(f.hook, nullptr);
  EXPECT_EQ(f.hookValue, 0u);
  EXPECT_EQ(f.objects.count, 0u);
  EXPECT_EQ(f.objects.linkOffset, 24u);  // the object record's land link stays where it is
  EXPECT_EQ(velListGetFirst(&f.objects), nullptr);
}

TEST(MapFaceClassMask, FollowsKindAndAttributeFlags) {
  struct Case {
    int32_t kind;
    bool attribute;
    uint32_t flags;
    uint32_t mask;
  };
  const Case cases[] = {
      {qm::kFaceLand, false, 0, 1 | 8},
      {qm::kFaceWall, false, 0, 2 | 8},
      {qm::kFaceCeiling, false, 0, 4 | 8},
      {qm::kFaceLand, true, 1, 8},
      {qm::kFaceWall, true, 2, 2},
      {qm::kFaceCeiling, true, 3, 0},
      {qm::kFaceUnfilled, false, 0, 0},
      {7, true, 0, 0},
      {-1, false, 0, 0},
      {qm::kFaceWall, true, 0x80000000u, 2 | 8},
  };
  colltest::World world;
  for (const Case& c : cases) {
    qm::MapAttribute attribute;
    attribute.flags = c.flags;
    MapFace& f = world.make(c.kind, fx(0, 0, 0), fx(0, 0, 1), fx(1, 0, 0));
    f.attribute = c.attribute ? &attribute : nullptr;
    qm::collPrepareFace(f);
    EXPECT_EQ(f.link.mask, c.mask) << "kind " << c.kind << " flags " << c.flags;
    EXPECT_EQ(f.attributeFlags, c.attribute ? c.flags : 0u);
  }
}

TEST(MapFaceDegenerate, CollinearCornersNeverHit) {
  colltest::World world;
  MapFace& f = world.make(qm::kFaceLand, fx(0, 0, 0), fx(1, 0, 1), fx(2, 0, 2));
  expectVec(f.normal, 0, 0, 0);
  for (const CollVec3& en : f.edgeNormal) expectVec(en, 0, 0, 0);
  float t = 0;
  CollVec3 point;
  EXPECT_FALSE(qm::collSegmentSurface(fx(1, 1, 1), fx(1, -1, 1), f, t, point));
  tv::FixedVec3 hit{};
  EXPECT_FALSE(qm::collSegmentFace(fx(1, 1, 1), fx(1, -1, 1), f, hit));
}

TEST_F(FloorFace, SetPositionMovesCornersOnly) {
  const CollVec3 normal = f.normal;
  const float len0 = f.len0;
  qm::collSetFacePosition(f, fx(10, 1, 0), fx(10, 1, 2), fx(12, 1, 0));
  EXPECT_EQ(f.a.x, fx(10.0f));
  expectVec(f.af, 10, 1, 0);
  expectVec(f.cf, 12, 1, 0);
  expectVec(f.normal, normal.x, normal.y, normal.z);
  EXPECT_EQ(f.len0, len0);
  tv::FixedVec3 hit{};
  ASSERT_TRUE(qm::collSegmentFace(fx(10.5f, 2, 0.5f), fx(10.5f, 0, 0.5f), f, hit));
  EXPECT_EQ(hit.y, fx(1.0f));
}

TEST_F(FloorFace, InsideCountsTheToleranceBeyondEachEdge) {
  struct Case {
    CollVec3 p;
    bool inside;
  };
  const Case cases[] = {
      {{0.5f, 0, 0.5f}, true},    {{0.5f, 7, 0.5f}, true},  // a prism: height does not matter
      {{-0.00001f, 0, 1}, true},  {{-0.00002f, 0, 1}, false}, {{1, 0, -0.00001f}, true},
      {{1, 0, -0.00002f}, false}, {{1.0f, 0, 1.0f}, true},  // on the diagonal
      {{1.01f, 0, 1.0f}, false},  {{0, 0, 0}, true},          {{3, 0, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qm::collInsideFace(f, c.p), c.inside) << c.p.x << ", " << c.p.y << ", " << c.p.z;
  }
}

TEST_F(FloorFace, SegmentAgainstSurfaceGivesUnclampedParameter) {
  struct Case {
    tv::FixedVec3 p0, p1;
    bool hit;
    float t;
    CollVec3 point;
  };
  const Case cases[] = {
      {fx(0.5f, 1, 0.5f), fx(0.5f, -1, 0.5f), true, 0.5f, {0.5f, 0, 0.5f}},
      {fx(0.5f, 2, 0.5f), fx(0.5f, 1, 0.5f), true, 2.0f, {0.5f, 0, 0.5f}},   // the plane lies beyond p1
      {fx(5, 1, 5), fx(5, -3, 5), true, 0.25f, {5, 0, 5}},                   // outside the triangle
      {fx(0.5f, -1, 0.5f), fx(0.5f, 1, 0.5f), true, 0.5f, {0.5f, 0, 0.5f}},  // from below
      {fx(0, 1, 0), fx(3, 1, 0), false, 0, {}},                              // parallel
      {fx(0, 1, 0), fx(0, 1, 0), false, 0, {}},                              // no motion
  };
  for (const Case& c : cases) {
    float t = -9;
    CollVec3 point;
    ASSERT_EQ(qm::collSegmentSurface(c.p0, c.p1, f, t, point), c.hit);
    if (!c.hit) continue;
    EXPECT_FLOAT_EQ(t, c.t);
    expectVec(point, c.point.x, c.point.y, c.point.z);
  }
}

TEST_F(FloorFace, SegmentAgainstTriangle) {
  struct Case {
    tv::FixedVec3 p0, p1;
    bool hit;
    tv::FixedVec3 point;
  };
  const Case cases[] = {
      {fx(0.5f, 1, 0.5f), fx(0.5f, -1, 0.5f), true, fx(0.5f, 0, 0.5f)},
      {fx(0, 1, 0), fx(1, -1, 1), true, fx(0.5f, 0, 0.5f)},
      {fx(0.5f, 1, 0.5f), fx(0.5f, 0, 0.5f), true, fx(0.5f, 0, 0.5f)},  // ends on the surface: t = 1
      {fx(0.5f, 2, 0.5f), fx(0.5f, 1, 0.5f), false, {}},                // t = 2
      {fx(0.5f, -1, 0.5f), fx(0.5f, -2, 0.5f), false, {}},              // t < 0
      {fx(1.5f, 1, 1.5f), fx(1.5f, -1, 1.5f), false, {}},               // beyond the diagonal
  };
  for (const Case& c : cases) {
    tv::FixedVec3 point{};
    ASSERT_EQ(qm::collSegmentFace(c.p0, c.p1, f, point), c.hit);
    if (c.hit) {
      EXPECT_EQ(point.x, c.point.x);
      EXPECT_EQ(point.y, c.point.y);
      EXPECT_EQ(point.z, c.point.z);
    }
  }
}

// The sphere test on the floor triangle A (0, 0, 0), B (0, 0, 10), C (10, 0, 0). Within the edge
// ranges only the distance beyond each edge counts; beyond them (about 10 % past an edge's end) only
// the distance to a corner does.
TEST(MapFaceSphere, OverlapByEdgesAndCorners) {
  colltest::World world;
  MapFace& f = world.make(qm::kFaceLand, fx(0, 0, 0), fx(0, 0, 10), fx(10, 0, 0));
  struct Case {
    CollVec3 centre;
    float radius;
    bool overlaps;
  };
  const Case cases[] = {
      {{1, 0, 1}, 0.1f, true},      // inside
      {{1, 3, 1}, 0.1f, true},      // the height is the caller's test
      {{-0.5f, 0, 5}, 0.6f, true},  // beyond edge 0 by 0.5
      {{-0.5f, 0, 5}, 0.4f, false},
      {{5, 0, -0.5f}, 0.6f, true},  // beyond edge 2
      {{5, 0, -0.5f}, 0.4f, false},
      {{5.5f, 0, 5.5f}, 0.8f, true},  // beyond the diagonal by 0.707
      {{5.5f, 0, 5.5f}, 0.6f, false},
      // Past B by 0.5 along edge 0 and 0.3 beyond it: still within the ranges, so only the 0.3 counts
      // although B itself is 0.58 away.
      {{-0.3f, 0, 10.5f}, 0.35f, true},
      {{-0.3f, 0, 10.5f}, 0.25f, false},
      // Past B by 2 along edge 0: outside the ranges, only the corner distance (2.02) counts.
      {{-0.3f, 0, 12}, 1.9f, false},
      {{-0.3f, 0, 12}, 2.1f, true},
      // Off A by 1.5 on both axes: outside the ranges, the corner distance 2.12 counts, not the 1.5
      // beyond each edge.
      {{-1.5f, 0, -1.5f}, 2.0f, false},
      {{-1.5f, 0, -1.5f}, 2.2f, true},
      // Off A by 1 on both axes: still within the margins, so 1 beyond each edge is enough.
      {{-1, 0, -1}, 1.1f, true},
  };
  for (const Case& c : cases) {
    const float r1 = c.radius + qm::kCollEpsilon;
    const float r2 = c.radius * c.radius + qm::kCollEpsilon;
    EXPECT_EQ(qm::collSphereOverlapsFace(f, c.centre, r1, r2), c.overlaps)
        << c.centre.x << ", " << c.centre.z << " r " << c.radius;
  }
}

TEST(MapFaceIndex, InsertsOnceAndQueriesByClass) {
  for (uint32_t kind : {0u, 1u}) {
    colltest::World world(kind);
    MapFace& land = world.add(qm::kFaceLand, fx(0, 0, 0), fx(0, 0, 2), fx(2, 0, 0));
    world.wallFacingMinusX(1, -1, 1, 0, 2);
    MapFace& far = world.add(qm::kFaceLand, fx(40, 0, 62), fx(40, 0, 64), fx(42, 0, 62));
    EXPECT_NE(land.flags & qm::kFaceInIndex, 0u);
    qm::collInsertFace(world.index, land);  // a second insert does nothing
    auto query = [&](tv::FixedVec3 lo, tv::FixedVec3 hi, uint32_t mask) {
      auto found = qm::collQueryFaces(world.index, lo, hi, world.boundsMin, world.boundsMax, mask);
      return std::vector<MapFace*>(found.begin(), found.end());
    };
    // The index is a broad phase: candidates of the box's cells and their ancestors, of the class only.
    auto count = [](const std::vector<MapFace*>& v, const MapFace* f) {
      return std::count(v.begin(), v.end(), f);
    };
    const std::vector<MapFace*> lands = query(fx(0, -1, 0), fx(1, 1, 1), qm::kFaceClassLand);
    EXPECT_EQ(count(lands, &land), 1) << "index kind " << kind;
    for (const MapFace* f : lands) EXPECT_EQ(f->kind, qm::kFaceLand);
    const std::vector<MapFace*> walls = query(fx(0, -1, 0), fx(1, 1, 1), qm::kFaceClassWall);
    EXPECT_EQ(walls.size(), 2u);
    for (const MapFace* f : walls) EXPECT_EQ(f->kind, qm::kFaceWall);
    EXPECT_EQ(count(query(fx(0, -1, 0), fx(1, 1, 1), qm::kFaceClassShot), &land), 1);
    // A box wholly outside the bounds collapses onto the nearest bound and finds what lies there.
    const std::vector<MapFace*> outside = query(fx(41, -1, 100), fx(41, 1, 120), qm::kFaceClassLand);
    EXPECT_EQ(count(outside, &far), 1) << "index kind " << kind;
  }
}

TEST(CollMapTranslate, MovesPositionBoundsAndEveryFace) {
  colltest::World world;
  qm::CollMap m;
  m.position = fx(10, 0, 0);
  m.boundsMin = fx(10, 0, 0);
  m.boundsMax = fx(12, 1, 2);
  // A land face and a full wall list of 16.
  const tv::FixedVec3 land[3] = {fx(0, 0, 0), fx(0, 0, 2), fx(2, 0, 0)};
  MapFace& floor = world.make(qm::kFaceLand, fx(10, 0, 0), fx(10, 0, 2), fx(12, 0, 0));
  m.faces[qm::kFaceLand][0] = &floor;
  for (int k = 0; k < 3; ++k) m.localCorners[qm::kFaceLand][0][k] = land[k];
  for (int i = 0; i < qm::kCollMapListCapacity; ++i) {
    m.faces[qm::kFaceWall][i] = &world.make(qm::kFaceWall, fx(11, 0, 0), fx(11, 0, 1), fx(11, 1, 0));
    m.localCorners[qm::kFaceWall][i][0] = fx(1, 0, static_cast<float>(i));
    m.localCorners[qm::kFaceWall][i][1] = fx(1, 0, static_cast<float>(i) + 1);
    m.localCorners[qm::kFaceWall][i][2] = fx(1, 1, static_cast<float>(i));
  }
  const CollVec3 normal = floor.normal;

  qm::collTranslateCollMap(fx(-4, 1, 3), m);
  EXPECT_EQ(m.position, fx(6, 1, 3));
  EXPECT_EQ(m.boundsMin, fx(6, 1, 3));
  EXPECT_EQ(m.boundsMax, fx(8, 2, 5));
  EXPECT_EQ(floor.a, fx(6, 1, 3));
  EXPECT_EQ(floor.b, fx(6, 1, 5));
  EXPECT_EQ(floor.c, fx(8, 1, 3));
  expectVec(floor.bf, 6, 1, 5);
  expectVec(floor.normal, normal.x, normal.y, normal.z);
  tv::FixedVec3 hit{};
  ASSERT_TRUE(qm::collSegmentFace(fx(6.5f, 2, 3.5f), fx(6.5f, 0, 3.5f), floor, hit));
  EXPECT_EQ(hit, fx(6.5f, 1, 3.5f));
  MapFace& last = *m.faces[qm::kFaceWall][qm::kCollMapListCapacity - 1];
  EXPECT_EQ(last.a, fx(7, 1, 18));
  expectVec(last.cf, 7, 2, 18);
}

TEST(MapFaceBox, MarginOnEveryAxis) {
  tv::FixedVec3 lo{}, hi{};
  qm::collBoxOfPoints(5, hi, lo, {10, -20, 30}, {-1, 4, 30});
  EXPECT_EQ(lo.x, -6);
  EXPECT_EQ(lo.y, -25);
  EXPECT_EQ(lo.z, 25);
  EXPECT_EQ(hi.x, 15);
  EXPECT_EQ(hi.y, 9);
  EXPECT_EQ(hi.z, 35);
}

}  // namespace
