// Bullet types and motions compiled from tables made by a real script VM: the command words of every
// kind worked out by hand, the order commands come in, binds, notifications with their levels and
// groups, defaults of absent keys and refused tables.
#include <memory>
#include <vector>

#include "battle/bullet/BulletDefine.h"
#include "bulletmotion/tests/BulletTestSupport.h"

namespace {

using namespace tv;

// The bullet manager's side of compiling: types by handle (1, 2, ...) and both players' groups.
struct Definitions : BulletDefinitions {
  std::vector<std::unique_ptr<BulletType>> types;
  BulletLevelGroups groups[2];

  BulletType* findType(int32_t handle) override {
    if (handle < 1 || handle > static_cast<int32_t>(types.size())) return nullptr;
    return types[handle - 1].get();
  }
  BulletLevelGroups& groupsOf(int32_t owner) override { return groups[owner]; }
};

class BulletDefineTest : public BulletScriptTest {
 protected:
  void SetUp() override {
    BulletScriptTest::SetUp();
    keys_ = std::make_unique<BulletKeys>(host().vm.vm);
  }
  void TearDown() override {
    keys_.reset();
    BulletScriptTest::TearDown();
  }

  // Defines a type for a player from a table expression; its handle.
  int32_t defineType(const std::u16string& table, int32_t owner = 0) {
    BulletTypeTable read = bulletReadTypeTable(eval(table), *keys_);
    defs_.types.push_back(bulletMakeType(owner, read, defs_.groups[owner]));
    return static_cast<int32_t>(defs_.types.size());
  }
  std::unique_ptr<BulletMotion> compile(const std::u16string& table) {
    return bulletCompileMotion(eval(table), *keys_, defs_);
  }
  // The commands of one event given as the inside of an event table, on a plain type.
  std::vector<BulletCommand> commandsOf(const std::u16string& event) {
    if (defs_.types.empty()) defineType(u"{}");
    auto motion = compile(u"{type = 1, events = [{" + event + u"}]}");
    EXPECT_NE(motion, nullptr);
    return motion ? motion->commands : std::vector<BulletCommand>();
  }

