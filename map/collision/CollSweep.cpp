/*
 * Runs the movers' two sweeps: a lifted sphere against the wall faces of the face index, and a
 * vertical cylinder moved in x-z against blocking cylinders of the object tree, plus the adapter
 * that turns spatial-index results into those cylinders. Both find the earliest contact along the
 * segment, or for walls an overlap at the start. They then turn the rest of the motion into a
 * slide along the surface with a small push off it. The wall sweep also reports the angle of
 * approach and a reflected motion, and advances the caller's jitter counter on each contact slide.
 */
#include "map/collision/CollSweep.h"

#include <cmath>

namespace qm {

namespace {

constexpr float kFloatMax = 3.4028235e38f;
constexpr float kPi = 3.1415927f;
// Every slide pushes off the surface a little, so that repeated slides do not settle on one value.
constexpr float kSlidePush = 0.03f;
// Extra push per jitter step: the counter (0 to 3) adds 0, 0.006, 0.012 or 0.018 world units to a
// wall slide's push.
constexpr float kJitterStep = 0.006f;

}  // namespace

std::span<const CollCylinder> SpatialCylinderTree::queryCylinders(const tv::FixedVec3& boxMin,
                                                                  const tv::FixedVec3& boxMax,
                                                                  uint32_t mask) {
  // Cleared first, so a query without an index returns nothing rather than the last results; the
  // returned span points into cylinders_ and lasts until the next call.
  cylinders_.clear();
  // Without an index the engine's query leaves an earlier result in place; it must not be read.
  if (!index_.hasIndex()) return {};
  const VelArray& results = index_.querySpatialIndex(boxMin, boxMax, mask);
  // Each spatial result becomes a cylinder through the owner's reader, in the index's order.
  for (uint32_t i = 0; i < results.count; ++i) cylinders_.push_back(reader_(*spatialResultAt(results, i)));
  return cylinders_;
}

int collSweepSphere(tv::FixedVec3& outContact, tv::FixedVec3& outSlide, float& outAngle, CollVec3& outReflect,
                    const tv::FixedVec3& start, const tv::FixedVec3& end, int32_t radius,
                    const CollVec3& direction, int32_t lift, const tv::FixedVec3& boundsMin,
                    const tv::FixedVec3& boundsMax, const CollFaceIndex& index, int32_t& jitter) {
  // Both ends are raised by lift, so the sphere's centre sits above the given positions.
  const tv::FixedVec3 S0 = {start.x, fixedAdd(start.y, lift), start.z};
  const tv::FixedVec3 S1 = {end.x, fixedAdd(end.y, lift), end.z};
  const CollVec3 s0 = toWorld(S0);
  const CollVec3 v = toWorld(S1) - s0;
  const float r = toWorld(radius);
  // r1 and r2 widen the radius and its square by kCollEpsilon for the touch tests.
  const float r1 = r + kCollEpsilon;
  const float r2 = r * r + kCollEpsilon;

  tv::FixedVec3 boxMin, boxMax;
  collBoxOfPoints(radius, boxMax, boxMin, S0, S1);
  const std::span<MapFace* const> faces =
      collQueryFaces(index, boxMin, boxMax, boundsMin, boundsMax, kFaceClassWall);

  outContact = end;
  const MapFace* best = nullptr;
  float bestT = kFloatMax;
  uint32_t count = 0;
  CollVec3 push;
  for (const MapFace* face : faces) {
    const float dn = dot(face->normal, v);
    if (dn >= 0.0f) continue;  // only walls approached from their front count
    // Signed distance of the start centre from the face's plane, positive in front.
    const float dist = dot(face->normal, s0 - face->af);
    if (std::fabs(dist) < r1 && collSphereOverlapsFace(*face, s0, r1, r2)) {
      // The start already touches this wall; of several, the surface nearest the centre wins.
      ++count;
      push = push + face->normal;
      // Overlaps store bestT as -|dist|: the first overlap replaces any contact found so far
      // (bestT >= 0), a later one only if its surface is nearer. Once negative, bestT rejects
      // every later contact, since contact times are never negative.
      if (bestT >= 0.0f || bestT < -std::fabs(dist)) {
        best = face;
        outContact = start;
        bestT = -std::fabs(dist);
      }
      continue;
    }
    // Time at which the centre's distance from the plane falls to r1: with dist 2, r1 0.5 and dn
    // -3, t = 0.5, half way along the move.
    const float t = (r1 - dist) / dn;
    if (t < 0.0f || t > 1.0f || t >= bestT) continue;
    const CollVec3 centre = s0 + v * t;
    // The touch point on the plane may lie outside the face, so the sphere is tested against the
    // face itself at that time.
    if (collSphereOverlapsFace(*face, centre, r1, r2)) {
      best = face;
      outContact = toFixed(centre);  // still lifted
      bestT = t;
    }
  }
  if (best == nullptr) return kSweepClear;

  int result;
  if (bestT >= 0.0f) {
    // The lifted contact is lowered back. The slide is the rest of the move with its into-wall
    // part cancelled, plus a push off the wall of kSlidePush and the jitter term.
    outContact.y = fixedSub(outContact.y, lift);
    const tv::FixedVec3 rem = fixedSub(end, outContact);
    const float amount =
        std::fabs(dot(best->normal, toWorld(rem))) + (static_cast<float>(jitter) * kJitterStep + kSlidePush);
    outSlide = fixedAdd(rem, toFixed(best->normal * amount));
    // The counter cycles 0, 1, 2, 3 and back to 0 with each contact.
    jitter += 1;
    if (jitter >= 4) jitter = 0;
    result = kSweepContact;
  } else {
    // Pushed out along the mean normal of the overlapped walls, by the length of the move.
    const float inverse = 1.0f / static_cast<float>(count);
    // count is at least 1 here, since a negative bestT comes only from an overlap; outContact
    // holds the unlifted start.
    outSlide = toFixed((push * inverse) * length(v));
    result = kSweepOverlap;
  }

  // The approach angle uses the mover's horizontal walking direction: head-on (m = -1) gives 0,
  // along the wall (m = 0) pi/2. m is clamped for acos, and a zero direction gives m = 0.
  const CollVec3 h = normalise({direction.x, 0.0f, direction.z});
  const float m = dot(best->normal, h);
  float theta;
  if (m >= 1.0f) {
    theta = 0.0f;
  } else if (m <= -1.0f) {
    theta = kPi;
  } else {
    theta = std::acos(m);
  }
  outAngle = kPi - theta;
  const CollVec3 s = toWorld(fixedSub(end, start));
  // Mirrors the whole unlifted start-to-end motion, not just the remainder.
  outReflect = s - best->normal * (2.0f * dot(s, best->normal));
  return result;
}

bool collSweepCylinders(tv::FixedVec3& outContact, tv::FixedVec3& outSlide, const tv::FixedVec3& start,
                        const tv::FixedVec3& end, int32_t radius, int32_t height, CollObjectTree& objectTree,
                        const void* self) {
  const float g = toWorld(fixedSub(start.x, end.x));
  const float f = toWorld(fixedSub(start.z, end.z));
  const float I = g * g + f * f;
  if (I == 0.0f) return false;  // no horizontal motion
  const CollVec3 M = toWorld(fixedSub(end, start));

  tv::FixedVec3 boxMin, boxMax;
  // The box spans both ends, widened by the radius in x and z and raised by height at the top.
  collBoxOfPoints(0, boxMax, boxMin, start, end);
  boxMin.x = fixedSub(boxMin.x, radius);
  boxMin.z = fixedSub(boxMin.z, radius);
  boxMax.x = fixedAdd(boxMax.x, radius);
  boxMax.z = fixedAdd(boxMax.z, radius);
  boxMax.y = fixedAdd(boxMax.y, height);
  const std::span<const CollCylinder> entries = objectTree.queryCylinders(boxMin, boxMax, kBlockingEntryMask);

  const CollCylinder* best = nullptr;
  float bestT = kFloatMax;
  for (const CollCylinder& q : entries) {
    if (q.entry == self) continue;
    const float bz = toWorld(fixedSub(q.position.z, start.z));
    const float bx = toWorld(fixedSub(q.position.x, start.x));
    if (bz * M.z + bx * M.x <= 0.0f) continue;  // not ahead
    // Entries already within reach (D2 <= E) touch at t = 0. Otherwise the earlier root of D2 +
    // 2kt + It^2 = E is when the centres come within reach: moving 4 along +x toward an entry 3
    // ahead with reach 1 gives k = -12, disc = 16, t = 0.5.
    const float D2 = bx * bx + bz * bz;
    const float reach = toWorld(fixedAdd(radius, q.radius));
    const float E = reach * reach + kCollEpsilon;
    float t = 0.0f;
    if (D2 > E) {
      const float k = bx * g + bz * f;
      const float disc = k * k - (D2 - E) * I;
      if (disc < 0.0f) continue;
      t = (-k - std::sqrt(disc)) / I;
      if (t < 0.0f || t > 1.0f) continue;
    }
    // Earlier hits win; at equal times the first is kept.
    if (bestT <= t) continue;
    // The mover's height at that time; its span from y to y + height must overlap the entry's from
    // position.y + bottom to position.y + top.
    const int32_t y = fixedAdd(tv::toFixed(M.y * t), start.y);
    if (static_cast<int64_t>(y) + height < static_cast<int64_t>(q.position.y) + q.bottom ||
        static_cast<int64_t>(q.position.y) + q.top < y) {
      continue;
    }
    best = &q;
    bestT = t;
  }
  if (best == nullptr) return false;

  outContact = fixedAdd(start, toFixed(M * bestT));
  const tv::FixedVec3 rem = fixedSub(end, outContact);
  // The slide normal runs from the entry's position to the contact, y included, and gets the same
  // push as a wall slide but no jitter.
  const CollVec3 n = normalise(toWorld(fixedSub(outContact, best->position)));
  const float amount = std::fabs(dot(toWorld(rem), n)) + kSlidePush;
  outSlide = fixedAdd(rem, toFixed(n * amount));
  return true;
}

}  // namespace qm
