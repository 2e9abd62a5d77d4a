// Map objects on a running engine: objects made by objectCreate walk a ramp up to a wall, fly and
// land, leave through the exit and reference states, and their natives answer through compiled
// scripts.
#include <cmath>
#include <vector>

#include "map/tests/ObjectFixture.h"
#include "render3d/device/tests/BmpFixture.h"

namespace maptest {
namespace {

TEST_F(ObjectTest, AWalkerClimbsTheRampAndStopsAtTheWall) {
  startMap();
  const int32_t id = create(3, 2.0f, 0.5f, 1.0f, u"hero");
  ASSERT_NE(id, 0);
  Object& o = object(id);
  // Snapped onto the flat land; the body takes its size from the model at the first update.
  EXPECT_NE(o.land, nullptr);
  EXPECT_EQ(o.position.y, 0);
  EXPECT_EQ(o.exitState, Object::kLive);
  EXPECT_EQ(o.refCount, 1);
  EXPECT_EQ(o.moveDir[2], 1.0f);

  call(o, u"call", u"objectMoveLand", 0.25f, 0.0f);
  engine->update();
  // From here on the scripts are suspended in their work: the natives' bodies are called directly.
  EXPECT_EQ(o.body.radius, 512);
  EXPECT_EQ(o.body.top, 1024);
  EXPECT_EQ(o.body.bottom, 0);
  EXPECT_EQ(o.body.link.mask, qm::kBodyOnLandMask);
  EXPECT_EQ(o.position.z, 1024 + 256);
  EXPECT_EQ(o.underLandGroup(), 1);
  // The ground's attribute has an enabled event.
  EXPECT_EQ(o.moveResult & Object::kResultEvent, Object::kResultEvent);

  for (int i = 0; i < 40; ++i) engine->update();
  float p[3];
  o.getPos(p);
  EXPECT_NEAR(p[2], 7.5f, 0.15f);  // the wall less the body's radius
  EXPECT_NEAR(p[1], p[2] / 4.0f - 1.0f, 0.05f);
  EXPECT_EQ(o.underLandGroup(), 2);
  EXPECT_NE(o.land, nullptr);
  EXPECT_NE(o.moveResult & Object::kResultStopped, 0u);
  EXPECT_EQ(frames(o), 41);
}

TEST_F(ObjectTest, AnObjectFliesUpThroughTheAirAndLandsAgain) {
  startMap();
  Object& o = object(create(3, 2.0f, 0.0f, 2.0f, u"hero"));
  engine->update();
  ASSERT_NE(o.land, nullptr);

  // keepLand reaches the first air move only.
  o.moveAir(0.5f, 0.0f, 0.0f, true);
  EXPECT_NE(o.flags & Object::kAirKeepLand, 0u);
  engine->update();
  EXPECT_EQ(o.flags & Object::kAirKeepLand, 0u);
  EXPECT_NE(o.flags & Object::kPushOutPending, 0u);
  EXPECT_EQ(o.land, nullptr);
  EXPECT_EQ(o.position.y, 512);
  EXPECT_EQ(o.body.link.mask, qm::kBodyInAirMask);
  // The face below still names the group while the object is in the air.
  EXPECT_EQ(o.underLandGroup(), 1);
  EXPECT_EQ(o.ground, 0);
  engine->update();
  EXPECT_EQ(o.position.y, 1024);

  o.moveAir(-0.75f, 0.0f, 0.0f, false);
  engine->update();
  engine->update();
  EXPECT_NE(o.land, nullptr);
  EXPECT_EQ(o.position.y, 0);
  o.moveNone();
  engine->update();
  // Nothing to push away from: the pending push-out ends.
  EXPECT_EQ(o.flags & Object::kPushOutPending, 0u);
}

// Each row: creation flag, whether the script ends the object at once, whether the creator lets go
// of its reference afterwards; then the id returned, the state after the exit, whether it is still
// updated, and whether it is gone after the next update.
struct ExitCase {
  int32_t flag;
  bool release;
  bool returnsId;
  int32_t heldState;
  bool gone;
};

TEST_F(ObjectTest, ExitAndReferenceStates) {
  startMap();
  const ExitCase cases[] = {
      {1, false, true, Object::kHeld, false},  // referenced: held until released
      {1, true, true, Object::kHeld, true},    // released: dead, freed at the next update
      {0, false, false, Object::kDead, true},  // no handle: dead at once
  };
  // A live bystander keeps being updated.
  Object& bystander = object(create(1, 3.0f, 0.0f, 3.0f));
  Object* objects[3];
  int32_t baseIds[3];
  for (int i = 0; i < 3; ++i) {
    const ExitCase& c = cases[i];
    SCOPED_TRACE(i);
    const uint32_t before = engine->objects->live.count;
    const int32_t id = create(c.flag, 1.0f, 0.0f, 1.0f);
    EXPECT_EQ(id != 0, c.returnsId);
    ASSERT_EQ(engine->objects->live.count, before + 1);
    objects[i] = static_cast<Object*>(velListGetLast(&engine->objects->live));
    baseIds[i] = objects[i]->baseId;
    call(*objects[i], u"call", u"objectRequestExit");
    EXPECT_EQ(objects[i]->exitState, c.heldState);
    EXPECT_EQ(intOf(call(engine->mainContext, u"call", u"baseGetStatus", baseIds[i])), c.heldState);
    // A second request changes nothing.
    call(*objects[i], u"call", u"objectRequestExit");
    EXPECT_EQ(objects[i]->exitState, c.heldState);
  }
  // An object that ends itself in its init never runs its work.
  Object& early = object(create(1, 1.0f, 0.0f, 1.0f, nullptr, 0.0f, nullptr, true));
  EXPECT_EQ(early.exitState, Object::kHeld);
  EXPECT_EQ(engine->objects->held.count, 3u);
  EXPECT_EQ(engine->objects->dead.count, 1u);

  engine->update();
  EXPECT_EQ(frames(bystander), 1);
  EXPECT_EQ(engine->findContext(baseIds[2]), nullptr);  // freed at the end of the update
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(frames(*objects[i]), 0);  // held objects are not updated
    if (cases[i].release) objects[i]->releaseRef();
  }
  engine->update();
  EXPECT_EQ(frames(bystander), 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(engine->findContext(baseIds[i]) == nullptr, cases[i].gone) << i;
  // The last reference lets the held one go; a further release at 0 is ignored.
  objects[0]->releaseRef();
  EXPECT_EQ(objects[0]->exitState, Object::kDead);
  objects[0]->releaseRef();
  EXPECT_EQ(objects[0]->refCount, 0);
  engine->update();
  EXPECT_EQ(engine->findContext(baseIds[0]), nullptr);
  EXPECT_EQ(engine->objects->live.count, 1u);
}

TEST_F(ObjectTest, NativesAnswerThroughTheObjectsScript) {
  startMap();
  // "posrot" replaces "pos" and "rot": 1 2 3 and 90 degrees (apart by spaces, a tab, ideographic spaces).
  Object& o = object(create(1, 3.0f, 3.0f, 3.0f, nullptr, 45.0f, u" 1 2\t3\u3000\u300090"));
  EXPECT_EQ(o.position, (tv::FixedVec3{1024, 2048, 3072}));
  EXPECT_EQ(o.heading, 1608);
  EXPECT_EQ(o.land, nullptr);  // not on the land's surface: placed without snapping

  struct Row {
    const char16_t* setter;
    float value;
    const char16_t* getter;
    float expected;
  };
  const Row rows[] = {
      {u"objectSetRot", -90.0f, u"objectGetRot", 4826 * 0.05595291f},
      {u"objectSetRot", 360.0f, u"objectGetRot", 6434 * 0.05595291f},
      {u"objectSetRot", 0.0f, u"objectGetRot", 0.0f},
  };
  for (const Row& row : rows) {
    call(o, u"call", row.setter, row.value);
    EXPECT_FLOAT_EQ(floatOf(call(o, u"call", row.getter)), row.expected);
  }
  call(o, u"call", u"objectSetRot", -90.0f);
  EXPECT_EQ(o.heading, 4826);
  EXPECT_FLOAT_EQ(o.rotation[1], std::sin(-1608.0f / 2048.0f));

  // Movement setters: the mode each leaves.
  struct MoveRow {
    const char16_t* native;
    float a, b;
    int32_t mode;
  };
  const MoveRow moves[] = {
      {u"objectMoveLand", 0.5f, 10.0f, Object::kMoveLand},
      {u"objectMoveLand", 0.0004f, 10.0f, Object::kMoveNone},
      {u"objectMoveLand", -1.0f, 0.0f, Object::kMoveNone},
  };
  for (const MoveRow& m : moves) {
    call(o, u"call", m.native, m.a, m.b);
    EXPECT_EQ(o.moveMode, m.mode) << utf8(m.native) << " " << m.a;
  }
  call(o, u"call", u"objectMoveAir", 0.0f, 0.0f, 0.0f, true);
  EXPECT_EQ(o.moveMode, Object::kMoveNone);
  EXPECT_EQ(o.flags & Object::kAirKeepLand, 0u);  // left unchanged
  call(o, u"call", u"objectMoveMap", 1.0f, 2.0f, 90.0f, 5);
  EXPECT_EQ(o.moveMode, Object::kMoveMap);
  EXPECT_EQ(o.moveA, 1024);
  EXPECT_EQ(o.moveSpeed, 2048);
  EXPECT_EQ(o.moveHeading, 1608);
  EXPECT_EQ(o.mapOption, 5);
  call(o, u"call", u"objectRotateMapLand", 90.0f, ScriptObject::null(vm()));
  EXPECT_EQ(o.mapTurn, 1608);

  // Snapping: the land below; a point off the map keeps its position on no face.
  call(o, u"call", u"setPosLand", 2.0f, 3.0f, 6.0f);
  EXPECT_NE(o.land, nullptr);
  EXPECT_EQ(o.position.y, 512);
  EXPECT_EQ(intOf(call(o, u"call", u"objectGetUnderLandGroup")), 2);
  call(o, u"call", u"setPosLand", 20.0f, 3.0f, 6.0f);
  EXPECT_EQ(o.land, nullptr);
  EXPECT_EQ(o.position, (tv::FixedVec3{20480, 3072, 6144}));
  EXPECT_EQ(intOf(call(o, u"call", u"objectGetUnderLandGroup")), -1);
  EXPECT_EQ(call(o, u"call", u"objectGetMapEvent", 0).getType(), OT_NULL);
  call(o, u"call", u"setPos", 1.0f, 0.0f, 1.0f);
  EXPECT_NE(o.land, nullptr);  // exactly on the surface
  ScriptObject event = call(o, u"call", u"objectGetMapEvent", 0);
  EXPECT_EQ(event.getType(), OT_TABLE);

  EXPECT_EQ(stringOf(call(o, u"call", u"objectGetGroup")), u"walker");
  EXPECT_EQ(stringOf(call(o, u"call", u"objectGetName")), u"walker");
  EXPECT_EQ(intOf(call(o, u"call", u"objectGetBaseId")), o.baseId);
  EXPECT_EQ(intOf(global(o, u"initId")), o.baseId);
  EXPECT_EQ(call(o, u"call", u"objectGetCurrentAnimation").getUserPointer(), nullptr);

  // Damage slots: the mask keeps its low 8 bits; slots other than 0 and 1 are ignored.
  ScriptObject t = ScriptObject::newTable(vm());
  t.setInt(u"mask", 0x1FF);
  t.setInt(u"flag", 1);
  call(o, u"call", u"objectSetCollDamage", 1, t);
  call(o, u"call", u"objectSetCollDamage", 2, t);
  call(o, u"call", u"objectSetCollDamage", -1, t);
  EXPECT_EQ(o.slots[1].mask, 0xFFu);
  EXPECT_EQ(o.slots[1].flag, 1);
  EXPECT_EQ(o.slots[0].mask, 0u);
  EXPECT_EQ(call(o, u"call", u"objectGetDamageNotifies", 0).getType(), OT_NULL);
  EXPECT_EQ(call(o, u"call", u"objectGetDamageNotifies", 7).getType(), OT_NULL);
}

TEST_F(ObjectTest, ModelsAndAnimationsOfAnObject) {
  startMap();
  Object& o = object(create(1, 2.0f, 0.0f, 2.0f, u"hero"));
  ASSERT_EQ(o.geometries.size(), 1u);
  qm::ObjectGeometry& g = *o.geometries[0];
  EXPECT_EQ(g.flags & qm::ObjectGeometry::kBodyGroups, qm::ObjectGeometry::kBodyGroups);
  EXPECT_NE(g.flags & qm::ObjectGeometry::kInUse, 0u);
  ASSERT_NE(o.currentAnimation, nullptr);
  EXPECT_EQ(o.currentAnimation, g.defaultAnimation);
  EXPECT_EQ(call(o, u"call", u"objectGetCurrentAnimation").getUserPointer(), g.defaultAnimation);
  // Names compare exactly: another case finds the default record.
  EXPECT_EQ(call(o, u"animation", u"default").getUserPointer(), g.defaultAnimation);
  EXPECT_EQ(call(o, u"animation", u"DEFAULT").getUserPointer(), g.defaultAnimation);
  const int32_t last = intOf(call(o, u"call", u"objectGetAnimationLastFrame",
                                  ScriptObject::fromUserPointer(vm(), g.defaultAnimation)));
  const int32_t loop = intOf(call(o, u"call", u"objectGetAnimationLoopFrame",
                                  ScriptObject::fromUserPointer(vm(), g.defaultAnimation)));
  EXPECT_LE(loop, last);
  // Handles are checked against the calling object's own records: another object's geometry, a
  // freed or invented pointer is the binding's error.
  Object& other = object(create(1, 1.0f, 0.0f, 1.0f, u"hero"));
  for (void* handle :
       {static_cast<void*>(other.geometries[0].get()), static_cast<void*>(&o), static_cast<void*>(nullptr)}) {
    EXPECT_THROW(call(o, u"call", u"objectGetAnimationDefault", ScriptObject::fromUserPointer(vm(), handle)),
                 LExceptGame);
  }
  EXPECT_THROW(call(o, u"call", u"objectSetCurrentAnimation",
                    ScriptObject::fromUserPointer(vm(), other.geometries[0]->defaultAnimation)),
               LExceptGame);
  EXPECT_EQ(o.currentAnimation, g.defaultAnimation);

  // The current model follows the object.
  o.moveLand(0.5f, 0.0f);
  call(o, u"call", u"objectSetExtendAnimationCount", 2);
  engine->update();
  L3DObjectInstance& instance = *g.instance.instance;
  EXPECT_FLOAT_EQ(instance.transform.position[2], 2.5f);
  EXPECT_FLOAT_EQ(instance.transform.movement[2],
                  instance.transform.position[2] - instance.transform.prevPosition[2]);

  // Extended animations: an index past the count is ignored; the entry sits at the offset turned
  // with the object.
  o.setExtendAnimation(5, g.defaultAnimation);
  EXPECT_EQ(o.extendedAnimations[1].animation, nullptr);
  o.setExtendAnimation(1, g.defaultAnimation);
  EXPECT_EQ(o.extendedAnimations[1].animation, g.defaultAnimation);
  ScriptObject extra = ScriptObject::newTable(vm());
  extra.set(u"pos", scriptNewVec3(vm(), 1.0f, 0.0f, 0.0f));
  o.setExtendAnimationExtra(1, extra);
  o.moveNone();
  o.setHeading(Object::angleOf(90.0f));
  engine->update();
  // Heading 90 degrees turns +x onto -z (row vector times the rotation matrix).
  const float* p = instance.transform.position;
  const float q[4] = {0.0f, std::sin(1608.0f / 2048.0f), 0.0f, std::cos(1608.0f / 2048.0f)};
  LMat r;
  tv::quatToMatrix(q, r);
  EXPECT_NEAR(p[0], 2.0f + r.m[0][0], 1e-5f);
  EXPECT_NEAR(p[2], 2.5f + r.m[0][2], 1e-5f);
  o.setExtendAnimation(1, nullptr);
  EXPECT_EQ(o.extendedAnimations[1].animation, nullptr);
}

TEST_F(ObjectTest, ASecondMergeTakesObjectsOffTheOldFaces) {
  startMap();
  Object& standing = object(create(3, 1.0f, 0.0f, 1.0f));
  Object& flying = object(create(1, 1.0f, 0.5f, 1.0f));
  ASSERT_NE(standing.land, nullptr);
  ASSERT_EQ(flying.land, nullptr);
  ASSERT_NE(flying.under, nullptr);
  // The map's script merges again: the old faces go, and no object keeps pointing at them.
  call(*engine->map, u"call", u"mapSetupData");
  EXPECT_EQ(standing.land, nullptr);
  EXPECT_EQ(standing.under, nullptr);
  EXPECT_EQ(flying.under, nullptr);
  EXPECT_EQ(standing.underLandGroup(), -1);
  // The next frame finds the new faces below.
  engine->update();
  EXPECT_EQ(standing.underLandGroup(), 1);
  EXPECT_EQ(flying.underLandGroup(), 1);
  // Without the collision-move check the body leaves the index.
  standing.flags |= Object::kNoCollMoveCheck;
  engine->update();
  EXPECT_EQ(standing.body.link.cell, nullptr);
  EXPECT_NE(flying.body.link.cell, nullptr);
}

// World point v through a 3 x 4 transform in an LMat's rows.
std::array<float, 3> apply(const LMat& m, float x, float y, float z) {
  std::array<float, 3> out{};
  for (int c = 0; c < 3; ++c) out[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + m.m[3][c];
  return out;
}

TEST_F(ObjectTest, ShadowMatrixAndDecalOffsetTurnWithTheObject) {
  startMap();
  Object& o = object(create(1, 2.0f, 0.0f, 3.0f));
  qm::DecalHandle decal;
  decal.alpha = 0.5f;
  ScriptObject t = ScriptObject::newTable(vm());
  t.set(u"scale", scriptNewVec3(vm(), 2.0f, 1.0f, 2.0f));
  ScriptObject one = ScriptObject::null(vm());
  one.assignFloat(1.0f);
  t.set(u"heightScale", one);
  o.setShadow(&decal, t);
  EXPECT_EQ(engine->objects->shadowed.count, 1u);
  o.position.y = 1024;  // one unit above the ground: h = 1 x 1 + 1 = 2
  float alpha = 0.0f;
  LMat m;
  EXPECT_EQ(o.getShadow(alpha, m), &decal);
  EXPECT_EQ(alpha, 0.5f);
  // (v - (2, 0, 3)) scaled by (1/2, 1, 1/2), then by the inverse scale (1/2, 1, 1/2).
  const std::array<float, 3> p = apply(m, 4.0f, 0.5f, 3.0f);
  EXPECT_FLOAT_EQ(p[0], 0.5f);
  EXPECT_FLOAT_EQ(p[1], 0.5f);
  EXPECT_NEAR(p[2], 0.0f, 1e-6f);
  // A quarter turn: the shadow turns back with the object (+z of the world is +x of the decal).
  o.setHeading(1608);
  o.getShadow(alpha, m);
  const std::array<float, 3> q = apply(m, 2.0f, 0.0f, 5.0f);
  EXPECT_NEAR(q[0], -0.5f, 1e-3f);
  EXPECT_NEAR(q[2], 0.0f, 1e-3f);
  o.clearShadow();
  EXPECT_EQ(engine->objects->shadowed.count, 0u);

  // Decals: the offset (1, 0, 0) lies along +x at heading 0 and along -z at a quarter turn.
  o.setHeading(0);
  ScriptObject d = ScriptObject::newTable(vm());
  d.set(u"pos", scriptNewVec3(vm(), 1.0f, 0.0f, 0.0f));
  for (int32_t heading : {0, 1608}) {
    o.position = {2048, 0, 3072};
    o.setHeading(heading);
    o.registDecal(&decal, d);
    ASSERT_GT(engine->map->decals.count, 0u);
    const qm::MapDecalSlot& slot = engine->map->decals.slots[engine->map->decals.count - 1];
    ASSERT_NE(slot.face, nullptr);
    const float x = static_cast<float>(slot.face->a.x) / 1024.0f + slot.offset[0];
    const float z = static_cast<float>(slot.face->a.z) / 1024.0f + slot.offset[2];
    if (heading == 0) {
      EXPECT_NEAR(x, 3.0f, 1e-3f);
      EXPECT_NEAR(z, 3.0f, 1e-3f);
    } else {
      EXPECT_NEAR(x, 2.0f, 2e-3f);
      EXPECT_NEAR(z, 2.0f, 2e-3f);
    }
  }
}

// Where the triangles of flooded decals and shadows go: their colours.
class DecalColours : public qm::DecalDrawTarget {
 public:
  void drawDecalTriangles(const qm::DecalHandle*, const L3D_RENDERER_VERTEX* v, uint32_t n) override {
    for (uint32_t i = 0; i < n; ++i) colours.push_back(v[i].diffuse);
  }
  std::vector<uint32_t> colours;
};

// A script's NaN alpha reaches the decal's colour three ways: a decal's own alpha, an object's shadow
// alpha (the table's times the decal handle's, where infinity x 0 is NaN too), and a decal whose
// fade-out spans every frame (frameStart 0, frameEnd 0, frameDead -1). Each draws nothing: alpha 0.
TEST_F(ObjectTest, ANaNAlphaFromAScriptDrawsNothing) {
  startMap({{u"sys/stain.bmp", testbmp::solidBmp(2, 2, 0xFFFFFFFFu)}});
  Object& o = object(create(1, 2.0f, 0.0f, 3.0f));
  engine->update();
  ASSERT_NE(o.under, nullptr);
  auto number = [&](float v) {
    ScriptObject n = ScriptObject::null(vm());
    n.assignFloat(v);
    return n;
  };
  // The scripts are suspended in their work now: the natives' bodies are called directly.
  auto handle = [&](float alpha) {
    return engine->findDecalHandle(engine->createDecalHandle(u"stain.bmp", alpha));
  };
  struct Case {
    const char* what;
    bool shadow;  // objectSetShadow, else objectRegistDecal
    float handleAlpha, alpha;
    int32_t frameStart, frameEnd, frameDead;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"decal alpha NaN", false, 1.0f, nan, 0, 60, 60},
      {"decal fading out over every frame, alpha 0", false, 1.0f, 0.0f, 0, 0, -1},
      {"shadow alpha NaN", true, 1.0f, nan, 0, 60, 60},
      {"shadow of an infinite decal alpha times 0", true, INFINITY, 0.0f, 0, 60, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine->map->decals.clear();
    o.clearShadow();
    ScriptObject t = ScriptObject::newTable(vm());
    t.set(u"alpha", number(c.alpha));
    t.setInt(u"frameStart", c.frameStart);
    t.setInt(u"frameEnd", c.frameEnd);
    t.setInt(u"frameDead", c.frameDead);
    const qm::DecalHandle* decal = handle(c.handleAlpha);
    ASSERT_NE(decal, nullptr);
    if (c.shadow) {
      o.setShadow(decal, t);
    } else {
      o.registDecal(decal, t);
    }
    DecalColours target;
    engine->map->decals.drawMapDecals(*engine->map, target);
    engine->objects->drawShadows(*engine->map, target);
    engine->map->decals.flush(target);
    ASSERT_FALSE(target.colours.empty()) << "the flood reaches the land";
    for (uint32_t colour : target.colours) EXPECT_EQ(colour, 0x00FFFFFFu);
  }
}

// Game data that gives NaN, infinities, values far beyond the map and denormals where the map's
// natives take floats (colours, light, camera, positions, headings, moves, shadows and decals) runs
// its frames with every conversion to integers defined.
TEST_F(ObjectTest, NonFiniteScriptFloatsRunTheirFrames) {
  const float values[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, -0.0f, 1e-45f, -1.2e-38f};
  // Models whose body sphere (centre height and radius) is each value: the object's body box.
  std::map<std::u16string, std::string> files = {{u"sys/stain.bmp", testbmp::solidBmp(2, 2, 0xFFFFFFFFu)}};
  std::vector<std::u16string> models;
  for (float v : values) {
    modelwriter::Model m = modelwriter::simpleModel();
    m.anims.at(0).name = "default";
    m.collGroups.at(0).type = 0;
    m.collGroups.at(0).flags = 1;
    modelwriter::Sphere sphere;
    sphere.centre[0] = sphere.centre[1] = sphere.centre[2] = v;
    sphere.radius = v;
    m.collGroups.at(0).spheres = {sphere};
    // The damage slots' groups (3 and 6) and the attack group (4) alike.
    for (uint32_t type : {3u, 4u, 6u}) {
      modelwriter::CollGroup g = m.collGroups.at(0);
      g.name = "coll" + std::to_string(type);
      g.type = type;
      m.collGroups.push_back(g);
    }
    models.push_back(u"odd" + std::u16string(1, char16_t(u'0' + models.size())));
    files[u"object/walker/" + models.back() + u".dgo"] = m.masked();
  }
  startMap(files);
  auto number = [&](float v) {
    ScriptObject n = ScriptObject::null(vm());
    n.assignFloat(v);
    return n;
  };
  for (size_t i = 0; i < std::size(values); ++i) {
    const float v = values[i];
    SCOPED_TRACE(v);
    const ScriptObject vec = scriptNewVec3(vm(), v, v, v);
    call(*engine->map, u"call", u"mapSetBackColor", v, v, v);
    // Colours count NaN as 0 and stop at 1 (the background's alpha is 0).
    EXPECT_EQ(engine->map->backColorPacked(), v >= 1.0f ? 0x00FFFFFFu : 0u);
    call(*engine->map, u"call", u"mapSetLightColor", v, v, v);
    call(*engine->map, u"call", u"mapSetLightAmbient", v, v, v);
    call(*engine->map, u"call", u"mapSetLightPos", v, v, v);
    call(*engine->map, u"call", u"mapSetDecalOffset", v, v, v);
    qm::ScriptContext& camera = engine->camera->context;
    call(camera, u"call", u"cameraSetPerspective", v, v, v, v);
    call(camera, u"call", u"cameraSetMapOrthographic", v, v, v, v);
    call(camera, u"call", u"cameraSetView", vec, vec, vec);
    call(engine->mainContext, u"call", u"cameraCalcScreenPos", vec);
    ScriptObject alpha = ScriptObject::newTable(vm());
    alpha.set(u"alpha", number(v));
    const int32_t decal =
        intOf(call(engine->mainContext, u"call", u"systemCreateDecal", u"stain.bmp", alpha));
    ScriptObject look = ScriptObject::newTable(vm());
    for (const char16_t* key : {u"alpha", u"rot", u"heightScale", u"heightScaleMin", u"heightScaleMax",
                                u"slideAngle", u"slipAngle", u"slipFall"})
      look.set(key, number(v));
    look.set(u"pos", vec);
    look.set(u"scale", vec);

    Object& lost = object(create(3, v, v, v, u"hero", v));
    call(lost, u"call", u"objectSetShadow", decal, look);
    call(lost, u"call", u"objectMoveLand", v, v);
    Object& walker = object(create(3, 2.0f, 0.5f, 1.0f, u"hero"));
    call(walker, u"call", u"objectSetMoveLandOption", 6, look);
    call(walker, u"call", u"objectMoveLand", v, v);
    call(walker, u"call", u"objectSetShadow", decal, look);
    call(walker, u"call", u"objectRegistDecal", decal, look);
    Object& flyer = object(create(3, 2.0f, 0.5f, 2.0f, u"hero"));
    call(flyer, u"call", u"objectSetMoveAirOption", 2, look);
    call(flyer, u"call", u"objectMoveAir", v, v, v, false);
    call(flyer, u"call", u"objectSetRotTrack", v);
    Object& mover = object(create(3, 2.0f, 0.5f, 3.0f, u"hero"));
    call(mover, u"call", u"objectMoveMap", v, v, v, 0);
    call(mover, u"call", u"objectRotateMapLand", v, vec);
    Object& placed = object(create(3, 2.0f, 0.5f, 3.0f, u"hero"));
    call(placed, u"call", u"objectSetPosLand", vec);
    call(placed, u"call", u"objectSetRot", v);
    Object& odd = object(create(3, 2.0f, 0.5f, 1.5f, models[i].c_str()));
    call(odd, u"call", u"objectMoveLand", 0.25f, 0.0f);
    ScriptObject damage = ScriptObject::newTable(vm());
    damage.setInt(u"mask", 255);
    call(odd, u"call", u"objectSetCollDamage", 0, damage);
    call(odd, u"call", u"objectSetCollDamage", 1, damage);
    engine->draw();
  }
  for (int frame = 0; frame < 3; ++frame) {
    engine->update();
    engine->draw();
  }
}

TEST_F(ObjectTest, HitHistoryAgesAndDeliveriesReachTheScripts) {
  startMap();
  Object& o = object(create(1, 1.0f, 0.0f, 1.0f));
  ScriptObject value = ScriptObject::fromString(vm(), u"to the engine");
  call(o, u"call", u"objectSetSystemDamageNotify", 1, value);
  int attackA = 0, attackB = 0;
  EXPECT_TRUE(o.registerHit(0, &attackA));
  EXPECT_FALSE(o.registerHit(0, &attackA));  // age back to 4
  EXPECT_TRUE(o.registerHit(1, &attackA));   // the other slot has its own history
  engine->update();                          // 4 -> 2
  EXPECT_FALSE(o.registerHit(0, &attackA));  // 2 -> 4
  engine->update();                          // 4 -> 2
  engine->update();                          // 2 -> 1
  EXPECT_FALSE(o.registerHit(0, &attackA));
  for (int i = 0; i < 3; ++i) engine->update();  // 4 -> 2 -> 1 -> 0
  EXPECT_TRUE(o.registerHit(0, &attackA));
  // A full history still reports new hits, without recording them.
  int many[32];
  for (int i = 0; i < 31; ++i) EXPECT_TRUE(o.registerHit(0, &many[i]));
  EXPECT_TRUE(o.registerHit(0, &attackB));
  EXPECT_TRUE(o.registerHit(0, &attackB));

  ScriptObject notify = ScriptObject::newTable(vm());
  o.deliverDamage(1, notify);
  o.deliverDamage(1, notify);
  ASSERT_EQ(o.slots[1].notifies.getType(), OT_ARRAY);
  EXPECT_EQ(o.slots[1].notifies.getSize(), 2);
  // The system notify went to the engine once, with the first delivery.
  ASSERT_EQ(engine->damageNotifies.getType(), OT_ARRAY);
  EXPECT_EQ(engine->damageNotifies.getSize(), 1);
  EXPECT_TRUE(o.slots[1].systemNotify.isNull());
  // The notifies are readable during the next script step and renewed after it.
  engine->update();
  EXPECT_TRUE(o.slots[1].notifies.isNull());
}

TEST_F(ObjectTest, ControllerNativesReadAndSetTheFourSlots) {
  startMap();
  qm::ScriptContext& m = engine->mainContext;
  call(m, u"call", u"ctrlSetStatus", 1, 3, true);
  EXPECT_TRUE(call(m, u"call", u"ctrlGetStatus", 1, 3).getHandle()._unVal.nInteger != 0);
  call(m, u"call", u"ctrlSetEvent", 0, 15, true);
  call(m, u"call", u"ctrlSetIntr", 3, 0, true);
  // Outside the four slots and sixteen buttons: ignored, read false.
  call(m, u"call", u"ctrlSetStatus", 4, 3, true);
  call(m, u"call", u"ctrlSetStatus", 1, 16, true);
  call(m, u"call", u"ctrlSetStatus", -1, -1, true);
  EXPECT_EQ(call(m, u"call", u"ctrlGetStatus", 4, 3).getHandle()._unVal.nInteger, 0);
  EXPECT_EQ(call(m, u"call", u"ctrlGetStatus", 1, 16).getHandle()._unVal.nInteger, 0);

  struct ArrayCase {
    int32_t ctrl, mask;
    bool event, status, intr;
  };
  for (const ArrayCase& c : {ArrayCase{0, 0, false, false, false}, ArrayCase{0, 5, true, false, true},
                             ArrayCase{1, 7, true, true, true}, ArrayCase{9, 2, false, true, false}}) {
    ScriptObject t = call(m, u"call", u"ctrlGetArray", c.ctrl, c.mask);
    EXPECT_EQ(t.exists(u"event"), c.event);
    EXPECT_EQ(t.exists(u"status"), c.status);
    EXPECT_EQ(t.exists(u"intr"), c.intr);
    if (c.status) {
      ScriptObject status = t.get(u"status");
      ASSERT_EQ(status.getSize(), 16);
      EXPECT_EQ(status.getIndexBool(3), c.ctrl == 1);
    }
  }
  EXPECT_TRUE(call(m, u"call", u"ctrlGetArray", 0, 1).get(u"event").getIndexBool(15));
  call(m, u"call", u"ctrlClear", 1);
  EXPECT_EQ(call(m, u"call", u"ctrlGetStatus", 1, 3).getHandle()._unVal.nInteger, 0);
}

TEST(ObjectPosrot, NumbersOfAPosrotString) {
  struct Row {
    const char16_t* text;
    float x, y, z, rot;
  };
  const Row rows[] = {
      {u"1 2 3 90", 1, 2, 3, 90},
      {u"  -1.5\t2e1 0.25 -90 ", -1.5f, 20, 0.25f, -90},
      {u"1 2", 1, 2, 0, 0},
      {u"", 0, 0, 0, 0},
      {u"x 2 3y 4", 0, 2, 3, 4},
      {u"1,2 3 4 5", 1, 3, 4, 5},
      // The ideographic space separates as the space does, alone or beside others; so do line ends.
      {u"1\u30002\u30003\u300090", 1, 2, 3, 90},
      {u"\u3000-1 \u30002\t\u30003  45\u3000", -1, 2, 3, 45},
      {u"1\r\n2\n3\n4", 1, 2, 3, 4},
  };
  for (const Row& r : rows) {
    float out[4] = {-7, -7, -7, -7};
    qm::readPosrot(r.text, out);
    EXPECT_EQ(out[0], r.x) << utf8(r.text);
    EXPECT_EQ(out[1], r.y) << utf8(r.text);
    EXPECT_EQ(out[2], r.z) << utf8(r.text);
    EXPECT_EQ(out[3], r.rot) << utf8(r.text);
  }
  // A long item is read from its first 63 characters and never past the string's end.
  std::u16string longText(500, u'9');
  float out[4];
  qm::readPosrot(longText.c_str(), out);
  EXPECT_GT(out[0], 1e30f);
  EXPECT_EQ(out[1], 0.0f);
}

TEST(ObjectDamage, SweptSpheresAgainstClosedForms) {
  // Sphere a moves from x = -4 to x = 4 through b at rest at the origin; radii 1 and 1: contact when
  // the centres are 2 apart, at x = -2, t = 0.25.
  struct Row {
    qm::CollisionSphere a, b;
    bool hit;
    float t;
  };
  const Row rows[] = {
      {{{-4, 0, 0}, {4, 0, 0}, 1}, {{0, 0, 0}, {0, 0, 0}, 1}, true, 0.25f},
      {{{0.5f, 0, 0}, {9, 0, 0}, 1}, {{0, 0, 0}, {0, 0, 0}, 1}, true, 0.0f},  // overlapping at the start
      {{{-4, 3, 0}, {4, 3, 0}, 1}, {{0, 0, 0}, {0, 0, 0}, 1}, false, 0.0f},   // passes above
      {{{-4, 0, 0}, {-4, 0, 0}, 1}, {{0, 0, 0}, {0, 0, 0}, 1}, false, 0.0f},  // no relative motion
      {{{-4, 0, 0}, {-3, 0, 0}, 1}, {{0, 0, 0}, {0, 0, 0}, 1}, false, 0.0f},  // stops short
      {{{-4, 0, 0}, {0, 0, 0}, 1}, {{0, 0, 0}, {4, 0, 0}, 1}, false, 0.0f},   // moving together
      {{{-4, 0, 0}, {0, 0, 0}, 1}, {{4, 0, 0}, {0, 0, 0}, 1}, true, 0.75f},   // head on: gap 6 closed at 8
  };
  for (const Row& r : rows) {
    float t = -1.0f;
    EXPECT_EQ(qm::sweptSphereHit(r.a, r.b, t), r.hit);
    if (r.hit) {
      EXPECT_FLOAT_EQ(t, r.t);
    }
  }
}

}  // namespace
}  // namespace maptest
