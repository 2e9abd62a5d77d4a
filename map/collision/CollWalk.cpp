/*
 * Moves a map object over triangular land faces and through the air. collWalk asks collStepOnFace
 * for one step along the heading as projected onto the face. The step stays inside the face, stops
 * on an edge or corner, or names a neighbouring face to retry on. collWalk then sweeps the step
 * against walls and objects before committing it, and slides along an obstacle by calling itself
 * with one less depth. The callbacks record selects walking or slipping geometry and holds the
 * visited-face list; that list is reset to the current face whenever the position changes.
 * collMoveAir clips an air move first at a ceiling, then at land, then against walls, and runs
 * again with one pass fewer after each push-out or slide.
 */
#include "map/collision/CollWalk.h"

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

// The walker's wall sphere sits this far (0.03 world units) plus its radius above the feet.
constexpr int32_t kWalkLiftBase = 31;
// Edge parameters this close to 1 snap to the far corner.
constexpr float kEdgeEnd = 0.99999f;

// True when the value is on the outer side of a line or within kCollEpsilon inside it, so a point
// lying on an edge counts as past it.
bool beyond(float value) { return value > -kCollEpsilon; }

float squaredLength(const CollVec3& a) { return dot(a, a); }

// Leaves only the given face in the visited list; the walker calls this whenever it commits a
// position, so faces count as visited only while no progress is made.
void resetVisited(CollWalkCallbacks& cb, MapFace* face) {
  cb.visitedCount = 1;
  cb.visited[0] = face;
}

bool isVisited(const CollWalkCallbacks& cb, const MapFace* face) {
  // The count is clamped to the array size, so a count at capacity never reads past the end.
  const uint32_t n = std::min(cb.visitedCount, kCollVisitedCapacity);
  for (uint32_t i = 0; i < n; ++i) {
    if (cb.visited[i] == face) return true;
  }
  return false;
}

// Moving onto a corner: the integer corner itself, and the distance to it.
CollStep snapTo(CollWalkCallbacks& cb, const CollVec3& p0, const tv::FixedVec3& corner,
                const CollVec3& cornerF) {
  // A snap carries a null newFace, so the walker keeps its current face.
  CollStep step;
  step.moved = true;
  step.newPosition = corner;
  step.consumed = cb.distance(cb, p0, cornerF);
  return step;
}

struct Edge {
  const tv::FixedVec3* v0;  // integer corners at the ends
  const tv::FixedVec3* v1;
  const CollVec3* v0f;
  const CollVec3* v1f;
  const CollVec3* normal;  // outward, in the face
  const CollVec3* vector;  // v1 - v0
  MapFace* neighbour;
};

// Edge i runs from corner i to corner i+1 (a to b, b to c, c to a) and uses the face's edge,
// normal and neighbour of the same index; any i other than 0 or 1 gives edge 2.
Edge edgeOf(MapFace& f, int i) {
  switch (i) {
    case 0:
      return {&f.a, &f.b, &f.af, &f.bf, &f.edgeNormal[0], &f.edge[0], f.neighbour[0]};
    case 1:
      return {&f.b, &f.c, &f.bf, &f.cf, &f.edgeNormal[1], &f.edge[1], f.neighbour[1]};
    default:
      return {&f.c, &f.a, &f.cf, &f.af, &f.edgeNormal[2], &f.edge[2], f.neighbour[2]};
  }
}

