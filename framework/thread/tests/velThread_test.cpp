#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>

#include "framework/log/tests/LogCapture.h"
#include "framework/thread/velThread.h"

namespace {

using VelThreadTest = VelFrameworkTest;

std::atomic<int> g_runs{0};

int allowedProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : -1;
}

// Taken before any test runs velCoreInit, which pins the main thread.
const int g_processorsAtStart = allowedProcessors();

uint32_t reportProcessors(void*) { return static_cast<uint32_t>(allowedProcessors()); }

TEST_F(VelThreadTest, OnlyTheMainThreadIsPinned) {
  platform::Thread* thread = nullptr;
  ASSERT_EQ(velThreadCreate(&thread, reportProcessors, nullptr, 2, 0), VEL_OK);
  platform::threadWait(thread, platform::kInfinite);
  // Not the main thread's single processor, nor more than the process may use (under taskset or a
  // container's CPU set): exactly what the process had before the pin.
  EXPECT_EQ(static_cast<int>(platform::threadExitCode(thread)), g_processorsAtStart);
  platform::threadClose(thread);
}

uint32_t countRun(void* argument) {
  g_runs.fetch_add(*static_cast<int*>(argument));
  return 7;
}

TEST_F(VelThreadTest, ThreadRunsEntryWithArgumentAndReturnsItsExitCode) {
  platform::Thread* thread = nullptr;
  int increment = 3;
  g_runs = 0;
  ASSERT_EQ(velThreadCreate(&thread, countRun, &increment, 2, 0), VEL_OK);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(platform::threadWait(thread, platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(platform::threadExitCode(thread), 7u);
  EXPECT_EQ(g_runs.load(), 3);
  platform::threadClose(thread);
}

TEST_F(VelThreadTest, ThreadWithoutSlotStillRunsToCompletion) {
  g_runs = 0;
  int increment = 1;
  constexpr int kThreads = 12;  // more than one chunk of start blocks
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_EQ(velThreadCreate(nullptr, countRun, &increment, 2, 1024), VEL_OK);
  }
  while (g_runs.load() < kThreads) platform::sleepMilliseconds(0);
  EXPECT_EQ(g_runs.load(), kThreads);
}

TEST_F(VelThreadTest, PriorityIndexIsRecordedOnTheThread) {
  for (int index = 0; index < 6; ++index) {
    platform::Thread* thread = nullptr;
    int increment = 0;
    ASSERT_EQ(velThreadCreate(&thread, countRun, &increment, index, 0x100000), VEL_OK);
    EXPECT_EQ(platform::threadGetPriority(thread), index);
    platform::threadWait(thread, platform::kInfinite);
    platform::threadClose(thread);
  }
  EXPECT_EQ(platform::priorityLevel(5), 15);
  EXPECT_EQ(platform::priorityLevel(0), 2);
}

}  // namespace
