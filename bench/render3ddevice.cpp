// The device's state cache against sending the same values straight to the device, in the same run.
// A frame here is 200 pass-shaped patterns as the renderer sets them up: ResetStates, twelve sets
// (a stage-0 texture and eleven render, sampler and stage states, half of them at the values the
// layer keeps by default), FlushStates. Consecutive draws share their material (a model's parts, a
// layer's sprites), so the patterns come in runs of one kind, of lengths 1 to 8.
//   Goal: the cache makes at most 30% of the direct device calls ("calls_ratio" <= 0.30 on
//   CachedPasses, from the recording device's counters) and takes no more time per frame than
//   DirectPasses (a time ratio of at most 1).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/d3d9/D3D9Device.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/L3DDevice.h"

namespace {

using namespace platform;

enum class Kind { kRender, kSampler, kStage, kTexture };
struct Set {
  Kind kind;
  uint32_t stage, state, value;  // kTexture: value is the texture's index, 3 for none
};
using Pattern = std::vector<Set>;

constexpr uint32_t kPatterns = 200;
constexpr uint32_t kFogColor = 34, kAlphaRef = 24;

// Five material kinds; in each, the first six sets carry the layer's defaults (redundant), the last
// six values of the kind.
const Pattern kKinds[] = {
    // opaque, fogged, wrapped
    {{Kind::kRender, 0, D3DRS_ZENABLE, 1},
     {Kind::kRender, 0, D3DRS_ZWRITEENABLE, 1},
     {Kind::kRender, 0, D3DRS_CULLMODE, 2},
     {Kind::kRender, 0, D3DRS_ALPHABLENDENABLE, 0},
     {Kind::kRender, 0, D3DRS_ALPHATESTENABLE, 0},
     {Kind::kStage, 0, D3DTSS_COLOROP, 4},
     {Kind::kTexture, 0, 0, 0},
     {Kind::kRender, 0, D3DRS_FOGENABLE, 1},
     {Kind::kRender, 0, kFogColor, 0x00406080},
     {Kind::kSampler, 0, D3DSAMP_ADDRESSU, 1},
     {Kind::kSampler, 0, D3DSAMP_ADDRESSV, 1},
     {Kind::kStage, 1, D3DTSS_COLOROP, 7}},
    // alpha tested
    {{Kind::kRender, 0, D3DRS_ZENABLE, 1},
     {Kind::kRender, 0, D3DRS_ZWRITEENABLE, 1},
     {Kind::kRender, 0, D3DRS_CULLMODE, 2},
     {Kind::kRender, 0, D3DRS_ALPHABLENDENABLE, 0},
     {Kind::kRender, 0, D3DRS_SRCBLEND, 2},
     {Kind::kRender, 0, D3DRS_DESTBLEND, 1},
     {Kind::kTexture, 0, 0, 1},
     {Kind::kRender, 0, D3DRS_ALPHATESTENABLE, 1},
     {Kind::kRender, 0, kAlphaRef, 0x80},
     {Kind::kRender, 0, D3DRS_ALPHAFUNC, 7},
     {Kind::kRender, 0, D3DRS_FOGENABLE, 1},
     {Kind::kRender, 0, kFogColor, 0x00406080}},
    // blended
    {{Kind::kRender, 0, D3DRS_ZENABLE, 1},
     {Kind::kRender, 0, D3DRS_CULLMODE, 2},
     {Kind::kRender, 0, D3DRS_ALPHATESTENABLE, 0},
     {Kind::kSampler, 0, D3DSAMP_ADDRESSU, 3},
     {Kind::kSampler, 0, D3DSAMP_ADDRESSV, 3},
     {Kind::kStage, 0, D3DTSS_COLOROP, 4},
     {Kind::kTexture, 0, 0, 2},
     {Kind::kRender, 0, D3DRS_ALPHABLENDENABLE, 1},
     {Kind::kRender, 0, D3DRS_SRCBLEND, 5},
     {Kind::kRender, 0, D3DRS_DESTBLEND, 6},
     {Kind::kRender, 0, D3DRS_ZWRITEENABLE, 0},
     {Kind::kRender, 0, D3DRS_FOGENABLE, 1}},
    // additive, both faces
    {{Kind::kRender, 0, D3DRS_ZENABLE, 1},
     {Kind::kRender, 0, D3DRS_FOGENABLE, 0},
     {Kind::kRender, 0, D3DRS_ALPHATESTENABLE, 0},
     {Kind::kSampler, 0, D3DSAMP_ADDRESSU, 3},
     {Kind::kSampler, 0, D3DSAMP_ADDRESSV, 3},
     {Kind::kStage, 0, D3DTSS_COLOROP, 4},
     {Kind::kTexture, 0, 0, 2},
     {Kind::kRender, 0, D3DRS_ALPHABLENDENABLE, 1},
     {Kind::kRender, 0, D3DRS_SRCBLEND, 5},
     {Kind::kRender, 0, D3DRS_DESTBLEND, 2},
     {Kind::kRender, 0, D3DRS_ZWRITEENABLE, 0},
     {Kind::kRender, 0, D3DRS_CULLMODE, 1}},
    // outline: untextured, front faces culled the other way
    {{Kind::kRender, 0, D3DRS_ZENABLE, 1},
     {Kind::kRender, 0, D3DRS_ZWRITEENABLE, 1},
     {Kind::kRender, 0, D3DRS_ALPHABLENDENABLE, 0},
     {Kind::kRender, 0, D3DRS_ALPHATESTENABLE, 0},
     {Kind::kTexture, 0, 0, 3},
     {Kind::kSampler, 0, D3DSAMP_ADDRESSU, 3},
     {Kind::kRender, 0, D3DRS_CULLMODE, 3},
     {Kind::kStage, 0, D3DTSS_COLOROP, 3},
     {Kind::kStage, 0, D3DTSS_ALPHAOP, 3},
     {Kind::kRender, 0, D3DRS_FOGENABLE, 1},
     {Kind::kRender, 0, kFogColor, 0x00102030},
     {Kind::kSampler, 0, D3DSAMP_MAGFILTER, 1}},
};

// The frame's sequence of kinds: runs of 1 to 8 patterns of one kind, from a fixed generator.
std::vector<uint32_t> frameKinds() {
  std::vector<uint32_t> kinds;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  while (kinds.size() < kPatterns) {
    const uint32_t kind = next() % 5, run = 1 + next() % 8;
    for (uint32_t i = 0; i < run && kinds.size() < kPatterns; ++i) kinds.push_back(kind);
  }
  return kinds;
}

// One device with three textures, for both sides.
struct Fixture {
  HWND window = nullptr;
  L3DDevice device;
  kosm::rcptr<L3DTexture> textures[3];
  Direct3DTexture9* texture[4] = {};
  std::vector<uint32_t> kinds = frameKinds();

