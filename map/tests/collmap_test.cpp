// Object collision maps on a running engine: lifts, doors and platforms built from small written
// models ride, push and carry the test objects over the ramp map.
#include <algorithm>
#include <cmath>

#include "map/object/ObjectCollMap.h"
#include "map/tests/CollMapFixture.h"
#include "map/tests/ObjectFixture.h"
#include "platform/CodePage.h"

namespace maptest {
namespace {

using qm::CollMap;
using qm::MapFace;

constexpr int32_t U = 1024;

class CollMapTest : public ObjectTest {
 protected:
  // The ramp map with the models under object/walker/.
  void startWith(const std::map<std::u16string, std::string>& models) {
    std::map<std::u16string, std::string> files;
    for (const auto& [name, bytes] : models) files[u"object/walker/" + name + u".dgo"] = bytes;
    startMap(files);
  }

  // An object at the position (no snapping) that builds its collision map from the model, enabled
  // unless asked otherwise.
  Object& mesh(const char16_t* model, float x, float y, float z, float rot = 0.0f, bool enable = true) {
    Object& o = object(create(1, x, y, z, nullptr, rot));
    call(o, u"call", u"objectLoadCollMap", model);
    if (enable) call(o, u"call", u"objectSetCollMapEnable", true);
    return o;
  }
  // A walker (the model with a body of radius 0.5 and height 1) or, without a model, a bare object
  // (no body size) at the position, snapped onto the land below when snap is set.
  Object& thing(float x, float y, float z, bool snap, const char16_t* model = u"hero") {
    return object(create(snap ? 3 : 1, x, y, z, model));
  }
  // Once the engine has run a frame the scripts wait in their work: the natives' bodies are called
  // directly from then on.
  void moveMap(Object& o, float vertical, float distance, float degrees, int32_t flags) {
    o.moveMap(vertical, distance, degrees, flags);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) engine->update();
  }
  qm::MapRuntime& map() { return *engine->map; }
  static bool meshFace(const CollMap& m, const MapFace* face) {
    for (const auto& list : m.faces) {
      for (const MapFace* f : list) {
        if (f != nullptr && f == face) return true;
      }
    }
    return false;
  }
};

// The list and slope of single triangles tilted to the borders of the three lists, and straight up
// and down; each triangle is the only face of its list.
TEST_F(CollMapTest, TrianglesGoToTheListOfTheirInclination) {
  // A triangle from (0, 0, 0) along +x, and up by 10 with a run of z/1024 units: its inclination is
  // atan2(10240, z) for a z of fixed units.
  auto tilted = [](int32_t z) {
    const float run = static_cast<float>(z) / 1024.0f;
    return collModel({{"m", {{{0, 0, 0}, {0, 10, run}, {1, 0, 0}}}}});
  };
  struct Case {
    const char16_t* model;
    int32_t slope;
    int list;
  };
  const Case cases[] = {
      {u"s1600", 1600, qm::kFaceLand},    {u"s1601", 1601, qm::kFaceWall}, {u"s1617", 1617, qm::kFaceWall},
      {u"s1618", 1618, qm::kFaceCeiling}, {u"up", 0, qm::kFaceLand},       {u"down", 3217, qm::kFaceCeiling},
  };
  startWith({{u"s1600", tilted(85)},
             {u"s1601", tilted(75)},
             {u"s1617", tilted(-85)},
             {u"s1618", tilted(-95)},
             {u"up", collModel({{"m", {floorSquare(0, 0, 1, 1, 0)[0]}}})},
             {u"down", collModel({{"m", {ceilingSquare(0, 0, 1, 1, 0)[0]}}})}});
  if (HasFatalFailure()) return;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model, c.model + std::char_traits<char16_t>::length(c.model)));
    Object& o = mesh(c.model, 2.0f, 1.0f, 2.0f, 0.0f, false);
    ASSERT_NE(o.collMap, nullptr);
    for (int list = 0; list < 3; ++list) {
      MapFace* f = o.collMap->faces[list][0];
      if (list != c.list) {
        EXPECT_EQ(f, nullptr) << list;
        continue;
      }
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->kind, c.list);
      EXPECT_EQ(f->slope, c.slope);
    }
  }
}

