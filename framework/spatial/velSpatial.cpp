/*
 * Maintains a region index over a fixed box as a complete tree stored breadth-first in one pointer
 * array, with 4 children per cell in 2D and 8 in 3D, so cell c's children are c * children + 1
 * onward. A region's cell is found by turning both corners into cell coordinates, interleaving
 * them into Morton codes and taking the coarsest level at which the codes differ. Cells are pool
 * blocks, each a list threaded through a link embedded in the object. Insert creates missing
 * ancestors. A query collects a subtree, freeing empty cells on the way, then walks up to the
 * root, and term gives back every block still in use.
 */
#include "framework/spatial/velSpatial.h"

#include <cstdlib>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"

namespace {

// D axes: 2 for the quadtree, 3 for the octree. Each level has 2^D children per cell.
template <int D>
struct Kind {
  static constexpr uint32_t kChildren = 1u << D;
  static constexpr uint32_t kMaxLevels = D == 2 ? VEL_QUADTREE_MAX_LEVELS : VEL_OCTREE_MAX_LEVELS;
  // Cell coordinates are cut to 16 bits in 2D and 8 in 3D, so a Morton code fits in 32 bits.
  static constexpr uint32_t kCoordinateMask = D == 2 ? 0xFFFFu : 0xFFu;
  static VelMempool* pool() { return D == 2 ? velCoreQuadCellPool() : velCoreOctCellPool(); }
};

VelSpatialLink* linkOf(const VelQuadtree* index, void* object) {
  return reinterpret_cast<VelSpatialLink*>(static_cast<char*>(object) + index->linkOffset);
}

template <int D>
void init(VelQuadtree* index, uint32_t levels, size_t linkOffset, const int32_t* minimum,
          const int32_t* maximum) {
  using K = Kind<D>;
  // Levels above the maximum are clamped without notice. Level l starts at 1 + K + ... + K^(l-1),
  // for K = 4 at 0, 1, 5, 21, and after the loop first holds the total cell count.
  if (levels > K::kMaxLevels) levels = K::kMaxLevels;
  *index = VelQuadtree{};
  index->levels = levels;
  uint32_t first = 0;
  uint32_t width = 1;
  for (uint32_t l = 0; l <= levels; ++l) {
    index->levelOffsets[l] = first;
    first += width;
    width *= K::kChildren;
  }
  index->cellCount = first;
  index->cells = static_cast<VelList**>(velMemoryCheck(std::calloc(index->cellCount, sizeof(VelList*))));
  for (int axis = 0; axis < D; ++axis) {
    index->minimum[axis] = minimum[axis];
    index->maximum[axis] = maximum[axis];
    // Unsigned division of the (wrapping) extent, as 32-bit arithmetic gives it.
    uint32_t extent = static_cast<uint32_t>(maximum[axis]) - static_cast<uint32_t>(minimum[axis]);
    // Unit is the width of one finest cell; the + 1 keeps every coordinate of the extent below
    // 2^levels. Extent 1023 at 2 levels gives 256, and 1023 / 256 = 3.
    index->unit[axis] = static_cast<uint64_t>(extent >> levels) + 1u;
  }
  index->linkOffset = linkOffset;
}

template <int D>
uint32_t cellCoordinate(const VelQuadtree* index, int axis, int32_t value) {
  // The offset is taken in 64 bits so it cannot overflow. The division truncates toward zero, and
  // results that are out of range are cut by the mask rather than refused: -5000 with unit 256
  // gives -19, cut to 0xFFED.
  int64_t offset = static_cast<int64_t>(value) - index->minimum[axis];
  int64_t cell = offset / static_cast<int64_t>(index->unit[axis]);
  return static_cast<uint32_t>(cell) & Kind<D>::kCoordinateMask;
}

template <int D>
uint32_t morton(const uint32_t* c) {
  // Bit b of axis a goes to bit b * D + a, so each D-bit group is one level's child number, with
  // the finest level lowest; in 2D, (2, 0) gives 4.
  uint32_t code = 0;
  constexpr int kBits = D == 2 ? 16 : 8;
  for (int bit = 0; bit < kBits; ++bit) {
    for (int axis = 0; axis < D; ++axis) {
      code |= ((c[axis] >> bit) & 1u) << (bit * D + axis);
    }
  }
  return code;
}

template <int D>
uint32_t cellIndex(const VelQuadtree* index, const int32_t* a, const int32_t* b) {
  uint32_t ca[3] = {};
  uint32_t cb[3] = {};
  for (int axis = 0; axis < D; ++axis) {
    ca[axis] = cellCoordinate<D>(index, axis, a[axis]);
    cb[axis] = cellCoordinate<D>(index, axis, b[axis]);
  }
  uint32_t ma = morton<D>(ca);
  uint32_t mb = morton<D>(cb);
  // Only the lowest `levels` groups are checked. A difference in group i places the region at
  // level levels - i - 1, and the ascending loop keeps the highest i. Equal codes stay at the
  // finest level.
  uint32_t x = ma ^ mb;
  uint32_t levels = index->levels;
  uint32_t level = levels;
  for (uint32_t i = 0; i < levels; ++i) {
    if ((x >> (i * D)) & (Kind<D>::kChildren - 1)) level = levels - i - 1;
  }
  uint32_t shift = D * (levels - level);
  // Shifting out the finer groups leaves the cell's number within its level; ma 4 at level 1 gives
  // 4 >> 2 = 1, plus offset 1, so cell 2. Cut high bits can push the sum past the end, where it is
  // clamped to the last cell.
  uint64_t cell = static_cast<uint64_t>(shift >= 32 ? 0 : ma >> shift) + index->levelOffsets[level];
  if (cell >= index->cellCount) cell = index->cellCount - 1;
  return static_cast<uint32_t>(cell);
}

template <int D>
VelList* newCell(VelQuadtree* index) {
  auto* cell = static_cast<VelList*>(velMempoolAllocateBlock(Kind<D>::pool()));
  if (cell == nullptr) {
    velMempoolReportEmpty();
    return nullptr;
  }
  // The list threads objects through the link member inside VelSpatialLink, counted from the
  // object's start.
  velListInit(cell, index->linkOffset + offsetof(VelSpatialLink, link), nullptr, nullptr);
  ++index->cellsInUse;
  return cell;
}

template <int D>
VelList* insert(VelQuadtree* index, void* object, const int32_t* a, const int32_t* b) {
  VelSpatialLink* link = linkOf(index, object);
  // Registering again moves the object, and leaving the old cell first keeps objectCount right.
  if (link->cell != nullptr) velSpatialRemove(index, object);
  uint32_t c = cellIndex<D>(index, a, b);
  if (index->cells[c] == nullptr) {
    // Create the cell and every missing ancestor, so that queries can walk up from any used cell.
    uint32_t i = c;
    for (;;) {
      VelList* cell = newCell<D>(index);
      if (cell == nullptr) return nullptr;
      index->cells[i] = cell;
      if (i == 0) break;
      // The walk up stops at the first ancestor already present, since a cell in use already has
      // its ancestors.
      i = (i - 1) / Kind<D>::kChildren;
      if (index->cells[i] != nullptr) break;
    }
  }
  VelList* cell = index->cells[c];
  velListAppend(cell, object);
  link->cell = cell;
  ++index->objectCount;
  return cell;
}

void appendMatching(VelList* cell, VelArray* result, const VelQuadtree* index, uint32_t mask) {
  for (void* object = velListGetFirst(cell); object != nullptr; object = velListGetNext(cell, object)) {
    // A mask sharing no bit with the query mask skips the object, so a zero query mask matches
    // nothing.
    if ((linkOf(index, object)->mask & mask) == 0) continue;
    auto* storage = static_cast<void**>(velArrayResize(result, result->count + 1));
    if (storage == nullptr) return;  // an array with no growth step cannot take more
    storage[result->count - 1] = object;
  }
}

// Collects the subtree of cell c (children first) and prunes cells whose subtree holds nothing.
// Returns true when the subtree holds objects.
template <int D>
bool collect(VelQuadtree* index, uint32_t c, VelArray* result, uint32_t mask) {
  bool nonEmpty = false;
  uint64_t firstChild = static_cast<uint64_t>(c) * Kind<D>::kChildren + 1;
  // Finest-level cells have no children: their would-be first child is at or past the cell count.
  if (firstChild < index->cellCount) {
    for (uint32_t k = 0; k < Kind<D>::kChildren; ++k) {
      uint32_t child = static_cast<uint32_t>(firstChild) + k;
      // Every child is visited even after one reports objects, so all empty subtrees below are
      // pruned in the same pass.
      if (index->cells[child] != nullptr && collect<D>(index, child, result, mask)) nonEmpty = true;
    }
  }
  VelList* cell = index->cells[c];
  // A cell holding objects is kept whatever the mask, so pruning depends on objects being present,
  // not on them matching; its own objects follow its children's.
  if (cell->count != 0) {
    appendMatching(cell, result, index, mask);
    return true;
  }
  if (!nonEmpty) {
    velMempoolFreeBlock(cell, Kind<D>::pool());
    index->cells[c] = nullptr;
    --index->cellsInUse;
  }
  return nonEmpty;
}

template <int D>
void query(const int32_t* a, VelArray* result, VelQuadtree* index, const int32_t* b, uint32_t mask) {
  velArrayResize(result, 0);
  uint32_t c = cellIndex<D>(index, a, b);
  // The region's own cell may be absent while its ancestors exist; those are still scanned below,
  // but they are not pruned.
  if (index->cells[c] != nullptr) collect<D>(index, c, result, mask);
  while (c != 0) {
    c = (c - 1) / Kind<D>::kChildren;
    if (index->cells[c] != nullptr) appendMatching(index->cells[c], result, index, mask);
  }
}

// Frees cell c and its subtree; returns the number of cells freed. Only cells in use are visited:
// a cell in use always has its parent in use (insertion creates the ancestors, pruning removes a
// cell only with its whole subtree).
template <int D>
uint32_t freeSubtree(VelQuadtree* index, uint32_t c) {
  uint32_t freed = 1;
  const uint64_t firstChild = static_cast<uint64_t>(c) * Kind<D>::kChildren + 1;
  if (firstChild < index->cellCount) {
    for (uint32_t k = 0; k < Kind<D>::kChildren; ++k) {
      const uint32_t child = static_cast<uint32_t>(firstChild) + k;
      if (index->cells[child] != nullptr) freed += freeSubtree<D>(index, child);
    }
  }
  velMempoolFreeBlock(index->cells[c], Kind<D>::pool());
  index->cells[c] = nullptr;
  return freed;
}

template <int D>
void term(VelQuadtree* index) {
  if (index->cells == nullptr) return;
  // The deepest index has millions of cells of which a map uses a few hundred: walk the used tree
  // from the root, and scan the whole array only if some used cell was not reached that way.
  const uint32_t freed = index->cells[0] != nullptr ? freeSubtree<D>(index, 0) : 0;
  // Cells already freed by the walk are nulled, so the full scan frees only the ones the walk did
  // not reach.
  if (freed != index->cellsInUse) {
    for (uint32_t i = 0; i < index->cellCount; ++i) {
      if (index->cells[i] != nullptr) velMempoolFreeBlock(index->cells[i], Kind<D>::pool());
    }
  }
  std::free(index->cells);
  index->cells = nullptr;
  // With cells null, a second term returns at once.
  index->cellsInUse = 0;
}

}  // namespace

