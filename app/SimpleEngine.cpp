/*
 * Implements the script-only engine and the natives its scripts call. These fall into three
 * groups: the global natives every engine registers, the engine natives shared with the basic
 * engine, and this engine's own controller and music natives. Each native receives its owning
 * engine through bindOwned and reaches the shared System through it. setup interns the script
 * directory, wraps the System's button trackers in controllers, and calls loadScripts, which
 * builds a fresh environment, registers the natives and loads main. update refreshes the
 * controllers before the script's work runs. Binary objects of all engines come from one
 * file-level pool that must be initialised before any manager is created.
 */
#include "app/SimpleEngine.h"

#include <cstdlib>
#include <string>

#include "app/AppServices.h"
#include "app/BasicEngine.h"
#include "app/Config.h"
#include "app/Controller.h"
#include "app/EngineParams.h"
#include "app/System.h"
#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "framework/memory/velMemory.h"
#include "script/BinManager.h"
#include "script/ScriptHost.h"

namespace {

// Shared by every BinManager that appBinaryManagerCreate makes.
VelMempool gBinaryPool;
bool gBinaryPoolReady = false;

// Installed as the binary manager lookup: it maps a script owner back to its engine's binary
// objects, and returns null when the owner is not an Engine.
BinManager* binaryManagerOf(ScriptOwner* owner) {
  auto* engine = dynamic_cast<::Engine*>(owner);
  return engine != nullptr ? engine->binaryObjects : nullptr;
}

// ---- global natives: every engine ----

int32_t globalGetIntegerParameterCount(HSQUIRRELVM, ::Engine& e) {
  return static_cast<int32_t>(e.system->integerParameterCount);
}
// Parameter tables are script-sized tables: a count above this is a script error, not a file of gigabytes.
constexpr int32_t kMaxParameterCount = 65536;

// For n = 70000 the script gets an error and the table stays as it is. A negative n passes here,
// and the reserve then ignores it.
bool parameterCountAllowed(HSQUIRRELVM vm, int32_t n) {
  if (n <= kMaxParameterCount) return true;
  scriptNativeError(vm, u"[%ls] Script Error: parameter count %d is above 65536", n);
  return false;
}

void globalSetIntegerParameterCount(HSQUIRRELVM vm, ::Engine& e, int32_t n) {
  // The reserve only grows the table, so a count below the current one changes nothing.
  if (parameterCountAllowed(vm, n)) e.system->reserveIntegerParameters(n);
}
int32_t globalGetIntegerParameterValue(HSQUIRRELVM, ::Engine& e, int32_t i) {
  return e.system->getIntegerParameter(i);
}
void globalSetIntegerParameterValue(HSQUIRRELVM, ::Engine& e, int32_t i, int32_t v) {
  e.system->setIntegerParameter(i, v);
}
// This is a read-modify-write through the bounded getter and setter. Value 5 with bits 2 becomes
// 7; unsetting 4 from 5 gives 1. An index outside the table reads 0 and its write is dropped.
void globalSetIntegerParameterFlag(HSQUIRRELVM, ::Engine& e, int32_t i, int32_t bits) {
  e.system->setIntegerParameter(i, e.system->getIntegerParameter(i) | bits);
}
void globalUnsetIntegerParameterFlag(HSQUIRRELVM, ::Engine& e, int32_t i, int32_t bits) {
  e.system->setIntegerParameter(i, e.system->getIntegerParameter(i) & ~bits);
}
void globalSetStringParameterCount(HSQUIRRELVM vm, ::Engine& e, int32_t n) {
  if (parameterCountAllowed(vm, n)) e.system->reserveStringParameters(n);
}
const SQChar* globalGetStringParameterValue(HSQUIRRELVM, ::Engine& e, int32_t i) {
  return e.system->getStringParameter(i);
}
void globalSetStringParameterValue(HSQUIRRELVM, ::Engine& e, int32_t i, const SQChar* s) {
  // A null script string stores the empty string.
  e.system->setStringParameter(i, s != nullptr ? s : u"");
}
ScriptObject globalGetScriptParameter(HSQUIRRELVM vm, ::Engine& e) {
  ScriptObject value = e.system->getScriptParameter();
  // A parameter that was never set has no VM, so the script receives null instead of an empty
  // object.
  return value.getVM() != nullptr ? value : ScriptObject::null(vm);
}
void globalSetScriptParameter(HSQUIRRELVM, ::Engine& e, ScriptObject value) {
  e.system->setScriptParameter(value);
}
bool globalIsDebugBuild(HSQUIRRELVM, ::Engine&) { return false; }
ScriptObject globalGetScreenSize(HSQUIRRELVM vm, ::Engine& e) {
  const AppSettings& settings = e.system->config->settings;
  ScriptObject table = ScriptObject::newTable(vm);
  table.setInt(u"width", settings.video.mode.width);
  table.setInt(u"height", settings.video.mode.height);
  return table;
}
// Without a network session the natives below answer as a lone local player: count 1, id -1,
// connect 0, ready true.
bool globalIsNetSync(HSQUIRRELVM, ::Engine& e) { return e.system->net != nullptr; }
int32_t globalGetNetSyncCount(HSQUIRRELVM, ::Engine& e) {
  return e.system->net != nullptr ? e.system->net->getCount() : 1;
}
int32_t globalGetNetSyncId(HSQUIRRELVM, ::Engine& e) {
  return e.system->net != nullptr ? e.system->net->getId() : -1;
}
int32_t globalGetNetSyncConnect(HSQUIRRELVM, ::Engine& e, int32_t i) {
  return e.system->net != nullptr ? e.system->net->getConnect(i) : 0;
}
bool globalIsNetSyncReady(HSQUIRRELVM, ::Engine& e) {
  return e.system->net != nullptr ? e.system->net->isReady() : true;
}
int32_t globalGetGameVersion(HSQUIRRELVM, ::Engine& e) {
  return static_cast<int32_t>(e.system->config->gameVersion);
}

// The System owns the queued engine: one queued earlier and not yet run is deleted before the new
// one replaces it.
void setNextEngine(System* system, ::Engine* next) {
  delete system->nextEngine;
  system->nextEngine = next;
}

// System::run starts the queued engine once the current engine's run returns. prepare ties it to
// the same System, and its directory is the table's dir entry, interned by the caller's script
// host.
void globalPrepareNextSimpleEngine(HSQUIRRELVM, ::Engine& caller, ScriptObject table) {
  auto* next = new simple::Engine();
  next->prepare(caller.system);
  next->scriptDirectory = caller.scriptHost->internDir(table.getString(u"dir"));
  setNextEngine(caller.system, next);
}

// The engines of the higher subsystems; one that is not available ends the run cleanly.
void prepareOther(::Engine& caller, ::Engine* next, const char16_t* name) {
  // A null engine, whether because no factory is registered or because the factory returned null,
  // clears any queued engine and requests exit, so System::run's loop ends after the caller.
  if (!next) {
    velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] %ls is not available", "globalPrepareNextEngine", name);
    setNextEngine(caller.system, nullptr);
    caller.exitRequested = true;
    return;
  }
  setNextEngine(caller.system, next);
}
void globalPrepareNextBasicEngine(HSQUIRRELVM, ::Engine& caller, ScriptObject table) {
  // Factories come from appServices; an empty one counts as unavailable and takes the same path as
  // a null result.
  AppEngineFactory factory = appServices().basicEngine;
  AppEngineArgs args = appReadEngineArgs(table, *caller.scriptHost);
  prepareOther(caller, factory ? factory(caller.system, &caller, args) : nullptr, u"basic engine");
}
void globalPrepareNextTvEngine(HSQUIRRELVM, ::Engine& caller, ScriptObject table) {
  AppTvEngineFactory factory = appServices().tvEngine;
  tv::EngineParams params = appReadTvEngineParams(table, *caller.system);
  prepareOther(caller, factory ? factory(caller.system, &caller, params) : nullptr, u"battle engine");
}
void globalPrepareNextQmEngine(HSQUIRRELVM, ::Engine& caller, ScriptObject table) {
  AppEngineFactory factory = appServices().qmEngine;
  AppEngineArgs args = appReadEngineArgs(table, *caller.scriptHost);
  prepareOther(caller, factory ? factory(caller.system, &caller, args) : nullptr, u"map engine");
}

