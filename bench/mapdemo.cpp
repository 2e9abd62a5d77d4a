// The demo map's frame with a crowd: its land, draw object (with its layer and clear water), the
// turret, the lift and the door (moving as land), 197 walkers with the player's model and damage
// slot (200 objects), and 500 of the turret's homing shots in the air, on the real renderer over the
// recording device. A frame is what the objects' scripts would ask (the walkers turn as they walk,
// the lift and the door change legs, the turret tops its shots up) and the engine's update plus its
// draw.
//
// DemoMapFrame: the frame's CPU time on the calling thread (the mean over the run), against the
// budget of a frame at the engine's pace, 8 ms. Goal: counter "ratio" (frame_ms / budget_ms) at most 1.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/MapScene.h"
#include "bench/mapbullets_cputime.h"
#include "map/MapEngine.h"
#include "map/bullet/BulletManager.h"
#include "map/runtime/MapRuntime.h"
#include "map/tests/DemoCrowd.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kObjects = 200;
constexpr int32_t kShots = 500;
constexpr double kBudgetMs = 8.0;

std::vector<std::pair<std::u16string, std::string>> demoFiles() {
  std::vector<std::pair<std::u16string, std::string>> files;
  for (const auto& [name, bytes] : democrowd::files()) files.emplace_back(u"game/" + name, bytes);
  return files;
}

// The engine on the demo map with the crowd, made once for the process; warmed up until the shots
// fly at full strength.
struct Scene : mapbench::MapScene {
  Scene() : MapScene("mapdemo", demoFiles()) {
    engine->resetRuntime(u"demo", u"demo");
    if (engine->map == nullptr || engine->map->faceCount(qm::Map::kLand) != 12) std::abort();
    crowd = new democrowd::Crowd(*engine, kObjects, kShots);
    if (!crowd->ok()) std::abort();
    fs::remove(pack);
    for (int i = 0; i < 4 * democrowd::Crowd::kLegFrames; ++i) frame();
    if (engine->bullets->live().count < kShots / 2) std::abort();
  }
  void frame() {
    crowd->step();
    engine->update();
    engine->draw();
  }
  democrowd::Crowd* crowd = nullptr;  // goes with the process
};

Scene& scene() { return mapbench::sceneOnce<Scene>(); }

void DemoMapFrame(benchmark::State& state) {
  Scene& s = scene();
  double cpu = 0;
  int64_t frames = 0;
  int64_t shots = 0;
  for (auto _ : state) {
    const double start = mapbench::threadNanoseconds();
    s.frame();
    cpu += mapbench::threadNanoseconds() - start;
    shots += s.engine->bullets->live().count;
    ++frames;
  }
  const double frameMs = frames > 0 ? cpu / static_cast<double>(frames) / 1e6 : 0.0;
  state.counters["objects"] = static_cast<double>(s.engine->objects->live.count);
  state.counters["shots"] = frames > 0 ? static_cast<double>(shots) / static_cast<double>(frames) : 0.0;
  state.counters["frame_ms"] = frameMs;
  state.counters["budget_ms"] = kBudgetMs;
  state.counters["ratio"] = frameMs / kBudgetMs;
  state.counters["goal"] = 1.0;
}
BENCHMARK(DemoMapFrame)->Unit(benchmark::kMillisecond);

}  // namespace
