// Collision volumes: the spheres of a model instance's collision groups gathered for hit tests,
// with a bounding sphere for quick rejection, the swept motion of the groups' bounding centre and an
// integer box (1/1024 units) under which the volume enters the spatial index. Rebuilt every frame
// from the animated instance; the sphere storage is kept between frames and only grows.
#pragma once

#include <cstdint>

#include "framework/memory/velMemory.h"
#include "map/spatial/SpatialIndex.h"
#include "render3d/core/TvMath.h"

class L3DObjectInstance;

namespace qm {

// One sphere in world units: its centre in the previous frame and now.
struct CollisionSphere {
  float previous[3];
  float current[3];
  float radius;
};

struct CollisionVolume : SpatialElement {
  // The collision-group id of attacks.
  static constexpr uint32_t kAttackGroup = 4;

  CollisionVolume();
  ~CollisionVolume();
  CollisionVolume(const CollisionVolume&) = delete;
  CollisionVolume& operator=(const CollisionVolume&) = delete;

  // From the instance's active collision groups of id `group`, swept from the groups' bounding centre
  // of the previous frame to the current one; position (1/1024 units) is the owner's, the centre used
  // when no group of the id has a sphere.
  static void build(CollisionVolume& volume, L3DObjectInstance& instance, uint32_t group,
                    const tv::FixedVec3& position);
  // From the instance's active groups of id 4, current centres only (no sweep).
  static void buildAttack(CollisionVolume& volume, L3DObjectInstance& instance,
                          const tv::FixedVec3& position);

  // Bounding sphere for quick tests (world units).
  float centre[3] = {0, 0, 0};
  float radius = 0;
  // Swept start and end of the bounding centre, and the radius swept along them.
  float from[3] = {0, 0, 0};
  float to[3] = {0, 0, 0};
  float sweepRadius = 0;
  // The spheres: count of them at `spheres`, which points into `storage` (null before the first).
  uint32_t count = 0;
  CollisionSphere* spheres = nullptr;
  VelArray storage{};
  // Box in 1/1024 units; zero when the volume has nothing to sweep.
  tv::FixedVec3 boxMin, boxMax;
};

}  // namespace qm
