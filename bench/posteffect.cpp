// Water surfaces: the per-draw rewrite of a 10,000-vertex mesh's two scrolled texture-coordinate sets
// (PostEffect::_rewriteWaterVertices, BM_WaterRewrite) against a memcpy of the mesh's 800,000 device
// bytes (BM_WaterBytesMemcpy, the baseline, measured first in the same run). Goal: the rewrite takes
// at most 3x the copy (the "ratio" counter of BM_WaterRewrite).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "render3d/posteffect/PostEffect.h"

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

}  // namespace

BENCHMARK(BM_WaterBytesMemcpy);
BENCHMARK(BM_WaterRewrite);
