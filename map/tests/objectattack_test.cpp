// Objects and bullets on one running engine: bullets fired by one object reach another object's damage
// slot through the post pass and its script reads the notify; homing bullets aim at the slot's centre;
// objects attach attacks through the natives; one seed gives one outcome.

#include <algorithm>

#include "map/bullet/BulletManager.h"
#include "map/tests/ObjectFixture.h"

namespace maptest {
namespace {

// The walker's body with a damage slot 0 (one sphere of radius 0.5 at the height given) and, when
// reach is not 0, an attack group: one sphere of radius 0.5 at height 0.5, reach units ahead.
std::string fighterModel(float slotHeight, float reach) {
  modelwriter::Model m = modelwriter::simpleModel();
  m.anims.at(0).name = "default";
  modelwriter::Sphere body;
  body.centre[1] = 0.5f;
  body.radius = 0.5f;
  m.collGroups.at(0).type = 0;
  m.collGroups.at(0).spheres = {body};
  modelwriter::CollGroup slot;
  slot.type = 3;
  modelwriter::Sphere s;
  s.centre[1] = slotHeight;
  s.radius = 0.5f;
  slot.spheres = {s};
  m.collGroups.push_back(slot);
  if (reach != 0.0f) {
    modelwriter::CollGroup attack;
    attack.type = 4;
    modelwriter::Sphere a;
    a.centre[1] = 0.5f;
    a.centre[2] = reach;
    a.radius = 0.5f;
    attack.spheres = {a};
    m.collGroups.push_back(attack);
  }
  return m.masked();
}

// A shot: one attack sphere of radius 0.25 at its origin, with the three state animations.
std::string shotModel() {
  modelwriter::Model m = modelwriter::simpleModel();
  m.collGroups.at(0).type = 4;
  modelwriter::Sphere s;
  s.radius = 0.25f;
  m.collGroups.at(0).spheres = {s};
  modelwriter::Anim normal = m.anims.at(0);
  normal.name = "normal";
  modelwriter::Anim fadeout = normal;
  fadeout.name = "fadeout";
  modelwriter::Anim hit = normal;
  hit.name = "hit";
  m.anims = {normal, fadeout, hit};
  return m.masked();
}

std::u16string u16(int32_t v) {
  const std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

class ObjectAttackTest : public ObjectTest {
 protected:
  void startGame() {
    startMap({{u"object/walker/fighter.dgo", fighterModel(0.5f, 0.75f)},
              {u"object/walker/tall.dgo", fighterModel(3.0f, 0.0f)},
              {u"sys/shot.dgo", shotModel()}});
  }

  ScriptObject eval(const std::u16string& expression) {
    const std::u16string source = u"return (" + expression + u");";
    const SQInteger top = sq_gettop(vm());
    ScriptObject result;
    if (SQ_SUCCEEDED(
            sq_compilebuffer(vm(), source.data(), static_cast<SQInteger>(source.size()), u"t.nut", SQTrue))) {
      sq_pushroottable(vm());
      if (SQ_SUCCEEDED(sq_call(vm(), 1, SQTrue, SQTrue))) result = ScriptObject::fromStackTop(vm());
    }
    sq_settop(vm(), top);
    EXPECT_FALSE(result.getVM() == nullptr) << "did not evaluate";
    return result;
  }
  // Natives called by "main".
  int32_t mainInt(const char16_t* native, const std::u16string& table) {
    return intOf(call(engine->mainContext, u"call", native, eval(table)));
  }
  int32_t shotType(int32_t count) {
    return mainInt(u"bulletDefineType", u"{geometryName = \"shot\", count = " + u16(count) + u"}");
  }
  bool fire(int32_t motion, const std::u16string& table) {
    return call(engine->mainContext, u"call", u"bulletAdd", motion, eval(table))
               .getHandle()
               ._unVal.nInteger != 0;
  }
  void slotMask(Object& o, int32_t slot, int32_t mask, int32_t flag = 0) {
    call(o, u"call", u"objectSetCollDamage", slot,
         eval(u"{mask = " + u16(mask) + u", flag = " + u16(flag) + u"}"));
  }
  const qm::Bullet* firstBullet() const {
    return engine->bullets->live().count > 0 ? engine->bullets->live().first : nullptr;
  }
  // An object made by the manager directly (the scripts of "main" are suspended once the engine has
  // run a frame); its own script has only run its init, so its natives can still be called.
  Object& make(float x, float z, const char16_t* model) {
    qm::ObjectCreateOptions options;
    options.bits = 1;
    options.position = {tv::toFixed(x), 0, tv::toFixed(z)};
    ScriptObject args = ScriptObject::newTable(vm());
    args.set(u"model", ScriptObject::fromString(vm(), model));
    Object* o = engine->objects->create(u"walker", u"walker", options, args);
    EXPECT_NE(o, nullptr);
    return *o;
  }
  // What the object's script read with objectGetDamageNotifies (0) in its last step: the markers.
  std::vector<int32_t> seenByScript(Object& o) {
    std::vector<int32_t> out;
    ScriptObject notifies = global(o, u"damage0");
    for (int32_t i = 0; !notifies.isNull() && i < notifies.getSize(); ++i)
      out.push_back(notifies.getIndex(i).getInt(u"marker"));
    return out;
  }
  std::vector<int32_t> delivered(Object& o, int32_t slot = 0) {
    std::vector<int32_t> out;
    const ScriptObject& notifies = o.slots[slot].notifies;
    for (int32_t i = 0; !notifies.isNull() && i < notifies.getSize(); ++i)
      out.push_back(notifies.getIndex(i).getInt(u"marker"));
    return out;
  }

  // One object shoots a shot flying +z at 0.25 a frame through another's slot 0.
  void shootThrough(int32_t motionFlag, int32_t slotFlag, bool nearest) {
    startGame();
    Object& shooter = object(create(1, 2.0f, 0.0f, 0.5f, u"fighter"));
    Object& target = object(create(1, 2.0f, 0.0f, 3.0f, u"fighter"));
    slotMask(target, 0, 1, slotFlag);
    slotMask(shooter, 0, 2);  // another class: never touched
    call(target, u"call", u"objectSetSystemDamageNotify", 0, ScriptObject::fromString(vm(), u"hurt"));
    const int32_t type = shotType(2);
    const int32_t motion =
        mainInt(u"bulletDefineMotion", u"{type = " + u16(type) + u", flag = " + u16(motionFlag) +
                                           u", notifies = \"shot\", events = [{move = \"0.25\"}]}");
    ASSERT_TRUE(
        fire(motion, u"{owner = " + u16(shooter.baseId) + u", pos = Vec3(0, 0.5, 0), collAttackMask = 1}"));
    int32_t serial = 0;
    std::vector<int32_t> all, read;
    int hitFrame = -1;
    for (int frame = 0; frame < 16; ++frame) {
      engine->update();
      const std::vector<int32_t> script = seenByScript(target);
      read.insert(read.end(), script.begin(), script.end());
      const qm::Bullet* b = firstBullet();
      // The frame after a noted hit the bullet plays "hit" (its record is let go); a passing one flies on.
      if (b != nullptr && hitFrame >= 0 && frame == hitFrame + 1) {
        EXPECT_EQ(b->state, nearest ? qm::Bullet::kHit : qm::Bullet::kNormal);
      }
      if (b != nullptr && b->state == qm::Bullet::kNormal) serial = b->serial;
      const std::vector<int32_t> m = delivered(target);
      if (!m.empty() && hitFrame < 0) {
        hitFrame = frame;
        // The hit table: the bullet's serial, the motion's notifies, the direction it flew (+z: 0).
        ScriptObject notify = target.slots[0].notifies.getIndex(0);
        EXPECT_EQ(stringOf(notify.get(u"notifies")), u"shot");
        EXPECT_NEAR(floatOf(notify.get(u"rotXZ")), 0.0f, 1e-4f);
        ASSERT_EQ(engine->damageNotifies.getType(), OT_ARRAY);
        EXPECT_EQ(engine->damageNotifies.getSize(), 1);
        EXPECT_EQ(stringOf(engine->damageNotifies.getIndex(0)), u"hurt");
      }
      all.insert(all.end(), m.begin(), m.end());
    }
    // One delivery: the nearest hit ends the bullet's attack, the history keeps a passing one to one;
    // the target's script read it in its next step.
    EXPECT_EQ(all, std::vector<int32_t>{serial});
    EXPECT_EQ(read, std::vector<int32_t>{serial});
    EXPECT_GT(hitFrame, 3);
    EXPECT_TRUE(delivered(shooter).empty());
    engine->bullets->removeAll(false);
    EXPECT_EQ(shooter.refCount, 1);
  }
};

TEST_F(ObjectAttackTest, AShotHitsAnotherObjectsSlotInNearestMode) { shootThrough(0, 0, true); }
TEST_F(ObjectAttackTest, AShotHitsAnotherObjectsSlotOnceInEveryContactModeOfTheAttack) {
  shootThrough(2, 0, false);
}
TEST_F(ObjectAttackTest, AShotHitsAnotherObjectsSlotOnceInEveryContactModeOfTheSlot) {
  shootThrough(0, 1, false);
}

TEST_F(ObjectAttackTest, HomingBulletsAimAtTheTargetsSlotCentre) {
  startGame();
  // The tall target's slot sphere stands 3 units up; both shots leave their shooters flat at 0.5,
  // only the first names the target.
  Object& homing = object(create(1, 1.0f, 0.0f, 0.5f, u"fighter"));
  Object& straight = object(create(1, 3.0f, 0.0f, 0.5f, u"fighter"));
  const int32_t tallId = create(1, 2.0f, 0.0f, 3.5f, u"tall");
  Object& tall = object(tallId);
  slotMask(tall, 0, 1);
  const int32_t motion =
      mainInt(u"bulletDefineMotion",
              u"{type = " + u16(shotType(2)) + u", events = [{move = \"0.2\", lockon = \"20 continue\"}]}");
  ASSERT_TRUE(fire(motion, u"{owner = " + u16(homing.baseId) +
                               u", pos = Vec3(0, 0.5, 0), collAttackMask = 1, " + u"target = " + u16(tallId) +
                               u"}"));
  ASSERT_TRUE(
      fire(motion, u"{owner = " + u16(straight.baseId) + u", pos = Vec3(0, 0.5, 0), collAttackMask = 1}"));
  engine->update();
  EXPECT_EQ(tall.slots[0].centre.y, 3 * 1024);
  ASSERT_EQ(engine->bullets->live().count, 2);
  const qm::Bullet* first = engine->bullets->live().first;
  const qm::Bullet* second = static_cast<const qm::Bullet*>(first->next);
  const int32_t homingSerial = first->serial;
  EXPECT_EQ(tall.refCount, 2);  // the homing shot holds its target
  std::vector<int32_t> seen;
  float highest = 0.0f;
  for (int frame = 0; frame < 30; ++frame) {
    engine->update();
    highest = std::max(highest, first->worldPosition[1]);
    EXPECT_FLOAT_EQ(second->worldPosition[1], 0.5f);
    const std::vector<int32_t> m = delivered(tall);
    seen.insert(seen.end(), m.begin(), m.end());
  }
  EXPECT_EQ(seen, std::vector<int32_t>{homingSerial});
  EXPECT_GT(highest, 2.0f);
  // Bullets let go of their target and owners when they end.
  engine->bullets->removeAll(false);
  EXPECT_EQ(tall.refCount, 1);
  EXPECT_EQ(homing.refCount, 1);
}

TEST_F(ObjectAttackTest, AttackDynamicsAreSetAndClearedThroughTheNatives) {
  startGame();
  Object& attacker = object(create(1, 2.0f, 0.0f, 1.0f, u"fighter"));
  Object& victim = object(create(1, 2.0f, 0.0f, 1.75f, u"fighter"));
  Object& self = object(create(1, 1.0f, 0.0f, 1.0f, u"fighter"));
  const int32_t leaverId = create(1, 3.0f, 0.0f, 1.0f, u"fighter");
  Object& leaver = object(leaverId);
  slotMask(victim, 0, 1);
  slotMask(attacker, 0, 2);
  slotMask(self, 0, 4);
  const int32_t dynamic = mainInt(u"bulletDefineDynamic", u"{notifies = \"punch\"}");
  const int32_t everyContact = mainInt(u"bulletDefineDynamic", u"{flag = 2}");
  ASSERT_NE(dynamic, 0);

  call(attacker, u"call", u"objectSetAttackDynamic", dynamic, 0x101);
  ASSERT_NE(attacker.attack, nullptr);
  EXPECT_EQ(attacker.attack->volume.link.mask, 1u);
  EXPECT_EQ(attacker.refCount, 2);  // the creator's and the attack's
  // A mask whose low byte is 0 only removes the attack; a new one has a new serial.
  const int32_t removed = attacker.attack->serial;
  call(attacker, u"call", u"objectSetAttackDynamic", dynamic, 0x100);
  EXPECT_EQ(attacker.attack, nullptr);
  EXPECT_EQ(attacker.refCount, 1);
  call(attacker, u"call", u"objectSetAttackDynamic", dynamic, 1);
  call(attacker, u"call", u"objectClearAttackDynamic");
  EXPECT_EQ(attacker.attack, nullptr);
  EXPECT_EQ(attacker.refCount, 1);
  // A handle naming no dynamic is the binding's error.
  EXPECT_THROW(call(attacker, u"call", u"objectSetAttackDynamic", 987654, 1), LExceptGame);
  call(attacker, u"call", u"objectSetAttackDynamic", dynamic, 1);
  ASSERT_NE(attacker.attack, nullptr);
  const int32_t serial = attacker.attack->serial;
  EXPECT_NE(serial, removed);
  // An own attack hits an own slot of its class (every contact, through the history).
  call(self, u"call", u"objectSetAttackDynamic", everyContact, 4);
  // The leaver's only reference is its attack's.
  call(leaver, u"call", u"objectSetAttackDynamic", everyContact, 8);
  call(engine->mainContext, u"call", u"baseReleaseRef", leaverId);
  EXPECT_EQ(leaver.refCount, 1);

  engine->update();
  EXPECT_EQ(delivered(victim), std::vector<int32_t>{serial});
  {
    ScriptObject notify = victim.slots[0].notifies.getIndex(0);
    EXPECT_EQ(stringOf(notify.get(u"notifies")), u"punch");
    EXPECT_NEAR(floatOf(notify.get(u"rotXZ")), 0.0f, 1e-4f);  // from the attacker to the victim: +z
  }
  ASSERT_NE(self.attack, nullptr);
  EXPECT_EQ(delivered(self), std::vector<int32_t>{self.attack->serial});
  EXPECT_TRUE(delivered(attacker).empty());
  // A nearest-mode attack hits once, then leaves the index; the history keeps the own hit to one.
  for (int i = 0; i < 3; ++i) {
    engine->update();
    EXPECT_TRUE(delivered(victim).empty());
    EXPECT_TRUE(delivered(self).empty());
  }
  EXPECT_EQ(seenByScript(victim), std::vector<int32_t>{});

  // Set again (what the native runs): the victim is hit by the new attack; cleared: nothing more.
  const qm::AttackDynamic* d = engine->bullets->findDynamic(dynamic);
  ASSERT_NE(d, nullptr);
  attacker.setAttackDynamic(*d, 1);
  const int32_t again = attacker.attack->serial;
  engine->update();
  EXPECT_EQ(delivered(victim), std::vector<int32_t>{again});
  engine->update();
  EXPECT_EQ(seenByScript(victim), std::vector<int32_t>{again});
  attacker.setAttackDynamic(*d, 1);
  attacker.removeAttack();
  EXPECT_EQ(attacker.attack, nullptr);
  engine->update();
  EXPECT_TRUE(delivered(victim).empty());

  // An object leaving with its attack is not held by it: it is dead and freed with the next update.
  leaver.requestExitFromScript();
  EXPECT_EQ(leaver.exitState, Object::kDead);
  EXPECT_EQ(leaver.attack, nullptr);
  engine->update();
  EXPECT_EQ(engine->findContext(leaverId), nullptr);
}

// A script gives back only the references scripts took: releases beyond them leave the bullet's own
// reference on its owner, so the owner stays allocated, though it has asked to leave, until the
// bullet lets go of it.
TEST_F(ObjectAttackTest, AScriptCannotReleaseTheReferenceABulletHoldsOnItsOwner) {
  startGame();
  const int32_t id = create(1, 2.0f, 0.0f, 0.5f, u"fighter");
  Object& shooter = object(id);
  const int32_t type = mainInt(u"bulletDefineType", u"{count = 1}");
  const int32_t motion =
      mainInt(u"bulletDefineMotion", u"{type = " + u16(type) + u", events = [{move = \"0.1\"}]}");
  ASSERT_TRUE(fire(motion, u"{owner = " + u16(id) + u"}"));
  // The bullets alone: the shooter's script has not stepped and still takes calls.
  engine->bullets->update();
  ASSERT_NE(firstBullet(), nullptr);
  ASSERT_EQ(firstBullet()->owner, &shooter);
  EXPECT_EQ(shooter.refCount, 2);  // the creator's and the bullet's

  // Two script references (the creation's and one more), four releases.
  call(shooter, u"call", u"baseAddRef", 0);
  EXPECT_EQ(shooter.refCount, 3);
  for (int i = 0; i < 4; ++i) call(shooter, u"call", u"baseReleaseRef", 0);
  EXPECT_EQ(shooter.refCount, 1);
  call(shooter, u"call", u"objectRequestExit");
  EXPECT_EQ(shooter.exitState, Object::kHeld);

  // The bullet lets go of its leaving owner in its next frame; the owner is freed with the update
  // after, and the bullet flies on without it.
  engine->update();
  ASSERT_EQ(engine->findContext(id), &shooter);
  EXPECT_EQ(shooter.exitState, Object::kDead);
  ASSERT_NE(firstBullet(), nullptr);
  EXPECT_EQ(firstBullet()->owner, nullptr);
  engine->update();
  EXPECT_EQ(engine->findContext(id), nullptr);
  EXPECT_NE(firstBullet(), nullptr);
}

TEST_F(ObjectAttackTest, OneSeedGivesOneOutcomeWithObjectsInvolved) {
  startGame();
  // A generator of the shooter sprays shots with random offsets and turns over three targets.
  auto run = [&] {
    engine->resetRuntime(u"field", u"field");
    engine->setRandomSeed(1234);
    Object& shooter = make(2.0f, 0.5f, u"fighter");
    std::vector<Object*> targets;
    for (float x : {1.0f, 2.0f, 3.0f}) {
      Object& t = make(x, 3.0f, u"fighter");
      slotMask(t, 0, 1);
      targets.push_back(&t);
    }
    qm::BulletManager& bullets = *engine->bullets;
    qm::BulletTypeTable table;
    table.geometryName = u"shot";
    table.count = 40;
    const int32_t type = bullets.defineType(table, engine->mainContext.dir)->handle;
    const int32_t child = bullets.defineMotion(
        eval(u"{type = " + u16(type) + u", events = [{move = \"0.25\", rot = \"0 1 0 0 0 1 0 40\"}]}"));
    const int32_t gen =
        bullets.defineMotion(eval(u"{type = " + u16(type) + u", events = [{genSet = \"2 12\", binds = [" +
                                  u16(child) + u", 0, \"0 0 0 1 0.5 0\", \"\", \"\"]}]}"));
    qm::BulletLaunch launch;
    launch.owner = &shooter;
    launch.position[1] = 0.5f;
    launch.attackMask = 1;
    EXPECT_TRUE(bullets.addRequest(*bullets.findMotion(gen), launch));
    std::vector<float> trace;
    for (int frame = 0; frame < 40; ++frame) {
      engine->update();
      for (const qm::Bullet* b = bullets.live().first; b != nullptr;
           b = static_cast<const qm::Bullet*>(b->next))
        trace.insert(trace.end(), {b->worldPosition[0], b->worldPosition[1], b->worldPosition[2]});
      for (Object* t : targets) {
        const ScriptObject& notifies = t->slots[0].notifies;
        for (int32_t i = 0; !notifies.isNull() && i < notifies.getSize(); ++i) {
          trace.push_back(static_cast<float>(notifies.getIndex(i).getInt(u"marker")));
          trace.push_back(notifies.getIndex(i).getFloat(u"rotXZ", -2.0f));
          trace.push_back(-1.0f);
        }
      }
    }
    return trace;
  };
  const std::vector<float> a = run();
  const std::vector<float> b = run();
  EXPECT_EQ(a, b);
  EXPECT_GE(std::count(a.begin(), a.end(), -1.0f), 3);  // some shots hit
}

}  // namespace
}  // namespace maptest
