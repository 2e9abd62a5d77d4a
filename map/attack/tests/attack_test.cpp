// Attack records: serials that never become 0, the definition's flags, dynamics that count their
// frames and leave the spatial index, the pooled records' release lists, target noting, the hit
// table's direction from its three sources, and the damage pass of one slot in both modes.
#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <set>
#include <tuple>
#include <vector>

#include "map/bullet/tests/BulletWorld.h"

namespace bullettest {
namespace {

using qm::AttackRecord;

class MapAttackTest : public BulletWorldTest {
 protected:
  // A volume of one sphere moving from `from` to `to` (world units), registered under the mask.
  static void sphereVolume(qm::CollisionVolume& v, const float from[3], const float to[3], float radius) {
    auto* s = static_cast<qm::CollisionSphere*>(velArrayResize(&v.storage, 1));
    for (int i = 0; i < 3; ++i) {
      s->previous[i] = from[i];
      s->current[i] = to[i];
      v.centre[i] = (from[i] + to[i]) / 2;
    }
    s->radius = radius;
    v.spheres = s;
    v.count = 1;
    float span = 0;
    for (int i = 0; i < 3; ++i) span = std::max(span, std::fabs(to[i] - from[i]) / 2);
    v.radius = radius + span + 0.001f;
    v.boxMin = colltest::fx(v.centre[0] - v.radius, v.centre[1] - v.radius, v.centre[2] - v.radius);
    v.boxMax = colltest::fx(v.centre[0] + v.radius, v.centre[1] + v.radius, v.centre[2] + v.radius);
  }
  // An object attack (a dynamic) whose volume is a sphere, in the index under `mask`.
  AttackRecord* attack(qm::AttackDefine& define, FakeObject* owner, uint32_t mask, const float from[3],
                       const float to[3], float radius) {
    AttackRecord* r = manager.addAttack(define, owner != nullptr ? asObject(*owner) : nullptr, mask);
    sphereVolume(r->volume, from, to, radius);
    spatial.insertSpatialElement(r->volume, r->volume.boxMin, r->volume.boxMax);
    return r;
  }
};

TEST_F(MapAttackTest, SerialsSkipZeroAndDefinitionFlagsBecomeRecordFlags) {
  struct Case {
    int32_t start;
    std::vector<int32_t> handedOut;
    int32_t next;
  };
  const Case cases[] = {
      {1, {1, 2}, 3},
      {INT32_MAX, {INT32_MAX, INT32_MIN, INT32_MIN + 1}, INT32_MIN + 2},
      {-2, {-2, -1, 1}, 2},
  };
  for (const Case& c : cases) {
    manager.serial = c.start;
    for (int32_t wanted : c.handedOut) EXPECT_EQ(manager.nextSerial(), wanted);
    EXPECT_EQ(manager.serial, c.next);
  }

  // Flags 2, 4, 8 become 4, 8, 16; flag 1 (the map bit) means nothing to the record. The mask keeps
  // its low 8 bits: a record asking for the bodies' classes only is not indexed.
  qm::AttackDefine define;
  define.flags = 15;
  FakeObject& owner = object();
  AttackRecord* r = manager.addAttack(define, asObject(owner), 0x1000003u);
  EXPECT_EQ(r->flags, AttackRecord::kIndexed | AttackRecord::kEveryContact | AttackRecord::kSwept |
                          AttackRecord::kIgnored);
  EXPECT_EQ(r->volume.link.mask, 3u);
  EXPECT_EQ(owner.refs, 1);
  AttackRecord* bodiesOnly = manager.addAttack(define, nullptr, 0x3000000u);
  EXPECT_EQ(bodiesOnly->flags & AttackRecord::kIndexed, 0u);
  r->release();
  EXPECT_EQ(owner.refs, 0);
  EXPECT_EQ(r->serial, 0);
  EXPECT_EQ(r->definition, nullptr);
}

TEST_F(MapAttackTest, DynamicsCountTheirFramesAndWaitTwoUpdatesBeforeReuse) {
  qm::AttackDefine three;
  three.limit = 3;
  FakeObject& owner = object();
  const float at[3] = {0, 0, 0};
  AttackRecord* r = attack(three, &owner, 1, at, at, 1.0f);
  ASSERT_NE(r->volume.link.cell, nullptr);
  EXPECT_EQ(manager.activeAttacks().count, 1);
  EXPECT_EQ(manager.freeAttacks().count, 63);
  for (int i = 0; i < 3; ++i) {
    r->stepDynamic(nullptr);
    sphereVolume(r->volume, at, at, 1.0f);  // what an instance with an attack group would rebuild
    spatial.insertSpatialElement(r->volume, r->volume.boxMin, r->volume.boxMax);
  }
  EXPECT_EQ(r->frames, 3u);
  r->stepDynamic(nullptr);  // the limit: out of the index, although the object still holds it
  EXPECT_EQ(r->frames, 3u);
  EXPECT_EQ(r->volume.link.cell, nullptr);

  // A noted target stops an unlimited dynamic at its next step.
  qm::AttackDefine unlimited;
  AttackRecord* u = attack(unlimited, &owner, 1, at, at, 1.0f);
  FakeObject& victim = object();
  u->noteTarget(0, *asObject(victim), 1.0f);
  u->stepDynamic(nullptr);
  EXPECT_EQ(u->frames, 0u);
  EXPECT_EQ(u->volume.link.cell, nullptr);

  // An owner that leaves is let go at the next step.
  owner.exited = true;
  u->stepDynamic(nullptr);
  EXPECT_EQ(u->owner, nullptr);

  // Ended: released and handed back, the record is free again two updates later.
  r->release();
  manager.releaseAttack(*r);
  EXPECT_EQ(manager.activeAttacks().count, 1);
  manager.update();
  EXPECT_EQ(manager.freeAttacks().count, 62);
  manager.update();
  EXPECT_EQ(manager.freeAttacks().count, 63);
  // More than 64 at once: the pool makes more.
  for (int i = 0; i < 70; ++i) manager.addAttack(unlimited, nullptr, 0);
  EXPECT_EQ(manager.activeAttacks().count, 71);
  EXPECT_EQ(owner.refs, 0);
}

TEST_F(MapAttackTest, TheGreaterNotedValueWinsAndTheFirstOnATie) {
  struct Case {
    float first, second;
    int winner;
  };
  const Case cases[] = {{1.0f, 2.0f, 1}, {2.0f, 1.0f, 0}, {1.5f, 1.5f, 0}};
  qm::AttackDefine define;
  for (const Case& c : cases) {
    FakeObject& a = object();
    FakeObject& b = object();
    AttackRecord* r = manager.addAttack(define, nullptr, 0);
    r->noteTarget(0, *asObject(a), c.first);
    r->noteTarget(1, *asObject(b), c.second);
    manager.deliverNoted();
    EXPECT_EQ(a.notifies[0].size(), c.winner == 0 ? 1u : 0u);
    EXPECT_EQ(b.notifies[1].size(), c.winner == 1 ? 1u : 0u);
    // A new frame notes afresh.
    manager.update();
    r->noteTarget(0, *asObject(b), 0.5f);
    EXPECT_EQ(r->bestTarget, asObject(b));
    manager.deliverNoted();
  }
}

TEST_F(MapAttackTest, HitTablesCarryTheSerialTheNotifiesAndTheDirection) {
  qm::AttackDefine define;
  define.notifies = eval(u"{damage = 7}");
  FakeObject& owner = object();
  FakeObject& victim = object();
  owner.position = colltest::fx(0, 0, 0);
  struct Case {
    const char* name;
    bool bullet;
    float lastMove[3];
    tv::FixedVec3 victimAt;
    int32_t victimHeading;
    float degrees;
  };
  const Case cases[] = {
      {"bullet's last move", true, {1, 0, 0}, colltest::fx(0, 0, -1), 0, 90.0f},
      {"owner to object", false, {}, colltest::fx(0, 0, -1), 0, 180.0f},
      {"owner above: own heading", false, {}, colltest::fx(0, 3, 0), 1608, 270.02774f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    victim.position = c.victimAt;
    victim.heading = c.victimHeading;
    victim.notifies[0].clear();
    AttackRecord* r = manager.addAttack(define, asObject(owner), 0);
    if (c.bullet) {
      r->flags |= AttackRecord::kBullet;
      for (int i = 0; i < 3; ++i) r->lastMove[i] = c.lastMove[i];
    }
    r->deliverHit(*asObject(victim), 0);
    ASSERT_EQ(victim.notifies[0].size(), 1u);
    const ScriptObject& table = victim.notifies[0][0];
    EXPECT_EQ(table.getInt(u"marker"), r->serial);
    EXPECT_EQ(table.get(u"notifies").getInt(u"damage"), 7);
    EXPECT_NEAR(table.getFloat(u"rotXZ", -1.0f), c.degrees, 1e-3f);
  }
  // Without an owner nor a move the object's own heading decides; heading 0 reads 0.
  EXPECT_EQ(AttackRecord::hitDirection(std::array<float, 3>{0, 5, 0}.data(), 0), 0.0f);
}

TEST_F(MapAttackTest, TheSlotPassDeliversNewContactsOnceAndNotesTheNearestOtherwise) {
  FakeObject& victim = object();
  qm::CollisionVolume slot;
  const float origin[3] = {0, 0, 0};
  sphereVolume(slot, origin, origin, 1.0f);

  // Every contact (definition flag 2): one notify per new contact; the same attack again is no new hit.
  qm::AttackDefine every;
  every.flags = 2;
  const float near[3] = {1.5f, 0, 0};
  AttackRecord* a = attack(every, nullptr, 1, near, near, 1.0f);
  qm::attackSlotPass(manager.spatial(), manager.objects(), *asObject(victim), 0, 1, 0, slot);
  qm::attackSlotPass(manager.spatial(), manager.objects(), *asObject(victim), 0, 1, 0, slot);
  EXPECT_EQ(victim.notifies[0].size(), 1u);
  // Another mask finds nothing; an ignored attack (flag 8) is skipped.
  qm::attackSlotPass(manager.spatial(), manager.objects(), *asObject(victim), 1, 2, 0, slot);
  EXPECT_TRUE(victim.notifies[1].empty());
  a->flags |= AttackRecord::kIgnored;
  victim.seen[1].clear();
  qm::attackSlotPass(manager.spatial(), manager.objects(), *asObject(victim), 1, 1, 1, slot);
  EXPECT_TRUE(victim.notifies[1].empty());
  a->release();

  // Nearest mode: the attack notes its closest slot; the hit comes with the end of the pass.
  qm::AttackDefine nearest;
  AttackRecord* n = attack(nearest, nullptr, 4, near, near, 1.0f);
  FakeObject& other = object();
  qm::CollisionVolume closer;
  const float beside[3] = {2.0f, 0, 0};
  sphereVolume(closer, beside, beside, 1.0f);
  qm::attackSlotPass(manager.spatial(), manager.objects(), *asObject(victim), 0, 4, 0, slot);
  qm::attackSlotPass(manager.spatial(), manager.objects(), *asObject(other), 1, 4, 0, closer);
  // Each pass notes its smallest squared distance (2.25 and 0.25); between notes the greater value
  // stays, as for every noted target.
  EXPECT_EQ(n->bestTarget, asObject(victim));
  manager.deliverNoted();
  EXPECT_EQ(victim.notifies[0].size(), 2u);
  EXPECT_TRUE(other.notifies[1].empty());

  // Swept: a sphere passing through the slot within the frame touches it; one that stops short does not.
  qm::AttackDefine swept;
  swept.flags = 2 | 4;
  const float from[3] = {-5, 0, 0}, to[3] = {5, 0, 0}, shortOf[3] = {-3, 0, 0};
  victim.notifies[0].clear();
  victim.seen[0].clear();
  attack(swept, nullptr, 8, from, to, 0.5f);
  attack(swept, nullptr, 8, from, shortOf, 0.5f);
  qm::attackSlotPass(manager.spatial(), manager.objects(), *asObject(victim), 0, 8, 0, slot);
  EXPECT_EQ(victim.notifies[0].size(), 1u);
}

// A random field of moving slots and swept attacks around the middle of the index, where volumes lie
// across the midlines of its cells (in the root and near it) as often as inside the finest cells.
// Every contact: the pass delivers exactly the pairs that the test of every slot against every
// attack finds. Nearest: the same notes and deliveries as over an index of one cell, where every
// query returns every attack.
TEST_F(MapAttackTest, OnARandomFieldThePassFindsThePairsThatTheAllPairsTestFinds) {
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  auto point = [&](float* p, float spread) {
    for (int i = 0; i < 3; ++i) p[i] = (next() - 0.5f) * spread;
  };
  constexpr int kObjects = 40, kAttacks = 300;
  std::deque<qm::CollisionVolume> slots;
  std::vector<FakeObject*> victims;
  for (int i = 0; i < kObjects; ++i) {
    victims.push_back(&object());
    for (int s = 0; s < 2; ++s) {
      float at[3], move[3];
      point(at, 24.0f);
      point(move, 1.0f);
      const float from[3] = {at[0] - move[0], at[1] - move[1], at[2] - move[2]};
      sphereVolume(slots.emplace_back(), from, at, 0.5f + next());
    }
  }
  struct Shot {
    float from[3], to[3], radius;
  };
  std::vector<Shot> shots(kAttacks);
  for (Shot& shot : shots) {
    point(shot.to, 24.0f);
    point(shot.from, 6.0f);
    for (int i = 0; i < 3; ++i) shot.from[i] += shot.to[i];
    shot.radius = 0.25f + next();
  }
  auto pass = [&] {
    for (int i = 0; i < kObjects; ++i)
      for (int s = 0; s < 2; ++s)
        qm::attackSlotPass(manager.spatial(), manager.objects(), *asObject(*victims[size_t(i)]), s, 1, 0,
                           slots[size_t(i * 2 + s)]);
    manager.deliverNoted();
  };

  // Every contact, swept.
  qm::AttackDefine every;
  every.flags = 2 | 4;
  std::vector<AttackRecord*> records;
  for (const Shot& shot : shots)
    records.push_back(attack(every, nullptr, 1, shot.from, shot.to, shot.radius));
  pass();
  std::set<std::tuple<int, int, int32_t>> found, expected;
  for (int i = 0; i < kObjects; ++i)
    for (int s = 0; s < 2; ++s)
      for (const ScriptObject& table : victims[size_t(i)]->notifies[s])
        found.insert({i, s, table.getInt(u"marker")});
  for (int i = 0; i < kObjects; ++i)
    for (int s = 0; s < 2; ++s)
      for (const AttackRecord* r : records) {
        // As the pass tests a pair: the bounding spheres first, then the swept spheres.
        const qm::CollisionVolume& slot = slots[size_t(i * 2 + s)];
        float d = 0;
        for (int k = 0; k < 3; ++k)
          d += (r->volume.centre[k] - slot.centre[k]) * (r->volume.centre[k] - slot.centre[k]);
        const float reach = r->volume.radius + slot.radius;
        float t;
        if (d <= reach * reach && qm::sweptSphereHit(r->volume.spheres[0], slot.spheres[0], t))
          expected.insert({i, s, r->serial});
      }
  EXPECT_GT(expected.size(), 50u);
  EXPECT_TRUE(found == expected) << found.size() << " pairs found, " << expected.size() << " expected";
  for (AttackRecord* r : records) {
    manager.releaseAttack(*r);
    r->release();
  }
  records.clear();

  // Nearest: each attack's closest slot, over the tree and over one cell.
  qm::AttackDefine nearest;
  nearest.flags = 4;
  std::vector<std::vector<int32_t>> deliveries[2];
  for (uint32_t levels : {6u, 0u}) {
    spatial.setupSpatialIndex(colltest::fx(-64, -64, -64), colltest::fx(64, 64, 64), qm::kSpatialQuadtree,
                              levels);
    for (FakeObject* v : victims)
      for (int s = 0; s < 2; ++s) {
        v->notifies[s].clear();
        v->seen[s].clear();
      }
    for (const Shot& shot : shots)
      records.push_back(attack(nearest, nullptr, 1, shot.from, shot.to, shot.radius));
    pass();
    std::vector<std::vector<int32_t>>& out = deliveries[levels == 0 ? 1 : 0];
    for (FakeObject* v : victims)
      for (int s = 0; s < 2; ++s) {
        std::vector<int32_t>& markers = out.emplace_back();
        // Markers as the attack's place in the field: serials differ between the two runs. Sorted:
        // two attacks that one slot notes first are noted in the order its query returns them.
        for (const ScriptObject& table : v->notifies[s]) {
          const int32_t marker = table.getInt(u"marker");
          for (size_t k = 0; k < records.size(); ++k)
            if (records[k]->serial == marker) markers.push_back(static_cast<int32_t>(k));
        }
        std::sort(markers.begin(), markers.end());
      }
    for (AttackRecord* r : records) {
      manager.releaseAttack(*r);
      r->release();
    }
    records.clear();
  }
  size_t delivered = 0;
  for (const std::vector<int32_t>& markers : deliveries[0]) delivered += markers.size();
  EXPECT_GT(delivered, 30u);
  EXPECT_EQ(deliveries[0], deliveries[1]);
}

TEST(MapAttackSweptTest, ContactTimesAgainstClosedForms) {
  struct Case {
    float a0, a1, ra, b0, rb;  // along x; b stands still
    bool hit;
    float t;
  };
  const Case cases[] = {
      {-5, 5, 0.5f, 0, 0.5f, true, 0.4f},     // meets at -1: 4 of 10
      {-0.5f, 5, 0.5f, 0, 0.5f, true, 0.0f},  // overlapping at the start
      {-5, -3, 0.5f, 0, 0.5f, false, 0},      // stops short
      {-5, -5, 0.5f, 0, 0.5f, false, 0},      // no relative motion
      {5, 10, 0.5f, 0, 0.5f, false, 0},       // moving away
  };
  for (const Case& c : cases) {
    const qm::CollisionSphere a{{c.a0, 0, 0}, {c.a1, 0, 0}, c.ra};
    const qm::CollisionSphere b{{c.b0, 0, 0}, {c.b0, 0, 0}, c.rb};
    float t = -1;
    EXPECT_EQ(qm::sweptSphereHit(a, b, t), c.hit) << c.a0 << " " << c.a1;
    if (c.hit) {
      EXPECT_NEAR(t, c.t, 1e-6f);
    }
  }
}

}  // namespace
}  // namespace bullettest