// ---- engine natives of the script-only engine; the basic engine shares the first nine ----

template <typename E>
void engineRequestExit(HSQUIRRELVM, E& e) {
  e.exitRequested = true;
}
template <typename E>
void engineReload(HSQUIRRELVM, E&) {}
template <typename E>
void engineResetFrameController(HSQUIRRELVM, E& e) {
  // This only sets the flag; the engine's own frame logic acts on it.
  e.timingReset = true;
}
template <typename E>
void engineSetAudioVolume(HSQUIRRELVM, E& e, int32_t type, float volume) {
  // The type indexes System's three volumes: checked before anything is stored.
  if (type < 0 || type >= 3) return;
  e.system->volumes[type] = volume;
  AppRender3d* r3d = appServices().render3d;
  // Only with a sound-effect manager. A type beyond the manager's type count logs an error-level
  // entry, which the log hook turns into the end of the run.
  if (r3d->hasSeManager()) {
    if (static_cast<uint32_t>(type) >= r3d->seTypeCount()) {
      velLogPrintf(VEL_LOG_ERROR, u"[LSeManager::configureTypeSetting] 範囲外(%u)",
                   static_cast<uint32_t>(type));
    }
    r3d->seSetTypeVolume(static_cast<uint32_t>(type), volume);
  }
}
template <typename E>
void engineSwitchSeGroup(HSQUIRRELVM, E& e, const SQChar* name) {
  AppRender3d* r3d = appServices().render3d;
  // The old group is unloaded before the new one loads, so at most one is held. A null or empty
  // name leaves none.
  if (e.seGroup) r3d->seUnloadGroup(e.seGroup);
  e.seGroup = nullptr;
  if (name && name[0]) e.seGroup = r3d->seLoadGroup(e.scriptDirectory, name, nullptr, 1);
}
template <typename E>
void enginePlaySe(HSQUIRRELVM, E& e, int32_t row) {
  // A negative row, or the absence of a group, plays nothing.
  if (row >= 0 && e.seGroup) appServices().render3d->sePlay(e.seGroup, row);
}
template <typename E>
float engineGetRandomValue(HSQUIRRELVM, E& e) {
  uint32_t draw = velRandomGet(e.random);
  // Dividing the 32-bit draw by 2^32 in double gives a value in [0, 1) before it is narrowed to
  // float; a draw of 2^31 gives 0.5.
  return static_cast<float>(static_cast<double>(draw) * (1.0 / 4294967296.0));
}
template <typename E>
int32_t engineGetRandomRange(HSQUIRRELVM, E& e, int32_t a, int32_t b) {
  return appRandomRange(a, b, e.random);
}
template <typename E>
void inputCustomize(HSQUIRRELVM, E& e, const SQChar* name) {
  e.system->loadInputScript(name);
}
Controller* controllerOf(simple::Engine& e, int32_t slot) {
  // Negative slots read controller 0, and slots 4 and above have none. A slot that had no tracker
  // at setup holds null.
  if (slot < 0) slot = 0;
  return slot < 4 ? e.controllers[slot] : nullptr;
}
bool validButton(int32_t button) {
  return button >= 0 && button < static_cast<int32_t>(Controller::kButtons);
}
bool ctrlIsExist(HSQUIRRELVM, simple::Engine& e, int32_t slot) { return controllerOf(e, slot) != nullptr; }
bool ctrlGetStatus(HSQUIRRELVM, simple::Engine& e, int32_t slot, int32_t button) {
  Controller* controller = controllerOf(e, slot);
  // Returns false for a missing controller or for a button outside 0 through kButtons - 1.
  return controller && validButton(button) && controller->status[button];
}
bool ctrlGetEvent(HSQUIRRELVM, simple::Engine& e, int32_t slot, int32_t button) {
  Controller* controller = controllerOf(e, slot);
  return controller && validButton(button) && controller->event[button];
}
void bgmPlay(HSQUIRRELVM, simple::Engine& e, const SQChar* intro, const SQChar* loop, bool repeat) {
  // Plays on music channel 0, with the names resolved in the engine's script directory.
  appServices().audio->bgmPlay(0, e.scriptDirectory, intro, loop, repeat, 0.0f, 1.0f, 0.0f);
}
void bgmStop(HSQUIRRELVM, simple::Engine&) { appServices().audio->bgmStop(0); }
void bgmSetVolume(HSQUIRRELVM, simple::Engine&, float volume) {
  appServices().audio->bgmSetVolume(0, volume);
}
void bgmFadeout(HSQUIRRELVM, simple::Engine&, int32_t ms) {
  AppAudio* audio = appServices().audio;
  // With zero or negative ms the fade is passed 0.
  if (ms <= 0) {
    audio->bgmFadeOut(0, 0.0f);
  } else {
    // The rate is the current volume divided by the fade time in seconds: volume 0.8 over 400 ms
    // gives 0.8 / 400 * 1000 = 2.
    audio->bgmFadeOut(0, audio->bgmGetVolume(0) / static_cast<float>(ms) * 1000.0f);
  }
}
void bgmPlaySound(HSQUIRRELVM, simple::Engine& e, int32_t type, const SQChar* name) {
  appServices().audio->bgmPlaySound(type, e.scriptDirectory, name, 0);
}

}  // namespace

