/*
 * Attack records and the damage pass. AttackList is an intrusive doubly linked list; each record
 * knows the list it is on. A record is set up with its definition and owner, holding the owner
 * through its host, and is put into the spatial index when its mask is non-zero. Each frame
 * stepDynamic rebuilds its volume until it reaches its frame limit or has a target. attackSlotPass
 * queries the index with one target slot's volume. Every-contact attacks deliver a damage table at
 * once through deliverHit; the others only note their best contact through noteTarget.
 */
#include "map/attack/AttackRecord.h"

#include <cmath>

#include "map/spatial/SpatialIndex.h"
#include "model3d/L3DObjectInstance.h"

namespace qm {

namespace {

constexpr float kTwoPi = 6.2831855f;

float squaredDistance(const float a[3], const float b[3]) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// Compares squared distances, so no square root is taken; `distance` gets the squared distance
// whether or not the spheres touch.
bool touches(const float a[3], float ra, const float b[3], float rb, float& distance) {
  distance = squaredDistance(a, b);
  const float r = ra + rb;
  return distance <= r * r;
}

}  // namespace

// ---- AttackList --------------------------------------------------------------------------------

void AttackList::append(AttackRecord* record) {
  // Links at the tail without unlinking first, so the record must not be on any list when it is
  // appended.
  record->prev = last;
  record->next = nullptr;
  if (last != nullptr) {
    last->next = record;
  } else {
    first = record;
  }
  last = record;
  record->list = this;
  ++count;
}

void AttackList::unlink(AttackRecord* record) {
  // A record that is not on this list is ignored, so unlinking twice is harmless.
  if (record->list != this) return;
  if (record->prev != nullptr) {
    record->prev->next = record->next;
  } else {
    first = record->next;
  }
  if (record->next != nullptr) {
    record->next->prev = record->prev;
  } else {
    last = record->prev;
  }
  record->prev = record->next = nullptr;
  record->list = nullptr;
  --count;
}

AttackRecord* AttackList::popFront() {
  AttackRecord* record = first;
  // An empty list gives null.
  if (record != nullptr) unlink(record);
  return record;
}

// ---- AttackRecord ------------------------------------------------------------------------------

void AttackRecord::setup(const AttackDefine* define, Object* attacker, uint32_t mask, bool isBullet) {
  definition = define;
  // A fresh serial on each setup; deliverHit sends it to scripts as "marker".
  serial = host->nextSerial();
  lastMove[0] = lastMove[1] = lastMove[2] = 0.0f;
  flags = 0;
  bestTarget = nullptr;
  owner = attacker;
  // The hold on the owner is matched by dropObject in release, or earlier in stepDynamic once the
  // owner has exited.
  host->holdObject(owner);
  volume.record = this;
  // Only the bits in kMaskBits count; a mask that is zero after this leaves the record out of the
  // index.
  mask &= kMaskBits;
  if (mask != 0) {
    SpatialIndex* index = host->spatial();
    if (index != nullptr && index->hasIndex()) {
      // A volume already in a cell is removed before its mask is changed.
      if (volume.link.cell != nullptr) index->removeSpatialElement(volume);
      index->setSpatialMask(volume, mask);
    }
    // kIndexed is set even when no index exists yet, so release and updateVolume still look one up
    // later.
    flags |= kIndexed;
  }
  if (isBullet) flags |= kBullet;
  const uint32_t d = define != nullptr ? define->flags : 0;
  // Definition bit 2 selects every-contact delivery, bit 4 swept spheres and bit 8 makes the
  // damage pass skip the record.
  if ((d & 2u) != 0) flags |= kEveryContact;
  if ((d & 4u) != 0) flags |= kSwept;
  if ((d & 8u) != 0) flags |= kIgnored;
}

void AttackRecord::release() {
  if ((flags & kIndexed) != 0) {
    SpatialIndex* index = host->spatial();
    if (index != nullptr) index->removeSpatialElement(volume);
  }
  host->dropObject(owner);
  bestTarget = nullptr;
  flags = 0;
  serial = 0;
  definition = nullptr;
}

void AttackRecord::updateVolume(L3DObjectInstance* instance) {
  if ((flags & kIndexed) == 0) return;
  SpatialIndex* index = host->spatial();
  if (instance != nullptr) {
    const tv::FixedVec3 origin{};
    if ((flags & kSwept) != 0) {
      // Swept attacks build a full volume in the attack group; others use the attack-only build,
      // both at the zero origin.
      CollisionVolume::build(volume, *instance, CollisionVolume::kAttackGroup, origin);
    } else {
      CollisionVolume::buildAttack(volume, *instance, origin);
    }
    // A volume that ends up with no spheres, or a missing instance, takes the record out of the
    // index.
    if (volume.count > 0) {
      if (index != nullptr) index->insertSpatialElement(volume, volume.boxMin, volume.boxMax);
      return;
    }
  }
  if (index != nullptr) index->removeSpatialElement(volume);
}

void AttackRecord::noteTarget(int32_t slot, Object& object, float value) {
  // The first note hands the record to the host. Later notes replace the target only with a
  // strictly larger value, so on ties the first stays.
  if (!noted) {
    bestValue = value;
    bestTarget = &object;
    bestSlot = slot;
    host->noteRecord(*this);
    return;
  }
  if (value > bestValue) {
    bestValue = value;
    bestTarget = &object;
    bestSlot = slot;
  }
}

float AttackRecord::hitDirection(const float d[3], int32_t heading) {
  float angle;
  // When the horizontal direction is almost zero, the target's heading, scaled by -1/1024, is used
  // instead.
  if (std::fabs(d[0]) > 0.00001f || std::fabs(d[2]) > 0.00001f) {
    angle = std::atan2(d[0], d[2]);
  } else {
    angle = -static_cast<float>(heading) / 1024.0f;
  }
  // At most a few turns away: headings are wrapped and atan2 gives -pi ... pi.
  while (angle > kTwoPi) angle -= kTwoPi;
  while (angle < 0.0f) angle += kTwoPi;
  return angle * 57.29578f;
}

void AttackRecord::deliverHit(Object& object, int32_t slot) {
  AttackObjects* objects = host->objects();
  HSQUIRRELVM vm = host->vm();
  if (objects == nullptr || vm == nullptr) return;
  float d[3] = {0.0f, 0.0f, 0.0f};
  // A bullet's direction is its last move; any other attack uses the vector from owner to target.
  // With no owner the vector stays zero and the heading is used.
  if ((flags & kBullet) != 0) {
    for (int i = 0; i < 3; ++i) d[i] = lastMove[i];
  } else if (owner != nullptr) {
    const tv::FixedVec3 a = objects->position(object);
    const tv::FixedVec3 b = objects->position(*owner);
    // The difference is taken in 64 bits so that coordinates far apart cannot overflow before the
    // 1/1024 scaling.
    d[0] = static_cast<float>(int64_t{a.x} - b.x) * (1.0f / 1024.0f);
    d[1] = static_cast<float>(int64_t{a.y} - b.y) * (1.0f / 1024.0f);
    d[2] = static_cast<float>(int64_t{a.z} - b.z) * (1.0f / 1024.0f);
  }
  // The damage table carries marker (the serial), notifies (script null when unset) and rotXZ
  // (degrees).
  ScriptObject table = ScriptObject::newTable(vm);
  ScriptObject value = ScriptObject::null(vm);
  value.assignInteger(serial);
  table.set(u"marker", value);
  table.set(u"notifies", definition != nullptr && definition->notifies.getVM() != nullptr
                             ? definition->notifies
                             : ScriptObject::null(vm));
  value.assignFloat(hitDirection(d, objects->heading(object)));
  table.set(u"rotXZ", value);
  objects->deliverDamage(object, slot, table);
}

void AttackRecord::stepDynamic(L3DObjectInstance* instance) {
  AttackObjects* objects = host->objects();
  // An owner that has exited is dropped at once, so the record holds it no longer.
  if (owner != nullptr && objects != nullptr && objects->hasExited(*owner)) host->dropObject(owner);
  const int32_t limit = definition != nullptr ? definition->limit : 0;
  // Example: with limit 3, frames 0, 1 and 2 rebuild the volume and the next step removes it from
  // the index. Limit 0 never stops; having a target stops it at once.
  if ((limit == 0 || frames < static_cast<uint32_t>(limit)) && bestTarget == nullptr) {
    ++frames;
    updateVolume(instance);
  } else if ((flags & kIndexed) != 0) {
    if (SpatialIndex* index = host->spatial()) index->removeSpatialElement(volume);
  }
}

// ---- The damage pass ---------------------------------------------------------------------------

bool sweptSphereHit(const CollisionSphere& a, const CollisionSphere& b, float& t) {
  const float r = a.radius + b.radius;
  const float d[3] = {a.previous[0] - b.previous[0], a.previous[1] - b.previous[1],
                      a.previous[2] - b.previous[2]};
  const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  // Spheres already touching at their previous positions hit at t 0.
  if (r * r >= dd) {
    t = 0.0f;
    return true;
  }
  // v is the change in relative offset over the step. Solving |d + s·v|² = r² gives the smaller
  // root s, the first contact, which counts only within the step (0 ≤ s ≤ 1).
  const float v[3] = {(a.current[0] - b.current[0]) - d[0], (a.current[1] - b.current[1]) - d[1],
                      (a.current[2] - b.current[2]) - d[2]};
  const float f = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  // With no relative motion, spheres that were apart stay apart.
  if (f == 0.0f) return false;
  const float c = v[0] * d[0] + v[1] * d[1] + v[2] * d[2];
  const float disc = c * c - (dd - r * r) * f;
  if (disc < 0.0f) return false;
  const float s = (-c - std::sqrt(disc)) / f;
  if (s < 0.0f || s > 1.0f) return false;
  t = s;
  return true;
}

void attackSlotPass(SpatialIndex* index, AttackObjects* objects, Object& object, int32_t slot, uint32_t mask,
                    int32_t slotFlag, const CollisionVolume& slotVolume) {
  // Nothing is done for a missing index or objects, an empty mask, or a slot radius that is not
  // positive (NaN included).
  if (index == nullptr || objects == nullptr || mask == 0 || !(slotVolume.radius > 0.0f)) return;
  const VelArray& results = index->querySpatialOverlap(slotVolume.boxMin, slotVolume.boxMax, mask);
  // Delivering a hit runs no script, so the shared result array stays as the query left it.
  for (uint32_t i = 0; i < results.count; ++i) {
    auto* volume = static_cast<AttackVolume*>(spatialResultAt(results, i));
    AttackRecord* attack = volume->record;
    if (attack == nullptr || (attack->flags & AttackRecord::kIgnored) != 0) continue;
    float ignored;
    // The bounding spheres are tested before any pair of inner spheres.
    if (!touches(volume->centre, volume->radius, slotVolume.centre, slotVolume.radius, ignored)) continue;
    const bool swept = (attack->flags & AttackRecord::kSwept) != 0;
    // Every-contact attacks, or a slot with flag bit 1, deliver at once. The inner break allows at
    // most one hit per own sphere, and each hit is gated by registerHit.
    if ((attack->flags & AttackRecord::kEveryContact) != 0 || (slotFlag & 1) != 0) {
      for (uint32_t s = 0; s < slotVolume.count; ++s) {
        const CollisionSphere& own = slotVolume.spheres[s];
        for (uint32_t a = 0; a < volume->count; ++a) {
          const CollisionSphere& other = volume->spheres[a];
          float value;
          const bool touch = swept ? sweptSphereHit(other, own, value)
                                   : touches(other.current, other.radius, own.current, own.radius, value);
          if (!touch) continue;
          if (objects->registerHit(object, slot, *attack)) attack->deliverHit(object, slot);
          break;
        }
      }
      continue;
    }
    bool any = false;
    float best = 0.0f;
    for (uint32_t s = 0; s < slotVolume.count; ++s) {
      const CollisionSphere& own = slotVolume.spheres[s];
      for (uint32_t a = 0; a < volume->count; ++a) {
        const CollisionSphere& other = volume->spheres[a];
        float value;
        const bool touch = swept ? sweptSphereHit(other, own, value)
                                 : touches(other.current, other.radius, own.current, own.radius, value);
        // Keeps the smallest value over all sphere pairs, which is the nearest squared distance or
        // the earliest swept time.
        if (touch && (!any || value < best)) {
          best = value;
          any = true;
        }
      }
    }
    // An attack with no touching pair is not noted for this slot.
    if (any) attack->noteTarget(slot, object, best);
  }
}

}  // namespace qm
