// Attacks and notifications between two players built by hand: what a notify list does to the
// victim's parameters under their conditions, the damage direction, the attack handles and one
// attack test of the frame.
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "battle/Attack.h"
#include "battle/Parameter.h"
#include "battle/Player.h"

namespace {

using Pairs = std::vector<tv::NotifyEntry>;

// A player with n parameters bounded to [min, max] and starting at value.
void giveParameters(tv::Player& p, int32_t n, int32_t min, int32_t max, int32_t value) {
  p.parameters = new tv::Parameter[n];
  p.parameterCount = n;
  for (int32_t i = 0; i < n; ++i) {
    p.parameters[i].initFromDefine(tv::ParameterDefine{value, min, max, 0});
  }
}

TEST(ApplyNotify, DeltasAreClampedUnlessTheRangeIsZero) {
  tv::Player victim;
  giveParameters(victim, 3, 0, 100, 50);
  victim.parameters[2].define(7, 7, 0);  // range 0: never clamped
  const Pairs pairs{{0, -80}, {1, 30}, {1, 30}, {2, 1000}, {-1, 0}, {0, 5}};
  tv::Player::applyNotify(victim, &pairs, {});
  EXPECT_EQ(victim.parameters[0].value, 0);
  EXPECT_EQ(victim.parameters[1].value, 100);   // 50 + 30 + 30, the second sees the first
  EXPECT_EQ(victim.parameters[2].value, 1050);  // equal bounds leave the old 50 too
  EXPECT_TRUE(victim.damaged);
}

TEST(ApplyNotify, IndexesOutsideTheTableAreSkipped) {
  tv::Player victim;
  giveParameters(victim, 2, -100, 100, 0);
  const Pairs pairs{{2, 5}, {-5, 5}, {1, 5}, {INT32_MAX, 1}, {-1, 0}};
  tv::Player::applyNotify(victim, &pairs, {});
  EXPECT_EQ(victim.parameters[0].value, 0);
  EXPECT_EQ(victim.parameters[1].value, 5);
  // A null list (not given) still marks the hit.
  tv::Player other;
  tv::Player::applyNotify(other, nullptr, {});
  EXPECT_TRUE(other.damaged);
}

TEST(ApplyNotify, ConditionSumGatesTheChange) {
  // value[1] x 0.5 rounded half away from zero must stay below the limit 10.
  struct Case {
    int32_t gate;
    bool applies;
  } cases[] = {{18, true}, {19, false}, {20, false}, {-40, true}, {0, true}};
  for (const Case& c : cases) {
    tv::Player victim;
    giveParameters(victim, 2, -100, 100, 0);
    victim.parameters[1].set(c.gate);
    ASSERT_TRUE(victim.setParameterCondition(0, {{1, 0.5f}}, 10));
    const Pairs pairs{{0, 5}, {-1, 0}};
    tv::Player::applyNotify(victim, &pairs, {});
    EXPECT_EQ(victim.parameters[0].value, c.applies ? 5 : 0) << c.gate;
  }
}

TEST(ApplyNotify, ConditionsSumEachRoundedProductAndIgnoreBadIndexes) {
  tv::Player victim;
  giveParameters(victim, 3, -100, 100, 0);
  victim.parameters[1].set(3);
  victim.parameters[2].set(3);
  // 3 x 0.5 = 1.5 -> 2, twice: 4; an entry naming no parameter adds 0.
  ASSERT_TRUE(victim.setParameterCondition(0, {{1, 0.5f}, {2, 0.5f}, {9, 100.0f}}, 4));
  const Pairs pairs{{0, 5}, {-1, 0}};
  tv::Player::applyNotify(victim, &pairs, {});
  EXPECT_EQ(victim.parameters[0].value, 0);
  ASSERT_TRUE(victim.setParameterCondition(0, {{1, 0.5f}, {2, 0.5f}, {9, 100.0f}}, 5));
  tv::Player::applyNotify(victim, &pairs, {});
  EXPECT_EQ(victim.parameters[0].value, 5);
}

TEST(ApplyNotify, EmptyConditionAlwaysApplies) {
  tv::Player victim;
  giveParameters(victim, 1, -100, 100, 0);
  ASSERT_TRUE(victim.setParameterCondition(0, {}, -50));
  EXPECT_EQ(victim.parameters[0].conditionLimit, 1);
  EXPECT_EQ(victim.parameters[0].conditionCount, 0u);
  const Pairs pairs{{0, 5}, {-1, 0}};
  tv::Player::applyNotify(victim, &pairs, {});
  EXPECT_EQ(victim.parameters[0].value, 5);
  EXPECT_FALSE(victim.setParameterCondition(1, {}, 1));
  EXPECT_FALSE(victim.setParameterCondition(-1, {}, 1));
}

TEST(ApplyNotify, DamageRotPointsTowardsTheSource) {
  struct Case {
    tv::FixedVec3 direction;
    int32_t rot;
  } cases[] = {
      {{0, 0, -1024}, 0},     // hit travelling towards -z: the source lies at +z, angle 0
      {{-1024, 0, 0}, 1608},  // source at +x: pi / 2 x 1024 = 1608.50 -> 1608
      {{0, 0, 1024}, 3217},   // source at -z: pi
      {{1024, 0, 0}, 4825},   // source at -x: 3 pi / 2
      {{0, 5000, 0}, 777},    // straight above: the victim's facing
      {{0, -5000, 0}, 777},   // straight below
  };
  for (const Case& c : cases) {
    tv::Player victim;
    victim.rot = 777;
    tv::Player::applyNotify(victim, nullptr, c.direction);
    EXPECT_EQ(victim.damageRot, c.rot) << c.direction.x << " " << c.direction.y << " " << c.direction.z;
  }
}

TEST(AttackDefine, HandlesAreNonZeroUniqueAndDeepCopies) {
  tv::Player p;
  tv::NotifyDefine record;
  record.notifyPlayers = std::vector<tv::NotifyEntry>{{0, -10}, {-1, 0}};
  const int32_t a = p.addAttackDefine(record);
  record.notifyPlayers->at(0).value = -20;
  const int32_t b = p.addAttackDefine(tv::NotifyDefine{});
  EXPECT_NE(a, 0);
  EXPECT_NE(b, 0);
  EXPECT_NE(a, b);
  ASSERT_NE(p.findAttackDefine(a), nullptr);
  EXPECT_EQ(p.findAttackDefine(a)->notify.notifyPlayers->at(0).value, -10);
  // An absent list is copied as an empty one.
  ASSERT_TRUE(p.findAttackDefine(b)->notify.notifyPlayers.has_value());
  EXPECT_EQ(p.findAttackDefine(b)->notify.notifyPlayers->size(), 1u);
  EXPECT_FALSE(p.setAttackDefine(0));
  EXPECT_FALSE(p.setAttackDefine(a + b + 1));
  EXPECT_EQ(p.currentAttack, nullptr);
  EXPECT_TRUE(p.setAttackDefine(b));
  EXPECT_EQ(p.currentAttack, p.findAttackDefine(b));
  p.clearAttackDefines();
  EXPECT_EQ(p.currentAttack, nullptr);
  EXPECT_EQ(p.findAttackDefine(a), nullptr);
}

class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    giveParameters(victim, 1, 0, 1000, 1000);
    tv::NotifyDefine hit;
    hit.notifyPlayers = std::vector<tv::NotifyEntry>{{0, -100}, {-1, 0}};
    ASSERT_TRUE(attacker.setAttackDefine(attacker.addAttackDefine(hit)));
    attacker.position = {0, 0, 0};
    victim.position = {0, 0, 4096};
    victim.rot = 100;
    place(attacker.attackSpheres, {0, 0, 1024}, 1024);
  }
  static void place(tv::SphereSet& s, tv::FixedVec3 at, int32_t r) {
    s.clear(at);
    s.append({at.x, at.y, at.z, r});
    s.radius = r;
  }

  tv::Player attacker;
  tv::Player victim;
};

