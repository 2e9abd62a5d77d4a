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

#include "app/EngineParams.h"
#include "bench/MapGrid.h"
#include "map/MapEngine.h"
#include "map/runtime/MapRuntime.h"
#include "map/tests/MapStartUp.h"
#include "model3d/tests/ModelWriter.h"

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
    pack = std::filesystem::temp_directory_path() /
           ("bench_" + std::string(name) + "_" + std::to_string(getpid()) + ".dat");
    mapstartup::Files all = {{u"game/map/grid/grid.caym", mapgrid::gridPiece()},
                             {u"game/map/grid/grid.dgo", startModel()}};
    all.insert(all.end(), files.begin(), files.end());
    const std::u16string windowClass = u"bench" + std::u16string(name.begin(), name.end());
    mapstartup::start(services, pack.string(), all, windowClass.c_str(), 640, 480);
    system = services.system;

    engine = new qm::Engine();
    AppEngineArgs args;
    args.directory = u"game";
    engine->prepare(system, args);
    engine->setup();
    engine->taskEnabled = true;
    engine->resetRuntime(u"grid", u"grid");
    if (engine->map->faceCount(0) != uint32_t(2 * mapgrid::kCells * mapgrid::kCells)) std::abort();
  }

  mapstartup::Services services;
  System* system = nullptr;  // the services' own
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
