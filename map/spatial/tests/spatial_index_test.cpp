// The map engine's spatial index: the box clamp, registration and queries of both tree kinds, class
// masks, and the engine without an index.
#include "map/spatial/SpatialIndex.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/velCore.h"

namespace {

using tv::FixedVec3;

struct Item : qm::SpatialElement {
  explicit Item(char n) : name(n) {}
  char name;
};

// The names of a query's results, in the index's order.
std::string names(const VelArray& results) {
  std::string out;
  for (uint32_t i = 0; i < results.count; ++i)
    out += static_cast<Item*>(qm::spatialResultAt(results, i))->name;
  return out;
}

TEST(SpatialClamp, EachAxisIsCutOrCollapsedOntoTheNearestFace) {
  struct Case {
    int32_t lo, hi, outLo, outHi;
  };
  // Bounds [0, 100] on the axis under test.
  const Case cases[] = {
      {-50, -10, 0, 0},      // wholly below: onto the lower face
      {-1, -1, 0, 0},        //
      {-10, 50, 0, 50},      // straddling the lower face
      {10, 50, 10, 50},      // inside
      {0, 100, 0, 100},      // exactly the bounds
      {50, 150, 50, 100},    // straddling the upper face
      {110, 150, 100, 100},  // wholly above: onto the upper face
      {101, 101, 100, 100},  //
      {-10, 150, 0, 100},    // wider than the bounds
      {60, 40, 60, 40},      // inverted but inside: left as it is
      {150, -50, 0, 0},      // inverted across both faces: the lower test decides first
  };
  const FixedVec3 bMin{0, 0, 0}, bMax{100, 100, 100};
  for (const Case& c : cases) {
    for (int axis = 0; axis < 3; ++axis) {
      FixedVec3 lo{20, 30, 40}, hi{25, 35, 45};
      int32_t* l[3] = {&lo.x, &lo.y, &lo.z};
      int32_t* h[3] = {&hi.x, &hi.y, &hi.z};
      *l[axis] = c.lo;
      *h[axis] = c.hi;
      FixedVec3 expectLo{20, 30, 40}, expectHi{25, 35, 45};
      int32_t* el[3] = {&expectLo.x, &expectLo.y, &expectLo.z};
      int32_t* eh[3] = {&expectHi.x, &expectHi.y, &expectHi.z};
      *el[axis] = c.outLo;
      *eh[axis] = c.outHi;
      const qm::SpatialBox box = qm::clampBox(lo, hi, bMin, bMax);
      EXPECT_EQ(box.min, expectLo) << c.lo << ".." << c.hi << " on axis " << axis;
      EXPECT_EQ(box.max, expectHi) << c.lo << ".." << c.hi << " on axis " << axis;
    }
  }
}

class Spatial : public ::testing::Test {
 protected:
  void SetUp() override { velCoreInit(); }

