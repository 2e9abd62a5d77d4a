#include "app/SimpleEngine.h"

#include <cstdlib>

#include "app/AppScript.h"
#include "app/AppServices.h"
#include "app/Config.h"
#include "app/Controller.h"
#include "app/System.h"
#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "framework/memory/velMemory.h"
#include "script/BinManager.h"
#include "script/ScriptHost.h"

namespace {

VelMempool gBinaryPool;
bool gBinaryPoolReady = false;

::Engine* engineOf(HSQUIRRELVM vm) { return static_cast<::Engine*>(appScriptOwner(vm)); }
simple::Engine* simpleOf(HSQUIRRELVM vm) { return static_cast<simple::Engine*>(appScriptOwner(vm)); }
System* systemOf(HSQUIRRELVM vm) { return engineOf(vm)->system; }

BinManager* binaryManagerOf(void* owner) {
  return owner ? static_cast<::Engine*>(owner)->binaryObjects : nullptr;
}

// ---- global natives ----

SQInteger globalGetIntegerParameterCount(HSQUIRRELVM vm) {
  return appReturnInt(vm, static_cast<int32_t>(systemOf(vm)->integerParameterCount));
}
SQInteger globalSetIntegerParameterCount(HSQUIRRELVM vm) {
  systemOf(vm)->reserveIntegerParameters(appArgs(vm).getInteger(2));
  return 0;
}
SQInteger globalGetIntegerParameterValue(HSQUIRRELVM vm) {
  return appReturnInt(vm, systemOf(vm)->getIntegerParameter(appArgs(vm).getInteger(2)));
}
SQInteger globalSetIntegerParameterValue(HSQUIRRELVM vm) {
  ScriptArgs args = appArgs(vm);
  int32_t i = args.getInteger(2);
  int32_t v = args.getInteger(3);
  systemOf(vm)->setIntegerParameter(i, v);
  return 0;
}
SQInteger globalSetIntegerParameterFlag(HSQUIRRELVM vm) {
  ScriptArgs args = appArgs(vm);
  int32_t i = args.getInteger(2);
  int32_t bits = args.getInteger(3);
  System* system = systemOf(vm);
  system->setIntegerParameter(i, system->getIntegerParameter(i) | bits);
  return 0;
}
SQInteger globalUnsetIntegerParameterFlag(HSQUIRRELVM vm) {
  ScriptArgs args = appArgs(vm);
  int32_t i = args.getInteger(2);
  int32_t bits = args.getInteger(3);
  System* system = systemOf(vm);
  system->setIntegerParameter(i, system->getIntegerParameter(i) & ~bits);
  return 0;
}
SQInteger globalSetStringParameterCount(HSQUIRRELVM vm) {
  systemOf(vm)->reserveStringParameters(appArgs(vm).getInteger(2));
  return 0;
}
SQInteger globalGetStringParameterValue(HSQUIRRELVM vm) {
  return appReturnString(vm, systemOf(vm)->getStringParameter(appArgs(vm).getInteger(2)));
}
SQInteger globalSetStringParameterValue(HSQUIRRELVM vm) {
  ScriptArgs args = appArgs(vm);
  int32_t i = args.getInteger(2);
  const char16_t* s = args.getString(3);
  systemOf(vm)->setStringParameter(i, s);
  return 0;
}
SQInteger globalGetScriptParameter(HSQUIRRELVM vm) {
  return appReturnObject(vm, systemOf(vm)->getScriptParameter());
}
SQInteger globalSetScriptParameter(HSQUIRRELVM vm) {
  systemOf(vm)->setScriptParameter(appArgs(vm).getObject(2));
  return 0;
}
SQInteger globalIsDebugBuild(HSQUIRRELVM vm) { return appReturnBool(vm, false); }
SQInteger globalGetScreenSize(HSQUIRRELVM vm) {
  const AppSettings& settings = systemOf(vm)->config->settings;
  ScriptObject table = ScriptObject::newTable(vm);
  table.setInt(u"width", settings.video.mode.width);
  table.setInt(u"height", settings.video.mode.height);
  return appReturnObject(vm, table);
}
SQInteger globalIsNetSync(HSQUIRRELVM vm) { return appReturnBool(vm, systemOf(vm)->net != nullptr); }
SQInteger globalGetNetSyncCount(HSQUIRRELVM vm) {
  Net* net = systemOf(vm)->net;
  return appReturnInt(vm, net ? net->getCount() : 1);
}
SQInteger globalGetNetSyncId(HSQUIRRELVM vm) {
  Net* net = systemOf(vm)->net;
  return appReturnInt(vm, net ? net->getId() : -1);
}
SQInteger globalGetNetSyncConnect(HSQUIRRELVM vm) {
  int32_t i = appArgs(vm).getInteger(2);
  Net* net = systemOf(vm)->net;
  return appReturnInt(vm, net ? net->getConnect(i) : 0);
}
SQInteger globalIsNetSyncReady(HSQUIRRELVM vm) {
  Net* net = systemOf(vm)->net;
  return appReturnBool(vm, net ? net->isReady() : true);
}
SQInteger globalGetGameVersion(HSQUIRRELVM vm) {
  return appReturnInt(vm, static_cast<int32_t>(systemOf(vm)->config->gameVersion));
}

void setNextEngine(System* system, ::Engine* next) {
  delete system->nextEngine;
  system->nextEngine = next;
}

SQInteger globalPrepareNextSimpleEngine(HSQUIRRELVM vm) {
  ScriptObject table = appArgs(vm).getObject(2);
  ::Engine* caller = engineOf(vm);
  auto* next = new simple::Engine();
  next->prepare(caller->system);
  next->scriptDirectory = caller->scriptHost->internDir(table.getString(u"dir"));
  setNextEngine(caller->system, next);
  return 0;
}

// The engines of the higher subsystems; one that is not available ends the run cleanly.
SQInteger prepareOther(HSQUIRRELVM vm, AppEngineFactory factory, const char16_t* name) {
  ::Engine* caller = engineOf(vm);
  ::Engine* next = nullptr;
  if (factory) next = factory(caller->system, caller, AppEngineTable{vm, 2});
  if (!next) {
    velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] %ls is not available", "globalPrepareNextEngine", name);
    setNextEngine(caller->system, nullptr);
    caller->exitRequested = true;
    return 0;
  }
  setNextEngine(caller->system, next);
  return 0;
}
SQInteger globalPrepareNextBasicEngine(HSQUIRRELVM vm) {
  return prepareOther(vm, appServices().basicEngine, u"basic engine");
}
SQInteger globalPrepareNextTvEngine(HSQUIRRELVM vm) {
  return prepareOther(vm, appServices().tvEngine, u"battle engine");
}
SQInteger globalPrepareNextQmEngine(HSQUIRRELVM vm) {
  return prepareOther(vm, appServices().qmEngine, u"map engine");
}

