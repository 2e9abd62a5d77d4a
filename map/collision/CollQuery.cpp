/*
 * Answers the map objects' and bullets' collision questions against the merged map. Each query
 * takes candidate faces from the face index inside a box around its test segment and runs the face
 * tests, the walker or the air mover on them. The two point queries cast a vertical segment
 * through the point. The land walk and push-out build a walk context and loop the walker, and the
 * air move steps vertically, then horizontally. The shot query intersects front-facing shot faces
 * itself, and move and shot results go back through the query structs.
 */
#include "map/collision/CollQuery.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace qm {

namespace {

// Walks stop once no more than this is left: 0.001 world units.
constexpr int32_t kWalkRemainderLimit = 1;
// The push-out's step away from the other object.
constexpr int32_t kPushOutDistance = 102;
// How far above a land face a jump checks for a ceiling before it may leave the face.
constexpr int32_t kJumpClearance = 5;
constexpr float kTwoPi = 6.2831855f;

// Saturates a 64-bit sum into int32 range, so stretching the bounds by 1024 near the int32 limits
// cannot wrap round to the other end.
int32_t clampToI32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Inclusive in x and z only; height is not tested, so a point above or below the map still counts
// as inside.
bool insideXZ(const CollMapView& map, const tv::FixedVec3& p) {
  return p.x >= map.boundsMin->x && p.x <= map.boundsMax->x && p.z >= map.boundsMin->z &&
         p.z <= map.boundsMax->z;
}

std::span<MapFace* const> facesOnSegment(const CollMapView& map, const tv::FixedVec3& p0,
                                         const tv::FixedVec3& p1, int32_t margin, uint32_t mask) {
  tv::FixedVec3 boxMax, boxMin;
  // collBoxOfPoints takes the maximum before the minimum; the box spans both points, widened by
  // margin.
  collBoxOfPoints(margin, boxMax, boxMin, p0, p1);
  return collQueryFaces(*map.index, boxMin, boxMax, *map.boundsMin, *map.boundsMax, mask);
}

// The height (fixed) at which the vertical line p0 -> p1 meets the face's surface inside the face.
bool heightOnFace(const tv::FixedVec3& p0, const tv::FixedVec3& p1, const MapFace& face, CollVec3& point) {
  float t = 0.0f;
  return collSegmentSurface(p0, p1, face, t, point) && collInsideFace(face, point);
}

CollVec3 headingDirection(int32_t heading) {
  // Heading is radians x 1024: 1608 gives about 1.57 rad and a direction of roughly (1, 0, 0),
  // while heading 0 points along +z.
  const float h = static_cast<float>(heading) / 1024.0f;
  return {std::sin(h), 0.0f, std::cos(h)};
}

CollAirContext airContext(const CollMapView& map, const AirMoveQuery& query) {
  CollAirContext c;
  c.radius = query.radius;
  c.height = query.height;
  // Bit 0 of the options turns the slide limit on; otherwise the air mover gets kCollLimitOff.
  c.slideLimit = (query.options & 1u) != 0 ? query.slideLimit : kCollLimitOff;
  c.boundsMin = map.boundsMin;
  c.boundsMax = map.boundsMax;
  c.index = map.index;
  c.jitter = map.jitter;
  return c;
}

}  // namespace

MapFace* collNearestLand(const CollMapView& map, const tv::FixedVec3& point, tv::FixedVec3& hit) {
  if (!insideXZ(map, point)) return nullptr;
  const int32_t minY = map.boundsMin->y;
  // The vertical segment runs from the bottom of the bounds to their top but is at least 1024 (one
  // world unit) tall, so bounds with no height still give a segment that crosses their faces.
  const int32_t topY = std::max(map.boundsMax->y, clampToI32(int64_t{minY} + 1024));
  const tv::FixedVec3 p0{point.x, minY, point.z};
  const tv::FixedVec3 p1{point.x, topY, point.z};
  MapFace* best = nullptr;
  int64_t bestDistance = 0;
  for (MapFace* face : facesOnSegment(map, p0, p1, 0, kFaceClassLand)) {
    CollVec3 at;
    if (!heightOnFace(p0, p1, *face, at)) continue;
    const tv::FixedVec3 fixedAt = toFixed(at);
    // Measured from the rounded fixed hit height, in 64 bits so the subtraction cannot overflow.
    const int64_t distance = std::llabs(int64_t{fixedAt.y} - point.y);
    // Strict less-than keeps the first of equal distances; hit is written only on a found face, so
    // on a null result it keeps its old value.
    if (best == nullptr || distance < bestDistance) {
      best = face;
      bestDistance = distance;
      hit = fixedAt;
    }
  }
  return best;
}

