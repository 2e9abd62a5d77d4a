// One frame of effects: 20 instances of 100 live parts each (2,000 parts showing quads that move,
// turn and scale; every tenth part draws a trail), stepped by Task and drawn batched, against the
// least any effect system must do per part: the products local x parent and x view, and four
// vertices written. Goal: Task plus batched Draw take at most 2 times the plain loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model3d/L3DEffectManager.h"
#include "model3d/L3DEffectUtil.h"
#include "model3d/tests/EffectWriter.h"
#include "render3d/core/TvMath.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

namespace ew = effectwriter;

namespace {

constexpr int kInstances = 20, kPartsPerInstance = 100;

// Host for the effect manager. Sound calls do nothing, texture loads return null, the device is
// null, and GetView and GetProjection both return the same matrix. The random state starts from
// fixed seed words, so every run spawns from the same state.
class BenchHost : public L3DEffectHost {
 public:
  L3D_RANDOM& GetRandom() override { return random; }
  bool HasSeManager() override { return false; }
  void SePlay(L3DSeGroup*, uint32_t, const void*) override {}
  void SeStopKey(const void*) override {}
  void SeAddGroupRef(L3DSeGroup*) override {}
  void SeUnloadGroups(L3DSeGroup* const*, uint32_t) override {}
  platform::Direct3DTexture9* LoadTexture(kosm::rcptr<L3DTexture>&, uint32_t, const char*,
                                          uint32_t) override {
    return nullptr;
  }
  const LMat& GetView() override { return view; }
  const LMat& GetProjection() override { return view; }
  void SetTransform(const LMat&, const LMat&, const LMat&) override {}
  L3DDevice* GetDevice() override { return nullptr; }
  void RegistZSortGroup(const float*, const _L3D_EFFECT_ZSDPART*) override {}
  L3D_RANDOM random{123456789u, 362436069u, 521288629u, 88675123u};
  LMat view = LMat::Identity();
};

// The lower bound. For each part it does two matrix products, then transforms four corners into
// that part's four slots of the vertex array. Each pass first adds 0.01 to m[3][1] of every local
// matrix, so no pass works on unchanged input.
void BM_PlainPartLoop(benchmark::State& state) {
  const int n = kInstances * kPartsPerInstance;
  std::vector<LMat> local(n, LMat::Identity()), parent(n, LMat::Identity());
  std::vector<L3D_RENDERER_VERTEX> vertices(4 * n);
  LMat view = LMat::Identity();
  view.m[3][2] = -10;
  // Spreads the parts along m[3][0], e.g. part 7 gets 7.0.
  for (int i = 0; i < n; ++i) local[i].m[3][0] = float(i);
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      local[i].m[3][1] += 0.01f;
      LMat world, m;
      LMat::Multiply(world, local[i], parent[i]);
      LMat::Multiply(m, world, view);
      // A unit quad centred on the origin, in strip order: top left, bottom left, top right,
      // bottom right.
      const float corners[4][3] = {{-0.5f, 0.5f, 0}, {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}};
      for (int c = 0; c < 4; ++c) {
        L3D_RENDERER_VERTEX& v = vertices[4 * i + c];
        tv::vec3TransformCoord(m, corners[c], v.position);
        v.diffuse = 0xFFFFFFFFu;
        v.tex[0] = float(c & 2);
        v.tex[1] = float(c & 1);
      }
    }
    // Keeps the vertex writes observable, so the loop cannot be dropped.
    benchmark::DoNotOptimize(vertices.data());
    benchmark::ClobberMemory();
  }
  state.counters["parts"] = n;
}
BENCHMARK(BM_PlainPartLoop);