// ---- engine natives ----

SQInteger engineRequestExit(HSQUIRRELVM vm) {
  engineOf(vm)->exitRequested = true;
  return 0;
}
SQInteger engineReload(HSQUIRRELVM) { return 0; }
SQInteger engineResetFrameController(HSQUIRRELVM vm) {
  engineOf(vm)->timingReset = true;
  return 0;
}
SQInteger engineSetAudioVolume(HSQUIRRELVM vm) {
  ScriptArgs args = appArgs(vm);
  int32_t type = args.getInteger(2);
  float volume = args.getFloat(3);
  System* system = systemOf(vm);
  // The type indexes System's three volumes: checked before anything is stored.
  if (type < 0 || type >= 3) return 0;
  system->volumes[type] = volume;
  AppRender3d* r3d = appServices().render3d;
  if (r3d->hasSeManager()) {
    if (static_cast<uint32_t>(type) >= r3d->seTypeCount()) {
      velLogPrintf(VEL_LOG_ERROR, u"[LSeManager::configureTypeSetting] 範囲外(%u)",
                   static_cast<uint32_t>(type));
    }
    r3d->seSetTypeVolume(static_cast<uint32_t>(type), volume);
  }
  return 0;
}
SQInteger engineSwitchSeGroup(HSQUIRRELVM vm) {
  const char16_t* name = appArgs(vm).getString(2);
  simple::Engine* engine = simpleOf(vm);
  AppRender3d* r3d = appServices().render3d;
  if (engine->seGroup) r3d->seUnloadGroup(engine->seGroup);
  engine->seGroup = nullptr;
  if (name && name[0]) engine->seGroup = r3d->seLoadGroup(engine->scriptDirectory, name);
  return 0;
}
SQInteger enginePlaySe(HSQUIRRELVM vm) {
  int32_t row = appArgs(vm).getInteger(2);
  simple::Engine* engine = simpleOf(vm);
  if (row >= 0 && engine->seGroup) appServices().render3d->sePlay(engine->seGroup, row);
  return 0;
}
SQInteger engineGetRandomValue(HSQUIRRELVM vm) {
  uint32_t draw = velRandomGet(engineOf(vm)->random);
  return appReturnFloat(vm, static_cast<float>(static_cast<double>(draw) * (1.0 / 4294967296.0)));
}
SQInteger engineGetRandomRange(HSQUIRRELVM vm) {
  ScriptArgs args = appArgs(vm);
  int32_t a = args.getInteger(2);
  int32_t b = args.getInteger(3);
  return appReturnInt(vm, appRandomRange(a, b, engineOf(vm)->random));
}
SQInteger inputCustomize(HSQUIRRELVM vm) {
  systemOf(vm)->loadInputScript(appArgs(vm).getString(2));
  return 0;
}
int32_t slotArg(const ScriptArgs& args, int32_t i) {
  int32_t slot = args.getInteger(i);
  return slot < 0 ? 0 : slot;
}
Controller* controllerOf(HSQUIRRELVM vm, int32_t slot) {
  return slot < 4 ? simpleOf(vm)->controllers[slot] : nullptr;
}
SQInteger ctrlIsExist(HSQUIRRELVM vm) {
  return appReturnBool(vm, controllerOf(vm, slotArg(appArgs(vm), 2)) != nullptr);
}
SQInteger ctrlGetStatus(HSQUIRRELVM vm) {
  ScriptArgs args = appArgs(vm);
  int32_t slot = slotArg(args, 2);
  int32_t button = args.getInteger(3);
  Controller* controller = controllerOf(vm, slot);
  bool on = controller && button >= 0 && button < static_cast<int32_t>(Controller::kButtons) &&
            controller->status[button];
  return appReturnBool(vm, on);
}
SQInteger ctrlGetEvent(HSQUIRRELVM vm) {
  ScriptArgs args = appArgs(vm);
  int32_t slot = slotArg(args, 2);
  int32_t button = args.getInteger(3);
  Controller* controller = controllerOf(vm, slot);
  bool on = controller && button >= 0 && button < static_cast<int32_t>(Controller::kButtons) &&
            controller->event[button];
  return appReturnBool(vm, on);
}
SQInteger bgmPlay(HSQUIRRELVM vm) {
  ScriptArgs args = appArgs(vm);
  const char16_t* intro = args.getString(2);
  const char16_t* loop = args.getString(3);
  bool repeat = args.getBool(4);
  appServices().audio->bgmPlay(0, simpleOf(vm)->scriptDirectory, intro, loop, repeat, 0.0f, 1.0f, 0.0f);
  return 0;
}
SQInteger bgmStop(HSQUIRRELVM) {
  appServices().audio->bgmStop(0);
  return 0;
}
SQInteger bgmSetVolume(HSQUIRRELVM vm) {
  appServices().audio->bgmSetVolume(0, appArgs(vm).getFloat(2));
  return 0;
}
SQInteger bgmFadeout(HSQUIRRELVM vm) {
  int32_t ms = appArgs(vm).getInteger(2);
  AppAudio* audio = appServices().audio;
  if (ms <= 0) {
    audio->bgmFadeOut(0, 0.0f);
  } else {
    audio->bgmFadeOut(0, audio->bgmGetVolume(0) / static_cast<float>(ms) * 1000.0f);
  }
  return 0;
}
SQInteger bgmPlaySound(HSQUIRRELVM vm) {
  ScriptArgs args = appArgs(vm);
  int32_t type = args.getInteger(2);
  const char16_t* name = args.getString(3);
  appServices().audio->bgmPlaySound(type, simpleOf(vm)->scriptDirectory, name, 0);
  return 0;
}

}  // namespace