// Corners are rounded to fixed units, turned by the heading and placed at the position; the three
// lists take three new group numbers; the bounds are the corners' widened by 5.
TEST_F(CollMapTest, BuildingTurnsTheCornersAndTakesNewGroups) {
  startWith({{u"lift", liftModel()}});
  if (HasFatalFailure()) return;
  const uint32_t groups = map().groupOffset();
  const uint32_t landBefore = map().faceCount(qm::kFaceLand);
  Object& o = mesh(u"lift", 2.0f, 1.0f, 2.0f, 90.0f, false);
  ASSERT_NE(o.collMap, nullptr);
  const CollMap& m = *o.collMap;
  EXPECT_EQ(map().groupOffset(), groups + 3);
  EXPECT_EQ(map().faceCount(qm::kFaceLand), landBefore + 2);
  EXPECT_EQ(m.flags, 0u);
  EXPECT_EQ(m.position, (tv::FixedVec3{2 * U, U, 2 * U}));
  const MapFace& land = *m.faces[qm::kFaceLand][0];
  EXPECT_EQ(land.group, static_cast<int32_t>(groups));
  EXPECT_EQ(m.faces[qm::kFaceCeiling][0]->group, static_cast<int32_t>(groups + 2));
  EXPECT_EQ(land.slope, 0);
  // (-0.5, 0, -0.5) turned a quarter turn: x' = x cos + z sin, z' = z cos - x sin.
  EXPECT_EQ(m.localCorners[qm::kFaceLand][0][0], (tv::FixedVec3{-512, 0, 512}));
  EXPECT_EQ(land.a, (tv::FixedVec3{2 * U - 512, U, 2 * U + 512}));
  EXPECT_EQ(m.boundsMin, (tv::FixedVec3{2 * U - 517, U - 128 - 5, 2 * U - 517}));
  EXPECT_EQ(m.boundsMax, (tv::FixedVec3{2 * U + 517, U + 5, 2 * U + 517}));
  // Disabled: the map does not see the faces yet.
  EXPECT_EQ(land.flags & qm::kFaceInIndex, 0u);
}

TEST_F(CollMapTest, MaterialNamesPickTheAttributeIgnoringCase) {
  // The map's names are kept lower-cased: "ground", "ｒｏｃｋ" (full width) and "stone" twice.
  mapwriter::Piece piece = rampPiece();
  piece.attributes = {{u"ground", 0, {0}}, {u"ＲＯＣＫ", 0, {}}, {u"Stone", 0, {}}, {u"stone", 0, {}}};
  const std::vector<CollTri> floor = floorSquare(0, 0, 1, 1, 0);
  startMap({{u"map/field/field.caym", piece.bytes()},
            {u"object/walker/named.dgo", collModel({{"GrOuNd", {floor[0]}},
                                                    {"grounds", {floor[1]}},
                                                    {platform::utf16ToMultiByte(u"ＲＯＣＫ"), {floor[0]}},
                                                    {"rock", {floor[1]}},
                                                    {"STONE", {floor[0]}}})}});
  if (HasFatalFailure()) return;
  Object& o = mesh(u"named", 2.0f, 1.0f, 2.0f, 0.0f, false);
  ASSERT_NE(o.collMap, nullptr);
  MapFace* const* land = o.collMap->faces[qm::kFaceLand];
  const qm::MapAttribute* attributes = map().attributes();
  ASSERT_NE(land[4], nullptr);
  EXPECT_EQ(land[0]->attribute, &attributes[0]);
  EXPECT_EQ(land[1]->attribute, nullptr);
  EXPECT_EQ(land[2]->attribute, &attributes[1]);
  EXPECT_EQ(land[3]->attribute, nullptr);         // full-width letters fold to full-width only
  EXPECT_EQ(land[4]->attribute, &attributes[3]);  // the last of equal names
}

