// The map's collision queries over a merged map read from a map file: a 10 x 10 floor at height 0, a
// 2 x 2 platform at height 4 above it, a wall across x = 8 facing -x and a ceiling at height 6 over
// x 0..6.
#include "map/collision/CollQuery.h"

#include <cmath>

#include <gtest/gtest.h>

#include "map/collision/tests/CollTestWorld.h"
#include "map/runtime/tests/RuntimeFixture.h"

namespace {

using colltest::fx;
using mapwriter::Piece;

mapwriter::Face face(float ax, float ay, float az, float bx, float by, float bz, float cx, float cy,
                     float cz) {
  mapwriter::Face f;
  f.a = {fx(ax), fx(ay), fx(az)};
  f.b = {fx(bx), fx(by), fx(bz)};
  f.c = {fx(cx), fx(cy), fx(cz)};
  return f;
}

Piece queryPiece() {
  Piece p = maptest::stripPiece();
  p.lists[0].push_back(face(2, 4, 2, 2, 4, 4, 4, 4, 2));  // land 2 and 3: the platform
  p.lists[0].push_back(face(2, 4, 4, 4, 4, 4, 4, 4, 2));
  p.lists[1] = {face(8, 0, 0, 8, 0, 10, 8, 6, 0), face(8, 0, 10, 8, 6, 10, 8, 6, 0)};
  p.lists[2] = {face(0, 6, 0, 6, 6, 0, 0, 6, 10), face(0, 6, 10, 6, 6, 0, 6, 6, 10)};
  p.seams[0] = {};
  p.boundsMax = {fx(10), fx(6), fx(10)};
  return p;
}

class CollQuery : public maptest::MapRuntimeTest {
 protected:
  void SetUp() override {
    MapRuntimeTest::SetUp();
    addPieces({{u"stage", queryPiece()}});
    runtime->setupData();
    ASSERT_TRUE(runtime->isSetUp());
    map = qm::collMapView(*runtime);
  }
  qm::MapFace* floorAt(float x, float z) { return x >= z ? &land(0) : &land(1); }

  qm::CollMapView map;
};

TEST_F(CollQuery, NearestLandPicksTheFaceNearestInHeight) {
  struct Case {
    tv::FixedVec3 point;
    int face;  // land face index, -1 none
    int32_t hitY;
  } cases[] = {
      {fx(1, 1, 1), 0, 0},
      {fx(3, 3, 3), 2, fx(4)},      // the platform is 1 above, the floor 3 below
      {fx(3, 1, 3), 0, 0},          // the floor is nearer
      {fx(3, 50, 3.5f), 3, fx(4)},  // far above the bounds: the top face
      {fx(1, -5, 1), 0, 0},         // below the bounds, still inside in x and z
      {{-1, 0, fx(5)}, -1, 0},      // just off the map in x
      {{fx(10) + 1, fx(3), fx(5)}, -1, 0},
      {{fx(5), 0, -1}, -1, 0},  // just off the map in z
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y << "," << c.point.z);
    tv::FixedVec3 hit{7, 7, 7};
    qm::MapFace* found = qm::collNearestLand(map, c.point, hit);
    if (c.face < 0) {
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(hit, (tv::FixedVec3{7, 7, 7}));
      continue;
    }
    EXPECT_EQ(found, &land(c.face));
    EXPECT_EQ(hit, (tv::FixedVec3{c.point.x, c.hitY, c.point.z}));
  }
}

TEST_F(CollQuery, TheRuntimeAnswersDecalPlacement) {
  qm::RuntimeLandFinder finder(*runtime);
  tv::FixedVec3 hit;
  EXPECT_EQ(finder.nearestLand(fx(3, 5, 2.5f), hit), &land(2));
  EXPECT_EQ(hit, fx(3, 4, 2.5f));
  EXPECT_EQ(finder.nearestLand(fx(11, 0, 1), hit), nullptr);
}

TEST_F(CollQuery, GroundBelowIsTheHighestFaceNotAbove) {
  struct Case {
    tv::FixedVec3 point;
    int face;
    int32_t height;
  } cases[] = {
      {fx(3, 3, 3), 0, 0},      // the platform is above
      {fx(3, 5, 3), 2, fx(4)},  // on top of the platform
      {fx(3, 4, 3), 2, fx(4)},  // exactly on it
      {fx(7, 0, 1), 0, 0},      // standing on the floor
      {fx(1, 2, 8), 1, 0},
      {{fx(1), -1, fx(1)}, -1, 0},  // below the bounds
      {{-1, fx(3), fx(5)}, -1, 0},  // off the map
      {{fx(5), fx(3), fx(10) + 1}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y << "," << c.point.z);
    int32_t height = -99;
    qm::MapFace* found = qm::collGroundBelow(map, c.point, height);
    if (c.face < 0) {
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(height, -99);
      continue;
    }
    EXPECT_EQ(found, &land(c.face));
    EXPECT_EQ(height, c.height);
  }
}