// The target pulled back onto the edge line, measured along the edge's largest axis; near either
// end it snaps to that corner.
CollStep edgePoint(CollWalkCallbacks& cb, const CollVec3& p0, const CollVec3& p1, const Edge& e, float a) {
  // a is the target's signed distance past the edge line, so subtracting the outward normal times
  // a drops p1 straight back onto the line.
  const CollVec3 q = p1 - *e.normal * a;
  const CollVec3& v = *e.vector;
  // t is measured along the edge's largest component, so the division uses the biggest divisor
  // available; for an edge (4, 0, 1) t comes from x, and ties go to the later axis.
  const float ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
  float qa, v0a, ea;
  if (ax > ay) {
    if (ax > az) {
      qa = q.x, v0a = e.v0f->x, ea = v.x;
    } else {
      qa = q.z, v0a = e.v0f->z, ea = v.z;
    }
  } else if (ay > az) {
    qa = q.y, v0a = e.v0f->y, ea = v.y;
  } else {
    qa = q.z, v0a = e.v0f->z, ea = v.z;
  }
  // t is 0 at v0 and 1 at v1; values at or below kCollEpsilon become exactly v0, and values at or
  // above kEdgeEnd become exactly v1.
  const float t = (qa - v0a) / ea;
  if (t <= kCollEpsilon) return snapTo(cb, p0, *e.v0, *e.v0f);
  if (t >= kEdgeEnd) return snapTo(cb, p0, *e.v1, *e.v1f);
  const CollVec3 point = *e.v0f + v * t;
  CollStep step;
  step.moved = true;
  step.newPosition = toFixed(point);
  step.consumed = cb.distance(cb, p0, point);
  return step;
}

CollStep crossEdge(CollWalkCallbacks& cb, const CollVec3& p0, const CollVec3& p1, const Edge& e, float a) {
  // h is the start's signed distance past the edge; comparing it with a tells whether the step
  // moves further out or back in.
  const float h = dot(*e.normal, p0 - *e.v0f);
  if (beyond(h)) {
    // Already on or past this edge: moving further out leaves the face, otherwise stay on the edge.
    if (a > h + kCollEpsilon) {
      // An unmoved step that names the neighbour: collWalk switches to it and retries the same
      // distance from the same position; a null neighbour makes collWalk report kWalkBlocked.
      CollStep step;
      step.newFace = e.neighbour;
      return step;
    }
    return edgePoint(cb, p0, p1, e, a);
  }
  // Starting inside, the step stops on the edge and hands over to the neighbour in the same step;
  // with a null neighbour the walker stays on this face, at the edge.
  CollStep step = edgePoint(cb, p0, p1, e, a);
  step.newFace = e.neighbour;
  return step;
}

// Edge one ends at the corner and edge two starts there; fan lists the faces around the corner.
struct Corner {
  const CollVec3* normal1;  // edge one: outward normal, a point on it, the target's value
  const CollVec3* through1;
  float a1;
  const CollVec3* normal2;  // edge two passes through the corner itself
  float a2;
  const tv::FixedVec3* corner;
  const CollVec3* cornerF;
  MapFace* const* fan;
};

CollStep crossCorner(CollWalkCallbacks& cb, const CollVec3& p0, const CollVec3& p1, const CollVec3& dir,
                     const Corner& c) {
  // h1 and h2 are the start's signed distances past the two edges; the case depends on which of
  // them the start is already on or past.
  const float h1 = dot(*c.normal1, p0 - *c.through1);
  const float h2 = dot(*c.normal2, p0 - *c.cornerF);
  const bool beyond1 = beyond(h1);
  const bool beyond2 = beyond(h2);
  bool snap;
  // Past edge one only: snap when the target is no further out than the start, as in crossEdge;
  // otherwise hand over to a fan face without moving.
  if (beyond1 && !beyond2) {
    snap = c.a1 <= h1;
  } else if (beyond1 && beyond2) {
    snap = squaredLength(p0 - *c.cornerF) >= squaredLength(p1 - *c.cornerF);  // approaching the corner
  } else if (!beyond1 && !beyond2) {
    // Starting inside the face: move onto the corner and pick the fan face in the same step.
    CollStep step = snapTo(cb, p0, *c.corner, *c.cornerF);
    step.newFace = collPickFanFace(cb, dir, c.fan);
    return step;
  } else {
    // Past edge two only, decided the same way with a2.
    snap = c.a2 <= h2;
  }
  // A snap returns no new face, so the walker stays here at the corner; a fan pick of null makes
  // collWalk set kWalkBlocked.
  if (snap) return snapTo(cb, p0, *c.corner, *c.cornerF);
  CollStep step;
  step.newFace = collPickFanFace(cb, dir, c.fan);
  return step;
}

