// Opening an AVI whose header and movie lists sit behind many other lists: the chunk walk must be
// linear in the number of chunks. Baseline: the same file with a quarter of the lists. Goal: four
// times the lists cost at most five times the time (a walk that restarts per list costs sixteen).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "audio/DWave.h"
#include "base/tests/MemoryData.h"
#include "bench/BestTime.h"

namespace {

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
}
std::string chunk(const char* id, const std::string& body) {
  std::string s(id, 4);
  put32(s, uint32_t(body.size()));
  s += body;
  if (body.size() & 1) s += '\0';
  return s;
}

std::string avi(int lists) {
  std::string junk;
  for (int i = 0; i < lists; ++i) junk += chunk("LIST", "junk");
  std::string strh(56, '\0');
  std::memcpy(strh.data(), "auds", 4);
  // PCM, 2 channels, 22050 Hz, 16 bits.
  const std::string strf("\x01\x00\x02\x00\x22\x56\x00\x00\x88\x58\x01\x00\x04\x00\x10\x00", 16);
  const std::string hdrl =
      chunk("LIST", "hdrl" + chunk("LIST", "strl" + chunk("strh", strh) + chunk("strf", strf)));
  const std::string movi = chunk("LIST", "movi" + chunk("00wb", std::string(400, '\0')));
  return chunk("RIFF", "AVI " + junk + hdrl + junk + movi);
}

double openNanoseconds(int lists) {
  kosm::DData file;
  memorydata::openCopy(file, avi(lists), "bench.avi");
  return bench::bestNanoseconds(5, 4, [&] {
    kosm::DWave wave;
    benchmark::DoNotOptimize(wave.Open(file));
  });
}

void BM_AviOpenLinear(benchmark::State& state) {
  double ratio = 0;
  for (auto _ : state) ratio = openNanoseconds(8000) / openNanoseconds(2000);
  state.counters["ratio_4x_lists"] = ratio;
  state.counters["goal_max"] = 5.0;
  if (ratio > 5.0) state.SetLabel("goal missed");
}
BENCHMARK(BM_AviOpenLinear)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