TEST_F(CollQuery, ShotSegmentsMeetTheNearestFrontFace) {
  struct Case {
    qm::CollVec3 start, end;
    qm::CollVec3 point;
    uint32_t kind;
  } cases[] = {
      {{5, 1, 5}, {9, 1, 5}, {8, 1, 5}, qm::kFaceWall},
      {{9, 1, 5}, {5, 1, 5}, {5, 1, 5}, qm::kShotNothing},        // behind the wall, moving away
      {{7, 1, 5}, {7.9f, 1, 5}, {7.9f, 1, 5}, qm::kShotNothing},  // stops short
      {{1, 3, 1}, {1, -1, 1}, {1, 0, 1}, qm::kFaceLand},
      {{3, 5, 3}, {3, -1, 3}, {3, 4, 3}, qm::kFaceLand},  // the platform before the floor
      {{1, 1, 1}, {1, 7, 1}, {1, 6, 1}, qm::kFaceCeiling},
      {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, qm::kShotNothing},  // no length, no direction
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start.x << "," << c.start.y << "," << c.start.z << " -> " << c.end.x
                                    << "," << c.end.y << "," << c.end.z);
    qm::ShotQuery q;
    q.start = c.start;
    q.end = c.end;
    qm::collShotSegment(map, q);
    EXPECT_EQ(q.resultKind, c.kind);
    EXPECT_NEAR(q.resultPoint.x, c.point.x, 1e-4f);
    EXPECT_NEAR(q.resultPoint.y, c.point.y, 1e-4f);
    EXPECT_NEAR(q.resultPoint.z, c.point.z, 1e-4f);
  }
}

struct Mover : CollQuery {
  qm::LandMoveQuery query(float x, float z, float distance, int32_t heading) {
    qm::LandMoveQuery q;
    q.ownEntry = &self;
    q.landFace = floorAt(x, z);
    q.radius = fx(0.5f);
    q.height = fx(2);
    q.position = fx(x, 0, z);
    q.distance = fx(distance);
    q.heading = heading;
    return q;
  }
  colltest::Cylinders objects;
  int self = 0;
};

TEST_F(Mover, NoDistanceLeavesTheObjectWhereItIs) {
  for (int32_t distance : {0, -50}) {
    qm::LandMoveQuery q = query(5, 1, 0, 0);
    q.distance = distance;
    q.resultFlags = 99;
    qm::collLandMove(map, objects, q);
    EXPECT_EQ(q.resultFace, &land(0));
    EXPECT_EQ(q.resultPosition, fx(5, 0, 1));
    EXPECT_EQ(q.resultFlags, 0u);
  }
}

TEST_F(Mover, WithoutALandFaceThereIsNothingToWalkOn) {
  qm::LandMoveQuery q = query(5, 1, 3, 0);
  q.landFace = nullptr;
  qm::collLandMove(map, objects, q);
  EXPECT_EQ(q.resultFace, nullptr);
  EXPECT_EQ(q.resultPosition, fx(5, 0, 1));
  EXPECT_EQ(q.resultFlags, 0u);
}

TEST_F(Mover, WalksAcrossIntoTheNeighbouringFace) {
  // Heading 0 is +z. The 6-unit step from (5, 1) would end at (5, 7) beyond the diagonal x = z; the
  // walker takes it to that target pulled back onto the edge, (6, 6), using up sqrt(26) = 5221 fixed
  // units, then walks the remaining 923 straight on in the neighbouring face.
  qm::LandMoveQuery q = query(5, 1, 6, 0);
  qm::collLandMove(map, objects, q);
  EXPECT_EQ(q.resultFace, &land(1));
  EXPECT_EQ(q.resultPosition, (tv::FixedVec3{fx(6), 0, fx(6) + 923}));
  EXPECT_EQ(q.resultFlags, 0u);
}

TEST_F(Mover, StopsAtTheWall) {
  qm::LandMoveQuery q = query(6, 2, 4, 1608);  // heading pi/2: +x, into the wall at x = 8
  qm::collLandMove(map, objects, q);
  EXPECT_NE(q.resultFlags & qm::kWalkStopped, 0u);
  EXPECT_NEAR(q.resultPosition.x, fx(7.5f), 8);  // the radius short of the wall
  EXPECT_EQ(q.resultPosition.y, 0);
}

TEST_F(Mover, SteepFinalFaceIsFlagged) {
  land(0).slope = 500;
  qm::LandMoveQuery q = query(5, 1, 1, 0);
  q.options = 2;
  q.slipLimit = 600;
  qm::collLandMove(map, objects, q);
  EXPECT_EQ(q.resultFlags & 4u, 0u);
  q.slipLimit = 500;  // at the limit: the object slips, and the result says so
  qm::collLandMove(map, objects, q);
  EXPECT_NE(q.resultFlags & 4u, 0u);
}

