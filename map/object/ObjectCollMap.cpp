/*
 * Builds movable collision meshes from a model's triangles and moves them through the map with the
 * objects touching them. collMapBuild sorts each triangle by slope into a land, wall or ceiling
 * list of spare map faces. collMapEnable puts the faces into the map's face index and links the
 * land faces with the map's land by shared edges and corners; disabling undoes both and drops the
 * objects on the faces. collMapMoveStep takes the faces out of the index, rises or descends, then
 * moves sideways, pushing objects in the way and carrying riders, and puts the faces back. The
 * helpers reuse scratch vectors held by the ObjectManager, so each call overwrites the previous
 * result.
 */
#include "map/object/ObjectCollMap.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "map/MapEngine.h"
#include "map/collision/CollMath.h"
#include "map/collision/CollSweep.h"
#include "map/object/MapObject.h"
#include "map/runtime/MapRuntime.h"
#include "model3d/L3DObjectData.h"
#include "model3d/L3DPartData.h"
#include "platform/CodePage.h"
#include "renderer/Dv3dObject.h"

namespace qm {

namespace {

// Bit of CollMap::flags set while the mesh's faces are in the face index and joined with the map.
constexpr uint32_t kEnabled = 1u;
constexpr uint32_t kMovingObjects = kBodyOnLandMask | kBodyInAirMask;
// Gap, in fixed units, kept between an object and a face that pushes or carries it.
constexpr int32_t kClearance = 3;
// Widens the mesh bounds on every side after they are clamped to the map.
constexpr int32_t kBoundsMargin = 5;
// How far the vertical probe segments reach beyond the mesh or the object, so faces just outside
// still get a hit.
constexpr int32_t kReach = 1024;
constexpr float kPi = 3.1415927f;

// Clamps a 64-bit sum into int32 range, e.g. INT32_MAX + 1024 stays INT32_MAX, so the offsets
// below never wrap.
int32_t saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Any index other than 0 or 1 gives corner c.
const tv::FixedVec3& cornerOf(const MapFace& f, int i) { return i == 0 ? f.a : i == 1 ? f.b : f.c; }

// The tracked faces of one list.
template <typename Fn>
void forEachFace(CollMap& m, int list, Fn&& fn) {
  // Lists are packed from the front, so the first null ends the list.
  for (int i = 0; i < kCollMapListCapacity && m.faces[list][i] != nullptr; ++i) fn(*m.faces[list][i]);
}
template <typename Fn>
void forEachFace(CollMap& m, Fn&& fn) {
  for (int list = 0; list < 3; ++list) forEachFace(m, list, fn);
}

// Faces not flagged as indexed are skipped. The flag is cleared even when the chosen tree is null,
// so a later insert starts from a clear state.
void removeFace(const CollFaceIndex& index, MapFace& f) {
  if ((f.flags & kFaceInIndex) == 0) return;
  VelQuadtree* tree = index.kind == 1 ? index.octree : index.quadtree;
  if (tree != nullptr) velSpatialRemove(tree, &f);
  f.flags &= ~kFaceInIndex;
}

// ASCII and full-width capitals to lower case, as attribute names are kept.
void lowerName(std::u16string& text) {
  for (char16_t& c : text) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'\uFF21' && c <= u'\uFF3A')) c = static_cast<char16_t>(c + 0x20);
  }
}

// The map attribute named like the material (the last of equals), or null.
MapAttribute* attributeOf(MapRuntime& runtime, const char* materialName) {
  // The material name may lack a terminator, so at most kL3dNameSize bytes are read.
  std::u16string name =
      platform::multiByteToUtf16(std::string_view(materialName, strnlen(materialName, kL3dNameSize)));
  if (name.size() > 128) name.resize(128);
  lowerName(name);
  MapAttribute* found = nullptr;
  // The loop never breaks, so when several attributes match, the last one wins.
  for (uint32_t i = 0; i < runtime.attributeCount(); ++i) {
    MapAttribute& a = runtime.attributes()[i];
    std::u16string candidate(a.name, std::char_traits<char16_t>::length(a.name));
    lowerName(candidate);
    if (candidate == name) found = &a;
  }
  return found;
}

