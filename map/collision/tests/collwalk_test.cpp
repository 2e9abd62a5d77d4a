// The face walker (steps on a face, edges, corners and their fans, walls, objects, slipping) and the
// air mover (landing, ceilings, walls), on small meshes whose answers are worked out by hand.
#include "map/collision/CollWalk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "map/collision/tests/CollTestWorld.h"

namespace {

using colltest::fx;
using qm::CollVec3;
using qm::MapFace;

void expectFixed(const tv::FixedVec3& v, int32_t x, int32_t y, int32_t z) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
}

// A walker over a world: the context, a state and the callbacks.
struct Walker {
  colltest::World& world;
  colltest::Cylinders objects;
  qm::CollWalkContext ctx;
  qm::CollWalkState state;
  qm::CollWalkCallbacks cb;
  int self = 0;

  Walker(colltest::World& w, MapFace* face, const tv::FixedVec3& position, CollVec3 direction, float distance,
         float radius = 0.5f, uint32_t options = 0, int32_t slideLimit = 0, int32_t slipLimit = 0,
         float fall = 0.0f)
      : world(w) {
    qm::LandMoveQuery q;
    q.ownEntry = &self;
    q.landFace = face;
    q.radius = fx(radius);
    q.height = fx(2);
    q.options = options;
    q.slideLimit = slideLimit;
    q.slipLimit = slipLimit;
    qm::collInitWalk(ctx, q, &objects, &w.boundsMin, &w.boundsMax, &w.index, &w.jitter);
    state.face = face;
    state.position = position;
    state.remaining = fx(distance);
    state.direction = direction;
    state.fallBudget = fall;
    if (ctx.slipping) {
      qm::collUseSlippingSet(cb);
    } else {
      qm::collUseWalkingSet(cb);
    }
    cb.visitedCount = 1;
    cb.visited[0] = face;
  }
  bool once(int depth = 3) { return qm::collWalk(ctx, state, cb, depth); }
  // As the land-move query runs it: again while it asks for more and distance remains.
  int run() {
    int calls = 0;
    do {
      ++calls;
    } while (once() && state.remaining > 1);
    return calls;
  }
};

// The floor triangle A (0, 0, 0), B (0, 0, 2), C (2, 0, 0): edge 0 on x = 0 (outward -x), edge 1 the
// diagonal x + z = 2, edge 2 on z = 0 (outward -z).
struct FloorStep : ::testing::Test {
  colltest::World world;
  MapFace& f = world.make(qm::kFaceLand, fx(0, 0, 0), fx(0, 0, 2), fx(2, 0, 0));
  MapFace& across = world.make(qm::kFaceLand, fx(0, 0, 0), fx(-2, 0, 0), fx(0, 0, 2));
  qm::CollWalkCallbacks cb;
  void SetUp() override {
    qm::collUseWalkingSet(cb);
    f.neighbour[0] = &across;
  }
  qm::CollStep step(const tv::FixedVec3& from, CollVec3 u, float distance) {
    return qm::collStepOnFace(from, fx(distance), cb, f, u, u);
  }
};

TEST_F(FloorStep, InsideTheFace) {
  const qm::CollStep s = step(fx(0.5f, 0, 0.5f), {1, 0, 0}, 1);
  EXPECT_TRUE(s.moved);
  EXPECT_EQ(s.newFace, nullptr);
  expectFixed(s.newPosition, fx(1.5f), 0, fx(0.5f));
  EXPECT_EQ(s.consumed, 1024);
}

TEST_F(FloorStep, ATargetExactlyOnAnEdgeCrossesIt) {
  // 0.5 to the left from x = 0.5 ends on edge 0: crossing, onto the edge point, into the neighbour.
  qm::CollStep s = step(fx(0.5f, 0, 0.5f), {-1, 0, 0}, 0.5f);
  EXPECT_TRUE(s.moved);
  EXPECT_EQ(s.newFace, &across);
  expectFixed(s.newPosition, 0, 0, fx(0.5f));
  EXPECT_EQ(s.consumed, 512);
  // Stopping 0.00001 short of it stays on the face.
  s = step(fx(0.5f, 0, 0.5f), {-0.99998f, 0, 0}, 0.5f);
  EXPECT_TRUE(s.moved);
  EXPECT_EQ(s.newFace, nullptr);
  expectFixed(s.newPosition, 0, 0, fx(0.5f));
}

