// The renderer's hot paths, each beside its baseline in the same run. The depth-sort key order: l3dRadixSort of 10,000
// random float keys against std::stable_sort of (key, index) pairs of the same keys (goal: at least
// 2x faster), and of keys already ascending, the shape of a coherent frame (goal: at least 10x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/DMathTable.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/d3d9/D3D9Adapter.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "renderer/L3DRenderer.h"
#include "renderer/l3dRadixSort.h"
#include "renderer/tests/RendererArchive.h"
#include "renderer/tests/RendererShaders.h"

namespace {

constexpr uint32_t kKeys = 10000;

std::vector<float> keys(bool sorted) {
  std::mt19937 random(42);
  std::uniform_real_distribution<float> distance(0.0f, 10000.0f);
  std::vector<float> out(kKeys);
  for (float& k : out) k = distance(random);
  if (sorted) std::sort(out.begin(), out.end());
  return out;
}

void StableSort(benchmark::State& state) {
  const std::vector<float> k = keys(state.range(0) != 0);
  std::vector<std::pair<float, uint32_t>> pairs(kKeys);
  for (auto _ : state) {
    for (uint32_t i = 0; i < kKeys; ++i) pairs[i] = {k[i], i};
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    benchmark::DoNotOptimize(pairs.data());
  }
}

void RadixSort(benchmark::State& state) {
  const std::vector<float> k = keys(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(l3dRadixSort(k.data(), kKeys));
}

}  // namespace

// Argument 0: random keys; 1: keys already ascending.
BENCHMARK(StableSort)->Arg(0)->Arg(1);
BENCHMARK(RadixSort)->Arg(0)->Arg(1);

// ---- Skinning and a frame of object instances ----
// ProcessVertexPoses on 10,000 vertices against a memcpy of their 56 bytes each (goal: at most 6x at
// blend count 0, at most 20x at 4). A frame of 20 skinned instances (9 materials of 222 vertices
// each, ~40k vertices: 4 opaque with one outline, 5 translucent, so 100 translucent parts) drawn and
// depth-sorted by the renderer on the recording device, against the same 200 draw calls with their
// shaders, constants, streams and memory vertices issued straight to that device (goal: the renderer's
// frame takes at most 4x the raw calls, and at most 1 ms; the raw calls skip the CPU skinning and
// triangle sort that translucent parts need).
// The same frame on the headless GL back end (llvmpipe, LP_NUM_THREADS=2 unless set), 640x480, with
// drawing vs_2_0 shaders and instances spread over the screen (grids of 360 triangles per material):
// clear, draw, read back (which waits for the pixels) and present, warm. FrameGlRenderer against
// FrameGlRaw, the same draws with the constants and blend states the renderer would send issued
// straight to the device (goal: the renderer's frame at most 33 ms; the ratio shows its share).
namespace {

using namespace platform;
namespace mw = modelwriter;

constexpr uint32_t kSkinVertices = 10000;

void SkinMemcpy(benchmark::State& state) {
  std::vector<uint8_t> in(size_t(kSkinVertices) * kL3dRendererVertexSize, 1), out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// The frame's scene on the recording device (gl false) or on the headless GL back end.
struct Scene {
  explicit Scene(bool onGl) : gl(onGl) {
    d3d9ResetForTests();
    std::string archiveBytes = rendererfixture::rendererArchive();
    if (gl) {
      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
      setenv("LP_NUM_THREADS", "2", 0);
      d3d9SetBackendChoice("headless");
      archiveBytes = rendererfixture::drawingRendererArchive(&failure);
      if (archiveBytes.empty()) return;
    } else {
      d3d9SetBackendChoice("none");
    }
    d3d9SetLogLevel(D3D9LogLevel::kCounts);
    d3d9SetAdapters({d3d9QualifyingAdapter()});
    registerClass(u"BenchRenderer", defWindowProc);
    window = createWindow(0, u"BenchRenderer", u"bench", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr);
    kosm::DInitSinTable();
    l3dInit(nullptr);
    device.New();
    device->Create(0, window, 32, kWidth, kHeight, 0, 7);
    if (gl && std::string(d3d9BackendName(device->GetDevice())) != "headless") {
      failure = "no headless GL device";
      return;
    }
    kosm::DData archive;
    mw::openMemory(archive, archiveBytes, "renderer.csa");
    renderer.New();
    renderer->Create(device, {}, archive);
    LMat projection = LMat::Identity();
    if (gl) {
      // Right-handed perspective onto depth 0..1, 60 degrees high, 4:3.
      const float ys = 1.7320508f, xs = ys * 0.75f, zNear = 0.5f, zFar = 50.0f;
      projection.m[0][0] = xs;
      projection.m[1][1] = ys;
      projection.m[2][2] = -zFar / (zFar - zNear);
      projection.m[3][2] = -zNear * zFar / (zFar - zNear);
    }
    projection.m[2][3] = -1;  // a perspective divide by -z
    projection.m[3][3] = 0;
    renderer->SetViewProjection(LMat::Identity(), projection);
    const float light[3] = {0.3f, -0.4f, -1.0f};
    renderer->SetLightDirection(light);

    kosm::DData stream;
    mw::openMemory(stream, frameModel(gl).masked(), "frame.dgo");
    kosm::rcptr<L3DObjectData> model;
    model.New();
    model->Load(stream);
    for (uint32_t i = 0; i < kInstances; ++i) {
      kosm::rcptr<L3DObjectInstance> instance;
      renderer->CreateObjectInstance(instance, model, L3D_OBJINST_PARAM{});
      L3DPartInstance& part = *instance->partInstances.GetFirst();
      for (uint32_t k = 0; k < part.matrixCount; ++k) {
        part.matrices[k] = LMat::Identity();
        if (gl) {
          // Five columns, four rows receding; the two bones slightly apart.
          part.matrices[k].m[3][0] = 1.2f * (float(i % 5) - 2.0f) - 0.72f + 0.05f * float(k);
          part.matrices[k].m[3][1] = -1.2f + 0.3f * float(i / 5);
          part.matrices[k].m[3][2] = -4.0f - 0.8f * float(i / 5);
        } else {
          part.matrices[k].m[3][0] = float(i % 5) - 2.0f;
          part.matrices[k].m[3][2] = -3.0f - float(i / 5) - 0.1f * float(k);
        }
      }
      instances.push_back(instance);
    }
    // What the raw frame sends per material: its vertices as bytes and indices as numbers.
    const L3DPartInstance& part = *instances[0]->partInstances.GetFirst();
    for (uint32_t m = 0; m < part.materialCount; ++m) {
      const L3D_PARTINST_MAT& mat = part.materials[m];
      std::vector<uint8_t> bytes(size_t(mat.vertexCount) * kL3dRendererVertexSize);
      l3dStoreVertices(bytes.data(), mat.vertices.Get(), mat.vertexCount);
      vertexBytes.push_back(bytes);
      std::vector<uint16_t> indices(mat.batch->indexByteCount / 2);
      for (size_t k = 0; k < indices.size(); ++k)
        indices[k] =
            uint16_t(uint8_t(mat.batch->indexBytes[2 * k]) | uint8_t(mat.batch->indexBytes[2 * k + 1]) << 8);
      indexArrays.push_back(indices);
    }
  }
  ~Scene() {
    instances.clear();
    renderer.Reset();
    if (device) device->Release();
    device.Reset();
    l3dTerm();
    if (window) destroyWindow(window);
    unregisterClass(u"BenchRenderer");
    d3d9ResetForTests();
    l3dTermCommon();
  }

  static constexpr uint32_t kInstances = 20, kOpaque = 4, kTranslucent = 5, kVertices = 222;
  static constexpr uint32_t kWidth = 640, kHeight = 480;
  static constexpr uint32_t kColumns = 37, kRows = kVertices / kColumns;  // the GL scene's grids
  static constexpr float kEdgeWidth = 0.01f;

  // Recording scene: triangles (t, t+1, t+2) over a small patch. GL scene: each material a grid of
  // 37 x 6 vertices (360 triangles) 1.44 x 0.2 units, stacked, translucent ones at half alpha.
  static mw::Model frameModel(bool grid) {
    mw::Part p = mw::twoBonePart();
    for (uint32_t i = 0; i < kOpaque + kTranslucent; ++i) {
      mw::Material mat;
      mat.name = "m" + std::to_string(i);
      mat.vrefs = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}};
      mat.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
      mat.normals = {{0, 0, 1}};
      mat.pivot[2] = 0.1f * float(i);
      p.materials.push_back(mat);
      mw::Pack pack;
      pack.material = i;
      const uint8_t indices[4] = {1, 2, 0, 0};
      const float weights[4] = {0.5f, 0.5f, 0, 0};
      for (uint32_t v = 0; v < kVertices; ++v) {
        const float position[3] = {0.01f * float(v % 17), 0.01f * float(v / 17), 0.001f * float(v % 5)};
        const float gridPosition[3] = {0.04f * float(v % kColumns),
                                       0.2f * float(i) + 0.04f * float(v / kColumns), 0.01f * float(i)};
        pack.vertices.push_back(mw::vertexBytes(grid ? gridPosition : position, indices, weights));
      }
      auto index = [&](uint32_t value) {
        pack.indexBytes += char(value & 0xFF);
        pack.indexBytes += char(value >> 8);
      };
      if (grid) {
        for (uint32_t r = 0; r + 1 < kRows; ++r)
          for (uint32_t c = 0; c + 1 < kColumns; ++c) {
            const uint32_t a = r * kColumns + c, b = a + 1, d = a + kColumns, e = d + 1;
            for (uint32_t value : {a, b, e, a, e, d}) index(value);
          }
        pack.primitiveCount = (kRows - 1) * (kColumns - 1) * 2;
      } else {
        for (uint32_t t = 0; t < kVertices; ++t)
          for (uint32_t k = 0; k < 3; ++k) index((t + k) % kVertices);
        pack.primitiveCount = kVertices;
      }
      pack.blendCount = 2;
      pack.matrices = {1, 2};
      p.packs.push_back(pack);
      mw::Shader shader;
      shader.materialName = mw::poolRef(p.pool, mat.name);
      shader.blend = i < kOpaque ? 0 : 1;
      shader.edgeWidth = i == 0 ? kEdgeWidth : 0.0f;
      if (grid) {
        shader.colorA[0] = 0.6f + 0.05f * float(i), shader.colorA[1] = 0.8f,
        shader.colorA[2] = 1.0f - 0.1f * float(i);
        shader.colorA[3] = i < kOpaque ? 1.0f : 0.5f;
        shader.colorB[0] = shader.colorB[1] = shader.colorB[2] = 0.15f;
      }
      p.shaders.push_back(shader);
    }
    return mw::onePartModel(std::move(p));
  }