// Appends at the first empty slot. Returns false if the face is already in the fan or the fan is
// full, so a face never appears twice.
bool addToFan(MapFace** fan, MapFace* face) {
  int n = 0;
  while (n < kFanCapacity && fan[n] != nullptr && fan[n] != face) ++n;
  if (n >= kFanCapacity || fan[n] != nullptr) return false;
  fan[n] = face;
  return true;
}

// Compacts the fan in place, keeping the order of the remaining faces, then clears the tail.
void removeFromFan(MapFace** fan, const MapFace* face) {
  int out = 0;
  for (int i = 0; i < kFanCapacity && fan[i] != nullptr; ++i) {
    if (fan[i] != face) fan[out++] = fan[i];
  }
  for (int i = out; i <= kFanCapacity; ++i) fan[i] = nullptr;
}

// Joins the mesh's land faces with the land faces of the map around it (its own faces included).
void joinWithMap(MapRuntime& runtime, CollMap& m) {
  const std::span<MapFace* const> faces =
      collQueryFaces(runtime.faceIndex(), m.boundsMin, m.boundsMax, runtime.boundsMin(), runtime.boundsMax(),
                     kFaceClassLand);
  for (MapFace* r : faces) {
    forEachFace(m, kFaceLand, [&](MapFace& p) {
      if (&p == r) return;
      bool linked = false;
      // Edge i of a face runs from corner i to corner i + 1. Edges match in either direction, and
      // only the first shared edge of a pair is linked.
      for (int i = 0; i < 3 && !linked; ++i) {
        const tv::FixedVec3& r0 = cornerOf(*r, i);
        const tv::FixedVec3& r1 = cornerOf(*r, (i + 1) % 3);
        for (int j = 0; j < 3; ++j) {
          const tv::FixedVec3& p0 = cornerOf(p, j);
          const tv::FixedVec3& p1 = cornerOf(p, (j + 1) % 3);
          if ((r0 == p0 && r1 == p1) || (r0 == p1 && r1 == p0)) {
            r->neighbour[i] = &p;
            p.neighbour[j] = r;
            linked = true;
            break;
          }
        }
      }
      // A pair sharing any corner goes into the fans of the first shared corner on each side, even
      // if it is already a neighbour.
      for (int i = 0; i < 3; ++i) {
        int j = 0;
        while (j < 3 && !(cornerOf(*r, i) == cornerOf(p, j))) ++j;
        if (j == 3) continue;
        addToFan(r->fan[i], &p);
        addToFan(p.fan[j], r);
        break;
      }
    });
  }
}

bool isMeshLandFace(CollMap& m, const MapFace* face) {
  for (int i = 0; i < kCollMapListCapacity && m.faces[kFaceLand][i] != nullptr; ++i) {
    if (m.faces[kFaceLand][i] == face) return true;
  }
  return false;
}

// Unlinks the mesh's land faces from every face that names them.
void separateFromMap(MapRuntime& runtime, CollMap& m) {
  forEachFace(m, kFaceLand, [&](MapFace& p) {
    for (MapFace* n : p.neighbour) {
      if (n == nullptr) continue;
      for (MapFace*& back : n->neighbour) {
        if (back == &p) back = nullptr;
      }
    }
    for (auto& fan : p.fan) {
      for (int i = 0; i < kFanCapacity && fan[i] != nullptr; ++i) {
        MapFace* f = fan[i];
        if (f == &p) continue;
        // Each face in p's fans forgets p in all three of its own fans.
        for (auto& other : f->fan) removeFromFan(other, &p);
      }
    }
  });
  // A face whose link to the mesh was replaced by a later join still names the mesh one-sidedly:
  // the land around the mesh forgets it as well, so no walker steps onto a face that left the map.
  const std::span<MapFace* const> around =
      collQueryFaces(runtime.faceIndex(), m.boundsMin, m.boundsMax, runtime.boundsMin(), runtime.boundsMax(),
                     kFaceClassLand);
  for (MapFace* r : around) {
    for (MapFace*& n : r->neighbour) {
      if (n != nullptr && isMeshLandFace(m, n)) n = nullptr;
    }
    for (auto& fan : r->fan) {
      // After a removal the next face has shifted into slot i, so i advances only when nothing was
      // removed.
      for (int i = 0; i < kFanCapacity && fan[i] != nullptr;) {
        if (isMeshLandFace(m, fan[i])) {
          removeFromFan(fan, fan[i]);
        } else {
          ++i;
        }
      }
    }
  }
  forEachFace(m, kFaceLand, [&](MapFace& p) {
    for (MapFace*& n : p.neighbour) n = nullptr;
    for (auto& fan : p.fan) std::fill(std::begin(fan), std::end(fan), nullptr);
  });
}

