// One bullet of the battle engine: a battle object (kind 1) made with its type and reused for the
// whole battle. The bullet manager serves a request by taking a free bullet of the type, starting it
// (in world coordinates, relative to its owner, or bound to its owner and following it) and updating
// it once; from then on it is updated every frame until its update asks to be released.
//
// A bullet runs its motion's program in the normal state; a hit, leaving the stage's bullet box,
// erasure or the motion's timeout move it to the hit, fadeout or erase state, where it plays that
// animation once and ends. Every random value is drawn from the engine's one generator in a fixed
// order.
#pragma once

#include <cstdint>
#include <vector>

#include "battle/NotifyDefine.h"
#include "battle/Player.h"
#include "battle/bullet/BulletBehaviour.h"
#include "battle/bullet/BulletDefine.h"
#include "render3d/core/TvMath.h"

namespace tv {

class BulletManager;

// Request modes: world coordinates, relative to the owner (then flying freely), bound to the owner.
inline constexpr int32_t kBulletRequestWorld = 0;
inline constexpr int32_t kBulletRequestRelative = 1;
inline constexpr int32_t kBulletRequestBound = 2;

// A bullet's mode: 0 or 1 bound to that player, kBulletFree flying freely.
inline constexpr int32_t kBulletFree = 2;

// Bullet states.
inline constexpr int32_t kBulletNormal = 0;
inline constexpr int32_t kBulletFadeout = 1;
inline constexpr int32_t kBulletHit = 2;
inline constexpr int32_t kBulletErase = 3;
inline constexpr int32_t kBulletStates = 4;

// Event bits, consumed by the next update.
inline constexpr uint32_t kBulletEventHit = 1;
inline constexpr uint32_t kBulletEventOut = 2;
inline constexpr uint32_t kBulletEventErased = 4;

// One queued bullet.
struct BulletRequest {
  BulletRequest* next = nullptr;  // queue link
  BulletMotion* motion = nullptr;
  int32_t mode = kBulletRequestWorld;
  FixedVec3 position;
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  Object* target = nullptr;  // the lock-on target, or null
  FixedVec3 targetOffset;
  float lockonBias = 1.0f;
};

struct BulletLink {
  Bullet* prev = nullptr;
  Bullet* next = nullptr;
};

class Bullet : public Object {
 public:
  Bullet() = default;
  ~Bullet() override;

  // Places the bullet for a request (mode: kBulletRequestWorld, kBulletRequestRelative or
  // kBulletRequestBound to its type's owner) and enters the normal state. A bullet whose owner is
  // not in the battle starts where the request says, in world coordinates, and is erased.
  void start(int32_t mode, const BulletRequest& request);
  // Starts state s over: no speed, no program; its animation from the first frame. False when the
  // model has no animation for the state.
  bool enterState(int32_t s);
  // One frame; false asks the manager to release the bullet.
  bool update();

  // Erasure by player k's bullets: in the normal state, the erased event and the score tips of the
  // list, spawned for player k at the bullet's position.
  void erase(int32_t k, const std::vector<NotifyEntry>* scoretips);
  // Out of the victim and erosion groups it joined.
  void leaveGroups();

  // What the bullet hands on: its score-tip list and the list a player it hits receives (the
  // motion's, else its type's).
  const std::vector<NotifyEntry>* scoretipList() const;
  const std::vector<NotifyEntry>* notifyList() const;

  BulletLink link;  // its type's free list or its owner's live list
  bool inGroups = false;
  BulletLink victimLink;
  BulletLink erosionLink;
  BulletLevelGroup* victimGroup = nullptr;  // the groups it joined
  BulletLevelGroup* erosionGroup = nullptr;
  int32_t durability = 0;  // 2147483647: unlimited
  Animation* stateAnimations[kBulletStates] = {};
  BulletManager* manager = nullptr;
  BulletType* type = nullptr;
  BulletMotion* motion = nullptr;
  int32_t mode = kBulletFree;
  Object* target = nullptr;
  float targetOffset[3] = {0.0f, 0.0f, 0.0f};  // world units, in the base frame
  FixedVec3 relativePosition;                  // in the owner's track frame (bound bullets)
  FixedVec3 displacement;                      // position change of the last update
  bool active = false;
  uint32_t events = 0;
  int32_t state = kBulletNormal;
  SphereSet spheres;      // collision groups of type 4, rebuilt every update
  BulletProgram program;  // speeds, base rotation, frame, commands, lock-on and generator

 private:
  Player* ownerPlayer() const;
  void runCommands();
  bool generate();
};

// The operations of the three lists a bullet can be in, by its link member.
template <BulletLink Bullet::*L>
void bulletListAppend(BulletList& list, Bullet* bullet) {
  BulletLink& l = bullet->*L;
  l.prev = list.last;
  l.next = nullptr;
  if (list.last != nullptr) {
    (list.last->*L).next = bullet;
  } else {
    list.first = bullet;
  }
  list.last = bullet;
  ++list.count;
  list.orderStale = true;
}

template <BulletLink Bullet::*L>
void bulletListRemove(BulletList& list, Bullet* bullet) {
  BulletLink& l = bullet->*L;
  if (l.prev != nullptr) {
    (l.prev->*L).next = l.next;
  } else {
    list.first = l.next;
  }
  if (l.next != nullptr) {
    (l.next->*L).prev = l.prev;
  } else {
    list.last = l.prev;
  }
  l.prev = l.next = nullptr;
  --list.count;
  list.orderStale = true;
}

// The list's bullets in order, as an array (rebuilt after the list changed; its capacity is kept).
template <BulletLink Bullet::*L>
const std::vector<Bullet*>& bulletListOrder(BulletList& list) {
  if (list.orderStale) {
    list.orderStale = false;
    list.order.clear();
    for (Bullet* b = list.first; b != nullptr; b = (b->*L).next) list.order.push_back(b);
  }
  return list.order;
}

}  // namespace tv
