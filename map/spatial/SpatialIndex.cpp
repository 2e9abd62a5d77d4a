#include "map/spatial/SpatialIndex.h"

#include <cstddef>

namespace qm {

namespace {

// One axis of the clamp, in the order that decides a box wholly outside: the lower bound first.
void clampAxis(int32_t& lo, int32_t& hi, int32_t boundMin, int32_t boundMax) {
  if (hi < boundMin)
    lo = hi = boundMin;
  else if (lo < boundMin)
    lo = boundMin;
  if (boundMax < lo)
    lo = hi = boundMax;
  else if (boundMax < hi)
    hi = boundMax;
}

VelSpatialPoint2 horizontal(const tv::FixedVec3& p) { return {p.x, p.z}; }
VelSpatialPoint3 whole(const tv::FixedVec3& p) { return {p.x, p.y, p.z}; }

void unlinkCell(VelList* cell) {
  while (void* object = velListGetFirst(cell)) {
    velListUnlink(cell, object);
    static_cast<SpatialElement*>(object)->link.cell = nullptr;
  }
}

// Empties cell c and the cells in use below it (a cell in use has its parent in use); returns how
// many cells it visited.
uint32_t unlinkSubtree(VelQuadtree& tree, uint32_t c, uint32_t children) {
  uint32_t visited = 1;
  unlinkCell(tree.cells[c]);
  const uint64_t firstChild = uint64_t(c) * children + 1;
  if (firstChild < tree.cellCount) {
    for (uint32_t k = 0; k < children; ++k) {
      const uint32_t child = uint32_t(firstChild) + k;
      if (tree.cells[child] != nullptr) visited += unlinkSubtree(tree, child, children);
    }
  }
  return visited;
}

// Empties every cell, clearing each element's cell, before the cells go back to their pool. The
// deepest index has millions of cells and few in use: the used tree is walked from the root, and the
// whole array scanned only when that walk did not reach every cell in use.
void unlinkAll(VelQuadtree& tree, uint32_t children) {
  const uint32_t visited = tree.cells[0] != nullptr ? unlinkSubtree(tree, 0, children) : 0;
  if (visited != tree.cellsInUse) {
    for (uint32_t i = 0; i < tree.cellCount; ++i) {
      if (tree.cells[i] != nullptr) unlinkCell(tree.cells[i]);
    }
  }
  tree.objectCount = 0;
}

}  // namespace

SpatialBox clampBox(const tv::FixedVec3& boxMin, const tv::FixedVec3& boxMax, const tv::FixedVec3& boundsMin,
                    const tv::FixedVec3& boundsMax) {
  SpatialBox box{boxMin, boxMax};
  clampAxis(box.min.x, box.max.x, boundsMin.x, boundsMax.x);
  clampAxis(box.min.y, box.max.y, boundsMin.y, boundsMax.y);
  clampAxis(box.min.z, box.max.z, boundsMin.z, boundsMax.z);
  return box;
}

SpatialIndex::SpatialIndex() { velArrayInit(&queryResults_, sizeof(void*), 1024); }

SpatialIndex::~SpatialIndex() {
  destroySpatialIndex();
  velArrayFree(&queryResults_);
}

void SpatialIndex::setupSpatialIndex(const tv::FixedVec3& min, const tv::FixedVec3& max, uint32_t kind,
                                     uint32_t levels) {
  destroySpatialIndex();
  spatialMin_ = min;
  spatialMax_ = max;
  spatialKind_ = kind;
  constexpr size_t kLink = offsetof(SpatialElement, link);
  if (kind == kSpatialQuadtree) {
    quadtree_ = std::make_unique<VelQuadtree>();
    velQuadtreeInit(quadtree_.get(), levels, kLink, horizontal(min), horizontal(max));
  } else if (kind == kSpatialOctree) {
    octree_ = std::make_unique<VelOctree>();
    velOctreeInit(octree_.get(), levels, kLink, whole(min), whole(max));
  }
}

void SpatialIndex::destroySpatialIndex() {
  spatialKind_ = kSpatialNone;
  if (quadtree_) {
    unlinkAll(*quadtree_, 4);
    velQuadtreeTerm(quadtree_.get());
    quadtree_.reset();
  }
  if (octree_) {
    unlinkAll(*octree_, 8);
    velOctreeTerm(octree_.get());
    octree_.reset();
  }
}

void SpatialIndex::setSpatialMask(SpatialElement& element, uint32_t mask) const {
  if (hasIndex()) element.link.mask = mask;
}

void SpatialIndex::insertSpatialElement(SpatialElement& element, const tv::FixedVec3& boxMin,
                                        const tv::FixedVec3& boxMax) {
  if (!hasIndex()) return;
  const SpatialBox box = clampBox(boxMin, boxMax, spatialMin_, spatialMax_);
  if (spatialKind_ == kSpatialQuadtree)
    velQuadtreeInsert(quadtree_.get(), &element, horizontal(box.min), horizontal(box.max));
  else
    velOctreeInsert(octree_.get(), &element, whole(box.min), whole(box.max));
}

void SpatialIndex::removeSpatialElement(SpatialElement& element) {
  if (quadtree_)
    velSpatialRemove(quadtree_.get(), &element);
  else if (octree_)
    velSpatialRemove(octree_.get(), &element);
}

const VelArray& SpatialIndex::querySpatialIndex(const tv::FixedVec3& boxMin, const tv::FixedVec3& boxMax,
                                                uint32_t mask) {
  if (!hasIndex()) return queryResults_;
  const SpatialBox box = clampBox(boxMin, boxMax, spatialMin_, spatialMax_);
  if (spatialKind_ == kSpatialQuadtree)
    velQuadtreeQuery(horizontal(box.min), &queryResults_, quadtree_.get(), horizontal(box.max), mask);
  else
    velOctreeQuery(whole(box.min), &queryResults_, octree_.get(), whole(box.max), mask);
  return queryResults_;
}

}  // namespace qm
