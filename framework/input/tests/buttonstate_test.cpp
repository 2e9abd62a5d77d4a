#include "framework/input/velButtonState.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A one-button source that plays back a list of values, one per update.
struct Script {
  std::vector<float> values;
  size_t next = 0;
  float current = 0.0f;
  uint32_t updates = 0;
};

void scriptUpdate(void* user) {
  auto* s = static_cast<Script*>(user);
  ++s->updates;
  s->current = s->next < s->values.size() ? s->values[s->next++] : s->values.back();
}
uint32_t scriptCount(void*) { return 1; }
int32_t scriptFlags(void*, uint32_t) { return 0; }
float scriptValue(void* user, uint32_t) { return static_cast<Script*>(user)->current; }

// Runs the values through a tracker and returns the state bits after each update.
std::vector<uint32_t> run(std::vector<float> values, uint32_t repress, uint32_t stroke) {
  Script script{values};
  VelButtonStateDesc desc{{&script, scriptUpdate, scriptCount, scriptFlags, scriptValue}, repress, stroke};
  VelButtonState* tracker = velInputButtonStateCreate(&desc);
  std::vector<uint32_t> states;
  for (size_t i = 0; i < values.size(); ++i) {
    velInputButtonStateUpdate(tracker);
    EXPECT_EQ(tracker->values[0], values[i]);
    states.push_back(tracker->states[0]);
  }
  EXPECT_EQ(script.updates, values.size());
  velInputButtonStateDestroy(tracker);
  return states;
}

TEST(ButtonState, HysteresisEdgesAndHold) {
  EXPECT_EQ(run({0.0f, 0.45f, 0.5f, 0.45f, 0.4f, 0.39f, 0.45f, 0.5f}, 0, 0),
            (std::vector<uint32_t>{0, 0, 5, 4, 4, 2, 0, 5}));
}

std::vector<float> pressesApart(uint32_t gap) {
  std::vector<float> v{1.0f};
  for (uint32_t i = 1; i < gap; ++i) v.push_back(0.0f);
  v.push_back(1.0f);
  return v;
}

TEST(ButtonState, RepressWindow) {
  struct Case {
    uint32_t gap, window;
    bool second;
  } cases[] = {{15, 20, true}, {25, 20, false}, {21, 20, true}, {22, 20, false}, {15, 0, false}};
  for (const Case& c : cases) {
    auto states = run(pressesApart(c.gap), c.window, 0);
    // The first press after creation counts as a re-press (the counter starts at 0).
    EXPECT_EQ((states.front() & VEL_BUTTON_REPRESSED) != 0, c.window != 0) << c.gap;
    EXPECT_EQ((states.back() & VEL_BUTTON_REPRESSED) != 0, c.second) << c.gap << "/" << c.window;
    EXPECT_TRUE(states.back() & VEL_BUTTON_PRESSED);
  }
}

TEST(ButtonState, FullStroke) {
  struct Case {
    std::vector<float> values;
    std::vector<uint32_t> strokeAt;  // updates where 0x10 is set
    uint32_t window;
  };
  std::vector<float> slow{0.0f};
  for (int i = 1; i <= 12; ++i) slow.push_back(0.08f * static_cast<float>(i) - 0.05f);
  slow.push_back(1.0f);
  const Case cases[] = {
      {{0.0f, 0.3f, 0.6f, 1.0f}, {3}, 10},
      {slow, {}, 10},
      // Holding the end reports nothing more; back near rest (not below 0.01) is not enough.
      {{0.0f, 1.0f, 1.0f, 0.5f, 0.02f, 1.0f, 0.0f, 1.0f}, {1, 7}, 10},
      {{0.0f, 0.3f, 0.6f, 1.0f}, {}, 0},
      // A digital source strokes on every press.
      {{0.0f, 1.0f, 0.0f, 1.0f}, {1, 3}, 10},
  };
  for (const Case& c : cases) {
    auto states = run(c.values, 0, c.window);
    std::vector<uint32_t> at;
    for (uint32_t i = 0; i < states.size(); ++i)
      if (states[i] & VEL_BUTTON_FULL_STROKE) at.push_back(i);
    EXPECT_EQ(at, c.strokeAt);
  }
}

TEST(ButtonState, StrokeWindowEdge) {
  // Nine updates between rest and the end (counter 9 < 10) count; ten do not.
  for (uint32_t between : {9u, 10u}) {
    std::vector<float> v{0.0f};
    for (uint32_t i = 0; i < between; ++i) v.push_back(0.5f);
    v.push_back(1.0f);
    auto states = run(v, 0, 10);
    EXPECT_EQ((states.back() & VEL_BUTTON_FULL_STROKE) != 0, between < 10) << between;
  }
}

}  // namespace