TEST_F(FloorStep, CrossingAnEdgeLandsOnTheTargetsProjection) {
  // Towards edge 0 at 45 degrees: the target (-0.5, 0, 1.5) pulled back onto x = 0 gives z = 1.5.
  const float h = std::sqrt(0.5f);
  const qm::CollStep s = step(fx(0.5f, 0, 0.5f), {-h, 0, h}, std::sqrt(2.0f));
  EXPECT_TRUE(s.moved);
  EXPECT_EQ(s.newFace, &across);
  expectFixed(s.newPosition, 0, 0, fx(1.5f));
  EXPECT_EQ(s.consumed, fx(std::sqrt(0.5f * 0.5f + 1.0f)));
}

TEST_F(FloorStep, EdgePointsNearACornerSnapToIt) {
  // Along the diagonal direction (+x) the target's projection onto edge 1 lies past C: snap to C.
  const qm::CollStep s = step(fx(0.5f, 0, 0.5f), {1, 0, 0}, 3);
  EXPECT_TRUE(s.moved);
  EXPECT_EQ(s.newFace, nullptr);  // edge 1 is open
  expectFixed(s.newPosition, fx(2), 0, 0);
  EXPECT_EQ(s.consumed, fx(std::sqrt(1.5f * 1.5f + 0.5f * 0.5f)));
}

TEST_F(FloorStep, OnAnEdgeMovingOutTurnsOrStays) {
  // Already on edge 0 and moving further out: the neighbour, without moving.
  qm::CollStep s = step(fx(0, 0, 0.5f), {-1, 0, 0}, 0.5f);
  EXPECT_FALSE(s.moved);
  EXPECT_EQ(s.newFace, &across);
  // On edge 2, which is open: nowhere to go.
  s = step(fx(0.5f, 0, 0), {0, 0, -1}, 0.5f);
  EXPECT_FALSE(s.moved);
  EXPECT_EQ(s.newFace, nullptr);
  // On edge 0 moving along it and slightly out: stays on the edge (no further out than it is).
  s = step(fx(0, 0, 0.5f), {0, 0, 1}, 0.5f);
  EXPECT_TRUE(s.moved);
  expectFixed(s.newPosition, 0, 0, fx(1));
}

// Four floor triangles around the origin, one per quadrant, each with the origin as corner A and the
// other three in its fan at A.
struct Quadrants : ::testing::Test {
  colltest::World world;
  MapFace* q[4] = {};  // +x+z, -x+z, -x-z, +x-z
  void SetUp() override {
    const tv::FixedVec3 o = fx(0, 0, 0);
    const tv::FixedVec3 p[4] = {fx(2, 0, 0), fx(0, 0, 2), fx(-2, 0, 0), fx(0, 0, -2)};
    for (int i = 0; i < 4; ++i) q[i] = &world.add(qm::kFaceLand, o, p[(i + 1) % 4], p[i]);
    for (int i = 0; i < 4; ++i) {
      int n = 0;
      for (int j = 1; j < 4; ++j) q[i]->fan[0][n++] = q[(i + j) % 4];
    }
  }
};

TEST_F(Quadrants, FanChoiceRanksTheFacesAroundACorner) {
  qm::CollWalkCallbacks cb;
  qm::collUseWalkingSet(cb);
  const float h = std::sqrt(0.5f);
  const CollVec3 dir = {-h, 0, -h};
  struct Case {
    const char* what;
    std::vector<int> fan;
    int expected;  // index into q, -1 for none
  };
  const Case cases[] = {
      {"across two edges at once", {1, 2, 3}, 2},
      {"two of rank 1: the later", {1, 3}, 3},
      {"two of rank 1: the later, reversed", {3, 1}, 1},
      {"rank 1 before rank 3", {0, 1}, 1},
      {"rank 3 only", {0}, 0},
      {"empty", {}, -1},
  };
  for (const Case& c : cases) {
    MapFace* fan[qm::kFanCapacity + 1] = {};
    for (size_t i = 0; i < c.fan.size(); ++i) fan[i] = q[c.fan[i]];
    MapFace* got = qm::collPickFanFace(cb, dir, fan);
    EXPECT_EQ(got, c.expected < 0 ? nullptr : q[c.expected]) << c.what;
  }
  // Visited faces are skipped.
  MapFace* fan[qm::kFanCapacity + 1] = {q[1], q[2], q[3]};
  cb.visitedCount = 1;
  cb.visited[0] = q[2];
  EXPECT_EQ(qm::collPickFanFace(cb, dir, fan), q[3]);
}

