// One map-engine frame of 2,000 live bullets without models on a walled floor: each moves, turns by a
// random "rot" once and a steady "drot" every frame, homes in on one object with a continuing
// lock-on, and asks the shot query of its move (the bullet manager's update). Baseline, in the same
// run: the same number of bare shot queries over the same segments.
// Goal: the frame takes at most 2 times the baseline (counter "ratio").
//
// Both are timed on the thread's own CPU clock, best of many short rounds taken in turns: on a
// machine shared with other work the wall clock mostly measures the others.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/mapbullets_cputime.h"
#include "framework/core/velCore.h"
#include "map/bullet/BulletManager.h"
#include "map/collision/tests/CollTestWorld.h"
#include "map/spatial/SpatialIndex.h"
#include "render3d/core/l3dReport.h"
#include "script/ScriptHost.h"

namespace {

constexpr int32_t kBullets = 2000;
constexpr int kRounds = 10;
constexpr int kFramesPerRound = 20;

// One object standing in the middle of the floor, the bullets' lock-on target.
struct Target {
  tv::FixedVec3 centre{0, 2048, 0};
};

class Objects : public qm::AttackObjects {
 public:
  qm::Object* objectOf(qm::ScriptContext*) override { return nullptr; }
  void addRef(qm::Object&) override {}
  void releaseRef(qm::Object&) override {}
  bool hasExited(const qm::Object&) override { return false; }
  tv::FixedVec3 position(const qm::Object& o) override { return reinterpret_cast<const Target&>(o).centre; }
  int32_t heading(const qm::Object&) override { return 0; }
  int32_t trackHeading(const qm::Object&) override { return 0; }
  tv::FixedVec3 slotCentre(const qm::Object& o, int32_t) override {
    return reinterpret_cast<const Target&>(o).centre;
  }
  bool registerHit(qm::Object&, int32_t, qm::AttackRecord&) override { return false; }
  void deliverDamage(qm::Object&, int32_t, const ScriptObject&) override {}
};

ScriptObject evaluate(HSQUIRRELVM vm, const std::u16string& expression) {
  const std::u16string source = u"return (" + expression + u");";
  const SQInteger top = sq_gettop(vm);
  ScriptObject result;
  if (SQ_SUCCEEDED(
          sq_compilebuffer(vm, source.data(), static_cast<SQInteger>(source.size()), u"b", SQTrue))) {
    sq_pushroottable(vm);
    if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue))) result = ScriptObject::fromStackTop(vm);
  }
  sq_settop(vm, top);
  return result;
}

struct Scene {
  ScriptHost host;
  colltest::World world;
  qm::SpatialIndex spatial;
  VelRandom* random = velRandomCreate(99);
  uint32_t frameFlags = 0;
  Objects objects;
  Target target;
  qm::BulletManager manager;
  qm::BulletMotion* motion = nullptr;

  Scene() {
    // A floor and four walls 40 units out.
    world.square(qm::kFaceLand, 0.0f, -40.0f, -40.0f, 40.0f, 40.0f, true);
    world.wallFacingMinusZ(40.0f, -40.0f, 40.0f, -5.0f, 20.0f);
    world.wallFacingMinusX(40.0f, -40.0f, 40.0f, -5.0f, 20.0f);
    spatial.setupSpatialIndex(colltest::fx(-64, -64, -64), colltest::fx(64, 64, 64), qm::kSpatialQuadtree, 6);
    qm::BulletManager::Services s;
    s.vm = host.vm.vm;
    s.random = &random;
    s.spatial = &spatial;
    s.frameFlags = &frameFlags;
    manager.setup(s);
    manager.setShotMap({&world.boundsMin, &world.boundsMax, &world.index, &world.jitter});
    manager.setObjects(&objects);
    qm::BulletTypeTable table;
    table.count = kBullets;
    const qm::BulletType* type = manager.defineType(table, u"");
    const std::string handle = std::to_string(type->handle);
    motion = manager.findMotion(manager.defineMotion(
        evaluate(host.vm.vm, u"{type = " + std::u16string(handle.begin(), handle.end()) +
                                 u", flag = 1, events = [{move = \"0.01\", rot = \"0 1 0 0 0 1 0 360\","
                                 u" drot = \"0 1 0 0.5\", lockon = \"0.5 continue\"}]}")));
  }
  ~Scene() {
    manager.teardown();
    spatial.destroySpatialIndex();
    std::free(random);
  }