// Fraction of a fixed-point distance, e.g. 256 of 1024 gives 0.25; whole must not be 0.
float ratio(int32_t part, int32_t whole) { return static_cast<float>(part) / static_cast<float>(whole); }

}  // namespace

void collInitWalk(CollWalkContext& context, const LandMoveQuery& query, CollObjectTree* objectTree,
                  const tv::FixedVec3* boundsMin, const tv::FixedVec3* boundsMax, const CollFaceIndex* index,
                  int32_t* jitter) {
  context.objectTree = objectTree;
  context.self = query.ownEntry;
  context.radius = query.radius;
  context.height = query.height;
  // Bit 0 enables the slide limit and bit 1 the slip limit. A disabled limit is kCollLimitOff,
  // which no value reaches: with bit 0 clear every obstacle stops the walk, and with bit 1 clear
  // no face counts as slipping.
  context.slideLimit = (query.options & 1u) != 0 ? query.slideLimit : kCollLimitOff;
  context.slipLimit = (query.options & 2u) != 0 ? query.slipLimit : kCollLimitOff;
  // Slip mode needs a start face whose slope is at or above the slip limit; collWalk then refuses
  // faces below it.
  context.slipping = query.landFace != nullptr && query.landFace->slope >= context.slipLimit;
  context.boundsMin = boundsMin;
  context.boundsMax = boundsMax;
  context.index = index;
  context.jitter = jitter;
}

CollVec3 collWalkProject(const MapFace& face, const CollVec3& dir) {
  const CollVec3& n = face.normal;
  // A near-vertical face has no usable y to solve for, so the heading is returned unchanged.
  if (std::fabs(n.y) < kCollEpsilon) return dir;
  // Keeps the heading's x and z and solves for the y that puts the vector in the face plane, then
  // normalises; with normal (0, 0.8, 0.6) the heading (0, 0, 1) becomes (0, -0.75, 1) before
  // normalising.
  const float y = dir.y - dot(n, dir) / n.y;
  return normalise({dir.x, y, dir.z});
}

// The direction times the distance converted to world units.
CollVec3 collWalkDisplace(CollWalkCallbacks&, const CollVec3& dir, int32_t distance) {
  return dir * toWorld(distance);
}

// The straight-line length between the points, in fixed units.
int32_t collWalkDistance(CollWalkCallbacks&, const CollVec3& p0, const CollVec3& p1) {
  return tv::toFixed(length(p1 - p0));
}

CollVec3 collSlipProject(const MapFace& face, const CollVec3& dir) {
  (void)dir;  // downhill whatever the heading
  const CollVec3& n = face.normal;
  // k is the squared horizontal part of the normal; a flat face (k 0) slips straight down.
  const float k = n.x * n.x + n.z * n.z;
  if (k == 0.0f) return {0.0f, -1.0f, 0.0f};
  // Scaling the horizontal normal by n.y/k with y set to -1 gives a zero dot with the normal, so
  // the vector lies in the face and points downhill; normal (0.6, 0.8, 0) gives (1.333, -1, 0)
  // before normalising.
  const float c = n.y / k;
  return normalise({n.x * c, -1.0f, n.z * c});
}

CollVec3 collSlipDisplace(CollWalkCallbacks& cb, const CollVec3& dir, int32_t distance) {
  const float d = toWorld(distance);
  // The requested distance is stored for the collSlipDistance call that follows, so displace must
  // run before distance.
  cb.currentDistance = d;
  // s2 is the squared horizontal length of the direction.
  const float s2 = dir.x * dir.x + dir.z * dir.z;
  if (s2 > kCollEpsilon) {
    // The full distance measured horizontally, while the drop stays within the fall limit.
    const float s = d / std::sqrt(s2);
    // s makes the horizontal part as long as the full distance; for dir (0.707, -0.707, 0) and d 2
    // this gives (2, -2, 0), which is used only if a drop of 2 fits the fall limit.
    if (cb.fallLimit >= -(dir.y * s)) return dir * s;
  }
  // Otherwise the direction is scaled so the drop equals the fall limit; in the example, with fall
  // limit 1, that is (1, -1, 0).
  if (dir.y * dir.y > kCollEpsilon) return dir * (cb.fallLimit / std::fabs(dir.y));
  // Neither part is usable: a displacement of kFixedToWorld along dir.
  return dir * kFixedToWorld;
}

