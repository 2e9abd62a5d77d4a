// The native names of the common, camera, brain, system, guide and stage environments: each
// environment's own natives in the listed order, and every one of them bound in the environment
// its routine fills (the player environment's table has its own test). The system and guide
// environments take the sets of other layers first, then their own.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppServices.h"
#include "app/SimpleEngine.h"
#include "battle/Brain.h"
#include "battle/Camera.h"
#include "battle/Guide.h"
#include "battle/Stage.h"
#include "battle/SystemNatives.h"
#include "framework/core/velCore.h"
#include "platform/CodePage.h"
#include "script/BinManager.h"
#include "script/ScriptHost.h"
#include "sprite/Sprite1Natives.h"

namespace {

using Names = std::vector<std::u16string>;

// Compared as a whole vector against the routine's own list, so both the names and their order
// must match; the count also fixes how many entries the filled environment may hold.
const Names kCommon = {u"commonReload", u"commonGetRandomValue",    u"commonGetRandomRange",
                       u"systemPlaySe", u"systemGetParameterValue", u"systemSetParameterValue"};

// Like the other plain sets, the routine must bind exactly these names and nothing more.
const Names kCamera = {
    u"cameraSetPerspective",    u"cameraSetView",     u"cameraGetPlayerId", u"playerGetParameterValue",
    u"playerSetParameterValue", u"playerGetCollMove", u"playerGetPos",      u"playerGetRot"};

const Names kBrain = {u"brainGetLevel",           u"brainGetPlayerId",  u"ctrlSetValue",    u"playerGetName",
                      u"playerGetParameterValue", u"playerGetCollMove", u"playerGetPos",    u"playerGetRot",
                      u"playerGetDamageTarget",   u"bulletGetReport",   u"stageGetCollMove"};

// Used twice: as the expected list from systemNativeNames and as the relay fake's "own" set, where
// none of these names may be present yet when the relay set is registered.
const Names kSystem = {u"systemRequestExit",
                       u"systemIsTaskEnable",
                       u"systemSetTaskEnable",
                       u"systemSetDrawTypeNormal",
                       u"systemResetFrameController",
                       u"systemClearRuntimeResources",
                       u"systemSetScoretipDefineCount",
                       u"systemDefineScoretip",
                       u"systemSetParameterCount",
                       u"systemSetParameterDefine",
                       u"playerSetParameterCount",
                       u"playerSetParameterDefine",
                       u"playerGetParameterValue",
                       u"inputCustomize",
                       u"ctrlGetEvent",
                       u"spriteCreateImage",
                       u"spriteCreateDynamicImage",
                       u"spriteCreateFont",
                       u"spriteCreateRenderer",
                       u"bgmStop",
                       u"bgmFadeout"};

// Twenty-four names. Some sprite* names here may also be in the sprite layer's set, so the size
// check in the guide test subtracts the names the two sets share.
const Names kGuide = {u"guideGetTarget",
                      u"guideGetDrawType",
                      u"guideGetDrawTarget",
                      u"guideGetScreenPos",
                      u"systemGetCurrentFps",
                      u"systemIsNetSync",
                      u"systemGetNetSyncConnect",
                      u"systemGetNetSyncDelay",
                      u"playerGetName",
                      u"playerGetParameterValue",
                      u"playerGetParameterRate",
                      u"playerGetParameterRange",
                      u"playerGetDamageTarget",
                      u"spriteCreateSystemImage",
                      u"spriteCreateStageImage",
                      u"spriteCreatePlayerImage",
                      u"spriteCreateDynamicImage",
                      u"spriteCreateFont",
                      u"spriteCreateRenderer",
                      u"ctrlIsDevice",
                      u"ctrlGetEvent",
                      u"bgmSetVolume",
                      u"bgmFadeout",
                      u"bgmPlaySound"};

// Fourteen names. The final playerGetName shows a stage set may also hold names from outside the
// stage group.
const Names kStage = {u"stageSetPlayerStartPos",
                      u"stageSetPlayerStartRot",
                      u"stageSetCollMove",
                      u"stageSetCollBullet",
                      u"stageSetLightPos",
                      u"stageSetLightColor",
                      u"stageSetLightAmbient",
                      u"stageSetFogLinear",
                      u"stageSetFogDisable",
                      u"stageSetFogColor",
                      u"stageSetShadow",
                      u"bgmPlay",
                      u"bgmStop",
                      u"playerGetName"};

// Copies each null-terminated pointer into an owned string, so a list from a *NativeNames routine
// can be compared with EXPECT_EQ against a Names constant.
Names strings(const std::vector<const char16_t*>& names) {
  Names out;
  for (const char16_t* name : names) out.emplace_back(name);
  return out;
}

// The sprite layer's set, marked by the size of the environment when it is registered.
class MarkingSprite : public AppSprite {
 public:
  void init() override {}
  void init2() override {}
  void term2() override {}
  AppSpriteEngine* createEngine(System*) override { return nullptr; }
  void destroyEngine(AppSpriteEngine*) override {}
  void updateEngine(AppSpriteEngine*) override {}
  void drawEngine(AppSpriteEngine*) override {}
  Sprite1Engine* create1(System*) override { return nullptr; }
  void destroy1(Sprite1Engine*) override {}
  void draw1(Sprite1Engine*) override {}
  // Records the size before its own write, so 0 shows the sprite set was the first thing put into
  // the environment. The marker entry then shows the registration reached the same environment the
  // test reads.
  void registerNatives(ScriptObject& environment) override {
    sizeBefore = environment.getSize();
    environment.setInt(u"spriteSetMark", 1);
  }
  void registerNatives2(ScriptObject&) override {}

