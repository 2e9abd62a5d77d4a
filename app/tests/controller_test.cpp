// Controllers: tracker flags to per-frame states, run-length input histories, and a recording of two
// controllers written as a replay file and played back frame for frame.
#include <cmath>

#include "app/Controller.h"
#include "app/InputDevices.h"
#include "app/tests/inputTestSupport.h"
#include "framework/input/velButtonState.h"

namespace {

using namespace platform;

// A source over 16 test-driven values, with per-button attributes.
struct TestSource {
  float values[16] = {};
  int32_t attributes[16] = {};

  InputButtonSource source() {
    return InputButtonSource{
        this, [](void*) {}, [](void*) -> uint32_t { return 16; },
        [](void* user, uint32_t b) { return static_cast<TestSource*>(user)->attributes[b]; },
        [](void* user, uint32_t b) { return static_cast<TestSource*>(user)->values[b]; }};
  }
};

struct Frame {
  uint8_t event[16], status[16], intr[16];
  float value[16];
  bool operator==(const Frame& o) const {
    return std::memcmp(event, o.event, 16) == 0 && std::memcmp(status, o.status, 16) == 0 &&
           std::memcmp(intr, o.intr, 16) == 0 && std::memcmp(value, o.value, sizeof value) == 0;
  }
};

Frame snapshot(const Controller& c) {
  Frame f;
  std::memcpy(f.event, c.event, 16);
  std::memcpy(f.status, c.status, 16);
  std::memcpy(f.intr, c.intr, 16);
  std::memcpy(f.value, c.value, sizeof f.value);
  return f;
}

class InputControllers : public InputTest {
 protected:
  void TearDown() override {
    if (tracker) velInputButtonStateDestroy(tracker);
    InputTest::TearDown();
  }
  VelButtonState* makeTracker(const InputButtonSource& source) {
    VelButtonStateDesc desc{source, 20, 10};
    tracker = velInputButtonStateCreate(&desc);
    return tracker;
  }
  VelButtonState* tracker = nullptr;
};

TEST_F(InputControllers, KeyPressesThroughTheInputStandIn) {
  // Key Z bound to keyboard button 3; pressed on frames 30-32 and again on 40 (the first press lies
  // outside the re-press window counted from the tracker's creation).
  VelInputSetting setting{};
  setting.keys[3] = DIK_Z;
  InputDevices devices;
  devices.open(nullptr, nullptr, &setting, fakeWindow(), false);
  InputButtonSource row{};
  ASSERT_TRUE(devices.getButtonSource(0, &row));
  makeTracker(row);
  ControllerInput controller(&tracker, 0);
  EXPECT_EQ(controller.getKind(), 2);
  for (int frame = 0; frame < 50; ++frame) {
    const bool held = (frame >= 30 && frame <= 32) || frame == 40;
    directInputSetKey(DIK_Z, held);
    devices.poll();
    controller.refresh();
    EXPECT_EQ(controller.event[3], frame == 30 || frame == 40) << frame;
    EXPECT_EQ(controller.status[3], held) << frame;
    // The second press comes 10 frames after the first: a quick re-press (the row is not analog).
    EXPECT_EQ(controller.intr[3], frame == 40) << frame;
    EXPECT_EQ(controller.value[3], held ? 1.0f : 0.0f) << frame;
    EXPECT_EQ(controller.event[2] | controller.status[2], 0) << frame;
  }
  devices.close();
  EXPECT_EQ(directInputLiveDevices(), 0u);
}

TEST_F(InputControllers, AnalogButtonsReportTheFullStroke) {
  TestSource source;
  source.attributes[0] = 2;  // analog
  source.attributes[1] = 0;  // on/off
  makeTracker(source.source());
  ControllerInput controller(&tracker, 0);
  // Both buttons: a fast full stroke, released, pressed again within the re-press window.
  const float strokes[] = {0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f};
  for (int frame = 0; frame < 6; ++frame) {
    source.values[0] = source.values[1] = strokes[frame];
    controller.refresh();
    EXPECT_EQ(controller.intr[0], frame == 2 || frame == 5) << "analog " << frame;
    // On/off: both presses fall in the re-press window (counted from the tracker's creation).
    EXPECT_EQ(controller.intr[1], frame == 1 || frame == 5) << "on/off " << frame;
    EXPECT_EQ(controller.value[0], strokes[frame]);
  }
}

TEST_F(InputControllers, EmptyTrackerSlotAndNoneReadNothing) {
  VelButtonState* empty = nullptr;
  ControllerInput input(&empty, 1);
  ControllerNone none(1);
  EXPECT_EQ(none.getKind(), 0);
  for (int i = 0; i < 5; ++i) {
    input.refresh();
    none.refresh();
  }
  EXPECT_EQ(snapshot(input), Frame{});
  ASSERT_NE(input.history, nullptr);
  EXPECT_EQ(input.history->entryCount(), 1u);
  EXPECT_EQ(input.history->entry(0).repeat, 4u);
  none.release();
  EXPECT_EQ(none.history, nullptr);
  none.refresh();  // nothing to record into any more
}

TEST_F(InputControllers, HistoryRunLengthAndBlocks) {
  ControllerNone idle(1);
  for (int i = 0; i < 1000; ++i) idle.refresh();
  ASSERT_EQ(idle.history->entryCount(), 1u);
  EXPECT_EQ(idle.history->entry(0).repeat, 999u);

  // A state that changes every frame for 601 frames: one full block and a second one.
  ControllerNone busy(1);
  for (int i = 0; i < 601; ++i) {
    busy.status[0] = static_cast<uint8_t>(i & 1);
    busy.refresh();
  }
  EXPECT_EQ(busy.history->blocks.size(), 2u);
  EXPECT_EQ(busy.history->entryCount(), 601u);
  EXPECT_EQ(busy.history->entry(599).mask, uint64_t{1} << 16);
  EXPECT_EQ(busy.history->entry(600).mask, 0u);

  // Kind 2 compares the values exactly; kind 1 ignores them.
  ControllerNone analog(2);
  ControllerNone states(1);
  for (Controller* c : {static_cast<Controller*>(&analog), static_cast<Controller*>(&states)}) {
    c->value[7] = 0.25f;
    c->refresh();
    c->value[7] = std::nextafter(0.25f, 1.0f);
    c->refresh();
  }
  EXPECT_EQ(analog.history->entryCount(), 2u);
  EXPECT_EQ(states.history->entryCount(), 1u);
  EXPECT_EQ(ControllerNone(0).history, nullptr);
}

TEST_F(InputControllers, TwoControllersRecordedAndPlayedBack) {
  for (uint32_t kind : {1u, 2u}) {
    TestSource sources[2];
    sources[1].attributes[4] = 2;
    VelButtonState* trackers[2];
    for (int p = 0; p < 2; ++p) {
      VelButtonStateDesc desc{sources[p].source(), 20, 10};
      trackers[p] = velInputButtonStateCreate(&desc);
    }
    ControllerInput players[2] = {ControllerInput(&trackers[0], kind), ControllerInput(&trackers[1], kind)};
    std::vector<Frame> recorded[2];
    uint32_t state = 12345;
    for (int frame = 0; frame < 400; ++frame) {
      for (int p = 0; p < 2; ++p) {
        // A fixed pseudo-random pattern with runs of held buttons and analog values.
        state = state * 1103515245u + 12345u;
        if ((state >> 16) % 5 == 0) {
          const uint32_t b = (state >> 8) % 16;
          sources[p].values[b] =
              sources[p].values[b] > 0.0f ? 0.0f : static_cast<float>((state >> 4) % 101) / 100.0f;
        }
        players[p].refresh();
        recorded[p].push_back(snapshot(players[p]));
      }
    }
    for (VelButtonState* t : trackers) velInputButtonStateDestroy(t);

    VelFile* file = velFileOpen(VEL_FILE_MODE_WRITE, u"controller_test.rpy", VEL_FILE_CREATE);
    ASSERT_NE(file, nullptr);
    replayWriteHeader(file, 3, 77);
    players[0].writeHistory(file);
    players[1].writeHistory(file);
    velFileClose(file);

    file = velFileOpen(VEL_FILE_MODE_DISK, u"controller_test.rpy", 0);
    ASSERT_NE(file, nullptr);
    uint32_t seed = 0;
    ASSERT_TRUE(replayReadHeader(file, 3, "test", &seed));
    ControllerReplay replays[2] = {ControllerReplay(file), ControllerReplay(file)};
    uint64_t position = 0, size = 0;
    velFileTell(file, &position);
    velFileGetSize(file, &size);
    EXPECT_EQ(position, size);
    velFileClose(file);
    for (int frame = 0; frame < 400; ++frame) {
      for (int p = 0; p < 2; ++p) {
        replays[p].refresh();
        Frame expected = recorded[p][frame];
        // Kind 1 keeps the states only: a replay's values stay 0.
        if (kind == 1) std::memset(expected.value, 0, sizeof expected.value);
        ASSERT_EQ(snapshot(replays[p]), expected) << "kind " << kind << " player " << p << " frame " << frame;
      }
    }
    EXPECT_THROW(replays[0].refresh(), InputFatal);
  }
}

}  // namespace
