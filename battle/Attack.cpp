/*
 * Resolves hits between players. A player registers attack definitions under handles and may make
 * one of them current. Each frame every present attacker is tested against every other present
 * player. When the attack spheres overlap the hurt spheres, the current attack's notify list is
 * applied to the victim, with each parameter change gated by that parameter's conditions. The
 * current attack is then dropped, so one activation lands once, and the victim's damage angle is
 * taken from the attacker-to-victim direction.
 */
#include "battle/Attack.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "battle/BattleEngine.h"
#include "battle/Player.h"

namespace tv {

// Negating both components turns the attacker-to-victim direction into victim-to-attacker. atan2
// gives -pi..pi, and negative results are lifted into 0..2pi. Example: dx 1024, dz 0 gives -pi/2,
// which is lifted to 4.712; times 1024, that rounds to 4825.
bool damageAngle(int32_t dx, int32_t dz, int32_t& out) {
  if (dx == 0 && dz == 0) return false;
  constexpr float kTwoPi = 6.28318530717958647692f;
  float angle = std::atan2(-static_cast<float>(dx) / 1024.0f, -static_cast<float>(dz) / 1024.0f);
  while (angle > kTwoPi) angle -= kTwoPi;
  while (angle < 0.0f) angle += kTwoPi;
  out = roundHalfAway(angle * 1024.0f);
  return true;
}

int32_t Player::addAttackDefine(const NotifyDefine& record) {
  AttackDefine& define = attackDefines.emplace_back();
  NotifyDefine::copy(define.notify, record, false);
  // Handles count up from 1; a wrap past INT32_MAX skips 0 and any handle still defined.
  int32_t handle = nextAttackHandle;
  while (handle == 0 || findAttackDefine(handle) != nullptr) {
    handle = handle == std::numeric_limits<int32_t>::max() ? 1 : handle + 1;
  }
  define.handle = handle;
  // The next search starts just past the handle given out, so handles keep rising until they wrap
  // or the list is cleared.
  nextAttackHandle = handle == std::numeric_limits<int32_t>::max() ? 1 : handle + 1;
  return handle;
}

AttackDefine* Player::findAttackDefine(int32_t handle) {
  if (handle == 0) return nullptr;
  for (AttackDefine& define : attackDefines) {
    if (define.handle == handle) return &define;
  }
  return nullptr;
}

bool Player::setAttackDefine(int32_t handle) {
  AttackDefine* define = findAttackDefine(handle);
  if (define == nullptr) return false;
  currentAttack = define;
  return true;
}

void Player::clearAttackDefine() { currentAttack = nullptr; }

void Player::clearAttackDefines() {
  currentAttack = nullptr;
  attackDefines.clear();
  nextAttackHandle = 1;
}

void Player::resolveAttack(Player& attacker, Player& victim) {
  // Nothing is tested without a current attack, or when either player has no spheres collected
  // (radius 0).
  if (attacker.currentAttack == nullptr || attacker.attackSpheres.radius == 0) return;
  if (victim.hurtSpheres.radius == 0) return;
  if (!attacker.attackSpheres.overlaps(victim.hurtSpheres)) return;
  // The differences are taken in unsigned arithmetic, so positions far apart wrap instead of
  // overflowing signed ints.
  const FixedVec3 direction{static_cast<int32_t>(static_cast<uint32_t>(victim.position.x) -
                                                 static_cast<uint32_t>(attacker.position.x)),
                            static_cast<int32_t>(static_cast<uint32_t>(victim.position.y) -
                                                 static_cast<uint32_t>(attacker.position.y)),
                            static_cast<int32_t>(static_cast<uint32_t>(victim.position.z) -
                                                 static_cast<uint32_t>(attacker.position.z))};
  const NotifyList& list = attacker.currentAttack->notify.notifyPlayers;
  applyNotify(victim, list ? &*list : nullptr, direction);
  // Clearing the current attack means it lands on the first overlapping victim only, and not again
  // on later frames.
  attacker.currentAttack = nullptr;
}

// Attackers are taken in index order. Each pair clears only the attacker's own attack, so two
// players can hit each other in the same frame.
void Player::resolveAttack(Engine& engine) {
  for (uint32_t a = 0; a < Engine::kPlayers; ++a) {
    Player* attacker = engine.players[a];
    if (attacker == nullptr) continue;
    for (uint32_t v = 0; v < Engine::kPlayers; ++v) {
      Player* victim = engine.players[v];
      if (v == a || victim == nullptr) continue;
      resolveAttack(*attacker, *victim);
    }
  }
}

void Player::applyNotify(Player& victim, const std::vector<NotifyEntry>* pairs, const FixedVec3& direction) {
  // The victim counts as damaged even when the list is absent or empty.
  victim.damaged = true;
  if (pairs != nullptr) {
    for (const NotifyEntry& pair : *pairs) {
      // An index of -1 ends the list early; later pairs are ignored.
      if (pair.index == -1) break;
      // An index outside the victim's table names nothing: the pair is skipped.
      Parameter* p = victim.parameter(pair.index);
      if (p == nullptr) continue;
      int64_t sum = 0;
      for (uint32_t k = 0; k < p->conditionCount; ++k) {
        const ParameterCondition& condition = p->conditions[k];
        const Parameter* source = victim.parameter(condition.index);
        const float value = source != nullptr ? static_cast<float>(source->value) : 0.0f;
        // Each condition adds its source parameter's value times the factor, rounded half away
        // from zero; a missing source counts as 0. Example: value 3 with factor 0.5 adds 2.
        sum += roundHalfAway(value * condition.factor);
      }
      // The delta applies only while the sum stays below the limit. With no conditions the sum is
      // 0, so a limit of 0 or less blocks every change.
      if (sum >= p->conditionLimit) continue;
      // Wraps like the 32-bit sum it is, without overflowing signed arithmetic.
      const int32_t next =
          static_cast<int32_t>(static_cast<uint32_t>(p->value) + static_cast<uint32_t>(pair.value));
      p->set(next);  // unclamped when the range is 0
    }
  }
  int32_t angle = 0;
  // When dx and dz are both 0, the victim's own facing becomes the damage angle.
  victim.damageRot = damageAngle(direction.x, direction.z, angle) ? angle : victim.rot;
}

bool Player::setParameterCondition(int32_t index, const std::vector<std::pair<int32_t, float>>& entries,
                                   int32_t limit) {
  Parameter* p = parameter(index);
  if (p == nullptr) return false;
  // The loop copies only as many entries as both the resized condition table and the given list
  // hold. An unknown index returns false and changes nothing.
  p->setConditionCount(static_cast<int32_t>(entries.size()), limit);
  for (uint32_t k = 0; k < p->conditionCount && k < entries.size(); ++k) {
    p->conditions[k].index = entries[k].first;
    p->conditions[k].factor = entries[k].second;
  }
  return true;
}

}  // namespace tv