  std::unique_ptr<BulletKeys> keys_;
  Definitions defs_;
};

TEST_F(BulletDefineTest, EveryCommandKindCompilesToItsWords) {
  struct Case {
    const char16_t* event;
    int32_t kind;
    int32_t ints[3];  // move: speed, target, acceleration; gen: interval, count, pattern/axis
    float floats[3];  // lockon: limit, final, step (radians)
    uint32_t options;
  };
  const Case cases[] = {
      {u"move = \"2\"", kBulletCommandMove, {2048, 2048, 0}, {}, 0},
      {u"move = \"1 3 0.5\"", kBulletCommandMove, {1024, 3072, 512}, {}, 0},
      {u"move = \"0.015 -1.5\"", kBulletCommandMove, {15, -1536, 0}, {}, 0},
      {u"move = \"  0.00048828125\\t-0.00048828125 1e1\"", kBulletCommandMove, {1, -1, 10240}, {}, 0},
      {u"move = \"x\"", kBulletCommandMove, {0, 0, 0}, {}, 0},
      {u"lockon = \"10 xz\"", kBulletCommandLockon, {}, {10 * kDeg, 10 * kDeg, 0}, kBulletLockonXz},
      {u"lockon = \"10 -5\"", kBulletCommandLockon, {}, {10 * kDeg, 10 * kDeg, 0}, 0},
      {u"lockon = \"0 10 1 Continue ROTX\"",
       kBulletCommandLockon,
       {},
       {0, 10 * kDeg, 1 * kDeg},
       kBulletLockonContinue | kBulletLockonRotX},
      {u"lockon = \"5 8 .5 xz\"", kBulletCommandLockon, {}, {5 * kDeg, 8 * kDeg, 0}, kBulletLockonXz},
      // A word's "= value" is skipped; "strict" belongs to the map engine's language only.
      {u"lockon = \"5 xz=continue strict\"",
       kBulletCommandLockon,
       {},
       {5 * kDeg, 5 * kDeg, 0},
       kBulletLockonXz},
      {u"genRand = \"0x10 010\", binds = [5, null, null, 0, null]", kBulletCommandGenRand, {16, 8, 0}, {}, 0},
      {u"genSet = \"2 -1\", binds = [5, null, null, 0, null]", kBulletCommandGenSet, {2, -1, 0}, {}, 0},
      {u"genPat = \"0 3 r4\", binds = [5, null, null, 0, null]", kBulletCommandGenPat, {0, 3, 3}, {}, 0},
      {u"genPat = \"1 2 R5\", binds = [5, null, null, 0, null]", kBulletCommandGenPat, {1, 2, 4}, {}, 0},
      {u"genPat = \"1 2 r9\", binds = [5, null, null, 0, null]", kBulletCommandGenPat, {1, 2, 0}, {}, 0},
      {u"genPat = \"1 2 r2xxxxxxxxxxx\", binds = [5, null, null, 0, null]",
       kBulletCommandGenPat,
       {1, 2, 0},
       {},
       0},
      {u"genColl = \"y exit\", binds = [5, null, null, 0, null]",
       kBulletCommandGenColl,
       {0, 0, 1},
       {},
       kBulletCollExit},
      {u"genColl = \"XZ\", binds = [5, null, null, 0, null]", kBulletCommandGenColl, {0, 0, 3}, {}, 0},
      {u"genColl = \"up exit\", binds = [5, null, null, 0, null]",
       kBulletCommandGenColl,
       {0, 0, kBulletCollAxisNone},
       {},
       kBulletCollExit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.event));
    const std::vector<BulletCommand> commands = commandsOf(c.event);
    ASSERT_EQ(commands.size(), 1u);
    const BulletCommand& command = commands[0];
    EXPECT_EQ(command.kind, c.kind);
    switch (c.kind) {
      case kBulletCommandMove:
        EXPECT_EQ(command.speed, c.ints[0]);
        EXPECT_EQ(command.targetSpeed, c.ints[1]);
        EXPECT_EQ(command.acceleration, c.ints[2]);
        break;
      case kBulletCommandLockon:
        EXPECT_FLOAT_EQ(command.turnLimit, c.floats[0]);
        EXPECT_FLOAT_EQ(command.finalLimit, c.floats[1]);
        EXPECT_FLOAT_EQ(command.limitStep, c.floats[2]);
        EXPECT_EQ(command.options, c.options);
        break;
      case kBulletCommandGenColl:
        EXPECT_EQ(command.axis, c.ints[2]);
        EXPECT_EQ(command.options, c.options);
        EXPECT_EQ(command.binds.size(), 1u);
        break;
      default:
        EXPECT_EQ(command.interval, c.ints[0]);
        EXPECT_EQ(command.count, c.ints[1]);
        if (c.kind == kBulletCommandGenPat) {
          EXPECT_EQ(command.pattern, c.ints[2]);
        }
        EXPECT_EQ(command.binds.size(), 1u);
        break;
    }
  }
}

TEST_F(BulletDefineTest, RotationStringsGiveBaseAndSpread) {
  struct Case {
    const char16_t* event;
    int32_t kind;
    float axis[3], spread[3], angle, angleSpread;
  };
  const Case cases[] = {
      // An angle drawn from [-30, 30) degrees about y: the spread is an amount added to the base.
      {u"rot = \"0 1 0 -30 0 1 0 60\"", kBulletCommandRot, {0, 1, 0}, {0, 0, 0}, -30 * kDeg, 60 * kDeg},
      {u"rot = \"1 2 3 45 2 2 5\"", kBulletCommandRot, {1, 2, 3}, {1, 0, 2}, 45 * kDeg, 0},
      {u"rot = \"1 2 3 45 4\"", kBulletCommandRot, {1, 2, 3}, {3, 0, 0}, 45 * kDeg, 0},
      {u"drot = \"0 0 2 10\"", kBulletCommandDrot, {0, 0, 2}, {0, 0, 0}, 10 * kDeg, 0},
      {u"rot = \"1 0\"", kBulletCommandRot, {1, 0, 0}, {0, 0, 0}, 0, 0},
      // One string in "rots" follows the single-string rules.
      {u"rots = [\"0 1 0 -30 0 1 0 60\"]", kBulletCommandRot, {0, 1, 0}, {0, 0, 0}, -30 * kDeg, 60 * kDeg},
      // "rot" wins over "rots".
      {u"rot = \"0 1 0 5\", rots = [\"1 0 0 90\", \"1 0 0 90\"]",
       kBulletCommandRot,
       {0, 1, 0},
       {0, 0, 0},
       5 * kDeg,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.event));
    const std::vector<BulletCommand> commands = commandsOf(c.event);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].kind, c.kind);
    const BulletRotation& r = commands[0].rotation;
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(r.axisBase[i], c.axis[i]);
      EXPECT_FLOAT_EQ(r.axisSpread[i], c.spread[i]);
    }
    EXPECT_FLOAT_EQ(r.angleBase, c.angle);
    EXPECT_FLOAT_EQ(r.angleSpread, c.angleSpread);
  }
}

