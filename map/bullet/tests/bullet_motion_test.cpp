// Map bullet motions compiled from tables made by a real script VM: the command words of every kind,
// binds with their optional elements, the attack definition, the order commands come in, refused
// tables, and the spawn pattern rotations.
#include <memory>
#include <vector>

#include "bulletmotion/tests/BulletTestSupport.h"
#include "map/bullet/QmBulletMotion.h"

namespace {

using namespace qm;

struct Definitions : BulletDefinitions {
  std::vector<std::unique_ptr<BulletType>> types;
  BulletType* findType(int32_t handle) override {
    // Handles count from 1, so handle 1 names types[0]; zero, negative or too-large handles give
    // null. With the single type made in SetUp, "type = 2" names no type.
    if (handle < 1 || handle > static_cast<int32_t>(types.size())) return nullptr;
    return types[handle - 1].get();
  }
};

class MapBulletMotionTest : public BulletScriptTest {
 protected:
  // Each run gets keys made for the host's VM and one bullet type behind handle 1. That type's
  // notification value is a string, so a motion without its own value shows it in its attack.
  void SetUp() override {
    BulletScriptTest::SetUp();
    keys_ = std::make_unique<BulletKeys>(host().vm.vm);
    defs_.types.push_back(std::make_unique<BulletType>());
    defs_.types.back()->notifies = eval(u"\"type notifies\"");
  }
  // Undoes SetUp in reverse order. The keys and the type's value are dropped before the base class
  // tears down.
  void TearDown() override {
    keys_.reset();
    defs_.types.clear();
    BulletScriptTest::TearDown();
  }

  std::unique_ptr<BulletMotion> compile(const std::u16string& table) {
    return bulletCompileMotion(eval(table), *keys_, defs_);
  }
  // Wraps one event in a motion of type 1. After a failed expectation it gives an empty list, so
  // the caller's size assertion reports the case instead of dereferencing null.
  std::vector<BulletCommand> commandsOf(const std::u16string& event) {
    auto motion = compile(u"{type = 1, events = [{" + event + u"}]}");
    EXPECT_NE(motion, nullptr);
    return motion ? motion->commands : std::vector<BulletCommand>();
  }
  // A fresh budget for each call. The binds array is read on its own, without a motion around it.
  std::vector<BulletBind> bindsOf(const std::u16string& array) {
    tv::BulletTableBudget budget;
    return qm::bulletReadBinds(eval(array), budget);
  }