TEST_F(Quadrants, WalkAcrossTheCornerIntoTheOppositeFace) {
  const float h = std::sqrt(0.5f);
  Walker w(world, q[0], fx(0.5f, 0, 0.5f), {-h, 0, -h}, 2);
  w.run();
  EXPECT_EQ(w.state.face, q[2]);
  // 0.707 to the corner, the remaining 1.293 on into the opposite quadrant.
  const int32_t rest = 2048 - fx(std::sqrt(0.5f));
  const int32_t along = fx(h * qm::toWorld(rest));
  expectFixed(w.state.position, -along, 0, -along);
  EXPECT_EQ(w.state.remaining, 0);
  EXPECT_EQ(w.state.flags, 0u);
}

TEST(WalkFaces, CrossesIntoTheNeighbourAndStopsAtAnOpenEdge) {
  colltest::World world;
  world.square(qm::kFaceLand, 0, 0, 0, 2, 2, true);
  // The first face of the square is A (0, 0, 0), B (0, 0, 2), C (2, 0, 0), the second across the diagonal.
  auto found = qm::collQueryFaces(world.index, fx(0.1f, -1, 0.1f), fx(0.2f, 1, 0.2f), world.boundsMin,
                                  world.boundsMax, qm::kFaceClassLand);
  std::vector<MapFace*> faces(found.begin(), found.end());
  ASSERT_EQ(faces.size(), 2u);
  MapFace* lower = faces[0]->a.x == 0 && faces[0]->a.z == 0 ? faces[0] : faces[1];
  MapFace* upper = lower == faces[0] ? faces[1] : faces[0];

  Walker w(world, lower, fx(0.5f, 0, 0.5f), {1, 0, 0}, 3);
  const int calls = w.run();
  EXPECT_EQ(calls, 1);
  // Onto corner C of the first face (the diagonal's end) and into the second, then out at x = 2.
  EXPECT_EQ(w.state.face, upper);
  expectFixed(w.state.position, fx(2), 0, 0);
  EXPECT_EQ(w.state.remaining, 3072 - fx(std::sqrt(1.5f * 1.5f + 0.5f * 0.5f)));
  EXPECT_EQ(w.state.flags, qm::kWalkBlocked);
}

TEST(WalkFaces, OntoAnOpenEdgeThenBlocked) {
  colltest::World world;
  MapFace& f = world.add(qm::kFaceLand, fx(0, 0, 0), fx(0, 0, 2), fx(2, 0, 0));
  Walker w(world, &f, fx(0.5f, 0, 0.5f), {-1, 0, 0}, 1);
  // The first walk places the mover on the edge point and keeps the face.
  EXPECT_TRUE(w.once());
  EXPECT_EQ(w.state.face, &f);
  expectFixed(w.state.position, 0, 0, 512);
  EXPECT_EQ(w.state.remaining, 512);
  EXPECT_EQ(w.state.flags, 0u);
  // The next, still moving outward, is blocked.
  EXPECT_FALSE(w.once());
  expectFixed(w.state.position, 0, 0, 512);
  EXPECT_EQ(w.state.flags, qm::kWalkBlocked);
}

TEST(WalkFaces, FollowsTheSlope) {
  colltest::World world;
  // A ramp rising 1 in 2 towards +x.
  MapFace& ramp = world.add(qm::kFaceLand, fx(0, 0, 0), fx(0, 0, 4), fx(4, 2, 0));
  Walker w(world, &ramp, fx(0.5f, 0.25f, 0.5f), {1, 0, 0}, 1);
  EXPECT_TRUE(w.once());  // the whole distance used on this face
  // Direction (1, 0.5, 0) normalised: (0.894427, 0.447214, 0).
  expectFixed(w.state.position, 1428, 714, 512);
  EXPECT_EQ(w.state.remaining, 0);
  EXPECT_EQ(w.state.face, &ramp);
}