MapFace* collGroundBelow(const CollMapView& map, const tv::FixedVec3& point, int32_t& height) {
  if (!insideXZ(map, point) || point.y < map.boundsMin->y) return nullptr;
  // The segment reaches down to the bottom of the bounds and at least 1024 below the point.
  const int32_t bottomY = std::min(map.boundsMin->y, clampToI32(int64_t{point.y} - 1024));
  const tv::FixedVec3 p1{point.x, bottomY, point.z};
  MapFace* best = nullptr;
  int64_t bestDrop = 0;
  for (MapFace* face : facesOnSegment(map, point, p1, 0, kFaceClassLand)) {
    CollVec3 at;
    if (!heightOnFace(point, p1, *face, at)) continue;
    const int32_t h = tv::toFixed(at.y);
    const int64_t drop = int64_t{point.y} - h;
    // Hits above the point are rejected, so the smallest drop is the highest land at or below it;
    // height is written only when a face is found.
    if (drop < 0) continue;
    if (best == nullptr || drop < bestDrop) {
      best = face;
      bestDrop = drop;
      height = h;
    }
  }
  return best;
}

void collLandMove(const CollMapView& map, CollObjectTree& objects, LandMoveQuery& query) {
  // Results start as the inputs, so a zero or negative distance returns an unmoved query with no
  // flags.
  query.resultFace = query.landFace;
  query.resultPosition = query.position;
  query.resultFlags = 0;
  query.resultReflection = {};
  if (query.distance <= 0) return;

  CollWalkContext context;
  collInitWalk(context, query, &objects, map.boundsMin, map.boundsMax, map.index, map.jitter);
  CollWalkState state;
  state.face = query.landFace;
  state.position = query.position;
  state.remaining = query.distance;
  state.direction = headingDirection(query.heading);
  // Converted to world units: a fall limit of 2048 gives a budget of 2.0.
  state.fallBudget = static_cast<float>(query.fallLimit) / 1024.0f;
  CollWalkCallbacks callbacks;
  // The callback set follows context.slipping as collInitWalk set it.
  if (context.slipping) {
    collUseSlippingSet(callbacks);
  } else {
    collUseWalkingSet(callbacks);
  }
  // The starting face is seeded as already visited.
  callbacks.visitedCount = 1;
  callbacks.visited[0] = query.landFace;
  // The loop body is empty: each condition check runs one walker step, and the loop ends when the
  // walker reports false.
  while (collWalk(context, state, callbacks, 3) && state.remaining > kWalkRemainderLimit) {
  }

  query.resultFace = state.face;
  query.resultPosition = state.position;
  query.resultFlags = state.flags;
  // Flag 4 marks an ending face at least as steep as the slip limit.
  if (state.face != nullptr && state.face->slope >= context.slipLimit) query.resultFlags |= 4u;
  query.resultReflection = state.reflection;
}

bool collLandPushOut(const CollMapView& map, CollObjectTree& objects, LandMoveQuery& query) {
  const tv::FixedVec3& p = query.position;
  // The box around the mover's cylinder: radius out in x and z, from its feet up by height.
  const tv::FixedVec3 boxMin{fixedSub(p.x, query.radius), p.y, fixedSub(p.z, query.radius)};
  const tv::FixedVec3 boxMax{fixedAdd(p.x, query.radius), fixedAdd(p.y, query.height),
                             fixedAdd(p.z, query.radius)};
  const int64_t top = int64_t{p.y} + query.height;
  float dx = 0.0f;
  float dz = 0.0f;
  bool found = false;
  for (const CollCylinder& other : objects.queryCylinders(boxMin, boxMax, kBlockingEntryMask)) {
    // Its own entry and entries at exactly the same x-z position are skipped; the latter give no
    // direction to push in.
    if (other.entry == query.ownEntry) continue;
    const float ox = toWorld(other.position.x) - toWorld(p.x);
    const float oz = toWorld(other.position.z) - toWorld(p.z);
    if (ox == 0.0f && oz == 0.0f) continue;
    const float reach = toWorld(query.radius) + toWorld(other.radius);
    // Overlap in x-z: the squared centre distance may exceed the squared sum of radii by only
    // 0.00001.
    if (ox * ox + oz * oz > reach * reach + 0.00001f) continue;
    const int64_t otherLow = int64_t{other.position.y} + other.bottom;
    const int64_t otherHigh = int64_t{other.position.y} + other.top;
    // Vertical ranges must overlap, the other's bottom to top against the mover's feet to feet
    // plus height; the first entry passing every test is used, in the tree's order.
    if (otherLow > top || otherHigh < p.y) continue;
    dx = ox;
    dz = oz;
    found = true;
    break;
  }
  if (!found) return false;

  // atan2 of the negated offset gives the heading pointing away from the other, matching
  // headingDirection's (sin, cos): an object at +x gives about 3pi/2, a direction of -x.
  float angle = std::atan2(-dx, -dz);
  while (angle > kTwoPi) angle -= kTwoPi;
  while (angle < 0.0f) angle += kTwoPi;
  // The angle passes through degrees and back in float; that product is what becomes the fixed
  // heading (radians x 1024).
  angle = angle * 57.29578f;
  angle = angle * 0.017453292f;

  // The push is an ordinary land walk of kPushOutDistance (about 0.1 world units) away from the
  // other, with option bit 0 set and a zero slide limit; only its face and position are copied
  // back.
  LandMoveQuery move = query;
  move.distance = kPushOutDistance;
  move.heading = tv::toFixed(angle);
  move.options = 1;
  move.slideLimit = 0;
  collLandMove(map, objects, move);
  query.resultFace = move.resultFace;
  query.resultPosition = move.resultPosition;
  return true;
}