  // Every bullet launched on a grid a little above the floor, served by one frame.
  void refill() {
    manager.removeAll(false);
    for (int32_t i = 0; i < kBullets; ++i) {
      qm::BulletLaunch launch;
      launch.position[0] = static_cast<float>(i % 50) * 1.5f - 37.0f;
      launch.position[1] = 1.0f + static_cast<float>(i / 1000);
      launch.position[2] = static_cast<float>((i / 50) % 20) * 3.5f - 36.0f;
      launch.target = reinterpret_cast<qm::Object*>(&target);
      manager.addRequest(*motion, launch);
    }
    manager.update();
  }
};

void BM_MapBulletFrame(benchmark::State& state) {
  l3dReportFlags = 0;
  velCoreInit();
  Scene scene;
  std::vector<qm::ShotQuery> queries(kBullets);
  double bestFrame = 1e300;
  double bestBaseline = 1e300;
  int32_t live = 0;
  for (int round = 0; round < kRounds; ++round) {
    scene.refill();
    live = scene.manager.live().count;
    // Frame by frame, each frame's segments asked bare right after it.
    for (int f = 0; f < kFramesPerRound; ++f) {
      bestFrame = std::min(bestFrame, mapbench::bestThreadNanoseconds(1, 1, [&] { scene.manager.update(); }));
      // The same segments asked bare: each bullet's last move.
      size_t k = 0;
      for (const qm::Bullet* b = scene.manager.live().first; b != nullptr && k < queries.size();
           b = static_cast<const qm::Bullet*>(b->next), ++k) {
        queries[k].start = {b->worldPosition[0] - b->lastMove[0], b->worldPosition[1] - b->lastMove[1],
                            b->worldPosition[2] - b->lastMove[2]};
        queries[k].end = {b->worldPosition[0], b->worldPosition[1], b->worldPosition[2]};
      }
      qm::CollMapView view{&scene.world.boundsMin, &scene.world.boundsMax, &scene.world.index,
                           &scene.world.jitter};
      bestBaseline = std::min(bestBaseline, mapbench::bestThreadNanoseconds(1, 1, [&] {
                                for (size_t i = 0; i < k; ++i) qm::collShotSegment(view, queries[i]);
                                benchmark::DoNotOptimize(queries.data());
                              }));
    }
  }
  // The state the rounds leave, bit for bit: a change that speeds the frame up must keep it.
  uint32_t checksum = 0;
  for (const qm::Bullet* b = scene.manager.live().first; b != nullptr;
       b = static_cast<const qm::Bullet*>(b->next)) {
    for (const float* values : {b->worldPosition, b->worldRotation, b->rotation})
      for (int i = 0; i < (values == b->worldPosition ? 3 : 4); ++i)
        checksum = (checksum * 31u) ^ std::bit_cast<uint32_t>(values[i]);
  }
  int32_t frames = 0;
  for (auto _ : state) {
    if (frames++ % kFramesPerRound == 0) {
      state.PauseTiming();
      scene.refill();
      state.ResumeTiming();
    }
    scene.manager.update();
  }
  state.counters["bullets"] = static_cast<double>(live);
  state.counters["frame_ns"] = bestFrame;
  state.counters["baseline_ns"] = bestBaseline;
  state.counters["ratio"] = bestFrame / bestBaseline;
  state.counters["goal"] = 2.0;
  state.counters["state_checksum"] = static_cast<double>(checksum);
}
BENCHMARK(BM_MapBulletFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