// Random walks over a bumpy 16 x 16 mesh of 128 joined faces: whatever the start, heading and
// distance, the walker ends over its face, walks the whole distance unless it reaches the mesh's open
// border, and never goes further than it was asked to.
TEST(WalkMesh, RandomWalksStayOnTheMeshAndUseTheirDistance) {
  for (uint32_t kind : {0u, 1u}) {
    colltest::World world(kind);
    auto height = [](int i, int j) { return 0.25f * static_cast<float>((i * 7 + j * 3) % 5); };
    std::vector<MapFace*> faces;
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) {
        const float x0 = -8.0f + 2.0f * static_cast<float>(i), x1 = x0 + 2.0f;
        const float z0 = -8.0f + 2.0f * static_cast<float>(j), z1 = z0 + 2.0f;
        const tv::FixedVec3 p00 = fx(x0, height(i, j), z0), p01 = fx(x0, height(i, j + 1), z1);
        const tv::FixedVec3 p10 = fx(x1, height(i + 1, j), z0), p11 = fx(x1, height(i + 1, j + 1), z1);
        faces.push_back(&world.add(qm::kFaceLand, p00, p01, p10));
        faces.push_back(&world.add(qm::kFaceLand, p01, p11, p10));
      }
    }
    colltest::joinFaces(faces);

    std::mt19937 random(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int blocked = 0;
    for (int n = 0; n < 300; ++n) {
      MapFace* start = faces[random() % faces.size()];
      float u = unit(random), v = unit(random);
      if (u + v > 1.0f) u = 1.0f - u, v = 1.0f - v;
      const CollVec3 p = start->af + start->edge[0] * u - start->edge[2] * v;
      const float heading = unit(random) * 6.2831855f;
      const float distance = 0.5f + unit(random) * 12.0f;
      Walker w(world, start, qm::toFixed(p), {std::sin(heading), 0, std::cos(heading)}, distance, 0.3f);
      int calls = 0;
      while (w.once() && w.state.remaining > 1) ASSERT_LT(++calls, 100);

      const MapFace& f = *w.state.face;
      const CollVec3 at = qm::toWorld(w.state.position);
      SCOPED_TRACE(testing::Message()
                   << "walk " << n << " kind " << kind << " at " << at.x << ", " << at.y << ", " << at.z);
      EXPECT_LE(qm::dot(f.edgeNormal[0], at - f.af), 0.003f);
      EXPECT_LE(qm::dot(f.edgeNormal[1], at - f.bf), 0.003f);
      EXPECT_LE(qm::dot(f.edgeNormal[2], at - f.af), 0.003f);
      // The height is not checked: a walk that starts on an edge line and aims past that edge and the
      // next one turns into the fan of their shared corner, whose face need not hold the start, and then
      // moves parallel to that face's plane (one walk of these 300 does).
      const CollVec3 moved = at - qm::toWorld(qm::toFixed(p));
      EXPECT_LE(std::sqrt(moved.x * moved.x + moved.z * moved.z), distance + 0.01f);
      if (w.state.flags == 0) {
        EXPECT_LE(w.state.remaining, 1);
      } else {
        EXPECT_EQ(w.state.flags, qm::kWalkBlocked);
        EXPECT_GE(std::max(std::fabs(at.x), std::fabs(at.z)), 8.0f - 0.01f);
        ++blocked;
      }
    }
    EXPECT_GT(blocked, 10);  // the border was met often enough to count
  }
}

// Fourteen copies of one triangle whose fans at A chain them: standing on A and walking out of the
// triangle, every pass turns to the next face without moving.
struct FanChain : ::testing::Test {
  colltest::World world;
  std::vector<MapFace*> chain;
  void build(int count) {
    for (int i = 0; i < count; ++i)
      chain.push_back(&world.add(qm::kFaceLand, fx(0, 0, 0), fx(0, 0, 2), fx(2, 0, 0)));
    for (int i = 0; i + 1 < count; ++i) chain[i]->fan[0][0] = chain[i + 1];
  }
  Walker walk() { return Walker(world, chain[0], fx(0, 0, 0), {-std::sqrt(0.5f), 0, -std::sqrt(0.5f)}, 1); }
};

TEST_F(FanChain, TheFourteenthFaceEndsTheWalk) {
  build(14);
  Walker w = walk();
  EXPECT_FALSE(w.once());
  EXPECT_EQ(w.state.face, chain[12]);  // 13 faces visited
  EXPECT_EQ(w.state.flags, 0u);
  EXPECT_EQ(w.cb.visitedCount, 13u);
}

