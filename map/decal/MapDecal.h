// Map decals: textures laid onto the land faces of the merged map. The map keeps up to eight timed
// decals (stains a script places); map objects bring their own ground shadows. Drawing floods from
// the face under a decal across neighbouring and fan faces, maps every reached face into the decal's
// box and emits the faces that touch the box as textured triangles, batched per texture.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "map/collision/MapFace.h"
#include "render3d/core/L3DRendererVertex.h"
#include "render3d/core/LMat.h"

namespace qm {

struct DecalHandle;  // the engine's decal texture record

// The flood's marks on the map's faces (the map runtime keeps them): a face is reached by the
// current flood when its visit stamp equals decalStamp; each flood ends by moving decalStamp on.
class DecalMarks {
 public:
  // The visit stamp of a face of the map's lists.
  virtual uint32_t& visitStamp(const MapFace& face) = 0;

  uint32_t decalStamp = 1;

 protected:
  ~DecalMarks() = default;
};

// What placing a decal needs of the map's collision queries: the land face nearest to a point
// vertically (and the hit point), or null.
class MapLandFinder {
 public:
  virtual ~MapLandFinder() = default;
  virtual MapFace* nearestLand(const tv::FixedVec3& point, tv::FixedVec3& hit) = 0;
};

// Where flooded triangles go: a triangle list of `count` vertices drawn with the decal's texture.
class DecalDrawTarget {
 public:
  virtual ~DecalDrawTarget() = default;
  virtual void drawDecalTriangles(const DecalHandle* texture, const L3D_RENDERER_VERTEX* vertices,
                                  uint32_t count) = 0;
};

struct MapDecalSlot {
  MapFace* face = nullptr;
  const DecalHandle* handle = nullptr;
  float offset[3] = {};       // centre - face corner A, world units
  float orientation[4] = {};  // (0, sin(-a/2), 0, cos(-a/2))
  float inverseSize[3] = {};
  float alpha = 0.0f;
  uint32_t age = 0;
  uint32_t fadeIn = 0;
  uint32_t fadeOutStart = 0;
  uint32_t lifetime = 0;
};

class MapDecals {
 public:
  static constexpr uint32_t kSlots = 8;
  static constexpr uint32_t kBatchVertices = 384;

  // Places a decal on the land face nearest to the centre (world units) vertically; a ninth decal
  // replaces the oldest. The face, or null (nothing added) when there is no land there.
  MapFace* add(MapLandFinder& land, const DecalHandle* handle, float alpha, const float centre[3],
               float heading, const float size[3], uint32_t fadeIn, uint32_t fadeOutStart, uint32_t lifetime);
  // One frame older; decals at the end of their lifetime leave (the last slot takes their place).
  void age();
  // Back to no decals (a map reset).
  void clear() { count = 0; }

  // The fade factor of a live slot at its age.
  static float fade(const MapDecalSlot& slot);
  // World position (world units) to decal space: ((v + t) R) s with t = -(corner A + offset).
  static LMat matrixOf(const MapDecalSlot& slot);

  // Floods every live map decal into the target (the caller has set the device states up).
  void drawMapDecals(DecalMarks& map, DecalDrawTarget& target);
  // Floods one decal from a face; the batch is drawn when the texture changes or it fills up.
  void flood(DecalMarks& map, DecalDrawTarget& target, MapFace& face, const LMat& m,
             const DecalHandle* texture, float alpha);
  // Draws what is left in the batch.
  void flush(DecalDrawTarget& target);

  uint32_t count = 0;
  MapDecalSlot slots[kSlots];
  float offset[3] = {};  // added to every emitted position

 private:
  void visit(DecalMarks& map, DecalDrawTarget& target, MapFace& start, const lmat::Rows& m, uint32_t colour);

  L3D_RENDERER_VERTEX batch_[kBatchVertices] = {};
  uint32_t batchCount_ = 0;
  const DecalHandle* current_ = nullptr;
};

}  // namespace qm
