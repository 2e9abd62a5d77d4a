// The map engine's frame on a large map: a grid of 49,928 land triangles (158 x 158 cells of one
// unit), a draw object with a layer and clear water, and eight decals, on the real renderer over the
// recording device.
//
// MapFrame: one frame, the engine's update plus its draw. Goal: at most 4 ms of CPU (the CPU column,
// in milliseconds; "goal_ms" beside it).
// DecalFlood: the eight decals flooded from their faces across the land's neighbours, against the
// brute force of projecting every land face into each decal's box, both emitting the same triangles
// into the same sink in the same run. Goal: the flood at least 20 times faster (counter "ratio").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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
#include "map/runtime/MapRuntime.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/d3d9/D3D9Device.h"
#include "render3d/device/tests/BmpFixture.h"
#include "renderer/Render3dService.h"
#include "render3d/core/TvMath.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/L3DDevice.h"
#include "script/ScriptHost.h"

namespace {

namespace fs = std::filesystem;

// The engine on the grid, made once for the process.
struct Scene : mapbench::MapScene {
  Scene()
      : MapScene("mapframe", {{u"game/sys/stain.bmp", testbmp::solidBmp(2, 2, 0xFFFFFFFFu)},
                              {u"game/map/grid/grid_layer0.dgo", mapbench::startModel()},
                              {u"game/map/grid/grid_waterC.dgo", mapbench::startModel()}}) {
    qm::MapRuntime& map = *engine->map;
    if (map.drawObjectCount() != 1) std::abort();
    placeDecals();
    fs::remove(pack);
    // A frame reaches the device: the draw object's models and the decals' batch.
    platform::D3D9Recorder* recorder = platform::d3d9Recorder(render3dDevice().GetDevice());
    if (recorder == nullptr) std::abort();
    recorder->level = platform::D3D9LogLevel::kFull;
    recorder->clear();
    engine->draw();
    bool decalsDrawn = false;
    for (const platform::D3D9Draw& d : recorder->draws)
      decalsDrawn |= std::string(d.call) == "DrawPrimitiveUP";
    if (recorder->draws.size() < 2 || !decalsDrawn) std::abort();
    recorder->level = platform::D3D9LogLevel::kCounts;
    recorder->clear();
  }

  // Eight decals on a diagonal, 6 units wide, that live for ever.
  void placeDecals() {
    qm::MapRuntime& map = *engine->map;
    const int32_t stain = engine->createDecalHandle(u"stain.bmp", 1.0f);
    const qm::DecalHandle* handle = engine->findDecalHandle(stain);
    if (handle == nullptr) std::abort();
    for (uint32_t i = 0; i < qm::MapDecals::kSlots; ++i) {
      const float at = 10.0f + 17.0f * float(i);
      const float centre[3] = {at, 0.1f, at + 3.0f};
      const float size[3] = {6.0f, 4.0f, 6.0f};
      qm::RuntimeLandFinder land(map);
      if (map.decals.add(land, handle, 1.0f, centre, 0.3f * float(i), size, 0, 1u << 30, 1u << 31) == nullptr)
        std::abort();
    }
  }
};

Scene& scene() { return mapbench::sceneOnce<Scene>(); }

void MapFrame(benchmark::State& state) {
  qm::Engine& engine = *scene().engine;
  for (auto _ : state) {
    engine.update();
    engine.draw();
  }
  state.counters["goal_ms"] = 4.0;
}
BENCHMARK(MapFrame)->Unit(benchmark::kMillisecond);

// Counts the triangles it is given.
class CountingSink : public qm::DecalDrawTarget {
 public:
  void drawDecalTriangles(const qm::DecalHandle*, const L3D_RENDERER_VERTEX* vertices,
                          uint32_t count) override {
    triangles += count / 3;
    benchmark::DoNotOptimize(vertices);
  }
  uint64_t triangles = 0;
};

// Every land face into each decal's box: the faces whose corners are not all beyond one side are
// emitted, as the flood emits them.
uint64_t bruteForce(qm::MapRuntime& map, CountingSink& sink) {
  L3D_RENDERER_VERTEX batch[qm::MapDecals::kBatchVertices];
  uint32_t used = 0;
  const qm::MapDecals& decals = map.decals;
  for (uint32_t d = 0; d < decals.count; ++d) {
    const lmat::Rows m = lmat::LoadRows(qm::MapDecals::matrixOf(decals.slots[d]).m);
    for (uint32_t i = 0; i < map.faceCount(0); ++i) {
      const qm::MapFace& f = map.faces(0)[i];
      const qm::CollVec3* corners[3] = {&f.af, &f.bf, &f.cf};
      lmat::Row p[3];
      for (int k = 0; k < 3; ++k) p[k] = tv::vec3TransformRow(m, corners[k]->x, corners[k]->y, corners[k]->z);
      bool outside = false;
      for (int axis = 0; axis < 3 && !outside; ++axis) {
        outside = (p[0][axis] > 0.5f && p[1][axis] > 0.5f && p[2][axis] > 0.5f) ||
                  (p[0][axis] < -0.5f && p[1][axis] < -0.5f && p[2][axis] < -0.5f);
      }
      if (outside) continue;
      if (used > qm::MapDecals::kBatchVertices - 3) {
        sink.drawDecalTriangles(nullptr, batch, used);
        used = 0;
      }
      for (int k = 0; k < 3; ++k) {
        L3D_RENDERER_VERTEX& v = batch[used++];
        v = L3D_RENDERER_VERTEX{};
        v.position[0] = corners[k]->x;
        v.position[1] = corners[k]->y;
        v.position[2] = corners[k]->z;
        v.tex[0] = p[k][0] + 0.5f;
        v.tex[1] = p[k][1] + 0.5f;
      }
    }
  }
  if (used != 0) sink.drawDecalTriangles(nullptr, batch, used);
  return sink.triangles;
}

void DecalFlood(benchmark::State& state) {
  qm::MapRuntime& map = *scene().engine->map;
  CountingSink floodSink, bruteSink;
  for (auto _ : state) {
    map.decals.drawMapDecals(map, floodSink);
    map.decals.flush(floodSink);
  }
  // Both ways reach the same triangles.
  CountingSink once, brute;
  map.decals.drawMapDecals(map, once);
  map.decals.flush(once);
  const uint64_t all = bruteForce(map, brute);
  if (all != once.triangles || once.triangles == 0) {
    state.SkipWithError("the flood and the brute force disagree");
    return;
  }
  const double flood = bench::bestNanoseconds(5, 20, [&] {
    map.decals.drawMapDecals(map, floodSink);
    map.decals.flush(floodSink);
  });
  const double allNs = bench::bestNanoseconds(5, 2, [&] { bruteForce(map, bruteSink); });
  state.counters["triangles"] = double(once.triangles);
  state.counters["flood_us"] = flood / 1000.0;
  state.counters["brute_us"] = allNs / 1000.0;
  state.counters["ratio"] = allNs / flood;
  state.counters["goal_ratio"] = 20.0;
}
BENCHMARK(DecalFlood)->Unit(benchmark::kMicrosecond);

}  // namespace
