// The demo battle as the programs play it in process (the battle benchmark, the replay fuzz target,
// the hash test): the sprite and 3D services over the recording device at the counts-only level, in a
// window of their own, with a pack of the demo's battle data registered; and the engine parameters
// of red against blue in the arena with two brains.
#pragma once

#include <cstdint>
#include <string>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/SimpleEngine.h"
#include "base/DMathTable.h"
#include "battle/BattleEngine.h"
#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/timer/velTimer.h"
#include "framework/window/velMsw.h"
#include "platform/CodePage.h"
#include "platform/d3d9/D3D9Adapter.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "renderer/Render3dService.h"
#include "sprite/SpriteServices.h"

namespace demobattle {

enum class StartUp { kReady, kNoPack, kNoDevice };

// After the framework core: its timer, the binary pool and the sine table, then the services over the
// recording device in a window of the class and size given, with the pack at packPath registered.
// The renderer is not reset yet.
inline StartUp startServices(VelWindow& window, const char16_t* windowClass, const char16_t* title,
                             int32_t width, int32_t height, const std::string& packPath) {
  using namespace platform;
  velTimerInit();
  appBinaryPoolInit();
  kosm::DInitSinTable();
  d3d9ResetForTests();
  d3d9SetAdapters({d3d9QualifyingAdapter()});
  d3d9SetBackendChoice("none");
  d3d9SetLogLevel(D3D9LogLevel::kCounts);
  messageBoxSetEcho(false);
  registerClass(windowClass, defWindowProc);
  window.hwnd = createWindow(0, windowClass, title, WS_POPUP, 0, 0, width, height, nullptr, nullptr);
  window.windowed = 1;
  AppServices& services = appServices();
  spriteRegisterServices(services);
  render3dRegisterServices(services);
  services.sprite->init();
  if (velFileRegistPack(utf8ToUtf16(packPath).c_str()) != VEL_OK) return StartUp::kNoPack;
  AppRender3d* r3d = services.render3d;
  r3d->init();
  services.sprite->init2();
  l3dReportFlags = 0;
  AppDeviceDesc desc{};
  desc.window = &window;
  desc.flags = 7;
  if (!r3d->findAdapter(0) || !r3d->createDevice(desc)) return StartUp::kNoDevice;
  return StartUp::kReady;
}

// Red against blue in the arena, red led by the chasing brain at level 2, blue by the circling one at
// level 1, both views drawn.
inline tv::EngineParams params() {
  tv::EngineParams params;
  params.systemDirectory = u"battle/system";
  params.seDirectory = u"battle/se";
  params.stageDirectory = u"battle/stage/arena";
  params.players[0] = u"battle/players/red";
  params.players[1] = u"battle/players/blue";
  params.controllers[0].brain = u"battle/brains/chase";
  params.controllers[0].brainLevel = 2;
  params.controllers[1].brain = u"battle/brains/circle";
  params.controllers[1].brainLevel = 1;
  params.drawTargets[0] = params.drawTargets[1] = true;
  return params;
}

// One frame as the program's frame loop runs it, without the present: update, the effect step, and
// the draw into the renderer's scene.
inline void frame(tv::Engine& engine, AppRender3d& r3d) {
  engine.update();
  if (engine.taskEnabled) r3d.effectTask();
  r3d.reset();
  r3d.resetViewport();
  r3d.clearDepth();
  r3d.beginScene();
  engine.draw();
  engine.drawSprites();
  r3d.endScene();
}

}  // namespace demobattle
