// Post effects.
//
// Water surfaces: the per-draw rewrite of a 10,000-vertex mesh's two scrolled texture-coordinate sets
// (PostEffect::_rewriteWaterVertices, BM_WaterRewrite) against a memcpy of the mesh's 800,000 device
// bytes (BM_WaterBytesMemcpy, the baseline, measured first in the same run). Goal: the rewrite takes
// at most 3x the copy (the "ratio" counter of BM_WaterRewrite).
//
// On the headless GL back end (llvmpipe, LP_NUM_THREADS=2 unless the environment says otherwise),
// with the shader files of PostEffectShaderFixtures.h, at 640 x 480 and 1280 x 720:
//   BM_BrightChain, BM_GaussChain: a frame with one bright (gauss) block, that is beginScene, the
//     scene, render, against the same scene drawn straight into the back buffer, both timed in the
//     same run as the best of several rounds, each frame ending with a one-pixel readback so that the
//     rasteriser has finished it. Goal: "ratio" (chain / plain) at most 6.
//   BM_MapFrame: a map-like frame (a textured ground and 300 textured quads with depth, a bright
//     block, one water mesh of 33 x 33 vertices drawn with the scene, render, present, readback).
//     Goal: "ms" at most 33 on 2 cores (taskset -c 0,1 with LP_NUM_THREADS=2), warm.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Config.h"
#include "app/LExceptGame.h"
#include "app/System.h"
#include "bench/BestTime.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/d3d9/D3D9Adapter.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/Window.h"
#include "render3d/core/LMat.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"
#include "render3d/device/L3DDevice.h"
#include "render3d/device/tests/BmpFixture.h"
#include "renderer/posteffect/PostEffect.h"
#include "renderer/posteffect/tests/PostEffectShaderFixtures.h"
#include "renderer/L3DRenderer.h"

namespace {

constexpr uint32_t kVertices = 10000;
double copySeconds = 0;

PostEffectWaterMesh makeMesh() {
  PostEffectWaterMesh mesh;
  mesh.vertexCount = kVertices;
  mesh.source.resize(kVertices);
  for (uint32_t i = 0; i < kVertices; ++i) {
    PostEffectWaterVertex& v = mesh.source[i];
    v.position[0] = float(i % 100);
    v.position[1] = 0.0f;
    v.position[2] = float(i / 100);
    v.diffuse = 0xFFFFFFFFu;
    for (auto& set : v.tex) {
      set[0] = float(i % 100) / 99.0f;
      set[1] = float(i / 100) / 99.0f;
    }
  }
  mesh.drawn.resize(size_t(kVertices) * kPostEffectVertexSize);
  postEffectStoreVertices(mesh.drawn.data(), mesh.source.data(), kVertices);
  return mesh;
}

void BM_WaterBytesMemcpy(benchmark::State& state) {
  const PostEffectWaterMesh mesh = makeMesh();
  std::vector<uint8_t> out(mesh.drawn.size());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memcpy(out.data(), mesh.drawn.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  copySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                static_cast<double>(state.iterations());
}

void BM_WaterRewrite(benchmark::State& state) {
  PostEffectWaterMesh mesh = makeMesh();
  PostEffectWater water;
  water.scale0X = 0.25f;
  water.scale0Y = 0.5f;
  water.offset0X = 0.125f;
  water.offset0Y = -0.25f;
  water.scale1X = 2.0f;
  water.scale1Y = 1.5f;
  water.offset1X = 0.75f;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    PostEffect::_rewriteWaterVertices(mesh, water);
    benchmark::DoNotOptimize(mesh.drawn.data());
    benchmark::ClobberMemory();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  if (copySeconds > 0) state.counters["ratio"] = seconds / copySeconds;
}

// ---- Frames on the headless GL back end ----

using namespace platform;

// The default pack: the shader files, noise and quad textures.
class MemoryPack : public LFmOverride {
 public:
  bool IsDataExist(const char* name) override { return files.count(name) != 0; }
  bool OpenData(kosm::DData& stream, const char* name, uint32_t) override {
    auto found = files.find(name);
    if (found == files.end()) return false;
    modelwriter::openMemoryView(stream, found->second, name);
    return true;
  }
  std::map<std::string, std::string> files;
};

void putF32(std::vector<uint8_t>& v, float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(b >> (8 * i)));
}
void putU32(std::vector<uint8_t>& v, uint32_t u) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(u >> (8 * i)));
}

