// Throughput of the image conversion family, in megapixels per second, next to a memcpy of the
// same bytes as the ceiling: same-size blits of the hot format pairs, the two-pass resampler at
// texture-upload sizes and a full mip chain.
#include "base/DImage.h"
#include "base/imageconv/DimgConvert.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using kosm::DImage;

constexpr uint32_t kSide = 1024;

void Fill(DImage& image) {
  uint8_t* p = image.LockBuffer();
  const size_t n = size_t(image.GetPitch()) * image.GetHeight();
  uint32_t state = 12345;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    p[i] = uint8_t(state >> 24);
  }
}

void SetRate(benchmark::State& state, double pixels) {
  state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The ceiling: a plain copy of one side x side image of the given bytes per pixel.
void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = size_t(kSide) * kSide * size_t(state.range(0));
  std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  SetRate(state, double(kSide) * kSide);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_Memcpy)->ArgName("bytes")->Arg(2)->Arg(3)->Arg(4);

// Same-size blit, destination format first as everywhere in the family.
void BM_Blt(benchmark::State& state) {
  const uint32_t dstFormat = uint32_t(state.range(0)), srcFormat = uint32_t(state.range(1));
  DImage src, dst;
  src.Create(kSide, kSide, srcFormat);
  dst.Create(kSide, kSide, dstFormat);
  Fill(src);
  for (auto _ : state) {
    kosm::DimgBlt(dst, src, kSide, kSide, kSide, kSide, 0, 0);
    benchmark::ClobberMemory();
  }
  SetRate(state, double(kSide) * kSide);
}
BENCHMARK(BM_Blt)
    ->ArgNames({"dst", "src"})
    ->Args({2, 3})  // B,G,R to B,G,R,A
    ->Args({2, 0})  // R,G,B,A to B,G,R,A
    ->Args({2, 2})  // same-format copies
    ->Args({3, 3})
    ->Args({6, 6})
    ->Args({6, 2})  // B,G,R,A to 565, 1555, 4444 and back
    ->Args({4, 2})
    ->Args({5, 2})
    ->Args({2, 6})
    ->Args({2, 4})
    ->Args({2, 5});

// Level 0 of a texture from an image of another size.
void BM_Resample(benchmark::State& state) {
  const uint32_t sw = uint32_t(state.range(0)), sh = uint32_t(state.range(1));
  const uint32_t dw = uint32_t(state.range(2)), dh = uint32_t(state.range(3));
  DImage src, dst;
  src.Create(sw, sh, kosm::DIMG_BGR24);
  dst.Create(dw, dh, kosm::DIMG_BGRA32);
  Fill(src);
  for (auto _ : state) {
    kosm::DimgResample(dst, src, dw, dh, sw, sh, 0, 0);
    benchmark::ClobberMemory();
  }
  SetRate(state, double(dw) * dh);
}
BENCHMARK(BM_Resample)
    ->ArgNames({"sw", "sh", "dw", "dh"})
    ->Args({200, 100, 256, 128})
    ->Args({1000, 700, 1024, 1024})
    ->Args({1000, 700, 512, 512})
    ->Unit(benchmark::kMillisecond);

// Every level of a 2048 x 2048 texture from the one above, as the texture upload does.
void BM_MipChain(benchmark::State& state) {
  std::vector<DImage> levels(12);
  uint32_t side = 2048;
  double pixels = 0;
  for (DImage& level : levels) {
    level.Create(side, side, kosm::DIMG_BGRA32);
    pixels += double(side) * side;
    side = side > 1 ? side / 2 : 1;
  }
  Fill(levels[0]);
  pixels -= 2048.0 * 2048.0;
  for (auto _ : state) {
    for (size_t i = 1; i < levels.size(); ++i) {
      const uint32_t w = levels[i].GetWidth(), pw = levels[i - 1].GetWidth();
      kosm::DimgReduce(levels[i], levels[i - 1], w, w, pw, pw, 0, 0);
    }
    benchmark::ClobberMemory();
  }
  SetRate(state, pixels);
}
BENCHMARK(BM_MipChain)->Unit(benchmark::kMillisecond);

}  // namespace