// More than 16 land triangles: the first 16 are the mesh's, the rest still use spare entries; once
// the spares are gone further triangles are dropped and a later mesh gets no faces.
TEST_F(CollMapTest, SpareFacesRunOut) {
  std::vector<CollTri> many;
  for (int i = 0; i < 90; ++i) {
    for (const CollTri& t : floorSquare(0.0f, 0.0f, 0.5f, 0.5f, 0.01f * static_cast<float>(i)))
      many.push_back(t);
  }
  startWith({{u"many", collModel({{"m", many}})}, {u"lift", liftModel()}});
  if (HasFatalFailure()) return;
  const uint32_t capacity = map().faceCapacity(qm::kFaceLand);
  const uint32_t before = map().faceCount(qm::kFaceLand);
  ASSERT_EQ(capacity - before, qm::MapRuntime::kSpareFaces);
  Object& first = mesh(u"many", 2.0f, 1.0f, 2.0f);
  ASSERT_NE(first.collMap, nullptr);
  EXPECT_NE(first.collMap->faces[qm::kFaceLand][15], nullptr);
  EXPECT_EQ(first.collMap->faces[qm::kFaceLand][16], nullptr);
  EXPECT_EQ(map().faceCount(qm::kFaceLand), before + 180);
  Object& second = mesh(u"many", 2.0f, 1.0f, 2.0f);
  EXPECT_EQ(map().faceCount(qm::kFaceLand), capacity);
  ASSERT_NE(second.collMap, nullptr);
  EXPECT_NE(second.collMap->faces[qm::kFaceLand][15], nullptr);
  // No spare land face is left for the lift's floor; its ceiling still gets one.
  Object& third = mesh(u"lift", 2.0f, 1.0f, 2.0f);
  ASSERT_NE(third.collMap, nullptr);
  EXPECT_EQ(third.collMap->faces[qm::kFaceLand][0], nullptr);
  EXPECT_NE(third.collMap->faces[qm::kFaceCeiling][0], nullptr);
  frames(2);
}

// Models that give nothing usable: no file, no triangles, a bare index remainder, collinear and
// non-finite corners. None of them breaks the map or a walker on it.
TEST_F(CollMapTest, BadModelDataGivesAnEmptyOrNoMesh) {
  modelwriter::Model odd = collModelOf({{"m", floorSquare(0, 0, 1, 1, 0)}});
  odd.parts.at(0).materials.at(0).indices.resize(5);  // one triangle and two stray indices
  odd.parts.at(0).materials.at(0).primitiveCount = 1;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  startWith({{u"empty", collModel({})},
             {u"odd", odd.masked()},
             {u"line", collModel({{"m", {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}}})},
             {u"wild", collModel({{"m", {{{inf, 0, 0}, {0, nan, 1e30f}, {-1e30f, 0, 0}}}}})}});
  if (HasFatalFailure()) return;
  Object& missing = mesh(u"nothing", 2.0f, 1.0f, 2.0f);
  EXPECT_EQ(missing.collMap, nullptr);
  EXPECT_EQ(missing.moveMode, Object::kMoveNone);
  Object& empty = mesh(u"empty", 2.0f, 1.0f, 2.0f);
  ASSERT_NE(empty.collMap, nullptr);
  EXPECT_EQ(empty.collMap->faces[0][0], nullptr);
  EXPECT_EQ(empty.collMap->boundsMin, (tv::FixedVec3{-5, -5, -5}));
  Object& odd3 = mesh(u"odd", 2.0f, 1.0f, 2.0f);
  ASSERT_NE(odd3.collMap, nullptr);
  EXPECT_NE(odd3.collMap->faces[qm::kFaceLand][0], nullptr);
  EXPECT_EQ(odd3.collMap->faces[qm::kFaceLand][1], nullptr);
  Object& line = mesh(u"line", 2.0f, 1.0f, 2.0f);
  ASSERT_NE(line.collMap, nullptr);
  Object& wild = mesh(u"wild", 2.0f, 1.0f, 2.0f);
  ASSERT_NE(wild.collMap, nullptr);
  for (Object* o : {&empty, &odd3, &line, &wild}) moveMap(*o, 0.5f, 0.5f, 45.0f, 1);
  Object& walker = thing(2.0f, 0.0f, 1.0f, true);
  call(walker, u"call", u"objectMoveLand", 0.25f, 0.0f);
  // Objects without a collision map ignore the enable.
  call(walker, u"call", u"objectSetCollMapEnable", true);
  frames(20);
  EXPECT_NE(walker.land, nullptr);
  EXPECT_GT(walker.position.z, 4 * U);
}

