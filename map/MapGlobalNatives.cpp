/*
 * Builds the map engine's global script environment. It adds the sprite natives and the relay
 * natives only when those services exist, and always adds the shared global and binary natives. It
 * then binds the engine-control natives defined above. Each native takes the VM and the owning
 * Engine ahead of the script-visible parameters listed in its bindOwned signature. Most natives
 * only set engine flags or forward to the engine, the System or the render service, and they check
 * each of those for null first.
 */
#include "map/MapGlobalNatives.h"

#include <iterator>

#include "app/AppServices.h"
#include "app/InputDevices.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "framework/timer/velTimer.h"
#include "map/MapEngine.h"
#include "map/bullet/BulletManager.h"
#include "script/BinManager.h"
#include "script/ScriptBind.h"
#include "script/ScriptHost.h"
#include "sprite/SpriteServices.h"

namespace qm {

namespace {

void systemRequestExit(HSQUIRRELVM, Engine& e) { e.exitRequested = true; }
bool systemIsTaskEnable(HSQUIRRELVM, Engine& e) { return e.taskEnabled; }
void systemSetTaskEnable(HSQUIRRELVM, Engine& e, bool enable) { e.taskEnabled = enable; }
void systemSetFrameControllerFlag(HSQUIRRELVM, Engine& e, int32_t flags) {
  e.frameController.flags = static_cast<uint32_t>(flags);
  // The reset follows the flag write so that the controller restarts under the new flags.
  velFrameControllerReset(&e.frameController);
}
void systemResetFrameController(HSQUIRRELVM, Engine& e) { e.timingReset = true; }
void systemClearRuntimeResources(HSQUIRRELVM, Engine& e) {
  // The bullet manager is null until a runtime has been built, and then the call does nothing.
  if (e.bullets != nullptr) e.bullets->removeAll(false);
}
// This always answers false, whatever the engine's state.
bool systemIsDrawZsort(HSQUIRRELVM, Engine&) { return false; }
ScriptObject systemGetFps(HSQUIRRELVM vm, Engine& e) {
  // A new array of the frames counted and drawn in the last full second.
  ScriptObject fps = ScriptObject::newArray(vm, 0);
  ScriptObject value = ScriptObject::null(vm);
  // The array's order is fixed: index 0 holds the frames counted and index 1 holds the frames
  // drawn.
  value.assignInteger(static_cast<int32_t>(e.frameController.framesLastWindow));
  fps.append(value);
  value.assignInteger(static_cast<int32_t>(e.frameController.drawnLastWindow));
  fps.append(value);
  return fps;
}
int32_t systemResetMap(HSQUIRRELVM, Engine& e, const SQChar* folder, const SQChar* name) {
  // A null argument becomes an empty string before reaching resetRuntime, so the script gets back
  // the new map's base id or 0.
  return e.resetRuntime(folder != nullptr ? folder : u"", name != nullptr ? name : u"");
}
bool systemIsInputDeviceExist(HSQUIRRELVM, Engine& e, int32_t device) {
  // A negative device is treated as device 0, so -1 checks slot 0. Devices from 4 up always report
  // false.
  if (device < 0) device = 0;
  return device < 4 && e.system != nullptr && e.system->buttons[device] != nullptr;
}
void systemSetControllerInputDevice(HSQUIRRELVM, Engine& e, int32_t slot, int32_t device) {
  // Negative values are clamped to 0 before the unsigned cast, so -1 reaches the engine as 0
  // rather than as a huge slot number.
  e.setControllerInputDevice(static_cast<uint32_t>(slot < 0 ? 0 : slot),
                             static_cast<uint32_t>(device < 0 ? 0 : device));
}
void systemSetAudioVolume(HSQUIRRELVM, Engine& e, int32_t type, float volume) {
  // System's table is written only for a type inside it; the manager's check stays.
  constexpr int32_t kSystemTypes = static_cast<int32_t>(sizeof(System::volumes) / sizeof(float));
  // Only types inside System::volumes update the System table. Any other type still goes on to the
  // sound-effect manager, which makes its own range check.
  if (type >= 0 && type < kSystemTypes && e.system != nullptr) e.system->volumes[type] = volume;
  AppRender3d* r3d = appServices().render3d;
  // Without a render service or a sound-effect manager, only the System table above changes.
  if (r3d == nullptr || !r3d->hasSeManager()) return;
  // A negative type wraps on the unsigned cast: -1 becomes 0xFFFFFFFF, which is at least
  // seTypeCount, so it is logged and ignored.
  if (static_cast<uint32_t>(type) >= r3d->seTypeCount()) {
    velLogPrintf(VEL_LOG_ERROR, u"[LSeManager::configureTypeSetting] 範囲外(%u)",
                 static_cast<uint32_t>(type));
    return;
  }
  r3d->seSetTypeVolume(static_cast<uint32_t>(type), volume);
}
void inputCustomize(HSQUIRRELVM, Engine& e, const SQChar* name, ScriptObject value) {
  if (e.system != nullptr && e.system->input != nullptr)
    e.system->input->loadScript(name != nullptr ? name : u"", value);
}
void* spriteImageLoadBase(HSQUIRRELVM, Engine& e, const SQChar* path) {
  constexpr uint32_t kPathUnits = 128;
  char16_t resolved[kPathUnits];
  // The path is resolved against baseDir into a buffer of 128 units.
  velPathResolve(resolved, e.baseDir, kPathUnits, path != nullptr ? path : u"");
  // An image can load only when the sprite engine is a Sprite2Engine with an engine set. Otherwise
  // the script gets null and the error is logged.
  auto* holder = dynamic_cast<Sprite2Engine*>(e.spriteEngine);
  VelSpriteImage* image =
      holder != nullptr && holder->engine != nullptr ? velSpriteLoadImage(resolved, holder->engine) : nullptr;
  if (image == nullptr) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] スプライトイメージの読み込みに失敗しました(%ls)",
                 "qm::`anonymous-namespace'::spriteImageLoadBase", resolved);
  }
  return image;
}

}  // namespace

