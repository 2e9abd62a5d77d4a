// The map engine's spatial index: one linear quadtree (x and z) or octree, in 1/1024 units, through
// which map objects and map bullets find one another. Elements embed a SpatialElement (the
// framework's link with its class mask); hit tests and collision queries ask for the elements near a
// box whose mask shares a bit with theirs and run the exact test themselves.
//
// qm::Engine owns one SpatialIndex and forwards its operations of the same names to it. No index
// exists until the map sets one up (kind 2, none); while there is none, inserts, removals and mask
// changes do nothing and a query leaves the result array as it was. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/memory/velMemory.h"
#include "framework/spatial/velSpatial.h"
#include "render3d/core/TvMath.h"

namespace qm {

// The part every element type registered in the index shares. The index finds the link at the same
// place in every element (the framework needs one link offset per tree), so element types derive
// from this record and are handed to the index as SpatialElement. Zero-initialised: registered
// nowhere, mask 0.
struct SpatialElement {
  VelSpatialLink link{};
};

// Index kinds, as the map file chooses them.
inline constexpr uint32_t kSpatialQuadtree = 0;
inline constexpr uint32_t kSpatialOctree = 1;
inline constexpr uint32_t kSpatialNone = 2;

struct SpatialBox {
  tv::FixedVec3 min, max;
};

// The box with every axis brought into the bounds: an interval wholly below the bounds collapses onto
// the lower face, one wholly above onto the upper face; otherwise each end is cut to the bounds.
SpatialBox clampBox(const tv::FixedVec3& boxMin, const tv::FixedVec3& boxMax, const tv::FixedVec3& boundsMin,
                    const tv::FixedVec3& boundsMax);

class SpatialIndex {
 public:
  // Kind 2 (none) and an empty result array (element pointers, grown by 1024).
  SpatialIndex();
  ~SpatialIndex();
  SpatialIndex(const SpatialIndex&) = delete;
  SpatialIndex& operator=(const SpatialIndex&) = delete;

  // Stores the bounds and the kind; kind 0 makes a quadtree over (min x, min z) ... (max x, max z),
  // kind 1 an octree over min ... max, each with `levels` levels (the framework cuts them to 10 and
  // 7); any other kind makes none. An index that exists is destroyed first.
  void setupSpatialIndex(const tv::FixedVec3& min, const tv::FixedVec3& max, uint32_t kind, uint32_t levels);
  // Kind 2; frees the tree. Elements still registered are unlinked (their cell cleared), so none is
  // left pointing into freed cells.
  void destroySpatialIndex();

  // The element's class mask, when there is an index.
  void setSpatialMask(SpatialElement& element, uint32_t mask) const;
  // Registers the element with the box clamped into the bounds (the quadtree takes its x and z), or
  // moves it when it was registered before.
  void insertSpatialElement(SpatialElement& element, const tv::FixedVec3& boxMin,
                            const tv::FixedVec3& boxMax);
  // Unregisters the element; nothing when it is not registered.
  void removeSpatialElement(SpatialElement& element);
  // Empties the result array and fills it with the elements of the clamped box's cell, of its
  // sub-cells and of its ancestors whose mask shares a bit with `mask`, sub-cells first (each cell's
  // elements in registration order), then the box's cell, then the ancestors up to the root. The
  // array is shared: the next query overwrites it. Read it with spatialResultAt.
  const VelArray& querySpatialIndex(const tv::FixedVec3& boxMin, const tv::FixedVec3& boxMax, uint32_t mask);
  // The same walk, leaving out the sub-cells that the clamped box does not reach: the elements in
  // them lie wholly outside the box. What is left keeps querySpatialIndex's order. The damage pass
  // asks this way: a box on a midline of the field has the root for its cell, and the whole tree
  // below it would be candidates. Empty cells are left for the next full query to reclaim.
  const VelArray& querySpatialOverlap(const tv::FixedVec3& boxMin, const tv::FixedVec3& boxMax,
                                      uint32_t mask);

  uint32_t spatialKind() const { return spatialKind_; }
  bool hasIndex() const { return spatialKind_ == kSpatialQuadtree || spatialKind_ == kSpatialOctree; }
  const tv::FixedVec3& spatialMin() const { return spatialMin_; }
  const tv::FixedVec3& spatialMax() const { return spatialMax_; }
  const VelArray& queryResults() const { return queryResults_; }

 private:
  tv::FixedVec3 spatialMin_, spatialMax_;
  uint32_t spatialKind_ = kSpatialNone;
  std::unique_ptr<VelQuadtree> quadtree_;
  std::unique_ptr<VelOctree> octree_;
  VelArray queryResults_{};
};

// Entry i (below results.count) of a query's result array.
inline SpatialElement* spatialResultAt(const VelArray& results, uint32_t i) {
  return static_cast<SpatialElement*>(static_cast<void* const*>(results.storage)[i]);
}

}  // namespace qm