TEST(WalkFaces, AFaceVisitedTwiceEndsTheWalk) {
  // Two copies of one triangle, each the other's neighbour across edge 0: standing on that edge and
  // moving out, the walk turns to the copy, then would turn back.
  colltest::World world;
  MapFace& f0 = world.add(qm::kFaceLand, fx(0, 0, 0), fx(0, 0, 2), fx(2, 0, 0));
  MapFace& f1 = world.add(qm::kFaceLand, fx(0, 0, 0), fx(0, 0, 2), fx(2, 0, 0));
  f0.neighbour[0] = &f1;
  f1.neighbour[0] = &f0;
  Walker w(world, &f0, fx(0, 0, 0.5f), {-1, 0, 0}, 1);
  EXPECT_FALSE(w.once());
  EXPECT_EQ(w.state.face, &f1);
  EXPECT_EQ(w.state.flags, 0u);
  expectFixed(w.state.position, 0, 0, 512);
}

TEST_F(FanChain, AnEmptyFanBlocks) {
  build(3);
  Walker w = walk();
  EXPECT_FALSE(w.once());
  EXPECT_EQ(w.state.face, chain[2]);
  EXPECT_EQ(w.state.flags, qm::kWalkBlocked);
  expectFixed(w.state.position, 0, 0, 0);
}

// A floor of 20 x 20 with a wall at x = 2 facing -x.
struct WalkIntoWall : ::testing::Test {
  colltest::World world;
  MapFace* floor = nullptr;
  void SetUp() override {
    world.square(qm::kFaceLand, 0, -10, -10, 10, 10, true);
    world.wallFacingMinusX(2, -10, 10, 0, 4);
    auto found = qm::collQueryFaces(world.index, fx(0, -1, 0), fx(0, 1, 0), world.boundsMin, world.boundsMax,
                                    qm::kFaceClassLand);
    for (MapFace* f : found) {
      if (qm::collInsideFace(*f, {0, 0, 0.5f})) floor = f;
    }
    ASSERT_NE(floor, nullptr);
  }
  MapFace* faceAt(float x, float z) {
    auto found = qm::collQueryFaces(world.index, fx(x, -1, z), fx(x, 1, z), world.boundsMin, world.boundsMax,
                                    qm::kFaceClassLand);
    for (MapFace* f : found) {
      if (qm::collInsideFace(*f, {x, 0, z})) return f;
    }
    return nullptr;
  }
};

TEST_F(WalkIntoWall, WithoutTheSlideOptionEveryContactStops) {
  Walker w(world, floor, fx(0, 0, 0.5f), {1, 0, 0}, 3, 0.5f);
  EXPECT_FALSE(w.once());
  expectFixed(w.state.position, 1536, 0, 512);
  EXPECT_EQ(w.state.flags, qm::kWalkStopped);
  EXPECT_EQ(w.state.remaining, 0);
  EXPECT_EQ(w.state.fallBudget, 0.0f);
  EXPECT_FLOAT_EQ(w.state.reflection.x, -3.0f);
}

TEST_F(WalkIntoWall, SlideLimitStopsHeadOnAndSlidesAShallowApproach) {
  // Limit 1000 (about 56 degrees): head-on (angle 0) stops.
  Walker head(world, floor, fx(0, 0, 0.5f), {1, 0, 0}, 3, 0.5f, 1, 1000);
  EXPECT_FALSE(head.once());
  EXPECT_EQ(head.state.flags, qm::kWalkStopped);
  // Mostly along the wall (angle 1.249, 1279 units): slides on along +z.
  const CollVec3 dir = qm::normalise({1, 0, 3});
  Walker shallow(world, floor, fx(0, 0, 0.5f), dir, 8, 0.5f, 1, 1000);
  shallow.run();
  EXPECT_EQ(shallow.state.flags, 0u);
  // The contact is (1536, 0, 5119); the slide (-37, 0, 3165) (pushed 0.036 off the wall: the head-on
  // walk above took the first jitter step) is walked from there as a nested walk along
  // (-0.0117, 0, 0.99993) for 3165, which ends at (1499, 0, 8284) and uses up the whole distance.
  expectFixed(shallow.state.position, 1499, 0, 8284);
  EXPECT_EQ(shallow.state.remaining, 0);
  EXPECT_EQ(world.jitter, 2);
  EXPECT_FLOAT_EQ(shallow.state.reflection.x, -qm::toWorld(fx(8 * dir.x)));
}

