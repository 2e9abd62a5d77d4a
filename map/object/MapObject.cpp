/*
 * Implements map objects and their manager. Each frame an Object runs its script step, then moves
 * either through its own collision map or through the land, air or push-out queries, then
 * refreshes its models, damage slots and attack. Positions are fixed point with 1024 units to a
 * float world unit, and the land and air queries work on the body's bottom point, which is lowered
 * back into the position afterwards. The manager keeps each object in one of live, held or dead
 * through the shared listLink: requestExit and releaseRef move it from live to held to dead as
 * references go, and update deletes what reached dead.
 */
#include "map/object/MapObject.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <string>

#include "app/AppServices.h"
#include "framework/log/velLog.h"
#include "framework/text/velText.h"
#include "map/MapEngine.h"
#include "map/collision/CollMath.h"
#include "map/bullet/BulletManager.h"
#include "map/collision/MapFace.h"
#include "map/object/ObjectCollMap.h"
#include "map/runtime/MapRuntime.h"
#include "script/ScriptHost.h"

namespace qm {

namespace {

constexpr int32_t kTurn = 6434;

// A sum of angles wrapped into one turn as tv::wrapAngle does, without overflowing on the way.
int32_t wrapSum(int64_t n) {
  // n comes from two int32 angles, so it can exceed int32 but fits int64. Above INT32_MAX the
  // result is (n - 1) % kTurn + 1, which lies in 1..kTurn. For example, INT32_MAX + 1 gives
  // 2147483647 % 6434 = 1033, plus 1 = 1034.
  if (n > INT32_MAX) return static_cast<int32_t>((n - 1) % kTurn + 1);
  // n % kTurn keeps the sign of n, so this yields a value in (-kTurn, 0] that fits int32 before
  // wrapAngle sees it.
  if (n < INT32_MIN) return tv::wrapAngle(static_cast<int32_t>(n % kTurn));
  return tv::wrapAngle(static_cast<int32_t>(n));
}

tv::FixedVec3 lifted(const tv::FixedVec3& p, int32_t dy) { return {p.x, fixedAdd(p.y, dy), p.z}; }
tv::FixedVec3 lowered(const tv::FixedVec3& p, int32_t dy) { return {p.x, fixedSub(p.y, dy), p.z}; }

// (to - from) / 1024 normalised; a zero move gives (0, 0, 0).
void directionOf(const tv::FixedVec3& from, const tv::FixedVec3& to, float out[3]) {
  // The differences are taken in int64 so two far-apart int32 coordinates cannot overflow before
  // the conversion to float.
  const float d[3] = {static_cast<float>(int64_t{to.x} - from.x) / 1024.0f,
                      static_cast<float>(int64_t{to.y} - from.y) / 1024.0f,
                      static_cast<float>(int64_t{to.z} - from.z) / 1024.0f};
  tv::vec3NormalizeTo(out, d);
}

// Accepts an integer or a float under key, converting floats with scriptFloatToInt. A non-table, a
// missing key or any other type gives fallback.
int32_t limitOf(const ScriptObject& table, const char16_t* key, int32_t fallback) {
  if (table.getType() != OT_TABLE) return fallback;
  ScriptObject v = table.get(key);
  if (v.getType() == OT_INTEGER) return v.getHandle()._unVal.nInteger;
  if (v.getType() == OT_FLOAT) return scriptFloatToInt(v.getHandle()._unVal.fFloat);
  return fallback;
}

// The float twin of limitOf: a float is returned as is, an integer is converted, anything else
// gives fallback.
float numberOf(const ScriptObject& table, const char16_t* key, float fallback) {
  if (table.getType() != OT_TABLE) return fallback;
  ScriptObject v = table.get(key);
  if (v.getType() == OT_FLOAT) return v.getHandle()._unVal.fFloat;
  if (v.getType() == OT_INTEGER) return static_cast<float>(v.getHandle()._unVal.nInteger);
  return fallback;
}

}  // namespace

// ---- Object ----------------------------------------------------------------------------------------

Object::Object() {
  // The body and both slot volumes point back at this object, so elements found in the spatial
  // index lead to their owner.
  body.owner = this;
  slots[0].owner = this;
  slots[1].owner = this;
  // Both land queries carry the object's own body entry.
  pushQuery.ownEntry = &body;
  landQuery.ownEntry = &body;
}

Object::~Object() { teardown(); }

int32_t Object::angleOf(float degrees) { return tv::toFixed(degrees * 0.017453292f); }

void Object::releaseRef() {
  // A release without a reference is ignored: the count never goes below 0.
  if (refCount <= 0) return;
  // The last reference only finishes an exit that was already requested: a held object goes to
  // dead. A live object reaching 0 stays live.
  if (refCount == 1) {
    refCount = 0;
    if (exitState != kLive) requestExit();
    return;
  }
  --refCount;
}

void Object::addScriptRef() {
  // scriptRefs counts the script-held share of refCount so releaseScriptRef can refuse releases
  // beyond it.
  ++scriptRefs;
  addRef();
}

void Object::releaseScriptRef() {
  if (scriptRefs <= 0) return;
  --scriptRefs;
  releaseRef();
}

void Object::getPos(float out[3]) {
  out[0] = static_cast<float>(position.x) / 1024.0f;
  out[1] = static_cast<float>(position.y) / 1024.0f;
  out[2] = static_cast<float>(position.z) / 1024.0f;
}

void Object::requestExit() {
  // Without a manager (before create attaches it, or after teardown) there are no lists to move
  // between.
  if (manager == nullptr) return;
  switch (exitState) {
    case kLive:
      // The attack holds a reference on its owner and only steps while the owner is updated: it goes
      // now, or it would keep its own object held for the rest of the map.
      removeAttack();
      velListUnlink(&manager->live, this);
      // Outstanding references keep the object in held; the releaseRef that drops the count to 0
      // calls back here and takes the kHeld branch.
      if (refCount != 0) {
        velListAppend(&manager->held, this);
        exitState = kHeld;
      } else {
        velListAppend(&manager->dead, this);
        exitState = kDead;
      }
      break;
    // Reached from releaseRef when the last reference of a held object goes. ObjectManager::update
    // deletes dead objects after its live pass.
    case kHeld:
      velListUnlink(&manager->held, this);
      velListAppend(&manager->dead, this);
      exitState = kDead;
      break;
    default:
      break;
  }
}

void Object::requestExitFromScript() {
  // Only a live object exits here, so the shadow is cleared once, together with the first request.
  if (exitState != kLive) return;
  requestExit();
  clearShadow();
}

void Object::setLand(MapFace* face) {
  // Re-setting the same face returns early, so the object is never appended twice to a face's list
  // through landLink.
  if (face == land) return;
  if (land != nullptr) velListUnlink(&land->objects, this);
  land = face;
  if (face != nullptr) velListAppend(&face->objects, this);
}

void Object::groundBelow() {
  // under is cleared first, so with no map set up the object ends with nothing under it.
  under = nullptr;
  if (manager == nullptr || !manager->hasMap()) return;
  under = collGroundBelow(manager->mapView(), position, ground);
}

void Object::placeOnFace(MapFace* face, const tv::FixedVec3& p) {
  position = p;
  setLand(face);
  // On a face, the ground is the object's own height. Without one, collGroundBelow searches
  // downwards and writes ground.
  under = land;
  if (land != nullptr) {
    ground = position.y;
  } else {
    groundBelow();
  }
  // An object with a collision map moves that map along to the new position.
  if (collMap != nullptr && manager != nullptr && engine != nullptr && engine->map != nullptr)
    collMapSetPosition(*manager, *engine->map, *collMap, position);
}

void Object::loadCollMap(const char16_t* modelName) {
  // Only one collision map per object. The map runtime must exist, since collMapBuild reads it.
  if (collMap != nullptr || manager == nullptr || engine == nullptr || engine->map == nullptr) return;
  setLand(nullptr);
  moveMode = kMoveNone;
  collMap = collMapBuild(*engine->map, modelName, dir, position, heading);
  // Objects with a collision map sit at the front of live, so they are updated before ordinary
  // objects and drawFirst draws them first.
  manager->moveToFront(*this);
}

void Object::setCollMapEnable(bool enable) {
  if (collMap == nullptr || manager == nullptr || engine == nullptr || engine->map == nullptr) return;
  collMapEnable(*manager, *engine->map, *collMap, enable);
}

void Object::place(const tv::FixedVec3& p) {
  MapFace* face = nullptr;
  if (manager != nullptr && manager->hasMap()) {
    tv::FixedVec3 hit{};
    face = collNearestLand(manager->mapView(), p, hit);
    // place keeps p exactly: the nearest face counts only if its hit point is p itself, otherwise
    // the object floats on no face.
    if (face != nullptr && !(hit == p)) face = nullptr;
  }
  placeOnFace(face, p);
}

void Object::placeOnLand(const tv::FixedVec3& p) {
  // placeOnLand, unlike place, snaps the object to the hit point of the nearest land.
  tv::FixedVec3 hit = p;
  MapFace* face = nullptr;
  if (manager != nullptr && manager->hasMap()) face = collNearestLand(manager->mapView(), p, hit);
  // No land found: the position is kept, on no face.
  placeOnFace(face, face != nullptr ? hit : p);
}

void Object::setHeading(int32_t angle) {
  heading = tv::wrapAngle(angle);
  // The raw angle is used, not the wrapped heading: angle / 1024 as a float angle, halved, gives a
  // rotation quaternion about the y axis.
  const float half = static_cast<float>(angle) / 2048.0f;
  rotation[0] = 0.0f;
  rotation[1] = std::sin(half);
  rotation[2] = 0.0f;
  rotation[3] = std::cos(half);
}

void Object::moveLand(float speed, float degrees) {
  const int32_t s = tv::toFixed(speed);
  // A speed that is 0 or negative after fixed-point conversion stops land movement instead of
  // storing it.
  if (s > 0) {
    moveMode = kMoveLand;
    moveSpeed = s;
    moveHeading = angleOf(degrees);
  } else {
    moveMode = kMoveNone;
  }
}

void Object::moveAir(float up, float speed, float degrees, bool keepLand) {
  const int32_t u = tv::toFixed(up);
  const int32_t s = tv::toFixed(speed);
  // A vertical speed of either sign is enough to move; the horizontal speed must be positive.
  if (u != 0 || s > 0) {
    moveMode = kMoveAir;
    moveA = u;
    moveSpeed = s;
    moveHeading = angleOf(degrees);
    // kAirKeepLand is one-shot: moveOrdinary clears it after the first air move.
    flags = keepLand ? (flags | kAirKeepLand) : (flags & ~kAirKeepLand);
  } else {
    moveMode = kMoveNone;
  }
}

void Object::moveMap(float vertical, float distance, float degrees, int32_t options) {
  // Unlike the land and air setters, this always selects kMoveMap, even with zero values. Only
  // moveWithCollMap acts on it.
  moveA = tv::toFixed(vertical);
  moveSpeed = tv::toFixed(distance);
  moveHeading = angleOf(degrees);
  mapOption = options;
  moveMode = kMoveMap;
}

void Object::setMoveLandOption(int32_t bits, const ScriptObject& table) {
  // Bit 0 makes the move heading absolute instead of relative to heading. Bit 1 enables the slide
  // limit and bit 2 the slip limit and fall. The options are rebuilt from 0, so any bit not given
  // is switched off.
  flags = (bits & 1) != 0 ? (flags | kLandHeadingAbsolute) : (flags & ~kLandHeadingAbsolute);
  landQuery.options = 0;
  if ((bits & 2) != 0) {
    landQuery.options |= 1u;
    landQuery.slideLimit = limitOf(table, u"slideAngle", 1608);
  }
  if ((bits & 4) != 0) {
    landQuery.options |= 2u;
    landQuery.slipLimit = limitOf(table, u"slipAngle", 1608);
    landQuery.fallLimit = tv::toFixed(numberOf(table, u"slipFall", 0.0f));
  }
}

void Object::setMoveAirOption(int32_t bits, const ScriptObject& table) {
  flags = (bits & 1) != 0 ? (flags | kAirHeadingAbsolute) : (flags & ~kAirHeadingAbsolute);
  airQuery.options = 0;
  if ((bits & 2) != 0) {
    airQuery.options |= 1u;
    airQuery.slideLimit = limitOf(table, u"slideAngle", 1608);
  }
}

ScriptObject Object::getMapEvent(int32_t n) const {
  // A negative n gives null rather than wrapping into a huge unsigned index.
  if (under == nullptr || engine == nullptr || engine->map == nullptr || n < 0) return ScriptObject();
  return engine->map->faceEvent(*under, static_cast<uint32_t>(n));
}

int32_t Object::underLandGroup() const { return under != nullptr ? under->group : -1; }

bool Object::registerHit(uint32_t slot, const void* attack) {
  if (slot > 1) return false;
  DamageHistoryEntry* freeEntry = nullptr;
  // One pass both finds a free entry (the last one with age 0) and looks for the same attack. A
  // repeat refreshes its age to 4 and is not a new hit.
  for (DamageHistoryEntry& entry : slots[slot].history) {
    if (entry.age == 0) {
      freeEntry = &entry;
    } else if (entry.attack == attack) {
      entry.age = 4;
      return false;
    }
  }
  // With every entry in use, the hit still counts as new but is not recorded, so the same attack
  // can hit again next frame.
  if (freeEntry != nullptr) *freeEntry = {4, attack};
  return true;
}

void Object::deliverDamage(uint32_t slot, const ScriptObject& table) {
  if (slot > 1 || engine == nullptr || engine->scriptHost == nullptr) return;
  DamageSlot& s = slots[slot];
  // The notify array is made on first delivery. refreshSlots releases it at the object's next
  // update.
  if (s.notifies.isNull()) s.notifies = ScriptObject::newArray(engine->scriptHost->vm.vm, 0);
  s.notifies.append(table);
  // systemNotify is passed to the engine at most once: it is released right after, so later
  // deliveries only append tables.
  if (!s.systemNotify.isNull()) {
    engine->addDamageNotify(s.systemNotify);
    s.systemNotify.release();
  }
}

void Object::setAttackDynamic(const AttackDynamic& dynamic, int32_t mask) {
  // The old attack always goes, even when no new one can be made.
  removeAttack();
  const uint32_t bits = static_cast<uint32_t>(mask) & AttackRecord::kMaskBits;
  if (bits == 0 || engine == nullptr || engine->bullets == nullptr) return;
  attack = engine->bullets->addAttack(dynamic.definition, this, bits);
}

void Object::removeAttack() {
  AttackRecord* record = attack;
  if (record == nullptr) return;
  // attack is cleared before the release, so a nested removeAttack reached through the record's
  // release finds nothing left to remove.
  attack = nullptr;
  if (record->definition == nullptr || record->host == nullptr) return;
  record->host->releaseAttack(*record);
  record->release();
}

void Object::refreshSlots() {
  static constexpr uint32_t kSlotFlags[2] = {ObjectGeometry::kSlot0Groups, ObjectGeometry::kSlot1Groups};
  static constexpr uint32_t kSlotGroups[2] = {3, 6};
  for (uint32_t i = 0; i < 2; ++i) {
    DamageSlot& s = slots[i];
    if (currentGeometry != nullptr && (currentGeometry->flags & kSlotFlags[i]) != 0 &&
        currentGeometry->instance.instance) {
      // Slot 0 builds from collision group 3 and slot 1 from group 6, only when the current model
      // has those groups.
      CollisionVolume::build(s.volume, *currentGeometry->instance.instance, kSlotGroups[i], position);
    } else {
      s.volume.radius = 0.0f;
      s.volume.count = 0;
    }
    if (s.volume.radius > 0.0f) {
      s.centre.set(s.volume.to[0], s.volume.to[1], s.volume.to[2]);
    } else {
      // Without a volume, the reference point is halfway between the body's bottom and top offsets
      // above position.
      s.centre = lifted(position, static_cast<int32_t>((int64_t{body.top} + body.bottom) / 2));
    }
    // Ages halve each update: 4, 2, 1, 0. An attack that stops touching the slot frees its entry
    // after three updates; one that keeps hitting is refreshed to 4 each time.
    for (DamageHistoryEntry& entry : s.history) entry.age >>= 1;
    s.notifies.release();
  }
}

void Object::placeBody() {
  SpatialIndex& index = engine->spatial;
  body.position = position;
  // kNoCollMoveCheck takes the body out of the index entirely, so no walker meets it.
  if ((flags & kNoCollMoveCheck) != 0) {
    index.removeSpatialElement(body);
    return;
  }
  const tv::FixedVec3 boxMin{fixedSub(position.x, body.radius), fixedAdd(position.y, body.bottom),
                             fixedSub(position.z, body.radius)};
  const tv::FixedVec3 boxMax{fixedAdd(position.x, body.radius), fixedAdd(position.y, body.top),
                             fixedAdd(position.z, body.radius)};
  index.insertSpatialElement(body, boxMin, boxMax);
  // The mask follows standing on a face, so a body in the air does not block walkers.
  index.setSpatialMask(body, land != nullptr ? kBodyOnLandMask : kBodyInAirMask);
}

void Object::moveWithCollMap() {
  SpatialIndex& index = engine->spatial;
  // An object carried by a collision map has no body in the index; its map's faces take that part.
  index.setSpatialMask(body, 0);
  body.position = {};
  body.radius = body.radiusSquared = body.top = body.bottom = 0;
  index.removeSpatialElement(body);
  moveResult = 0;
  if (moveMode == kMoveMap && engine->map != nullptr) {
    CollMapMove move;
    move.vertical = moveA;
    move.distance = moveSpeed;
    move.heading = moveHeading;
    move.flags = static_cast<uint32_t>(mapOption);
    // The collision map moves itself and reports the new position. The object stands on no face
    // afterwards, and groundBelow then finds what lies under it.
    collMapMoveStep(*manager, *engine->map, *collMap, move);
    position = move.result;
    setLand(nullptr);
  }
  groundBelow();
  if (mapTurn != 0 && engine->map != nullptr)
    collMapTurnRiders(*manager, *engine->map, *collMap, mapTurn, mapPivot);
}

void Object::moveOrdinary() {
  // sizeBody runs first because bottomPoint and placeBody both read the body's size.
  sizeBody();
  moveResult = 0;
  if (!manager->hasMap()) {
    placeBody();
    return;
  }
  const CollMapView view = manager->mapView();
  const int32_t b = body.bottom;
  const tv::FixedVec3 bottomPoint = lifted(position, b);
  switch (moveMode) {
    case kMoveLand: {
      // The sum is taken in int64 and wrapped by wrapSum, since moveHeading from angleOf is not
      // wrapped.
      const int64_t h = int64_t{moveHeading} + ((flags & kLandHeadingAbsolute) != 0 ? 0 : heading);
      landQuery.landFace = land;
      landQuery.position = bottomPoint;
      landQuery.distance = moveSpeed;
      landQuery.heading = wrapSum(h);
      collLandMove(view, manager->objectTree(), landQuery);
      setLand(landQuery.resultFace);
      under = landQuery.resultFace;
      const uint32_t r = landQuery.resultFlags;
      if ((r & 1u) != 0) moveResult |= kResultBlocked;
      if ((r & 2u) != 0) moveResult |= kResultStopped;
      if ((r & 4u) != 0) moveResult |= kResultSlip;
      // The queries move the body's bottom point; lowering by b turns the result back into the
      // object's position.
      const tv::FixedVec3 next = lowered(landQuery.resultPosition, b);
      directionOf(position, next, moveDir);
      position = next;
      reflect[0] = landQuery.resultReflection.x;
      reflect[1] = landQuery.resultReflection.y;
      reflect[2] = landQuery.resultReflection.z;
      ground = position.y;
      break;
    }
    case kMoveAir: {
      const int64_t h = int64_t{moveHeading} + ((flags & kAirHeadingAbsolute) != 0 ? 0 : heading);
      airQuery.position = bottomPoint;
      airQuery.verticalSpeed = moveA;
      airQuery.horizontalSpeed = moveSpeed;
      airQuery.heading = wrapSum(h);
      airQuery.landFace = (flags & kAirKeepLand) != 0 ? land : nullptr;
      collAirMove(view, airQuery);
      // After any air move the object is marked for a push-out check in a later frame, once it
      // stops moving.
      flags = (flags & ~kAirKeepLand) | kPushOutPending;
      setLand(airQuery.resultFace);
      if ((airQuery.resultFlags & kAirWall) != 0) moveResult |= kResultStopped;
      if ((airQuery.resultFlags & kAirCeiling) != 0) moveResult |= kResultCeiling;
      const tv::FixedVec3 next = lowered(airQuery.resultPosition, b);
      directionOf(position, next, moveDir);
      position = next;
      reflect[0] = airQuery.resultVelocity.x;
      reflect[1] = airQuery.resultVelocity.y;
      reflect[2] = airQuery.resultVelocity.z;
      if (land != nullptr) {
        ground = position.y;
        under = land;
      } else {
        groundBelow();
      }
      break;
    }
    case kMoveNone:
      if (land == nullptr) {
        groundBelow();
      } else if ((flags & kPushOutPending) != 0) {
        pushQuery.landFace = land;
        pushQuery.position = bottomPoint;
        if (collLandPushOut(view, manager->objectTree(), pushQuery)) {
          setLand(pushQuery.resultFace);
          under = pushQuery.resultFace;
          const tv::FixedVec3 next = lowered(pushQuery.resultPosition, b);
          directionOf(position, next, moveDir);
          position = next;
          ground = position.y;
        } else {
          flags &= ~kPushOutPending;
        }
      }
      break;
    default:
      break;
  }
  placeBody();
}

void Object::update() {
  // trackHeading keeps the heading from before this frame's script step.
  trackHeading = heading;
  step();
  // The script may have ended the object, or the map under it, during its step.
  if (manager == nullptr) return;
  if (collMap != nullptr) {
    moveWithCollMap();
  } else {
    moveOrdinary();
  }
  if (under != nullptr && under->attribute != nullptr &&
      (under->attribute->flags & kMapAttributeHasEvent) != 0)
    moveResult |= kResultEvent;
  stepModels();
  refreshSlots();
  if (attack != nullptr) {
    L3DObjectInstance* instance = nullptr;
    // The attack steps with the model instance only when the model has attack collision groups;
    // otherwise it gets null.
    if (currentGeometry != nullptr && (currentGeometry->flags & ObjectGeometry::kAttackGroups) != 0)
      instance = currentGeometry->instance.instance.Get();
    attack->stepDynamic(instance);
  }
  stepExtendedAnimations();
}

void Object::teardown() {
  for (DamageSlot& s : slots) {
    s.notifies.release();
    s.systemNotify.release();
  }
  clearShadow();
  releaseModels();
  removeAttack();
  if (collMap != nullptr && manager != nullptr && engine != nullptr && engine->map != nullptr) {
    // The collision map is disabled before it is deleted.
    collMapEnable(*manager, *engine->map, *collMap, false);
    engine->map->deleteCollMap(collMap);
  }
  collMap = nullptr;
  AppRender3d* r3d = appServices().render3d;
  if (r3d != nullptr) {
    if (voiceGroup != nullptr) r3d->seUnloadGroup(voiceGroup);
    if (seGroup != nullptr) r3d->seUnloadGroup(seGroup);
  }
  voiceGroup = nullptr;
  seGroup = nullptr;
  setLand(nullptr);
  under = nullptr;
  if (engine != nullptr) {
    engine->spatial.removeSpatialElement(slots[0].volume);
    engine->spatial.removeSpatialElement(slots[1].volume);
    engine->spatial.removeSpatialElement(body);
  }
  group = nullptr;
  name = nullptr;
  // manager is cleared so any later requestExit does nothing.
  manager = nullptr;
  reset();
}

// ---- ObjectManager ---------------------------------------------------------------------------------

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
size_t ObjectManager::landLinkOffset() { return offsetof(Object, landLink); }

ObjectManager::ObjectManager() {
  // live, held and dead share listLink, so an object can be in only one of them. shadowed uses its
  // own link and can overlap them.
  velListInit(&live, offsetof(Object, listLink), nullptr, nullptr);
  velListInit(&held, offsetof(Object, listLink), nullptr, nullptr);
  velListInit(&dead, offsetof(Object, listLink), nullptr, nullptr);
  velListInit(&shadowed, offsetof(Object, shadowLink), nullptr, nullptr);
}
#pragma GCC diagnostic pop

ObjectManager::~ObjectManager() { freeAll(); }

// Clears land without setLand, since the face's own list is the one being emptied.
void ObjectManager::releaseFromFace(void*, void* element) {
  auto* object = static_cast<Object*>(element);
  // The face's list is being emptied: the object stands on nothing now.
  if (object->under == object->land) object->under = nullptr;
  object->land = nullptr;
}

CollCylinder ObjectManager::readBody(const SpatialElement& element) {
  // Assumes every element handed to the tree is an ObjectBody.
  const auto& b = static_cast<const ObjectBody&>(element);
  return {&b, b.position, b.radius, b.top, b.bottom};
}

void ObjectManager::setup(Engine* owner) {
  engine = owner;
  tree_ = std::make_unique<SpatialCylinderTree>(owner->spatial, &ObjectManager::readBody);
  char16_t path[Engine::kPathSize];
  // objectDir becomes baseDir followed by "object/"; an empty base is used when none is set.
  velTextFormat(path, Engine::kPathSize, u"%lsobject/", owner->baseDir != nullptr ? owner->baseDir : u"");
  objectDir = owner->scriptHost->internDir(path);
  drawCursor = nullptr;
}

bool ObjectManager::hasMap() const {
  return engine != nullptr && engine->map != nullptr && engine->map->isSetUp();
}

CollMapView ObjectManager::mapView() const { return collMapView(*engine->map); }

Object* ObjectManager::create(const char16_t* groupName, const char16_t* objectName,
                              const ObjectCreateOptions& options, const ScriptObject& args) {
  auto* object = new Object();
  // The object joins live before its script or placement runs, so anything done during creation
  // sees it as live.
  velListAppend(&live, object);
  ScriptHost* host = engine->scriptHost;
  if (groupName == nullptr) groupName = u"";
  if (objectName == nullptr) objectName = u"";
  char16_t dir[Engine::kPathSize];
  velTextFormat(dir, Engine::kPathSize, u"%ls%ls/", objectDir, groupName);
  object->attach(engine, ScriptContext::kObject, host->internDir(dir));
  object->manager = this;
  object->group = host->internString(groupName);
  object->name = host->internString(objectName);

  Object* result = nullptr;
  // Without bit 0 the object lives on with no references, and null is returned.
  if ((options.bits & 1u) != 0) {
    object->refCount = 1;
    object->scriptRefs = 1;
    result = object;
  }
  if (args.getVM() != nullptr && !args.isNull()) object->setArgs(args);
  if ((options.bits & 2u) != 0) {
    object->placeOnLand(options.position);
  } else {
    object->place(options.position);
  }
  object->setHeading(options.heading);

  if (AppRender3d* r3d = appServices().render3d) {
    char16_t file[Engine::kPathSize];
    velTextFormat(file, Engine::kPathSize, u"%ls_se", objectName);
    object->seGroup = r3d->seLoadGroup(object->dir, file, engine->seDir, Engine::kSeKind);
    velTextFormat(file, Engine::kPathSize, u"%ls_voice", objectName);
    object->voiceGroup = r3d->seLoadGroup(object->dir, file, engine->seDir, Engine::kVoiceKind);
  }
  // The script is loaded last, after placement, heading and sound groups are set up.
  object->load(objectName, engine->objectEnv);
  return result;
}

void ObjectManager::update() {
  void* next = nullptr;
  for (void* p = velListGetFirst(&live); p != nullptr; p = next) {
    // next is fetched first because an update can unlink the object from live through requestExit.
    next = velListGetNext(&live, p);
    static_cast<Object*>(p)->update();
  }
  // The dead list is emptied only after every live object has been updated.
  while (void* p = velListGetFirst(&dead)) {
    velListUnlink(&dead, p);
    delete static_cast<Object*>(p);
  }
}

void ObjectManager::postPass() {
  BulletManager* bullets = engine != nullptr ? engine->bullets : nullptr;
  if (bullets == nullptr) return;
  for (void* p = velListGetFirst(&live); p != nullptr; p = velListGetNext(&live, p)) {
    auto* object = static_cast<Object*>(p);
    for (int32_t i = 0; i < 2; ++i) {
      const DamageSlot& s = object->slots[i];
      attackSlotPass(bullets->spatial(), bullets->objects(), *object, i, s.mask, s.flag, s.volume);
    }
  }
  bullets->deliverNoted();
}

Object* ObjectManager::objectOf(ScriptContext* context) {
  if (context == nullptr || context->kind != ScriptContext::kObject) return nullptr;
  auto* object = static_cast<Object*>(context);
  // Only live objects of this manager count; held, dead and foreign contexts give null.
  return object->manager == this && object->exitState == Object::kLive ? object : nullptr;
}

tv::FixedVec3 ObjectManager::slotCentre(const Object& object, int32_t slot) {
  // Any slot number other than 1 reads slot 0.
  return object.slots[slot == 1 ? 1 : 0].centre;
}

bool ObjectManager::registerHit(Object& object, int32_t slot, AttackRecord& attack) {
  return object.registerHit(static_cast<uint32_t>(slot), &attack);
}

void ObjectManager::deliverDamage(Object& object, int32_t slot, const ScriptObject& table) {
  object.deliverDamage(static_cast<uint32_t>(slot), table);
}

void ObjectManager::drawFirst(const float lightDirection[3], const float lightColor[4],
                              const float ambientColor[4]) {
  drawCursor = nullptr;
  for (void* p = velListGetFirst(&live); p != nullptr; p = velListGetNext(&live, p)) {
    auto* object = static_cast<Object*>(p);
    // Collision-map objects are at the front of live, so the first object without one marks where
    // drawSecond resumes.
    if (object->collMap == nullptr) {
      drawCursor = &object->listLink;
      return;
    }
    object->draw(lightDirection, lightColor, ambientColor);
  }
  // Every live object was drawn (or live is empty): the cursor at the list head makes drawSecond
  // draw nothing.
  drawCursor = &live.head;
}

void ObjectManager::drawSecond(const float lightDirection[3], const float lightColor[4],
                               const float ambientColor[4]) {
  // A null cursor, when drawFirst did not run or drawSecond already did, draws nothing.
  if (drawCursor == nullptr) return;
  for (VelListLink* link = drawCursor; link != &live.head; link = link->next) {
    static_cast<Object*>(velListElementOf(&live, link))->draw(lightDirection, lightColor, ambientColor);
  }
  drawCursor = nullptr;
}

void ObjectManager::freeAll() {
  // Every object is deleted whatever its references.
  for (VelList* list : {&dead, &held, &live}) {
    while (void* p = velListGetFirst(list)) {
      velListUnlink(list, p);
      delete static_cast<Object*>(p);
    }
  }
}

void ObjectManager::moveToFront(Object& object) {
  if (object.exitState != Object::kLive) return;
  velListUnlink(&live, &object);
  velListPrepend(&live, &object);
}

void ObjectManager::leaveFaces() {
  // All three lists are walked, since held and dead objects can still be linked to faces.
  for (VelList* list : {&live, &held, &dead}) {
    for (void* p = velListGetFirst(list); p != nullptr; p = velListGetNext(list, p)) {
      auto* object = static_cast<Object*>(p);
      object->setLand(nullptr);
      object->under = nullptr;
    }
  }
}

}  // namespace qm