TEST_F(BulletDefineTest, RotationProductsBecomeOneAxisAndAngle) {
  struct Case {
    const char16_t* strings;
    std::vector<TestQuat> factors;
  };
  const Case cases[] = {
      {u"[\"0 1 0 90\", \"0 1 0 90\"]", {testAxisAngle(0, 1, 0, 90), testAxisAngle(0, 1, 0, 90)}},
      {u"[\"1 0 0 90\", \"0 3 0 90\"]", {testAxisAngle(1, 0, 0, 90), testAxisAngle(0, 1, 0, 90)}},
      // Angles are wrapped into one turn first: -90 is 270.
      {u"[\"0 0 1 -90\", \"1 1 0 30\", \"0 1 0 400\"]",
       {testAxisAngle(0, 0, 1, 270), testAxisAngle(1, 1, 0, 30), testAxisAngle(0, 1, 0, 40)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.strings));
    TestQuat q{0, 0, 0, 1};
    for (const TestQuat& f : c.factors) q = testMultiply(q, f);
    const double angle = 2 * std::acos(q.w);
    const double s = std::sin(angle / 2);
    const std::vector<BulletCommand> commands = commandsOf(std::u16string(u"drots = ") + c.strings);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].kind, kBulletCommandDrot);
    const BulletRotation& r = commands[0].rotation;
    EXPECT_NEAR(r.angleBase, angle, 1e-5);
    EXPECT_NEAR(r.axisBase[0], q.x / s, 1e-5);
    EXPECT_NEAR(r.axisBase[1], q.y / s, 1e-5);
    EXPECT_NEAR(r.axisBase[2], q.z / s, 1e-5);
    for (float spread : r.axisSpread) EXPECT_EQ(spread, 0.0f);
    EXPECT_EQ(r.angleSpread, 0.0f);
  }
  // Turns that cancel out leave no axis (never NaN) and an angle of no turn or a full one.
  for (const char16_t* strings : {u"[\"0 1 0 0\", \"0 1 0 0\"]", u"[\"0 1 0 90\", \"0 1 0 270\"]"}) {
    SCOPED_TRACE(u8(strings));
    const std::vector<BulletCommand> commands = commandsOf(std::u16string(u"rots = ") + strings);
    ASSERT_EQ(commands.size(), 1u);
    const BulletRotation& r = commands[0].rotation;
    EXPECT_FALSE(std::isnan(r.angleBase));
    EXPECT_TRUE(r.angleBase < 1e-3f || std::fabs(r.angleBase - 6.2831855f) < 1e-3f) << r.angleBase;
    for (float a : r.axisBase) EXPECT_EQ(a, 0.0f);
  }
}