// Enabling puts the faces in the map, where objects can stand on them; disabling takes the riders
// off; a disabled mesh moves nothing and reports its position.
TEST_F(CollMapTest, EnableAndDisable) {
  startWith({{u"lift", liftModel()}});
  if (HasFatalFailure()) return;
  Object& lift = mesh(u"lift", 2.0f, 1.0f, 2.0f, 0.0f, false);
  ASSERT_NE(lift.collMap, nullptr);
  // Disabled: a walker placed above it lands on the ground.
  Object& rider = thing(2.0f, 1.5f, 2.0f, true);
  EXPECT_EQ(rider.position.y, 0);
  call(lift, u"call", u"objectSetCollMapEnable", true);
  EXPECT_EQ(lift.collMap->flags & 1u, 1u);
  EXPECT_NE(lift.collMap->faces[0][0]->flags & qm::kFaceInIndex, 0u);
  call(rider, u"call", u"setPosLand", 2.0f, 1.5f, 2.0f);
  EXPECT_EQ(rider.position.y, U);
  EXPECT_TRUE(meshFace(*lift.collMap, rider.land));
  // Enabling twice changes nothing.
  call(lift, u"call", u"objectSetCollMapEnable", true);
  EXPECT_TRUE(meshFace(*lift.collMap, rider.land));

  call(lift, u"call", u"objectSetCollMapEnable", false);
  EXPECT_EQ(rider.land, nullptr);
  EXPECT_EQ(rider.position.y, U);
  EXPECT_EQ(lift.collMap->faces[0][0]->flags & qm::kFaceInIndex, 0u);
  EXPECT_EQ(lift.collMap->faces[0][0]->objects.count, 0u);

  // Disabled, a map move leaves the mesh and the rider where they are.
  moveMap(lift, 0.5f, 0.5f, 0.0f, 0);
  frames(3);
  EXPECT_EQ(lift.position, (tv::FixedVec3{2 * U, U, 2 * U}));
  EXPECT_EQ(lift.collMap->position, lift.position);
  EXPECT_EQ(rider.position.y, U);
  // Only the ground's event under the lift.
  EXPECT_EQ(lift.moveResult, Object::kResultEvent);
}

// A rising lift picks up an object within its rise (50 above its floor for a rise of 100) and
// leaves one farther up (200 above) until the floor reaches it.
TEST_F(CollMapTest, ARisingLiftCarriesWhatItReaches) {
  startWith({{u"lift", liftModel()}});
  if (HasFatalFailure()) return;
  Object& lift = mesh(u"lift", 2.0f, 1.0f, 2.0f);
  Object& near = thing(1.75f, static_cast<float>(U + 50) / U, 2.0f, false, nullptr);
  Object& far = thing(2.25f, static_cast<float>(U + 200) / U, 2.0f, false, nullptr);
  frames(1);  // the bodies enter the index
  ASSERT_EQ(near.land, nullptr);
  moveMap(lift, 100.0f / U, 0.0f, 0.0f, 0);
  frames(1);
  EXPECT_EQ(lift.position.y, U + 100);
  EXPECT_EQ(near.position.y, U + 100);
  EXPECT_TRUE(meshFace(*lift.collMap, near.land));
  EXPECT_EQ(far.position.y, U + 200);
  EXPECT_EQ(far.land, nullptr);
  frames(1);
  EXPECT_EQ(near.position.y, U + 200);
  EXPECT_EQ(far.position.y, U + 200);
  EXPECT_TRUE(meshFace(*lift.collMap, far.land));
  frames(5);
  EXPECT_EQ(near.position.y, U + 700);
  EXPECT_EQ(far.position.y, U + 700);
  // The lift stands on no face; the face under it is its own floor.
  EXPECT_EQ(lift.land, nullptr);
  EXPECT_EQ(lift.body.link.mask, 0u);

  // Going down again, the riders come along.
  moveMap(lift, -0.25f, 0.0f, 0.0f, 0);
  frames(2);
  EXPECT_EQ(lift.position.y, U + 700 - 512);
  EXPECT_EQ(near.position.y, U + 700 - 512);
  EXPECT_TRUE(meshFace(*lift.collMap, near.land));
}

