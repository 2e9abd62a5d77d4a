/*
 * Checks the spatial index from outside: Morton interleaving, the level layout of the cell array,
 * which cell a region maps to, the order of query results, re-insertion, removal with later
 * pruning, and the cutting of coordinates outside the area. Objects are Obj records whose embedded
 * link offset is given at init, and the fixture's result array receives each query's object
 * pointers. Two randomized checks churn 400 objects and compare every query with a scan of all
 * objects, then confirm that terminating the index gives every cell block back to its pool.
 */
#include "framework/spatial/velSpatial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <random>
#include <set>
#include <vector>

#include "framework/core/velCore.h"

namespace {

// The index reaches link through offsetof(Obj, link); lo and hi keep the box last inserted so the
// brute-force scan can recompute its cell and overlap.
struct Obj {
  int id = 0;
  int32_t lo[3] = {};
  int32_t hi[3] = {};
  VelSpatialLink link = {};
};

// Every query resets result, so results() always shows the last query only.
struct Spatial : ::testing::Test {
  VelArray result{};
  void SetUp() override {
    velCoreInit();
    velArrayInit(&result, sizeof(void*), 16);
  }
  void TearDown() override { velArrayFree(&result); }
  std::vector<Obj*> results() const {
    auto** p = static_cast<Obj**>(result.storage);
    return std::vector<Obj*>(p, p + result.count);
  }
};

// Climbs through parents with (cell - 1) / children, the inverse of the breadth-first layout; with
// 4 children, 6 goes to 1 and then 0, so 1 and 0 are both ancestors of 6.
bool isAncestorOrSelf(uint32_t ancestor, uint32_t cell, uint32_t children) {
  for (;;) {
    if (cell == ancestor) return true;
    if (cell == 0) return false;
    cell = (cell - 1) / children;
  }
}

TEST(SpatialMorton, InterleavesFromBitZero) {
  EXPECT_EQ(velQuadtreeMorton(3, 1), 7u);  // x in the even bits, y in the odd ones
  EXPECT_EQ(velQuadtreeMorton(0xFFFF, 0), 0x55555555u);
  EXPECT_EQ(velQuadtreeMorton(0, 0xFFFF), 0xAAAAAAAAu);
  EXPECT_EQ(velQuadtreeMorton(0x10005, 0), 0x11u);  // coordinates are cut to 16 bits
  EXPECT_EQ(velOctreeMorton(0xFF, 0, 0), 0x249249u);
  EXPECT_EQ(velOctreeMorton(0, 0xFF, 0), 0x492492u);
  EXPECT_EQ(velOctreeMorton(0, 0, 0xFF), 0x924924u);
  EXPECT_EQ(velOctreeMorton(1, 1, 1), 7u);
}

// Quadtree: 12 levels are clamped to 10, giving 1 + 4 + ... + 4^10 = 1398101 cells, each level
// starting after all shallower ones (0, 1, 5, 21), and unit (1023 >> 10) + 1 = 1. Octree: 9 is
// clamped to 7, giving 1 + 8 + ... + 8^7 = 2396745 cells, with levels 2 and 3 starting at 9 and
// 73.
TEST_F(Spatial, LevelsOffsetsAndCellCounts) {
  VelQuadtree q;
  velQuadtreeInit(&q, 12, offsetof(Obj, link), {0, 0}, {1023, 1023});
  EXPECT_EQ(q.levels, 10u);
  EXPECT_EQ(q.cellCount, 1398101u);
  EXPECT_EQ(q.levelOffsets[0], 0u);
  EXPECT_EQ(q.levelOffsets[1], 1u);
  EXPECT_EQ(q.levelOffsets[2], 5u);
  EXPECT_EQ(q.levelOffsets[3], 21u);
  EXPECT_EQ(q.unit[0], 1u);
  velQuadtreeTerm(&q);
  VelOctree o;
  velOctreeInit(&o, 9, offsetof(Obj, link), {0, 0, 0}, {127, 127, 127});
  EXPECT_EQ(o.levels, 7u);
  EXPECT_EQ(o.cellCount, 2396745u);
  EXPECT_EQ(o.levelOffsets[2], 9u);
  EXPECT_EQ(o.levelOffsets[3], 73u);
  velOctreeTerm(&o);
}

TEST_F(Spatial, RegionCellFollowsTheCorners) {
  VelQuadtree q;
  velQuadtreeInit(&q, 2, offsetof(Obj, link), {0, 0}, {1023, 1023});
  EXPECT_EQ(q.unit[0], 256u);  // 1023 / 4 + 1
  struct Case {
    VelSpatialPoint2 a, b;
    uint32_t cell;
  } cases[] = {
      {{0, 0}, {10, 10}, 5},            // one finest cell: level 2
      {{1023, 1023}, {1000, 900}, 20},  // the last finest cell, corners in any order
      {{0, 0}, {300, 10}, 1},           // two finest cells of one quarter: level 1
      {{600, 10}, {1000, 200}, 2},      // the lower right quarter
      {{500, 500}, {600, 600}, 0},      // across the centre: the root
      {{-5000, 0}, {-5000, 0}, 20},     // outside the area: cut coordinates, clamped index
  };
  // With unit 256, {600, 10} and {1000, 200} give cell coordinates (2, 0) and (3, 0), Morton 4 and
  // 5; they differ only in the lowest group, so level 1 and cell (4 >> 2) + 1 = 2. For {-5000, 0}
  // the cut x coordinate pushes the level-2 index past the end, and it is clamped to 20.
  for (const Case& c : cases) {
    EXPECT_EQ(velQuadtreeCellIndex(&q, c.a, c.b), c.cell) << c.a.x << "," << c.a.y;
  }
  velQuadtreeTerm(&q);
}

TEST_F(Spatial, QueryOrderIsSubtreeThenCellThenAncestors) {
  VelQuadtree q;
  velQuadtreeInit(&q, 2, offsetof(Obj, link), {0, 0}, {1023, 1023});
  Obj root{1}, quarter{2}, fine0{3}, fine1{4}, elsewhere{5};
  for (Obj* o : {&root, &quarter, &fine0, &fine1, &elsewhere}) o->link.mask = 1;
  velQuadtreeInsert(&q, &root, {500, 500}, {600, 600});
  velQuadtreeInsert(&q, &fine1, {300, 10}, {310, 20});  // cell 6
  velQuadtreeInsert(&q, &quarter, {0, 0}, {300, 10});   // cell 1
  velQuadtreeInsert(&q, &fine0, {0, 0}, {10, 10});      // cell 5
  velQuadtreeInsert(&q, &elsewhere, {900, 900}, {910, 910});
  // {0,0}-{400,400} maps to cell 1: its children 5 and 6 come first in child order, then cell 1,
  // then the root; elsewhere sits in cell 20, outside the subtree and off the path up.
  velQuadtreeQuery({0, 0}, &result, &q, {400, 400}, 1);
  EXPECT_EQ(results(), (std::vector<Obj*>{&fine0, &fine1, &quarter, &root}));
  velQuadtreeQuery({5, 5}, &result, &q, {6, 6}, 1);
  EXPECT_EQ(results(), (std::vector<Obj*>{&fine0, &quarter, &root}));
  velQuadtreeQuery({5, 5}, &result, &q, {6, 6}, 2);  // no shared mask bit
  EXPECT_TRUE(results().empty());
  EXPECT_EQ(q.objectCount, 5u);
  velQuadtreeTerm(&q);
}

TEST_F(Spatial, ReinsertMovesAndRemovedSubtreesArePrunedByQueries) {
  VelQuadtree q;
  // Unit is (1023 >> 3) + 1 = 128, so -500 maps to cell coordinate 0 and 400 to 7: the two boxes
  // land in finest cells whose only shared ancestor is the root.
  velQuadtreeInit(&q, 3, offsetof(Obj, link), {-512, -512}, {511, 511});
  Obj a{1};
  a.link.mask = 0xFF;
  VelList* first = velQuadtreeInsert(&q, &a, {-500, -500}, {-490, -490});
  EXPECT_EQ(first->count, 1u);
  uint32_t used = q.cellsInUse;
  EXPECT_EQ(used, 4u);  // the finest cell and its three ancestors
  // Insert first removes the object, then creates the new finest cell and its two missing
  // ancestors below the existing root: 4 + 3 = 7.
  VelList* second = velQuadtreeInsert(&q, &a, {400, 400}, {410, 410});
  EXPECT_NE(first, second);
  EXPECT_EQ(first->count, 0u);
  EXPECT_EQ(second->count, 1u);
  EXPECT_EQ(q.objectCount, 1u);
  EXPECT_EQ(a.link.cell, second);
  velSpatialRemove(&q, &a);
  velSpatialRemove(&q, &a);  // not registered: nothing
  EXPECT_EQ(q.objectCount, 0u);
  EXPECT_EQ(q.cellsInUse, 7u);  // removal leaves the cells
  // The whole area maps to the root, so collect visits every cell, finds them all empty and frees
  // each one.
  velQuadtreeQuery({-512, -512}, &result, &q, {511, 511}, ~0u);
  EXPECT_TRUE(results().empty());
  EXPECT_EQ(q.cellsInUse, 0u);
  velQuadtreeTerm(&q);
}

TEST_F(Spatial, CoordinatesOutsideTheAreaAreCutNotRefused) {
  VelQuadtree q;
  velQuadtreeInit(&q, 10, offsetof(Obj, link), {0, 0}, {1023, 1023});
  Obj far{1}, wide{2};
  far.link.mask = wide.link.mask = 1;
  // With unit 1, an x of INT32_MIN is cut to 0 and a y of INT32_MAX to 0xFFFF; the finest-level
  // index passes the end and is clamped to the last cell.
  VelList* cell = velQuadtreeInsert(&q, &far, {INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MAX});
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell, q.cells[velQuadtreeCellIndex(&q, {INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MAX})]);
  velQuadtreeInsert(&q, &wide, {-100000, -100000}, {100000, 100000});
  velQuadtreeQuery({INT32_MIN, INT32_MIN}, &result, &q, {INT32_MAX, INT32_MAX}, 1);
  EXPECT_FALSE(results().empty());
  velQuadtreeTerm(&q);
}

