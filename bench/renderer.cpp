// The renderer's hot paths, each beside its baseline in the same run. The depth-sort key order: l3dRadixSort of 10,000
// random float keys against std::stable_sort of (key, index) pairs of the same keys (goal: at least
// 2x faster), and of keys already ascending, the shape of a coherent frame (goal: at least 10x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/DMathTable.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/D3D9Adapter.h"
#include "platform/D3D9Device.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "render3d/renderer/L3DRenderer.h"
#include "render3d/renderer/l3dRadixSort.h"
#include "render3d/renderer/tests/RendererArchive.h"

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

struct Scene {
  Scene() {
    d3d9ResetForTests();
    d3d9SetBackendChoice("none");
    d3d9SetLogLevel(D3D9LogLevel::kCounts);
    d3d9SetAdapters({d3d9QualifyingAdapter()});
    registerClass(u"BenchRenderer", defWindowProc);
    window = createWindow(0, u"BenchRenderer", u"bench", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr);
    kosm::DInitSinTable();
    l3dInit(nullptr);
    device.New();
    device->Create(0, window, 32, 640, 480, 0, 7);
    kosm::DData archive;
    mw::openMemory(archive, rendererfixture::rendererArchive(), "renderer.csa");
    renderer.New();
    renderer->Create(device, {}, archive);
    LMat projection = LMat::Identity();
    projection.m[2][3] = -1;  // a perspective divide by -z
    projection.m[3][3] = 0;
    renderer->SetViewProjection(LMat::Identity(), projection);

    kosm::DData stream;
    mw::openMemory(stream, frameModel().masked(), "frame.dgo");
    kosm::rcptr<L3DObjectData> model;
    model.New();
    model->Load(stream);
    for (uint32_t i = 0; i < kInstances; ++i) {
      kosm::rcptr<L3DObjectInstance> instance;
      renderer->CreateObjectInstance(instance, model, L3D_OBJINST_PARAM{});
      L3DPartInstance& part = *instance->partInstances.GetFirst();
      for (uint32_t k = 0; k < part.matrixCount; ++k) {
        part.matrices[k] = LMat::Identity();
        part.matrices[k].m[3][0] = float(i % 5) - 2.0f;
        part.matrices[k].m[3][2] = -3.0f - float(i / 5) - 0.1f * float(k);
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
    device->Release();
    device.Reset();
    l3dTerm();
    destroyWindow(window);
    unregisterClass(u"BenchRenderer");
    d3d9ResetForTests();
    l3dTermCommon();
  }

  static constexpr uint32_t kInstances = 20, kOpaque = 4, kTranslucent = 5, kVertices = 222;

  static mw::Model frameModel() {
    mw::Model m;
    mw::Part p;
    p.name = "body";
    p.colors = {0xFFFFFFFF};
    p.uvs = {{0, 0}};
    mw::Bone child;
    child.name = "child";
    mw::Bone root;
    root.name = "root";
    root.children.push_back(child);
    p.bones.push_back(root);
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
        pack.vertices.push_back(mw::vertexBytes(position, indices, weights));
      }
      for (uint32_t t = 0; t < kVertices; ++t)
        for (uint32_t k = 0; k < 3; ++k) {
          const uint32_t index = (t + k) % kVertices;
          pack.indexBytes += char(index & 0xFF);
          pack.indexBytes += char(index >> 8);
        }
      pack.blendCount = 2;
      pack.matrices = {1, 2};
      pack.primitiveCount = kVertices;
      p.packs.push_back(pack);
      mw::Shader shader;
      shader.materialName = mw::poolRef(p.pool, mat.name);
      shader.blend = i < kOpaque ? 0 : 1;
      shader.edgeWidth = i == 0 ? 0.01f : 0.0f;
      p.shaders.push_back(shader);
    }
    m.parts.push_back(p);
    mw::PartGroup g;
    g.entries.push_back(mw::PartGroupEntry{});
    m.partGroups.push_back(g);
    return m;
  }

  HWND window = nullptr;
  kosm::rcptr<L3DDevice> device;
  kosm::rcptr<L3DRenderer> renderer;
  std::vector<kosm::rcptr<L3DObjectInstance>> instances;
  std::vector<std::vector<uint8_t>> vertexBytes;
  std::vector<std::vector<uint16_t>> indexArrays;
};

Scene& scene() {
  static Scene s;
  return s;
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

}  // namespace

BENCHMARK(SkinMemcpy);
BENCHMARK(SkinVertices)->Arg(0)->Arg(4);
BENCHMARK(FrameRaw)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameRenderer)->Unit(benchmark::kMicrosecond);