// A descending lift stops 3 units above the head of an object standing below it, and pushes an
// object in the air down, at most to 3 units above the land.
TEST_F(CollMapTest, ADescendingLiftStopsAboveHeadsAndPushesWhatFlies) {
  startWith({{u"lift", liftModel()}});
  if (HasFatalFailure()) return;
  Object& lift = mesh(u"lift", 2.0f, 2.0f, 2.0f);
  Object& standing = thing(1.75f, 0.0f, 2.0f, true);
  Object& flying = thing(2.25f, 1.75f, 2.0f, false, nullptr);
  frames(1);
  ASSERT_NE(standing.land, nullptr);
  ASSERT_EQ(standing.body.top, U);
  moveMap(lift, -0.5f, 0.0f, 0.0f, 0);
  frames(1);
  // The flying object's top was 125 below the underside: it goes down by the rest of the move.
  EXPECT_EQ(lift.position.y, 2 * U - 512);
  EXPECT_EQ(flying.position.y, 1792 - 387);
  EXPECT_EQ(flying.land, nullptr);
  frames(1);
  // The standing object's head stops the lift; the flying one is pushed along.
  EXPECT_EQ(lift.position.y - 128, U + 3);
  EXPECT_EQ(flying.position.y, U);
  EXPECT_EQ(standing.position.y, 0);
  frames(3);
  EXPECT_EQ(lift.position.y - 128, U + 3);

  // Without the one standing below, the flying one is pushed down to 3 above the ground.
  standing.requestExitFromScript();
  standing.releaseRef();  // held no longer: freed at the end of the next update
  frames(10);
  EXPECT_EQ(flying.position.y, 3);
  EXPECT_EQ(lift.position.y - 128, 6);
}

// With flag bit 1 the lift stops on a flying object instead of pushing it.
TEST_F(CollMapTest, ADescendingLiftCanStopOnWhatFlies) {
  startWith({{u"lift", liftModel()}});
  if (HasFatalFailure()) return;
  Object& lift = mesh(u"lift", 2.0f, 2.0f, 2.0f);
  Object& flying = thing(2.25f, 1.0f, 2.0f, false, nullptr);
  frames(1);
  moveMap(lift, -0.5f, 0.0f, 0.0f, 2);
  frames(4);
  EXPECT_EQ(flying.position.y, U);
  EXPECT_EQ(lift.position.y - 128, U + 3);
}

// A door sliding sideways pushes a flying walker ahead of it until a wall of the map holds the walker;
// then the door stops too. With flag bit 2 it stops at the walker at once; with bit 3 it goes on.
// Three narrow doors side by side, one per case.
TEST_F(CollMapTest, ASlidingDoorPushesUntilAWallHolds) {
  startWith({{u"door", collModel({{"door", wallFacingZ(-0.4f, 0.4f, 0.0f, 2.0f, 0.0f)}})}});
  if (HasFatalFailure()) return;
  struct Case {
    float x;
    int32_t flags;
    float walkerZ;  // where the walker ends
    float doorZ;    // where the door ends
  };
  const Case cases[] = {
      {0.75f, 0, 7.5f, 7.0f},  // the map's wall at z = 8 holds the walker
      {2.0f, 4, 6.0f, 5.5f},   // not pushed: the door stops at it
      {3.25f, 8, 7.5f, 9.0f},  // the door goes the whole way, through the walker held by the wall
  };
  Object* doors[3];
  Object* walkers[3];
  for (int i = 0; i < 3; ++i) {
    doors[i] = &mesh(u"door", cases[i].x, 1.0f, 4.0f);
    walkers[i] = &thing(cases[i].x, 2.0f, 6.0f, false);
  }
  frames(1);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(walkers[i]->body.radius, 512);
    moveMap(*doors[i], 0.0f, 0.25f, 0.0f, cases[i].flags);
  }
  frames(20);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].flags);
    EXPECT_NEAR(walkers[i]->position.z / 1024.0f, cases[i].walkerZ, 0.1f);
    EXPECT_NEAR(doors[i]->position.z / 1024.0f, cases[i].doorZ, 0.1f);
    EXPECT_EQ(walkers[i]->land, nullptr);
    EXPECT_EQ(walkers[i]->position.x, tv::toFixed(cases[i].x));
  }
}

