// Linear quadtree and octree indexes: the broad phase of collision tests.
//
// Each object is registered in the smallest cell that holds its bounding rectangle (box). Cells are
// numbered level by level in Morton order, so a region's cell follows from the bit interleave of its
// corners. A query returns the objects of the region's cell, of all its sub-cells and of all its
// ancestors whose mask shares a bit with the query mask; the caller runs the exact test.
//
// Cells are VelList heads from the core's quadtree and octree cell pools (velCoreInit must have run).
// Empty cells stay after removals and are reclaimed by the next query that walks them. Main thread
// only: nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/memory/velMemory.h"

inline constexpr uint32_t VEL_QUADTREE_MAX_LEVELS = 10;
inline constexpr uint32_t VEL_OCTREE_MAX_LEVELS = 7;

// The link each indexed object embeds at the index's link offset; zero it before the first insert.
// The caller sets the mask (category bits) before inserting.
struct VelSpatialLink {
  VelList* cell;     // cell the object is registered in, or null
  VelListLink link;  // place in the cell's list
  uint32_t mask;
};

struct VelSpatialPoint2 {
  int32_t x, y;
};
struct VelSpatialPoint3 {
  int32_t x, y, z;
};

// One record for both kinds; the octree uses 8 level offsets and the third axis.
struct VelQuadtree {
  uint32_t levels;
  uint32_t levelOffsets[VEL_QUADTREE_MAX_LEVELS + 1];
  uint32_t cellCount;
  VelList** cells;
  uint32_t cellsInUse;
  uint64_t unit[3];  // edge length of a finest cell per axis; up to 2^32, hence 64-bit
  int32_t minimum[3];
  int32_t maximum[3];
  size_t linkOffset;  // of the VelSpatialLink inside the caller's objects
  uint32_t objectCount;
};
using VelOctree = VelQuadtree;

// Fills the record and allocates the cell array; levels above the maximum are cut to it.
void velQuadtreeInit(VelQuadtree* index, uint32_t levels, size_t linkOffset, VelSpatialPoint2 minimum,
                     VelSpatialPoint2 maximum);
void velOctreeInit(VelOctree* index, uint32_t levels, size_t linkOffset, VelSpatialPoint3 minimum,
                   VelSpatialPoint3 maximum);

// Registers (or moves) the object with the region of two opposite corners. Result: its cell.
VelList* velQuadtreeInsert(VelQuadtree* index, void* object, VelSpatialPoint2 a, VelSpatialPoint2 b);
VelList* velOctreeInsert(VelOctree* index, void* object, VelSpatialPoint3 a, VelSpatialPoint3 b);

// Unregisters the object; nothing when it is not registered. Serves both kinds.
void velSpatialRemove(VelQuadtree* index, void* object);

// Sets the result (a VelArray of void*, growth step >= 1) to count 0 and fills it with the
// candidates for the region: sub-cells first (children in order, recursively), then the region's
// cell, then its ancestors up to the root.
void velQuadtreeQuery(VelSpatialPoint2 a, VelArray* result, VelQuadtree* index, VelSpatialPoint2 b,
                      uint32_t mask);
void velOctreeQuery(VelSpatialPoint3 a, VelArray* result, VelOctree* index, VelSpatialPoint3 b,
                    uint32_t mask);

// Returns every cell to its pool and frees the cell array. Objects still registered keep a stale
// cell pointer.
void velQuadtreeTerm(VelQuadtree* index);
void velOctreeTerm(VelOctree* index);

// Morton codes of cell coordinates (bits of x, y (, z) interleaved from bit 0).
uint32_t velQuadtreeMorton(uint32_t x, uint32_t y);
uint32_t velOctreeMorton(uint32_t x, uint32_t y, uint32_t z);
// The cell index of a region, as insert and query compute it.
uint32_t velQuadtreeCellIndex(const VelQuadtree* index, VelSpatialPoint2 a, VelSpatialPoint2 b);
uint32_t velOctreeCellIndex(const VelOctree* index, VelSpatialPoint3 a, VelSpatialPoint3 b);