  bool gl = false;
  std::string failure;  // why the GL scene could not be made
  HWND window = nullptr;
  kosm::rcptr<L3DDevice> device;
  kosm::rcptr<L3DRenderer> renderer;
  std::vector<kosm::rcptr<L3DObjectInstance>> instances;
  std::vector<std::vector<uint8_t>> vertexBytes;
  std::vector<std::vector<uint16_t>> indexArrays;
};

// One scene at a time: the device layer's globals (adapters, window class) serve one device. A scene
// is dropped at exit by a handler registered after it was made, so before the statics it created.
Scene*& currentScene() {
  static Scene* current = nullptr;
  return current;
}
void dropScene() {
  delete currentScene();
  currentScene() = nullptr;
}
Scene& scene(bool gl = false) {
  Scene*& current = currentScene();
  if (!current || current->gl != gl) {
    dropScene();
    current = new Scene(gl);
    std::atexit(dropScene);
  }
  return *current;
}

void SkinVertices(benchmark::State& state) {
  Scene& s = scene();
  const uint32_t blendCount = uint32_t(state.range(0));
  std::vector<L3D_RENDERER_VERTEX> vertices(kSkinVertices);
  for (uint32_t v = 0; v < kSkinVertices; ++v) {
    L3D_RENDERER_VERTEX& x = vertices[v];
    x = {};
    x.position[0] = float(v), x.position[1] = 1, x.position[2] = 2;
    for (uint32_t j = 0; j < 4; ++j) x.indices[j] = uint8_t((v + j) % 3), x.weights[j] = 0.25f;
  }
  LMat matrices[3] = {LMat::Identity(), LMat::Identity(), LMat::Identity()};
  matrices[1].m[3][0] = 1;
  matrices[2].m[3][1] = 2;
  const uint32_t list[2] = {1, 2};
  for (auto _ : state) {
    s.renderer->ProcessVertexPoses(vertices.data(), kSkinVertices, blendCount, list, 2, matrices, 3,
                                   s.renderer->view);
    benchmark::DoNotOptimize(s.renderer->skinnedPositions.Get());
  }
}

void FrameRaw(benchmark::State& state) {
  Scene& s = scene();
  Direct3DDevice9* d = s.device->GetDevice();
  L3DRenderer& r = *s.renderer;
  float constants[4 * 17] = {};
  for (auto _ : state) {
    for (const auto& instance : s.instances) {
      const L3DPartInstance& part = *instance->partInstances.GetFirst();
      for (uint32_t m = 0; m < part.materialCount; ++m) {
        const L3D_PARTINST_MAT& mat = part.materials[m];
        const bool opaque = m < Scene::kOpaque;
        for (uint32_t pass = 0; pass < (m == 0 ? 2u : 1u); ++pass) {
          d->SetVertexShader(
              r.vertexShaders[(pass ? L3DRenderer::kEdge : L3DRenderer::kNormal) * 5 + 2]->shader);
          d->SetVertexShaderConstantF(0, constants, 17);
          if (opaque) {
            d->SetStreamSource(0, mat.vertexBuffer->buffer, 0, kL3dRendererVertexSize);
            d->SetIndices(mat.indexBuffer->buffer);
            d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, mat.vertexCount, 0, mat.batch->primitiveCount);
          } else {
            d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, mat.vertexCount, mat.batch->primitiveCount,
                                      s.indexArrays[m].data(), D3DFMT_INDEX16, s.vertexBytes[m].data(),
                                      kL3dRendererVertexSize);
          }
        }
      }
    }
  }
}

