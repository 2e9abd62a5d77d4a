// The bullet natives of the map engine's base environment called from "main": their arguments and
// table keys as the bullet manager receives them, the removal history through the engine's frame,
// the natives before a map exists, and handles that name nothing (the binding's error).
#include <cmath>
#include <cstdio>

#include "app/LExceptGame.h"
#include "map/bullet/BulletManager.h"
#include "map/tests/MapEngineFixture.h"

namespace maptest {
namespace {

// Each UTF-16 code unit is cast to one char, so only ASCII text (the natives' names, the table
// sources, the log messages checked here) comes through unchanged; it is used for traces and
// stderr.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A function-local static, so the sink lambda set in SetUp can reach it without capturing
// anything; SetUp clears it at the start of each test.
std::vector<std::u16string>& logged() {
  static std::vector<std::u16string> texts;
  return texts;
}

class BulletNativesTest : public MapEngineTest {
 protected:
  void SetUp() override {
    MapEngineTest::SetUp();
    logged().clear();
    // Every text at VEL_LOG_WARNING or a lower level number is kept, and errors are also echoed to
    // stderr; the handle test reads the last kept text after each throwing call.
    velLogSetSink([](int32_t level, const char16_t* text) {
      if (level <= VEL_LOG_WARNING) logged().emplace_back(text);
      if (level == VEL_LOG_ERROR) std::fprintf(stderr, "error: %s\n", narrow(text).c_str());
    });
  }
  void TearDown() override {
    // The sink is removed before the base teardown, so messages logged during shutdown do not
    // reach the static list, which outlives the fixture.
    velLogSetSink(nullptr);
    MapEngineTest::TearDown();
  }
  // The engine with a bullet manager, as a map reset leaves it (the map itself is not needed here).
  void startWithBullets() {
    // start() has to come first because setup receives the engine; this is the same pair of steps
    // the last test performs by hand once a map-less engine has been checked.
    start();
    engine->bullets = new qm::BulletManager();
    engine->bullets->setup(engine);
  }
  ScriptObject run(const char16_t* native, const ScriptObject& a = ScriptObject(),
                   const ScriptObject& b = ScriptObject()) {
    // A default ScriptObject has no VM, so the arity follows the arguments that are set: b is
    // passed only when a is passed too.
    if (b.getVM() != nullptr) return call(engine->mainContext, u"call", native, a, b);
    if (a.getVM() != nullptr) return call(engine->mainContext, u"call", native, a);
    return call(engine->mainContext, u"call", native);
  }
  // Compiles "return (expression);" and calls it with the root table as this. The stack top is
  // restored whether compiling or calling fails, and a failure leaves the result without a VM,
  // which the EXPECT reports.
  ScriptObject value(const std::u16string& expression) {
    HSQUIRRELVM v = vm();
    const std::u16string source = u"return (" + expression + u");";
    const SQInteger top = sq_gettop(v);
    ScriptObject result;
    if (SQ_SUCCEEDED(
            sq_compilebuffer(v, source.data(), static_cast<SQInteger>(source.size()), u"t", SQTrue))) {
      sq_pushroottable(v);
      if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue))) result = ScriptObject::fromStackTop(v);
    }
    sq_settop(v, top);
    EXPECT_NE(result.getVM(), nullptr) << "bad expression";
    return result;
  }
  ScriptObject integer(int32_t v) {
    // The object starts from a null bound to the VM, so even integer(0) carries a VM and run
    // passes it as an argument instead of dropping it.
    ScriptObject o = ScriptObject::null(vm());
    o.assignInteger(v);
    return o;
  }
  // Handles are spliced into table sources as ASCII digits, for example a type handle of 3 gives
  // "{type = 3}".
  static std::u16string text(int32_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
  }
};