// The public entry points copy the point structs into arrays, so one template path serves 2 and 3
// axes.
void velQuadtreeInit(VelQuadtree* index, uint32_t levels, size_t linkOffset, VelSpatialPoint2 minimum,
                     VelSpatialPoint2 maximum) {
  int32_t lo[2] = {minimum.x, minimum.y};
  int32_t hi[2] = {maximum.x, maximum.y};
  init<2>(index, levels, linkOffset, lo, hi);
}

void velOctreeInit(VelOctree* index, uint32_t levels, size_t linkOffset, VelSpatialPoint3 minimum,
                   VelSpatialPoint3 maximum) {
  int32_t lo[3] = {minimum.x, minimum.y, minimum.z};
  int32_t hi[3] = {maximum.x, maximum.y, maximum.z};
  init<3>(index, levels, linkOffset, lo, hi);
}

VelList* velQuadtreeInsert(VelQuadtree* index, void* object, VelSpatialPoint2 a, VelSpatialPoint2 b) {
  int32_t pa[2] = {a.x, a.y};
  int32_t pb[2] = {b.x, b.y};
  return insert<2>(index, object, pa, pb);
}

VelList* velOctreeInsert(VelOctree* index, void* object, VelSpatialPoint3 a, VelSpatialPoint3 b) {
  int32_t pa[3] = {a.x, a.y, a.z};
  int32_t pb[3] = {b.x, b.y, b.z};
  return insert<3>(index, object, pa, pb);
}

