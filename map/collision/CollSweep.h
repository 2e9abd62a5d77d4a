// The two sweeps that movers run every frame: a sphere moved along a segment against the map's wall
// faces (contact, slide, reflection, angle of approach), and a vertical cylinder moved along a
// segment against the cylinders of other objects. Neither keeps state between calls except the map's
// jitter counter, which every wall slide advances.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "map/collision/MapFace.h"
#include "map/spatial/SpatialIndex.h"

namespace qm {

// An entry of the engine's object index as the cylinder sweep reads it: the entry's identity (the
// mover's own entry is skipped) and its cylinder (top and bottom are offsets from position.y).
struct CollCylinder {
  const void* entry = nullptr;
  tv::FixedVec3 position{};
  int32_t radius = 0;
  int32_t top = 0;
  int32_t bottom = 0;
};

// Entries of the object index that block movement.
inline constexpr uint32_t kBlockingEntryMask = 0x1000000;

// The engine's object index as the sweeps ask it. The engine owns the index and passes its own
// implementation; the entries it returns stay valid until its next query.
class CollObjectTree {
 public:
  // The entries registered in the box (clamped into the index bounds) whose mask shares a bit with
  // mask, in the index's order.
  virtual std::span<const CollCylinder> queryCylinders(const tv::FixedVec3& boxMin,
                                                       const tv::FixedVec3& boxMax, uint32_t mask) = 0;

 protected:
  ~CollObjectTree() = default;
};

// The engine's spatial index as an object tree: each element a query returns becomes a cylinder
// through the reader that the elements' owner supplies (the map objects know their bodies). With no
// index set up there is nothing to collide with.
class SpatialCylinderTree final : public CollObjectTree {
 public:
  using Reader = CollCylinder (*)(const SpatialElement& element);
  SpatialCylinderTree(SpatialIndex& index, Reader reader) : index_(index), reader_(reader) {}
  std::span<const CollCylinder> queryCylinders(const tv::FixedVec3& boxMin, const tv::FixedVec3& boxMax,
                                               uint32_t mask) override;

 private:
  SpatialIndex& index_;
  Reader reader_;
  std::vector<CollCylinder> cylinders_;  // reused: grows, never shrinks
};

// Results of the wall sweep.
inline constexpr int kSweepClear = 0;
inline constexpr int kSweepContact = 1;  // a wall met on the way
inline constexpr int kSweepOverlap = 2;  // the start already overlaps walls

// Moves a sphere of the radius, its centre lift above the position, from start to end against the
// wall faces of the index. outContact starts as end; the other outputs are written only on a contact
// or overlap: outSlide (fixed) the remaining motion along the wall with a small push off it,
// outAngle the angle of approach (0 head-on, pi/2 along the wall), outReflect the motion mirrored at
// the wall. direction is the mover's walking direction.
int collSweepSphere(tv::FixedVec3& outContact, tv::FixedVec3& outSlide, float& outAngle, CollVec3& outReflect,
                    const tv::FixedVec3& start, const tv::FixedVec3& end, int32_t radius,
                    const CollVec3& direction, int32_t lift, const tv::FixedVec3& boundsMin,
                    const tv::FixedVec3& boundsMax, const CollFaceIndex& index, int32_t& jitter);

// Moves a vertical cylinder (radius, from the position up by height) from start to end against the
// blocking entries of the object tree, self excluded. True with the contact and slide on a hit.
bool collSweepCylinders(tv::FixedVec3& outContact, tv::FixedVec3& outSlide, const tv::FixedVec3& start,
                        const tv::FixedVec3& end, int32_t radius, int32_t height, CollObjectTree& objectTree,
                        const void* self);

}  // namespace qm