int32_t collSlipDistance(CollWalkCallbacks& cb, const CollVec3& p0, const CollVec3& p1) {
  // Without a fall limit the whole requested distance is charged.
  if (cb.fallLimit < kCollEpsilon) return tv::toFixed(cb.currentDistance);
  const CollVec3 d = p1 - p0;
  const float h2 = d.x * d.x + d.z * d.z;
  // gh is the share of the requested distance covered horizontally and gv the share of the fall
  // limit used by the drop; the larger share times the request is charged. For request 2, move (1,
  // -1, 0) and fall limit 1: gh 0.5, gv 1, charge 2.
  const float gh = h2 <= kCollEpsilon ? 0.0f : std::sqrt(h2) / cb.currentDistance;
  const float gv = d.y * d.y <= kCollEpsilon ? 0.0f : std::fabs(d.y) / cb.fallLimit;
  return tv::toFixed(cb.currentDistance * std::max(gh, gv));
}

void collUseWalkingSet(CollWalkCallbacks& cb) {
  cb.project = collWalkProject;
  cb.displace = collWalkDisplace;
  cb.distance = collWalkDistance;
}

void collUseSlippingSet(CollWalkCallbacks& cb) {
  cb.project = collSlipProject;
  cb.displace = collSlipDisplace;
  cb.distance = collSlipDistance;
}

MapFace* collPickFanFace(CollWalkCallbacks& cb, const CollVec3& dir, MapFace* const* fan) {
  // When several faces share a rank, the later one in the fan replaces the earlier.
  MapFace* ranked[3] = {};  // ranks 1, 2, 3
  // The fan ends at the first null or after kFanCapacity entries; faces already visited since the
  // last committed position are skipped.
  for (int i = 0; i < kFanCapacity && fan[i] != nullptr; ++i) {
    MapFace* face = fan[i];
    if (isVisited(cb, face)) continue;
    // s is dir projected with the current set; a negative dot with an edge normal means s points
    // inward across that edge, and a value in [0, kCollEpsilon] means it runs along it.
    const CollVec3 s = cb.project(*face, dir);
    const float v[3] = {dot(face->edgeNormal[0], s), dot(face->edgeNormal[1], s),
                        dot(face->edgeNormal[2], s)};
    int below = 0, small = 0;
    for (float x : v) {
      if (x < 0.0f) {
        ++below;
      } else if (x <= kCollEpsilon) {
        ++small;
      }
    }
    if (below == 2) return face;  // leads into the face across two of its edges
    // Rank 1 enters across one edge while running along another; rank 2 runs along two edges
    // without entering; rank 3 is anything else, even pointing out.
    if (below == 1 && small >= 1) {
      ranked[0] = face;
    } else if (below == 0 && small >= 2) {
      ranked[1] = face;
    } else {
      ranked[2] = face;
    }
  }
  // The best filled rank wins; null when the fan is empty or every face in it was visited.
  for (MapFace* face : ranked) {
    if (face != nullptr) return face;
  }
  return nullptr;
}