  // -1 stays if registerNatives was never called, so the check against 0 also fails when the
  // sprite set is skipped.
  int32_t sizeBefore = -1;
};

// The relay set: what the environment held when it came.
class MarkingNetwork : public AppNetwork {
 public:
  Net* createNet(System*) override { return nullptr; }
  bool runUpdater(const char16_t*, int32_t, const char16_t*, uint32_t, const char16_t*) override {
    return false;
  }
  // Counts calls and lists every name from the global set and then the system's own set that is
  // already bound at this moment. The test expects exactly the global names, which places the
  // relay set after the globals and before the system's own natives.
  void registerRelayNatives(ScriptObject& environment) override {
    ++calls;
    for (const Names* set : {&globals, &own}) {
      for (const std::u16string& name : *set) {
        if (!environment.get(name.c_str()).isNull()) seen.push_back(name);
      }
    }
  }
  void relayUpdate() override {}
  void relayClearObjects() override {}
  void relayDestroy() override {}

  // The test fills globals and own before registration runs; seen is filled during registration,
  // in globals-then-own order.
  Names globals, own, seen;
  int calls = 0;
};

// The names an environment filled by the routine holds (as native closures), and its size.
class NativeNames : public ::testing::Test {
 protected:
  // The core is initialised before the host is built, and each test gets a fresh host.
  void SetUp() override {
    velCoreInit();
    host = new ScriptHost();
  }
  // The marking sprite and network are locals of a test body, so the service pointers must be
  // cleared here or they would dangle into later tests.
  void TearDown() override {
    delete host;
    appServices().sprite = nullptr;
    appServices().network = nullptr;
  }
  // Each call gives a new, empty environment from the same host, so sets filled in separate calls
  // never mix.
  ScriptObject environment() { return host->createEnvironment(nullptr); }
  // Checks only that every listed name is present as a native closure, naming the environment and
  // the name in UTF-8 on failure. Extra entries are not caught here; the size checks do that.
  static void expectBound(const ScriptObject& env, const Names& names, const char* which) {
    for (const std::u16string& name : names) {
      EXPECT_EQ(env.get(name.c_str()).getType(), OT_NATIVECLOSURE)
          << which << ": " << platform::utf16ToUtf8(name);
    }
  }
  // The names a routine binds in an environment of its own.
  template <typename Register>
  Names namesBoundBy(Register registerSet, const Names& candidates) {
    // A fresh environment holds only what registerSet adds. The result keeps the candidates'
    // order, so it equals the candidates exactly when every one of them is bound.
    ScriptObject env = environment();
    registerSet(env);
    Names out;
    for (const std::u16string& name : candidates) {
      if (env.get(name.c_str()).getType() == OT_NATIVECLOSURE) out.push_back(name);
    }
    return out;
  }