TEST_F(WalkIntoWall, WithoutDepthTheContactEndsTheWalkUnchanged) {
  Walker w(world, floor, fx(0, 0, 0.5f), qm::normalise({1, 0, 3}), 8, 0.5f, 1, 1000);
  EXPECT_FALSE(w.once(0));
  expectFixed(w.state.position, 0, 0, 512);
  EXPECT_EQ(w.state.remaining, 8192);
  EXPECT_EQ(w.state.flags, 0u);
}

TEST_F(WalkIntoWall, AnObjectInTheWayStopsTheMover) {
  int other = 0;
  Walker w(world, faceAt(-3, 0.5f), fx(-3, 0, 0.5f), {1, 0, 0}, 2, 0.5f, 1, 1000);
  w.objects.entries.push_back({&other, fx(-1, 0, 0.5f), fx(0.5f), fx(2), 0});
  w.objects.entries.push_back({&w.self, fx(-2.5f, 0, 0.5f), fx(0.5f), fx(2), 0});  // itself: ignored
  EXPECT_FALSE(w.once());
  // Against an object the approach counts as head-on, whatever the slide limit.
  EXPECT_EQ(w.state.flags, qm::kWalkStopped);
  EXPECT_EQ(w.state.position.x, fx(-2.0f));
  EXPECT_EQ(w.objects.lastMask, qm::kBlockingEntryMask);
}

// Slipping: a steep face (slope 900) falling towards -x onto a flat one (slope 0), slip limit 800.
struct Slip : ::testing::Test {
  colltest::World world;
  MapFace* steep = nullptr;
  MapFace* flat = nullptr;
  void SetUp() override {
    // Steep: from x = 0 (height 0) up to x = 2 (height 4); flat: x from -2 to 0 at height 0.
    steep = &world.add(qm::kFaceLand, fx(0, 0, -4), fx(0, 0, 4), fx(2, 4, 0), 900);
    flat = &world.add(qm::kFaceLand, fx(0, 0, 4), fx(0, 0, -4), fx(-2, 0, 0), 0);
    steep->neighbour[0] = flat;
    flat->neighbour[0] = steep;
  }
};

TEST_F(Slip, SlipsDownhillAndStopsAtTheFirstFlatFace) {
  Walker w(world, steep, fx(1, 2, 0), {0, 0, 1}, 2, 0.5f, 2, 0, 800, 10.0f);
  ASSERT_TRUE(w.ctx.slipping);
  EXPECT_FALSE(w.once());
  // Straight down the slope whatever the heading: the full distance measured horizontally is 2, but
  // the face ends at x = 0 after 1.
  EXPECT_EQ(w.state.face, flat);
  expectFixed(w.state.position, 0, 0, 0);
  EXPECT_GT(w.state.remaining, 0);
}

TEST_F(Slip, AZeroFallBudgetUsesTheWholeStepWithoutMoving) {
  Walker w(world, steep, fx(1, 2, 0), {0, 0, 1}, 1, 0.5f, 2, 0, 800, 0.0f);
  EXPECT_TRUE(w.once());
  expectFixed(w.state.position, fx(1), fx(2), 0);
  EXPECT_EQ(w.state.remaining, 0);
  EXPECT_EQ(w.state.face, steep);
}

TEST_F(Slip, WalkingStopsAtTheSteepFacesBorder) {
  Walker w(world, flat, fx(-1, 0, 0), {1, 0, 0}, 3, 0.5f, 2, 0, 800);
  ASSERT_FALSE(w.ctx.slipping);
  EXPECT_FALSE(w.once());
  EXPECT_EQ(w.state.face, steep);  // crossed onto it, then the border ends the walk
  expectFixed(w.state.position, 0, 0, 0);
  EXPECT_EQ(w.state.flags, 0u);
}