CollStep collStepOnFace(const tv::FixedVec3& P0, int32_t d, CollWalkCallbacks& cb, MapFace& f,
                        const CollVec3& dir, const CollVec3& u) {
  const CollVec3 p0 = toWorld(P0);
  // p1 is where the full distance would end; only the face's three edge lines are tested, so p1
  // may lie outside the face.
  const CollVec3 p1 = p0 + cb.displace(cb, u, d);
  // Each d is p1's signed distance past one edge line, measured from a corner on it: A lies on
  // edges 0 and 2, and B lies on edge 1.
  const float d0 = dot(f.edgeNormal[0], p1 - f.af);
  const float d1 = dot(f.edgeNormal[1], p1 - f.bf);
  const float d2 = dot(f.edgeNormal[2], p1 - f.af);
  const bool x0 = beyond(d0), x1 = beyond(d1), x2 = beyond(d2);

  // Past edges 0 and 1 means the step leaves near corner B, where they meet; likewise 0 and 2 at
  // A, and 1 and 2 at C. When all three are past, corner B is taken because it is checked first.
  if (x0 && x1) {
    return crossCorner(cb, p0, p1, dir,
                       {&f.edgeNormal[0], &f.af, d0, &f.edgeNormal[1], d1, &f.b, &f.bf, f.fan[1]});
  }
  if (x0 && x2) {
    return crossCorner(cb, p0, p1, dir,
                       {&f.edgeNormal[2], &f.cf, d2, &f.edgeNormal[0], d0, &f.a, &f.af, f.fan[0]});
  }
  if (x0) return crossEdge(cb, p0, p1, edgeOf(f, 0), d0);
  if (x1 && x2) {
    return crossCorner(cb, p0, p1, dir,
                       {&f.edgeNormal[1], &f.bf, d1, &f.edgeNormal[2], d2, &f.c, &f.cf, f.fan[2]});
  }
  if (x1) return crossEdge(cb, p0, p1, edgeOf(f, 1), d1);
  if (x2) return crossEdge(cb, p0, p1, edgeOf(f, 2), d2);

  // Inside all three edges: the whole step stays on this face.
  CollStep step;
  step.moved = true;
  step.newPosition = toFixed(p1);
  step.consumed = cb.distance(cb, p0, p1);
  return step;
}

