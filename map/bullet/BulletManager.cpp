/*
 * Manages pooled bullets for a map. A type loads a model and preallocates a fixed number of
 * bullets on its free list, while motions and dynamics are compiled from script tables; all three
 * are looked up by handle. addRequest queues launches as pool-allocated requests. Each update()
 * recycles dead bullets and released attack records, steps the live bullets, then starts queued
 * requests up to a per-update cap. Bullets move between free, live and dead intrusive lists, and
 * attack records between free, active and two alternating release lists. setup must come before
 * any other call, and teardown, which the destructor also runs, undoes it and clears ready_.
 */
#include "map/bullet/BulletManager.h"

#include <cmath>
#include <new>

#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "map/MapEngine.h"
#include "map/cache/QmModelCache.h"
#include "map/runtime/MapRuntime.h"
#include "map/spatial/SpatialIndex.h"
#include "model3d/L3DObjectInstance.h"
#include "renderer/Render3dService.h"
#include "renderer/L3DRenderer.h"
#include "script/ScriptHost.h"

namespace qm {

namespace {

// Capacity, in char16_t units, of the buffer that velPathResolve fills with a type's model path.
constexpr uint32_t kPathSize = 128;

// Order matches the three animation slots of BulletType and Bullet, filled by index in defineType
// and makeBullets.
const char16_t* const kAnimationNames[3] = {u"normal", u"fadeout", u"hit"};

// A value kept beyond the native that read it, held on the host's main VM: the script thread that
// made it may end first.
ScriptObject held(HSQUIRRELVM vm, const ScriptObject& value) {
  // With no host VM or no VM behind the value, the value is returned as it came.
  if (vm == nullptr || value.getVM() == nullptr) return value;
  return ScriptObject::fromHandle(vm, value.getHandle());
}

}  // namespace

// One counter serves types, motions and dynamics, so their handles do not collide until it wraps.
// It wraps from INT32_MAX to 1, so 0 is never issued, and defineMotion can use 0 for failure.
int32_t bulletNewHandle() {
  static int32_t last = 0;
  last = last == INT32_MAX ? 1 : last + 1;
  return last;
}

BulletType::BulletType() = default;
BulletType::~BulletType() = default;

BulletManager::BulletManager() = default;

BulletManager::~BulletManager() { teardown(); }

// A null scriptHost leaves vm null, so keys_ is never built and defineMotion and defineDynamic
// then always fail. maxServedPerUpdate is not set here and keeps the Services default.
void BulletManager::setup(Engine* engine) {
  Services s;
  s.engine = engine;
  if (engine != nullptr) {
    s.vm = engine->scriptHost != nullptr ? engine->scriptHost->vm.vm : nullptr;
    s.random = &engine->random;
    s.spatial = &engine->spatial;
    s.frameFlags = &engine->frameFlags;
  }
  setup(s);
}

void BulletManager::setup(const Services& services) {
  // A second setup first releases everything the previous one built.
  teardown();
  services_ = services;
  velMempoolInit(&requestPool_, kRequestsPerChunk, sizeof(BulletRequest), VEL_MEMPOOL_GROWABLE);
  ready_ = true;
  // Attack serials restart at 1 on every setup.
  serial = 1;
  if (services_.vm != nullptr) keys_ = std::make_unique<BulletKeys>(services_.vm);
  // Attack records are preallocated here, and addAttack adds more one at a time when the free list
  // runs out.
  for (uint32_t i = 0; i < kFreeAttacksAtSetup; ++i) {
    auto record = std::make_unique<AttackRecord>();
    record->host = this;
    freeAttacks_.append(record.get());
    attackRecords_.push_back(std::move(record));
  }
  // teardown clears patternsMade_, so each setup rebuilds the rotation patterns.
  if (!patternsMade_) {
    patterns_ = bulletPatternRotations();
    patternsMade_ = true;
  }
}

void BulletManager::teardown() {
  if (!ready_) return;
  for (auto& rotations : patterns_) rotations.clear();
  patternsMade_ = false;
  // This must run while ready_ is still true and before velMempoolTerm, because it returns pending
  // requests to requestPool_.
  removeAll(false);
  while (AttackRecord* record = activeAttacks_.popFront()) record->release();
  freeAttacks_ = AttackList();
  activeAttacks_ = AttackList();
  releaseA_ = AttackList();
  releaseB_ = AttackList();
  releasing_ = &releaseA_;
  targetsFirst_ = targetsLast_ = nullptr;
  // The AttackList objects only link records, so they are reset before attackRecords_, which owns
  // the records, frees them.
  attackRecords_.clear();
  historyA_.release();
  historyB_.release();
  history_ = &historyA_;
  velMempoolTerm(&requestPool_);
  Engine* engine = services_.engine;
  // Animation instances are reset before the model they came from is released. Without an engine,
  // type models are dropped without releaseModel.
  for (auto& type : types_) {
    for (auto& bullet : type->bullets) {
      for (auto& animation : bullet->animations) animation.Reset();
      bullet->model.Release();
    }
    type->bullets.clear();
    for (auto& animation : type->animations) animation.Reset();
    if (type->model != nullptr && engine != nullptr) engine->releaseModel(type->model);
    type->model = nullptr;
  }
  types_.clear();
  typeIndex_.clear();
  motions_.clear();
  motionIndex_.clear();
  dynamics_.clear();
  dynamicIndex_.clear();
  keys_.reset();
  live_ = BulletList();
  dead_ = BulletList();
  ready_ = false;
}

// ---- Lists -------------------------------------------------------------------------------------

void BulletManager::linkBullet(BulletList& list, Bullet* bullet) {
  // Appends at the tail and overwrites prev and next, so the bullet must not be on any list.
  bullet->prev = list.last;
  bullet->next = nullptr;
  if (list.last != nullptr) {
    list.last->next = bullet;
  } else {
    list.first = bullet;
  }
  list.last = bullet;
  ++list.count;
}

// The bullet must be on this list, or the list's ends and count go wrong.
void BulletManager::unlinkBullet(BulletList& list, Bullet* bullet) {
  auto* prev = static_cast<Bullet*>(bullet->prev);
  auto* next = static_cast<Bullet*>(bullet->next);
  if (prev != nullptr) {
    prev->next = next;
  } else {
    list.first = next;
  }
  if (next != nullptr) {
    next->prev = prev;
  } else {
    list.last = prev;
  }
  bullet->prev = bullet->next = nullptr;
  --list.count;
}

// ---- Definitions -------------------------------------------------------------------------------

BulletType* BulletManager::defineType(const BulletTypeTable& table, const char16_t* callerDir) {
  auto owned = std::make_unique<BulletType>();
  BulletType* type = owned.get();
  type->notifies = held(services_.vm, table.notifies);
  type->handle = bulletNewHandle();
  Engine* engine = services_.engine;
  // A model is loaded only with a geometry name, an engine and engine->models. Otherwise the type
  // has no model and its bullets draw nothing.
  if (!table.geometryName.empty() && engine != nullptr && engine->models) {
    // The base directory comes from the table's baseDir, then callerDir, then an empty base.
    const char16_t* base = !table.baseDir.empty() ? table.baseDir.c_str()
                           : callerDir != nullptr ? callerDir
                                                  : u"";
    char16_t path[kPathSize];
    velPathResolve(path, base, kPathSize, table.geometryName.c_str());
    // An already loaded model is reused, and only on a miss is it acquired with the sound groups.
    type->model = engine->findModel(path);
    if (type->model == nullptr) {
      Dv3dSeGroupTable groups;
      // The engine's SE and voice groups come first, then the map's when a map exists. Null groups
      // are skipped, so between 0 and 4 groups are passed.
      void* list[4] = {engine->seGroup, engine->voiceGroup, nullptr, nullptr};
      if (engine->map != nullptr) {
        list[2] = engine->map->seGroup;
        list[3] = engine->map->voiceGroup;
      }
      groups.groups.Alloc(4);
      for (void* group : list) {
        if (group != nullptr) groups.groups[groups.count++] = static_cast<L3DSeGroup*>(group);
      }
      type->model = engine->acquireModel(path, groups);
    }
  }
  if (type->model != nullptr) {
    // kAttackVolumes is set only when the model has both a normal animation and an attack
    // collision group.
    for (int i = 0; i < 3; ++i) type->animations[i] = findAnimData(type->model, kAnimationNames[i]);
    if (type->animations[BulletType::kNormal] &&
        findCollGroupData(type->model, CollisionVolume::kAttackGroup))
      type->flags |= BulletType::kAttackVolumes;
  }
  // The count is clamped to [0, kMaxTypeCount]. A count of -3 gives a type with no bullets, and a
  // count above the cap is logged and cut.
  int32_t count = table.count;
  if (count < 0) count = 0;
  if (count > kMaxTypeCount) {
    velLogPrintf(VEL_LOG_WARNING, u"Warning: [%s] bullet count cut to %d (%d)",
                 "qm::BulletManager::defineType", kMaxTypeCount, count);
    count = kMaxTypeCount;
  }
  type->count = count;
  types_.push_back(std::move(owned));
  // The pointer stays valid after the move because the unique_ptr in types_ keeps the same object.
  typeIndex_[type->handle] = type;
  makeBullets(*type);
  return type;
}

// Every bullet gets its own model instance and its own animation instances created from the type's
// data. The normal animation is set playing up front, and every bullet starts on the type's free
// list.
void BulletManager::makeBullets(BulletType& type) {
  // Reserves on top of the current size, since bullets are appended to any already there.
  type.bullets.reserve(type.bullets.size() + static_cast<size_t>(type.count));
  for (int32_t i = 0; i < type.count; ++i) {
    auto bullet = std::make_unique<Bullet>();
    bullet->manager = this;
    bullet->host = this;
    // The collision volume points back at its bullet, so a volume hit can find the bullet.
    bullet->volume.record = bullet.get();
    bullet->type = &type;
    if (type.model != nullptr) {
      type.model->instantiate(bullet->model);
      if (L3DObjectInstance* instance = bullet->model.instance.Get()) {
        for (int a = 0; a < 3; ++a) {
          if (type.animations[a]) bullet->animations[a] = instance->CreateAnimFromData(type.animations[a]);
        }
        if (bullet->animations[BulletType::kNormal])
          instance->SetAnim(bullet->animations[BulletType::kNormal], 1);
      }
    }
    if ((type.flags & BulletType::kAttackVolumes) != 0) bullet->bulletFlags |= Bullet::kHasVolumes;
    linkBullet(type.freeBullets, bullet.get());
    type.bullets.push_back(std::move(bullet));
  }
}

// Returns 0 when there are no script keys or compilation fails.
int32_t BulletManager::defineMotion(const ScriptObject& table) {
  if (!keys_) return 0;
  std::unique_ptr<BulletMotion> motion = bulletCompileMotion(table, *keys_, *this);
  if (!motion) return 0;
  // Notify objects are moved onto the host VM so they outlive the script thread that built the
  // table.
  motion->notifies = held(services_.vm, motion->notifies);
  motion->attack.notifies = held(services_.vm, motion->attack.notifies);
  motion->handle = bulletNewHandle();
  motionIndex_[motion->handle] = motion.get();
  // The handle is read before the move, because motion is null afterwards.
  const int32_t handle = motion->handle;
  motions_.push_back(std::move(motion));
  return handle;
}

AttackDynamic* BulletManager::defineDynamic(const ScriptObject& table) {
  if (!keys_) return nullptr;
  auto dynamic = std::make_unique<AttackDynamic>();
  // Missing keys give 0 for flags and limit.
  dynamic->definition.flags = static_cast<uint32_t>(table.getIntByKey(keys_->flag, 0));
  dynamic->definition.limit = table.getIntByKey(keys_->timeout, 0);
  dynamic->notifies = held(services_.vm, table.getByKey(keys_->notifies));
  // The definition shares the same held notify object.
  dynamic->definition.notifies = dynamic->notifies;
  dynamic->handle = bulletNewHandle();
  AttackDynamic* result = dynamic.get();
  dynamicIndex_[dynamic->handle] = result;
  dynamics_.push_back(std::move(dynamic));
  return result;
}

// Unknown handles, including 0, give nullptr.
BulletType* BulletManager::findType(int32_t handle) {
  auto found = typeIndex_.find(handle);
  return found != typeIndex_.end() ? found->second : nullptr;
}

BulletMotion* BulletManager::findMotion(int32_t handle) {
  auto found = motionIndex_.find(handle);
  return found != motionIndex_.end() ? found->second : nullptr;
}

AttackDynamic* BulletManager::findDynamic(int32_t handle) {
  auto found = dynamicIndex_.find(handle);
  return found != dynamicIndex_.end() ? found->second : nullptr;
}

void BulletManager::warnOnce(uint32_t kind, const char* who, int32_t value) {
  // One bit of warned_ per kind, so each warning is logged at most once, and neither setup nor
  // teardown clears it.
  if ((warned_ & kind) != 0) return;
  warned_ |= kind;
  // Any kind that is not one of the first two is logged with the "no such object" text.
  const char16_t* text = kind == kWarnServingCap ? u"Warning: [%s] more than %d bullet requests in one update"
                         : kind == kWarnBindMotion ? u"Warning: [%s] bind names no bullet motion (%d)"
                                                   : u"Warning: [%s] no such object (%d)";
  velLogPrintf(VEL_LOG_WARNING, text, who, value);
}

BulletMotion* BulletManager::bindMotion(int32_t handle) {
  BulletMotion* motion = findMotion(handle);
  if (motion == nullptr) warnOnce(kWarnBindMotion, "qm::Bullet::spawnFromBind", handle);
  return motion;
}

// ---- Requests ----------------------------------------------------------------------------------

void BulletManager::holdObject(Object* object) {
  // Without objects_, no reference is taken, and dropObject then only nulls the pointer.
  if (object != nullptr && objects_ != nullptr) objects_->addRef(*object);
}

void BulletManager::dropObject(Object*& object) {
  if (object != nullptr && objects_ != nullptr) objects_->releaseRef(*object);
  object = nullptr;
}

bool BulletManager::addRequest(BulletMotion& motion, const BulletLaunch& launch) {
  BulletType* type = motion.type;
  if (type == nullptr || !ready_) return false;
  // Queued requests never outnumber the type's free bullets at queueing time: with 4 free and 4
  // pending, a fifth is refused. The 64-bit sum cannot overflow.
  if (int64_t{type->pending} + 1 > type->freeBullets.count) return false;
  void* block = velMempoolAllocateBlock(&requestPool_);
  if (block == nullptr) {
    velMempoolReportEmpty();
    return false;
  }
  // pending grows only once a block is secured, so a failed allocation leaves the count unchanged.
  ++type->pending;
  auto* request = new (block) BulletRequest();
  request->motion = &motion;
  request->mode = launch.mode;
  for (int i = 0; i < 3; ++i) {
    request->position[i] = launch.position[i];
    request->targetOffset[i] = launch.targetOffset[i];
  }
  for (int i = 0; i < 4; ++i) request->rotation[i] = launch.rotation[i];
  request->owner = launch.owner;
  // Owner and target stay referenced until releaseRequest drops them.
  holdObject(request->owner);
  request->attackMask = launch.attackMask;
  request->trackLimit = launch.trackLimit;
  request->ownerHeading = launch.ownerHeading;
  request->target = launch.target;
  holdObject(request->target);
  request->lockonBias = launch.lockonBias;
  request->timeout = launch.timeout;
  // Requests are appended at the tail and served first in, first out.
  if (pendingLast_ != nullptr) {
    pendingLast_->next = request;
  } else {
    pendingFirst_ = request;
  }
  pendingLast_ = request;
  ++pendingCount_;
  return true;
}

// Each request must pass through here exactly once, dropping its references before its block goes
// back to the pool.
void BulletManager::releaseRequest(BulletRequest* request) {
  dropObject(request->owner);
  dropObject(request->target);
  request->~BulletRequest();
  velMempoolFreeBlock(request, &requestPool_);
}

// ---- The frame ---------------------------------------------------------------------------------

void BulletManager::recycle() {
  // Clears any noted chain without delivering hits. Only deliverNoted delivers them.
  for (AttackRecord* r = targetsFirst_; r != nullptr;) {
    AttackRecord* next = r->nextNoted;
    r->noted = false;
    r->nextNoted = nullptr;
    r = next;
  }
  targetsFirst_ = targetsLast_ = nullptr;
  // Bullets removed since the last recycle return to their type's free list only now, so a slot is
  // never reused in the frame it died.
  while (Bullet* bullet = dead_.first) {
    unlinkBullet(dead_, bullet);
    linkBullet(bullet->type->freeBullets, bullet);
  }
  // Records released during one frame sit on one list while the other is drained. They reach
  // freeAttacks_ only at the second recycle after their release.
  releasing_ = releasing_ == &releaseA_ ? &releaseB_ : &releaseA_;
  while (AttackRecord* record = releasing_->popFront()) freeAttacks_.append(record);
}

void BulletManager::remove(Bullet& bullet) {
  bullet.finish();
  unlinkBullet(live_, &bullet);
  linkBullet(dead_, &bullet);
}

// The type's free list must not be empty, which update checks before calling. The request is
// copied so relative placement can rewrite position and rotation.
void BulletManager::startBullet(const BulletRequest& request) {
  BulletType* type = request.motion->type;
  Bullet* bullet = type->freeBullets.first;
  unlinkBullet(type->freeBullets, bullet);
  linkBullet(live_, bullet);
  BulletRequest placed = request;
  placed.next = nullptr;
  // Only non-follow relative launches with an owner are converted from the owner's frame, once, at
  // start.
  if ((placed.mode & BulletRequest::kFollow) == 0 && (placed.mode & BulletRequest::kRelative) != 0 &&
      placed.owner != nullptr && objects_ != nullptr) {
    // Placed once from the owner's frame; without an owner the values stay world values.
    bulletOwnerFrame(objects_->position(*placed.owner), objects_->trackHeading(*placed.owner),
                     request.position, request.rotation, placed.position, placed.rotation);
  }
  bullet->start(placed);
  // A bullet is stepped on its launch frame, and one that ends at once goes straight to dead_.
  if (!bullet->update()) remove(*bullet);
}

void BulletManager::update() {
  if (!ready_) return;
  // Entries appended during a frame go into the other buffer, so history() shows them after the
  // next update and they are released one update later.
  history_->release();
  history_ = history_ == &historyA_ ? &historyB_ : &historyA_;
  recycle();
  for (Bullet* bullet = live_.first; bullet != nullptr;) {
    // next is saved first because remove relinks the bullet onto dead_.
    auto* next = static_cast<Bullet*>(bullet->next);
    if (!bullet->update()) remove(*bullet);
    bullet = next;
  }
  uint32_t served = 0;
  while (BulletRequest* request = pendingFirst_) {
    // Requests past the cap stay queued for the next update. With a cap of 0, nothing is ever
    // served.
    if (served == services_.maxServedPerUpdate) {
      warnOnce(kWarnServingCap, "qm::BulletManager::update",
               static_cast<int32_t>(services_.maxServedPerUpdate));
      break;
    }
    ++served;
    pendingFirst_ = request->next;
    if (pendingFirst_ == nullptr) pendingLast_ = nullptr;
    --pendingCount_;
    BulletType* type = request->motion->type;
    --type->pending;
    // With no free bullet, the request is discarded, not requeued.
    if (type->freeBullets.first != nullptr) startBullet(*request);
    releaseRequest(request);
  }
}

void BulletManager::draw(const float lightDirection[3], const float lightColor[4],
                         const float ambientColor[4]) {
  L3DRenderer* renderer = render3dRenderer();
  if (renderer == nullptr || !ready_) return;
  // Render mode 2 is used when frameFlags is absent or zero, and 0 otherwise.
  const uint32_t mode = services_.frameFlags == nullptr || *services_.frameFlags == 0 ? 2u : 0u;
  for (Bullet* bullet = live_.first; bullet != nullptr; bullet = static_cast<Bullet*>(bullet->next)) {
    L3DObjectInstance* instance = bullet->model.instance.Get();
    if (instance == nullptr) continue;
    // The light direction is normalised before use, so (0, 3, 4) becomes (0, 0.6, 0.8). A zero
    // vector is passed unchanged.
    float direction[3] = {lightDirection[0], lightDirection[1], lightDirection[2]};
    const float length =
        std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    if (length > 0.0f) {
      for (float& c : direction) c /= length;
    }
    renderer->SetLightDirection(direction);
    renderer->DrawObjectInstance(*instance, lightColor, ambientColor, mode);
  }
}

void BulletManager::appendHistory(const Bullet& bullet) {
  HSQUIRRELVM vm = services_.vm;
  if (vm == nullptr) return;
  ScriptObject& other = history_ == &historyA_ ? historyB_ : historyA_;
  // The array is created lazily, since a released buffer has no VM or is null.
  if (other.getVM() == nullptr || other.isNull()) other = ScriptObject::newArray(vm, 0);
  // A plain table {x, y, z}, not a vector instance: scripts read it with "in", rawget and foreach.
  ScriptObject pos = ScriptObject::newTable(vm);
  const char16_t* const names[3] = {u"x", u"y", u"z"};
  for (int i = 0; i < 3; ++i) {
    ScriptObject value = ScriptObject::null(vm);
    value.assignFloat(bullet.worldPosition[i]);
    pos.set(names[i], value);
  }
  ScriptObject entry = ScriptObject::newTable(vm);
  entry.set(u"pos", pos);
  other.append(entry);
}

// With keepHistory, each live bullet's position is written to history before it is removed.
// Pending requests are then dropped unstarted and every type's pending count is reset.
void BulletManager::removeAll(bool keepHistory) {
  if (!ready_) return;
  while (Bullet* bullet = live_.first) {
    if (keepHistory) appendHistory(*bullet);
    remove(*bullet);
  }
  while (dead_.first != nullptr || !releaseA_.empty() || !releaseB_.empty()) recycle();
  while (BulletRequest* request = pendingFirst_) {
    pendingFirst_ = request->next;
    releaseRequest(request);
  }
  pendingLast_ = nullptr;
  pendingCount_ = 0;
  for (auto& type : types_) type->pending = 0;
}

// Returns the current buffer, which holds the entries appended before the last update.
ScriptObject BulletManager::history() const { return *history_; }

// ---- Attack records of objects -----------------------------------------------------------------

int32_t BulletManager::nextSerial() {
  const int32_t current = serial;
  // Returns the current serial and advances. The unsigned add wraps INT32_MAX to INT32_MIN without
  // signed overflow, and -1 steps to 1, skipping 0.
  serial = current == -1 ? 1 : static_cast<int32_t>(static_cast<uint32_t>(current) + 1u);
  return current;
}

// attackRecords_ keeps ownership of every record, and the lists only link them. frames is reset
// for each reuse.
AttackRecord* BulletManager::addAttack(const AttackDefine& definition, Object* owner, uint32_t mask) {
  if (freeAttacks_.empty()) {
    auto record = std::make_unique<AttackRecord>();
    record->host = this;
    freeAttacks_.append(record.get());
    attackRecords_.push_back(std::move(record));
  }
  AttackRecord* record = freeAttacks_.popFront();
  record->setup(&definition, owner, mask, false);
  record->frames = 0;
  activeAttacks_.append(record);
  return record;
}

void BulletManager::releaseAttack(AttackRecord& record) {
  // The record is unlinked from whatever list holds it, then waits on the current release list
  // until recycle.
  if (record.list != nullptr) record.list->unlink(&record);
  releasing_->append(&record);
}

void BulletManager::noteRecord(AttackRecord& record) {
  // The noted flag keeps a record on the chain at most once, in the order first noted.
  if (record.noted) return;
  record.noted = true;
  record.nextNoted = nullptr;
  if (targetsLast_ != nullptr) {
    targetsLast_->nextNoted = &record;
  } else {
    targetsFirst_ = &record;
  }
  targetsLast_ = &record;
}

void BulletManager::deliverNoted() {
  // The chain is detached before delivery, so records noted during deliverHit start a new chain
  // instead of extending this one.
  AttackRecord* r = targetsFirst_;
  targetsFirst_ = targetsLast_ = nullptr;
  while (r != nullptr) {
    AttackRecord* next = r->nextNoted;
    r->noted = false;
    r->nextNoted = nullptr;
    if (r->bestTarget != nullptr) r->deliverHit(*r->bestTarget, r->bestSlot);
    r = next;
  }
}

// ---- What bullets use --------------------------------------------------------------------------

double BulletManager::randomValue() {
  // The pointer to the engine's generator is read on each call, so a generator swapped later is
  // used. Without one, the result is 0.0.
  VelRandom* random = services_.random != nullptr ? *services_.random : nullptr;
  return random != nullptr ? tv::getRandomValue(random) : 0.0;
}

int32_t BulletManager::randomRange(int32_t a, int32_t b) {
  VelRandom* random = services_.random != nullptr ? *services_.random : nullptr;
  // Without a generator, the smaller bound is returned, so (5, 2) gives 2.
  return random != nullptr ? tv::getRandomRange(a, b, random) : (a < b ? a : b);
}

bool BulletManager::shotQuery(ShotQuery& query) {
  // Without a shot map, the query reports nothing hit and puts the result point at the segment
  // end.
  if (!hasShotMap_) {
    query.resultPoint = query.end;
    query.resultKind = kShotNothing;
    return false;
  }
  collShotSegment(shotMap_, query);
  return query.resultKind != kShotNothing;
}

}  // namespace qm