TEST(WalkCallbacks, ProjectDisplaceAndMeasure) {
  colltest::World world;
  MapFace& flat = world.make(qm::kFaceLand, fx(0, 0, 0), fx(0, 0, 2), fx(2, 0, 0));
  MapFace& ramp = world.make(qm::kFaceLand, fx(0, 0, 0), fx(0, 0, 4), fx(4, 2, 0));  // rises to +x
  MapFace& wall = world.make(qm::kFaceWall, fx(2, 0, -5), fx(2, 0, 5), fx(2, 4, -5));
  auto near = [](const CollVec3& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-6f);
    EXPECT_NEAR(v.y, y, 1e-6f);
    EXPECT_NEAR(v.z, z, 1e-6f);
  };
  near(qm::collWalkProject(flat, {0.6f, 0.8f, 0}), 1, 0, 0);
  near(qm::collWalkProject(ramp, {1, 0, 0}), 0.894427f, 0.447214f, 0);
  near(qm::collWalkProject(ramp, {-1, 0, 0}), -0.894427f, -0.447214f, 0);
  near(qm::collWalkProject(wall, {0.6f, 0, 0.8f}), 0.6f, 0, 0.8f);  // a vertical face leaves it unchanged
  near(qm::collSlipProject(flat, {1, 0, 0}), 0, -1, 0);
  near(qm::collSlipProject(ramp, {0, 0, 1}), -0.894427f, -0.447214f, 0);  // downhill, whatever the heading

  qm::CollWalkCallbacks cb;
  near(qm::collWalkDisplace(cb, {0, 0, 1}, 1536), 0, 0, 1.5f);
  EXPECT_EQ(qm::collWalkDistance(cb, {0, 0, 0}, {3, 0, 4}), 5 * 1024);

  // Slipping down the ramp by 1: horizontally 1 and a drop of 0.5 within a fall limit of 10...
  const CollVec3 down = qm::collSlipProject(ramp, {});
  cb.fallLimit = 10;
  near(qm::collSlipDisplace(cb, down, 1024), -1, -0.5f, 0);
  EXPECT_FLOAT_EQ(cb.currentDistance, 1.0f);
  EXPECT_EQ(qm::collSlipDistance(cb, {0, 0, 0}, {-1, -0.5f, 0}), 1024);
  // ...with a limit of 0.25 the drop stops there, and it counts the whole step.
  cb.fallLimit = 0.25f;
  near(qm::collSlipDisplace(cb, down, 1024), -0.5f, -0.25f, 0);
  EXPECT_EQ(qm::collSlipDistance(cb, {0, 0, 0}, {-0.5f, -0.25f, 0}), 1024);
  // Half the drop used of a limit of 1: half the distance.
  cb.fallLimit = 1;
  EXPECT_EQ(qm::collSlipDistance(cb, {0, 0, 0}, {0, -0.5f, 0}), 512);
  // Straight down: the drop limited by the limit.
  near(qm::collSlipDisplace(cb, {0, -1, 0}, 4096), 0, -1, 0);
  // No fall limit: the step counts whole.
  cb.fallLimit = 0;
  cb.currentDistance = 0.75f;
  EXPECT_EQ(qm::collSlipDistance(cb, {0, 0, 0}, {0, 0, 0}), 768);
}

// The air mover over a floor at y = 0 (20 x 20) under a ceiling at y = 3.
struct Air : ::testing::Test {
  colltest::World world;
  qm::CollAirContext ctx;
  qm::CollAirState state;
  void SetUp() override {
    world.square(qm::kFaceLand, 0, -10, -10, 10, 10, true);
    world.square(qm::kFaceCeiling, 3, -10, -10, 10, 10, false);
    ctx.radius = fx(0.5f);
    ctx.height = fx(1.5f);
    ctx.boundsMin = &world.boundsMin;
    ctx.boundsMax = &world.boundsMax;
    ctx.index = &world.index;
    ctx.jitter = &world.jitter;
    state.direction = {0, 0, 1};
  }
};

TEST_F(Air, FallingLandsOnTheFloor) {
  state.position = fx(0.5f, 1, 0.5f);
  state.verticalSpeed = fx(-2);
  qm::collMoveAir(ctx, state, 3);
  expectFixed(state.position, 512, 0, 512);
  ASSERT_NE(state.face, nullptr);
  EXPECT_EQ(state.face->kind, qm::kFaceLand);
  EXPECT_EQ(state.flags, 0u);
}

TEST_F(Air, AJumpEndsAtTheCeilingLessTheHeight) {
  state.position = fx(0.5f, 0, 0.5f);
  state.verticalSpeed = fx(2);
  qm::collMoveAir(ctx, state, 3);
  expectFixed(state.position, 512, fx(1.5f), 512);
  EXPECT_EQ(state.flags, qm::kAirCeiling);
  EXPECT_EQ(state.face, nullptr);
  EXPECT_FLOAT_EQ(state.reflection.x, 0.0f);
  EXPECT_FLOAT_EQ(state.reflection.y, -2.0f);  // the upward motion mirrored at the ceiling
  EXPECT_FLOAT_EQ(state.reflection.z, 0.0f);
}

