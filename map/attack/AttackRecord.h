// Attack records: everything that can hit a map object. Every map bullet begins with one, and map
// objects take pooled ones from the bullet manager for their own attacks (attack dynamics). A record
// carries the attack being made, a serial number, the attacker, the last movement and a collision
// volume registered in the engine's spatial index under the attack's mask. The objects' damage pass
// finds the volumes that touch an object's damage slots and either delivers a hit at once or notes
// the best target on the record; noted hits are delivered at the end of the pass.
//
// Map objects are seen here only through AttackObjects, which the object manager answers: it gives
// itself to the bullet manager (BulletManager::setObjects) when the runtime is reset; its damage pass
// calls attackSlotPass for each live object's slots 0 and 1 and BulletManager::deliverNoted at the end;
// an object's attack is BulletManager::addAttack with a dynamic's definition, stepped by stepDynamic in
// the object's update, and ended by BulletManager::releaseAttack and release. The records reach their
// keeper (the bullet manager) only through AttackHost. Main thread only.
#pragma once

#include <cstdint>

#include "map/attack/AttackDefine.h"
#include "map/spatial/CollisionVolume.h"
#include "render3d/core/TvMath.h"
#include "script/ScriptObject.h"

class L3DObjectInstance;

namespace qm {

class Object;
class ScriptContext;
class AttackRecord;
class SpatialIndex;

// What bullets and attacks ask of map objects. The object manager gives the bullet manager one; with
// none, no object is ever an owner or a target.
class AttackObjects {
 public:
  virtual ~AttackObjects() = default;
  // The live object whose script context this is, or null (any other context, or an object gone).
  virtual Object* objectOf(ScriptContext* context) = 0;
  virtual void addRef(Object& object) = 0;
  virtual void releaseRef(Object& object) = 0;
  // The object's exitState is non-zero: it is leaving and is let go by whoever holds it.
  virtual bool hasExited(const Object& object) = 0;
  virtual tv::FixedVec3 position(const Object& object) = 0;
  virtual int32_t heading(const Object& object) = 0;
  virtual int32_t trackHeading(const Object& object) = 0;
  // The centre of damage slot 0 or 1 (1/1024 units), where homing bullets aim.
  virtual tv::FixedVec3 slotCentre(const Object& object, int32_t slot) = 0;
  // The slot's hit history: true when the attack is a new hit on the slot.
  virtual bool registerHit(Object& object, int32_t slot, AttackRecord& attack) = 0;
  // Hands a damage notify to the slot.
  virtual void deliverDamage(Object& object, int32_t slot, const ScriptObject& table) = 0;
};

// What a record asks of its keeper: the spatial index its volume registers in, the objects, the VM
// that hit tables are made on, serial numbers, references on attackers, the frame's list of noted
// targets (delivered at the end of the damage pass) and the release of an object's attack.
class AttackHost {
 public:
  virtual SpatialIndex* spatial() const = 0;
  virtual AttackObjects* objects() const = 0;
  virtual HSQUIRRELVM vm() const = 0;
  virtual int32_t nextSerial() = 0;
  virtual void holdObject(Object* object) = 0;
  virtual void dropObject(Object*& object) = 0;
  // Notes the record in this frame's targets list (once).
  virtual void noteRecord(AttackRecord& record) = 0;
  virtual void releaseAttack(AttackRecord& record) = 0;

 protected:
  ~AttackHost() = default;
};

// An attack that objects attach to themselves (bulletDefineDynamic).
struct AttackDynamic {
  AttackDefine definition;  // "flag", "timeout", "notifies"
  ScriptObject notifies;    // the value given
  int32_t handle = 0;
};

// A list of records linked through the records themselves; a record is in at most one.
struct AttackList {
  AttackRecord* first = nullptr;
  AttackRecord* last = nullptr;
  int32_t count = 0;

  bool empty() const { return first == nullptr; }
  void append(AttackRecord* record);
  void unlink(AttackRecord* record);
  AttackRecord* popFront();
};

// The volume an attack registers in the spatial index; it leads back to its record.
struct AttackVolume : CollisionVolume {
  AttackRecord* record = nullptr;
};

class AttackRecord {
 public:
  // Flag bits.
  static constexpr uint32_t kIndexed = 1;       // the volume takes part in the spatial index
  static constexpr uint32_t kBullet = 2;        // the attack is a bullet
  static constexpr uint32_t kEveryContact = 4;  // from definition flag 2
  static constexpr uint32_t kSwept = 8;         // from definition flag 4: the volume is built swept
  static constexpr uint32_t kIgnored = 16;      // from definition flag 8: the damage pass skips it
  // Only the low 8 bits of an attack mask are kept: bits 24 and 25 are the bodies' classes.
  static constexpr uint32_t kMaskBits = 0xFFu;

  AttackRecord() = default;
  virtual ~AttackRecord() = default;
  AttackRecord(const AttackRecord&) = delete;
  AttackRecord& operator=(const AttackRecord&) = delete;

  void setup(const AttackDefine* define, Object* attacker, uint32_t mask, bool isBullet);
  void release();
  // Rebuilds the volume from the instance's attack groups (none: out of the index).
  void updateVolume(L3DObjectInstance* instance);
  // Keeps the greater value of a frame (the first on equal values).
  void noteTarget(int32_t slot, Object& object, float value);
  // Builds the hit table {"marker", "notifies", "rotXZ"} and hands it to the object's slot.
  void deliverHit(Object& object, int32_t slot);
  // An object's attack for one of its frames: counts frames up to the limit, and leaves the index
  // once the limit is reached or a target was noted.
  void stepDynamic(L3DObjectInstance* instance);
  // The hit's direction in degrees (0 ... 360), from d or, without a horizontal part, from the hit
  // object's heading.
  static float hitDirection(const float d[3], int32_t heading);

  AttackHost* host = nullptr;
  AttackRecord* prev = nullptr;
  AttackRecord* next = nullptr;
  AttackList* list = nullptr;  // the list the record is in
  const AttackDefine* definition = nullptr;
  int32_t serial = 0;
  uint32_t flags = 0;
  Object* owner = nullptr;
  float lastMove[3] = {0.0f, 0.0f, 0.0f};
  AttackVolume volume;
  float bestValue = 0.0f;
  Object* bestTarget = nullptr;  // no reference: valid only until the pass that noted it ends
  int32_t bestSlot = 0;
  uint32_t frames = 0;
  // In the manager's targets list this frame, and the next record of that list.
  bool noted = false;
  AttackRecord* nextNoted = nullptr;
};

// The swept test of two spheres moving from their previous to their current centres: whether they
// meet this frame, and t, the time of the first contact in 0 ... 1 (0 when they overlap at the start;
// left as it was on a miss).
bool sweptSphereHit(const CollisionSphere& a, const CollisionSphere& b, float& t);

// The damage pass for one damage slot of an object (mask and flag as the slot keeps them, its volume
// built this frame): every attack volume in reach is delivered at once (every-contact mode, through
// the slot's hit history) or noted on its record (nearest mode).
// Hits go to the objects; noted targets to each record's host.
void attackSlotPass(SpatialIndex* index, AttackObjects* objects, Object& object, int32_t slot, uint32_t mask,
                    int32_t slotFlag, const CollisionVolume& slotVolume);

}  // namespace qm