void FrameRenderer(benchmark::State& state) {
  Scene& s = scene();
  const float a[4] = {1, 1, 1, 1}, b[4] = {0, 0, 0, 0};
  for (auto _ : state) {
    for (const auto& instance : s.instances) s.renderer->DrawObjectInstance(*instance, a, b, 0);
    s.renderer->DrawZSortList();
  }
}

// ---- The frame on headless GL ----

// Reads the back buffer (waiting for the frame's pixels) and presents: the end of every GL frame.
struct GlFrameEnd {
  explicit GlFrameEnd(Direct3DDevice9* d) : device(d) {
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    device->CreateOffscreenPlainSurface(Scene::kWidth, Scene::kHeight, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                        &copy, nullptr);
  }
  ~GlFrameEnd() {
    copy->Release();
    back->Release();
  }
  void operator()() {
    device->GetRenderTargetData(back, copy);
    benchmark::DoNotOptimize(copy);
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  // Share of pixels the frame changed from the clear colour (a frame that draws nothing times nothing).
  double covered() {
    D3DLOCKED_RECT locked;
    if (copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) != D3D_OK) return 0;
    size_t changed = 0;
    for (uint32_t y = 0; y < Scene::kHeight; ++y)
      for (uint32_t x = 0; x < Scene::kWidth; ++x) {
        const uint8_t* p = static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch + 4 * x;
        changed += (p[0] | p[1] | p[2]) != 0;
      }
    copy->UnlockRect();
    return double(changed) / (double(Scene::kWidth) * Scene::kHeight);
  }
  Direct3DDevice9* device;
  Direct3DSurface9* back = nullptr;
  Direct3DSurface9* copy = nullptr;
};