// A platform moving sideways carries the walker standing on it; the map's wall stops the walker (it
// keeps its place once its sweep meets the wall) while the platform slides on under it, until the
// walker is off the platform's edge.
TEST_F(CollMapTest, APlatformCarriesItsRiderSideways) {
  startWith({{u"lift", liftModel()}});
  if (HasFatalFailure()) return;
  Object& platform = mesh(u"lift", 2.0f, 2.0f, 6.0f);
  Object& rider = thing(2.0f, 3.0f, 6.0f, true);
  ASSERT_TRUE(meshFace(*platform.collMap, rider.land));
  moveMap(platform, 0.0f, 0.25f, 0.0f, 0);
  frames(4);
  EXPECT_EQ(platform.position.z, 7 * U);
  EXPECT_EQ(rider.position.z, 7 * U);
  EXPECT_EQ(rider.position.y, 2 * U);
  EXPECT_TRUE(meshFace(*platform.collMap, rider.land));
  frames(2);
  EXPECT_EQ(rider.position.z, 7 * U + 256);
  EXPECT_TRUE(meshFace(*platform.collMap, rider.land));
  frames(2);
  EXPECT_EQ(platform.position.z, 8 * U);
  EXPECT_EQ(rider.position.z, 7 * U + 256);
  EXPECT_EQ(rider.position.y, 2 * U);
  EXPECT_EQ(rider.land, nullptr);
}

// Turning the riders: a quarter turn about the platform's centre takes a rider half a unit to the
// side half a unit back (x' = x cos a + z sin a, z' = z cos a - x sin a), still on the platform.
TEST_F(CollMapTest, TurningCarriesRidersRoundThePivot) {
  startWith({{u"lift", liftModel()}});
  if (HasFatalFailure()) return;
  Object& platform = mesh(u"lift", 2.0f, 1.0f, 2.0f);
  Object& rider = thing(2.25f, 1.5f, 2.0f, true, nullptr);
  ASSERT_TRUE(meshFace(*platform.collMap, rider.land));
  call(platform, u"call", u"objectRotateMapLand", 90.0f, ScriptObject::null(vm()));
  frames(1);
  EXPECT_NEAR(rider.position.x, 2 * U, 2);
  EXPECT_NEAR(rider.position.z, 2 * U - 256, 2);
  EXPECT_EQ(rider.position.y, U);
  EXPECT_TRUE(meshFace(*platform.collMap, rider.land));
  // About a pivot half a unit along +x the rider turns round that point.
  platform.mapPivot = {256, 0, 0};
  frames(1);
  EXPECT_NEAR(rider.position.x, 2 * U, 3);
  EXPECT_NEAR(rider.position.z, 2 * U - 256 + 512, 3);
}

// Enabled at ground level beside the flat land, the mesh's floor is joined to the land edge to edge
// and corner to corner, so walkers cross onto it; disabling takes every link back.
TEST_F(CollMapTest, JoinAndSeparate) {
  // A triangle with the edge (4, 0, 4) - (4, 0, 0) of the land's second face, as seen from (3, 0, 2).
  startWith({{u"wedge", collModel({{"m", {{{1, 0, 2}, {1, 0, -2}, {0, 0, 0}}}}})}});
  if (HasFatalFailure()) return;
  Object& wedge = mesh(u"wedge", 3.0f, 0.0f, 2.0f);
  ASSERT_NE(wedge.collMap, nullptr);
  MapFace* p = wedge.collMap->faces[qm::kFaceLand][0];
  ASSERT_NE(p, nullptr);
  MapFace* faces = map().faces(qm::kFaceLand);
  MapFace& first = faces[0];   // (0, 0, 0) (0, 0, 4) (4, 0, 0)
  MapFace& second = faces[1];  // (0, 0, 4) (4, 0, 4) (4, 0, 0)
  EXPECT_EQ(second.neighbour[1], p);
  EXPECT_EQ(p->neighbour[0], &second);
  // Corner (4, 0, 0) is C of the first face and B of the wedge; (4, 0, 4) is B of the second.
  EXPECT_NE(std::find(std::begin(first.fan[2]), std::end(first.fan[2]), p), std::end(first.fan[2]));
  EXPECT_NE(std::find(std::begin(p->fan[1]), std::end(p->fan[1]), &first), std::end(p->fan[1]));
  EXPECT_NE(std::find(std::begin(second.fan[1]), std::end(second.fan[1]), p), std::end(second.fan[1]));

  call(wedge, u"call", u"objectSetCollMapEnable", false);
  EXPECT_EQ(second.neighbour[1], nullptr);
  for (const MapFace* f : {&first, &second}) {
    for (const auto& fan : f->fan) EXPECT_EQ(std::find(std::begin(fan), std::end(fan), p), std::end(fan));
  }
  for (const MapFace* n : p->neighbour) EXPECT_EQ(n, nullptr);
  EXPECT_EQ(p->fan[1][0], nullptr);

  // Joined again with flag bit 0 around every move: the links follow the mesh's new place, so a
  // mesh moved away is no longer anyone's neighbour.
  call(wedge, u"call", u"objectSetCollMapEnable", true);
  EXPECT_EQ(second.neighbour[1], p);
  moveMap(wedge, 0.0f, 0.5f, 90.0f, 1);
  frames(1);
  EXPECT_EQ(second.neighbour[1], nullptr);
}