bool collWalk(const CollWalkContext& ctx, CollWalkState& state, CollWalkCallbacks& cb, int depth) {
  const CollFaceIndex& index = *ctx.index;
  for (;;) {
    // A walk without a face does nothing.
    if (state.face == nullptr) return false;
    // state.face may be a face just handed over to; if it fails the mode check, the walk ends with
    // position and distance unchanged.
    MapFace& face = *state.face;
    // Walking and slipping faces do not mix within one walk.
    if (!ctx.slipping ? face.slope >= ctx.slipLimit : face.slope < ctx.slipLimit) return false;

    // The fall limit read by the slipping callbacks is refreshed from the budget before every
    // step.
    cb.fallLimit = state.fallBudget;
    const CollVec3 u = cb.project(face, state.direction);
    const CollStep step = collStepOnFace(state.position, state.remaining, cb, face, state.direction, u);

    // An unmoved step is a hand-over: the new face is marked visited and the same distance is
    // retried from the same position.
    if (!step.moved) {
      if (step.newFace == nullptr) {
        state.flags |= kWalkBlocked;
        return false;
      }
      // Ending without a flag on a repeat face or a full list stops hand-overs from circling
      // between faces that never move the walker.
      if (isVisited(cb, step.newFace) || cb.visitedCount >= kCollVisitedCapacity) return false;
      cb.visited[cb.visitedCount++] = step.newFace;
      state.face = step.newFace;
      continue;
    }
    // A step that moves but charges no distance makes no progress, so it counts as blocked.
    if (step.consumed == 0) {
      state.flags |= kWalkBlocked;
      return false;
    }

    tv::FixedVec3 contact, slide;
    float angle = 0.0f;
    // A wall hit yields the contact point, the slide vector and the approach angle used by the
    // slide-limit test below.
    const int wall = collSweepSphere(contact, slide, angle, state.reflection, state.position,
                                     step.newPosition, ctx.radius, u, fixedAdd(kWalkLiftBase, ctx.radius),
                                     *ctx.boundsMin, *ctx.boundsMax, index, *ctx.jitter);
    tv::FixedVec3 objectContact, objectSlide;
    // With a wall, objects are tested only up to the wall contact and replace it when hit; with no
    // wall, the whole step is tested. An object hit sets the angle to 0, so with a positive slide
    // limit an object always stops the walker.
    if (wall != kSweepClear) {
      if (ctx.objectTree != nullptr &&
          collSweepCylinders(objectContact, objectSlide, state.position, contact, ctx.radius, ctx.height,
                             *ctx.objectTree, ctx.self)) {
        contact = objectContact;
        slide = objectSlide;
        angle = 0.0f;
      }
    } else if (ctx.objectTree != nullptr &&
               collSweepCylinders(objectContact, objectSlide, state.position, step.newPosition, ctx.radius,
                                  ctx.height, *ctx.objectTree, ctx.self)) {
      contact = objectContact;
      slide = objectSlide;
      angle = 0.0f;
    } else {
      // The step is taken.
      const bool changed = step.newFace != nullptr;
      if (changed) state.face = step.newFace;
      state.position = step.newPosition;
      // The fall budget shrinks in proportion to the distance used: consuming 256 of 1024 keeps
      // three quarters of it.
      state.fallBudget *= 1.0f - ratio(step.consumed, state.remaining);
      state.remaining = fixedSub(state.remaining, step.consumed);
      resetVisited(cb, state.face);
      // Entering a new face with distance left walks on at once; otherwise true when more than one
      // fixed unit was used, the caller's cue to walk again.
      if (changed && state.remaining > 0) continue;
      return step.consumed > 1;
    }

    // A wall or an object in the way.
    if (tv::toFixed(angle) < ctx.slideLimit) {
      // Angles below the slide limit stop the walker at the contact and use up all distance and
      // fall budget.
      state.position = contact;
      state.flags |= kWalkStopped;
      state.remaining = 0;
      state.fallBudget = 0.0f;
      resetVisited(cb, state.face);
      return false;
    }
    // With no depth left for a slide, the walk ends with position and distance unchanged.
    if (depth < 1) return false;

    const CollVec3 S = toWorld(slide);
    const float sLen = length(S);
    const int32_t L = tv::toFixed(sLen);
    // A slide of at most 0.001 world units is not walked: the walker stops at the contact but is
    // charged the whole step.
    if (L <= tv::toFixed(0.001f)) {
      state.position = contact;
      state.fallBudget *= 1.0f - ratio(step.consumed, state.remaining);
      state.remaining = fixedSub(state.remaining, step.consumed);
      resetVisited(cb, state.face);
      return step.consumed > 1;
    }

    // Slide: a nested walk along the slide's horizontal direction.
    CollWalkState nested;
    nested.face = state.face;
    nested.position = contact;
    nested.flags = 0;
    // The slide's vertical part is dropped; its horizontal direction is projected onto the face
    // again by the nested walk.
    nested.direction = {S.x / sLen, 0.0f, S.z / sLen};
    nested.reflection = state.reflection;
    const CollVec3 w = collWalkProject(*nested.face, nested.direction);
    // lambda, the nested distance in world units, is sLen divided by how far L fixed units along w
    // travel relative to sLen; that ratio is close to 1 when w has unit length.
    const float lambda = sLen / (length(w * toWorld(L)) / sLen);
    nested.remaining = tv::toFixed(lambda);
    // The budget is cut by the share of the remaining distance spent reaching the contact,
    // measured with the current set before switching to walking.
    const float used = ratio(cb.distance(cb, toWorld(state.position), toWorld(contact)), state.remaining);
    nested.fallBudget = state.fallBudget * std::clamp(1.0f - used, 0.0f, 1.0f);
    resetVisited(cb, state.face);
    // The slide always uses the walking set, and that set is still selected when this call
    // returns.
    collUseWalkingSet(cb);
    const bool again = collWalk(ctx, nested, cb, depth - 1);

    // p is the share of the step covered before the contact; z adds the share of the slide
    // actually walked, scaled into the rest of the step. With p 0.5 and half the slide walked, z
    // is 0.75, and about 75 % of the step's consumed distance is charged.
    const float p = length(toWorld(fixedSub(contact, state.position))) /
                    length(toWorld(fixedSub(step.newPosition, state.position)));
    float z = length(toWorld(fixedSub(nested.position, contact))) / lambda * (1.0f - p) + p;
    z = std::clamp(z, 0.0f, 1.0f);
    const int32_t usedDistance = tv::toFixed(static_cast<float>(step.consumed) * z * kFixedToWorld);
    state.face = nested.face;
    state.position = nested.position;
    state.remaining = fixedSub(state.remaining, usedDistance);
    state.flags |= nested.flags;
    state.fallBudget *= 1.0f - z;
    state.reflection = nested.reflection;
    resetVisited(cb, state.face);
    // True only when the nested walk asked to go on and more than one fixed unit was charged.
    return again && usedDistance > 1;
  }
}