int32_t appRandomRange(int32_t a, int32_t b, VelRandom* random) {
  int32_t low = a < b ? a : b;
  int32_t high = a < b ? b : a;
  // 64-bit span: the full integer range would wrap to 0 in 32 bits.
  uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - static_cast<int64_t>(low)) + 1;
  // A multiply and shift maps the draw onto 0 through span - 1. For example, a = 3 and b = 1 give
  // low 1, high 3 and span 3; a draw of 2^31 gives (2^31 * 3) >> 32 = 1, so the result is 2. With
  // span at most 2^32 the product stays below 2^64.
  uint64_t offset = (static_cast<uint64_t>(velRandomGet(random)) * span) >> 32;
  return static_cast<int32_t>(static_cast<int64_t>(low) + static_cast<int64_t>(offset));
}

void registerGlobalNatives(ScriptObject& e) {
  using E = ::Engine;
  // Each native takes the owning ::Engine, so this one set serves every derived engine.
  e.bindOwned<E, int32_t()>(u"globalGetIntegerParameterCount", globalGetIntegerParameterCount)
      .bindOwned<E, void(int32_t)>(u"globalSetIntegerParameterCount", globalSetIntegerParameterCount)
      .bindOwned<E, int32_t(int32_t)>(u"globalGetIntegerParameterValue", globalGetIntegerParameterValue)
      .bindOwned<E, void(int32_t, int32_t)>(u"globalSetIntegerParameterValue", globalSetIntegerParameterValue)
      .bindOwned<E, void(int32_t, int32_t)>(u"globalSetIntegerParameterFlag", globalSetIntegerParameterFlag)
      .bindOwned<E, void(int32_t, int32_t)>(u"globalUnsetIntegerParameterFlag",
                                            globalUnsetIntegerParameterFlag)
      .bindOwned<E, void(int32_t)>(u"globalSetStringParameterCount", globalSetStringParameterCount)
      .bindOwned<E, const SQChar*(int32_t)>(u"globalGetStringParameterValue", globalGetStringParameterValue)
      .bindOwned<E, void(int32_t, const SQChar*)>(u"globalSetStringParameterValue",
                                                  globalSetStringParameterValue)
      .bindOwned<E, ScriptObject()>(u"globalGetScriptParameter", globalGetScriptParameter)
      .bindOwned<E, void(ScriptObject)>(u"globalSetScriptParameter", globalSetScriptParameter)
      .bindOwned<E, bool()>(u"globalIsDebugBuild", globalIsDebugBuild)
      .bindOwned<E, ScriptObject()>(u"globalGetScreenSize", globalGetScreenSize)
      .bindOwned<E, bool()>(u"globalIsNetSync", globalIsNetSync)
      .bindOwned<E, int32_t()>(u"globalGetNetSyncCount", globalGetNetSyncCount)
      .bindOwned<E, int32_t()>(u"globalGetNetSyncId", globalGetNetSyncId)
      .bindOwned<E, int32_t(int32_t)>(u"globalGetNetSyncConnect", globalGetNetSyncConnect)
      .bindOwned<E, bool()>(u"globalIsNetSyncReady", globalIsNetSyncReady)
      .bindOwned<E, int32_t()>(u"globalGetGameVersion", globalGetGameVersion)
      .bindOwned<E, void(ScriptObject)>(u"globalPrepareNextSimpleEngine", globalPrepareNextSimpleEngine)
      .bindOwned<E, void(ScriptObject)>(u"globalPrepareNextBasicEngine", globalPrepareNextBasicEngine)
      .bindOwned<E, void(ScriptObject)>(u"globalPrepareNextTvEngine", globalPrepareNextTvEngine)
      .bindOwned<E, void(ScriptObject)>(u"globalPrepareNextQmEngine", globalPrepareNextQmEngine);
}