// The map mode of an object: objectMoveMap sets it without any test, an object without a collision
// map does not move in it, and objects with collision maps update and draw first.
TEST_F(CollMapTest, TheMapModeMovesOnlyAnObjectWithACollisionMap) {
  startWith({{u"lift", liftModel()}});
  if (HasFatalFailure()) return;
  Object& plain = thing(2.0f, 0.0f, 1.0f, true);
  Object& lift = mesh(u"lift", 3.0f, 1.0f, 3.0f);
  // The newest object with a collision map updates and draws first.
  EXPECT_EQ(velListGetFirst(&engine->objects->live), &lift);
  EXPECT_EQ(lift.moveMode, Object::kMoveNone);
  moveMap(plain, 0.0f, 0.0f, 0.0f, 0);
  EXPECT_EQ(plain.moveMode, Object::kMoveMap);
  moveMap(plain, 1.0f, 1.0f, 30.0f, 15);
  EXPECT_EQ(plain.moveA, U);
  EXPECT_EQ(plain.moveSpeed, U);
  EXPECT_EQ(plain.moveHeading, 536);
  EXPECT_EQ(plain.mapOption, 15);
  const tv::FixedVec3 before = plain.position;
  frames(2);
  EXPECT_EQ(plain.position, before);
  EXPECT_NE(plain.land, nullptr);

  // Moved along heading 90 degrees: +x.
  moveMap(lift, 0.0f, 0.125f, 90.0f, 0);
  frames(2);
  EXPECT_EQ(lift.position, (tv::FixedVec3{3 * U + 256, U, 3 * U}));
  EXPECT_EQ(lift.collMap->position, lift.position);
  EXPECT_EQ(lift.collMap->faces[0][0]->a.x, 3 * U + 256 - 512);
  // The ground query finds the lift's own floor under it.
  EXPECT_TRUE(meshFace(*lift.collMap, lift.under));
  // Placing the object moves its mesh without carrying anything.
  lift.place({U, 2 * U, U});
  EXPECT_EQ(lift.collMap->position, (tv::FixedVec3{U, 2 * U, U}));
  EXPECT_EQ(lift.collMap->faces[0][0]->a, (tv::FixedVec3{U - 512, 2 * U, U - 512}));
  EXPECT_NE(lift.collMap->faces[0][0]->flags & qm::kFaceInIndex, 0u);
}

// A second merge would free the faces a mesh holds: it is refused while any object has a collision
// map, and allowed again once that object is gone (its record with it).
TEST_F(CollMapTest, ASecondMergeWaitsForTheMeshesToGo) {
  startWith({{u"lift", liftModel()}});
  if (HasFatalFailure()) return;
  Object& lift = mesh(u"lift", 2.0f, 1.0f, 2.0f);
  MapFace* floor = lift.collMap->faces[qm::kFaceLand][0];
  const uint32_t faces = map().faceCount(qm::kFaceLand);
  EXPECT_EQ(map().collMapCount(), 1u);
  EXPECT_THROW(call(*engine->map, u"call", u"mapSetupData"), LExceptGame);
  EXPECT_EQ(map().faceCount(qm::kFaceLand), faces);
  EXPECT_EQ(lift.collMap->faces[qm::kFaceLand][0], floor);
  EXPECT_NE(floor->flags & qm::kFaceInIndex, 0u);

  lift.requestExitFromScript();
  lift.releaseRef();
  frames(1);
  EXPECT_EQ(map().collMapCount(), 0u);
  EXPECT_EQ(floor->flags & qm::kFaceInIndex, 0u);
  map().setupData();
  EXPECT_EQ(map().faceCount(qm::kFaceLand), faces - 2);
}

}  // namespace
}  // namespace maptest
