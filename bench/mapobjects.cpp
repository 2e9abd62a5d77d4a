// Map objects on a large map: 2,000 objects walking over a grid of 49,928 land triangles (158 x 158
// cells of one unit), each with a model whose body and two damage slots come from its collision
// groups, on the real renderer over the recording device.
//
// ObjectUpdate: one frame of the object manager's update (no scripts: the objects keep walking), set
// against the same number of bare land-move queries from the same places, both measured in the same
// run. Goal: the update within 2 times the queries (counter "ratio", goal "goal_ratio").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/Config.h"
#include "app/EngineParams.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "app/tests/ServiceDoubles.h"
#include "bench/BestTime.h"
#include "bench/MapGrid.h"
#include "framework/core/velCore.h"
#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/log/velLog.h"
#include "framework/timer/velTimer.h"
#include "framework/window/velMsw.h"
#include "map/MapCamera.h"
#include "map/MapEngine.h"
#include "map/collision/CollQuery.h"
#include "map/decal/MapDecal.h"
#include "map/file/tests/MapWriter.h"
#include "map/object/MapObject.h"
#include "map/runtime/MapRuntime.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/Clock.h"
#include "platform/D3D9Device.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "renderer/Render3dService.h"
#include "render3d/core/TvMath.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/L3DDevice.h"
#include "renderer/tests/RendererArchive.h"
#include "script/ScriptHost.h"

namespace {

namespace fs = std::filesystem;

using mapgrid::gridPiece;
using mapgrid::kCells;
using mapgrid::kUnit;

std::string model() {
  modelwriter::Model m = modelwriter::simpleModel();
  m.anims.at(0).name = "start";
  return m.masked();
}

constexpr int32_t kObjects = 2000;

// The writer's model with a body group (spheres 0 to 1 high, radius 0.3) and the groups of the two
// damage slots (ids 3 and 6).
std::string walkerModel() {
  modelwriter::Model m = modelwriter::simpleModel();
  m.anims.at(0).name = "default";
  modelwriter::Sphere s;
  s.centre[1] = 0.5f;
  s.radius = 0.3f;
  modelwriter::CollGroup body = m.collGroups.at(0);
  body.type = 0;
  body.flags = 1;
  body.spheres = {s};
  modelwriter::CollGroup slot0 = body;
  slot0.type = 3;
  modelwriter::CollGroup slot1 = body;
  slot1.type = 6;
  m.collGroups = {body, slot0, slot1};
  return m.masked();
}

struct Scene {
  servicedouble::QuietSprite sprite;
  Config config;
  System* system = nullptr;
  VelWindow window{};
  qm::Engine* engine = nullptr;
  fs::path pack;

  Scene() {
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

    pack = fs::temp_directory_path() / ("bench_mapobjects_" + std::to_string(getpid()) + ".dat");
    PackWriter writer;
    writer.add(u"sys/renderer.csa", rendererfixture::rendererArchive());
    writer.add(u"game/map/grid/grid.caym", gridPiece());
    writer.add(u"game/map/grid/grid.dgo", model());
    writer.add(u"game/object/walker/hero.dgo", walkerModel());
    writer.write(pack.string());
    const std::string path = pack.string();
    if (velFileRegistPack(std::u16string(path.begin(), path.end()).c_str()) != VEL_OK) std::abort();

    appServices().sprite = &sprite;
    render3dRegisterServices(appServices());
    system = new System();
    system->config = &config;
    system->scriptHost = new ScriptHost();
    platform::registerClass(u"benchmapobjects", platform::defWindowProc);
    window.hwnd = platform::createWindow(0, u"benchmapobjects", u"bench", platform::WS_POPUP, 0, 0, 640, 480,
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
    if (engine->map->faceCount(0) != uint32_t(2 * kCells * kCells)) std::abort();
    // Objects on a 45 x 45 lattice over the grid, walking slowly in headings that go round.
    for (int32_t i = 0; i < kObjects; ++i) {
      qm::ObjectCreateOptions options;
      options.bits = 3;
      options.position = {(4 + (i % 45) * 3) * kUnit + 512, 1024, (4 + (i / 45) * 3) * kUnit + 512};
      options.heading = (i * 977) % 6434;
      qm::Object* o = engine->objects->create(u"walker", u"walker", options, ScriptObject());
      if (o == nullptr || o->land == nullptr) std::abort();
      qm::ObjectGeometry* g = o->loadGeometry(u"hero");
      o->setCurrentAnimation(*g->defaultAnimation);
      o->slots[0].mask = 1;
      o->slots[1].mask = 2;
      o->moveLand(0.01f, 0.0f);
    }
    fs::remove(pack);
    // A first frame sizes the bodies.
    engine->objects->update();
    for (void* p = velListGetFirst(&engine->objects->live); p != nullptr;
         p = velListGetNext(&engine->objects->live, p)) {
      if (static_cast<qm::Object*>(p)->body.radius == 0) std::abort();
    }
  }
};

Scene* gScene = nullptr;

void tearDown() {
  delete gScene->engine;
  gScene->engine = nullptr;
  delete gScene->system->scriptHost;
  gScene->system->scriptHost = nullptr;
}

Scene& scene() {
  if (gScene == nullptr) {
    gScene = new Scene();
    std::atexit(tearDown);
  }
  return *gScene;
}

// The same land moves as the objects make, without the objects: a copy of each object's query.
void bareQueries(qm::Engine& engine, std::vector<qm::LandMoveQuery>& queries) {
  const qm::CollMapView view = engine.objects->mapView();
  for (qm::LandMoveQuery& q : queries) qm::collLandMove(view, engine.objects->objectTree(), q);
}

void ObjectUpdate(benchmark::State& state) {
  qm::Engine& engine = *scene().engine;
  for (auto _ : state) engine.objects->update();
  std::vector<qm::LandMoveQuery> queries;
  for (void* p = velListGetFirst(&engine.objects->live); p != nullptr;
       p = velListGetNext(&engine.objects->live, p)) {
    const qm::Object& o = *static_cast<qm::Object*>(p);
    qm::LandMoveQuery q = o.landQuery;
    q.landFace = o.land;
    q.position = {o.position.x, o.position.y + o.body.bottom, o.position.z};
    q.distance = o.moveSpeed;
    q.heading = o.heading;
    queries.push_back(q);
  }
  if (queries.size() != size_t(kObjects)) {
    state.SkipWithError("objects were lost");
    return;
  }
  const double update = bench::bestNanoseconds(5, 5, [&] { engine.objects->update(); });
  const double bare = bench::bestNanoseconds(5, 5, [&] { bareQueries(engine, queries); });
  state.counters["update_us"] = update / 1000.0;
  state.counters["queries_us"] = bare / 1000.0;
  state.counters["ratio"] = update / bare;
  state.counters["goal_ratio"] = 2.0;
}
BENCHMARK(ObjectUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
