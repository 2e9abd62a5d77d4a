/*
 * Binds the basic engine's script natives and runs its life cycle. prepare interns the directory
 * and keeps the arguments. setup moves them into the active fields, clears earlier content, loads
 * the sound-effect group, builds the four controllers, registers natives into a fresh environment
 * and loads "main". update refreshes the controllers before stepping the script. The natives check
 * slot, button and track numbers before they touch a controller or the audio service.
 */
#include "app/BasicEngine.h"

#include <string>

#include "app/AppServices.h"
#include "app/Controller.h"
#include "app/EngineParams.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "script/BinManager.h"
#include "script/ScriptHost.h"

namespace {

constexpr int32_t kSlots = 4;
constexpr int32_t kTracks = 4;

// Slots and tracks outside 0-3 are the script's error: they read as absent and change nothing.
Controller* controllerOf(basic::Engine& e, int32_t slot) {
  // A negative slot is clamped to 0, so slot -2 reads controllers[0]; slot 4 and above give null.
  if (slot < 0) slot = 0;
  return slot < kSlots ? e.controllers[slot] : nullptr;
}
bool validButton(int32_t button) {
  return button >= 0 && button < static_cast<int32_t>(Controller::kButtons);
}
bool validTrack(int32_t track) { return track >= 0 && track < kTracks; }

ScriptObject engineGetArgsVar(HSQUIRRELVM vm, basic::Engine& e) {
  // Args that were never set, or were moved out, reach the script as null rather than as an empty
  // object.
  if (e.args.getVM() == nullptr) return ScriptObject::null(vm);
  return e.args;
}
bool ctrlIsExist(HSQUIRRELVM, basic::Engine& e, int32_t slot) {
  Controller* controller = controllerOf(e, slot);
  // A controller whose kind is 0 reports as not existing.
  return controller != nullptr && controller->getKind() != 0;
}
bool ctrlGetStatus(HSQUIRRELVM, basic::Engine& e, int32_t slot, int32_t button) {
  Controller* controller = controllerOf(e, slot);
  // Slot and button are checked before status is indexed, so out-of-range input gives false.
  return controller != nullptr && validButton(button) && controller->status[button] != 0;
}
bool ctrlGetEvent(HSQUIRRELVM, basic::Engine& e, int32_t slot, int32_t button) {
  Controller* controller = controllerOf(e, slot);
  return controller != nullptr && validButton(button) && controller->event[button] != 0;
}

void bgmPlay(HSQUIRRELVM, basic::Engine& e, int32_t track, ScriptObject table) {
  if (!validTrack(track)) return;
  // Only a true boolean loops: an integer 1 does not.
  appServices().audio->bgmPlay(track, e.scriptDirectory, table.getString(u"prelude"),
                               table.getString(u"body"), table.getBool(u"loop"),
                               table.getFloat(u"fadein", 0.0f), table.getFloat(u"autoVolume", 1.0f),
                               table.getFloat(u"autoFade", 0.0f));
}
void bgmReplay(HSQUIRRELVM, basic::Engine&, int32_t track, ScriptObject table) {
  if (!validTrack(track)) return;
  appServices().audio->bgmReplay(track, table.getBool(u"rewind"), table.getFloat(u"fadein", 0.0f),
                                 table.getFloat(u"autoVolume", 1.0f), table.getFloat(u"autoFade", 0.0f));
}
void bgmStop(HSQUIRRELVM, basic::Engine&, int32_t track, float rate) {
  if (!validTrack(track)) return;
  AppAudio* audio = appServices().audio;
  // The rate is scaled by the track's current volume: rate 0.5 on a track at volume 0.8 passes 0.4
  // as the fade speed.
  audio->bgmFadeOut(track, rate * audio->bgmGetVolume(track));
}
// Covers every track, so there is no track to check.
void bgmStopAll(HSQUIRRELVM, basic::Engine&, float rate) { appServices().audio->bgmFadeOutAll(rate); }
void bgmSetVolume(HSQUIRRELVM, basic::Engine&, int32_t track, float volume, float rate) {
  if (!validTrack(track)) return;
  appServices().audio->bgmRampVolume(track, volume, rate);
}
void bgmPlaySound(HSQUIRRELVM, basic::Engine& e, int32_t type, const SQChar* name, int32_t flags) {
  // The type is passed unchecked; a null name becomes an empty string.
  appServices().audio->bgmPlaySound(type, e.scriptDirectory, name != nullptr ? name : u"",
                                    static_cast<uint32_t>(flags));
}

}  // namespace