  std::unique_ptr<BulletKeys> keys_;
  Definitions defs_;
};

TEST_F(MapBulletMotionTest, EveryCommandKindCompilesToItsWords) {
  struct Case {
    const char16_t* event;
    int32_t kind;
    int32_t ints[3];  // move: speed, target, acceleration; gen: interval, count, pattern/contact
    float floats[3];  // lockon: limit, final, step (radians)
    uint32_t options;
  };
  // Move words scale by 1024, e.g. "0.5 2 0.1" gives 512, 2048 and 102. One word sets the target
  // to the speed. A negative final lock-on limit takes the turn limit. "0x10" reads as 16 and
  // "010" as 8. "r4" is pattern 3. Contact words ignore case, and an unknown one still keeps
  // "exit".
  const Case cases[] = {
      {u"move = \"2\"", kBulletCommandMove, {2048, 2048, 0}, {}, 0},
      {u"move = \"1 3 0.5\"", kBulletCommandMove, {1024, 3072, 512}, {}, 0},
      {u"move = \"0.5 2 0.1\"", kBulletCommandMove, {512, 2048, 102}, {}, 0},
      {u"lockon = \"10 xz strict\"",
       kBulletCommandLockon,
       {},
       {10 * kDeg, 10 * kDeg, 0},
       kBulletLockonXz | kBulletLockonStrict},
      {u"lockon = \"10 -5\"", kBulletCommandLockon, {}, {10 * kDeg, 10 * kDeg, 0}, 0},
      {u"lockon = \"0 10 1 continue rotx\"",
       kBulletCommandLockon,
       {},
       {0, 10 * kDeg, kDeg},
       kBulletLockonContinue | kBulletLockonRotX},
      {u"genRand = \"0x10 3\", binds = [1, 0, \"\", \"\", \"\"]", kBulletCommandGenRand, {16, 3, 0}, {}, 0},
      {u"genSet = \"1 5\", binds = [1, 0, \"\", \"\", \"\"]", kBulletCommandGenSet, {1, 5, 0}, {}, 0},
      {u"genPat = \"2 5 r4\", binds = [1, 0, \"\", \"\", \"\"]", kBulletCommandGenPat, {2, 5, 3}, {}, 0},
      {u"genColl = \"wall exit\", binds = [1, 0, \"\", \"\", \"\"]",
       kBulletCommandGenColl,
       {0, 0, 1},
       {},
       kBulletCollExit},
      {u"genColl = \"HIT\", binds = [1, 0, \"\", \"\", \"\"]", kBulletCommandGenColl, {0, 0, 3}, {}, 0},
      {u"genColl = \"floor exit\", binds = [1, 0, \"\", \"\", \"\"]",
       kBulletCommandGenColl,
       {0, 0, kBulletContactNone},
       {},
       kBulletCollExit},
      {u"genTimeout = \"3\", binds = [1, 0, \"\", \"\", \"\"]", kBulletCommandGenTimeout, {0, 3, 0}, {}, 0},
      {u"genTimeout = \"010\", binds = [1, 0, \"\", \"\", \"\"]", kBulletCommandGenTimeout, {0, 8, 0}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.event));
    const std::vector<BulletCommand> commands = commandsOf(c.event);
    // Each event names one command kind, so it must yield exactly one command. The binds key makes
    // no command of its own.
    ASSERT_EQ(commands.size(), 1u);
    const BulletCommand& command = commands[0];
    EXPECT_EQ(command.kind, c.kind);
    // Each kind checks only the words it uses; the other fields of a case are left unchecked.
    if (c.kind == kBulletCommandMove) {
      EXPECT_EQ(command.speed, c.ints[0]);
      EXPECT_EQ(command.targetSpeed, c.ints[1]);
      EXPECT_EQ(command.acceleration, c.ints[2]);
    } else if (c.kind == kBulletCommandLockon) {
      EXPECT_FLOAT_EQ(command.turnLimit, c.floats[0]);
      EXPECT_FLOAT_EQ(command.finalLimit, c.floats[1]);
      EXPECT_FLOAT_EQ(command.limitStep, c.floats[2]);
      EXPECT_EQ(command.options, c.options);
    } else if (c.kind == kBulletCommandGenColl) {
      EXPECT_EQ(command.contact, c.ints[2]);
      EXPECT_EQ(command.options, c.options);
      // One group of five bind elements becomes the single bind copied into the generating
      // command.
      EXPECT_EQ(command.binds.size(), 1u);
    } else {
      EXPECT_EQ(command.interval, c.ints[0]);
      EXPECT_EQ(command.count, c.ints[1]);
      if (c.kind == kBulletCommandGenPat) {
        EXPECT_EQ(command.pattern, c.ints[2]);
      }
      EXPECT_EQ(command.binds.size(), 1u);
    }
  }
}

