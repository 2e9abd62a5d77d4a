// Collision volumes built from the collision groups of model instances: which spheres are taken, the
// sweep between frames, the box and bounding sphere, and the volume as an element of the index.
#include "map/spatial/CollisionVolume.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/DMathTable.h"
#include "framework/core/velCore.h"
#include "model3d/L3DEffectUtil.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/tests/ModelWriter.h"
#include "model3d/tests/NullInstanceHost.h"
#include "render3d/core/l3dReport.h"

namespace mw = modelwriter;

namespace {

mw::CollGroup group(uint32_t type, uint32_t flags, std::vector<std::array<float, 4>> spheres) {
  mw::CollGroup g;
  g.name = "g" + std::to_string(type) + "_" + std::to_string(flags) + "_" + std::to_string(spheres.size());
  g.type = type;
  g.flags = flags;
  for (const auto& s : spheres) {
    mw::Sphere sphere;
    sphere.part = 1;
    sphere.bone = 0;
    for (int k = 0; k < 3; ++k) sphere.centre[k] = s[k];
    sphere.radius = s[3];
    g.spheres.push_back(sphere);
  }
  return g;
}

class Volumes : public ::testing::Test {
 protected:
  void SetUp() override {
    velCoreInit();
    kosm::DInitSinTable();
  }
  void TearDown() override {
    instance.Reset();
    l3dTermCommon();
  }

  // An instance of the writer's one-part model with these collision groups, at the origin.
  L3DObjectInstance& make(std::vector<mw::CollGroup> groups) {
    mw::Model m = mw::simpleModel();
    m.collGroups = std::move(groups);
    kosm::DData stream;
    mw::openMemory(stream, m.masked(), "model.dgo");
    kosm::rcptr<L3DObjectData> data;
    data.New();
    data->Load(stream);
    instance.New();
    instance->Create(&host, data, L3D_OBJINST_PARAM{});
    return *instance;
  }