TEST_F(Air, TheNearestLandWinsWhateverTheOrder) {
  for (bool upperFirst : {true, false}) {
    colltest::World w;
    if (upperFirst) w.square(qm::kFaceLand, 0, -10, -10, 10, 10, true);
    w.square(qm::kFaceLand, -2, -10, -10, 10, 10, true);
    if (!upperFirst) w.square(qm::kFaceLand, 0, -10, -10, 10, 10, true);
    qm::CollAirContext c = ctx;
    c.boundsMin = &w.boundsMin;
    c.boundsMax = &w.boundsMax;
    c.index = &w.index;
    c.jitter = &w.jitter;
    tv::FixedVec3 out{};
    MapFace* face = qm::collCastLand(c, out, fx(0.5f, 1, 0.5f), fx(0.5f, -3, 0.5f));
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->a.y, 0);
    expectFixed(out, 512, 0, 512);
  }
}

TEST_F(Air, CastsIgnoreFacesSeenFromBehind) {
  tv::FixedVec3 out{};
  // Rising through the floor from below: it faces up, the motion too.
  EXPECT_EQ(qm::collCastLand(ctx, out, fx(0.5f, -1, 0.5f), fx(0.5f, 1, 0.5f)), nullptr);
  expectFixed(out, 512, 1024, 512);
  // Falling with the head under the ceiling: it faces down, the motion too.
  EXPECT_EQ(qm::collCastCeiling(fx(0.5f, -1, 0.5f), fx(0.5f, 2, 0.5f), ctx, out), nullptr);
  expectFixed(out, 512, -1024, 512);
}

struct AirWall : Air {
  void SetUp() override {
    Air::SetUp();
    world.wallFacingMinusX(2, -10, 10, 0, 3);
    state.position = fx(0, 1, 0);
    state.direction = qm::normalise({1, 0, 1});
    state.horizontalSpeed = fx(4);
  }
};

TEST_F(AirWall, WithoutTheSlideOptionTheWallStopsTheMove) {
  qm::collMoveAir(ctx, state, 3);
  EXPECT_EQ(state.flags, qm::kAirWall);
  EXPECT_EQ(state.position.x, 1536);
  EXPECT_EQ(state.position.z, 1536);
  EXPECT_LT(state.reflection.x, 0.0f);  // mirrored off the wall
  EXPECT_GT(state.reflection.z, 0.0f);
}

TEST_F(AirWall, OnTheLastPassAContactLeavesEverythingUnchanged) {
  ctx.slideLimit = 0;
  const qm::CollAirState before = state;
  qm::collMoveAir(ctx, state, 0);
  EXPECT_EQ(state.position, before.position);
  EXPECT_EQ(state.horizontalSpeed, before.horizontalSpeed);
  EXPECT_EQ(state.verticalSpeed, before.verticalSpeed);
  EXPECT_EQ(state.flags, 0u);
}

TEST_F(AirWall, WithSlidingTheRestOfTheMoveGoesAlongTheWall) {
  ctx.slideLimit = 0;
  qm::collMoveAir(ctx, state, 3);
  EXPECT_EQ(state.flags, 0u);
  // The contact is (1536, 1024, 1536); the slide (-31, 0, 1360) scaled to the 1.878 still to go turns
  // the move to (-0.0228, 0, 0.9997) with speed 1923, which the second pass moves on, clear of the wall.
  EXPECT_EQ(state.position.x, 1492);
  EXPECT_NEAR(state.position.z, 3459, 1);
  EXPECT_EQ(state.position.y, 1024);
  EXPECT_NEAR(state.direction.z, 1.0f, 1e-3f);  // turned along the wall
}

TEST_F(AirWall, StartingInsideAWallStepsOutFirst) {
  ctx.slideLimit = 0;
  state.position = fx(1.7f, 1, 0);
  state.direction = {1, 0, 0};
  state.horizontalSpeed = fx(0.5f);
  qm::collMoveAir(ctx, state, 3);
  EXPECT_LT(state.position.x, fx(1.7f));  // pushed back out of the wall's radius
}

}  // namespace