  Fixture() {
    l3dLogLevel = 0;
    l3dReportFlags = 0;
    d3d9ResetForTests();
    d3d9SetBackendChoice("none");
    registerClass(u"BenchRender3dDevice", defWindowProc);
    window = createWindow(0, u"BenchRender3dDevice", u"bench", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr);
    l3dInit(nullptr);
    device.Create(0, window, 32, 640, 480, 0, 7);
    for (int i = 0; i < 3; ++i) {
      textures[i] = device.CreateTexture("", 64, 64, i == 1, false);
      texture[i] = textures[i]->texture;
    }
  }
  ~Fixture() {
    for (auto& t : textures) t.Reset();
    device.Release();
    l3dTerm();
    destroyWindow(window);
    unregisterClass(u"BenchRender3dDevice");
  }

  void cachedFrame() {
    for (uint32_t kind : kinds) {
      device.ResetStates();
      for (const Set& s : kKinds[kind]) {
        switch (s.kind) {
          case Kind::kRender:
            device.SetStateRender(s.state, s.value);
            break;
          case Kind::kSampler:
            device.SetStateSampler(s.stage, s.state, s.value);
            break;
          case Kind::kStage:
            device.SetStateTexStage(s.stage, s.state, s.value);
            break;
          case Kind::kTexture:
            device.SetStateTexture(s.stage, texture[s.value]);
            break;
        }
      }
      device.FlushStates();
    }
  }

  void directFrame() {
    Direct3DDevice9* d3d = device.GetDevice();
    for (uint32_t kind : kinds) {
      for (const Set& s : kKinds[kind]) {
        switch (s.kind) {
          case Kind::kRender:
            d3d->SetRenderState(s.state, s.value);
            break;
          case Kind::kSampler:
            d3d->SetSamplerState(s.stage, s.state, s.value);
            break;
          case Kind::kStage:
            d3d->SetTextureStageState(s.stage, s.state, s.value);
            break;
          case Kind::kTexture:
            d3d->SetTexture(s.stage, texture[s.value]);
            break;
        }
      }
    }
  }

  uint64_t calls() { return d3d9Recorder(device.GetDevice())->counts.stateCalls; }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Device calls of one frame each way, counted once the cache has settled (the second frame).
double callsRatio() {
  Fixture& f = fixture();
  f.cachedFrame();
  uint64_t before = f.calls();
  f.cachedFrame();
  const uint64_t cached = f.calls() - before;
  before = f.calls();
  f.directFrame();
  const uint64_t direct = f.calls() - before;
  f.device._ApplyAllStates();  // the cache and the device agree again
  return direct ? double(cached) / double(direct) : 0.0;
}

void DirectPasses(benchmark::State& state) {
  Fixture& f = fixture();
  const uint64_t before = f.calls();
  for (auto _ : state) f.directFrame();
  state.counters["device_calls"] = double(f.calls() - before) / double(state.iterations());
  f.device._ApplyAllStates();
}
BENCHMARK(DirectPasses);

void CachedPasses(benchmark::State& state) {
  const double ratio = callsRatio();
  Fixture& f = fixture();
  const uint64_t before = f.calls();
  for (auto _ : state) f.cachedFrame();
  state.counters["device_calls"] = double(f.calls() - before) / double(state.iterations());
  state.counters["calls_ratio"] = ratio;
}
BENCHMARK(CachedPasses);

}  // namespace
