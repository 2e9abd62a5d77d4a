// The local player's buttons as the session's worker samples them: while the main thread polls the
// devices (clearing the table, then refilling it), a held button never reads as released. Run under
// ThreadSanitizer too, where any unsynchronised read of the table is a failure of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/InputDevices.h"
#include "net/session/NetSession.h"

namespace {

class SamplingData final : public DataCommon {
 public:
  explicit SamplingData(const NetPlayerTable& table) : DataCommon(nullptr, table) {}
  int32_t runState(int32_t) override { return kStay; }
};

// A pad with buttons 1 and 3 held.
uint32_t padCount(void*) { return 4; }
float padValue(void*, uint32_t button) { return button == 1 || button == 3 ? 1.0f : 0.0f; }
void padUpdate(void*) {}

TEST(LocalInput, WorkerNeverSeesTheTableHalfPolled) {
  InputDevices devices;
  devices.pads[0] = InputButtonSource{&devices, padUpdate, padCount, nullptr, padValue};
  devices.poll();

  NetPlayerTable table;
  table.count = 2;
  SamplingData data(table);
  const InputButtonSource source = devices.publishedSource(0);
  data.localSource = source;
  data.hasLocalSource = true;
  data.localButtons = source.count(source.user);
  ASSERT_EQ(data.localButtons, InputDevices::kButtons);

  std::atomic<bool> done{false};
  std::atomic<uint32_t> wrong{0};
  std::atomic<uint32_t> samples{0};
  std::thread worker([&] {
    while (!done) {
      if (data.sampleLocalInput() != 0xAu) ++wrong;
      ++samples;
    }
  });
  for (int i = 0; i < 20000 || samples < 1000; ++i) devices.poll();
  done = true;
  worker.join();
  EXPECT_EQ(wrong.load(), 0u) << "of " << samples.load() << " samples";
  devices.pads[0] = InputButtonSource{};  // not a device of the framework's: nothing to release
}

}  // namespace