TEST_F(MapBulletMotionTest, RotationsKeepBaseAndSpreadOrBecomeOneTurn) {
  // One string: axis as written, spreads from the end values; an empty string turns by nothing about +z.
  const std::vector<BulletCommand> rot = commandsOf(u"rot = \"0 1 0 -30 0 1 0 60\", drot = \"\"");
  // "0 1 0 -30 0 1 0 60" gives axis +y, base angle -30 and end angle 60. The expectation takes the
  // spread as the end value itself.
  ASSERT_EQ(rot.size(), 2u);
  EXPECT_EQ(rot[0].kind, kBulletCommandRot);
  EXPECT_FLOAT_EQ(rot[0].rotation.axisBase[1], 1.0f);
  EXPECT_FLOAT_EQ(rot[0].rotation.angleBase, -30 * kDeg);
  EXPECT_FLOAT_EQ(rot[0].rotation.angleSpread, 60 * kDeg);
  EXPECT_EQ(rot[1].kind, kBulletCommandDrot);
  EXPECT_EQ(rot[1].rotation.axisBase[0], 0.0f);
  EXPECT_EQ(rot[1].rotation.axisBase[2], 1.0f);
  EXPECT_EQ(rot[1].rotation.angleBase, 0.0f);

  // Several strings: the product, its axis divided by the sine of half its angle.
  TestQuat q = testMultiply(testAxisAngle(1, 0, 0, 90), testAxisAngle(0, 1, 0, 90));
  const double angle = 2 * std::acos(q.w);
  const std::vector<BulletCommand> rots =
      commandsOf(u"rots = [\"2 0 0 90\", \"0 1 0 -270\"], drots = [\"1 0 0 5\"]");
  ASSERT_EQ(rots.size(), 2u);
  EXPECT_NEAR(rots[0].rotation.angleBase, angle, 1e-5);
  EXPECT_NEAR(rots[0].rotation.axisBase[0], q.x / std::sin(angle / 2), 1e-5);
  EXPECT_NEAR(rots[0].rotation.axisBase[1], q.y / std::sin(angle / 2), 1e-5);
  EXPECT_NEAR(rots[0].rotation.axisBase[2], q.z / std::sin(angle / 2), 1e-5);
  EXPECT_FLOAT_EQ(rots[1].rotation.angleBase, 5 * kDeg);  // one string in "drots": the "rot" rules

  // Turns that cancel out have no axis to divide: no NaN comes out.
  const std::vector<BulletCommand> none = commandsOf(u"rots = [\"0 1 0 0\", \"1 0 0 0\"]");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].rotation.angleBase, 0.0f);
  for (float a : none[0].rotation.axisBase) EXPECT_EQ(a, 0.0f);
}

TEST_F(MapBulletMotionTest, BindsReadTheirOptionalElementsAndStopAtAnIncompleteGroup) {
  // Groups: flags 0 take five elements; flags 4 add a track limit and flags 8 a timeout. Motion
  // 4.7 reads as 4. Two 90-degree turns about x make a half turn. The end values give spreads:
  // offset "1 2 3 2 4 3" gives spread 1, 2, 0, and target "5 5 5 6" gives an x spread of 6 - 5 =
  // 1.
  const std::vector<BulletBind> binds = bindsOf(
      u"[3, 0, \"1 2 3 2 4 3\", \"0 1 0 90\", \"0 0 1\","
      u" 4.7, 4, \"\", [\"1 0 0 90\", \"1 0 0 90\"], null, 90,"
      u" 5, 8, null, null, \"5 5 5 6\", 20,"
      u" 6, 12, \"\", \"\", \"\", 45]");  // flags 12 need 7 elements: only 6 are left
  ASSERT_EQ(binds.size(), 3u);

  EXPECT_EQ(binds[0].motion, 3);
  EXPECT_EQ(binds[0].flags, 0u);
  const float base[3] = {1, 2, 3}, spread[3] = {1, 2, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(binds[0].offsetBase[i], base[i]);
    EXPECT_EQ(binds[0].offsetSpread[i], spread[i]);
  }
  EXPECT_FLOAT_EQ(binds[0].rotation.angleBase, 90 * kDeg);
  EXPECT_EQ(binds[0].rotation.axisBase[1], 1.0f);
  EXPECT_EQ(binds[0].targetOffsetBase[2], 1.0f);
  // 2π × 1024 = 6433.98, rounded to 6434.
  EXPECT_EQ(binds[0].trackLimit, 6434);  // a full turn when the bind gives none
  EXPECT_EQ(binds[0].timeout, -1);

  EXPECT_EQ(binds[1].motion, 4);
  EXPECT_EQ(binds[1].trackLimit, 1608);  // 90 degrees: 1.5707963 x 1024 rounded
  EXPECT_NEAR(binds[1].rotation.angleBase, 3.14159265f, 1e-5);
  EXPECT_NEAR(binds[1].rotation.axisBase[0], 1.0f, 1e-5);
  EXPECT_EQ(binds[1].timeout, -1);

  EXPECT_EQ(binds[2].trackLimit, 6434);
  EXPECT_EQ(binds[2].timeout, 20);
  EXPECT_EQ(binds[2].targetOffsetBase[0], 5.0f);
  EXPECT_EQ(binds[2].targetOffsetSpread[0], 1.0f);
  EXPECT_EQ(binds[2].rotation.axisBase[2], 1.0f);  // no rotation string: none about +z

  // Six elements: flag 4 makes one group of six; flags 12 want seven and make none.
  const std::vector<BulletBind> own = bindsOf(u"[1, 4, \"\", \"\", \"\", 10]");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].trackLimit, 179);  // 10 degrees: 0.17453292 x 1024 rounded
  EXPECT_TRUE(bindsOf(u"[1, 12, \"\", \"\", \"\", 10]").empty());
  const std::vector<BulletBind> defaults = bindsOf(u"[1, 4, \"\", \"\", \"\", null]");
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0].trackLimit, 6434);  // the default 360 degrees
  // Four elements leave no complete group of five.
  EXPECT_TRUE(bindsOf(u"[1, 0, \"\", \"\"]").empty());
  // A string where the array belongs reads as no binds.
  EXPECT_TRUE(bindsOf(u"\"1 0 a b c\"").empty());
}