TEST_F(ResolveTest, MissKeepsTheAttackAndOneHitClearsIt) {
  place(victim.hurtSpheres, {0, 0, 4096}, 1024);  // 3072 apart, radii 2048: a miss
  tv::Player::resolveAttack(attacker, victim);
  EXPECT_NE(attacker.currentAttack, nullptr);
  EXPECT_FALSE(victim.damaged);
  EXPECT_EQ(victim.parameters[0].value, 1000);

  place(victim.hurtSpheres, {0, 0, 3072}, 1024);  // just touching
  tv::Player::resolveAttack(attacker, victim);
  EXPECT_EQ(attacker.currentAttack, nullptr);
  EXPECT_TRUE(victim.damaged);
  EXPECT_EQ(victim.parameters[0].value, 900);
  EXPECT_EQ(victim.damageRot, 3217);  // came from -z

  victim.damaged = false;
  tv::Player::resolveAttack(attacker, victim);  // no attack current any more
  EXPECT_FALSE(victim.damaged);
  EXPECT_EQ(victim.parameters[0].value, 900);
}

TEST_F(ResolveTest, EmptySetsNeverHit) {
  place(victim.hurtSpheres, {0, 0, 1024}, 1024);
  victim.hurtSpheres.radius = 0;  // the victim shows no hurt spheres
  tv::Player::resolveAttack(attacker, victim);
  EXPECT_FALSE(victim.damaged);
  place(victim.hurtSpheres, {0, 0, 1024}, 1024);
  attacker.attackSpheres.radius = 0;
  tv::Player::resolveAttack(attacker, victim);
  EXPECT_FALSE(victim.damaged);
  EXPECT_NE(attacker.currentAttack, nullptr);
}

}  // namespace

// Half away from zero, with the ends of the 32-bit range and the values that have no integer.
TEST(RoundHalfAway, HalvesGoAwayFromZeroAndOutOfRangeGivesIntMin) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const struct {
    float v;
    int32_t expected;
  } cases[] = {
      {0.0f, 0},
      {-0.0f, 0},
      {0.4999999f, 0},
      {-0.4999999f, 0},
      {0.5f, 1},
      {-0.5f, -1},
      {1.5f, 2},
      {-1.5f, -2},
      {2.5f, 3},
      {-2.5f, -3},
      {1e-40f, 0},
      {-1e-40f, 0},
      {2147483520.0f, 2147483520},  // the largest float below 2^31
      {-2147483648.0f, kMin},       // -2^31 - 0.5 rounds to -2^31 again
      {2147483648.0f, kMin},        // 2^31 has no int32
      {-4294967296.0f, kMin},
      {std::numeric_limits<float>::infinity(), kMin},
      {-std::numeric_limits<float>::infinity(), kMin},
      {std::numeric_limits<float>::quiet_NaN(), kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::roundHalfAway(c.v), c.expected) << c.v;
}