// Serves a definition and effect data from memory, loads them, plays kInstances instances and runs
// 40 untimed frames. It then times Task plus Draw(false) on each frame.
void BM_EffectTaskAndBatchedDraw(benchmark::State& state) {
  l3dReportFlags = 0;
  l3dLogLevel = 0;
  // The in-memory override is registered before the manager's SetProp and LoadData. Those calls
  // are then served from the files map.
  lfmInit();
  lfmDefaultPack = lfmRegistPack("");
  kosm::rcptr<ew::MemoryFiles> files;
  files.New();
  lfmRegistOverride(kosm::rcptr<LFmOverride>(files));
  ew::Definition def = ew::simpleDefinition();
  def.textureOptions = {0};
  files->files["def.dat"] = def.masked();
  ew::Data data;
  ew::Root root;
  // Each spawn event passes p % 10 == 0 as the part index, and root.parts is {quad, trail}. So p =
  // 0, 10, 20 and so on spawn the trail (index 1), and the other 90 spawn the quad (index 0).
  for (int p = 0; p < kPartsPerInstance; ++p)
    root.rootPart.events.push_back(ew::ev(0, EV_SPAWN).u(p % 10 == 0));
  root.rootPart.events.push_back(ew::ev(100, EV_GOTO).u(1).i(-1));
  ew::Part quad{1,
                {ew::ev(0, EV_IMAGE).u(0).i(-1).u(0), ew::ev(0, EV_POS_VEL).f(0).f(0.01f).f(0),
                 ew::ev(0, EV_ROT_VEL).f(0).f(0).f(1).f(1), ew::ev(0, EV_SCALE_VEL).f(0.001f).f(0.001f).f(0),
                 ew::ev(100, EV_GOTO).u(1).i(-1)}};
  ew::Part trail{0,
                 {ew::ev(0, EV_IMAGE).u(0).i(-5).u(0), ew::ev(0, EV_TRAIL).u(30).u(1).f(0.0f),
                  ew::ev(100, EV_GOTO).u(1).i(-1)}};
  root.parts = {quad, trail};
  data.roots.push_back(root);
  files->files["data.dat"] = data.masked();

  BenchHost host;
  host.view.m[3][2] = -10;
  {
    L3DEffectManager manager;
    manager.Create(&host);
    manager.SetProp(lfmDefaultPack, "def");
    L3D_EFFECT_DATA* effects = manager.LoadData(1, lfmDefaultPack, "data");
    // Six floats per instance, handed to Play as pointers. Entry 4 is set to 1 first. The timed
    // loop rewrites entries 0 and 3 without calling Play again, e.g. on frame 12 to 1.2; the value
    // wraps every 50 frames.
    std::vector<float> edges(6 * kInstances);
    const float offset[3] = {0, 0, 0}, rotation[4] = {0, 0, 0, 1}, scale[3] = {1, 1, 1};
    for (int i = 0; i < kInstances; ++i) {
      edges[6 * i + 4] = 1;
      manager.Play(effects, 0, 0, -1, offset, rotation, scale, &edges[6 * i], nullptr, &edges[6 * i],
                   &edges[6 * i + 3]);
    }
    // The timed frames start from instances that have already run 40 frames of Task and Draw.
    for (int warm = 0; warm < 40; ++warm) {
      manager.Task();
      manager.Draw(false);
    }
    uint32_t frame = 0;
    for (auto _ : state) {
      for (int i = 0; i < kInstances; ++i) edges[6 * i] = edges[6 * i + 3] = float(++frame % 50) * 0.1f;
      manager.Task();
      manager.Draw(false);
      benchmark::DoNotOptimize(manager.sharedVertices.Get());
    }
    // The counter adds one part per instance to the 100 children, giving 2,020. Blocks and
    // vertices are read from the manager after the last timed frame.
    state.counters["parts"] = kInstances * (kPartsPerInstance + 1);
    state.counters["blocks"] = manager.partBlocks.GetCount();
    state.counters["verts"] = manager.sharedVertices.count;
    // The manager is destroyed inside its scope, before the override is removed and lfm is
    // terminated.
    manager.Destroy();
  }
  lfmRegistOverride(nullptr);
  lfmTerm();
  l3dTermCommon();
}
BENCHMARK(BM_EffectTaskAndBatchedDraw);

}  // namespace