void registerBasicEngineNatives(ScriptObject& environment) {
  using E = basic::Engine;
  environment.bindOwned<E, ScriptObject()>(u"engineGetArgsVar", engineGetArgsVar);
  registerEngineCommonNatives<E>(environment);
  environment.bindOwned<E, bool(int32_t)>(u"ctrlIsExist", ctrlIsExist)
      .bindOwned<E, bool(int32_t, int32_t)>(u"ctrlGetStatus", ctrlGetStatus)
      .bindOwned<E, bool(int32_t, int32_t)>(u"ctrlGetEvent", ctrlGetEvent)
      .bindOwned<E, void(int32_t, ScriptObject)>(u"bgmPlay", bgmPlay)
      .bindOwned<E, void(int32_t, ScriptObject)>(u"bgmReplay", bgmReplay)
      .bindOwned<E, void(int32_t, float)>(u"bgmStop", bgmStop)
      .bindOwned<E, void(float)>(u"bgmStopAll", bgmStopAll)
      .bindOwned<E, void(int32_t, float, float)>(u"bgmSetVolume", bgmSetVolume)
      .bindOwned<E, void(int32_t, const SQChar*, int32_t)>(u"bgmPlaySound", bgmPlaySound);
}

::Engine* basicEngineCreate(System* system, ::Engine* caller, const AppEngineArgs& args) {
  auto* engine = new basic::Engine();
  // The caller engine is passed on, but this prepare ignores it.
  engine->prepare(system, caller, args.directory, args.args);
  return engine;
}

namespace basic {

Engine::~Engine() {
  // Only setup sets activeDirectory, so an engine that was prepared but never set up has no
  // content to unload.
  if (activeDirectory) {
    args = ScriptObject();
    unloadContent();
    activeDirectory = nullptr;
  }
  preparedArgs = ScriptObject();
}

void Engine::prepare(System* owner, ::Engine*, const char16_t* directory, const ScriptObject& arguments) {
  ::Engine::prepare(owner);
  // A null directory is interned as an empty string.
  scriptDirectory = scriptHost->internDir(directory != nullptr ? directory : u"");
  preparedArgs = arguments;
}

void Engine::unloadContent() {
  // Each pointer is nulled after deletion, so the call that setup makes before every load deletes
  // nothing twice.
  delete script;
  script = nullptr;
  for (Controller*& controller : controllers) {
    delete controller;
    controller = nullptr;
  }
  // Only a loaded group is handed back to the renderer.
  if (seGroup) appServices().render3d->seUnloadGroup(seGroup);
  seGroup = nullptr;
  destroySubresources();
}

void Engine::setup() {
  ::Engine::setup();
  // Set first, so the destructor unloads whatever the rest of setup loads.
  activeDirectory = scriptHost->internDir(scriptDirectory != nullptr ? scriptDirectory : u"");
  args = std::move(preparedArgs);
  // Reset explicitly rather than relying on the moved-from state.
  preparedArgs = ScriptObject();
  // Clears the content of an earlier setup before loading anew.
  unloadContent();
  setupSubresources();
  AppServices& services = appServices();
  // Loads "seList.prp" from the script directory, its sounds beside it, at the sound-effect volume
  // (kind 1).
  seGroup = services.render3d->seLoadGroup(scriptDirectory, u"seList", nullptr, 1);
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    // A slot without a button tracker still gets a controller, so each of the four entries is
    // non-null after setup.
    if (system->buttons[slot] != nullptr) {
      controllers[slot] = new ControllerInput(&system->buttons[slot], 0);
    } else {
      controllers[slot] = new ControllerNone(0);
    }
  }
  ScriptObject environment = scriptHost->createEnvironment(nullptr);
  services.sprite->registerNatives2(environment);
  registerGlobalNatives(environment);
  registerBinaryNatives(environment);
  // Relay natives are added only when a network service is installed.
  if (services.network) services.network->registerRelayNatives(environment);
  registerBasicEngineNatives(environment);
  script = new ScriptThread(scriptHost, environment);
  script->loadIn(scriptDirectory, u"main", this, this);
  // As with the script-only engine: only its script can end it.
  if (!script->existed()) {
    // The first resolve, with no buffer, gives the needed length; one more unit holds the
    // terminator, then the string is trimmed to the length the second call returns.
    std::u16string path(velPathResolve(nullptr, scriptDirectory, 0, u"main.cnut") + 1, u'\0');
    path.resize(
        velPathResolve(path.data(), scriptDirectory, static_cast<uint32_t>(path.size()), u"main.cnut"));
    // With appErrorHook installed, this error-level entry throws LExceptGame and ends the run.
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] script \"%ls\" is not exist.", "basic::Engine::setup",
                 path.c_str());
  }
}

void Engine::update() {
  for (Controller* controller : controllers) {
    // Refreshed before the script works, so the script reads this frame's input.
    if (controller) controller->refresh();
  }
  // The script is null before setup and after unloading.
  if (script) script->work();
  ::Engine::update();
}

}  // namespace basic