void velSpatialRemove(VelQuadtree* index, void* object) {
  VelSpatialLink* link = linkOf(index, object);
  if (link->cell == nullptr) return;
  velListUnlink(link->cell, object);
  link->cell = nullptr;
  --index->objectCount;
}

void velQuadtreeQuery(VelSpatialPoint2 a, VelArray* result, VelQuadtree* index, VelSpatialPoint2 b,
                      uint32_t mask) {
  int32_t pa[2] = {a.x, a.y};
  int32_t pb[2] = {b.x, b.y};
  query<2>(pa, result, index, pb, mask);
}

void velOctreeQuery(VelSpatialPoint3 a, VelArray* result, VelOctree* index, VelSpatialPoint3 b,
                    uint32_t mask) {
  int32_t pa[3] = {a.x, a.y, a.z};
  int32_t pb[3] = {b.x, b.y, b.z};
  query<3>(pa, result, index, pb, mask);
}

void velQuadtreeTerm(VelQuadtree* index) { term<2>(index); }
void velOctreeTerm(VelOctree* index) { term<3>(index); }

uint32_t velQuadtreeMorton(uint32_t x, uint32_t y) {
  // The cut to 16 bits matches the one cellCoordinate applies, so these codes equal the index's
  // own.
  uint32_t c[2] = {x & 0xFFFFu, y & 0xFFFFu};
  return morton<2>(c);
}

uint32_t velOctreeMorton(uint32_t x, uint32_t y, uint32_t z) {
  uint32_t c[3] = {x & 0xFFu, y & 0xFFu, z & 0xFFu};
  return morton<3>(c);
}

uint32_t velQuadtreeCellIndex(const VelQuadtree* index, VelSpatialPoint2 a, VelSpatialPoint2 b) {
  int32_t pa[2] = {a.x, a.y};
  int32_t pb[2] = {b.x, b.y};
  return cellIndex<2>(index, pa, pb);
}

uint32_t velOctreeCellIndex(const VelOctree* index, VelSpatialPoint3 a, VelSpatialPoint3 b) {
  int32_t pa[3] = {a.x, a.y, a.z};
  int32_t pb[3] = {b.x, b.y, b.z};
  return cellIndex<3>(index, pa, pb);
}
