// Recording a controller's frame into its input history: an unchanged frame should cost one
// comparison and an increment; a changed one an entry, and a block allocation every 600 entries.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/Controller.h"

namespace {

void BM_RecordUnchanged(benchmark::State& state) {
  ControllerNone controller(static_cast<uint32_t>(state.range(0)));
  controller.status[2] = 1;
  controller.value[2] = 0.5f;
  for (auto _ : state) controller.recordHistory();
  benchmark::DoNotOptimize(controller.history->entryCount());
}
BENCHMARK(BM_RecordUnchanged)->Arg(1)->Arg(2);

void BM_RecordChanging(benchmark::State& state) {
  ControllerNone controller(static_cast<uint32_t>(state.range(0)));
  uint32_t frame = 0;
  const uint32_t kind = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    controller.status[frame & 15] ^= 1;
    ++frame;
    controller.recordHistory();
    // Every iteration adds an entry: start over now and then so that memory stays bounded
    // however many iterations the run picks.
    if (controller.history->blocks.size() == 64 &&
        controller.history->used == ControllerHistory::kBlockEntries) {
      state.PauseTiming();
      benchmark::DoNotOptimize(controller.history->entryCount());
      controller.history = std::make_unique<ControllerHistory>(kind);
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(controller.history->entryCount());
}
BENCHMARK(BM_RecordChanging)->Arg(1)->Arg(2);

}  // namespace
