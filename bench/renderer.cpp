// The renderer's depth-sort key order, beside its baseline in the same run: l3dRadixSort of 10,000
// random float keys against std::stable_sort of (key, index) pairs of the same keys (goal: at least
// 2x faster), and of keys already ascending, the shape of a coherent frame (goal: at least 10x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "render3d/renderer/l3dRadixSort.h"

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