void translate(CollMap& m, int32_t dx, int32_t dy, int32_t dz) { collTranslateCollMap({dx, dy, dz}, m); }

// The objects of the engine's index in the box whose mask shares a bit with mask, copied (placing
// objects does not disturb the walk).
std::vector<Object*>& objectsIn(ObjectManager& objects, const tv::FixedVec3& boxMin,
                                const tv::FixedVec3& boxMax, uint32_t mask) {
  std::vector<Object*>& out = objects.collMapObjects;
  out.clear();
  SpatialIndex& index = objects.engine->spatial;
  if (!index.hasIndex()) return out;
  const VelArray& results = index.querySpatialIndex(boxMin, boxMax, mask);
  for (uint32_t i = 0; i < results.count; ++i) {
    auto* body = static_cast<ObjectBody*>(spatialResultAt(results, i));
    if (body->owner != nullptr && body->owner->manager == &objects) out.push_back(body->owner);
  }
  return out;
}

// Every object standing on one of the mesh's land faces, with its face.
std::vector<std::pair<Object*, MapFace*>>& ridersOf(ObjectManager& objects, CollMap& m) {
  std::vector<std::pair<Object*, MapFace*>>& out = objects.collMapRiders;
  out.clear();
  forEachFace(m, kFaceLand, [&](MapFace& f) {
    for (void* p = velListGetFirst(&f.objects); p != nullptr; p = velListGetNext(&f.objects, p)) {
      out.emplace_back(static_cast<Object*>(p), &f);
    }
  });
  return out;
}

// Each object standing on the mesh goes to its face's height below or above it.
void seatRiders(ObjectManager& objects, CollMap& m) {
  for (auto& [object, face] : ridersOf(objects, m)) {
    const tv::FixedVec3 p = object->position;
    const tv::FixedVec3 low{p.x, saturate(int64_t{m.boundsMin.y} - kReach), p.z};
    const tv::FixedVec3 high{p.x, saturate(int64_t{m.boundsMax.y} + kReach), p.z};
    tv::FixedVec3 hit{};
    if (collSegmentFace(low, high, *face, hit)) object->placeOnFace(face, hit);
  }
}

// The mesh's land face whose surface on the vertical through the point is nearest to its height.
MapFace* nearestMeshLand(CollMap& m, const tv::FixedVec3& point, int32_t& height) {
  const tv::FixedVec3 low{point.x, saturate(int64_t{m.boundsMin.y} - kReach), point.z};
  const tv::FixedVec3 high{point.x, saturate(int64_t{m.boundsMax.y} + kReach), point.z};
  MapFace* best = nullptr;
  int64_t bestDistance = 0;
  forEachFace(m, kFaceLand, [&](MapFace& f) {
    tv::FixedVec3 hit{};
    if (!collSegmentFace(low, high, f, hit)) return;
    const int64_t distance = std::llabs(int64_t{hit.y} - point.y);
    if (best == nullptr || distance < bestDistance) {
      best = &f;
      bestDistance = distance;
      height = hit.y;
    }
  });
  return best;
}

// Puts a carried object down at the point on the mesh's land face nearest to it, or on no face.
void settleOnMesh(Object& object, CollMap& m, const tv::FixedVec3& point) {
  int32_t height = 0;
  MapFace* face = nearestMeshLand(m, point, height);
  if (face != nullptr) {
    object.placeOnFace(face, {point.x, height, point.z});
  } else {
    object.placeOnFace(nullptr, point);
  }
}