void collAirMove(const CollMapView& map, AirMoveQuery& query) {
  query.resultFace = nullptr;
  query.resultFlags = 0;
  query.resultPosition = query.position;
  const CollAirContext context = airContext(map, query);
  tv::FixedVec3 position = query.position;

  // Jumping off a land face: the vertical line through the position is intersected with the face's
  // surface. If that misses, or a ceiling lies between the position and kJumpClearance above the
  // surface, the mover stays on the face at its position.
  if (query.landFace != nullptr && query.verticalSpeed > 0) {
    float t = 0.0f;
    CollVec3 at;
    const tv::FixedVec3 low{position.x, 0, position.z};
    const tv::FixedVec3 high{position.x, 1024, position.z};
    bool held = !collSegmentSurface(low, high, *query.landFace, t, at);
    if (!held) {
      tv::FixedVec3 above = toFixed(at);
      above.y = fixedAdd(above.y, kJumpClearance);
      tv::FixedVec3 ignored;
      held = collCastCeiling(position, above, context, ignored) != nullptr;
    }
    if (held) {
      query.resultFace = query.landFace;
      return;
    }
  }

  // Rising: a ceiling cast over this frame's vertical step; a hit ends the frame at the cast's
  // point with the motion mirrored about the ceiling normal, and no horizontal step follows.
  if (query.verticalSpeed > 0) {
    const tv::FixedVec3 to{position.x, fixedAdd(position.y, query.verticalSpeed), position.z};
    tv::FixedVec3 out;
    if (MapFace* ceiling = collCastCeiling(to, position, context, out)) {
      query.resultPosition = out;
      query.resultFlags = kAirCeiling;
      const CollVec3 dir = headingDirection(query.heading);
      const CollVec3 motion = normalise(dir * toWorld(query.horizontalSpeed) +
                                        CollVec3{0.0f, toWorld(query.verticalSpeed), 0.0f});
      const CollVec3& n = ceiling->normal;
      // Reflection r = m - 2(m.n)n: with n = (0, -1, 0) and m = (0.6, 0.8, 0) it gives (0.6, -0.8,
      // 0).
      query.resultVelocity = motion - n * (2.0f * dot(motion, n));
      return;
    }
    // Without a hit, the cast's out point becomes the start of the horizontal step.
    position = out;
  } else if (query.verticalSpeed < 0) {
    const tv::FixedVec3 to{position.x, fixedAdd(position.y, query.verticalSpeed), position.z};
    tv::FixedVec3 out;
    if (MapFace* land = collCastLand(context, out, position, to)) {
      query.resultFace = land;
      query.resultPosition = out;
      return;
    }
    position = out;
  }

  // The horizontal step starts from the vertically moved position; with no horizontal speed the
  // result is just that position and resultVelocity keeps its old value.
  if (query.horizontalSpeed != 0) {
    CollAirState state;
    state.position = position;
    state.horizontalSpeed = query.horizontalSpeed;
    state.direction = headingDirection(query.heading);
    collMoveAir(context, state, 3);
    query.resultFace = state.face;
    query.resultPosition = state.position;
    query.resultFlags = state.flags;
    query.resultVelocity = state.reflection;
  } else {
    query.resultPosition = position;
  }
}

void collShotSegment(const CollMapView& map, ShotQuery& query) {
  // Defaults for a miss: nothing hit, the point at the end.
  query.resultPoint = query.end;
  query.resultKind = kShotNothing;
  const CollVec3 span = query.end - query.start;
  // A zero-length segment normalises to zero, so every nd below is 0 and nothing is hit.
  const CollVec3 d = normalise(span);
  const float spanLength = length(span);
  float bestSquared = 0.0f;
  bool found = false;
  for (MapFace* face : facesOnSegment(map, toFixed(query.start), toFixed(query.end), 1, kFaceClassShot)) {
    const float nd = dot(face->normal, d);
    // Only faces met from their front count; the negated test also drops NaN.
    if (!(nd < 0.0f)) continue;
    // Distance along the unit direction to the face's plane: with the start 2 in front of the
    // plane and n.d = -0.5, t = -2 / -0.5 = 4.
    const float t = -dot(face->normal, query.start - face->af) / nd;
    // The hit must lie between start and end.
    if (!(t >= 0.0f && t <= spanLength)) continue;
    const CollVec3 point = query.start + d * t;
    if (!collInsideFace(*face, point)) continue;
    const CollVec3 offset = point - query.start;
    const float squared = dot(offset, offset);
    // Nearest to the start by squared distance; of equals, the first is kept.
    if (!found || squared < bestSquared) {
      found = true;
      bestSquared = squared;
      query.resultPoint = point;
      query.resultKind = static_cast<uint32_t>(face->kind);
    }
  }
}

}  // namespace qm
