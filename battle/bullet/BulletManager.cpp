#include "battle/bullet/BulletManager.h"

#include <algorithm>
#include <new>

namespace tv {

BulletManager::BulletManager() = default;

BulletManager::~BulletManager() { destroy(); }

void BulletManager::init(Engine* engine) {
  engine_ = engine;
  if (!poolReady_) {
    velMempoolInit(&pool_, kRequestsPerChunk, sizeof(BulletRequest), VEL_MEMPOOL_GROWABLE);
    poolReady_ = true;
  }
  patterns_ = bulletPatternRotations();
}

void BulletManager::destroy() {
  for (auto& p : patterns_) p.clear();
  clear();
  removePlayer(0);
  removePlayer(1);
  types_.clear();
  motions_.clear();
  typeIndex_.clear();
  motionIndex_.clear();
  if (poolReady_) {
    velMempoolTerm(&pool_);
    poolReady_ = false;
  }
  engine_ = nullptr;
}

int32_t BulletManager::nextHandle() {
  // Handles only grow; after 2^31 - 1 definitions they would repeat, far beyond any battle.
  lastHandle_ = lastHandle_ == INT32_MAX ? 1 : lastHandle_ + 1;
  return lastHandle_;
}

int32_t BulletManager::addType(std::unique_ptr<BulletType> type) {
  if (!type) return 0;
  TypeEntry entry;
  entry.handle = nextHandle();
  entry.free = std::max(type->count, 0);
  type->pending = 0;
  entry.type = std::move(type);
  typeIndex_[entry.handle] = types_.size();
  types_.push_back(std::move(entry));
  return types_.back().handle;
}

int32_t BulletManager::defineMotion(const ScriptObject& table, const BulletKeys& keys) {
  return addMotion(bulletCompileMotion(table, keys, *this));
}

int32_t BulletManager::addMotion(std::unique_ptr<BulletMotion> motion) {
  if (!motion || motion->type == nullptr || entryOf(*motion->type) == nullptr) return 0;
  MotionEntry entry;
  entry.handle = nextHandle();
  entry.motion = std::move(motion);
  motionIndex_[entry.handle] = motions_.size();
  motions_.push_back(std::move(entry));
  return motions_.back().handle;
}

BulletType* BulletManager::findType(int32_t handle) {
  const auto it = typeIndex_.find(handle);
  return it == typeIndex_.end() ? nullptr : types_[it->second].type.get();
}

BulletMotion* BulletManager::findMotion(int32_t handle) {
  const auto it = motionIndex_.find(handle);
  return it == motionIndex_.end() ? nullptr : motions_[it->second].motion.get();
}

BulletLevelGroups& BulletManager::groupsOf(int32_t owner) { return groups_[owner == 0 ? 0 : 1]; }

BulletManager::TypeEntry* BulletManager::entryOf(const BulletType& type) {
  for (TypeEntry& e : types_) {
    if (e.type.get() == &type) return &e;
  }
  return nullptr;
}

const BulletManager::TypeEntry* BulletManager::entryOf(const BulletType& type) const {
  return const_cast<BulletManager*>(this)->entryOf(type);
}

int32_t BulletManager::freeCount(const BulletType& type) const {
  const TypeEntry* e = entryOf(type);
  return e == nullptr ? 0 : e->free;
}

bool BulletManager::canRequest(const BulletMotion& motion) const {
  if (motion.type == nullptr) return false;
  const TypeEntry* e = entryOf(*motion.type);
  return e != nullptr && static_cast<int64_t>(e->free) >= static_cast<int64_t>(e->type->pending) + 1;
}

bool BulletManager::request(BulletMotion* motion, int32_t mode, const FixedVec3& position,
                            const float rotation[4], void* target, const FixedVec3& targetOffset,
                            float lockonBias) {
  if (motion == nullptr || !canRequest(*motion) || !poolReady_) return false;
  void* block = velMempoolAllocateBlock(&pool_);
  if (block == nullptr) {
    velMempoolReportEmpty();
    return false;
  }
  motion->type->pending += 1;
  BulletRequest* r = new (block) BulletRequest;
  r->motion = motion;
  r->mode = mode;
  r->position = position;
  std::copy(rotation, rotation + 4, r->rotation);
  r->target = target;
  r->targetOffset = targetOffset;
  r->lockonBias = lockonBias;
  if (tail_ == nullptr) {
    head_ = r;
  } else {
    tail_->next = r;
  }
  tail_ = r;
  return true;
}

bool BulletManager::serveRequest(BulletRequest& out, bool* served) {
  BulletRequest* r = head_;
  if (r == nullptr) return false;
  head_ = r->next;
  if (head_ == nullptr) tail_ = nullptr;
  out = *r;
  out.next = nullptr;
  r->~BulletRequest();
  velMempoolFreeBlock(r, &pool_);
  TypeEntry* e = entryOf(*out.motion->type);
  e->type->pending -= 1;
  const bool hasFree = e->free > 0;
  if (hasFree) e->free -= 1;
  if (served != nullptr) *served = hasFree;
  return true;
}

void BulletManager::releaseBullet(BulletType& type) {
  TypeEntry* e = entryOf(type);
  if (e != nullptr && e->free < e->type->count) e->free += 1;
}

void BulletManager::clearRequests() {
  while (head_ != nullptr) {
    BulletRequest* r = head_;
    head_ = r->next;
    r->~BulletRequest();
    velMempoolFreeBlock(r, &pool_);
  }
  tail_ = nullptr;
}

void BulletManager::clear() {
  clearRequests();
  for (TypeEntry& e : types_) {
    e.free = std::max(e.type->count, 0);
    e.type->pending = 0;
  }
}

void BulletManager::removePlayer(int32_t id) {
  clear();
  std::vector<MotionEntry> motions;
  for (MotionEntry& m : motions_) {
    if (m.motion->type->owner != id) motions.push_back(std::move(m));
  }
  std::vector<TypeEntry> types;
  for (TypeEntry& t : types_) {
    if (t.type->owner != id) types.push_back(std::move(t));
  }
  motions_ = std::move(motions);
  types_ = std::move(types);
  motionIndex_.clear();
  typeIndex_.clear();
  for (size_t i = 0; i < motions_.size(); ++i) motionIndex_[motions_[i].handle] = i;
  for (size_t i = 0; i < types_.size(); ++i) typeIndex_[types_[i].handle] = i;
  if (id == 0 || id == 1) groups_[id].clear();
}

bool BulletManager::Spawner::canSpawn(const BulletBind& bind) {
  const BulletMotion* motion = manager_.findMotion(bind.motion);
  return motion != nullptr && manager_.canRequest(*motion);
}

bool BulletManager::Spawner::spawn(const BulletBind& bind, const FixedVec3& position,
                                   const float rotation[4]) {
  return manager_.request(manager_.findMotion(bind.motion), 0, position, rotation, target_, bind.targetOffset,
                          lockonBias_);
}

}  // namespace tv