TEST_F(BulletDefineTest, EventsMakeCommandsInTheirFixedOrderWithTheEventFrame) {
  defineType(u"{}");
  auto motion = compile(
      u"{type = 1, events = ["
      u"  {frame = 5, genColl = \"x\", genPat = \"0 1 r2\", genSet = \"0 1\", genRand = \"0 1\","
      u"   rotYTop = true, drot = \"0 1 0 1\", rot = \"0 1 0 2\", lockon = \"3\", move = \"1\","
      u"   binds = [5, null, null, 0, null]},"
      u"  {frame = -3, move = \"2\"},"      // negative frames are stored as 0
      u"  {frame = 2.9, move = \"3\"},"     // floats truncated; events are not sorted
      u"  {frame = 9, genRand = \"0 1\"},"  // no binds: no generating command
      u"  {frame = 9, move = \"\", lockon = \"\", rots = [], rotYTop = false, binds = [1, null, null, 0]},"
      u"  {frame = \"x\", move = 4},"  // wrong types read as their defaults
      u"  {frame = 7, rotYTop = 1}"    // only a true bool counts
      u"]}");
  ASSERT_NE(motion, nullptr);
  const std::vector<std::pair<uint32_t, int32_t>> expected = {
      {5, kBulletCommandMove},   {5, kBulletCommandLockon},  {5, kBulletCommandRot},
      {5, kBulletCommandDrot},   {5, kBulletCommandRotYTop}, {5, kBulletCommandGenRand},
      {5, kBulletCommandGenSet}, {5, kBulletCommandGenPat},  {5, kBulletCommandGenColl},
      {0, kBulletCommandMove},   {2, kBulletCommandMove}};
  ASSERT_EQ(motion->commands.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(motion->commands[i].frame, expected[i].first) << i;
    EXPECT_EQ(motion->commands[i].kind, expected[i].second) << i;
  }
  EXPECT_EQ(motion->commands[5].binds.size(), 1u);
  EXPECT_TRUE(motion->commands[0].binds.empty());
}

TEST_F(BulletDefineTest, BindsAreReadInGroupsOfFiveAndCopiedIntoEachCommand) {
  defineType(u"{}");
  auto motion = compile(
      u"{type = 1, events = [{genRand = \"0 1\", genSet = \"0 2\", binds = ["
      u"  7, Vec3(1, 0.5, -2), Vec3(0, 2, 0), 90, Vec3(0.001, 0, 3),"
      u"  8.9, null, Vec3(1, 0, 0), 0.00005, null,"
      u"  9, null, null, 45, null,"
      u"  10, null]}]}");  // two elements over: ignored
  ASSERT_NE(motion, nullptr);
  ASSERT_EQ(motion->commands.size(), 2u);
  const std::vector<BulletBind>& binds = motion->commands[0].binds;
  ASSERT_EQ(binds.size(), 3u);

  EXPECT_EQ(binds[0].motion, 7);
  EXPECT_EQ(binds[0].offset.x, 1024);
  EXPECT_EQ(binds[0].offset.y, 512);
  EXPECT_EQ(binds[0].offset.z, -2048);
  EXPECT_FLOAT_EQ(binds[0].rotation[0], 0.0f);
  EXPECT_FLOAT_EQ(binds[0].rotation[1], 0.70710677f);
  EXPECT_FLOAT_EQ(binds[0].rotation[2], 0.0f);
  EXPECT_FLOAT_EQ(binds[0].rotation[3], 0.70710677f);
  EXPECT_EQ(binds[0].targetOffset.x, 1);
  EXPECT_EQ(binds[0].targetOffset.z, 3072);
  // An angle below 0.0001 degrees, or no axis, is no turn.
  EXPECT_EQ(binds[1].motion, 8);
  for (const BulletBind* b : {&binds[1], &binds[2]}) {
    EXPECT_EQ(b->rotation[0], 0.0f);
    EXPECT_EQ(b->rotation[1], 0.0f);
    EXPECT_EQ(b->rotation[2], 0.0f);
    EXPECT_EQ(b->rotation[3], 1.0f);
    EXPECT_EQ(b->offset.x, 0);
    EXPECT_EQ(b->targetOffset.y, 0);
  }
  // Each generating command holds its own copy.
  const std::vector<BulletBind>& other = motion->commands[1].binds;
  ASSERT_EQ(other.size(), 3u);
  EXPECT_NE(other.data(), binds.data());
  EXPECT_EQ(other[0].offset.z, -2048);
  EXPECT_EQ(other[2].motion, 9);
}