template <typename E>
void registerEngineCommonNatives(ScriptObject& e) {
  e.bindOwned<E, void()>(u"engineRequestExit", engineRequestExit<E>)
      .template bindOwned<E, void()>(u"engineReload", engineReload<E>)
      .template bindOwned<E, void()>(u"engineResetFrameController", engineResetFrameController<E>)
      .template bindOwned<E, void(int32_t, float)>(u"engineSetAudioVolume", engineSetAudioVolume<E>)
      .template bindOwned<E, void(const SQChar*)>(u"engineSwitchSeGroup", engineSwitchSeGroup<E>)
      .template bindOwned<E, void(int32_t)>(u"enginePlaySe", enginePlaySe<E>)
      .template bindOwned<E, float()>(u"engineGetRandomValue", engineGetRandomValue<E>)
      .template bindOwned<E, int32_t(int32_t, int32_t)>(u"engineGetRandomRange", engineGetRandomRange<E>)
      .template bindOwned<E, void(const SQChar*)>(u"inputCustomize", inputCustomize<E>);
}
// Explicit instantiations let other files call the template, which the header only declares, for
// both engine types.
template void registerEngineCommonNatives<simple::Engine>(ScriptObject& environment);
template void registerEngineCommonNatives<basic::Engine>(ScriptObject& environment);