  NullInstanceHost host{false};
  kosm::rcptr<L3DObjectInstance> instance;
};

void expectVec(const float (&v)[3], float x, float y, float z, const char* what) {
  EXPECT_FLOAT_EQ(v[0], x) << what;
  EXPECT_FLOAT_EQ(v[1], y) << what;
  EXPECT_FLOAT_EQ(v[2], z) << what;
}

TEST_F(Volumes, GroupsMovedBetweenFramesSweepTheBox) {
  L3DObjectInstance& inst = make({group(0, 1, {{0, 0, 0, 0.5f}})});
  inst.transform.position[0] = 2;  // the groups move from x = 0 to x = 2
  inst.ForwardAnimFrame();

  qm::CollisionVolume v;
  qm::CollisionVolume::build(v, inst, 0, tv::FixedVec3{2048, 0, 0});
  ASSERT_EQ(v.count, 1u);
  expectVec(v.spheres[0].previous, 0, 0, 0, "previous centre");
  expectVec(v.spheres[0].current, 2, 0, 0, "current centre");
  EXPECT_EQ(v.spheres[0].radius, 0.5f);
  expectVec(v.from, 0, 0, 0, "from");
  expectVec(v.to, 2, 0, 0, "to");
  EXPECT_EQ(v.sweepRadius, 0.5f);
  // x: (-0.5 - 1) x 1024 and (2.5 + 1) x 1024; y and z: (-0.5 - 1) and (0.5 + 1) x 1024.
  EXPECT_EQ(v.boxMin, (tv::FixedVec3{-1536, -1536, -1536}));
  EXPECT_EQ(v.boxMax, (tv::FixedVec3{3584, 1536, 1536}));
  // Half extents 2560, 1536, 1536: the centre is the box's, the radius the largest half extent.
  expectVec(v.centre, 1, 0, 0, "centre");
  EXPECT_EQ(v.radius, 2.5f);

  // The volume is an element of the index under its box.
  qm::SpatialIndex index;
  index.setupSpatialIndex({-100000, -100000, -100000}, {100000, 100000, 100000}, qm::kSpatialOctree, 5);
  index.setSpatialMask(v, 0x10);
  index.insertSpatialElement(v, v.boxMin, v.boxMax);
  const VelArray& hits = index.querySpatialIndex({3000, 0, 0}, {3100, 10, 10}, 0x10);
  ASSERT_EQ(hits.count, 1u);
  EXPECT_EQ(qm::spatialResultAt(hits, 0), &v);
  EXPECT_EQ(index.querySpatialIndex({3000, 0, 0}, {3100, 10, 10}, 0x20).count, 0u);
  index.removeSpatialElement(v);
}

TEST_F(Volumes, OnlyActiveGroupsOfTheIdAreTaken) {
  L3DObjectInstance& inst = make({
      group(0, 1, {{0, 0, 0, 1}, {4, 0, 0, 1}}),
      group(0, 0, {{40, 0, 0, 9}}),  // inactive
      group(1, 1, {{0, 3, 0, 2}}),
      group(0, 1, {{0, 0, -4, 1}}),
  });
  qm::CollisionVolume v;
  qm::CollisionVolume::build(v, inst, 0, tv::FixedVec3{});
  ASSERT_EQ(v.count, 3u);
  const float xs[] = {0, 4, 0}, zs[] = {0, 0, -4};
  for (uint32_t i = 0; i < v.count; ++i) {
    EXPECT_EQ(v.spheres[i].current[0], xs[i]) << i;
    EXPECT_EQ(v.spheres[i].current[2], zs[i]) << i;
    EXPECT_EQ(v.spheres[i].radius, 1.0f) << i;
  }
  EXPECT_GT(v.radius, 0.0f);
  const qm::CollisionSphere* storage = v.spheres;

  // Fewer spheres reuse the storage, which never shrinks.
  qm::CollisionVolume::build(v, inst, 1, tv::FixedVec3{});
  ASSERT_EQ(v.count, 1u);
  EXPECT_EQ(v.spheres, storage);
  expectVec(v.spheres[0].current, 0, 3, 0, "kind 1 sphere");
  EXPECT_GE(v.storage.capacity, 3u);

  // No active group of the id (and ids past the seven kinds): the owner's position, nothing else.
  for (uint32_t id : {2u, 4u, 7u, 0xFFFFFFFFu}) {
    qm::CollisionVolume::build(v, inst, id, tv::FixedVec3{1024, -2048, 512});
    EXPECT_EQ(v.count, 0u) << id;
    EXPECT_EQ(v.radius, 0.0f) << id;
    EXPECT_EQ(v.sweepRadius, 0.0f) << id;
    expectVec(v.centre, 1, -2, 0.5f, "centre");
    expectVec(v.from, 1, -2, 0.5f, "from");
    expectVec(v.to, 1, -2, 0.5f, "to");
    EXPECT_EQ(v.boxMin, tv::FixedVec3{}) << id;
    EXPECT_EQ(v.boxMax, tv::FixedVec3{}) << id;
  }
}

TEST_F(Volumes, SweepFollowsTheBoundingSpheresOfBothFrames) {
  L3DObjectInstance& inst = make({group(2, 1, {{0, 0, 0, 1}})});
  // The bounding centre moved from (-3, 1, 2) to (5, 1, 2); boxes worked out by hand.
  struct Case {
    float previousRadius, currentRadius;
    float fromX, sweepRadius;
    tv::FixedVec3 boxMin, boxMax;
    float radius;
  };
  const Case cases[] = {
      // The larger radius of the two frames: x (-3 - 1 - 1) and (5 + 1 + 1).
      {0.5f, 1.0f, -3, 1.0f, {-5120, -1024, 0}, {7168, 3072, 4096}, 6.0f},
      {2.0f, 0.5f, -3, 2.0f, {-6144, -2048, -1024}, {8192, 4096, 5120}, 7.0f},
      // No previous sphere: from the current centre only.
      {0.0f, 1.0f, 5, 1.0f, {3072, -1024, 0}, {7168, 3072, 4096}, 2.0f},
  };
  for (const Case& c : cases) {
    inst.prevBspheres[2] = L3D_BSPHERE{{-3, 1, 2}, c.previousRadius};
    inst.bspheres[2] = L3D_BSPHERE{{5, 1, 2}, c.currentRadius};
    qm::CollisionVolume v;
    qm::CollisionVolume::build(v, inst, 2, tv::FixedVec3{512, 512, 512});
    const std::string what = std::to_string(c.previousRadius) + " -> " + std::to_string(c.currentRadius);
    EXPECT_EQ(v.count, 1u) << what;
    EXPECT_EQ(v.sweepRadius, c.sweepRadius) << what;
    expectVec(v.from, c.fromX, 1, 2, "from");
    expectVec(v.to, 5, 1, 2, "to");
    EXPECT_EQ(v.boxMin, c.boxMin) << what;
    EXPECT_EQ(v.boxMax, c.boxMax) << what;
    EXPECT_EQ(v.radius, c.radius) << what;
  }
  // No current sphere: nothing to sweep, though the spheres are kept.
  inst.prevBspheres[2] = L3D_BSPHERE{{-3, 1, 2}, 1};
  inst.bspheres[2] = L3D_BSPHERE{{5, 1, 2}, 0};
  qm::CollisionVolume v;
  qm::CollisionVolume::build(v, inst, 2, tv::FixedVec3{512, 512, 512});
  EXPECT_EQ(v.count, 1u);
  EXPECT_EQ(v.sweepRadius, 0.0f);
  EXPECT_EQ(v.radius, 0.0f);
  expectVec(v.centre, 0.5f, 0.5f, 0.5f, "owner's position");
  EXPECT_EQ(v.boxMin, tv::FixedVec3{});
  EXPECT_EQ(v.boxMax, tv::FixedVec3{});
}

TEST_F(Volumes, AttackVolumesTakeCurrentCentresWithoutSweeping) {
  L3DObjectInstance& inst = make({group(4, 1, {{0, 0, 0, 0.25f}}), group(0, 1, {{0, 0, 0, 3}})});
  L3DCollGroupInstance& attack = *inst.collGroupInstances.GetFirst();
  ASSERT_EQ(attack.data->type, 4u);
  // Set the frame by hand: the spheres moved, and the bounding spheres of both frames differ.
  const float previous[3] = {-7, -7, -7}, current[3] = {-2 + 1.0f / 2048, 1, 2};
  std::memcpy(attack.spheres[0].prevCentre, previous, sizeof previous);
  std::memcpy(attack.spheres[0].centre, current, sizeof current);
  inst.prevBspheres[4] = L3D_BSPHERE{{-7, -7, -7}, 5};
  inst.bspheres[4] = L3D_BSPHERE{{current[0], current[1], current[2]}, 0.25f};

  qm::CollisionVolume v;
  qm::CollisionVolume::buildAttack(v, inst, tv::FixedVec3{});
  ASSERT_EQ(v.count, 1u);
  expectVec(v.spheres[0].previous, current[0], 1, 2, "previous is the current centre");
  expectVec(v.spheres[0].current, current[0], 1, 2, "current centre");
  expectVec(v.from, current[0], 1, 2, "from");
  expectVec(v.to, current[0], 1, 2, "to");
  expectVec(v.centre, current[0], 1, 2, "centre");
  EXPECT_EQ(v.radius, 0.25f);
  EXPECT_EQ(v.sweepRadius, 0.25f);
  // x lands on halves: (-1.99951 - 0.25 - 1) x 1024 = -3327.5 and (-0.99951 x 1024) + 256 = -767.5,
  // both rounded away from zero. y: (1 - 1.25) x 1024, 2 x 1024 + 256; z likewise.
  EXPECT_EQ(v.boxMin, (tv::FixedVec3{-3328, -256, 768}));
  EXPECT_EQ(v.boxMax, (tv::FixedVec3{-768, 2304, 3328}));

  // No active group of id 4: the owner's position.
  attack.flags = 0;
  qm::CollisionVolume::buildAttack(v, inst, tv::FixedVec3{-1024, 0, 2048});
  EXPECT_EQ(v.count, 0u);
  EXPECT_EQ(v.radius, 0.0f);
  expectVec(v.centre, -1, 0, 2, "owner's position");
  EXPECT_EQ(v.boxMin, tv::FixedVec3{});
  EXPECT_EQ(v.boxMax, tv::FixedVec3{});
}

}  // namespace