// Blocks of the pool handed out and not yet given back.
size_t blocksInUse(const VelMempool* pool) {
  return pool->chunks.count * size_t(pool->blocksPerChunk) - pool->freeBlocks.count;
}

// Every candidate comes from the query cell's subtree or its ancestors, every object that truly
// overlaps the region is among them when its mask matches, and nothing comes twice.
template <int D>
void randomCheck(Spatial& t, uint32_t levels, int32_t lo, int32_t hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> coord(lo, hi);
  VelMempool* pool = D == 2 ? velCoreQuadCellPool() : velCoreOctCellPool();
  const size_t blocksBefore = blocksInUse(pool);
  VelQuadtree index;
  if constexpr (D == 2) {
    velQuadtreeInit(&index, levels, offsetof(Obj, link), {lo, lo}, {hi, hi});
  } else {
    velOctreeInit(&index, levels, offsetof(Obj, link), {lo, lo, lo}, {hi, hi, hi});
  }
  constexpr uint32_t kChildren = 1u << D;
  std::vector<Obj> objs(400);
  auto cellOf = [&](const int32_t* a, const int32_t* b) {
    if constexpr (D == 2) {
      return velQuadtreeCellIndex(&index, {a[0], a[1]}, {b[0], b[1]});
    } else {
      return velOctreeCellIndex(&index, {a[0], a[1], a[2]}, {b[0], b[1], b[2]});
    }
  };
  // Per axis, lo is the smaller of two random values and hi the larger, capped at lo + (hi - lo) /
  // 16 in three cases of four and at lo + hi otherwise; for -1000..3000 the cap is 250 or 3000, so
  // most boxes reach deep cells and a few stay near the root.
  auto place = [&](Obj& o) {
    for (int k = 0; k < D; ++k) {
      int32_t x = coord(rng), y = coord(rng);
      o.lo[k] = std::min(x, y);
      o.hi[k] = std::min<int32_t>(std::max(x, y), std::min(x, y) + (rng() % 4 == 0 ? hi : (hi - lo) / 16));
    }
    if constexpr (D == 2) {
      velQuadtreeInsert(&index, &o, {o.lo[0], o.lo[1]}, {o.hi[0], o.hi[1]});
    } else {
      velOctreeInsert(&index, &o, {o.lo[0], o.lo[1], o.lo[2]}, {o.hi[0], o.hi[1], o.hi[2]});
    }
  };
  for (size_t i = 0; i < objs.size(); ++i) {
    objs[i].id = static_cast<int>(i);
    // One of four mask bits per object; query masks 1 to 15 are never zero, so some objects match
    // and some miss.
    objs[i].link.mask = 1u << (rng() % 4);
    place(objs[i]);
  }
  std::vector<bool> registered(objs.size(), true);
  for (int round = 0; round < 300; ++round) {
    // Churn: move or remove a few objects between queries.
    for (int k = 0; k < 5; ++k) {
      size_t i = rng() % objs.size();
      if (rng() % 3 == 0) {
        velSpatialRemove(&index, &objs[i]);
        registered[i] = false;
      } else {
        place(objs[i]);
        registered[i] = true;
      }
    }
    int32_t qa[3], qb[3], qlo[3], qhi[3];
    for (int k = 0; k < D; ++k) {
      qa[k] = coord(rng);
      qb[k] = coord(rng);
      qlo[k] = std::min(qa[k], qb[k]);
      qhi[k] = std::max(qa[k], qb[k]);
    }
    uint32_t mask = 1u + rng() % 15;
    if constexpr (D == 2) {
      velQuadtreeQuery({qa[0], qa[1]}, &t.result, &index, {qb[0], qb[1]}, mask);
    } else {
      velOctreeQuery({qa[0], qa[1], qa[2]}, &t.result, &index, {qb[0], qb[1], qb[2]}, mask);
    }
    std::vector<Obj*> got = t.results();
    std::set<Obj*> unique(got.begin(), got.end());
    ASSERT_EQ(unique.size(), got.size()) << "duplicate candidate in round " << round;
    // A candidate follows query's own rule: the object's cell lies in the query cell's subtree or
    // on its path to the root, whether or not the boxes overlap.
    uint32_t qc = cellOf(qa, qb);
    size_t expected = 0;
    for (size_t i = 0; i < objs.size(); ++i) {
      Obj& o = objs[i];
      bool candidate = false;
      if (registered[i] && (o.link.mask & mask) != 0) {
        uint32_t oc = cellOf(o.lo, o.hi);
        candidate = isAncestorOrSelf(qc, oc, kChildren) || isAncestorOrSelf(oc, qc, kChildren);
        bool overlaps = true;
        for (int k = 0; k < D; ++k) overlaps = overlaps && o.lo[k] <= qhi[k] && qlo[k] <= o.hi[k];
        // Completeness: a true overlap with a matching mask must be returned, whatever the cell
        // rule says.
        if (overlaps) {
          ASSERT_TRUE(unique.count(&o)) << "overlapping object " << i << " missed, round " << round;
        }
      }
      ASSERT_EQ(unique.count(&o) != 0, candidate) << "object " << i << " round " << round;
      expected += candidate;
    }
    ASSERT_EQ(got.size(), expected);
  }
  EXPECT_EQ(index.objectCount, static_cast<uint32_t>(std::count(registered.begin(), registered.end(), true)));
  if constexpr (D == 2) {
    velQuadtreeTerm(&index);
  } else {
    velOctreeTerm(&index);
  }
  // Every cell, also those left empty by removals and kept by the pruning queries, is given back.
  EXPECT_EQ(blocksInUse(pool), blocksBefore);
}

// Units (4000 >> 5) + 1 = 126 and (65535 >> 10) + 1 = 64 keep cell coordinates at most 31 and
// 1023, inside 5 and 10 bits, so no coordinate is cut.
TEST_F(Spatial, QuadtreeQueriesMatchABruteForceScan) {
  randomCheck<2>(*this, 5, -1000, 3000, 1);
  randomCheck<2>(*this, 10, 0, 65535, 2);
}

// Units (1000 >> 4) + 1 = 63 and (4000 >> 7) + 1 = 32 keep coordinates at most 15 and 125, inside
// 4 and 7 bits.
TEST_F(Spatial, OctreeQueriesMatchABruteForceScan) {
  randomCheck<3>(*this, 4, -200, 800, 3);
  randomCheck<3>(*this, 7, 0, 4000, 4);
}

}  // namespace
