// Opening an AVI whose header and movie lists sit behind many other lists: the chunk walk must be
// linear in the number of chunks. Baseline: the same file with a quarter of the lists. Goal: four
// times the lists cost at most five times the time (a walk that restarts per list costs sixteen).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "audio/DWave.h"
#include "bench/BestTime.h"

namespace {

class Memory : public kosm::DDataOverride {
 public:
  std::string data;
  size_t position = 0;
  int32_t Write(const void*, uint32_t) override { return -1; }
  int32_t Read(void* buffer, uint32_t count) override {
    const size_t n = position < data.size() ? std::min<size_t>(count, data.size() - position) : 0;
    if (n != 0) std::memcpy(buffer, data.data() + position, n);
    position += n;
    return int32_t(n);
  }
  bool Seek(int32_t p, int32_t kind) override {
    const int64_t target = kind == kosm::DData::kSeekEnd ? int64_t(data.size()) + p : p;
    if (target < 0) return false;
    position = size_t(target);
    return true;
  }
  int32_t Tell() override { return int32_t(position); }
  int32_t GetSize() override { return int32_t(data.size()); }
  bool SetEnd() override { return false; }
  bool Flush() override { return true; }
};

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
  kosm::rcptr<Memory> memory;
  memory.New();
  memory->data = avi(lists);
  kosm::DData file;
  file.OpenOverride(kosm::rcptr<kosm::DDataOverride>(memory), "bench.avi");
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