double glRawBestSeconds = 0, glRawMedianSeconds = 0;

// Runs `frame` warm and reports the covered share and the best and median frame; the renderer's run
// also its median and best frames' ratios to the raw one's.
template <typename F>
void runGlFrames(benchmark::State& state, Scene& s, F&& frame, bool raw) {
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  Direct3DDevice9* d = s.device->GetDevice();
  GlFrameEnd end(d);
  auto whole = [&] {
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    d->BeginScene();
    frame();
    d->EndScene();
    end();
  };
  whole();
  whole();
  state.counters["covered"] = end.covered();
  if (state.counters["covered"] < 0.05) {
    state.SkipWithError("the frame drew (almost) nothing");
    return;
  }
  // Each frame timed on its own: the best frame is the one least disturbed by the rest of the machine.
  std::vector<double> frames;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    whole();
    frames.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(frames.begin(), frames.end());
  const double best = frames.front(), median = frames[frames.size() / 2];
  state.counters["best_ms"] = best * 1000.0;
  state.counters["median_ms"] = median * 1000.0;
  if (raw) {
    glRawBestSeconds = best;
    glRawMedianSeconds = median;
  } else if (glRawBestSeconds > 0) {
    state.counters["raw_median_ms"] = glRawMedianSeconds * 1000.0;
    state.counters["ratio"] = median / glRawMedianSeconds;
    state.counters["ratio_best"] = best / glRawBestSeconds;
  }
}

