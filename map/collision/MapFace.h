// The map's collision faces: one triangle each, in world coordinates of 1/1024 unit, held in three
// lists (land, wall, ceiling) by the map runtime. Preparing a face computes, once, every single-
// precision constant the tests need (edge vectors, unit normal, outward edge normals, a 2-D frame
// for the sphere test), so that the per-frame tests are dot products only. Faces are registered in
// the map's face index (a quadtree over x and z, or an octree) under a class mask, so that a query
// asks only for land, wall, ceiling or shot-blocking faces.
//
// The tests here are pure functions of their arguments. Main thread only: the face index's result
// array is shared by every query, so a caller finishes with one query's result before the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/memory/velMemory.h"
#include "framework/spatial/velSpatial.h"
#include "map/collision/CollMath.h"

namespace qm {

struct MapEvent;  // the map runtime's event entry

// A named face attribute of the merged map, as the map runtime keeps it. Faces point at it and copy
// its flag word when they are prepared.
struct MapAttribute {
  char16_t name[33] = {};
  uint32_t flags = 0;  // bit 0: no collision for the face's list; bit 1: does not stop shots
  uint32_t eventCount = 0;
  MapEvent** events = nullptr;
};

inline constexpr int32_t kFaceLand = 0;
inline constexpr int32_t kFaceWall = 1;
inline constexpr int32_t kFaceCeiling = 2;
inline constexpr int32_t kFaceUnfilled = 3;

// Class bits of the face index.
inline constexpr uint32_t kFaceClassLand = 1;
inline constexpr uint32_t kFaceClassWall = 2;
inline constexpr uint32_t kFaceClassCeiling = 4;
inline constexpr uint32_t kFaceClassShot = 8;

// Face flags.
inline constexpr uint32_t kFaceInIndex = 1u << 0;
// Bits 1-3: edge 0, 1, 2 on an open seam; bits 4-6: corner A, B, C on an open seam.

// Faces around one corner: at most 12, null-terminated.
inline constexpr int kFanCapacity = 12;

struct MapFace;
using MapFaceHook = void (*)(MapFace& face, uint32_t value);

// Edges: edge 0 runs from A to B, edge 1 from B to C, edge 2 from C to A.
struct MapFace {
  int32_t kind = kFaceUnfilled;
  tv::FixedVec3 a{}, b{}, c{};
  int32_t slope = 0;  // compared with an object's slip angle (radians x 1024)
  CollVec3 af, bf, cf;
  CollVec3 normal;
  CollVec3 edge[3];        // e0 = B - A, e1 = C - B, e2 = A - C
  CollVec3 edgeNormal[3];  // in the face, pointing out of the triangle across each edge
  CollVec3 dir0;           // e0 normalised
  float len0 = 0.0f;
  // C in the face frame with origin A, u axis dir0, v axis edgeNormal[0] (cV is negative), and the
  // 2-D vector from B to C.
  float cU = 0.0f, cV = 0.0f;
  float c1U = 0.0f, c1V = 0.0f;
  // Accepted projections on edge 0, 1, 2 (squared scale), a little beyond each end.
  float range0[2] = {}, range1[2] = {}, range2[2] = {};
  float perp1[2] = {}, perp2[2] = {};      // outward 2-D normals of edges 1 and 2
  MapFace* neighbour[3] = {};              // across edge 0, 1, 2; null: open edge
  MapFace* fan[3][kFanCapacity + 1] = {};  // around A, B, C
  int32_t group = 0;
  MapAttribute* attribute = nullptr;
  uint32_t attributeFlags = 0;
  uint32_t flags = 0;
  VelSpatialLink link = {};  // the face index entry; its mask is the class mask
  // The map objects standing on the face; the map runtime sets the list up with the position of the
  // land link inside an object record, and preparing the face keeps that position.
  VelList objects = {};
  MapFaceHook hook = nullptr;
  uint32_t hookValue = 0;
};

// The map's face index as the map runtime hands it to the solvers.
struct CollFaceIndex {
  uint32_t kind = 0;  // 1 octree, anything else quadtree
  VelOctree* octree = nullptr;
  VelQuadtree* quadtree = nullptr;
  VelArray* results = nullptr;  // element pointers, refilled by every query
};

// Computes every derived field from a, b, c, kind and attribute, sets the class mask, empties the
// object list, clears the hook and the index link.
void collPrepareFace(MapFace& face);
// Stores new integer corners and their float copies only (for faces moved without turning).
void collSetFacePosition(MapFace& face, const tv::FixedVec3& a, const tv::FixedVec3& b,
                         const tv::FixedVec3& c);
// Inserts the face once (flags bit 0 guards): the octree with its 3-D box, the quadtree with its x-z
// rectangle.
void collInsertFace(const CollFaceIndex& index, MapFace& face);
// Per axis: minimum - margin and maximum + margin of p and q.
void collBoxOfPoints(int32_t margin, tv::FixedVec3& outMax, tv::FixedVec3& outMin, const tv::FixedVec3& p,
                     const tv::FixedVec3& q);
// Clamps a query box into the map bounds (a side outside collapses onto the nearest bound) and asks
// the index for the faces of the class. The span lives until the next query.
std::span<MapFace* const> collQueryFaces(const CollFaceIndex& index, const tv::FixedVec3& boxMin,
                                         const tv::FixedVec3& boxMax, const tv::FixedVec3& boundsMin,
                                         const tv::FixedVec3& boundsMax, uint32_t mask);

// Segment p0 -> p1 against the face's unbounded plane. On a hit, t (unclamped) and the point in world
// units.
bool collSegmentSurface(const tv::FixedVec3& p0, const tv::FixedVec3& p1, const MapFace& face, float& t,
                        CollVec3& point);
// Point (world units) inside the triangle's prism; up to the tolerance beyond an edge counts as inside.
bool collInsideFace(const MapFace& face, const CollVec3& point);
// Segment against the triangle; the hit point in fixed point.
bool collSegmentFace(const tv::FixedVec3& p0, const tv::FixedVec3& p1, const MapFace& face,
                     tv::FixedVec3& point);
// Whether a sphere's shadow on the face's plane overlaps the triangle (r1 = radius + tolerance,
// r2 = radius squared + tolerance, world units). The distance from the plane is the caller's test.
bool collSphereOverlapsFace(const MapFace& face, const CollVec3& centre, float r1, float r2);

}  // namespace qm