// The box is raised by d to catch objects the rising floor will reach. Each object takes the
// highest mesh land at or below its feet. Example: d 50, object at y 1000, floor at 960: 960 ≥
// 1000 − 50 − 3 = 947, so the object rides. A floor at 900 would be left behind. seatRiders then
// lifts every rider onto its face's new height.
void rise(ObjectManager& objects, CollMap& m, int32_t d) {
  const tv::FixedVec3 top{m.boundsMax.x, saturate(int64_t{m.boundsMax.y} + d), m.boundsMax.z};
  for (Object* object : objectsIn(objects, m.boundsMin, top, kMovingObjects)) {
    const tv::FixedVec3 p = object->position;
    const tv::FixedVec3 from{p.x, saturate(int64_t{p.y} + kReach), p.z};
    const tv::FixedVec3 to{p.x, saturate(int64_t{p.y} - d - kReach), p.z};
    MapFace* best = nullptr;
    int32_t bestY = 0;
    forEachFace(m, kFaceLand, [&](MapFace& f) {
      tv::FixedVec3 hit{};
      if (!collSegmentFace(from, to, f, hit) || hit.y > p.y) return;
      if (best == nullptr || hit.y > bestY) {
        best = &f;
        bestY = hit.y;
      }
    });
    // Within reach of the rising floor: the object rides it.
    if (best != nullptr && int64_t{bestY} >= int64_t{p.y} - d - kClearance) object->placeOnFace(best, p);
  }
  translate(m, 0, d, 0);
  seatRiders(objects, m);
}

// d is negative, so the box reaches d below the mesh. For each object, allow becomes the deepest
// move its head allows under the mesh's ceilings. Example: d −100, head at 1000, ceilings at 1050
// and 1020 give gaps of 47 and 17, so allow is −17. Objects on land, or any object when kStopBelow
// is set, limit the move itself. Objects in the air are pushed down instead.
void descend(ObjectManager& objects, MapRuntime& runtime, CollMap& m, int32_t d, uint32_t flags) {
  const tv::FixedVec3 bottom{m.boundsMin.x, saturate(int64_t{m.boundsMin.y} + d), m.boundsMin.z};
  std::vector<Object*>& list = objectsIn(objects, bottom, m.boundsMax, kMovingObjects);
  std::vector<int32_t>& allowed = objects.collMapAllowed;
  allowed.assign(list.size(), d);
  int64_t move = d;
  bool anyPushed = false;
  for (size_t i = 0; i < list.size(); ++i) {
    Object& object = *list[i];
    const tv::FixedVec3 p = object.position;
    const int64_t top = int64_t{p.y} + object.body.top;
    const tv::FixedVec3 from{p.x, saturate(top - kReach), p.z};
    const tv::FixedVec3 to{p.x, saturate(top + kReach - d), p.z};
    int64_t allow = d;
    forEachFace(m, kFaceCeiling, [&](MapFace& f) {
      tv::FixedVec3 hit{};
      if (!collSegmentFace(from, to, f, hit) || hit.y < top - kClearance) return;
      const int64_t gap = hit.y - top - kClearance;
      if (gap < 0) {
        allow = 0;
      } else if (gap < -allow) {
        allow = -gap;
      }
    });
    allowed[i] = static_cast<int32_t>(allow);
    // allow and move are both ≤ 0, so allow ≤ move means the ceiling stays clear of this object.
    if (allow <= move) continue;  // not in the way of this move
    if (object.land != nullptr || (flags & CollMapMove::kStopBelow) != 0) {
      move = allow;
      continue;
    }
    // Pushed down: the land below it keeps it 3 units above.
    anyPushed = true;
    const int64_t push = move - allow;
    const tv::FixedVec3 high = p;
    const tv::FixedVec3 low{p.x, saturate(int64_t{p.y} + push), p.z};
    int64_t limit = push;
    // The mesh's faces are out of the index here, so only the map's own land can stop the push.
    for (MapFace* f : collQueryFaces(runtime.faceIndex(), low, high, runtime.boundsMin(), runtime.boundsMax(),
                                     kFaceClassLand)) {
      tv::FixedVec3 hit{};
      if (!collSegmentFace(high, low, *f, hit)) continue;
      // Example: move −100, allow −17, push −83, land 50 below the object: limit becomes −47, so
      // move becomes max(−100, −64) = −64.
      limit = std::max(limit, std::min<int64_t>(0, int64_t{hit.y} + kClearance - p.y));
    }
    move = std::max(move, allow + limit);
  }
  // Pushed objects are moved only by the final move. With allowed −17 and move −64, the object
  // drops 47, ending 3 above the land.
  if (anyPushed && move != 0) {
    for (size_t i = 0; i < list.size(); ++i) {
      Object& object = *list[i];
      if (object.land != nullptr || allowed[i] <= move) continue;
      const tv::FixedVec3 p = object.position;
      object.placeOnFace(nullptr, {p.x, saturate(int64_t{p.y} + (move - allowed[i])), p.z});
    }
  }
  translate(m, 0, static_cast<int32_t>(move), 0);
  seatRiders(objects, m);
}