TEST_F(BulletDefineTest, NotificationsReadTheirListsAndLevels) {
  const int32_t type = defineType(
      u"{notifyPlayers = [3, -10, 4], eraseScoretips = [2, 0, 5, -3], victimLevel = -5, victimCost = 2.7,"
      u" erosionLevel = \"x\", count = 3, geometryName = \"ball\"}");
  const BulletType& t = *defs_.types[type - 1];
  ASSERT_TRUE(t.notification.notifyPlayers);
  const std::vector<NotifyEntry>& players = *t.notification.notifyPlayers;
  ASSERT_EQ(players.size(), 2u);
  EXPECT_EQ(players[0].index, 3);
  EXPECT_EQ(players[0].value, -10);
  EXPECT_EQ(players[1].index, -1);
  const std::vector<NotifyEntry>& tips = *t.notification.eraseScoretips;
  ASSERT_EQ(tips.size(), 3u);
  EXPECT_EQ(tips[0].value, 0);
  EXPECT_EQ(tips[1].index, 5);
  EXPECT_EQ(tips[1].value, 0);
  EXPECT_EQ(t.notification.victimLevel, 0);
  EXPECT_EQ(t.notification.victimCost, 2);
  EXPECT_EQ(t.notification.erosionLevel, 0);
  EXPECT_EQ(t.notification.erosionCost, 0);
  EXPECT_EQ(t.count, 3);
  EXPECT_EQ(t.flags, kBulletTypeNoCollision);

  // An odd last element is ignored; a type's absent lists are empty, a motion's null.
  defineType(u"{notifyPlayers = [3]}");
  EXPECT_EQ(defs_.types[1]->notification.notifyPlayers->size(), 1u);
  EXPECT_EQ(defs_.types[1]->notification.eraseScoretips->size(), 1u);
  auto motion = compile(u"{type = 2, victimLevel = -5}");
  ASSERT_NE(motion, nullptr);
  EXPECT_FALSE(motion->notification.notifyPlayers);
  EXPECT_FALSE(motion->notification.eraseScoretips);
  EXPECT_EQ(motion->notification.victimLevel, 0);

  BulletTypeTable table = bulletReadTypeTable(eval(u"{geometryName = \"shot/ball\"}"), *keys_);
  EXPECT_EQ(table.geometryName, u"shot/ball");
  EXPECT_EQ(table.count, 0);
}

TEST_F(BulletDefineTest, CopyingAListEndsAtItsFirstEndEntry) {
  NotifyDefine source;
  source.notifyPlayers = std::vector<NotifyEntry>{{1, 2}, {-1, 0}, {3, 4}, {-1, 0}};
  source.victimCost = 9;
  NotifyDefine kept, filled;
  NotifyDefine::copy(kept, source, true);
  NotifyDefine::copy(filled, source, false);
  ASSERT_EQ(kept.notifyPlayers->size(), 2u);
  EXPECT_FALSE(kept.eraseScoretips);
  ASSERT_TRUE(filled.eraseScoretips);
  EXPECT_EQ(filled.eraseScoretips->size(), 1u);
  EXPECT_EQ(filled.victimCost, 9);
}

TEST_F(BulletDefineTest, MotionLevelsAndGroupsFollowTheType) {
  const int32_t type = defineType(u"{victimLevel = 1, victimCost = 4, erosionLevel = 2, erosionCost = 6}", 1);
  const BulletType& t = *defs_.types[type - 1];
  ASSERT_NE(t.victimGroup, nullptr);
  ASSERT_NE(t.erosionGroup, nullptr);
  EXPECT_EQ(t.victimGroup->level, 1);
  EXPECT_EQ(t.erosionGroup->level, 2);

  // None of the four given: the type's values and groups.
  auto shared = compile(u"{type = 1, flags = 6, timeout = 30}");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->victimGroup, t.victimGroup);
  EXPECT_EQ(shared->erosionGroup, t.erosionGroup);
  EXPECT_EQ(shared->notification.erosionCost, 6);
  // The type's bullets cannot collide (no model yet), so neither can the motion's.
  EXPECT_EQ(shared->flags, 6u | kBulletMotionNoCollision);
  EXPECT_EQ(shared->timeout, 30u);

  // Only the victim cost given: the rest from the type, the groups looked up again for the levels.
  auto costOnly = compile(u"{type = 1, victimCost = 9}");
  ASSERT_NE(costOnly, nullptr);
  EXPECT_EQ(costOnly->notification.victimLevel, 1);
  EXPECT_EQ(costOnly->notification.victimCost, 9);
  EXPECT_EQ(costOnly->notification.erosionLevel, 2);
  EXPECT_EQ(costOnly->notification.erosionCost, 6);
  EXPECT_EQ(costOnly->victimGroup, t.victimGroup);
  EXPECT_EQ(costOnly->erosionGroup, t.erosionGroup);

  // Own levels: groups of the type owner's lists, made on first use, kept in ascending level.
  auto own = compile(u"{type = 1, victimLevel = 0, erosionLevel = 5}");
  ASSERT_NE(own, nullptr);
  ASSERT_NE(own->victimGroup, nullptr);
  EXPECT_EQ(own->victimGroup->level, 0);
  EXPECT_EQ(own->erosionGroup->level, 5);
  std::vector<int32_t> levels;
  for (const BulletLevelGroup& g : defs_.groups[1].victimGroups()) levels.push_back(g.level);
  EXPECT_EQ(levels, (std::vector<int32_t>{0, 1}));
  EXPECT_TRUE(defs_.groups[0].victimGroups().empty());

  // An erosion level below 1 has no erosion group; 2147483647 is no victim level.
  auto none = compile(u"{type = 1, victimLevel = 2147483647, erosionLevel = 0}");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->victimGroup, nullptr);
  EXPECT_EQ(none->erosionGroup, nullptr);
}