// A device of the given size on headless GL with created post effects and a renderer (for the
// noise textures and the camera of the water).
class GlRig {
 public:
  GlRig(uint32_t w, uint32_t h) : width(w), height(h) {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("LP_NUM_THREADS", "2", 0);
    d3d9ResetForTests();
    d3d9SetBackendChoice("headless");
    d3d9SetLogLevel(D3D9LogLevel::kCounts);
    d3d9SetAdapters({d3d9QualifyingAdapter()});
    registerClass(u"BenchPostEffect", defWindowProc);
    window = createWindow(0, u"BenchPostEffect", u"bench", WS_POPUP, 0, 0, int(w), int(h), nullptr, nullptr);
    lfmInit();
    lfmDefaultPack = lfmRegistPack("");
    pack.New();
    posteffectshaders::addAll(pack->files);
    for (int n = 0; n < 2; ++n)
      pack->files["sys/posteffect/noise" + std::to_string(n) + ".bmp"] =
          testbmp::bmp32(64, 64, [n](uint32_t x, uint32_t y) {
            const uint32_t v = (x * (37 + 16 * n) + y * (71 - 8 * n) + x * y * 13) & 0xFF;
            return 0xFF000000u | v << 16 | ((v * 7) & 0xFF) << 8 | ((v * 3 + 64) & 0xFF);
          });
    for (int n = 0; n < 4; ++n)
      pack->files["quad" + std::to_string(n) + ".bmp"] = testbmp::bmp32(64, 64, [n](uint32_t x, uint32_t y) {
        const bool on = ((x / 8) + (y / 8) + uint32_t(n)) % 2 != 0;
        return on ? 0xFFE0D0B0u - uint32_t(n) * 0x202020u : 0xFF302820u + uint32_t(n) * 0x101010u;
      });
    lfmRegistOverride(kosm::rcptr<LFmOverride>(pack));
    config.settings.video.mode.width = int(w);
    config.settings.video.mode.height = int(h);
    system.config = &config;
    try {
      l3dInit(nullptr);
      device.New();
      device->Create(0, window, 32, w, h, 0, L3DDevice::kCreateMipmap | L3DDevice::kCreateImmediate);
      kosm::DData archive;
      modelwriter::openMemory(archive, posteffectshaders::rendererArchive(), "renderer.csa");
      renderer.New();
      renderer->Create(device, {}, archive);
    } catch (const LExceptGame&) {
      why = "no GL device";
      return;
    }
    if (std::string(d3d9BackendName(device->GetDevice())) != "headless") {
      why = "not on headless GL";
      return;
    }
    if (!effect.create(&system, device.Get(), renderer.Get())) {
      why = "post effects refused";
      return;
    }
    for (int n = 0; n < 4; ++n) {
      renderer->LoadTexture(textures[n], lfmDefaultPack, ("quad" + std::to_string(n) + ".bmp").c_str(),
                            false);
      if (!textures[n]) why = "no quad texture";
    }
    Direct3DDevice9* d = device->GetDevice();
    d->CreateRenderTarget(1, 1, D3DFMT_A8R8G8B8, 0, 0, false, &tiny, nullptr);
    d->CreateOffscreenPlainSurface(1, 1, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &tinyCopy, nullptr);
    if (!tiny || !tinyCopy) why = "no readback surface";
    ok = why.empty();
  }
  ~GlRig() {
    if (tiny) tiny->Release();
    if (tinyCopy) tinyCopy->Release();
    effect.release();
    for (auto& t : textures) t.Reset();
    renderer.Reset();
    if (device) device->Release();
    device.Reset();
    l3dTerm();
    lfmRegistOverride({});
    pack.Reset();
    lfmTerm();
    destroyWindow(window);
    unregisterClass(u"BenchPostEffect");
    d3d9ResetForTests();
    l3dTermCommon();
  }