// How far the mesh moves along -v (world units, horizontal) before its walls touch the sphere: the
// parameter of the first contact in 0 ... 1, or a negative value for none.
float firstWallContact(CollMap& m, const CollVec3& centre, float radius, const CollVec3& v) {
  const float r1 = radius + kCollEpsilon;
  const float r2 = radius * radius + kCollEpsilon;
  float best = -1.0f;
  forEachFace(m, kFaceWall, [&](MapFace& f) {
    const float dn = dot(f.normal, v);
    if (dn >= 0.0f) return;
    const float dist = dot(f.normal, centre - f.af);
    float t;
    if (std::fabs(dist) < r1 && collSphereOverlapsFace(f, centre, r1, r2)) {
      t = 0.0f;
    } else {
      t = (r1 - dist) / dn;
      if (t < 0.0f || t > 1.0f || !collSphereOverlapsFace(f, centre + v * t, r1, r2)) return;
    }
    if (best < 0.0f || t < best) best = t;
  });
  return best;
}

// Moves p horizontally by a fixed distance along dir, converting through world units. y is kept.
tv::FixedVec3 along(const tv::FixedVec3& p, const CollVec3& dir, int64_t distance) {
  const float d = toWorld(saturate(distance));
  return {saturate(int64_t{p.x} + tv::toFixed(dir.x * d)), p.y,
          saturate(int64_t{p.z} + tv::toFixed(dir.z * d))};
}

// Computed in double so large coordinate differences cannot overflow. The result is truncated to
// whole fixed units.
int64_t horizontalDistance(const tv::FixedVec3& a, const tv::FixedVec3& b) {
  const double dx = double(b.x) - double(a.x);
  const double dz = double(b.z) - double(a.z);
  return static_cast<int64_t>(std::sqrt(dx * dx + dz * dz));
}