TEST_F(MapBulletMotionTest, MotionsCarryTheirAttackAndCommandsInOrder) {
  // Within an event, commands come in a fixed kind order whatever the key order. Events keep their
  // table order rather than being sorted by frame. A negative frame reads as 0. Words that are
  // empty or not strings, and empty "rots", make no command.
  auto own = compile(
      u"{type = 1, flag = 7, timeout = 90, notifies = {damage = 3}, events = ["
      u"  {frame = 4, genTimeout = \"2\", genColl = \"land\", genPat = \"0 1 r1\", genSet = \"0 1\","
      u"   genRand = \"0 1\", rotYTop = true, drots = [\"0 1 0 1\"], rots = [\"0 1 0 2\"], lockon = \"3\","
      u"   move = \"1\", binds = [1, 0, \"\", \"\", \"\"]},"
      u"  {frame = -3, move = \"2\"},"
      u"  {frame = 1, genColl = \"wall exit\"},"  // no binds: no command
      u"  {frame = 2, move = \"\", lockon = 3, rots = []}"
      u"]}");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->type, defs_.types[0].get());
  // "flag" and "timeout" go into the attack definition's flags and limit.
  EXPECT_EQ(own->attack.flags, 7u);
  EXPECT_EQ(own->attack.limit, 90);
  EXPECT_EQ(own->notifies.getType(), OT_TABLE);
  // The motion's own notification table reaches the attack, so the type's string is not used.
  EXPECT_EQ(own->attack.notifies.getIntByKey(ScriptObject::fromString(host().vm.vm, u"damage"), 0), 3);
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {4, kBulletCommandMove},       {4, kBulletCommandLockon},  {4, kBulletCommandRot},
      {4, kBulletCommandDrot},       {4, kBulletCommandRotYTop}, {4, kBulletCommandGenRand},
      {4, kBulletCommandGenSet},     {4, kBulletCommandGenPat},  {4, kBulletCommandGenColl},
      {4, kBulletCommandGenTimeout}, {0, kBulletCommandMove}};
  ASSERT_EQ(own->commands.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(own->commands[i].frame, expected[i].first) << i;
    EXPECT_EQ(own->commands[i].kind, expected[i].second) << i;
  }

  // No notifies of its own: the attack takes the type's value.
  auto plain = compile(u"{type = 1}");
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(plain->notifies.isNull());
  // With no value of its own, the attack takes the type's string from SetUp.
  EXPECT_EQ(std::u16string(plain->attack.notifies.toString()), u"type notifies");
  EXPECT_EQ(plain->attack.flags, 0u);
  EXPECT_EQ(plain->attack.limit, 0);
  EXPECT_TRUE(plain->commands.empty());
}