  qm::SpatialIndex index;
  // Bounds 0 ... 1023 on every axis; with 2 levels the finest cells are 256 units wide.
  const FixedVec3 lo{0, 0, 0}, hi{1023, 1023, 1023};
};

TEST_F(Spatial, QuadtreeFindsSubCellsThenTheCellThenAncestorsByMask) {
  index.setupSpatialIndex(lo, hi, qm::kSpatialQuadtree, 2);
  ASSERT_TRUE(index.hasIndex());
  Item a('a'), b('b'), c('c'), d('d'), e('e'), f('f'), g('g');
  struct Registration {
    Item* item;
    uint32_t mask;
    FixedVec3 min, max;
  };
  const Registration registrations[] = {
      {&a, 0x1, {10, 0, 10}, {20, 0, 20}},        // finest cell at the origin
      {&b, 0x2, {10, 0, 10}, {300, 0, 20}},       // across two finest cells: level 1
      {&c, 0x3, {0, 0, 0}, {1023, 0, 1023}},      // the root
      {&d, 0x1, {900, 0, 900}, {950, 0, 950}},    // the far finest cell
      {&e, 0x1, {12, 5000, 12}, {14, 6000, 14}},  // y is no concern of the quadtree
      {&f, 0x1, {-5000, 0, 10}, {-4000, 0, 20}},  // wholly below on x: onto the x = 0 face
      {&g, 0x0, {10, 0, 10}, {20, 0, 20}},        // no class bit: never found
  };
  for (const Registration& r : registrations) {
    index.setSpatialMask(*r.item, r.mask);
    index.insertSpatialElement(*r.item, r.min, r.max);
    EXPECT_NE(r.item->link.cell, nullptr) << r.item->name;
  }
  EXPECT_EQ(f.link.cell, a.link.cell);
  EXPECT_EQ(e.link.cell, a.link.cell);
  EXPECT_NE(b.link.cell, a.link.cell);

  // The finest cell at the origin, then its ancestors.
  EXPECT_EQ(names(index.querySpatialIndex({0, 0, 0}, {30, 0, 30}, ~0u)), "aefbc");
  // The whole area: sub-cells first, children in order, the root last.
  EXPECT_EQ(names(index.querySpatialIndex(lo, hi, ~0u)), "aefbdc");
  // Masks: a shared bit is enough.
  EXPECT_EQ(names(index.querySpatialIndex(lo, hi, 0x2)), "bc");
  EXPECT_EQ(names(index.querySpatialIndex(lo, hi, 0x1)), "aefdc");
  // A box outside the bounds is clamped as well: far beyond the upper corner is the far cell.
  EXPECT_EQ(names(index.querySpatialIndex({5000, 0, 5000}, {6000, 0, 6000}, ~0u)), "dc");

  // Registering again moves; removing twice is harmless.
  index.insertSpatialElement(a, {910, 0, 910}, {920, 0, 920});
  EXPECT_EQ(a.link.cell, d.link.cell);
  index.removeSpatialElement(b);
  index.removeSpatialElement(b);
  EXPECT_EQ(b.link.cell, nullptr);
  EXPECT_EQ(names(index.querySpatialIndex(lo, hi, ~0u)), "efdac");
  index.setSpatialMask(a, 0x4);
  EXPECT_EQ(names(index.querySpatialIndex(lo, hi, 0x4)), "a");
  index.destroySpatialIndex();  // before the elements go
}

// The damage pass's query leaves out the sub-cells the box does not reach. On the registrations
// above: a box on the midline of the root (x 500 ... 530, across finest cells 1 and 2, z in row 0)
// has the root for its cell; the full query returns everything, the overlap query only b (in the
// level-1 cell it meets) and the root's c. A box inside one finest cell gives both the same.
TEST_F(Spatial, TheOverlapQueryLeavesOutSubCellsTheBoxDoesNotReach) {
  index.setupSpatialIndex(lo, hi, qm::kSpatialQuadtree, 2);
  Item a('a'), b('b'), c('c'), d('d');
  for (Item* item : {&a, &b, &c, &d}) index.setSpatialMask(*item, 1);
  index.insertSpatialElement(a, {10, 0, 10}, {20, 0, 20});
  index.insertSpatialElement(b, {10, 0, 10}, {300, 0, 20});
  index.insertSpatialElement(c, {0, 0, 0}, {1023, 0, 1023});
  index.insertSpatialElement(d, {900, 0, 900}, {950, 0, 950});
  EXPECT_EQ(names(index.querySpatialIndex({500, 0, 10}, {530, 0, 20}, ~0u)), "abdc");
  EXPECT_EQ(names(index.querySpatialOverlap({500, 0, 10}, {530, 0, 20}, ~0u)), "bc");
  EXPECT_EQ(names(index.querySpatialOverlap({0, 0, 0}, {30, 0, 30}, ~0u)), "abc");
  EXPECT_EQ(names(index.querySpatialOverlap({5000, 0, 5000}, {6000, 0, 6000}, ~0u)), "dc");
  EXPECT_EQ(names(index.querySpatialOverlap(lo, hi, ~0u)), "abdc");
  EXPECT_EQ(names(index.querySpatialOverlap(lo, hi, 2)), "");
  index.destroySpatialIndex();
}

// On random boxes in both tree kinds: the overlap query's results are the full query's in the same
// order, less elements whose box lies wholly outside the query's box; none that meets it is lost.
TEST_F(Spatial, TheOverlapQueryKeepsEveryBoxThatMeetsTheQueryInTheFullQuerysOrder) {
  uint32_t seed = 5;
  auto next = [&seed](int32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int32_t>((seed >> 8) % uint32_t(range));
  };
  for (const uint32_t kind : {qm::kSpatialQuadtree, qm::kSpatialOctree}) {
    index.setupSpatialIndex(lo, hi, kind, 4);
    std::vector<Item> items(300, Item('x'));
    std::vector<qm::SpatialBox> boxes;
    for (Item& item : items) {
      // Mostly small boxes, some large; some reaching past the bounds (clamped like the query).
      const int32_t size = next(10) == 0 ? next(600) : next(40);
      const FixedVec3 min{next(1100) - 40, next(1100) - 40, next(1100) - 40};
      const FixedVec3 max{min.x + size, min.y + next(40), min.z + size};
      index.setSpatialMask(item, 1u << next(3));
      index.insertSpatialElement(item, min, max);
      boxes.push_back(qm::clampBox(min, max, lo, hi));
    }
    size_t fewer = 0;
    for (int q = 0; q < 200; ++q) {
      const int32_t size = next(4) == 0 ? next(500) : next(60);
      const FixedVec3 min{next(1024), next(1024), next(1024)};
      const FixedVec3 max{min.x + size, min.y + size, min.z + size};
      const uint32_t mask = 1u + uint32_t(next(7));
      const VelArray& full = index.querySpatialIndex(min, max, mask);
      const std::vector<void*> all(static_cast<void**>(full.storage),
                                   static_cast<void**>(full.storage) + full.count);
      const VelArray& some = index.querySpatialOverlap(min, max, mask);
      const std::vector<void*> kept(static_cast<void**>(some.storage),
                                    static_cast<void**>(some.storage) + some.count);
      const qm::SpatialBox box = qm::clampBox(min, max, lo, hi);
      size_t k = 0;
      for (void* element : all) {
        const size_t i = static_cast<size_t>(static_cast<Item*>(element) - items.data());
        const qm::SpatialBox& b = boxes[i];
        const bool meets = b.min.x <= box.max.x && box.min.x <= b.max.x && b.min.z <= box.max.z &&
                           box.min.z <= b.max.z &&
                           (kind == qm::kSpatialQuadtree || (b.min.y <= box.max.y && box.min.y <= b.max.y));
        if (k < kept.size() && kept[k] == element) {
          ++k;
        } else {
          EXPECT_FALSE(meets) << "query " << q << " lost element " << i;
        }
      }
      EXPECT_EQ(k, kept.size()) << "query " << q << ": not the full query's order";
      fewer += all.size() - kept.size();
    }
    EXPECT_GT(fewer, 1000u);  // the walk does leave much out
    index.destroySpatialIndex();
  }
}

TEST_F(Spatial, OctreeSeparatesHeights) {
  index.setupSpatialIndex(lo, hi, qm::kSpatialOctree, 2);
  Item low('l'), high('h'), tall('t');
  for (Item* item : {&low, &high, &tall}) index.setSpatialMask(*item, 1);
  index.insertSpatialElement(low, {10, 10, 10}, {20, 20, 20});
  index.insertSpatialElement(high, {10, 5000, 10}, {20, 6000, 20});  // onto the top face
  index.insertSpatialElement(tall, {10, 0, 10}, {20, 1023, 20});     // every height: the root
  EXPECT_NE(low.link.cell, high.link.cell);
  EXPECT_EQ(names(index.querySpatialIndex({0, 0, 0}, {30, 30, 30}, 1)), "lt");
  EXPECT_EQ(names(index.querySpatialIndex({0, 1000, 0}, {30, 1023, 30}, 1)), "ht");
  EXPECT_EQ(names(index.querySpatialIndex({0, -100, 0}, {30, -50, 30}, 1)), "lt");  // clamped to y = 0
  index.destroySpatialIndex();                                                      // before the elements go
}

TEST_F(Spatial, WithoutAnIndexNothingChanges) {
  Item a('a');
  EXPECT_EQ(index.spatialKind(), qm::kSpatialNone);
  index.setSpatialMask(a, 7);
  index.insertSpatialElement(a, {0, 0, 0}, {10, 10, 10});
  index.removeSpatialElement(a);
  EXPECT_EQ(a.link.cell, nullptr);
  EXPECT_EQ(a.link.mask, 0u);
  EXPECT_EQ(index.querySpatialIndex(lo, hi, ~0u).count, 0u);

  // Results of the last query stay when the index goes; a kind other than 0 or 1 makes none.
  index.setupSpatialIndex(lo, hi, qm::kSpatialQuadtree, 3);
  index.setSpatialMask(a, 1);
  index.insertSpatialElement(a, {0, 0, 0}, {10, 10, 10});
  const VelArray& results = index.querySpatialIndex(lo, hi, 1);
  ASSERT_EQ(names(results), "a");
  index.removeSpatialElement(a);
  for (uint32_t kind : {qm::kSpatialNone, 5u}) {
    index.setupSpatialIndex(lo, hi, kind, 3);
    EXPECT_EQ(index.spatialKind(), kind);
    EXPECT_FALSE(index.hasIndex());
    index.setSpatialMask(a, 2);
    EXPECT_EQ(a.link.mask, 1u);
    index.insertSpatialElement(a, {0, 0, 0}, {10, 10, 10});
    EXPECT_EQ(a.link.cell, nullptr);
    EXPECT_EQ(&index.querySpatialIndex(lo, hi, ~0u), &results);
    EXPECT_EQ(names(results), "a");
  }
}

TEST_F(Spatial, TearingDownOrReplacingTheIndexUnregistersElements) {
  Item a('a'), b('b');
  index.setupSpatialIndex(lo, hi, qm::kSpatialQuadtree, 4);
  index.setSpatialMask(a, 1);
  index.setSpatialMask(b, 1);
  index.insertSpatialElement(a, {0, 0, 0}, {10, 0, 10});
  index.insertSpatialElement(b, {0, 0, 0}, {10, 0, 10});
  // A second map set-up replaces the index; what was registered is registered nowhere.
  index.setupSpatialIndex(lo, hi, qm::kSpatialOctree, 3);
  EXPECT_EQ(a.link.cell, nullptr);
  EXPECT_EQ(b.link.cell, nullptr);
  EXPECT_EQ(index.querySpatialIndex(lo, hi, ~0u).count, 0u);
  // Registering in the new index must not touch the old cells (the sanitizer sees to that).
  index.insertSpatialElement(a, {0, 0, 0}, {10, 10, 10});
  EXPECT_EQ(names(index.querySpatialIndex(lo, hi, ~0u)), "a");
  index.destroySpatialIndex();
  EXPECT_EQ(index.spatialKind(), qm::kSpatialNone);
  EXPECT_EQ(a.link.cell, nullptr);
  index.removeSpatialElement(a);
}

// Tearing down walks only the cells in use: elements in the deepest cells of either tree kind, in
// cells whose siblings are empty, and in the root are all unregistered.
TEST_F(Spatial, TearingDownUnregistersElementsAtEveryDepth) {
  for (const uint32_t kind : {qm::kSpatialQuadtree, qm::kSpatialOctree}) {
    index.setupSpatialIndex(lo, hi, kind, 10);
    std::vector<Item> items(64, Item('x'));
    for (size_t i = 0; i < items.size(); ++i) {
      index.setSpatialMask(items[i], 1);
      // Points (the finest cells) spread over the bounds, growing boxes, and the whole bounds.
      const int32_t x = int32_t(i * 37 % 1024), y = int32_t(i * 101 % 1024), z = int32_t(i * 13 % 1024);
      const int32_t size = i % 4 == 0 ? 0 : int32_t(i * 4);
      if (i == items.size() - 1) {
        index.insertSpatialElement(items[i], lo, hi);
      } else {
        index.insertSpatialElement(items[i], {x, y, z}, {x + size, y + size, z + size});
      }
      ASSERT_NE(items[i].link.cell, nullptr);
    }
    // A query prunes nothing in use; an element removed leaves its (now empty) cell behind.
    index.removeSpatialElement(items[5]);
    EXPECT_EQ(index.querySpatialIndex(lo, hi, ~0u).count, items.size() - 1);
    index.destroySpatialIndex();
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].link.cell, nullptr) << "element " << i;
  }
}

}  // namespace
