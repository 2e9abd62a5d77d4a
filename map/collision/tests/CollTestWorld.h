// A small collision world for the collision tests: faces given in world units, prepared and
// registered in a real quadtree (or octree) face index, and an object index that returns a fixed
// list of cylinders and records what it was asked.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/memory/velMemory.h"
#include "framework/spatial/velSpatial.h"
#include "map/collision/CollSweep.h"
#include "map/collision/MapFace.h"

namespace colltest {

inline int32_t fx(float world) { return tv::toFixed(world); }
inline tv::FixedVec3 fx(float x, float y, float z) { return {fx(x), fx(y), fx(z)}; }

class World {
 public:
  explicit World(uint32_t kind = 0) {
    velCoreInit();
    velArrayInit(&results_, sizeof(void*), 1024);
    index.kind = kind;
    index.results = &results_;
    boundsMin = fx(-64, -64, -64);
    boundsMax = fx(64, 64, 64);
    if (kind == 1) {
      velOctreeInit(&tree_, 5, offsetof(qm::MapFace, link), {boundsMin.x, boundsMin.y, boundsMin.z},
                    {boundsMax.x, boundsMax.y, boundsMax.z});
      index.octree = &tree_;
    } else {
      velQuadtreeInit(&tree_, 6, offsetof(qm::MapFace, link), {boundsMin.x, boundsMin.z},
                      {boundsMax.x, boundsMax.z});
      index.quadtree = &tree_;
    }
  }
  ~World() {
    for (qm::MapFace& f : faces_) {
      if (f.link.cell != nullptr) velSpatialRemove(&tree_, &f);
    }
    if (index.kind == 1) {
      velOctreeTerm(&tree_);
    } else {
      velQuadtreeTerm(&tree_);
    }
    velArrayFree(&results_);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // A prepared face, not yet in the index.
  qm::MapFace& make(int32_t kind, const tv::FixedVec3& a, const tv::FixedVec3& b, const tv::FixedVec3& c,
                    int32_t slope = 0) {
    qm::MapFace& f = faces_.emplace_back();
    f.kind = kind;
    f.a = a;
    f.b = b;
    f.c = c;
    f.slope = slope;
    qm::collPrepareFace(f);
    return f;
  }
  // A prepared face registered in the index.
  qm::MapFace& add(int32_t kind, const tv::FixedVec3& a, const tv::FixedVec3& b, const tv::FixedVec3& c,
                   int32_t slope = 0) {
    qm::MapFace& f = make(kind, a, b, c, slope);
    qm::collInsertFace(index, f);
    return f;
  }
  // A wall in the plane x = x0 facing -x, from z0 to z1 and y0 to y1: two faces.
  void wallFacingMinusX(float x0, float z0, float z1, float y0, float y1) {
    add(qm::kFaceWall, fx(x0, y0, z0), fx(x0, y0, z1), fx(x0, y1, z0));
    add(qm::kFaceWall, fx(x0, y0, z1), fx(x0, y1, z1), fx(x0, y1, z0));
  }
  // A wall in the plane z = z0 facing -z, from x0 to x1 and y0 to y1: two faces.
  void wallFacingMinusZ(float z0, float x0, float x1, float y0, float y1) {
    add(qm::kFaceWall, fx(x0, y0, z0), fx(x0, y1, z0), fx(x1, y0, z0));
    add(qm::kFaceWall, fx(x1, y0, z0), fx(x0, y1, z0), fx(x1, y1, z0));
  }
  // A horizontal square [x0, x1] x [z0, z1] at height y, as two faces facing up (land) or down
  // (ceiling), joined across their shared diagonal.
  void square(int32_t kind, float y, float x0, float z0, float x1, float z1, bool up) {
    qm::MapFace* f1;
    qm::MapFace* f2;
    if (up) {
      f1 = &add(kind, fx(x0, y, z0), fx(x0, y, z1), fx(x1, y, z0));
      f2 = &add(kind, fx(x0, y, z1), fx(x1, y, z1), fx(x1, y, z0));
      f1->neighbour[1] = f2;  // B-C of the first is C-A of the second
      f2->neighbour[2] = f1;
    } else {
      f1 = &add(kind, fx(x0, y, z0), fx(x1, y, z0), fx(x0, y, z1));
      f2 = &add(kind, fx(x0, y, z1), fx(x1, y, z0), fx(x1, y, z1));
    }
  }

  qm::CollFaceIndex index;
  tv::FixedVec3 boundsMin{};
  tv::FixedVec3 boundsMax{};
  int32_t jitter = 0;

 private:
  VelArray results_{};
  VelQuadtree tree_{};
  std::deque<qm::MapFace> faces_;
};

// An object index holding a fixed list of cylinders; it returns them all, in order, and remembers the
// last box and mask it was asked for.
class Cylinders : public qm::CollObjectTree {
 public:
  std::span<const qm::CollCylinder> queryCylinders(const tv::FixedVec3& boxMin, const tv::FixedVec3& boxMax,
                                                   uint32_t mask) override {
    lastMin = boxMin;
    lastMax = boxMax;
    lastMask = mask;
    ++queries;
    return entries;
  }
  std::vector<qm::CollCylinder> entries;
  tv::FixedVec3 lastMin{}, lastMax{};
  uint32_t lastMask = 0;
  int queries = 0;
};

}  // namespace colltest

namespace colltest {

// Joins a list of faces as the map runtime does for one piece: faces that share an edge become
// neighbours across it, faces that share a corner enter each other's fan there (12 at most).
inline void joinFaces(std::span<qm::MapFace* const> faces) {
  auto corner = [](const qm::MapFace& f, int i) -> const tv::FixedVec3& {
    return i == 0 ? f.a : i == 1 ? f.b : f.c;
  };
  for (qm::MapFace* f : faces) {
    for (qm::MapFace* g : faces) {
      if (f == g) continue;
      for (int i = 0; i < 3; ++i) {
        const tv::FixedVec3& f0 = corner(*f, i);
        const tv::FixedVec3& f1 = corner(*f, (i + 1) % 3);
        for (int j = 0; j < 3; ++j) {
          const tv::FixedVec3& g0 = corner(*g, j);
          const tv::FixedVec3& g1 = corner(*g, (j + 1) % 3);
          if ((f0 == g1 && f1 == g0) || (f0 == g0 && f1 == g1)) f->neighbour[i] = g;
        }
        for (int j = 0; j < 3; ++j) {
          if (!(corner(*f, i) == corner(*g, j))) continue;
          qm::MapFace** fan = f->fan[i];
          int n = 0;
          while (n < qm::kFanCapacity && fan[n] != nullptr) ++n;
          if (n < qm::kFanCapacity) fan[n] = g;
        }
      }
    }
  }
}

}  // namespace colltest
