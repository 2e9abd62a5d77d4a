/*
 * Prepares triangular map faces for collision and answers geometric queries against them. From the
 * integer corners, collPrepareFace derives float corners, edges, normals, the class mask for the
 * spatial index, and a 2-D frame on the face: origin A, with axes along edge 0 and its edge
 * normal. collSphereOverlapsFace reads that frame. collInsertFace and collQueryFaces store faces
 * in an octree, or in a quadtree on x and z, as the index kind selects, and read them back. The
 * segment tests intersect a segment with the face plane and check the point against the three edge
 * lines.
 */
#include "map/collision/MapFace.h"

#include <algorithm>
#include <cmath>

#include "map/spatial/SpatialIndex.h"

namespace qm {

namespace {

// How far past an edge's ends the sphere test still projects onto the edge, on the squared scale
// (about 10 % of the edge on each side).
constexpr float kRangeMargin = 0.1024999f;

// The squared length widened by kRangeMargin of itself on each side: 100 gives [-10.25, 110.25].
void setRange(float range[2], float squaredLength) {
  const float low = -(squaredLength * kRangeMargin);
  range[0] = low;
  range[1] = squaredLength - low;
}

// The 2-D vector divided by its length when that is above 0.
void setPerp(float out[2], float x, float y, float len) {
  if (len > 0.0f) {
    out[0] = x / len;
    out[1] = y / len;
  } else {
    out[0] = x;
    out[1] = y;
  }
}

// Kinds outside land to ceiling get no classes; attribute bit 0 set removes the face's own class,
// and bit 1 set removes the shot class.
uint32_t classMask(int32_t kind, uint32_t attributeFlags) {
  if (kind < kFaceLand || kind > kFaceCeiling) return 0;
  uint32_t mask = 0;
  if ((attributeFlags & 1u) == 0) mask = 1u << kind;
  if ((attributeFlags & 2u) == 0) mask |= kFaceClassShot;
  return mask;
}

bool inRange(float value, const float range[2]) { return value >= range[0] && value <= range[1]; }

}  // namespace

void collPrepareFace(MapFace& f) {
  f.af = toWorld(f.a);
  f.bf = toWorld(f.b);
  f.cf = toWorld(f.c);
  f.edge[0] = f.bf - f.af;
  f.edge[1] = f.cf - f.bf;
  f.edge[2] = f.af - f.cf;
  // The normal follows the corner order; each edge normal is edge × normal, so it lies in the face
  // plane, perpendicular to its edge.
  f.normal = normalise(cross(f.edge[0], f.edge[1]));
  for (int i = 0; i < 3; ++i) f.edgeNormal[i] = normalise(cross(f.edge[i], f.normal));

  // C sits in the face frame at (cU, cV), and C relative to B at (c1U, c1V);
  // collSphereOverlapsFace measures against these.
  const CollVec3 ac = {-f.edge[2].x, -f.edge[2].y, -f.edge[2].z};  // C - A
  f.dir0 = normalise(f.edge[0]);
  f.len0 = dot(f.dir0, f.edge[0]);
  f.cU = dot(f.dir0, ac);
  f.cV = dot(f.edgeNormal[0], ac);
  f.c1U = f.cU - f.len0;
  f.c1V = f.cV;

  setRange(f.range0, f.len0 * f.len0);
  setRange(f.range1, f.c1U * f.c1U + f.c1V * f.c1V);
  setRange(f.range2, f.cU * f.cU + f.cV * f.cV);
  // perp1 and perp2 are unit perpendiculars to B→C and A→C in the frame; their dots give distances
  // to those edge lines.
  setPerp(f.perp1, -f.cV, f.c1U, std::sqrt(f.c1U * f.c1U + f.c1V * f.c1V));
  setPerp(f.perp2, f.cV, -f.cU, std::sqrt(f.cU * f.cU + f.cV * f.cV));

  f.attributeFlags = f.attribute != nullptr ? f.attribute->flags : 0u;
  f.link = VelSpatialLink{};
  f.link.mask = classMask(f.kind, f.attributeFlags);
  velListInit(&f.objects, f.objects.linkOffset, nullptr, nullptr);
  f.hook = nullptr;
  f.hookValue = 0;
}

// Only the corners change; edges, normals, the frame and the ranges keep the values from the last
// collPrepareFace.
void collSetFacePosition(MapFace& f, const tv::FixedVec3& a, const tv::FixedVec3& b, const tv::FixedVec3& c) {
  f.a = a;
  f.b = b;
  f.c = c;
  f.af = toWorld(a);
  f.bf = toWorld(b);
  f.cf = toWorld(c);
}

void collInsertFace(const CollFaceIndex& index, MapFace& f) {
  // A flagged face is not inserted twice; with no tree for the index kind, the face stays
  // unflagged.
  if ((f.flags & kFaceInIndex) != 0) return;
  const int32_t minX = std::min({f.a.x, f.b.x, f.c.x}), maxX = std::max({f.a.x, f.b.x, f.c.x});
  const int32_t minY = std::min({f.a.y, f.b.y, f.c.y}), maxY = std::max({f.a.y, f.b.y, f.c.y});
  const int32_t minZ = std::min({f.a.z, f.b.z, f.c.z}), maxZ = std::max({f.a.z, f.b.z, f.c.z});
  if (index.kind == 1) {
    if (index.octree == nullptr) return;
    velOctreeInsert(index.octree, &f, {minX, minY, minZ}, {maxX, maxY, maxZ});
  } else {
    if (index.quadtree == nullptr) return;
    // The quadtree keys on x and z only.
    velQuadtreeInsert(index.quadtree, &f, {minX, minZ}, {maxX, maxZ});
  }
  f.flags |= kFaceInIndex;
}

void collBoxOfPoints(int32_t margin, tv::FixedVec3& outMax, tv::FixedVec3& outMin, const tv::FixedVec3& p,
                     const tv::FixedVec3& q) {
  outMin = {fixedSub(std::min(p.x, q.x), margin), fixedSub(std::min(p.y, q.y), margin),
            fixedSub(std::min(p.z, q.z), margin)};
  outMax = {fixedAdd(std::max(p.x, q.x), margin), fixedAdd(std::max(p.y, q.y), margin),
            fixedAdd(std::max(p.z, q.z), margin)};
}

std::span<MapFace* const> collQueryFaces(const CollFaceIndex& index, const tv::FixedVec3& boxMin,
                                         const tv::FixedVec3& boxMax, const tv::FixedVec3& boundsMin,
                                         const tv::FixedVec3& boundsMax, uint32_t mask) {
  // The span views the index's shared result array, so the next query on the same index rewrites
  // it.
  if (index.results == nullptr) return {};
  const SpatialBox box = clampBox(boxMin, boxMax, boundsMin, boundsMax);
  const tv::FixedVec3& lo = box.min;
  const tv::FixedVec3& hi = box.max;
  if (index.kind == 1) {
    if (index.octree == nullptr) return {};
    velOctreeQuery({lo.x, lo.y, lo.z}, index.results, index.octree, {hi.x, hi.y, hi.z}, mask);
  } else {
    if (index.quadtree == nullptr) return {};
    velQuadtreeQuery({lo.x, lo.z}, index.results, index.quadtree, {hi.x, hi.z}, mask);
  }
  return {static_cast<MapFace* const*>(index.results->storage), index.results->count};
}

bool collSegmentSurface(const tv::FixedVec3& p0, const tv::FixedVec3& p1, const MapFace& f, float& t,
                        CollVec3& point) {
  const CollVec3 d = toWorld(fixedSub(p1, p0));
  // The corner is taken back from its float copy: for a face moved with collSetFacePosition both agree.
  const CollVec3 w = toWorld(fixedSub(p0, toFixed(f.af)));
  const float l = dot(f.normal, d);
  // Only an exactly parallel segment fails; t is on the unbounded line, where 0 and 1 are the
  // segment ends.
  if (std::fabs(l) <= 0.0f) return false;
  t = -dot(f.normal, w) / l;
  point = toWorld(p0) + d * t;
  return true;
}

// Tests only the three edge lines, allowing kCollEpsilon outside; the distance from the plane is
// not checked.
bool collInsideFace(const MapFace& f, const CollVec3& p) {
  if (dot(f.edgeNormal[0], p - f.af) > kCollEpsilon) return false;
  if (dot(f.edgeNormal[1], p - f.bf) > kCollEpsilon) return false;
  if (dot(f.edgeNormal[2], p - f.af) > kCollEpsilon) return false;
  return true;
}

bool collSegmentFace(const tv::FixedVec3& p0, const tv::FixedVec3& p1, const MapFace& f,
                     tv::FixedVec3& point) {
  float t = 0.0f;
  CollVec3 hit;
  if (!collSegmentSurface(p0, p1, f, t, hit)) return false;
  if (!(t >= 0.0f && t <= 1.0f)) return false;
  if (!collInsideFace(f, hit)) return false;
  point = toFixed(hit);
  return true;
}

bool collSphereOverlapsFace(const MapFace& f, const CollVec3& centre, float r1, float r2) {
  const CollVec3 w = centre - f.af;
  // u and v are the centre's coordinates in the face frame; its distance from the plane is not
  // part of them.
  const float u = dot(f.dir0, w);
  const float v = dot(f.edgeNormal[0], w);
  const float u1 = u - f.len0;
  // When the centre projects onto all three edges within their margins, it is tested against the
  // edge lines with r1; otherwise against corners A, B and C, with r2 compared to squared
  // distances.
  if (inRange(f.len0 * u, f.range0) && inRange(f.c1U * u1 + f.c1V * v, f.range1) &&
      inRange(f.cU * u + f.cV * v, f.range2)) {
    return v <= r1 && f.perp1[0] * u1 + f.perp1[1] * v <= r1 && f.perp2[0] * u + f.perp2[1] * v <= r1;
  }
  const float du = u - f.cU;
  const float dv = v - f.cV;
  return r2 >= u * u + v * v || r2 >= u1 * u1 + v * v || r2 >= du * du + dv * dv;
}

}  // namespace qm