void registerSimpleEngineNatives(ScriptObject& e) {
  using E = simple::Engine;
  registerEngineCommonNatives<E>(e);
  e.bindOwned<E, bool(int32_t)>(u"ctrlIsExist", ctrlIsExist)
      .bindOwned<E, bool(int32_t, int32_t)>(u"ctrlGetStatus", ctrlGetStatus)
      .bindOwned<E, bool(int32_t, int32_t)>(u"ctrlGetEvent", ctrlGetEvent)
      .bindOwned<E, void(const SQChar*, const SQChar*, bool)>(u"bgmPlay", bgmPlay)
      .bindOwned<E, void()>(u"bgmStop", bgmStop)
      .bindOwned<E, void(float)>(u"bgmSetVolume", bgmSetVolume)
      .bindOwned<E, void(int32_t)>(u"bgmFadeout", bgmFadeout)
      .bindOwned<E, void(int32_t, const SQChar*)>(u"bgmPlaySound", bgmPlaySound);
}

// A second call returns at once, so the pool and the manager lookup are set up only once. Blocks
// have size kBinObjectBlockSize.
void appBinaryPoolInit() {
  if (gBinaryPoolReady) return;
  gBinaryPoolReady = true;
  velMempoolInit(&gBinaryPool, 128, kBinObjectBlockSize, 1);
  binarySetManagerLookup(binaryManagerOf);
}

// Undoes the pool once and allows a later appBinaryPoolInit to set it up again.
void appBinaryPoolTerm() {
  if (!gBinaryPoolReady) return;
  gBinaryPoolReady = false;
  velMempoolTerm(&gBinaryPool);
}

// Every manager draws on gBinaryPool, so appBinaryPoolInit must have run first.
BinManager* appBinaryManagerCreate() { return new BinManager(&gBinaryPool); }

namespace simple {

Engine::Engine() {}

// activeDirectory is set only in setup, so it marks an engine that ran. One deleted while still
// queued holds nothing to release.
Engine::~Engine() {
  if (activeDirectory) {
    // The script goes first, before the controllers, sound group and sprites that its natives
    // reach.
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
  // A null scriptDirectory becomes the empty path.
  activeDirectory = scriptHost->internDir(scriptDirectory ? scriptDirectory : u"");
  sprites1 = nullptr;
  seGroup = nullptr;
  for (uint32_t slot = 0; slot < 4; ++slot) {
    // Only slots with a System tracker get a controller; the others stay null, and ctrlIsExist
    // reports false for them.
    if (system->buttons[slot]) controllers[slot] = new ControllerInput(&system->buttons[slot], 0);
  }
  loadScripts();
}

// Rebuilds everything the script sees. When a script already exists, it and its sprites and sound
// group are released first, so a second call starts fresh.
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
  seGroup = services.render3d->seLoadGroup(scriptDirectory, u"seList", nullptr, 1);
  // Natives are registered in a fixed order: sprite, global, binary, relay (only with a network
  // service), then this engine's own.
  ScriptObject environment = scriptHost->createEnvironment(nullptr);
  services.sprite->registerNatives(environment);
  registerGlobalNatives(environment);
  registerBinaryNatives(environment);
  if (services.network) services.network->registerRelayNatives(environment);
  registerSimpleEngineNatives(environment);
  script = new ScriptThread(scriptHost, environment);
  script->loadIn(scriptDirectory, u"main", this, this);
  // Only its script can end this engine: without one the program would run on forever, unseen.
  if (script->context.dir == nullptr) {
    // The buffer is sized from a first call made without a buffer, plus one, then cut to the
    // length the second call returns.
    std::u16string path(velPathResolve(nullptr, scriptDirectory, 0, u"main.cnut") + 1, u'\0');
    path.resize(
        velPathResolve(path.data(), scriptDirectory, static_cast<uint32_t>(path.size()), u"main.cnut"));
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] script \"%ls\" is not exist.", "simple::Engine::loadScripts",
                 path.c_str());
  }
}

void Engine::update() {
  // Controllers refresh before the script works, so ctrl natives see this frame's state.
  for (Controller* controller : controllers) {
    if (controller) controller->refresh();
  }
  if (script) script->work();
  ::Engine::update();
}

void Engine::draw() {
  // Draws nothing before loadScripts has created the sprite layer.
  if (sprites1) appServices().sprite->draw1(sprites1);
}

}  // namespace simple