int32_t appRandomRange(int32_t a, int32_t b, VelRandom* random) {
  int32_t low = a < b ? a : b;
  int32_t high = a < b ? b : a;
  // 64-bit span: the full integer range would wrap to 0 in 32 bits.
  uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - static_cast<int64_t>(low)) + 1;
  uint64_t offset = (static_cast<uint64_t>(velRandomGet(random)) * span) >> 32;
  return static_cast<int32_t>(static_cast<int64_t>(low) + static_cast<int64_t>(offset));
}

void registerGlobalNatives(const ScriptObject& e) {
  appBindNative(e, u"globalGetIntegerParameterCount", appOwnedNative<globalGetIntegerParameterCount>);
  appBindNative(e, u"globalSetIntegerParameterCount", appOwnedNative<globalSetIntegerParameterCount>);
  appBindNative(e, u"globalGetIntegerParameterValue", appOwnedNative<globalGetIntegerParameterValue>);
  appBindNative(e, u"globalSetIntegerParameterValue", appOwnedNative<globalSetIntegerParameterValue>);
  appBindNative(e, u"globalSetIntegerParameterFlag", appOwnedNative<globalSetIntegerParameterFlag>);
  appBindNative(e, u"globalUnsetIntegerParameterFlag", appOwnedNative<globalUnsetIntegerParameterFlag>);
  appBindNative(e, u"globalSetStringParameterCount", appOwnedNative<globalSetStringParameterCount>);
  appBindNative(e, u"globalGetStringParameterValue", appOwnedNative<globalGetStringParameterValue>);
  appBindNative(e, u"globalSetStringParameterValue", appOwnedNative<globalSetStringParameterValue>);
  appBindNative(e, u"globalGetScriptParameter", appOwnedNative<globalGetScriptParameter>);
  appBindNative(e, u"globalSetScriptParameter", appOwnedNative<globalSetScriptParameter>);
  appBindNative(e, u"globalIsDebugBuild", appOwnedNative<globalIsDebugBuild>);
  appBindNative(e, u"globalGetScreenSize", appOwnedNative<globalGetScreenSize>);
  appBindNative(e, u"globalIsNetSync", appOwnedNative<globalIsNetSync>);
  appBindNative(e, u"globalGetNetSyncCount", appOwnedNative<globalGetNetSyncCount>);
  appBindNative(e, u"globalGetNetSyncId", appOwnedNative<globalGetNetSyncId>);
  appBindNative(e, u"globalGetNetSyncConnect", appOwnedNative<globalGetNetSyncConnect>);
  appBindNative(e, u"globalIsNetSyncReady", appOwnedNative<globalIsNetSyncReady>);
  appBindNative(e, u"globalGetGameVersion", appOwnedNative<globalGetGameVersion>);
  appBindNative(e, u"globalPrepareNextSimpleEngine", appOwnedNative<globalPrepareNextSimpleEngine>);
  appBindNative(e, u"globalPrepareNextBasicEngine", appOwnedNative<globalPrepareNextBasicEngine>);
  appBindNative(e, u"globalPrepareNextTvEngine", appOwnedNative<globalPrepareNextTvEngine>);
  appBindNative(e, u"globalPrepareNextQmEngine", appOwnedNative<globalPrepareNextQmEngine>);
}

