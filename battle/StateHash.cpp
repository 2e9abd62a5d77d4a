/*
 * Folds the battle's simulation state into one 64-bit FNV-1a value, in a fixed order, through a
 * single StateHasher that each helper feeds word by word. hashBattleState walks the engine from
 * the frame number and generator through parameters, players, bullets, score tips and cameras, and
 * the player and bullet helpers share addObject and addAnimation. Pointers never go in: each part
 * that may be missing first adds a presence flag, and references go in as handles, ids or list
 * indices. Moving any call changes every hash that follows it.
 */
#include "battle/StateHash.h"

#include <cstring>

#include "app/Controller.h"
#include "battle/BattleEngine.h"
#include "battle/Camera.h"
#include "battle/Parameter.h"
#include "battle/Player.h"
#include "battle/Scoretips.h"
#include "battle/bullet/BulletManager.h"
#include "framework/log/velRandom.h"

namespace tv {

namespace {

// Size of the generator's state ring; read positions wrap modulo this so the words taken below
// stay inside it.
constexpr uint32_t kGeneratorWords = 521;

void addVec(StateHasher& h, const FixedVec3& v) {
  h.add(v.x);
  h.add(v.y);
  h.add(v.z);
}

void addFloats(StateHasher& h, const float* values, int count) {
  for (int i = 0; i < count; ++i) h.add(values[i]);
}

// Row by row, sixteen floats in all.
void addMatrix(StateHasher& h, const LMat& m) {
  for (int row = 0; row < 4; ++row) addFloats(h, m.m[row], 4);
}

// What a generator hands out next: its position in the ring and the next words there. Runs that
// drew a different number of values differ in the position, or, a whole ring apart, in the words.
void addGenerator(StateHasher& h, const VelRandom* random) {
  // A missing generator adds one marker word and nothing else.
  if (random == nullptr) {
    h.add(0xFFFFFFFFu);
    return;
  }
  h.add(random->read);
  h.add(random->firstTap);
  // Four words from the read position on, wrapping: with read 519 they are words 519, 520, 0 and
  // 1.
  for (uint32_t k = 0; k < 4; ++k) h.add(random->state[(random->read + k) % kGeneratorWords]);
}

// The animation's place among its geometry's animations (-1 for none) and its frame.
void addAnimation(StateHasher& h, const Object& object) {
  // The index is found by address in the geometry's own list, so it stays -1 with no animation, no
  // geometry, or an animation not in that list.
  const Animation* current = object.currentAnimation;
  int32_t index = -1;
  if (current != nullptr && current->geometry != nullptr) {
    int32_t i = 0;
    for (const Animation& animation : current->geometry->animations) {
      if (&animation == current) {
        index = i;
        break;
      }
      ++i;
    }
  }
  h.add(index);
  // Frame -1 when there is no animation or it has no instance.
  h.add(current != nullptr && current->instance ? current->instance->eventSet.frame : -1);
}

// The fields players and bullets share as objects.
void addObject(StateHasher& h, const Object& object) {
  addVec(h, object.position);
  addFloats(h, object.rotation, 4);
  addVec(h, object.speed);
  addVec(h, object.targetSpeed);
  addVec(h, object.acceleration);
  for (int32_t b : object.bias) h.add(b);
  addVec(h, object.requestedMove);
  addVec(h, object.actualMove);
  h.add(object.moveFlags);
  h.add(object.moveResult);
  h.add(object.flags);
}

void addPlayer(StateHasher& h, const Player& player) {
  addObject(h, player);
  h.add(player.rot);
  h.add(player.rotTrack);
  addVec(h, player.bodyCentre);
  h.add(player.damaged);
  h.add(player.damageRot);
  // The attack by its handle, 0 when none.
  h.add(player.currentAttack != nullptr ? player.currentAttack->handle : 0);
  h.add(player.parameterCount);
  // Only the first parameterCount values; slots beyond the count do not count.
  for (int32_t k = 0; k < player.parameterCount; ++k) h.add(player.parameters[k].value);
  const Controller* controller = player.controller;
  h.add(controller != nullptr);
  if (controller != nullptr) {
    for (uint32_t b = 0; b < Controller::kButtons; ++b) {
      // One word per button: event shifted up 16, status up 8, intr in the low bits; event 1,
      // status 2, intr 3 give 0x10203.
      h.add((uint32_t{controller->event[b]} << 16) | (uint32_t{controller->status[b]} << 8) |
            controller->intr[b]);
    }
  }
  addAnimation(h, player);
}

// A bullet's lock-on target: a player by id, another object as 2, none as -1.
int32_t targetOf(const Bullet& bullet) {
  const Object* target = bullet.target;
  if (target == nullptr) return -1;
  // dynamic_cast yields null for any non-player object, which then falls through to 2.
  if (const auto* player = dynamic_cast<const Player*>(target)) return player->id;
  return 2;
}

void addBullets(StateHasher& h, const BulletManager& manager) {
  // Owner 0 then owner 1, each list's count before its bullets in link order.
  for (int32_t owner = 0; owner < 2; ++owner) {
    const BulletList& list = manager.live(owner);
    h.add(list.count);
    for (const Bullet* b = list.first; b != nullptr; b = b->link.next) {
      // Type and motion by the manager's handles, 0 when missing.
      h.add(b->type != nullptr ? manager.typeHandle(*b->type) : 0);
      h.add(b->motion != nullptr ? manager.motionHandle(*b->motion) : 0);
      addObject(h, *b);
      h.add(b->mode);
      h.add(b->active);
      h.add(b->state);
      h.add(b->events);
      h.add(b->durability);
      h.add(targetOf(*b));
      const BulletProgram& p = b->program;
      h.add(p.speed);
      h.add(p.targetSpeed);
      h.add(p.acceleration);
      addFloats(h, p.baseRotation, 4);
      h.add(p.frame);
      h.add(p.cursor);
      h.add(p.lockonFlags);
      h.add(p.lockonBias);
      h.add(p.turnLimit);
      h.add(p.finalLimit);
      h.add(p.limitStep);
      addFloats(h, p.recordedDirection, 3);
      addFloats(h, p.frameRotation, 4);
      h.add(p.generator);
      h.add(p.remaining);
      h.add(p.interval);
      h.add(p.countdown);
      h.add(p.setCursor);
      addAnimation(h, *b);
    }
  }
}

void addScoretips(StateHasher& h, const Scoretips& tips) {
  h.add(tips.defineCount);
  for (uint32_t d = 0; d < tips.defineCount; ++d) {
    const ScoretipDefine& define = tips.defines[d];
    for (uint32_t set = 0; set < 2; ++set) {
      h.add(define.active[set]);
      if (define.items[set] == nullptr) continue;
      // Items up to the smaller of the active count and the definition's count; a set without
      // items still adds its active count.
      for (uint32_t i = 0; i < define.active[set] && i < define.count; ++i) {
        const ScoretipItem& item = define.items[set][i];
        addFloats(h, item.position, 3);
        addFloats(h, item.velocity, 3);
        h.add(item.state);
        h.add(item.counter);
      }
    }
  }
}

}  // namespace

// By bit pattern, so 0.0 and -0.0 hash differently.
void StateHasher::add(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  add(bits);
}

uint64_t hashBattleState(const Engine& engine) {
  StateHasher h;
  h.add(engine.frameNumber);
  addGenerator(h, engine.random);
  h.add(engine.taskEnabled);
  h.add(engine.quiescenceOwner);
  h.add(engine.quiescenceCount);
  h.add(engine.quiescenceRequestOwner);
  h.add(engine.quiescenceRequestCount);
  h.add(engine.systemParameterCount);
  for (uint32_t k = 0; k < engine.systemParameterCount; ++k) h.add(engine.systemParameters[k].value);
  // Each player slot adds a presence flag, so an empty slot still shifts the hash.
  for (const Player* player : engine.players) {
    h.add(player != nullptr);
    if (player != nullptr) addPlayer(h, *player);
  }
  h.add(engine.bulletManager != nullptr);
  if (engine.bulletManager != nullptr) addBullets(h, *engine.bulletManager);
  h.add(engine.scoretips != nullptr);
  if (engine.scoretips != nullptr) addScoretips(h, *engine.scoretips);
  // Cameras likewise; only their view and projection matrices go in.
  for (const Camera* camera : engine.cameras) {
    h.add(camera != nullptr);
    if (camera == nullptr) continue;
    addMatrix(h, camera->view);
    addMatrix(h, camera->projection);
  }
  return h.value();
}

}  // namespace tv
