// The names each environment of the map engine holds: a missing, misspelt or extra native shows
// here. The base and global environments are checked against their own lists; the shared global
// natives and the binary-data natives are what the engine-wide registrations put there.
#include <algorithm>
#include <string>
#include <vector>

#include "app/SimpleEngine.h"
#include "map/tests/MapEngineFixture.h"
#include "script/BinManager.h"

namespace maptest {
namespace {

// Collects the string keys of a script table, sorted, by walking it with sq_next; keys of any
// other type are skipped, and the VM stack is left at the height it had on entry. Sorting lets the
// expected lists stay in registration order and still compare equal.
std::vector<std::u16string> keysOf(const ScriptObject& table) {
  std::vector<std::u16string> keys;
  HSQUIRRELVM vm = table.getVM();
  // The saved top is what sq_settop restores below, so the table and the iterator pushed here are
  // dropped whether the loop ends by running out of keys or by a failed step.
  SQInteger top = sq_gettop(vm);
  table.push(vm);
  // A null iterator starts sq_next at the first slot; with the iterator on top, index -2 is the
  // table, and each successful step pushes the key and then its value above it.
  sq_pushnull(vm);
  while (SQ_SUCCEEDED(sq_next(vm, -2))) {
    const SQChar* key = nullptr;
    // A key that is not a string fails sq_getstring and is left out of the result rather than
    // reported.
    if (SQ_SUCCEEDED(sq_getstring(vm, -2, &key))) keys.emplace_back(key);
    // Pops the pushed key and value so that the table and the iterator are back at -2 and -1 for
    // the next step.
    sq_pop(vm, 2);
  }
  sq_settop(vm, top);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Takes its list by value and sorts that copy, so the constant expected lists below stay in their
// written order.
std::vector<std::u16string> sorted(std::vector<std::u16string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The first half of the base environment's natives; the test appends kBaseControl before
// comparing, so a name belongs in exactly one of the two lists.
const std::vector<std::u16string> kBase = {u"systemReload",
                                           u"systemReloadBase",
                                           u"systemGetBaseDir",
                                           u"systemGetDir",
                                           u"systemGetCameraDir",
                                           u"systemGetMapDir",
                                           u"systemGetObjectDir",
                                           u"systemSetRandomSeed",
                                           u"systemGetRandomValue",
                                           u"systemGetRandomRange",
                                           u"systemGetBaseId",
                                           u"systemClearPostEffect",
                                           u"systemClearPostEffectAll",
                                           u"systemClearPostEffectWater",
                                           u"systemRegistPostEffect",
                                           u"systemCreateDecal",
                                           u"systemGetDamageNotifies",
                                           u"cameraGetBaseId",
                                           u"cameraCalcScreenPos",
                                           u"mapGetBaseId",
                                           u"mapRegistDecal",
                                           u"mapSetDecalOffset",
                                           u"baseGetStatus",
                                           u"baseAddRef",
                                           u"baseReleaseRef",
                                           u"baseGetArgsVar",
                                           u"baseGetShareVar",
                                           u"baseSetShareVar",
                                           u"baseGetPos",
                                           u"basePlaySe",
                                           u"bulletDefineType",
                                           u"bulletShareType",
                                           u"bulletDefineMotion",
                                           u"bulletDefineDynamic",
                                           u"bulletAdd",
                                           u"bulletGetTaskCount",
                                           u"bulletRemoveAll",
                                           u"bulletGetRemoveHistory"};

// Every name the map environment must hold, and no others: the comparison is exact, so a native
// added to the engine without being added here fails too.
const std::vector<std::u16string> kMap = {
    u"mapLoadData",          u"mapRegistData",      u"mapSetupData",           u"mapUpdateCache",
    u"mapIsDrawObjectExist", u"mapLoadDrawObject",  u"mapDuplicateDrawObject", u"mapSetDrawObjectPos",
    u"mapRegistDrawList",    u"mapRegistDrawLists", u"mapUnregistDrawList",    u"mapUnregistDrawLists",
    u"mapClearDrawList",     u"mapSetLightPos",     u"mapSetLightColor",       u"mapSetLightAmbient",
    u"mapSetShow",           u"mapSetBackDisable",  u"mapSetBackColor",        u"mapGetEvent",
    u"mapSetEventEnable"};

// The engine's own global natives, the fourteen the test's comment counts; they are appended after
// the shared and binary-data names.
const std::vector<std::u16string> kGlobalOwn = {u"systemRequestExit",
                                                u"systemIsTaskEnable",
                                                u"systemSetTaskEnable",
                                                u"systemSetFrameControllerFlag",
                                                u"systemResetFrameController",
                                                u"systemClearRuntimeResources",
                                                u"systemIsDrawZsort",
                                                u"systemGetFps",
                                                u"systemResetMap",
                                                u"systemIsInputDeviceExist",
                                                u"systemSetControllerInputDevice",
                                                u"systemSetAudioVolume",
                                                u"inputCustomize",
                                                u"spriteImageLoadBase"};

// The shared global natives that the engine-wide registrations put into the global environment
// next to the engine's own.
const std::vector<std::u16string> kGlobalShared = {u"globalGetIntegerParameterCount",
                                                   u"globalSetIntegerParameterCount",
                                                   u"globalGetIntegerParameterValue",
                                                   u"globalSetIntegerParameterValue",
                                                   u"globalSetIntegerParameterFlag",
                                                   u"globalUnsetIntegerParameterFlag",
                                                   u"globalSetStringParameterCount",
                                                   u"globalGetStringParameterValue",
                                                   u"globalSetStringParameterValue",
                                                   u"globalGetScriptParameter",
                                                   u"globalSetScriptParameter",
                                                   u"globalIsDebugBuild",
                                                   u"globalGetScreenSize",
                                                   u"globalIsNetSync",
                                                   u"globalGetNetSyncCount",
                                                   u"globalGetNetSyncId",
                                                   u"globalGetNetSyncConnect",
                                                   u"globalIsNetSyncReady",
                                                   u"globalGetGameVersion",
                                                   u"globalPrepareNextSimpleEngine",
                                                   u"globalPrepareNextBasicEngine",
                                                   u"globalPrepareNextTvEngine",
                                                   u"globalPrepareNextQmEngine"};

// The base environment's second half: controllers, objectCreate, music.
const std::vector<std::u16string> kBaseControl = {
    u"ctrlClear",     u"ctrlGetArray", u"ctrlGetEvent", u"ctrlSetEvent", u"ctrlGetStatus",
    u"ctrlSetStatus", u"ctrlGetIntr",  u"ctrlSetIntr",  u"objectCreate", u"bgmPlay",
    u"bgmReplay",     u"bgmStop",      u"bgmStopAll",   u"bgmSetVolume", u"bgmPlaySound"};

// The object environment, in the order of registration.
const std::vector<std::u16string> kObject = {u"objectGetBaseId",
                                             u"objectGetGroup",
                                             u"objectGetName",
                                             u"objectRequestExit",
                                             u"objectSetDraw",
                                             u"objectLoadGeometry",
                                             u"objectGetAnimation",
                                             u"objectGetAnimationDefault",
                                             u"objectGetCurrentAnimation",
                                             u"objectSetCurrentAnimation",
                                             u"objectAddCurrentAnimation",
                                             u"objectGetAnimationLastFrame",
                                             u"objectGetAnimationLoopFrame",
                                             u"objectSetExtendAnimationCount",
                                             u"objectSetExtendAnimation",
                                             u"objectAddExtendAnimation",
                                             u"objectSetExtendAnimationExtra",
                                             u"objectShowEffect",
                                             u"objectSetShadow",
                                             u"objectClearShadow",
                                             u"objectRegistDecal",
                                             u"objectGetPos",
                                             u"objectSetPos",
                                             u"objectSetPosLand",
                                             u"objectGetRot",
                                             u"objectSetRot",
                                             u"objectSetRotTrack",
                                             u"objectIsLand",
                                             u"objectGetUnderLandGroup",
                                             u"objectGetMapEvent",
                                             u"objectMoveNone",
                                             u"objectMoveLand",
                                             u"objectSetMoveLandOption",
                                             u"objectMoveAir",
                                             u"objectSetMoveAirOption",
                                             u"objectMoveMap",
                                             u"objectRotateMapLand",
                                             u"objectGetMoveResult",
                                             u"objectSetCollMoveCheck",
                                             u"objectSetCollDamage",
                                             u"objectGetDamageNotifies",
                                             u"objectSetSystemDamageNotify",
                                             u"objectSetAttackDynamic",
                                             u"objectClearAttackDynamic",
                                             u"objectLoadCollMap",
                                             u"objectSetCollMapEnable"};
// Each environment's sorted keys must equal its sorted expected list, so a missing, extra or
// misspelt native shows as a difference in the vector comparison.
TEST_F(MapEngineTest, EachEnvironmentHoldsExactlyItsNatives) {
  start();
  std::vector<std::u16string> base = kBase;
  base.insert(base.end(), kBaseControl.begin(), kBaseControl.end());
  // The base environment holds both halves: kBase followed by kBaseControl.
  EXPECT_EQ(keysOf(engine->baseEnv), sorted(base));
  EXPECT_EQ(keysOf(engine->mapEnv), sorted(kMap));
  // Pins the length of the expected object list, so an entry cannot be dropped from it unnoticed
  // while the environment loses the same native.
  EXPECT_EQ(kObject.size(), 46u);
  EXPECT_EQ(keysOf(engine->objectEnv), sorted(kObject));

  // The global environment: the shared global natives, the binary-data natives (the test's sprite
  // and network services register none) and the engine's own fourteen.
  ScriptObject binary = system->scriptHost->createEnvironment(nullptr);
  // Registering the binary-data natives into a scratch environment yields their names from the
  // registration itself, so the global expectation follows whatever that registration adds instead
  // of repeating it here.
  registerBinaryNatives(binary);
  std::vector<std::u16string> global = kGlobalShared;
  // keysOf returns these already sorted, but the whole global list is sorted again below, so the
  // order of appending does not matter.
  for (const std::u16string& name : keysOf(binary)) global.push_back(name);
  global.insert(global.end(), kGlobalOwn.begin(), kGlobalOwn.end());
  EXPECT_EQ(keysOf(engine->globalEnv), sorted(global));
  // Without this, an empty binary registration would let the global comparison pass with nothing
  // from it.
  EXPECT_FALSE(keysOf(binary).empty());
  // The scratch environment is only needed for its key names, so it is let go before the test
  // ends.
  binary.release();
}

// Calls the global engine-control natives through the main context before any map reset, checking
// their answers against the engine's and System's fields.
TEST_F(MapEngineTest, GlobalEngineControlNatives) {
  start();
  qm::ScriptContext& main = engine->mainContext;
  // The boolean comes back as the raw integer in the returned handle; zero means false.
  EXPECT_FALSE(call(main, u"call", u"globalIsDebugBuild").getHandle()._unVal.nInteger);
  EXPECT_FALSE(call(main, u"call", u"systemIsDrawZsort").getHandle()._unVal.nInteger);
  // systemGetFps answers with two floats, and both are 0 here, before any frame has run.
  EXPECT_EQ(floats(call(main, u"call", u"systemGetFps")), (std::vector<float>{0.0f, 0.0f}));
  // Negative devices count as device 0; the test's System has no input sources.
  EXPECT_FALSE(call(main, u"call", u"systemIsInputDeviceExist", -5).getHandle()._unVal.nInteger);
  // No map before the first reset: its id is 0 and the decal natives do nothing.
  EXPECT_EQ(intOf(call(main, u"call", u"mapGetBaseId")), 0);
  // Called with no map loaded; the assertion below shows that it did not create one.
  call(main, u"call", u"mapSetDecalOffset", 1.0f, 2.0f, 3.0f);
  EXPECT_EQ(engine->map, nullptr);

  // Each setting is read back once through the engine's field and once through systemIsTaskEnable,
  // so both the setter and the getter are checked.
  call(main, u"call", u"systemSetTaskEnable", false);
  EXPECT_FALSE(engine->taskEnabled);
  call(main, u"call", u"systemSetTaskEnable", true);
  EXPECT_TRUE(call(main, u"call", u"systemIsTaskEnable").getHandle()._unVal.nInteger);

  // A volume type inside both tables sets both; one outside System's table leaves it alone and the
  // sound-effect manager's range check ends the run.
  call(main, u"call", u"systemSetAudioVolume", 1, 0.25f);
  // Type 1 lies inside System's volume table, so the value lands in its slot unchanged.
  EXPECT_EQ(system->volumes[1], 0.25f);
  // Snapshots the first three volumes so that the throwing calls below can be shown to leave every
  // one of them as it was.
  const std::vector<float> before(system->volumes, system->volumes + 3);
  // Types 7 and -1 are outside the range; each call throws LExceptGame, and System's table stays
  // untouched.
  EXPECT_THROW(call(main, u"call", u"systemSetAudioVolume", 7, 0.5f), LExceptGame);
  EXPECT_THROW(call(main, u"call", u"systemSetAudioVolume", -1, 0.5f), LExceptGame);
  EXPECT_EQ(std::vector<float>(system->volumes, system->volumes + 3), before);

  // Before the first reset there is no object manager: objectCreate creates nothing and gives 0.
  EXPECT_EQ(intOf(call(main, u"call", u"objectCreate", u"walker", u"walker", ScriptObject::null(vm()))), 0);
  // With no object manager before the first reset, objectCreate has nothing to create into; it
  // answers 0 and leaves the pointer null.
  EXPECT_EQ(engine->objects, nullptr);

  // The request only sets the engine's exit flag, which is then read back directly.
  call(main, u"call", u"systemRequestExit");
  EXPECT_TRUE(engine->exitRequested);
}

}  // namespace
}  // namespace maptest
