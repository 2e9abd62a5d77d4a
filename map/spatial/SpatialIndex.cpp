#include "map/spatial/SpatialIndex.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

// The finest-level cell coordinate of a value on one axis, as the tree numbers its cells.
uint32_t finestCoordinate(const VelQuadtree& tree, int axis, int32_t value, uint32_t coordinateMask) {
  const int64_t offset = static_cast<int64_t>(value) - tree.minimum[axis];
  return static_cast<uint32_t>(offset / static_cast<int64_t>(tree.unit[axis])) & coordinateMask;
}

// Appends the elements of a cell whose mask shares a bit with `mask`, in the cell's order.
void appendCell(const VelList& cell, VelArray& result, uint32_t mask) {
  const uint32_t start = result.count;
  auto* storage = static_cast<void**>(velArrayResize(&result, start + cell.count));
  if (storage == nullptr) return;
  uint32_t n = start;
  for (const VelListLink* link = cell.head.next; link != &cell.head; link = link->next) {
    auto* element = reinterpret_cast<SpatialElement*>(reinterpret_cast<uintptr_t>(link) - cell.linkOffset);
    if ((element->link.mask & mask) != 0) storage[n++] = element;
  }
  result.count = n;
}

// The walk below one cell of an index with D axes (2: quadtree, 3: octree): the children whose
// range of finest cells meets [low, high] on every axis, recursively and in order, then the cell.
template <int D>
struct OverlapWalk {
  static constexpr uint32_t kChildren = 1u << D;
  const VelQuadtree& tree;
  VelArray& result;
  uint32_t mask;
  uint32_t low[3], high[3];

  // Cell c (global index) at `level`, its coordinates at that level `at`.
  void visit(uint32_t c, uint32_t level, const uint32_t at[3]) {
    if (level < tree.levels) {
      const uint32_t shift = tree.levels - level - 1;
      const uint32_t firstChild = c * kChildren + 1;
      for (uint32_t k = 0; k < kChildren; ++k) {
        VelList* const cell = tree.cells[firstChild + k];
        if (cell == nullptr) continue;
        uint32_t child[3] = {};
        bool meets = true;
        for (int axis = 0; axis < D; ++axis) {
          child[axis] = at[axis] * 2 + ((k >> axis) & 1u);
          const uint32_t from = child[axis] << shift, to = ((child[axis] + 1) << shift) - 1;
          if (from > high[axis] || to < low[axis]) meets = false;
        }
        if (meets) visit(firstChild + k, level + 1, child);
      }
    }
    if (const VelList* cell = tree.cells[c]; cell->count != 0) appendCell(*cell, result, mask);
  }

  void run(const tv::FixedVec3& boxMin, const tv::FixedVec3& boxMax, uint32_t c) {
    const int32_t lo[3] = {boxMin.x, D == 2 ? boxMin.z : boxMin.y, boxMin.z};
    const int32_t hi[3] = {boxMax.x, D == 2 ? boxMax.z : boxMax.y, boxMax.z};
    constexpr uint32_t kCoordinateMask = D == 2 ? 0xFFFFu : 0xFFu;
    for (int axis = 0; axis < D; ++axis) {
      const uint32_t a = finestCoordinate(tree, axis, lo[axis], kCoordinateMask);
      const uint32_t b = finestCoordinate(tree, axis, hi[axis], kCoordinateMask);
      low[axis] = std::min(a, b);
      high[axis] = std::max(a, b);
    }
    // The cell's level and its coordinates at that level, from its place in the level's Morton order.
    uint32_t level = 0;
    while (level < tree.levels && c >= tree.levelOffsets[level + 1]) ++level;
    const uint32_t code = c - tree.levelOffsets[level];
    uint32_t at[3] = {};
    for (uint32_t bit = 0; bit < level; ++bit)
      for (int axis = 0; axis < D; ++axis) at[axis] |= ((code >> (bit * D + uint32_t(axis))) & 1u) << bit;
    if (tree.cells[c] != nullptr) visit(c, level, at);
    while (c != 0) {
      c = (c - 1) / kChildren;
      if (const VelList* cell = tree.cells[c]; cell != nullptr && cell->count != 0)
        appendCell(*cell, result, mask);
    }
  }
};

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

const VelArray& SpatialIndex::querySpatialOverlap(const tv::FixedVec3& boxMin, const tv::FixedVec3& boxMax,
                                                  uint32_t mask) {
  if (!hasIndex()) return queryResults_;
  velArrayResize(&queryResults_, 0);
  const SpatialBox box = clampBox(boxMin, boxMax, spatialMin_, spatialMax_);
  if (spatialKind_ == kSpatialQuadtree) {
    const uint32_t c = velQuadtreeCellIndex(quadtree_.get(), horizontal(box.min), horizontal(box.max));
    OverlapWalk<2>{*quadtree_, queryResults_, mask, {}, {}}.run(box.min, box.max, c);
  } else {
    const uint32_t c = velOctreeCellIndex(octree_.get(), whole(box.min), whole(box.max));
    OverlapWalk<3>{*octree_, queryResults_, mask, {}, {}}.run(box.min, box.max, c);
  }
  return queryResults_;
}

}  // namespace qm