TEST_F(MapBulletMotionTest, BadTablesAreRefused) {
  struct Case {
    const char16_t* table;
    const char16_t* error;
  };
  // Both budgets are checked. The first case has 2000 events with three generators of 20 binds
  // each. The second doubles a 6-character string 13 times (49,152 characters) in three binds of
  // each of 500 events. Each error names the event count.
  const Case cases[] = {
      {u"{type = 1, events = array(2000, {genRand = \"0 1\", genSet = \"0 1\", genPat = \"0 1\","
       u" binds = array(100, \"\")})}",
       u"[] Script Error: bullet motion too large(2000)"},
      // One long string in every event: the text read is bounded, not just what it makes.
      {u"(function() { local s = \"1 2 3 \"; for (local i = 0; i < 13; ++i) s = s + s;"
       u" return {type = 1, events = array(500, {binds = [1, 0, s, s, s]})}; })()",
       u"[] Script Error: bullet motion too large(500)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.table));
    ScriptObject table = eval(c.table);
    // Each table is tried twice. With throwing on, the logged error raises ScriptFatal. With
    // throwing off, the call returns null after logging.
    throwing() = true;
    EXPECT_THROW(bulletCompileMotion(table, *keys_, defs_), ScriptFatal);
    EXPECT_EQ(lastError(), c.error);
    throwing() = false;
    EXPECT_EQ(bulletCompileMotion(table, *keys_, defs_), nullptr);
  }
  // From here on, any logged script error would throw and fail the test.
  throwing() = true;
  // A "type" naming no type compiles into a motion without one (it launches nothing), with only its
  // own notification value.
  for (const char16_t* table : {u"{type = 2, notifies = 5}", u"{events = [{move = \"1\"}]}"}) {
    SCOPED_TRACE(u8(table));
    auto typeless = compile(table);
    ASSERT_NE(typeless, nullptr);
    EXPECT_EQ(typeless->type, nullptr);
    // The attack's value keeps the motion's own type (integer 5, or null) instead of falling back
    // to a type's string.
    EXPECT_EQ(typeless->attack.notifies.getType(), typeless->notifies.getType());
  }
  // Wrong types read as defaults.
  auto odd = compile(u"{type = 1.9, flag = \"x\", events = [null, 5, {move = 1, frame = [], binds = {}}]}");
  ASSERT_NE(odd, nullptr);
  EXPECT_TRUE(odd->commands.empty());
}

TEST(MapBulletPatternTest, RotationsTurnForwardOntoEachDirection) {
  const auto rotations = qm::bulletPatternRotations();
  for (int32_t p = 0; p < tv::kBulletPatternCount; ++p) {
    ASSERT_EQ(static_cast<int32_t>(rotations[p].size()), tv::kBulletPatternSizes[p]);
    for (int32_t i = 0; i < tv::kBulletPatternSizes[p]; ++i) {
      SCOPED_TRACE(testing::Message() << "pattern " << p << " direction " << i);
      const float* d = tv::bulletPatternDirection(p, i);
      // Direction table entries need not have unit length, so the forward vector is compared with
      // each direction normalized in double.
      const double length = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
      double forward[3];
      testForward(rotations[p][i].data(), forward);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(forward[k], d[k] / length, 2e-5);
    }
  }
  // This direction is already forward, so its rotation is the identity quaternion (x, y, z, w).
  EXPECT_EQ(rotations[0][2], (tv::BulletQuat{0.0f, 0.0f, 0.0f, 1.0f}));
  // A y component of 1 is a half turn about y.
  EXPECT_FLOAT_EQ(rotations[1][4][1], 1.0f);
  // The two patterns share a direction here, so they give the same quaternion.
  EXPECT_EQ(rotations[0][3], rotations[1][2]);
}

}  // namespace