MapFace* collCastLand(const CollAirContext& ctx, tv::FixedVec3& out, const tv::FixedVec3& from,
                      const tv::FixedVec3& to) {
  out = to;
  const CollVec3 dir = normalise(toWorld(fixedSub(to, from)));
  tv::FixedVec3 boxMin, boxMax;
  // The box spans both ends with no margin and is clamped to the bounds by the query.
  collBoxOfPoints(0, boxMax, boxMin, from, to);
  const std::span<MapFace* const> faces =
      collQueryFaces(*ctx.index, boxMin, boxMax, *ctx.boundsMin, *ctx.boundsMax, kFaceClassLand);
  MapFace* best = nullptr;
  float bestDistance = 0.0f;
  for (MapFace* face : faces) {
    // Only faces whose normal points against the motion, or lies nearly edge-on (dot below
    // kCollEpsilon), can be hit.
    if (!(dot(face->normal, dir) < kCollEpsilon)) continue;
    tv::FixedVec3 hit;
    if (!collSegmentFace(from, to, *face, hit)) continue;
    // The nearest hit by squared distance from the start wins; out stays at to when nothing is
    // hit.
    const float distance = squaredLength(toWorld(fixedSub(hit, from)));
    if (best == nullptr || distance < bestDistance) {
      best = face;
      bestDistance = distance;
      out = hit;
    }
  }
  return best;
}

MapFace* collCastCeiling(const tv::FixedVec3& to, const tv::FixedVec3& from, const CollAirContext& ctx,
                         tv::FixedVec3& out) {
  // The segment is raised by the height, so the head, not the feet, is tested.
  const tv::FixedVec3 p = {from.x, fixedAdd(from.y, ctx.height), from.z};
  const tv::FixedVec3 q = {to.x, fixedAdd(to.y, ctx.height), to.z};
  out = to;
  const CollVec3 dir = normalise(toWorld(fixedSub(to, from)));
  tv::FixedVec3 boxMin, boxMax;
  collBoxOfPoints(0, boxMax, boxMin, p, q);
  const std::span<MapFace* const> faces =
      collQueryFaces(*ctx.index, boxMin, boxMax, *ctx.boundsMin, *ctx.boundsMax, kFaceClassCeiling);
  MapFace* best = nullptr;
  float bestDistance = 0.0f;
  tv::FixedVec3 bestHit{};
  for (MapFace* face : faces) {
    if (!(dot(face->normal, dir) < kCollEpsilon)) continue;
    float t = 0.0f;
    CollVec3 point;
    if (!collSegmentSurface(p, q, *face, t, point)) continue;
    // collSegmentSurface hits the unbounded plane, so the parameter and the inside test clip the
    // hit to the segment and the triangle.
    if (!(t >= 0.0f && t <= 1.0f) || !collInsideFace(*face, point)) continue;
    const tv::FixedVec3 hit = toFixed(point);
    const float distance = squaredLength(toWorld(fixedSub(hit, p)));
    if (best == nullptr || distance < bestDistance) {
      best = face;
      bestDistance = distance;
      bestHit = hit;
    }
  }
  // The hit is lowered by the height back to the feet.
  if (best != nullptr) out = {bestHit.x, fixedSub(bestHit.y, ctx.height), bestHit.z};
  return best;
}