  // The 3D drawing of a frame: a textured background and `quads` textured quads with depth (screen
  // space, fixed function), a bright and a dark one in turn, 3 to 7 % of the width wide: 300 of
  // them cover about 1.4 screens, so a map-like frame draws each pixel about 2.4 times.
  void drawScene(int quads) {
    Direct3DDevice9* d = device->GetDevice();
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040u, 1.0f, 0);
    device->SetVertexShader(false, nullptr);
    device->SetPixelShader(nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | (1 << D3DFVF_TEXCOUNT_SHIFT));
    device->SetStateRender(D3DRS_CULLMODE, 1);
    device->SetStateRender(D3DRS_ZENABLE, 1);
    device->SetStateRender(D3DRS_ZWRITEENABLE, 1);
    device->SetStateTexStage(0, D3DTSS_COLOROP, 4);
    device->SetStateTexStage(0, D3DTSS_ALPHAOP, 3);
    const float w = float(width), h = float(height);
    quad(0, 0, w, h, 0.99f, 0xFF808080u, 0);
    for (int i = 0; i < quads; ++i) {
      const float size = w * (0.03f + 0.04f * float(i % 7) / 6.0f);
      const float x = float((i * 97) % int(w - size)), y = float((i * 61) % int(h - size));
      quad(x, y, size, size, 0.9f - 0.002f * float(i), i % 2 ? 0xFFFFFFFFu : 0xFF606060u, i % 4);
    }
  }
  void quad(float x, float y, float w, float h, float z, uint32_t colour, int texture) {
    device->SetStateTexture(0, textures[texture]->texture);
    device->FlushStates();
    std::vector<uint8_t> v;
    const float xs[4] = {x, x + w, x + w, x}, ys[4] = {y, y, y + h, y + h}, us[4] = {0, 1, 1, 0},
                vs[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
      putF32(v, xs[i] - 0.5f);
      putF32(v, ys[i] - 0.5f);
      putF32(v, z);
      putF32(v, 1.0f);
      putU32(v, colour);
      putF32(v, us[i]);
      putF32(v, vs[i]);
    }
    static const uint16_t kIndices[6] = {0, 1, 2, 0, 2, 3};
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 4, 2, kIndices, v.data(), 28);
  }
  // The frame is finished when one pixel of the back buffer has been read.
  void finish() {
    Direct3DDevice9* d = device->GetDevice();
    Direct3DSurface9* back = nullptr;
    d->GetBackBuffer(0, 0, 0, &back);
    const RECT one{0, 0, 1, 1};
    d->StretchRect(back, &one, tiny, nullptr, D3DTEXF_NONE);
    d->GetRenderTargetData(tiny, tinyCopy);
    back->Release();
  }

  uint32_t width, height;
  bool ok = false;
  std::string why;
  HWND window = nullptr;
  kosm::rcptr<MemoryPack> pack;
  Config config;
  System system;
  kosm::rcptr<L3DDevice> device;
  kosm::rcptr<L3DRenderer> renderer;
  kosm::rcptr<L3DTexture> textures[4];
  PostEffect effect;
  Direct3DSurface9* tiny = nullptr;
  Direct3DSurface9* tinyCopy = nullptr;
};

constexpr int kChainQuads = 20;

// Argument: 0 bright block, 1 gauss block; range(1) x range(2) the display size.
void BM_Chain(benchmark::State& state) {
  GlRig rig(uint32_t(state.range(1)), uint32_t(state.range(2)));
  if (!rig.ok) {
    state.SkipWithError(rig.why.c_str());
    return;
  }
  auto plain = [&] {
    rig.device->SetRenderTarget(true, {});
    rig.drawScene(kChainQuads);
    rig.finish();
  };
  auto chain = [&] {
    rig.effect.beginScene();
    rig.drawScene(kChainQuads);
    rig.effect.render();
    rig.finish();
  };
  if (state.range(0) == 0)
    rig.effect.addBright({0.6f, {{2, 0.5f}, {3, 0.5f}, {4, 0.5f}, {5, 0.5f}}});
  else
    rig.effect.addGauss({{{2, 0.25f}, {3, 0.25f}, {4, 0.25f}, {5, 0.25f}}, 0.6f});
  for (int i = 0; i < 3; ++i) {  // warm: programs linked, targets touched
    plain();
    chain();
  }
  double plainNs = 0, chainNs = 0;
  for (auto _ : state) {
    plainNs = bench::bestNanoseconds(8, 3, plain);
    chainNs = bench::bestNanoseconds(8, 3, chain);
  }
  state.counters["plain_ms"] = plainNs / 1e6;
  state.counters["chain_ms"] = chainNs / 1e6;
  state.counters["ratio"] = chainNs / plainNs;
}