// heading / 1024 is the angle in radians, with x = sin and z = cos. The box spans the mesh's start
// and end positions horizontally. Only bodies in the air are pushed; riders are carried after the
// move.
void moveAcross(ObjectManager& objects, CollMap& m, int32_t distance, int32_t heading, uint32_t flags) {
  const float angle = static_cast<float>(heading) / 1024.0f;
  CollVec3 dir{std::sin(angle), 0.0f, std::cos(angle)};
  // A move backwards is a move forwards along the opposite direction.
  const int32_t s = distance < 0 ? saturate(-int64_t{distance}) : distance;
  if (distance < 0) dir = dir * -1.0f;
  const tv::FixedVec3 shift = along({0, 0, 0}, dir, s);
  const tv::FixedVec3 boxMin{std::min(m.boundsMin.x, saturate(int64_t{m.boundsMin.x} + shift.x)),
                             m.boundsMin.y,
                             std::min(m.boundsMin.z, saturate(int64_t{m.boundsMin.z} + shift.z))};
  const tv::FixedVec3 boxMax{std::max(m.boundsMax.x, saturate(int64_t{m.boundsMax.x} + shift.x)),
                             m.boundsMax.y,
                             std::max(m.boundsMax.z, saturate(int64_t{m.boundsMax.z} + shift.z))};
  std::vector<Object*>& list = objectsIn(objects, boxMin, boxMax, kBodyInAirMask);
  std::vector<int32_t>& reach = objects.collMapAllowed;
  // A reach of −1 marks an object that no wall touches.
  reach.assign(list.size(), -1);
  const CollMapView view = objects.mapView();
  // back is the object's motion relative to the mesh, so t of the first contact times s is how far
  // the mesh travels before touching it.
  const CollVec3 back = dir * -toWorld(s);
  int64_t move = s;
  bool anyPushed = false;
  for (size_t i = 0; i < list.size(); ++i) {
    Object& object = *list[i];
    const float t = firstWallContact(m, toWorld(object.position), toWorld(object.body.radius), back);
    if (t < 0.0f) continue;
    // Clamped to 0 … s; the float-to-fixed round trip can land just outside that range.
    reach[i] = std::clamp<int32_t>(tv::toFixed(t * toWorld(s)), 0, s);
    if ((flags & CollMapMove::kStopAside) != 0) {
      move = std::min<int64_t>(move, reach[i]);
      continue;
    }
    anyPushed = true;
    const tv::FixedVec3 target = along(object.position, dir, int64_t{s} - reach[i]);
    tv::FixedVec3 contact{}, slide{};
    float wallAngle = 0.0f;
    CollVec3 reflect;
    // The object is swept over the rest of the move. A contact lets the mesh advance by reach plus
    // the distance to the contact. An overlap stops it at reach.
    const int wall =
        collSweepSphere(contact, slide, wallAngle, reflect, object.position, target, object.body.radius, dir,
                        0, *view.boundsMin, *view.boundsMax, *view.index, *view.jitter);
    int64_t allow = s;
    if (wall == kSweepContact) {
      allow = std::min<int64_t>(s, reach[i] + horizontalDistance(object.position, contact));
    } else if (wall == kSweepOverlap) {
      allow = reach[i];
    }
    move = std::min(move, allow);
  }
  if (anyPushed && move != 0 && (flags & CollMapMove::kStopAside) == 0) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (reach[i] < 0 || move <= reach[i]) continue;
      Object& object = *list[i];
      object.placeOnFace(nullptr, along(object.position, dir, move - reach[i]));
    }
  }
  // kFullDistance moves the mesh the whole way, but objects were pushed only by the limited move.
  if ((flags & CollMapMove::kFullDistance) != 0) move = s;
  const tv::FixedVec3 step = along({0, 0, 0}, dir, move);
  translate(m, step.x, 0, step.z);

  // A rider whose sweep is clear keeps its face at the shifted point. On contact it is dropped at
  // its old x/z onto the nearest mesh land. Any other result drops it at the contact point.
  for (auto& [object, face] : ridersOf(objects, m)) {
    const tv::FixedVec3 p = object->position;
    const tv::FixedVec3 target{saturate(int64_t{p.x} + step.x), p.y, saturate(int64_t{p.z} + step.z)};
    tv::FixedVec3 contact{}, slide{};
    float wallAngle = 0.0f;
    CollVec3 reflect;
    const int wall = collSweepSphere(contact, slide, wallAngle, reflect, p, target, object->body.radius, dir,
                                     0, *view.boundsMin, *view.boundsMax, *view.index, *view.jitter);
    if (wall == kSweepClear) {
      object->placeOnFace(face, target);
    } else {
      settleOnMesh(*object, m, wall == kSweepContact ? p : contact);
    }
  }
}

}  // namespace

