#include "framework/timer/velTimer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/log/velLog.h"
#include "platform/Clock.h"

namespace {

std::vector<std::u16string> g_log;

// The timer's teardown logs; run it before the process exits rather than from the exit handlers.
struct TimerEnvironment : ::testing::Environment {
  void TearDown() override { velTimerTerm(); }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new TimerEnvironment);

void captureSink(int32_t, const char16_t* text) { g_log.emplace_back(text); }

// Runs on the virtual clock: time moves only when the timer sleeps or the test advances it.
struct Timer : ::testing::Test {
  void SetUp() override {
    platform::clockSetVirtual(true);
    platform::clockSetYieldQuantumNs(100);
    platform::clockSetReportedFrequency(-1);
    velLogSetSink(captureSink);
    velTimerInit();
    velTimerSetEnable64(1);
    g_log.clear();
    platform::clockResetSleepRecord();
  }
  void TearDown() override {
    velTimerSetEnable64(0);
    velTimerSetEnable64(1);
    platform::clockSetReportedFrequency(-1);
    platform::clockSetMillisecondOffset(0);
    platform::clockSetVirtual(false);
    velLogSetSink(nullptr);
  }
  // Advances the clock by a number of ticks of the current clock.
  static void work(uint64_t ticks) {
    platform::clockAdvanceNs(ticks * (velTimerGetFrequency() == 1000 ? 1'000'000u : 100u));
  }
  static void useMilliseconds() {
    velTimerSetEnable64(0);
    platform::clockSetReportedFrequency(0);
    velTimerSetEnable64(1);  // the query fails: stays on milliseconds
    ASSERT_EQ(velTimerGetFrequency(), 1000);
  }
  // One frame: the loop's own work, the update, drawing (no time) and the wait. Returns the skip.
  static bool frame(VelFrameController* c, uint64_t workTicks) {
    work(workTicks);
    bool skip = velFrameControllerUpdate(c);
    velFrameControllerWait(c);
    return skip;
  }
};

TEST_F(Timer, CounterIsUsedOnlyWhenSlowEnough) {
  struct Case {
    int64_t reported;
    int64_t frequency;
  } cases[] = {{-1, 10'000'000},
               {3'579'545, 3'579'545},
               {500'000'000, 500'000'000},
               {2'600'000'000LL, 1000},
               {0, 1000}};
  for (const Case& c : cases) {
    velTimerSetEnable64(0);
    platform::clockSetReportedFrequency(c.reported);
    g_log.clear();
    velTimerSetEnable64(1);
    EXPECT_EQ(velTimerGetFrequency(), c.frequency) << c.reported;
    if (c.frequency == 1000) {
      EXPECT_TRUE(g_log.empty());  // an unsuitable counter is dropped silently
    } else {
      ASSERT_EQ(g_log.size(), 1u);
      std::string digits = std::to_string(c.frequency);
      EXPECT_EQ(g_log[0], u"Information: [velTimerSetEnable64] enable performance counter(" +
                              std::u16string(digits.begin(), digits.end()) + u")");
    }
  }
  g_log.clear();
  velTimerSetEnable64(0);
  velTimerSetEnable64(0);
  ASSERT_EQ(g_log.size(), 0u);  // already off after the last case
  platform::clockSetReportedFrequency(-1);
  velTimerSetEnable64(1);
  g_log.clear();
  velTimerSetEnable64(0);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0], u"Information: [velTimerSetEnable64] disable performance counter");
}

struct Fatal {};
void throwingHook(int32_t level) {
  if (level == VEL_LOG_ERROR) throw Fatal{};
}

TEST_F(Timer, InitHoldsTheTimerPeriodAndFailsFatallyWithoutIt) {
  int held = platform::clockHeldPeriods();
  velTimerTerm();
  EXPECT_EQ(platform::clockHeldPeriods(), held - 1);
  EXPECT_EQ(velTimerGetFrequency(), 1000);  // counter off after the teardown
  velTimerTerm();                           // a second teardown does nothing
  EXPECT_EQ(platform::clockHeldPeriods(), held - 1);

  platform::clockSetTimerCapsFailure(false, true);
  velLogSetHook(throwingHook);
  g_log.clear();
  EXPECT_THROW(velTimerInit(), Fatal);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0], u"Error: Can't init timer.");
  velLogSetHook(nullptr);
  platform::clockSetTimerCapsFailure(false, false);

  velTimerTerm();
  velTimerInit();
  EXPECT_EQ(platform::clockHeldPeriods(), held);
  EXPECT_EQ(velTimerGetFrequency(), platform::kPerformanceFrequency);
}