TEST_F(BulletDefineTest, TypeCountsAreBounded) {
  struct Case {
    const char16_t* table;
    int32_t count;
    bool warned;
  };
  const Case cases[] = {{u"{count = 2.5}", 2, false},
                        {u"{count = -4}", 0, false},
                        {u"{count = 65536}", 65536, false},
                        {u"{count = 2000000000}", 65536, true},
                        {u"{count = \"12\"}", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.table));
    entries().clear();
    EXPECT_EQ(bulletReadTypeTable(eval(c.table), *keys_).count, c.count);
    EXPECT_EQ(at(VEL_LOG_WARNING).size(), c.warned ? 1u : 0u);
  }
}

TEST_F(BulletDefineTest, BadTablesAreRefusedOrReadAsDefaults) {
  defineType(u"{}");
  // Lists of the wrong type hold nothing: a string or user data reports a size but no elements.
  auto odd = compile(u"{type = 1, events = \"a long string of events\", notifyPlayers = \"1 2\"}");
  ASSERT_NE(odd, nullptr);
  EXPECT_TRUE(odd->commands.empty());
  EXPECT_EQ(odd->notification.notifyPlayers->size(), 1u);
  auto wrong = compile(
      u"{type = 1, events = [1, null, \"move\", [2], {move = \"1\", binds = \"5 5 5 5 5\", genRand = \"1 "
      u"1\"}]}");
  ASSERT_NE(wrong, nullptr);
  ASSERT_EQ(wrong->commands.size(), 1u);
  EXPECT_EQ(wrong->commands[0].kind, kBulletCommandMove);

  struct Case {
    const char16_t* table;
    const char16_t* error;
  };
  const Case cases[] = {
      {u"{type = 2}", u"[] Script Error: invalid bullet type(2)"},
      {u"{events = [{move = \"1\"}]}", u"[] Script Error: invalid bullet type(0)"},
      {u"{type = 1, events = [{binds = [1, 5, null, 0, null]}]}", u"[] Script Error: can't get instance up"},
      {u"{type = 1, events = [{binds = [1, null, {}, 10, null]}]}",
       u"[] Script Error: can't get instance up"},
      // One binds array shared by many events would otherwise be copied without end.
      {u"{type = 1, events = array(3000, {genRand = \"0 1\", genSet = \"0 1\", binds = array(500, null)})}",
       u"[] Script Error: bullet motion too large(3000)"},
      {u"{type = 1, events = array(70000, {move = \"1\"})}",
       u"[] Script Error: bullet motion too large(70000)"},
      // One long string in every event: the text read is bounded, not just the commands it makes.
      {u"(function() { local s = \"1 \"; for (local i = 0; i < 12; ++i) s = s + s;"
       u" return {type = 1, events = array(2000, {lockon = s})}; })()",
       u"[] Script Error: bullet motion too large(2000)"},
      // Binds read by events that make no generating command count as well.
      {u"{type = 1, events = array(1000, {binds = array(500, null)})}",
       u"[] Script Error: bullet motion too large(1000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.table));
    ScriptObject table = eval(c.table);
    entries().clear();
    // The fatal path: the log hook throws out of the compiler, which frees what it built.
    throwing() = true;
    EXPECT_THROW(bulletCompileMotion(table, *keys_, defs_), ScriptFatal);
    EXPECT_EQ(lastError(), c.error);
    // When the hook returns, the table is refused or read with the refused value as absent.
    throwing() = false;
    auto motion = bulletCompileMotion(table, *keys_, defs_);
    if (std::u16string(c.error).find(u"instance") == std::u16string::npos) {
      EXPECT_EQ(motion, nullptr);
    }
  }
  throwing() = true;
}

TEST_F(BulletDefineTest, CommandTextIsReadAsTheWideConversionsReadIt) {
  struct DoubleCase {
    const char16_t* text;
    double value;
  };
  for (const DoubleCase& c : {DoubleCase{u"1.5e3", 1500},
                              {u" \t\n-2", -2},
                              {u".5", 0.5},
                              {u"5.", 5},
                              {u"+7x", 7},
                              {u"abc", 0},
                              {u"1e", 1},
                              {u"1e+", 1},
                              {u"2E-1", 0.2},
                              {u"0x10", 0},
                              {u"-", 0},
                              {u"１", 0},
                              {u"1e999", HUGE_VAL}}) {
    EXPECT_EQ(bulletTextToDouble(c.text), c.value) << u8(c.text);
  }
  struct LongCase {
    const char16_t* text;
    int32_t value;
  };
  for (const LongCase& c : {LongCase{u"0x10", 16},
                            {u"010", 8},
                            {u"08", 0},
                            {u"-0x1f", -31},
                            {u"  +12abc", 12},
                            {u"0x", 0},
                            {u"99999999999", INT32_MAX},
                            {u"-99999999999", INT32_MIN},
                            {u"2147483648", INT32_MAX},
                            {u"-2147483648", INT32_MIN},
                            {u"x1", 0}}) {
    EXPECT_EQ(bulletTextToLong(c.text), c.value) << u8(c.text);
  }
  EXPECT_EQ(bulletToFloat(1e300), HUGE_VALF);
  EXPECT_EQ(bulletToFloat(-1e300), -HUGE_VALF);

  EXPECT_FLOAT_EQ(bulletWrapRadians(-0.5f), 6.2831855f - 0.5f);
  EXPECT_FLOAT_EQ(bulletWrapRadians(6.2831855f), 6.2831855f);
  EXPECT_TRUE(std::isnan(bulletWrapRadians(HUGE_VALF)));
  // Ten turns and a quarter step down one turn at a time; huge angles end at once.
  EXPECT_NEAR(bulletWrapRadians(10.25f * 6.2831855f), 0.25f * 6.2831855f, 1e-4);
  for (float big : {1e30f, -3e9f, 1.6e7f, -7000.0f}) {
    const float wrapped = bulletWrapRadians(big);
    EXPECT_TRUE(wrapped >= 0.0f && wrapped <= 6.2831855f) << big;
  }

  // A line end stops the tokenizer where it stands: the words end there, and numbers still read
  // what the conversion finds after it, as many as the command has.
  const std::vector<BulletCommand> lockon = commandsOf(u"lockon = \"10\\nxz continue\"");
  ASSERT_EQ(lockon.size(), 1u);
  EXPECT_EQ(lockon[0].options, 0u);
  const std::vector<BulletCommand> move = commandsOf(u"move = \"1\\n3\"");
  ASSERT_EQ(move.size(), 1u);
  EXPECT_EQ(move[0].speed, 1024);
  EXPECT_EQ(move[0].targetSpeed, 3072);
  EXPECT_EQ(move[0].acceleration, 3072);
  // Quotes group a word; a word cut to the buffer no longer matches.
  EXPECT_EQ(commandsOf(u"lockon = \"1 \\\"xz\\\"\"")[0].options, kBulletLockonXz);
  EXPECT_EQ(commandsOf(u"genColl = \"exit exit\", binds = [1, null, null, 0, null]")[0].options,
            kBulletCollExit);
}

}  // namespace
