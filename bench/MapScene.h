// The map benchmarks' engine: the framework with quiet logs on the virtual clock, the real renderer
// over the recording device, a test pack holding the renderer's archive, the grid map "grid" and the
// benchmark's own files, and the map engine running that map. One per process, made on first use
// and taken down at exit.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/Config.h"
#include "app/EngineParams.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "app/tests/ServiceDoubles.h"
#include "bench/MapGrid.h"
#include "framework/core/velCore.h"
#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/log/velLog.h"
#include "framework/timer/velTimer.h"
#include "framework/window/velMsw.h"
#include "map/MapEngine.h"
#include "map/runtime/MapRuntime.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/Clock.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "renderer/Render3dService.h"
#include "renderer/tests/RendererArchive.h"
#include "script/ScriptHost.h"

namespace mapbench {

// The writer's model with its first animation named "start".
inline std::string startModel() {
  modelwriter::Model m = modelwriter::simpleModel();
  m.anims.at(0).name = "start";
  return m.masked();
}

class MapScene {
 public:
  // name: the benchmark's, for its pack's temporary file and its window class. files: what the pack
  // holds beside the renderer's archive, the grid piece "game/map/grid/grid.caym" and its model.
  MapScene(std::string_view name, const std::vector<std::pair<std::u16string, std::string>>& files) {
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

    pack = std::filesystem::temp_directory_path() /
           ("bench_" + std::string(name) + "_" + std::to_string(getpid()) + ".dat");
    PackWriter writer;
    writer.add(u"sys/renderer.csa", rendererfixture::rendererArchive());
    writer.add(u"game/map/grid/grid.caym", mapgrid::gridPiece());
    writer.add(u"game/map/grid/grid.dgo", startModel());
    for (const auto& [file, bytes] : files) writer.add(file.c_str(), bytes);
    writer.write(pack.string());
    const std::string path = pack.string();
    if (velFileRegistPack(std::u16string(path.begin(), path.end()).c_str()) != VEL_OK) std::abort();

    appServices().sprite = &sprite;
    render3dRegisterServices(appServices());
    system = new System();
    system->config = &config;
    system->scriptHost = new ScriptHost();
    const std::u16string windowClass = u"bench" + std::u16string(name.begin(), name.end());
    platform::registerClass(windowClass.c_str(), platform::defWindowProc);
    window.hwnd = platform::createWindow(0, windowClass.c_str(), u"bench", platform::WS_POPUP, 0, 0, 640, 480,
                                         nullptr, nullptr);
    window.windowed = 1;
    AppRender3d* r3d = appServices().render3d;
    r3d->init();
    l3dReportFlags = 0;
    AppDeviceDesc desc{};
    desc.window = &window;
    desc.flags = 7;
    if (!r3d->findAdapter(0) || !r3d->createDevice(desc)) std::abort();
    r3d->resetRenderer(system);

    engine = new qm::Engine();
    AppEngineArgs args;
    args.directory = u"game";
    engine->prepare(system, args);
    engine->setup();
    engine->taskEnabled = true;
    engine->resetRuntime(u"grid", u"grid");
    if (engine->map->faceCount(0) != uint32_t(2 * mapgrid::kCells * mapgrid::kCells)) std::abort();
  }

  servicedouble::QuietSprite sprite;
  Config config;
  System* system = nullptr;
  VelWindow window{};
  qm::Engine* engine = nullptr;
  std::filesystem::path pack;  // removed by the benchmark once it has read all it needs
};

// The benchmark's scene (a MapScene), made on first use. At exit, before the framework's own
// teardown gives back the hash entries that hold the script host's interned names (they would show
// as leaks after it), the engine and the script host go.
template <class Scene>
Scene& sceneOnce() {
  static Scene* scene = nullptr;
  if (scene == nullptr) {
    scene = new Scene();
    std::atexit([] {
      delete scene->engine;
      scene->engine = nullptr;
      delete scene->system->scriptHost;
      scene->system->scriptHost = nullptr;
    });
  }
  return *scene;
}

}  // namespace mapbench