// A water grid of 33 x 33 vertices on the plane y = -1 in front of the camera, the lower part of the
// screen; its triangles are wound counter-clockwise on screen, as the default culling keeps them.
PostEffectWaterMesh waterGrid() {
  constexpr uint32_t n = 33;
  PostEffectWaterMesh mesh;
  mesh.vertexCount = n * n;
  mesh.source.resize(mesh.vertexCount);
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) {
      PostEffectWaterVertex& v = mesh.source[j * n + i];
      v.position[0] = -8.0f + 16.0f * float(i) / float(n - 1);
      v.position[1] = -1.0f;
      v.position[2] = -2.0f - 12.0f * float(j) / float(n - 1);
      v.diffuse = 0xFF80C0FFu;
      for (auto& set : v.tex) {
        set[0] = float(i);
        set[1] = float(j);
      }
    }
  for (uint32_t j = 0; j + 1 < n; ++j)
    for (uint32_t i = 0; i + 1 < n; ++i) {
      const uint16_t a = uint16_t(j * n + i), b = uint16_t(a + 1), c = uint16_t(a + n), d = uint16_t(c + 1);
      for (uint16_t k : {a, b, c, b, d, c}) mesh.indices.push_back(k);
    }
  mesh.indexCount = uint32_t(mesh.indices.size());
  mesh.drawn.resize(size_t(mesh.vertexCount) * kPostEffectVertexSize);
  postEffectStoreVertices(mesh.drawn.data(), mesh.source.data(), mesh.vertexCount);
  return mesh;
}

void BM_MapFrame(benchmark::State& state) {
  GlRig rig(uint32_t(state.range(0)), uint32_t(state.range(1)));
  if (!rig.ok) {
    state.SkipWithError(rig.why.c_str());
    return;
  }
  // A right-handed perspective camera at the origin looking down -z.
  const float aspect = float(rig.width) / float(rig.height), f = 1.0f / std::tan(0.5f);
  LMat projection = LMat::Identity();
  projection(0, 0) = f / aspect;
  projection(1, 1) = f;
  projection(2, 2) = 100.0f / (0.1f - 100.0f);
  projection(2, 3) = -1.0f;
  projection(3, 2) = 0.1f * 100.0f / (0.1f - 100.0f);
  projection(3, 3) = 0.0f;
  rig.renderer->SetViewProjection(LMat::Identity(), projection);
  rig.effect.addBright({0.6f, {{2, 0.5f}, {3, 0.5f}, {4, 0.5f}, {5, 0.5f}}});
  PostEffectWaterDesc water{};
  water.powerRedX = water.powerGreenX = water.powerBlueX = 0.01f;
  water.powerRedY = water.powerGreenY = water.powerBlueY = 0.005f;
  water.brightMin = 0.6f;
  water.brightMax = 1.0f;
  std::u16string noise0 = u"noise0", noise1 = u"noise1";
  std::copy(noise0.begin(), noise0.end(), water.noiseName0);
  std::copy(noise1.begin(), noise1.end(), water.noiseName1);
  water.sizeX0 = water.sizeY0 = 8.0f;
  water.sizeX1 = water.sizeY1 = 5.0f;
  water.speedX0 = 0.01f;
  water.speedY1 = 0.007f;
  if (!rig.effect.setWater(water)) {
    state.SkipWithError("no noise textures");
    return;
  }
  PostEffectWaterMesh mesh = waterGrid();
  auto frame = [&] {
    rig.effect.update();
    rig.effect.beginScene();
    rig.drawScene(300);
    rig.effect.drawWater(mesh);
    rig.effect.render();
    rig.device->Present();
    rig.finish();
  };
  for (int i = 0; i < 3; ++i) frame();
  double ns = 0;
  for (auto _ : state) ns = bench::bestNanoseconds(10, 3, frame);
  state.counters["ms"] = ns / 1e6;
}

}  // namespace

BENCHMARK(BM_WaterBytesMemcpy);
BENCHMARK(BM_WaterRewrite);
BENCHMARK(BM_Chain)
    ->Args({0, 640, 480})
    ->Args({0, 1280, 720})
    ->Args({1, 640, 480})
    ->Args({1, 1280, 720})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFrame)->Args({640, 480})->Args({1280, 720})->Iterations(1)->Unit(benchmark::kMillisecond);