void registerSimpleEngineNatives(const ScriptObject& e) {
  appBindNative(e, u"engineRequestExit", appOwnedNative<engineRequestExit>);
  appBindNative(e, u"engineReload", appOwnedNative<engineReload>);
  appBindNative(e, u"engineResetFrameController", appOwnedNative<engineResetFrameController>);
  appBindNative(e, u"engineSetAudioVolume", appOwnedNative<engineSetAudioVolume>);
  appBindNative(e, u"engineSwitchSeGroup", appOwnedNative<engineSwitchSeGroup>);
  appBindNative(e, u"enginePlaySe", appOwnedNative<enginePlaySe>);
  appBindNative(e, u"engineGetRandomValue", appOwnedNative<engineGetRandomValue>);
  appBindNative(e, u"engineGetRandomRange", appOwnedNative<engineGetRandomRange>);
  appBindNative(e, u"inputCustomize", appOwnedNative<inputCustomize>);
  appBindNative(e, u"ctrlIsExist", appOwnedNative<ctrlIsExist>);
  appBindNative(e, u"ctrlGetStatus", appOwnedNative<ctrlGetStatus>);
  appBindNative(e, u"ctrlGetEvent", appOwnedNative<ctrlGetEvent>);
  appBindNative(e, u"bgmPlay", appOwnedNative<bgmPlay>);
  appBindNative(e, u"bgmStop", appOwnedNative<bgmStop>);
  appBindNative(e, u"bgmSetVolume", appOwnedNative<bgmSetVolume>);
  appBindNative(e, u"bgmFadeout", appOwnedNative<bgmFadeout>);
  appBindNative(e, u"bgmPlaySound", appOwnedNative<bgmPlaySound>);
}