TEST_F(Mover, PushOutStepsAwayFromTheFirstOverlappingObject) {
  qm::LandMoveQuery q = query(5, 3, 0, 0);
  int other = 0;
  int far = 0;
  objects.entries = {
      {&self, fx(5, 0, 2.9f), fx(0.5f), fx(2), 0},   // itself
      {&far, fx(5, 0, 1.9f), fx(0.5f), fx(2), 0},    // out of reach
      {&far, fx(5, 3, 2.5f), fx(0.5f), fx(2), 0},    // above the head
      {&other, fx(5, 0, 2.5f), fx(0.5f), fx(2), 0},  // behind, in -z: push towards +z
      {&far, fx(5.5f, 0, 3), fx(0.5f), fx(2), 0},
  };
  ASSERT_TRUE(qm::collLandPushOut(map, objects, q));
  EXPECT_EQ(objects.lastMask, qm::kBlockingEntryMask);
  EXPECT_EQ(q.resultPosition, (tv::FixedVec3{fx(5), 0, fx(3) + 102}));
  EXPECT_EQ(q.resultFace, &land(0));
}

TEST_F(Mover, PushOutIgnoresAnObjectAtTheSameSpot) {
  qm::LandMoveQuery q = query(5, 3, 0, 0);
  int other = 0;
  objects.entries = {{&other, fx(5, 1, 3), fx(0.5f), fx(2), 0}};
  q.resultFace = nullptr;
  EXPECT_FALSE(qm::collLandPushOut(map, objects, q));
  EXPECT_EQ(q.resultFace, nullptr);
}

struct Flight : CollQuery {
  qm::AirMoveQuery query(const tv::FixedVec3& position, int32_t vertical, int32_t horizontal) {
    qm::AirMoveQuery q;
    q.radius = fx(0.5f);
    q.height = fx(2);
    q.position = position;
    q.verticalSpeed = vertical;
    q.horizontalSpeed = horizontal;
    return q;
  }
};

TEST_F(Flight, StandingStillStaysPutWithoutAFace) {
  qm::AirMoveQuery q = query(fx(1, 0, 1), 0, 0);
  q.landFace = &land(0);
  qm::collAirMove(map, q);
  EXPECT_EQ(q.resultPosition, fx(1, 0, 1));
  EXPECT_EQ(q.resultFace, nullptr);
  EXPECT_EQ(q.resultFlags, 0u);
}

TEST_F(Flight, FallingLandsOnTheFloor) {
  qm::AirMoveQuery q = query(fx(1, 2, 1), fx(-3), 0);
  qm::collAirMove(map, q);
  EXPECT_EQ(q.resultFace, &land(0));
  EXPECT_EQ(q.resultPosition, fx(1, 0, 1));
}

TEST_F(Flight, RisingIntoTheCeilingBouncesDown) {
  qm::AirMoveQuery q = query(fx(1, 3, 1), fx(2), 0);
  qm::collAirMove(map, q);
  EXPECT_EQ(q.resultFlags, qm::kAirCeiling);
  EXPECT_EQ(q.resultFace, nullptr);
  EXPECT_EQ(q.resultPosition, fx(1, 4, 1));  // the head at the ceiling
  EXPECT_NEAR(q.resultVelocity.y, -1.0f, 1e-6f);
}

TEST_F(Flight, AJumpWithACeilingBetweenTheLandAndTheHeadKeepsTheLandFace) {
  // Still bound to the floor at 4.5 units up: the head's way up from the floor meets the ceiling at 6.
  qm::AirMoveQuery q = query(fx(1, 4.5f, 1), fx(1), 0);
  q.landFace = &land(0);
  qm::collAirMove(map, q);
  EXPECT_EQ(q.resultFace, &land(0));
  EXPECT_EQ(q.resultFlags, 0u);
  EXPECT_EQ(q.resultPosition, fx(1, 4.5f, 1));

  // The same jump in the open rises freely.
  q = query(fx(9, 4.5f, 5), fx(1), 0);
  q.landFace = &land(0);
  qm::collAirMove(map, q);
  EXPECT_EQ(q.resultFace, nullptr);
  EXPECT_EQ(q.resultFlags, 0u);
  EXPECT_EQ(q.resultPosition, fx(9, 5.5f, 5));
}

TEST_F(Flight, HorizontalFlightStopsAtTheWall) {
  qm::AirMoveQuery q = query(fx(7, 1, 5), 0, fx(2));
  q.heading = 1608;
  qm::collAirMove(map, q);
  EXPECT_NE(q.resultFlags & qm::kAirWall, 0u);
  EXPECT_NEAR(q.resultPosition.x, fx(7.5f), 8);
}

}  // namespace