// Returns null if the runtime is not set up, a name is null, or the model is missing or fails to
// load. The mesh takes three consecutive group ids, and each face's group is the first id plus its
// list index.
CollMap* collMapBuild(MapRuntime& runtime, const char16_t* name, const char16_t* folder,
                      const tv::FixedVec3& position, int32_t heading) {
  if (!runtime.isSetUp() || name == nullptr || folder == nullptr) return nullptr;
  if (!dv3dIsObjectDataExist(name, folder)) return nullptr;
  kosm::rcptr<L3DObjectData> data;
  dv3dLoadObjectData(folder, data, name);
  if (!data) return nullptr;

  const float angle = static_cast<float>(heading) / 1024.0f;
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  CollMap* m = runtime.addCollMap();
  m->flags = 0;
  m->position = position;
  const uint32_t firstGroup = runtime.takeGroups(3);
  int counts[3] = {};

  for (auto it = data->parts.Begin(); it != data->parts.End(); it = data->parts.Next(it)) {
    kosm::rcptr<L3DPartData> part = data->parts.GetData(it);
    for (uint32_t mi = 0; mi < part->materialCount; ++mi) {
      const L3D_PARTDATA_MAT& mat = part->materials[mi];
      MapAttribute* attribute = attributeOf(runtime, mat.name);
      // Triangles are read three indices at a time. A trailing partial triple is ignored, as is a
      // triangle with an out-of-range vertex or position reference.
      for (uint32_t i = 0; i + 3 <= mat.indexCount; i += 3) {
        tv::FixedVec3 local[3];
        bool valid = true;
        for (int k = 0; k < 3 && valid; ++k) {
          const uint32_t vertex = mat.indices[i + k];
          if (vertex >= mat.vrefCount || mat.vrefs[vertex].position >= mat.positionCount) {
            valid = false;
            break;
          }
          const L3D_VEC3& p = mat.positions[mat.vrefs[vertex].position];
          // Positions are first quantised to fixed units, then rotated about the vertical by the
          // heading; y is not rotated. The corners stay relative to position.
          const float x = static_cast<float>(tv::toFixed(p.x)) / 1024.0f;
          const float y = static_cast<float>(tv::toFixed(p.y)) / 1024.0f;
          const float z = static_cast<float>(tv::toFixed(p.z)) / 1024.0f;
          local[k] = {tv::toFixed(x * c + z * s), tv::toFixed(y), tv::toFixed(z * c - x * s)};
        }
        if (!valid) continue;
        const CollVec3 a = toWorld(local[0]), b = toWorld(local[1]), cc = toWorld(local[2]);
        const CollVec3 n = normalise(cross(b - a, cc - b));
        // The inclination is the normal's angle from straight up, clamped at the ends of acos's
        // domain. A face whose normal points straight up gets slope 0 and is land. Slopes above
        // 1617 are ceilings, and 1601 to 1617 are walls.
        const float inclination = n.y >= 1.0f ? 0.0f : n.y <= -1.0f ? kPi : std::acos(n.y);
        const int32_t slope = tv::toFixed(inclination);
        const int list = slope > 1617 ? kFaceCeiling : slope >= 1601 ? kFaceWall : kFaceLand;
        MapFace* f = runtime.takeSpareFace(static_cast<uint32_t>(list));
        // When no spare face is left, the triangle is dropped.
        if (f == nullptr) continue;
        f->kind = list;
        f->a = local[0];
        f->b = local[1];
        f->c = local[2];
        f->slope = slope;
        f->attribute = attribute;
        f->group = static_cast<int32_t>(firstGroup + static_cast<uint32_t>(list));
        f->flags = 0;
        for (int k = 0; k < 3; ++k) {
          f->neighbour[k] = nullptr;
          std::fill(std::begin(f->fan[k]), std::end(f->fan[k]), nullptr);
        }
        runtime.prepareSpareFace(*f);
        if (counts[list] < kCollMapListCapacity) {
          m->faces[list][counts[list]] = f;
          std::copy(std::begin(local), std::end(local), m->localCorners[list][counts[list]]);
          ++counts[list];
        }
        // The face gets its world corners; the local corners kept in the mesh are used to place it
        // again.
        collSetFacePosition(*f, fixedAdd(local[0], position), fixedAdd(local[1], position),
                            fixedAdd(local[2], position));
      }
    }
  }

  // Bounds start inverted; a mesh with no tracked faces leaves them inverted and collapses to zero
  // below.
  tv::FixedVec3 lo{INT32_MAX, INT32_MAX, INT32_MAX}, hi{INT32_MIN, INT32_MIN, INT32_MIN};
  forEachFace(*m, [&](MapFace& f) {
    for (int k = 0; k < 3; ++k) {
      const tv::FixedVec3& p = cornerOf(f, k);
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
  });
  int32_t* los[3] = {&lo.x, &lo.y, &lo.z};
  int32_t* his[3] = {&hi.x, &hi.y, &hi.z};
  const int32_t mapLo[3] = {runtime.boundsMin().x, runtime.boundsMin().y, runtime.boundsMin().z};
  const int32_t mapHi[3] = {runtime.boundsMax().x, runtime.boundsMax().y, runtime.boundsMax().z};
  // Each axis is clamped into the map bounds, in either order, then widened by 5. Example: a mesh
  // spanning x 100 to 200 in a map spanning 0 to 1000 gets 95 to 205.
  for (int k = 0; k < 3; ++k) {
    if (*los[k] > *his[k]) *los[k] = *his[k] = 0;
    const int32_t low = std::min(mapLo[k], mapHi[k]);
    const int32_t high = std::max(mapLo[k], mapHi[k]);
    *los[k] = saturate(int64_t{std::clamp(*los[k], low, high)} - kBoundsMargin);
    *his[k] = saturate(int64_t{std::clamp(*his[k], low, high)} + kBoundsMargin);
  }
  m->boundsMin = lo;
  m->boundsMax = hi;
  return m;
}

// Both directions do nothing if the mesh is already in the requested state.
void collMapEnable(ObjectManager&, MapRuntime& runtime, CollMap& m, bool enable) {
  const CollFaceIndex& index = runtime.faceIndex();
  if (enable) {
    if ((m.flags & kEnabled) != 0) return;
    m.flags |= kEnabled;
    forEachFace(m, [&](MapFace& f) { collInsertFace(index, f); });
    joinWithMap(runtime, m);
    return;
  }
  if ((m.flags & kEnabled) == 0) return;
  m.flags &= ~kEnabled;
  separateFromMap(runtime, m);
  forEachFace(m, [&](MapFace& f) {
    // placeOnFace with a null face is expected to take the object off this face's list.
    while (void* p = velListGetFirst(&f.objects)) {
      auto* object = static_cast<Object*>(p);
      object->placeOnFace(nullptr, object->position);
      // An object that stays on the face would hold this loop for ever.
      if (object->land == &f) object->setLand(nullptr);
    }
    removeFace(index, f);
  });
}

// Moving this way disables the mesh first, so riders are dropped rather than carried.
void collMapSetPosition(ObjectManager& objects, MapRuntime& runtime, CollMap& m,
                        const tv::FixedVec3& position) {
  const bool enabled = (m.flags & kEnabled) != 0;
  collMapEnable(objects, runtime, m, false);
  collTranslateCollMap(fixedSub(position, m.position), m);
  if (enabled) collMapEnable(objects, runtime, m, true);
}

// result holds the position even when the mesh is disabled and does not move. Without kRejoin, the
// links to the map made at enable time are kept. The vertical move comes before the horizontal
// one.
void collMapMoveStep(ObjectManager& objects, MapRuntime& runtime, CollMap& m, CollMapMove& move) {
  move.result = m.position;
  if ((m.flags & kEnabled) == 0) return;
  const bool rejoin = (move.flags & CollMapMove::kRejoin) != 0;
  if (rejoin) separateFromMap(runtime, m);
  if (move.vertical != 0 || move.distance != 0) {
    const CollFaceIndex& index = runtime.faceIndex();
    // Out of the index while moving, so probes of the map do not hit the mesh's own faces.
    forEachFace(m, [&](MapFace& f) { removeFace(index, f); });
    if (move.vertical > 0) {
      rise(objects, m, move.vertical);
    } else if (move.vertical < 0) {
      descend(objects, runtime, m, move.vertical, move.flags);
    }
    if (move.distance != 0) moveAcross(objects, m, move.distance, move.heading, move.flags);
    forEachFace(m, [&](MapFace& f) { collInsertFace(index, f); });
  }
  if (rejoin) joinWithMap(runtime, m);
  move.result = m.position;
}

// Only the riders turn, about position + pivot, with the same rotation collMapBuild applies. A
// rider whose sweep overlaps stays put. Otherwise it is dropped onto the nearest mesh land at the
// target or at the contact point.
void collMapTurnRiders(ObjectManager& objects, MapRuntime&, CollMap& m, int32_t angle,
                       const tv::FixedVec3& pivot) {
  const tv::FixedVec3 centre = fixedAdd(m.position, pivot);
  const float a = static_cast<float>(angle) / 1024.0f;
  const float c = std::cos(a);
  const float s = std::sin(a);
  const CollMapView view = objects.mapView();
  for (auto& [object, face] : ridersOf(objects, m)) {
    (void)face;
    const tv::FixedVec3 p = object->position;
    const float x = toWorld(saturate(int64_t{p.x} - centre.x));
    const float z = toWorld(saturate(int64_t{p.z} - centre.z));
    const tv::FixedVec3 target{saturate(int64_t{centre.x} + tv::toFixed(x * c + z * s)), p.y,
                               saturate(int64_t{centre.z} + tv::toFixed(z * c - x * s))};
    const float dx = toWorld(saturate(int64_t{target.x} - p.x));
    const float dz = toWorld(saturate(int64_t{target.z} - p.z));
    tv::FixedVec3 contact{}, slide{};
    float wallAngle = 0.0f;
    CollVec3 reflect;
    const int wall =
        collSweepSphere(contact, slide, wallAngle, reflect, p, target, object->body.radius, {dx, 0.0f, dz}, 0,
                        *view.boundsMin, *view.boundsMax, *view.index, *view.jitter);
    if (wall == kSweepOverlap) continue;
    settleOnMesh(*object, m, wall == kSweepClear ? target : contact);
  }
}

}  // namespace qm