TEST_F(Timer, MillisecondClockStaysMonotonicAcrossTheWrap) {
  useMilliseconds();
  uint32_t base = platform::timeGetTime();
  platform::clockSetMillisecondOffset(0xFFFFFFF0u - base);
  uint64_t t0 = velTimerGetTime();
  work(10);
  uint64_t t1 = velTimerGetTime();
  work(10);  // crosses 2^32
  uint64_t t2 = velTimerGetTime();
  EXPECT_EQ(t1 - t0, 10u);
  EXPECT_EQ(t2 - t1, 10u);
}

TEST_F(Timer, SleepLeavesTheLastThreeMillisecondsToYields) {
  EXPECT_EQ(velTimerSleep(0), 0);
  EXPECT_EQ(velTimerSleep(-5), 0);
  EXPECT_EQ(platform::clockSleepRecord().sleeps + platform::clockSleepRecord().yields, 0u);

  // Counter: 10 ms = 100000 ticks -> Sleep(7), then yields of one tick each up to the target.
  int64_t passed = velTimerSleep(100'000);
  auto rec = platform::clockSleepRecord();
  EXPECT_EQ(rec.sleeps, 1u);
  EXPECT_EQ(rec.lastSleepMs, 7u);
  EXPECT_EQ(passed, 100'000);

  // Beyond 2^32 ms the sleep goes in steps of 0x7FFFFFFF ms, still ending on the tick.
  platform::clockResetSleepRecord();
  int64_t huge = (int64_t{1} << 32) * 10'000 + 100'000;
  EXPECT_EQ(velTimerSleep(huge), huge);
  rec = platform::clockSleepRecord();
  EXPECT_EQ(rec.sleeps, 3u);
  EXPECT_EQ(rec.sleptMs, (uint64_t{1} << 32) + 7);

  useMilliseconds();
  platform::clockResetSleepRecord();
  EXPECT_EQ(velTimerSleep(2), 2);  // 2 ms: only yields
  EXPECT_EQ(platform::clockSleepRecord().sleeps, 0u);
  EXPECT_GT(platform::clockSleepRecord().yields, 0u);
  platform::clockResetSleepRecord();
  EXPECT_EQ(velTimerSleep(10), 10);
  EXPECT_EQ(platform::clockSleepRecord().sleeps, 1u);
  EXPECT_EQ(platform::clockSleepRecord().lastSleepMs, 7u);
}

TEST_F(Timer, SixtyFramesFillOneSecondOnTheMillisecondClock) {
  useMilliseconds();
  VelFrameController c;
  velFrameControllerInit(60, &c);
  EXPECT_EQ(c.period, 1092267u);
  VelFrameController slow;
  velFrameControllerInit(0, &slow);            // no division by zero: paced as one frame per second
  EXPECT_EQ(slow.period, 1000u * 65536u + 1);  // remainder 0 >= 1 / 2: the rounding adds one
  EXPECT_EQ(slow.framesPerSecond, 1u);
  uint64_t start = velTimerGetTime();
  std::vector<uint64_t> ends;
  for (int i = 0; i < 60; ++i) {
    EXPECT_FALSE(frame(&c, 0));
    ends.push_back(velTimerGetTime() - start);
  }
  EXPECT_EQ(std::vector<uint64_t>(ends.begin(), ends.begin() + 6),
            (std::vector<uint64_t>{16, 33, 50, 66, 83, 100}));
  EXPECT_EQ(ends.back(), 1000u);
  EXPECT_EQ(c.scheduled, 1000u);
}

TEST_F(Timer, WaitReturnsAtOnceAfterASkipAndAtTheSlotEndOtherwise) {
  VelFrameController c;
  velFrameControllerInit(60, &c);
  uint64_t start = velTimerGetTime();
  work(50'000);  // 5 ms of a 16.67 ms slot
  ASSERT_FALSE(velFrameControllerUpdate(&c));
  platform::clockResetSleepRecord();
  velFrameControllerWait(&c);
  EXPECT_EQ(velTimerGetTime() - start, c.scheduled);
  EXPECT_EQ(c.scheduled, 166'666u);
  // 11.67 ms to go: Sleep(8) up to 3 ms before the slot's end, yields for the rest.
  EXPECT_EQ(platform::clockSleepRecord().sleeps, 1u);
  EXPECT_EQ(platform::clockSleepRecord().lastSleepMs, 8u);
  EXPECT_GT(platform::clockSleepRecord().yields, 0u);
  work(400'000);  // the next frame misses its slot
  ASSERT_TRUE(velFrameControllerUpdate(&c));
  uint64_t before = velTimerGetTime();
  velFrameControllerWait(&c);
  EXPECT_EQ(velTimerGetTime(), before);
}

TEST_F(Timer, LatenessAllowanceDrawsAFrameThatIsSlightlyLate) {
  const uint64_t ms = static_cast<uint64_t>(velTimerGetFrequency()) / 1000;
  struct Case {
    uint64_t allowanceMs;
    uint64_t lateMs;
    bool skipped;
  } cases[] = {{0, 5, true}, {6, 5, false}, {6, 6, true}, {6, 0, false}};
  for (const Case& k : cases) {
    VelFrameController c;
    velFrameControllerInit(60, &c);
    EXPECT_EQ(c.latenessAllowance, 0u);
    c.latenessAllowance = k.allowanceMs * ms;
    velFrameControllerReset(&c);
    EXPECT_EQ(c.latenessAllowance, k.allowanceMs * ms) << "a reset keeps the allowance";
    ASSERT_FALSE(frame(&c, 0));
    // The next frame's work ends that many milliseconds after its slot.
    const uint64_t slotEnd = c.scheduled + ((c.fraction + c.period) >> 16);
    work(slotEnd + k.lateMs * ms - (velTimerGetTime() - c.startTime));
    EXPECT_EQ(velFrameControllerUpdate(&c), k.skipped)
        << k.allowanceMs << " ms allowed, " << k.lateMs << " ms late";
    const uint64_t before = velTimerGetTime();
    velFrameControllerWait(&c);
    EXPECT_EQ(velTimerGetTime(), before) << "a late frame does not wait";
  }
}

TEST_F(Timer, AnAlwaysLateLoopStillDrawsOncePerSecond) {
  VelFrameController c;
  velFrameControllerInit(60, &c);
  int drawn = 0;
  for (int i = 0; i < 50 * 10; ++i) drawn += !frame(&c, 200'000);  // 20 ms per frame: always late
  EXPECT_EQ(drawn, 10);
  EXPECT_EQ(c.framesLastWindow, 50u);
  EXPECT_EQ(c.drawnLastWindow, 1u);
  EXPECT_EQ(c.skipLevel, 1u);  // six late windows raise the level once
}

TEST_F(Timer, SkipLevelRisesAfterSixLateWindowsUnlessFixed) {
  for (bool fixed : {false, true}) {
    VelFrameController c;
    velFrameControllerInit(60, &c);
    if (fixed) c.flags = VEL_FRAME_CONTROLLER_FIXED_LEVEL;
    std::vector<uint32_t> drawnPerWindow;
    std::vector<uint32_t> levels;
    for (int w = 0; w < 8; ++w) {
      // 31.5 frame periods lost at the start of each second; 2.5 once the level has risen.
      uint64_t stall = c.period * (w < 6 ? 63 : 5) / 2 / 65536;
      uint64_t windowStart = c.windowStart;
      bool first = true;
      while (c.windowStart == windowStart) {
        frame(&c, first ? stall : 0);
        first = false;
      }
      drawnPerWindow.push_back(c.drawnLastWindow);
      levels.push_back(c.skipLevel);
    }
    if (fixed) {
      EXPECT_EQ(levels, std::vector<uint32_t>(8, 0));
      continue;
    }
    // 29 of 60 frames drawn per second is late at level 0 (threshold 60) ...
    EXPECT_EQ(std::vector<uint32_t>(drawnPerWindow.begin() + 1, drawnPerWindow.begin() + 6),
              std::vector<uint32_t>(5, 29));
    EXPECT_EQ(levels, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 1, 1}));
    // ... and good at level 1 (threshold 30).
    EXPECT_EQ(drawnPerWindow[6], 29u);
    EXPECT_EQ(drawnPerWindow[7], 29u);
    EXPECT_EQ(c.lateWindows, 0);
  }
}

TEST_F(Timer, ALongStallDoesNotCountAsManyLateWindows) {
  VelFrameController c;
  velFrameControllerInit(60, &c);
  for (int i = 0; i < 120; ++i) frame(&c, 0);
  frame(&c, 10 * 10'000'000u);  // a 10 s load inside one frame
  for (int i = 0; i < 600; ++i) frame(&c, 0);
  EXPECT_EQ(c.skipLevel, 0u);
  EXPECT_EQ(c.drawnLastWindow, 60u);
}

}  // namespace
