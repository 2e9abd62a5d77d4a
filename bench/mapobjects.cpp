// Map objects on a large map: 2,000 objects walking over a grid of 49,928 land triangles (158 x 158
// cells of one unit), each with a model whose body and two damage slots come from its collision
// groups, on the real renderer over the recording device.
//
// ObjectUpdate: one frame of the object manager's update (no scripts: the objects keep walking), set
// against the same number of bare land-move queries from the same places, both measured in the same
// run. Goal: the update within 2 times the queries (counter "ratio", goal "goal_ratio").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AppServices.h"
#include "app/Config.h"
#include "app/System.h"
#include "bench/BestTime.h"
#include "bench/MapGrid.h"
#include "bench/MapScene.h"
#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/log/velLog.h"
#include "map/MapCamera.h"
#include "map/MapEngine.h"
#include "map/collision/CollQuery.h"
#include "map/decal/MapDecal.h"
#include "map/file/tests/MapWriter.h"
#include "map/object/MapObject.h"
#include "map/runtime/MapRuntime.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/d3d9/D3D9Device.h"
#include "renderer/Render3dService.h"
#include "render3d/core/TvMath.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/L3DDevice.h"
#include "script/ScriptHost.h"

namespace {

namespace fs = std::filesystem;

using mapgrid::kUnit;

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

struct Scene : mapbench::MapScene {
  Scene() : MapScene("mapobjects", {{u"game/object/walker/hero.dgo", walkerModel()}}) {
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

Scene& scene() { return mapbench::sceneOnce<Scene>(); }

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