TEST_F(BulletNativesTest, DefinitionsAndLaunchesReachTheManagerAsTheTablesSay) {
  startWithBullets();
  qm::BulletManager& bullets = *engine->bullets;
  // The type starts with two free bullets, and bulletShareType on the same handle brings that
  // count to 4.
  const int32_t type = intOf(run(u"bulletDefineType", value(u"{count = 2, notifies = \"t\"}")));
  ASSERT_NE(bullets.findType(type), nullptr);
  EXPECT_EQ(bullets.findType(type)->freeBullets.count, 2);
  run(u"bulletShareType", integer(type));
  EXPECT_EQ(bullets.findType(type)->freeBullets.count, 4);
  // Counts below 0 make nothing.
  const int32_t none = intOf(run(u"bulletDefineType", value(u"{count = -5}")));
  EXPECT_EQ(bullets.findType(none)->freeBullets.count, 0);

  // The motion refers to the type only through its handle, written into the table; its timeout of
  // 9 becomes every bullet's default timeout below.
  const int32_t motion =
      intOf(run(u"bulletDefineMotion", value(u"{type = " + text(type) + u", timeout = 9}")));
  ASSERT_NE(bullets.findMotion(motion), nullptr);
  const int32_t dynamic =
      intOf(run(u"bulletDefineDynamic", value(u"{flag = 6, timeout = 3, notifies = \"d\"}")));
  ASSERT_NE(bullets.findDynamic(dynamic), nullptr);
  // The table's flag and timeout keys arrive as the definition's flags and limit.
  EXPECT_EQ(bullets.findDynamic(dynamic)->definition.flags, 6u);
  EXPECT_EQ(bullets.findDynamic(dynamic)->definition.limit, 3);
  EXPECT_EQ(intOf(run(u"bulletGetTaskCount")), 0);

  struct Case {
    const char16_t* table;
    float position[3];
    float rotation[4];
    int32_t attackMask;
    float lockonBias;
    int32_t timeout;
    uint32_t flags;  // of the started bullet, besides the volume bit
  };
  // A rotation of 90 degrees about y is the quaternion (0, sin 45°, 0, cos 45°) in x, y, z, w
  // order; the axis (0, 2, 0) is scaled to unit length before use.
  const float s45 = std::sin(0.7853982f), c45 = std::cos(0.7853982f);
  const Case cases[] = {
      {u"{}", {0, 0, 0}, {0, 0, 0, 1}, 0, 1.0f, 9, 0},
      {u"{pos = Vec3(1, 2, 3), rotAxis = Vec3(0, 2, 0), rotAngle = 90, collAttackMask = 0x3000001,"
       u" targetOffset = Vec3(0, 1, 0), targetOffsetFix = true, lockonBias = 0.5, timeout = 7}",
       {1, 2, 3},
       {0, s45, 0, c45},
       1,
       0.5f,
       7,
       qm::Bullet::kOffsetFixed},
      // A following bullet without an owner keeps its values as world values.
      {u"{pos = Vec3(4, 0, 0), ownerTrack = true, owner = 123456}", {4, 0, 0}, {0, 0, 0, 1}, 0, 1.0f, 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.table));
    bullets.removeAll(false);
    // A launch is only queued: the bullet appears in the live list after update, and the native
    // returns a non-zero handle when the request is accepted.
    EXPECT_TRUE(run(u"bulletAdd", integer(motion), value(c.table)).getHandle()._unVal.nInteger != 0);
    bullets.update();
    ASSERT_EQ(bullets.live().count, 1);
    const qm::Bullet& b = *bullets.live().first;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b.worldPosition[i], c.position[i], 1e-6f);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(b.worldRotation[i], c.rotation[i], 1e-6f);
    EXPECT_EQ(b.attackMask, c.attackMask);
    EXPECT_EQ(b.lockonBias, c.lockonBias);
    EXPECT_EQ(b.timeout, c.timeout);
    // kHasVolumes is masked out, so the comparison covers only the flags the launch table sets.
    EXPECT_EQ(b.bulletFlags & ~qm::Bullet::kHasVolumes, c.flags);
  }
  // Four free bullets: the fifth request of a frame is refused.
  bullets.removeAll(false);
  // No update runs between the requests, so the type's four free bullets are all taken within one
  // frame.
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(run(u"bulletAdd", integer(motion), value(u"{}")).getHandle()._unVal.nInteger);
  EXPECT_FALSE(run(u"bulletAdd", integer(motion), value(u"{}")).getHandle()._unVal.nInteger);
}