// Constant registers the renderer sends for the skinned normal pass (17) and outline pass (16).
void glConstants(const L3DRenderer& r, const L3DPartInstance& part, const float colorA[4],
                 const float colorB[4], bool translucent, float* normal, float* edge) {
  const float f[4] = {1, r.fogScale, r.fogOffset, 765.01f};
  LMat m;
  LMat::Transpose(m, r.viewProjection);
  std::memcpy(normal, f, 16);
  std::memcpy(normal + 4, r.lightDirection, 12);
  normal[7] = 0;
  std::memcpy(normal + 8, colorA, 16);
  std::memcpy(normal + 12, colorB, 16);
  if (!translucent) normal[11] = normal[15] = 0;
  std::memcpy(normal + 16, m.m, 64);
  std::memcpy(edge, f, 16);
  const float aspect = r.projection.m[1][1] / r.projection.m[0][0];
  const float width[4] = {Scene::kEdgeWidth, Scene::kEdgeWidth * aspect, 0, 0};
  std::memcpy(edge + 4, width, 16);
  const float edgeColor[4] = {0, 0, 0, 1};
  std::memcpy(edge + 8, edgeColor, 16);
  std::memcpy(edge + 12, m.m, 64);
  for (uint32_t k = 0; k < 3; ++k) {
    LMat t;
    LMat::Transpose(t, part.matrices[k]);
    std::memcpy(normal + 32 + 12 * k, t.m, 48);
    std::memcpy(edge + 28 + 12 * k, t.m, 48);
  }
}

