/*
 * Owns the bullet types, motions and bullets that scripts define, plus a FIFO queue of bullet
 * requests kept in a memory pool. When a type is defined, all of its bullets are built at once and
 * linked into the type's free list, and the type gets a handle from a single counter that motions
 * share. Each frame, update steps the live bullets of players 0 and 1 and returns finished ones to
 * their type's free list. It then serves queued requests by moving a free bullet into its owner's
 * live list and into the motion's level groups. checkStageBox, hitPlayer, erode, draw and report
 * all walk the live lists through cached order arrays. A request reserves a bullet through the
 * type's pending count, so serving normally finds a free bullet.
 */
#include "battle/bullet/BulletManager.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "battle/BattleEngine.h"
#include "battle/PlayerView.h"
#include "framework/log/velLog.h"
#include "renderer/L3DRenderer.h"
#include "renderer/Render3dService.h"

namespace tv {

namespace {

// A model must have a collision group of this type for its type's bullets to be able to collide.
constexpr uint32_t kCollisionTypeAttack = 4;
// The two player ids, which are also the indices into live_ and the report arrays.
constexpr int32_t kOwners[] = {0, 1};

// Every owner other than 0 maps to slot 1.
int32_t ownerSlot(int32_t owner) { return owner == 0 ? 0 : 1; }

}  // namespace

Geometry* BulletGeometrySource::load(Bullet& bullet, const char16_t* name) {
  return bullet.loadGeometry(name);
}

Geometry* BulletGeometrySource::duplicate(Bullet& bullet, const Geometry& first) {
  return bullet.duplicateGeometry(first);
}

BulletManager::BulletManager() = default;

BulletManager::~BulletManager() { destroy(); }

// The pool is created only on the first init and reused after that; the pattern rotations are
// fetched again on every call.
void BulletManager::init(Engine* engine) {
  engine_ = engine;
  if (!poolReady_) {
    velMempoolInit(&pool_, kRequestsPerChunk, sizeof(BulletRequest), VEL_MEMPOOL_GROWABLE);
    poolReady_ = true;
  }
  patterns_ = bulletPatternRotations();
}

// Live bullets and requests are dropped before the types that own the bullets. The pool is ended
// last, after clearRequests has returned every block to it.
void BulletManager::destroy() {
  for (auto& p : patterns_) p.clear();
  clear();
  removePlayer(0);
  removePlayer(1);
  clearRequests();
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

// 0 is never issued, so a handle of 0 always means failure.
int32_t BulletManager::nextHandle() {
  // Handles only grow; after 2^31 - 1 definitions they would repeat, far beyond any battle.
  lastHandle_ = lastHandle_ == INT32_MAX ? 1 : lastHandle_ + 1;
  return lastHandle_;
}

// ---- Definitions ----

int32_t BulletManager::defineType(const ScriptObject& table, const BulletKeys& keys, const Player& caller) {
  return defineType(caller.id, caller.directory, bulletReadTypeTable(table, keys));
}

int32_t BulletManager::defineType(int32_t owner, const char16_t* directory, const BulletTypeTable& table) {
  TypeEntry entry;
  entry.type = bulletMakeType(owner, table, groupsOf(owner));
  // On failure the entry is destroyed together with the bullets made so far. Any groups that
  // bulletMakeType created stay in the owner's lists.
  if (!makeBullets(entry, directory, table.geometryName)) return 0;
  return store(std::move(entry));
}

int32_t BulletManager::addType(std::unique_ptr<BulletType> type) {
  if (!type) return 0;
  TypeEntry entry;
  entry.type = std::move(type);
  // No directory and no model name, so these bullets are made without geometry.
  if (!makeBullets(entry, nullptr, std::u16string())) return 0;
  return store(std::move(entry));
}

bool BulletManager::makeBullets(TypeEntry& entry, const char16_t* directory, const std::u16string& name) {
  BulletType& type = *entry.type;
  // A negative count is stored as 0. pending and the free list are reset because the entry is
  // being built from scratch.
  const int32_t count = std::max(type.count, 0);
  type.count = count;
  type.pending = 0;
  type.freeBullets = BulletList{};
  entry.bullets.reserve(static_cast<size_t>(count));
  const float identity[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  for (int32_t i = 0; i < count; ++i) {
    auto bullet = std::make_unique<Bullet>();
    bullet->init(engine_, directory, 1, FixedVec3{}, identity);
    bullet->manager = this;
    bullet->type = &type;
    if (!name.empty()) {
      // Only the first bullet loads the model from the directory; each later bullet duplicates the
      // first bullet's current geometry.
      const Bullet* first = entry.bullets.empty() ? nullptr : entry.bullets.front().get();
      Geometry* geometry = first == nullptr ? source_->load(*bullet, name.c_str())
                                            : source_->duplicate(*bullet, *first->currentGeometry);
      if (geometry == nullptr || !geometry->instance) {
        // A bullet without its instance would be drawn and stepped as nothing; no such type is kept.
        velLogPrintf(VEL_LOG_ERROR, u"Error: [%ls] bullet model \"%ls\" has no instance",
                     u"tv::BulletManager::defineType", name.c_str());
        return false;
      }
      static const char16_t* const kNames[kBulletStates] = {u"normal", u"fadeout", u"hit", u"erase"};
      for (int32_t s = 0; s < kBulletStates; ++s) {
        Animation* animation = geometry->findAnimation(kNames[s]);
        // For fadeout, hit and erase, an animation that is just the geometry's default counts as
        // missing and is stored as null. The normal state keeps its animation even when it is the
        // default.
        bullet->stateAnimations[s] = s > 0 && animation == geometry->defaultAnimation ? nullptr : animation;
      }
      bullet->setAnimation(bullet->stateAnimations[kBulletNormal]);
    }
    entry.bullets.push_back(std::move(bullet));
  }
  // Free bullets are linked only after every bullet exists, in creation order.
  for (const std::unique_ptr<Bullet>& bullet : entry.bullets) {
    bulletListAppend<&Bullet::link>(type.freeBullets, bullet.get());
  }
  // Only the first bullet's model decides the flag. A type with zero bullets keeps
  // kBulletTypeNoCollision.
  type.flags |= kBulletTypeNoCollision;
  if (count > 0) {
    const Geometry* g = entry.bullets.front()->currentGeometry;
    if (g != nullptr && g->hasCollisionType(kCollisionTypeAttack)) type.flags &= ~kBulletTypeNoCollision;
  }
  return true;
}

int32_t BulletManager::store(TypeEntry entry) {
  entry.handle = nextHandle();
  // The index stores a vector position. Moving the entry moves only its unique_ptrs, so the
  // BulletType that the bullets point at keeps its address.
  typeIndex_[entry.handle] = types_.size();
  types_.push_back(std::move(entry));
  return types_.back().handle;
}

int32_t BulletManager::defineMotion(const ScriptObject& table, const BulletKeys& keys) {
  return addMotion(bulletCompileMotion(table, keys, *this));
}

int32_t BulletManager::addMotion(std::unique_ptr<BulletMotion> motion) {
  // A motion whose type is not one of this manager's entries is rejected with 0, found by a linear
  // scan of types_.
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
  // Goes through the handle index, which removePlayer rebuilds whenever positions shift.
  return it == typeIndex_.end() ? nullptr : types_[it->second].type.get();
}

BulletMotion* BulletManager::findMotion(int32_t handle) {
  const auto it = motionIndex_.find(handle);
  return it == motionIndex_.end() ? nullptr : motions_[it->second].motion.get();
}

// Linear scan over the entries; a type that is not found gives 0, and motionHandle below works the
// same way.
int32_t BulletManager::typeHandle(const BulletType& type) const {
  const TypeEntry* e = entryOf(type);
  return e == nullptr ? 0 : e->handle;
}

int32_t BulletManager::motionHandle(const BulletMotion& motion) const {
  for (const MotionEntry& m : motions_) {
    if (m.motion.get() == &motion) return m.handle;
  }
  return 0;
}

BulletLevelGroups& BulletManager::groupsOf(int32_t owner) { return groups_[ownerSlot(owner)]; }

BulletManager::TypeEntry* BulletManager::entryOf(const BulletType& type) {
  for (TypeEntry& e : types_) {
    if (e.type.get() == &type) return &e;
  }
  return nullptr;
}

const BulletManager::TypeEntry* BulletManager::entryOf(const BulletType& type) const {
  return const_cast<BulletManager*>(this)->entryOf(type);
}

// ---- Requests ----

bool BulletManager::canRequest(const BulletMotion& motion) const {
  if (motion.type == nullptr) return false;
  const BulletType& type = *motion.type;
  // A free bullet is needed beyond those already promised to pending requests. Example: 3 free and
  // 2 pending allows one more request; 3 pending refuses it. The sum is taken in 64 bits so that
  // pending + 1 cannot overflow.
  return static_cast<int64_t>(type.freeBullets.count) >= static_cast<int64_t>(type.pending) + 1;
}

bool BulletManager::request(BulletMotion* motion, int32_t mode, const FixedVec3& position,
                            const float rotation[4], Object* target, const FixedVec3& targetOffset,
                            float lockonBias) {
  if (motion == nullptr || !canRequest(*motion) || !poolReady_) return false;
  void* block = velMempoolAllocateBlock(&pool_);
  if (block == nullptr) {
    velMempoolReportEmpty();
    return false;
  }
  // The pending count reserves a free bullet until serve takes it.
  motion->type->pending += 1;
  BulletRequest* r = new (block) BulletRequest;
  r->motion = motion;
  r->mode = mode;
  r->position = position;
  std::copy(rotation, rotation + 4, r->rotation);
  r->target = target;
  r->targetOffset = targetOffset;
  r->lockonBias = lockonBias;
  // New requests go at the tail, so they are served in the order they were made.
  if (tail_ == nullptr) {
    head_ = r;
  } else {
    tail_->next = r;
  }
  tail_ = r;
  return true;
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

// ---- The frame ----

void BulletManager::update() {
  // The report cache is cleared every frame, even when nothing gets stepped.
  reportComputed_[0] = reportComputed_[1] = false;
  if (engine_ == nullptr || engine_->random == nullptr) return;
  for (int32_t owner : kOwners) {
    for (Bullet* b = live_[owner].first; b != nullptr;) {
      // next is read before the update, because release relinks b into the free list.
      Bullet* next = b->link.next;
      if (!b->update()) release(*b);
      b = next;
    }
  }
  // Generating bullets may queue more requests while these are served; they are served here too,
  // up to the cap (a motion that regenerates itself in its first frame would never end).
  uint32_t served = 0;
  // Requests that serve's bullet updates queue are appended at the tail and served in this same
  // loop, up to the cap.
  while (head_ != nullptr && served < servingCap_) {
    BulletRequest* r = head_;
    head_ = r->next;
    if (head_ == nullptr) tail_ = nullptr;
    // The request is copied and its block freed before serve, so requests queued during serve can
    // reuse the block.
    const BulletRequest request = *r;
    r->~BulletRequest();
    velMempoolFreeBlock(r, &pool_);
    ++served;
    serve(request);
  }
  // Logged at most once per manager. Requests left over wait for the next frame, still counted in
  // pending.
  if (head_ != nullptr && !servingCapWarned_) {
    servingCapWarned_ = true;
    velLogPrintf(VEL_LOG_WARNING, u"Warning: [%ls] more than %u bullet requests in one frame; the rest wait",
                 u"tv::BulletManager::update", servingCap_);
  }
}

void BulletManager::serve(const BulletRequest& r) {
  BulletMotion& motion = *r.motion;
  BulletType& type = *motion.type;
  // pending is dropped first, so even a request that finds no free bullet gives back its
  // reservation.
  type.pending -= 1;
  Bullet* b = type.freeBullets.first;
  if (b == nullptr) return;
  bulletListRemove<&Bullet::link>(type.freeBullets, b);
  bulletListAppend<&Bullet::link>(live_[ownerSlot(type.owner)], b);
  b->inGroups = false;
  b->victimGroup = b->erosionGroup = nullptr;
  // Motions without collision join no groups and keep inGroups false.
  if ((motion.flags & kBulletMotionNoCollision) == 0) {
    if (motion.victimGroup != nullptr) {
      b->victimGroup = motion.victimGroup;
      bulletListAppend<&Bullet::victimLink>(motion.victimGroup->bullets, b);
    }
    if (motion.erosionGroup != nullptr) {
      b->erosionGroup = motion.erosionGroup;
      bulletListAppend<&Bullet::erosionLink>(motion.erosionGroup->bullets, b);
      // An eroding bullet starts with the motion's erosion cost as its durability.
      b->durability = motion.notification.erosionCost;
    }
    b->inGroups = b->victimGroup != nullptr || b->erosionGroup != nullptr;
  }
  // Any mode other than bound or relative is treated as world.
  int32_t mode = kBulletRequestWorld;
  if (r.mode == kBulletRequestBound) {
    mode = kBulletRequestBound;
  } else if (r.mode == kBulletRequestRelative) {
    mode = kBulletRequestRelative;
  }
  b->start(mode, r);
  // A new bullet is stepped once in the frame it starts in. If it ends at once, it goes straight
  // back to the free list.
  if (!b->update()) release(*b);
}

const std::vector<Bullet*>& BulletManager::liveOrder(int32_t slot) {
  // The order array is rebuilt only when the list has changed since it was last built.
  return bulletListOrder<&Bullet::link>(live_[slot]);
}

void BulletManager::checkStageBox(const FixedBox& stageBox) {
  const BulletBox box = {stageBox.min.x, stageBox.min.y, stageBox.min.z,
                         stageBox.max.x, stageBox.max.y, stageBox.max.z};
  for (int32_t owner : kOwners) {
    for (Bullet* b : liveOrder(owner)) {
      if (!b->active || (b->motion->flags & kBulletMotionLeaveStage) != 0 || b->state != kBulletNormal)
        continue;
      const bool hasSpheres = b->spheres.count > 0;
      const FixedVec3 centre = hasSpheres ? b->spheres.centre : b->position;
      // A bullet with spheres is tested by its sphere centre and radius; otherwise its position is
      // tested with radius 0. Only an event bit is set here.
      if (bulletOutsideBox(centre, hasSpheres ? b->spheres.radius : 0, box)) b->events |= kBulletEventOut;
    }
  }
}

void BulletManager::hitPlayer(Player& player) {
  // A player with a hurt radius of 0 cannot be hit; only the other owner's bullets are tested.
  if (player.hurtSpheres.radius == 0) return;
  for (int32_t owner : kOwners) {
    if (owner == player.id) continue;
    for (Bullet* b : liveOrder(owner)) {
      if (!b->active || (b->motion->flags & (kBulletMotionNoCollision | kBulletMotionNoPlayerHit)) != 0)
        continue;
      if (b->spheres.radius == 0 || !b->spheres.overlaps(player.hurtSpheres)) continue;
      // Only a bullet in its normal state gets the hit event, but the notification is applied for
      // every active overlapping bullet, whatever its state.
      if (b->state == kBulletNormal) b->events |= kBulletEventHit;
      Player::applyNotify(player, b->notifyList(), b->displacement);
    }
  }
}

namespace {

// Bounding spheres clearly apart on one axis: the exact test (SphereSet::overlaps) would say no.
bool clearlyApart(const FixedVec3& ac, int32_t ar, const SphereSet& b) {
  const int64_t sum = int64_t{ar} + b.radius;
  const int64_t r = sum < 0 ? -sum : sum;
  // The sum is taken in 64 bits so it cannot overflow. Example: radii 1024 and 1024 give r = 2048
  // and reach = 2048 + 8 + 16 = 2072, so centres 3000 apart on any axis are apart.
  const int64_t reach = r + (r >> 8) + 16;
  const int64_t d[3] = {int64_t{ac.x} - b.centre.x, int64_t{ac.y} - b.centre.y, int64_t{ac.z} - b.centre.z};
  for (int64_t v : d) {
    if (v > reach || -v > reach) return true;
  }
  return false;
}

// A bullet's share of the reach clearlyApart allows on an axis: for any two radii a and b,
// extent(a) + extent(b) is at least |a + b| + (|a + b| >> 8) + 16, so spans on x that do not meet
// are clearly apart.
int64_t extent(int32_t radius) {
  const int64_t r = radius < 0 ? -int64_t{radius} : int64_t{radius};
  // Example: radius 1024 gives 1024 + 4 + 9 = 1037, and two such extents add up to 2074, which is
  // at least the 2072 reach of clearlyApart.
  return r + (r >> 8) + 9;
}

}  // namespace

void BulletManager::erode() {
  if (engine_ == nullptr) return;
  // Every ordered pair of different players is handled, provided both exist: i's erosion groups
  // against j's victim groups.
  for (int32_t i : kOwners) {
    for (int32_t j : kOwners) {
      if (i == j || engine_->player(i) == nullptr || engine_->player(j) == nullptr) continue;
      for (BulletLevelGroup& e : groups_[i].erosionGroups()) {
        if (e.bullets.count == 0) continue;
        for (BulletLevelGroup& v : groups_[j].victimGroups()) {
          // Victim groups are in ascending level, so the scan can stop at the first level not
          // below the eroding one. Example: erosion level 3 meets victim levels 1 and 2 and stops
          // at 3.
          if (v.level >= e.level) break;
          if (v.bullets.count == 0) continue;
          erodePass(e, v, i, j);
        }
      }
    }
  }
}

void BulletManager::erodePass(BulletLevelGroup& e, BulletLevelGroup& v, int32_t i, int32_t j) {
  // The victims that can be touched with their spans on x, sorted by where the span starts; a pass
  // changes none of what is collected here (erasing only marks a bullet), so the pairs that touch
  // are the same whatever the order they are found in. Each eroding bullet, in list order, then
  // takes its touching victims in list order, as a test of every pair would.
  victims_.clear();
  uint32_t order = 0;
  int64_t widest = 0;
  int64_t first = INT64_MAX;
  int64_t last = INT64_MIN;
  for (Bullet* g : bulletListOrder<&Bullet::victimLink>(v.bullets)) {
    // place counts skipped bullets too, so it keeps each bullet's true list position.
    const uint32_t place = order++;
    if (!g->active || g->spheres.radius == 0) continue;
    const int64_t x = g->spheres.centre.x;
    const int64_t reach = extent(g->spheres.radius);
    victims_.push_back({x - reach, x + reach, place, g});
    // widest is the largest span width, used below to bound how far back a touching span can
    // start.
    widest = std::max(widest, 2 * reach);
    first = std::min(first, x - reach);
    last = std::max(last, x + reach);
  }
  if (victims_.empty()) return;
  // Sorted once an eroding bullet reaches where the victims are: groups on two sides of the stage
  // need no sort at all.
  bool sorted = false;
  // Reserving the victims' capacity keeps touching_ from growing while a pass runs.
  if (touching_.capacity() < victims_.size()) touching_.reserve(victims_.capacity());
  for (Bullet* d : bulletListOrder<&Bullet::erosionLink>(e.bullets)) {
    if (!d->active || d->spheres.radius == 0) continue;
    const int64_t x = d->spheres.centre.x;
    const int64_t reach = extent(d->spheres.radius);
    const int64_t low = x - reach;
    const int64_t high = x + reach;
    // An eroding bullet whose span misses every victim span is skipped without sorting anything.
    if (high < first || low > last) continue;
    if (!sorted) {
      std::sort(victims_.begin(), victims_.end(), [](const Victim& a, const Victim& b) {
        return a.low != b.low ? a.low < b.low : a.order < b.order;
      });
      sorted = true;
    }
    // A victim whose span meets [low, high] starts at most widest before low.
    auto it = std::lower_bound(victims_.begin(), victims_.end(), low - widest,
                               [](const Victim& a, int64_t at) { return a.low < at; });
    touching_.clear();
    for (; it != victims_.end() && it->low <= high; ++it) {
      if (it->high < low) continue;
      Bullet* g = it->bullet;
      if (clearlyApart(g->spheres.centre, g->spheres.radius, d->spheres)) continue;
      if (!g->spheres.overlaps(d->spheres)) continue;
      touching_.push_back({it->low, it->high, it->order, g});
    }
    if (touching_.empty()) continue;
    // Touching victims are put back in list order before being erased.
    std::sort(touching_.begin(), touching_.end(),
              [](const Victim& a, const Victim& b) { return a.order < b.order; });
    for (const Victim& victim : touching_) {
      Bullet* g = victim.bullet;
      g->erase(i, g->scoretipList());
      // bulletWear is given the eroding bullet's durability and the victim's cost. When it returns
      // true, the eroding bullet is erased too, but the loop goes on, so the rest of its touching
      // victims are still erased.
      if (bulletWear(d->durability, g->motion->notification.victimCost)) d->erase(j, d->scoretipList());
    }
  }
}

void BulletManager::draw(const float lightDirection[3], const float colourA[4], const float colourB[4]) {
  // Each bullet drawn as Object::draw draws it; the light, the same for all, is set with the first.
  L3DRenderer* renderer = nullptr;
  for (int32_t owner : kOwners) {
    for (Bullet* b : liveOrder(owner)) {
      L3DObjectInstance* instance = b->drawnInstance();
      if (instance == nullptr) continue;
      // The renderer is fetched only once a bullet has a drawn instance. Without a renderer,
      // nothing is drawn.
      if (renderer == nullptr) {
        renderer = render3dRenderer();
        if (renderer == nullptr) return;
        renderer->SetLightDirection(lightDirection);
      }
      renderer->DrawObjectInstance(*instance, colourA, colourB, 0);
    }
  }
}

uint32_t BulletManager::report(int32_t id) {
  if (id != 0 && id != 1) return 0;
  // A report is computed at most once per player per frame; update clears the flags.
  if (reportComputed_[id]) return reportCount_[id];
  reportComputed_[id] = true;
  reportCount_[id] = 0;
  const Player* player = engine_ != nullptr ? engine_->player(id) : nullptr;
  if (player == nullptr) return 0;
  const FixedVec3& c = player->bodyCentre;
  // The report covers the other player's bullets.
  for (Bullet* b : liveOrder(1 - id)) {
    if (!b->active || (b->motion->flags & kBulletMotionNoCollision) != 0 || b->spheres.radius == 0) continue;
    BulletReportEntry entry;
    // The difference is taken in 64 bits to avoid overflow, then divided by 1024 to turn fixed
    // point into world units.
    const float dx = static_cast<float>(static_cast<int64_t>(b->position.x) - c.x) / 1024.0f;
    const float dy = static_cast<float>(static_cast<int64_t>(b->position.y) - c.y) / 1024.0f;
    const float dz = static_cast<float>(static_cast<int64_t>(b->position.z) - c.z) / 1024.0f;
    entry.squaredDistance = dx * dx + dy * dy + dz * dz;
    // A full report takes a bullet only before an entry farther than it (bulletReportInsert):
    // one that would be turned away needs no more than its distance.
    if (reportCount_[id] >= kBulletReportSize) {
      bool taken = false;
      for (const BulletReportEntry& held : reports_[id])
        taken = taken || held.squaredDistance > entry.squaredDistance;
      if (!taken) continue;
    }
    entry.distance = std::sqrt(entry.squaredDistance);
    entry.position[0] = static_cast<float>(b->position.x) / 1024.0f;
    entry.position[1] = static_cast<float>(b->position.y) / 1024.0f;
    entry.position[2] = static_cast<float>(b->position.z) / 1024.0f;
    // forward is the third row of the bullet's rotation matrix, and speed is the z part of its
    // speed.
    const lmat::Rows m = quatToRows(b->rotation);
    entry.forward[0] = m.r2[0];
    entry.forward[1] = m.r2[1];
    entry.forward[2] = m.r2[2];
    entry.speed = static_cast<float>(b->speed.z) / 1024.0f;
    bulletReportInsert(reports_[id], reportCount_[id], entry);
  }
  return reportCount_[id];
}

// ---- Releasing and removing ----

void BulletManager::release(Bullet& bullet) {
  // The bullet leaves its groups before it moves from the owner's live list back to its type's
  // free list.
  if (bullet.inGroups) bullet.leaveGroups();
  bullet.stopInstanceEffects();
  bulletListRemove<&Bullet::link>(live_[ownerSlot(bullet.type->owner)], &bullet);
  bulletListAppend<&Bullet::link>(bullet.type->freeBullets, &bullet);
}

void BulletManager::clear() {
  for (int32_t owner : kOwners) {
    while (live_[owner].first != nullptr) release(*live_[owner].first);
  }
  clearRequests();
  // Once the requests are gone, resetting pending lets canRequest count the whole free list again.
  for (TypeEntry& e : types_) e.type->pending = 0;
}

void BulletManager::removePlayer(int32_t id) {
  // Every live bullet is released first, so no bullet is in flight when the types and motions are
  // destroyed.
  clear();
  std::vector<MotionEntry> motions;
  for (MotionEntry& m : motions_) {
    if (m.motion->type->owner != id) motions.push_back(std::move(m));
  }
  std::vector<TypeEntry> types;
  for (TypeEntry& t : types_) {
    if (t.type->owner != id) types.push_back(std::move(t));
  }
  // Motions are replaced before types, so every removed motion goes before the type it points at.
  motions_ = std::move(motions);
  types_ = std::move(types);
  motionIndex_.clear();
  typeIndex_.clear();
  // Entries have shifted position, so both handle indices are rebuilt.
  for (size_t i = 0; i < motions_.size(); ++i) motionIndex_[motions_[i].handle] = i;
  for (size_t i = 0; i < types_.size(); ++i) typeIndex_[types_[i].handle] = i;
  if (id == 0 || id == 1) groups_[id].clear();
}

// ---- Generated bullets ----

BulletMotion* BulletManager::Spawner::motionOf(const BulletBind& bind) {
  // The cache is keyed on both the bind's address and its handle, so repeated spawns from one bind
  // skip the handle lookup.
  if (&bind != lastBind_ || bind.motion != lastHandle_) {
    lastBind_ = &bind;
    lastHandle_ = bind.motion;
    lastMotion_ = manager_.findMotion(bind.motion);
  }
  return lastMotion_;
}

bool BulletManager::Spawner::canSpawn(const BulletBind& bind) {
  const BulletMotion* motion = motionOf(bind);
  return motion != nullptr && manager_.canRequest(*motion);
}

bool BulletManager::Spawner::spawn(const BulletBind& bind, const FixedVec3& position,
                                   const float rotation[4]) {
  // Spawned bullets always use world mode, with the spawner's target and lock-on bias and the
  // bind's target offset.
  return manager_.request(motionOf(bind), kBulletRequestWorld, position, rotation, target_, bind.targetOffset,
                          lockonBias_);
}

// ---- The brains' report ----

uint32_t bulletReport(BulletManager& manager, int32_t playerId, BulletReportView out[kBulletReportSize]) {
  // The count is capped at the report size before entries are copied out.
  const uint32_t count = std::min(manager.report(playerId), kBulletReportSize);
  const std::array<BulletReportEntry, kBulletReportSize>& entries = manager.reportEntries(playerId);
  for (uint32_t i = 0; i < count; ++i) {
    const BulletReportEntry& e = entries[i];
    BulletReportView& view = out[i];
    for (int k = 0; k < 3; ++k) {
      view.position[k] = e.position[k];
      view.forward[k] = e.forward[k];
    }
    view.speed = e.speed;
    view.distance = e.distance;
  }
  return count;
}

}  // namespace tv
