/*
 * A bullet's life in the battle: start places it by request mode, and update runs each frame
 * through events, timeout, program, motion, the move, spheres and generation, returning false
 * after unlinking once the bullet ends. enterState resets the program and picks the state's
 * animation; entering a state without one ends the bullet. Bound bullets follow their owner
 * through relativePosition and the owner's rot track, free ones fly along program.speed on their
 * base rotation. erase and leaveGroups handle removal, and the notification lists prefer the
 * motion's over the type's.
 */
#include "battle/bullet/Bullet.h"

#include <algorithm>
#include <typeinfo>

#include "battle/BattleEngine.h"
#include "battle/Scoretips.h"
#include "battle/Stage.h"
#include "battle/bullet/BulletManager.h"

namespace tv {

namespace {

// Collision type of the spheres collectSpheres gathers for the bullet.
constexpr uint32_t kCollisionTypeAttack = 4;

void copyQuat(float to[4], const float from[4]) {
  for (int i = 0; i < 4; ++i) to[i] = from[i];
}

// The target as a player, or null. A player's own class is told apart by its type alone; only other
// objects take the full cast.
const Player* asPlayer(const Object* target) {
  // An exact Player type skips dynamic_cast; subclasses of Player still take the cast.
  if (typeid(*target) == typeid(Player)) return static_cast<const Player*>(target);
  return dynamic_cast<const Player*>(target);
}

}  // namespace

Bullet::~Bullet() {
  // The object part is destroyed first; shrink_to_fit then gives back the spheres' storage.
  Object::destroy();
  spheres.spheres.clear();
  spheres.spheres.shrink_to_fit();
}

Player* Bullet::ownerPlayer() const {
  // The owner is looked up anew each time from type->owner, so a player that has left yields null.
  if (engine == nullptr || type == nullptr) return nullptr;
  return engine->player(type->owner);
}

void Bullet::start(int32_t requestMode, const BulletRequest& r) {
  motion = r.motion;
  Player* p = ownerPlayer();
  bool orphan = false;
  // Bound and relative requests need the owner; without one the bullet is started in world mode.
  if ((requestMode == kBulletRequestBound || requestMode == kBulletRequestRelative) && p == nullptr) {
    // Nothing to follow or to be placed by: the bullet ends as erased in its first update.
    orphan = true;
    requestMode = kBulletRequestWorld;
  }
  if (requestMode == kBulletRequestBound) {
    // The owner's id as mode marks a bound bullet; its position is kept relative to the owner, and
    // its rotation is the track times the base rotation.
    mode = p->id;
    relativePosition = r.position;
    copyQuat(program.baseRotation, r.rotation);
    float track[4];
    bulletTrackRotation(p->rotTrack, track);
    position = bulletPlace(p->position, track, relativePosition);
    quatMultiply(rotation, track, program.baseRotation);
    moveFlags = kMoveWorldAxes;
  } else if (requestMode == kBulletRequestRelative) {
    // A relative bullet is placed from the owner once, then flies free: its base rotation already
    // holds the owner's rotation.
    mode = kBulletFree;
    position = bulletPlace(p->position, p->rotation, r.position);
    quatMultiply(program.baseRotation, p->rotation, r.rotation);
    copyQuat(rotation, program.baseRotation);
    moveFlags = 0;
  } else {
    mode = kBulletFree;
    position = r.position;
    copyQuat(program.baseRotation, r.rotation);
    copyQuat(rotation, r.rotation);
    moveFlags = 0;
  }
  speed = targetSpeed = acceleration = FixedVec3{};
  bias[0] = bias[1] = bias[2] = kFixedOne;
  target = r.target;
  // Fixed point to float by 1024: an offset of 2048 becomes 2.0.
  targetOffset[0] = static_cast<float>(r.targetOffset.x) / 1024.0f;
  targetOffset[1] = static_cast<float>(r.targetOffset.y) / 1024.0f;
  targetOffset[2] = static_cast<float>(r.targetOffset.z) / 1024.0f;
  program.lockonBias = r.lockonBias;
  displacement = FixedVec3{};
  active = true;
  // An orphan carries the erased event, so its first update sends it to the erase state.
  events = orphan ? kBulletEventErased : 0;
  (void)enterState(kBulletNormal);
  // Linked only once; a restart keeps the existing link.
  if ((flags & kObjectLinked) == 0) {
    flags |= kObjectLinked;
    self = this;
  }
}

bool Bullet::enterState(int32_t s) {
  bulletResetProgram(program);
  state = s;
  // A state outside the range has no animation and fails.
  Animation* animation = s >= 0 && s < kBulletStates ? stateAnimations[s] : nullptr;
  if (animation == nullptr) return false;
  setAnimation(animation);
  return true;
}

bool Bullet::update() {
  // 1. Events of the last frame.
  if (events != 0) {
    int32_t next = -1;
    // Hit outranks out, which outranks erased: hit and out together go to the hit state.
    if ((events & kBulletEventHit) != 0) {
      next = kBulletHit;
    } else if ((events & kBulletEventOut) != 0) {
      next = kBulletFadeout;
    } else if ((events & kBulletEventErased) != 0) {
      next = kBulletErase;
    }
    // A needed state without animation ends the bullet now; other event bits only deactivate it
    // and clear the events.
    if (next >= 0 && !enterState(next)) {
      unlink();
      return false;
    }
    active = false;
    events = 0;
    leaveGroups();
  }
  // 2. Timeout.
  if (state == kBulletNormal && motion->timeout != 0 && program.frame >= motion->timeout) {
    if (!enterState(kBulletFadeout)) {
      unlink();
      return false;
    }
    active = false;
    leaveGroups();
  }
  // 3. The program, or the end of the state's animation.
  if (state == kBulletNormal) {
    runCommands();
  } else if (program.frame > stateAnimations[state]->lastFrame()) {
    unlink();
    return false;
  }
  // 4. Motion.
  const FixedVec3 before = position;
  Player* owner = mode == kBulletFree ? nullptr : ownerPlayer();
  // A bound bullet whose owner is gone turns free and is marked erased for the next update.
  if (mode != kBulletFree && owner == nullptr) {
    // The player it followed is gone: it flies on freely this frame and is erased.
    mode = kBulletFree;
    events |= kBulletEventErased;
    moveFlags = 0;
    speed = targetSpeed = acceleration = FixedVec3{};
  }
  if (mode == kBulletFree) {
    // Free flight is along the bullet's own z axis at the program's speed.
    speed.z = targetSpeed.z = program.speed;
    acceleration.z = 0;
    bias[2] = kFixedOne;
    copyQuat(rotation, program.baseRotation);
  } else {
    // The relative point advances along the base rotation, then the move is set to reach its new
    // world place, with wrapping differences.
    bulletAdvanceRelative(relativePosition, program.baseRotation, program.speed);
    float track[4];
    bulletTrackRotation(owner->rotTrack, track);
    const FixedVec3 world = bulletPlace(owner->position, track, relativePosition);
    float turned[4];
    quatMultiply(turned, track, program.baseRotation);
    setMove(wrapSub(world.x, position.x), wrapSub(world.y, position.y), wrapSub(world.z, position.z));
    copyQuat(rotation, turned);
  }
  // 5, 6, 7. The move, cut by the bullet box while a collision generator waits for it.
  computeMove();
  // The move is cut by the stage's bullet box only while a collision generator waits and a stage
  // exists.
  if (program.generator == kBulletCommandGenColl && engine != nullptr && engine->stage != nullptr) {
    const FixedBox& b = engine->stage->bulletBox;
    const BulletBox box = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
    bulletCutMove(position, actualMove, box);
  }
  applyMove();
  // 8 to 11.
  displacement =
      FixedVec3{wrapSub(position.x, before.x), wrapSub(position.y, before.y), wrapSub(position.z, before.z)};
  bulletApproachSpeed(program);
  collectSpheres(spheres, currentGeometry, kCollisionTypeAttack, position);
  // The frame is counted after the move, so the timeout test of the next update sees this one.
  ++program.frame;
  // 12. Generation.
  if (state == kBulletNormal && !generate()) {
    unlink();
    return false;
  }
  return true;
}

void Bullet::runCommands() {
  BulletLockonAim aim;
  // Aims only at a target still linked: a player at its body centre, any other object at its
  // position.
  if (target != nullptr && (target->flags & kObjectLinked) != 0) {
    aim.present = true;
    const Player* player = target->kind == 0 ? asPlayer(target) : nullptr;
    aim.point = player != nullptr ? player->bodyCentre : target->position;
    aim.offset[0] = targetOffset[0];
    aim.offset[1] = targetOffset[1];
    aim.offset[2] = targetOffset[2];
  }
  bulletRunCommands(program, *motion, position, aim, engine->random);
}

bool Bullet::generate() {
  // Most frames of a generator only count down: they need no spawner.
  if (bulletGenerateIdle(program)) return true;
  // The spawner hands the bullet's target and lock-on bias to what it spawns.
  BulletManager::Spawner spawner(*manager, target, program.lockonBias);
  return bulletGenerate(program, position, rotation, moveResult, manager->patternRotations(), engine->random,
                        spawner);
}

void Bullet::erase(int32_t k, const std::vector<NotifyEntry>* scoretips) {
  // Only bullets in the normal state can be erased.
  if (state != kBulletNormal) return;
  events |= kBulletEventErased;
  if (scoretips == nullptr || engine == nullptr || engine->scoretips == nullptr) return;
  Scoretips& tips = *engine->scoretips;
  for (const NotifyEntry& entry : *scoretips) {
    // Index -1 ends the list; other indices outside the definitions are skipped.
    if (entry.index == -1) break;
    if (entry.index < 0 || static_cast<uint32_t>(entry.index) >= tips.defineCount) continue;
    // Spawns beyond the definition's items change nothing: stop there rather than loop through a
    // count of billions.
    const int64_t n = std::min<int64_t>(entry.value, tips.defines[entry.index].count);
    for (int64_t i = 0; i < n; ++i) tips.spawn(entry.index, k, position);
  }
}

void Bullet::leaveGroups() {
  // The flag makes a second call do nothing.
  if (!inGroups) return;
  inGroups = false;
  if (victimGroup != nullptr) bulletListRemove<&Bullet::victimLink>(victimGroup->bullets, this);
  if (erosionGroup != nullptr) bulletListRemove<&Bullet::erosionLink>(erosionGroup->bullets, this);
  victimGroup = erosionGroup = nullptr;
}

const std::vector<NotifyEntry>* Bullet::scoretipList() const {
  // The motion's list wins over the type's; null when neither has one.
  if (motion != nullptr && motion->notification.eraseScoretips) return &*motion->notification.eraseScoretips;
  if (type != nullptr && type->notification.eraseScoretips) return &*type->notification.eraseScoretips;
  return nullptr;
}

const std::vector<NotifyEntry>* Bullet::notifyList() const {
  if (motion != nullptr && motion->notification.notifyPlayers) return &*motion->notification.notifyPlayers;
  if (type != nullptr && type->notification.notifyPlayers) return &*type->notification.notifyPlayers;
  return nullptr;
}

}  // namespace tv