void collMoveAir(const CollAirContext& ctx, CollAirState& state, int passes) {
  for (;;) {
    const CollVec3 p = toWorld(state.position);
    const float hs = toWorld(state.horizontalSpeed);
    // The target adds horizontalSpeed along the horizontal direction and verticalSpeed to y.
    const CollVec3 target = {p.x + state.direction.x * hs, p.y + toWorld(state.verticalSpeed),
                             p.z + state.direction.z * hs};
    const tv::FixedVec3 T = toFixed(target);

    tv::FixedVec3 P1, P2;
    // The ceiling clips the move first, and the land cast runs only up to that clipped point, so
    // P2 is the end after both.
    MapFace* ceiling = collCastCeiling(T, state.position, ctx, P1);
    MapFace* land = collCastLand(ctx, P2, state.position, P1);

    // Walls are swept only while there is horizontal speed, from the start to P2 with no lift.
    if (state.horizontalSpeed > 0) {
      tv::FixedVec3 contact, slide;
      float angle = 0.0f;
      CollVec3 reflect;
      const int wall =
          collSweepSphere(contact, slide, angle, reflect, state.position, P2, ctx.radius, state.direction, 0,
                          *ctx.boundsMin, *ctx.boundsMax, *ctx.index, *ctx.jitter);
      if (wall == kSweepOverlap) {
        // With no passes left, the call returns leaving the state as it was.
        if (passes <= 0) return;
        // Step out of the walls first, then try the move again from there.
        const tv::FixedVec3 out = fixedAdd(state.position, slide);
        tv::FixedVec3 outContact, outSlide;
        float outAngle = 0.0f;
        CollVec3 outReflect;
        collSweepSphere(outContact, outSlide, outAngle, outReflect, state.position, out, ctx.radius,
                        {0.0f, 0.0f, 1.0f}, 0, *ctx.boundsMin, *ctx.boundsMax, *ctx.index, *ctx.jitter);
        // If the push-out cannot move at all, horizontal speed is zeroed, so the next pass skips
        // the wall sweep and takes the ceiling and land result.
        if (outContact == state.position) state.horizontalSpeed = 0;
        state.position = outContact;
        --passes;
        continue;
      }
      if (wall == kSweepContact) {
        // Below the slide limit: stop at the wall and keep the reflected motion.
        if (tv::toFixed(angle) < ctx.slideLimit) {
          state.position = contact;
          state.flags |= kAirWall;
          state.reflection = reflect;
          return;
        }
        if (passes <= 0) return;
        state.position = contact;
        const CollVec3 S = toWorld(slide);
        const float sLen = length(S);
        if (sLen <= kCollEpsilon) return;
        // The slide scaled to the distance still to go.
        const CollVec3 V = S * (length(toWorld(fixedSub(T, contact))) / sLen);
        // The slide becomes the new speeds; a slide with no horizontal part gets a +z heading and
        // zero horizontal speed, and a slide with neither part ends the move at the contact.
        state.verticalSpeed = tv::toFixed(V.y);
        const float m = std::sqrt(V.x * V.x + V.z * V.z);
        if (m > kCollEpsilon) {
          state.horizontalSpeed = tv::toFixed(m);
          state.direction = {V.x / m, 0.0f, V.z / m};
        } else {
          state.direction = {0.0f, 0.0f, 1.0f};
          state.horizontalSpeed = 0;
        }
        if (state.verticalSpeed == 0 && state.horizontalSpeed == 0) return;
        --passes;
        continue;
      }
    }

    // No wall in the way: the move ends at P2. A ceiling hit stores the motion mirrored at the
    // ceiling plane, m − 2(m·n)n, and leaves the face unchanged even if land was also hit.
    state.position = P2;
    if (ceiling != nullptr) {
      state.flags |= kAirCeiling;
      const CollVec3 m = target - p;
      state.reflection = m - ceiling->normal * (2.0f * dot(m, ceiling->normal));
    } else if (land != nullptr) {
      state.face = land;
    }
    return;
  }
}

}  // namespace qm
