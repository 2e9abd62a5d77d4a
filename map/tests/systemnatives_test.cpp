// The base environment's natives called from the test game's scripts: relative directories, random
// numbers, base ids and the base natives on any context (untrusted ids included), damage notifies
// and context sounds.
#include <climits>

#include "map/MapSystemNatives.h"
#include "map/tests/MapEngineFixture.h"
#include "render3d/core/TvMath.h"

namespace maptest {
namespace {

TEST(MakeRelativePath, DropsWholeSharedComponentsAndClimbsTheRest) {
  struct Case {
    const char16_t* from;
    const char16_t* to;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"data/sys/", u"data/camera/", u"../camera/"},
      {u"data/sys/", u"data/", u"../"},
      {u"data/sys/", u"data/sys/", u""},
      {u"data/", u"data/map/town/", u"map/town/"},
      {u"data/sys/", u"data/system/", u"../system/"},  // a shared prefix that is no whole component
      {u"a/b/c/", u"x/", u"../../../x/"},
      {u"", u"data/", u"data/"},
      {nullptr, nullptr, u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qm::makeRelativePath(c.from, c.to), c.expected) << (c.to ? "" : "null");
}

TEST(MakeRelativePath, ResultStaysWithin127Characters) {
  std::u16string deep;
  for (int i = 0; i < 60; ++i) deep += u"d/";
  std::u16string result = qm::makeRelativePath(deep.c_str(), u"target/");
  // "../" is added only while fewer than 125 characters are held: 42 of them, and a single "t".
  EXPECT_EQ(result.size(), 127u);
  EXPECT_EQ(result.substr(0, 6), u"../../");
  EXPECT_EQ(result.back(), u't');
  std::u16string longTo(300, u'x');
  EXPECT_EQ(qm::makeRelativePath(u"", longTo.c_str()).size(), 127u);
}

class SystemNativesTest : public MapEngineTest {
 protected:
  // One native called from the given context's script through its "call" helper.
  template <typename... T>
  ScriptObject native(qm::ScriptContext& context, const char16_t* name, T... args) {
    return call(context, u"call", name, args...);
  }
  qm::ScriptContext& main() { return engine->mainContext; }
};

TEST_F(SystemNativesTest, DirectoriesAreRelativeToTheCallingScript) {
  start();
  EXPECT_EQ(stringOf(native(main(), u"systemGetDir")), u"");
  EXPECT_EQ(stringOf(native(main(), u"systemGetBaseDir")), u"../");
  EXPECT_EQ(stringOf(native(main(), u"systemGetCameraDir")), u"../camera/");
  // Before the first map there is neither a map nor an object directory.
  EXPECT_EQ(stringOf(native(main(), u"systemGetMapDir")), u"");
  EXPECT_EQ(stringOf(native(main(), u"systemGetObjectDir")), u"");
  EXPECT_EQ(intOf(native(main(), u"mapGetBaseId")), 0);
  // A map context's directory once there is one.
  qm::ScriptContext map;
  map.attach(engine, qm::ScriptContext::kMap, system->scriptHost->internDir(u"scripts/game/map/town"));
  EXPECT_EQ(stringOf(native(main(), u"systemGetMapDir")), u"../map/town/");
  EXPECT_EQ(intOf(native(main(), u"mapGetBaseId")), map.baseId);
}

TEST_F(SystemNativesTest, RandomNumbersFollowTheEngineGenerator) {
  start();
  native(main(), u"systemSetRandomSeed", 1234);
  std::vector<int32_t> ranges;
  std::vector<float> values;
  for (int i = 0; i < 8; ++i) {
    ranges.push_back(intOf(native(main(), u"systemGetRandomRange", 10, -3)));
    values.push_back(floatOf(native(main(), u"systemGetRandomValue")));
  }
  engine->setRandomSeed(1234);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(ranges[i], tv::getRandomRange(10, -3, engine->random)) << i;
    EXPECT_EQ(values[i], static_cast<float>(tv::getRandomValue(engine->random))) << i;
    EXPECT_GE(ranges[i], -3);
    EXPECT_LE(ranges[i], 10);
  }
  // The largest draws stay below 1 as floats too.
  for (uint32_t raw : {0xFFFFFF80u, 0xFFFFFFFFu}) {
    engine->random->state[engine->random->read] = raw;
    EXPECT_EQ(floatOf(native(main(), u"systemGetRandomValue")), 1.0f - 0x1p-24f) << raw;
  }
}

TEST_F(SystemNativesTest, BaseIdsReachTheirContexts) {
  ScriptObject args = ScriptObject::newTable(vm());
  start(args);
  qm::ScriptContext& camera = engine->camera->context;
  const int32_t mainId = intOf(native(camera, u"systemGetBaseId"));
  const int32_t cameraId = intOf(native(main(), u"cameraGetBaseId"));
  EXPECT_EQ(mainId, main().baseId);
  EXPECT_EQ(cameraId, camera.baseId);
  // From the camera, main's args by its id; the camera's own args (none) by id 0.
  EXPECT_EQ(native(camera, u"baseGetArgsVar", mainId).getHandle()._unVal.pTable,
            args.getHandle()._unVal.pTable);
  EXPECT_TRUE(native(camera, u"baseGetArgsVar", 0).isNull());
  // The share value written by one script is read by another.
  native(main(), u"baseSetShareVar", cameraId, u"for the camera");
  EXPECT_EQ(stringOf(native(camera, u"baseGetShareVar", 0)), u"for the camera");
  EXPECT_EQ(stringOf(camera.share), u"for the camera");
  // Inside main2, id 0 is main.
  native(*engine->main2Context, u"baseSetShareVar", 0, u"via main2");
  EXPECT_EQ(stringOf(native(main(), u"baseGetShareVar", 0)), u"via main2");
  EXPECT_EQ(native(*engine->main2Context, u"baseGetArgsVar", 0).getHandle()._unVal.pTable,
            args.getHandle()._unVal.pTable);
  // Plain contexts have no status or position; references do nothing.
  EXPECT_EQ(intOf(native(main(), u"baseGetStatus", 0)), 0);
  native(main(), u"baseAddRef", cameraId);
  native(main(), u"baseReleaseRef", cameraId);
  EXPECT_EQ(floats(call(main(), u"pos", cameraId)), (std::vector<float>{0, 0, 0}));
  args.release();
}

TEST_F(SystemNativesTest, UnknownIdsTouchNothing) {
  start();
  for (int32_t id : {-1, 7777, INT_MAX, INT_MIN}) {
    EXPECT_TRUE(native(main(), u"baseGetArgsVar", id).isNull()) << id;
    EXPECT_TRUE(native(main(), u"baseGetShareVar", id).isNull()) << id;
    native(main(), u"baseSetShareVar", id, u"lost");
    EXPECT_EQ(intOf(native(main(), u"baseGetStatus", id)), 0) << id;
    native(main(), u"baseAddRef", id);
    native(main(), u"baseReleaseRef", id);
    EXPECT_EQ(floats(call(main(), u"pos", id)), (std::vector<float>{0, 0, 0})) << id;
    native(main(), u"basePlaySe", id, 0, 1);
  }
  EXPECT_TRUE(render3d.plays.empty());
  EXPECT_EQ(stringOf(main().share), u"from main2");
  // A context's id is gone with it.
  int32_t gone = 0;
  {
    qm::ScriptContext object;
    object.attach(engine, qm::ScriptContext::kObject, engine->baseDir);
    gone = object.baseId;
    native(main(), u"baseSetShareVar", gone, u"kept");
    EXPECT_EQ(stringOf(object.share), u"kept");
  }
  EXPECT_TRUE(native(main(), u"baseGetShareVar", gone).isNull());
}

TEST_F(SystemNativesTest, PlaySeAndDamageNotifies) {
  start();
  native(main(), u"basePlaySe", 0, 0, 3);
  native(main(), u"basePlaySe", 0, 1, 4);
  native(main(), u"basePlaySe", 0, 1, -2);
  EXPECT_EQ(render3d.plays,
            (std::vector<QuietRender3d::Play>{{&render3d.seMarker, 3}, {&render3d.voiceMarker, 4}}));

  EXPECT_TRUE(native(main(), u"systemGetDamageNotifies").isNull());
  engine->addDamageNotify(ScriptObject::fromString(vm(), u"hit"));
  ScriptObject notifies = native(main(), u"systemGetDamageNotifies");
  ASSERT_EQ(notifies.getType(), OT_ARRAY);
  EXPECT_EQ(notifies.getSize(), 1);
  // Reloads are accepted and change nothing.
  native(main(), u"systemReload", 1);
  native(main(), u"systemReloadBase", 1);
  EXPECT_NE(main().thread, nullptr);
}

}  // namespace
}  // namespace maptest