  ScriptHost* host = nullptr;
};

TEST_F(NativeNames, EnvironmentsWithOnlyTheirOwnNativesListThemInOrder) {
  struct Case {
    const char* environment;
    Names expected;
    // Returns the routine's declared list, which is checked against the expected constant before
    // the environment is filled.
    std::vector<const char16_t*> (*names)();
    void (*fill)(ScriptObject&);
  };
  const Case cases[] = {
      {"common", kCommon, tv::commonNativeNames, tv::registerCommonNatives},
      {"camera", kCamera, tv::cameraNativeNames, tv::registerCameraNatives},
      {"brain", kBrain, tv::brainNativeNames, tv::registerBrainNatives},
      {"stage", kStage, tv::stageNativeNames, tv::registerStageNatives},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strings(c.names()), c.expected) << c.environment;
    ScriptObject env = environment();
    c.fill(env);
    // Every expected name is bound, and the size check below also requires the count to match. For
    // common, that means six bound names and a size of 6, with nothing else present.
    expectBound(env, c.expected, c.environment);
    // Nothing else.
    EXPECT_EQ(env.getSize(), static_cast<int32_t>(c.expected.size())) << c.environment;
  }
}

TEST_F(NativeNames, SystemTakesTheSpriteGlobalBinaryAndRelaySetsThenItsOwn) {
  EXPECT_EQ(strings(tv::systemNativeNames()), kSystem);
  MarkingSprite sprite;
  MarkingNetwork network;
  appServices().sprite = &sprite;
  appServices().network = &network;
  // The app core's and the binary-data layer's sets, known by what they bind on their own.
  const Names globals = {u"globalGetIntegerParameterCount", u"globalGetGameVersion",
                         u"globalPrepareNextTvEngine", u"globalPrepareNextQmEngine"};
  network.globals = namesBoundBy(registerGlobalNatives, globals);
  ASSERT_EQ(network.globals, globals);
  network.own = kSystem;
  ScriptObject env = environment();
  tv::registerSystemNatives(env);
  // 0 means the environment was empty when the sprite set arrived, so nothing, not even the
  // globals, was registered before it.
  EXPECT_EQ(sprite.sizeBefore, 0) << "the sprite natives come first";
  EXPECT_EQ(env.getInt(u"spriteSetMark"), 1);
  // A second relay call would append to seen a second time and blur the order check.
  ASSERT_EQ(network.calls, 1);
  // The relay set comes after the global natives and before the system's own.
  EXPECT_EQ(network.seen, globals);
  expectBound(env, kSystem, "system");
  expectBound(env, globals, "system");
}

TEST_F(NativeNames, GuideTakesTheSpriteSetThenItsOwnTwentyFour) {
  EXPECT_EQ(strings(tv::guideNativeNames()), kGuide);
  ScriptObject env = environment();
  tv::registerGuideNatives(env);
  expectBound(env, kGuide, "guide");
  // The sprite layer's own natives are there too, none of them replacing a guide native.
  ScriptObject sprites = environment();
  // A separate environment holding only the sprite layer's set, used to count how many entries it
  // adds.
  registerSpriteNatives(sprites);
  // An empty sprite set would make the size check below pass without showing that anything was
  // added.
  EXPECT_GT(sprites.getSize(), 0);
  int32_t shared = 0;
  for (const std::u16string& name : kGuide) shared += sprites.get(name.c_str()).isNull() ? 0 : 1;
  // Entries shared by both sets are stored once. For example, a sprite set of 10 entries sharing 3
  // names with the guide set gives 10 + 24 - 3 = 31.
  EXPECT_EQ(env.getSize(), sprites.getSize() + static_cast<int32_t>(kGuide.size()) - shared);
}

}  // namespace