void registerMapGlobalNatives(ScriptObject& environment) {
  AppServices& services = appServices();
  if (services.sprite != nullptr) services.sprite->registerNatives2(environment);
  registerGlobalNatives(environment);
  registerBinaryNatives(environment);
  if (services.network != nullptr) services.network->registerRelayNatives(environment);
  environment.bindOwned<Engine, void()>(u"systemRequestExit", systemRequestExit)
      .bindOwned<Engine, bool()>(u"systemIsTaskEnable", systemIsTaskEnable)
      .bindOwned<Engine, void(bool)>(u"systemSetTaskEnable", systemSetTaskEnable)
      .bindOwned<Engine, void(int32_t)>(u"systemSetFrameControllerFlag", systemSetFrameControllerFlag)
      .bindOwned<Engine, void()>(u"systemResetFrameController", systemResetFrameController)
      .bindOwned<Engine, void()>(u"systemClearRuntimeResources", systemClearRuntimeResources)
      .bindOwned<Engine, bool()>(u"systemIsDrawZsort", systemIsDrawZsort)
      .bindOwned<Engine, ScriptObject()>(u"systemGetFps", systemGetFps)
      .bindOwned<Engine, int32_t(const SQChar*, const SQChar*)>(u"systemResetMap", systemResetMap)
      .bindOwned<Engine, bool(int32_t)>(u"systemIsInputDeviceExist", systemIsInputDeviceExist)
      .bindOwned<Engine, void(int32_t, int32_t)>(u"systemSetControllerInputDevice",
                                                 systemSetControllerInputDevice)
      .bindOwned<Engine, void(int32_t, float)>(u"systemSetAudioVolume", systemSetAudioVolume)
      .bindOwned<Engine, void(const SQChar*, ScriptObject)>(u"inputCustomize", inputCustomize)
      .bindOwned<Engine, void*(const SQChar*)>(u"spriteImageLoadBase", spriteImageLoadBase);
}

}  // namespace qm