TEST_F(BulletNativesTest, TheRemovalHistoryAndTheEnginesFrame) {
  startWithBullets();
  qm::BulletManager& bullets = *engine->bullets;
  const int32_t type = intOf(run(u"bulletDefineType", value(u"{count = 2}")));
  const int32_t motion = intOf(run(u"bulletDefineMotion", value(u"{type = " + text(type) + u"}")));
  run(u"bulletAdd", integer(motion), value(u"{pos = Vec3(0, 5, 0)}"));
  bullets.update();
  ASSERT_EQ(bullets.live().count, 1);
  // With true the removal is recorded, but the history stays null until the next update publishes
  // it.
  run(u"bulletRemoveAll", value(u"true"));
  EXPECT_TRUE(run(u"bulletGetRemoveHistory").isNull());
  bullets.update();
  ScriptObject history = run(u"bulletGetRemoveHistory");
  ASSERT_EQ(history.getType(), OT_ARRAY);
  EXPECT_EQ(history.getSize(), 1);
  // A script reads each position as the table it is: "in", rawget and foreach see x, y and z.
  ScriptObject reader = value(
      u"function(h) { local p = h[0].pos; local keys = 0; foreach (k, v in p) keys++;"
      u" return [(\"x\" in p) && (\"z\" in p) ? 1 : 0, p.rawget(\"y\"), keys]; }");
  // The reader runs on the main thread's VM with the history array as its argument. It should
  // return [1, 5.0, 3]: the x and z keys exist, y is 5 as launched, and exactly three keys are
  // counted.
  ScriptCall read = engine->mainContext.thread->vm.prepareCall(reader);
  read.pushObject(history);
  const ScriptObject seen = read.run();
  ASSERT_EQ(seen.getType(), OT_ARRAY);
  EXPECT_EQ(seen.getIndexInt(0, -1), 1);
  EXPECT_EQ(seen.getIndexFloat(1, -1.0f), 5.0f);
  EXPECT_EQ(seen.getIndexInt(2, -1), 3);
  // systemClearRuntimeResources removes without a history.
  run(u"bulletAdd", integer(motion), value(u"{}"));
  bullets.update();
  // The live list is emptied at once, before any update, and the following update leaves no
  // history behind.
  call(engine->mainContext, u"call", u"systemClearRuntimeResources");
  EXPECT_EQ(bullets.live().count, 0);
  bullets.update();
  EXPECT_TRUE(run(u"bulletGetRemoveHistory").isNull());

  // The engine's frame runs the bullets while the task flag is on, and only then.
  run(u"bulletAdd", integer(motion), value(u"{}"));
  // The add is already queued; with the task flag off the engine's frame leaves it pending, and
  // the next frame with the flag on starts it.
  engine->taskEnabled = false;
  engine->update();
  EXPECT_EQ(bullets.live().count, 0);
  engine->taskEnabled = true;
  engine->update();
  EXPECT_EQ(bullets.live().count, 1);
}

TEST_F(BulletNativesTest, HandlesThatNameNothingAreTheBindingsErrorAndNoMapMeansDefaults) {
  // No map reset has run, so engine->bullets is still unset.
  start();
  // Before the first map reset there is no manager: defaults, nothing done.
  EXPECT_EQ(intOf(run(u"bulletDefineType", value(u"{count = 1}"))), 0);
  EXPECT_EQ(intOf(run(u"bulletDefineMotion", value(u"{}"))), 0);
  EXPECT_FALSE(run(u"bulletAdd", integer(1), value(u"{}")).getHandle()._unVal.nInteger);
  EXPECT_TRUE(run(u"bulletGetRemoveHistory").isNull());
  // Called only to show it returns without throwing when there is no manager.
  run(u"bulletRemoveAll", value(u"false"));

  engine->bullets = new qm::BulletManager();
  engine->bullets->setup(engine);
  const int32_t type = intOf(run(u"bulletDefineType", value(u"{count = 1}")));
  const int32_t motion = intOf(run(u"bulletDefineMotion", value(u"{type = " + text(type) + u"}")));
  struct Case {
    const char16_t* native;
    int32_t handle;
    const char16_t* error;
  };
  // Handles of the wrong kind (a motion given where a type is expected, and the reverse) and
  // handles that were never issued (0 and -7).
  const Case cases[] = {
      {u"bulletShareType", motion, u"invalid bullet type"},
      {u"bulletShareType", 0, u"invalid bullet type"},
      {u"bulletAdd", type, u"invalid bullet motion"},
      {u"bulletAdd", -7, u"invalid bullet motion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.native));
    // Clearing the log before each case ensures back() holds the message from this case's call.
    logged().clear();
    // bulletAdd also takes a launch table, so it is called with the extra argument.
    if (std::u16string(c.native) == u"bulletAdd") {
      EXPECT_THROW(run(c.native, integer(c.handle), value(u"{}")), LExceptGame);
    } else {
      EXPECT_THROW(run(c.native, integer(c.handle)), LExceptGame);
    }
    ASSERT_FALSE(logged().empty());
    EXPECT_NE(logged().back().find(c.error), std::u16string::npos) << narrow(logged().back());
  }
}

}  // namespace
}  // namespace maptest
