#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace {

struct VirtualClock : ::testing::Test {
  void SetUp() override {
    platform::clockSetVirtual(true);
    // At the 10 MHz counter rate that the frequency test expects, 100 ns is exactly one counter
    // tick.
    platform::clockSetYieldQuantumNs(100);
    platform::clockResetSleepRecord();
  }
  void TearDown() override {
    platform::clockSetMillisecondOffset(0);
    // -1 and 0 differ: the frequency test shows that 0 makes queryPerformanceFrequency fail, while
    // the frequency expected when no override is set is 10 MHz.
    platform::clockSetReportedFrequency(-1);
    platform::clockSetVirtual(false);
  }
};

TEST_F(VirtualClock, StandsStillUntilSleptOrAdvanced) {
  int64_t a = 0, b = 0;
  platform::queryPerformanceCounter(&a);
  uint32_t ms = platform::timeGetTime();
  platform::queryPerformanceCounter(&b);
  EXPECT_EQ(a, b);
  platform::sleepMs(5);
  platform::queryPerformanceCounter(&b);
  // 5 ms at 10,000,000 ticks per second is 50,000 ticks.
  EXPECT_EQ(b - a, 50'000);
  EXPECT_EQ(platform::timeGetTime() - ms, 5u);
  platform::sleepMs(0);
  int64_t c = 0;
  platform::queryPerformanceCounter(&c);
  EXPECT_EQ(c - b, 1);                        // one yield is one counter tick
  // 5,000,000 ns slept plus 100 ns yielded plus 1,999,900 ns advanced gives 7,000,000 ns, which is
  // exactly 7 ms.
  platform::clockAdvanceNs(2'000'000 - 100);  // 7 ms in all since ms was read
  EXPECT_EQ(platform::timeGetTime() - ms, 7u);
  auto rec = platform::clockSleepRecord();
  EXPECT_EQ(rec.sleeps, 1u);
  EXPECT_EQ(rec.yields, 1u);
  EXPECT_EQ(rec.lastSleepMs, 5u);
}

TEST_F(VirtualClock, FrequencyIsTenMegahertzUnlessOverridden) {
  int64_t f = 0;
  ASSERT_TRUE(platform::queryPerformanceFrequency(&f));
  EXPECT_EQ(f, 10'000'000);
  platform::clockSetReportedFrequency(2'600'000'000LL);
  ASSERT_TRUE(platform::queryPerformanceFrequency(&f));
  EXPECT_EQ(f, 2'600'000'000LL);
  platform::clockSetReportedFrequency(0);
  EXPECT_FALSE(platform::queryPerformanceFrequency(&f));
}

TEST_F(VirtualClock, MillisecondClockWraps) {
  uint32_t base = platform::timeGetTime();
  // The offset makes timeGetTime return base + offset, which is 0xFFFFFFFE, two below the wrap.
  platform::clockSetMillisecondOffset(0xFFFFFFFFu - base - 1);
  EXPECT_EQ(platform::timeGetTime(), 0xFFFFFFFEu);
  platform::sleepMs(3);
  // 0xFFFFFFFE + 3 overflows 32 bits and leaves 1.
  EXPECT_EQ(platform::timeGetTime(), 1u);
}

TEST(RealClock, AdvancesAndSleeps) {
  // This relies on the fixture TearDown having turned virtual mode off.
  ASSERT_FALSE(platform::clockIsVirtual());
  int64_t a = 0, b = 0;
  platform::queryPerformanceCounter(&a);
  platform::sleepMs(2);
  platform::queryPerformanceCounter(&b);
  // The bound assumes the real counter also ticks 10,000 times per millisecond.
  EXPECT_GE(b - a, 20'000);
}

TEST(TimerPeriod, BeginAndEndAreCounted) {
  uint32_t lo = 0, hi = 0;
  ASSERT_TRUE(platform::timeGetDevCaps(&lo, &hi));
  EXPECT_EQ(lo, 1u);
  // Held periods are compared with the count before the call, not with zero, so periods held
  // elsewhere do not matter.
  int held = platform::clockHeldPeriods();
  EXPECT_TRUE(platform::timeBeginPeriod(lo));
  EXPECT_EQ(platform::clockHeldPeriods(), held + 1);
  EXPECT_TRUE(platform::timeEndPeriod(lo));
  EXPECT_EQ(platform::clockHeldPeriods(), held);
  platform::clockSetTimerCapsFailure(true, false);
  EXPECT_FALSE(platform::timeGetDevCaps(&lo, &hi));
  platform::clockSetTimerCapsFailure(false, false);
}

}  // namespace