void appBinaryPoolInit() {
  if (gBinaryPoolReady) return;
  gBinaryPoolReady = true;
  velMempoolInit(&gBinaryPool, 128, kBinObjectBlockSize, 1);
  binarySetManagerLookup(binaryManagerOf);
}

void appBinaryPoolTerm() {
  if (!gBinaryPoolReady) return;
  gBinaryPoolReady = false;
  velMempoolTerm(&gBinaryPool);
}

BinManager* appBinaryManagerCreate() { return new BinManager(&gBinaryPool); }

namespace simple {

Engine::Engine() {}

Engine::~Engine() {
  if (activeDirectory) {
    delete script;
    script = nullptr;
    for (Controller*& controller : controllers) {
      delete controller;
      controller = nullptr;
    }
    AppServices& services = appServices();
    if (seGroup) services.render3d->seUnloadGroup(seGroup);
    seGroup = nullptr;
    if (sprites1) services.sprite->destroy1(sprites1);
    sprites1 = nullptr;
    activeDirectory = nullptr;
  }
}

void Engine::setup() {
  ::Engine::setup();
  activeDirectory = scriptHost->internDir(scriptDirectory ? scriptDirectory : u"");
  sprites1 = nullptr;
  seGroup = nullptr;
  for (uint32_t slot = 0; slot < 4; ++slot) {
    if (system->buttons[slot]) controllers[slot] = new ControllerInput(&system->buttons[slot], 0);
  }
  loadScripts();
}

void Engine::loadScripts() {
  AppServices& services = appServices();
  if (script) {
    delete script;
    script = nullptr;
    if (seGroup) services.render3d->seUnloadGroup(seGroup);
    seGroup = nullptr;
    if (sprites1) services.sprite->destroy1(sprites1);
    sprites1 = nullptr;
  }
  destroySubresources();
  setupSubresources();
  sprites1 = services.sprite->create1(system);
  seGroup = services.render3d->seLoadGroup(scriptDirectory, u"seList");
  ScriptObject environment = scriptHost->createEnvironment(nullptr);
  services.sprite->registerNatives(&environment);
  registerGlobalNatives(environment);
  registerBinaryNatives(environment);
  if (services.network) services.network->registerRelayNatives(&environment);
  registerSimpleEngineNatives(environment);
  script = new ScriptThread(scriptHost, environment);
  script->loadIn(scriptDirectory, u"main", this, this);
  // Only its script can end this engine: without one the program would run on forever, unseen.
  if (script->context.dir == nullptr) {
    char16_t path[128];
    velPathResolve(path, scriptDirectory, 128, u"main.cnut");
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] script \"%ls\" is not exist.", "simple::Engine::loadScripts",
                 path);
  }
}

void Engine::update() {
  for (Controller* controller : controllers) {
    if (controller) controller->refresh();
  }
  if (script) script->work();
  ::Engine::update();
}

void Engine::draw() {
  if (sprites1) appServices().sprite->draw1(sprites1);
}

}  // namespace simple
