// The map engine's start-up as the benchmarks and the fuzz targets make it once per process: the
// framework with quiet logs and debug output on the virtual clock, the recording device at the
// counts-only level, a pack holding the renderer's shader archive and the caller's files, a hidden
// window and the real renderer reset onto a System with a script host. Any failure aborts: a
// program that cannot start has nothing to measure or fuzz.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/Config.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "app/tests/ServiceDoubles.h"
#include "framework/core/velCore.h"
#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/log/velLog.h"
#include "framework/timer/velTimer.h"
#include "framework/window/velMsw.h"
#include "platform/Clock.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "renderer/Render3dService.h"
#include "renderer/tests/RendererArchive.h"
#include "script/ScriptHost.h"

namespace mapstartup {

// What the services run on; kept for the whole process.
struct Services {
  servicedouble::QuietSprite sprite;
  Config config;
  System* system = nullptr;
  VelWindow window{};
};

using Files = std::vector<std::pair<std::u16string, std::string>>;

// packPath: where the pack is written (the caller removes it); files: what it holds beside
// "sys/renderer.csa". The window, of the class given, is width x height.
inline void start(Services& s, const std::string& packPath, const Files& files, const char16_t* windowClass,
                  int32_t width, int32_t height) {
  platform::clockSetVirtual(true);
  velCoreInit();
  velLogSetSink([](int32_t, const char16_t*) {});
  velLogSetHook(appErrorHook);
  velMswInit();
  velTimerInit();
  appBinaryPoolInit();
  platform::setDebugOutputSink([](std::string_view) {});
  platform::messageBoxSetEcho(false);
  platform::d3d9SetAdapters({platform::d3d9QualifyingAdapter()});
  platform::d3d9SetBackendChoice("none");
  platform::d3d9SetLogLevel(platform::D3D9LogLevel::kCounts);
  l3dReportFlags = 0;
  l3dLogLevel = 0;

  PackWriter writer;
  writer.add(u"sys/renderer.csa", rendererfixture::rendererArchive());
  for (const auto& [file, bytes] : files) writer.add(file.c_str(), bytes);
  writer.write(packPath);
  if (velFileRegistPack(std::u16string(packPath.begin(), packPath.end()).c_str()) != VEL_OK) std::abort();

  appServices().sprite = &s.sprite;
  render3dRegisterServices(appServices());
  s.system = new System();
  s.system->config = &s.config;
  s.system->scriptHost = new ScriptHost();
  platform::registerClass(windowClass, platform::defWindowProc);
  s.window.hwnd = platform::createWindow(0, windowClass, u"map", platform::WS_POPUP, 0, 0, width, height,
                                         nullptr, nullptr);
  s.window.windowed = 1;
  AppRender3d* r3d = appServices().render3d;
  r3d->init();
  l3dReportFlags = 0;
  AppDeviceDesc desc{};
  desc.window = &s.window;
  desc.flags = 7;
  if (!r3d->findAdapter(0) || !r3d->createDevice(desc)) std::abort();
  r3d->resetRenderer(s.system);
}

}  // namespace mapstartup