void FrameGlRaw(benchmark::State& state) {
  Scene& s = scene(true);
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  Direct3DDevice9* d = s.device->GetDevice();
  L3DRenderer& r = *s.renderer;
  const L3DPartInstance& first = *s.instances[0]->partInstances.GetFirst();
  // Per instance and material: the normal pass's and the outline's registers.
  std::vector<std::vector<float>> normal, edge;
  for (const auto& instance : s.instances) {
    const L3DPartInstance& part = *instance->partInstances.GetFirst();
    for (uint32_t m = 0; m < part.materialCount; ++m) {
      const auto& option =
          static_cast<const L3D_RENDERER_SHADEROPT_NORMAL&>(*part.materials[m].currentMaterial->option);
      normal.emplace_back(4 * 17);
      edge.emplace_back(4 * 16);
      glConstants(r, part, option.colorA, option.colorB, m >= Scene::kOpaque, normal.back().data(),
                  edge.back().data());
    }
  }
  Direct3DVertexShader9* normalShader = r.vertexShaders[L3DRenderer::kNormal * 5 + 2]->shader;
  Direct3DVertexShader9* edgeShader = r.vertexShaders[L3DRenderer::kEdge * 5 + 2]->shader;
  auto frame = [&] {
    d->SetFVF(L3DDevice::kDefaultFVF);
    d->SetPixelShader(nullptr);
    d->SetTexture(0, nullptr);
    size_t slot = 0;
    // Opaque bodies and the outline first, translucent parts after them in the order drawn.
    for (int phase = 0; phase < 2; ++phase) {
      const bool translucent = phase == 1;
      d->SetRenderState(D3DRS_ALPHABLENDENABLE, translucent);
      d->SetRenderState(D3DRS_ZWRITEENABLE, !translucent);
      d->SetRenderState(D3DRS_ALPHATESTENABLE, translucent);
      if (translucent) {
        d->SetRenderState(D3DRS_SRCBLEND, 5);
        d->SetRenderState(D3DRS_DESTBLEND, 6);
        d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, 1);
        d->SetRenderState(D3DRS_SRCBLENDALPHA, 1);
        d->SetRenderState(D3DRS_DESTBLENDALPHA, 6);
        d->SetRenderState(D3DRS_ALPHAFUNC, 5);
        d->SetRenderState(D3DRS_ALPHAREF, 0);
      }
      for (size_t i = 0; i < s.instances.size(); ++i) {
        const L3DPartInstance& part = *s.instances[i]->partInstances.GetFirst();
        for (uint32_t m = translucent ? Scene::kOpaque : 0;
             m < (translucent ? part.materialCount : Scene::kOpaque); ++m) {
          const L3D_PARTINST_MAT& mat = part.materials[m];
          slot = i * part.materialCount + m;
          for (uint32_t pass = 0; pass < (m == 0 ? 2u : 1u); ++pass) {
            d->SetRenderState(D3DRS_CULLMODE, pass ? 3 : 2);
            d->SetVertexShader(pass ? edgeShader : normalShader);
            d->SetVertexShaderConstantF(0, pass ? edge[slot].data() : normal[slot].data(), pass ? 16 : 17);
            if (!translucent) {
              d->SetStreamSource(0, mat.vertexBuffer->buffer, 0, kL3dRendererVertexSize);
              d->SetIndices(mat.indexBuffer->buffer);
              d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, mat.vertexCount, 0,
                                      mat.batch->primitiveCount);
            } else {
              d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, mat.vertexCount, mat.batch->primitiveCount,
                                        s.indexArrays[m].data(), D3DFMT_INDEX16, s.vertexBytes[m].data(),
                                        kL3dRendererVertexSize);
            }
          }
        }
      }
    }
    benchmark::DoNotOptimize(&first);
  };
  runGlFrames(state, s, frame, true);
}

void FrameGlRenderer(benchmark::State& state) {
  Scene& s = scene(true);
  const float a[4] = {1, 1, 1, 1}, b[4] = {0, 0, 0, 0};
  runGlFrames(
      state, s,
      [&] {
        for (const auto& instance : s.instances) s.renderer->DrawObjectInstance(*instance, a, b, 0);
        s.renderer->DrawZSortList();
      },
      false);
}

}  // namespace

BENCHMARK(SkinMemcpy);
BENCHMARK(SkinVertices)->Arg(0)->Arg(4);
BENCHMARK(FrameRaw)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameRenderer)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameGlRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FrameGlRenderer)->Unit(benchmark::kMillisecond)->UseRealTime();
