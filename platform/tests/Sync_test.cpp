#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace {

// Used from another global's dynamic initialiser: works because the section needs no constructor.
extern platform::CriticalSection earlySection;
int earlyUse() {
  earlySection.enter();
  earlySection.enter();
  earlySection.leave();
  earlySection.leave();
  return 1;
}
int earlyValue = earlyUse();
constinit platform::CriticalSection earlySection;

TEST(CriticalSection, ConstantInitialisedAndRecursive) {
  EXPECT_EQ(earlyValue, 1);
  earlySection.enter();
  earlySection.enter();
  std::atomic<int> got{-1};
  platform::Thread* t = platform::threadCreate(
      [](void* arg) -> uint32_t {
        *static_cast<std::atomic<int>*>(arg) = earlySection.tryEnter() ? 1 : 0;
        return 0;
      },
      &got, 0, false, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(platform::threadWait(t, platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(got, 0);  // held twice by this thread
  earlySection.leave();
  earlySection.leave();
  platform::threadClose(t);
}

TEST(Thread, SuspendedStartPriorityAndExitCode) {
  std::atomic<int> ran{0};
  uint32_t id = 0;
  platform::Thread* t = platform::threadCreate(
      [](void* arg) -> uint32_t {
        ++*static_cast<std::atomic<int>*>(arg);
        return 42;
      },
      &ran, 1024, true, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(platform::threadId(t), id);
  EXPECT_EQ(platform::threadWait(t, 5), platform::kWaitTimeout);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(platform::threadExitCode(t), platform::kStillActive);
  EXPECT_EQ(platform::threadGetPriority(t), 2);
  EXPECT_TRUE(platform::threadSetPriority(t, 3));
  EXPECT_FALSE(platform::threadSetPriority(t, 6));
  EXPECT_EQ(platform::threadGetPriority(t), 3);
  EXPECT_TRUE(platform::threadResume(t));
  EXPECT_FALSE(platform::threadResume(t));
  EXPECT_EQ(platform::threadWait(t, platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(platform::threadWait(t, 0), platform::kWaitObject0);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(platform::threadExitCode(t), 42u);
  platform::threadClose(t);
  EXPECT_EQ(platform::threadWait(nullptr, 0), platform::kWaitFailed);
}

TEST(Thread, PriorityLevels) {
  const int levels[] = {2, 1, 0, -1, -2, 15};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(platform::priorityLevel(i), levels[i]);
  EXPECT_EQ(platform::priorityLevel(-1), 0);
}

TEST(Thread, ClosingASuspendedThreadStillRunsIt) {
  static std::atomic<int> ran{0};
  platform::Event* done = platform::eventCreate(true, false);
  platform::Thread* t = platform::threadCreate(
      [](void* arg) -> uint32_t {
        ran = 1;
        platform::eventSet(static_cast<platform::Event*>(arg));
        return 0;
      },
      done, 0, true, nullptr);
  ASSERT_NE(t, nullptr);
  platform::threadClose(t);
  EXPECT_EQ(platform::eventWait(done, platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(ran, 1);
  platform::eventClose(done);
}

// The processors this test program may use, read before any test pins a thread.
cpu_set_t processorsAtStart() {
  static const cpu_set_t set = [] {
    cpu_set_t s;
    CPU_ZERO(&s);
    sched_getaffinity(0, sizeof s, &s);
    return s;
  }();
  return set;
}
const cpu_set_t g_processorsAtStart = processorsAtStart();

TEST(Thread, Affinity) {
  // Processor 0 may be outside this process's allowed set (taskset, a container); take one that is allowed.
  cpu_set_t set = processorsAtStart();
  int cpu = 0;
  while (cpu < 64 && !CPU_ISSET(cpu, &set)) ++cpu;
  ASSERT_LT(cpu, 64);
  EXPECT_TRUE(platform::currentThreadSetAffinity(uint64_t{1} << cpu));
  cpu_set_t now;
  ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
  EXPECT_EQ(CPU_COUNT(&now), 1);
  EXPECT_TRUE(CPU_ISSET(cpu, &now));
  EXPECT_FALSE(platform::currentThreadSetAffinity(0));
  ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
}

// Pinned or not, whoever starts a thread, the thread gets the processors of the process, exactly: not
// its creator's pin (what Linux would hand down), and not the whole machine under a CPU mask.
TEST(Thread, NewThreadsRunOnTheProcessorsOfTheProcess) {
  const cpu_set_t process = processorsAtStart();
  int first = 0;
  while (first < 64 && !CPU_ISSET(first, &process)) ++first;
  ASSERT_LT(first, 64);
  ASSERT_TRUE(platform::currentThreadSetAffinity(uint64_t{1} << first));
  cpu_set_t seen;
  CPU_ZERO(&seen);
  platform::Thread* t = platform::threadCreate(
      [](void* out) -> uint32_t {
        return sched_getaffinity(0, sizeof(cpu_set_t), static_cast<cpu_set_t*>(out)) == 0 ? 1 : 0;
      },
      &seen, 0, false, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(platform::threadWait(t, platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(platform::threadExitCode(t), 1u);
  platform::threadClose(t);
  ASSERT_EQ(sched_setaffinity(0, sizeof process, &process), 0);
  EXPECT_TRUE(CPU_EQUAL(&seen, &process))
      << CPU_COUNT(&seen) << " processors, the process has " << CPU_COUNT(&process);
  uint64_t mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu)
    if (CPU_ISSET(cpu, &process)) mask |= uint64_t{1} << cpu;
  EXPECT_EQ(platform::processAffinityMask(), mask);
}

// A library's own threads (pthreads, as the GL driver starts them) take their creator's mask on
// Linux: started inside the scope from a pinned thread, they get the process's processors, and the
// pin is back once the scope ends.
TEST(Thread, ThreadsStartedInsideTheScopeLeaveTheCreatorsPinBehind) {
  const cpu_set_t process = processorsAtStart();
  int first = 0;
  while (first < 64 && !CPU_ISSET(first, &process)) ++first;
  ASSERT_LT(first, 64);
  ASSERT_TRUE(platform::currentThreadSetAffinity(uint64_t{1} << first));
  cpu_set_t seen;
  CPU_ZERO(&seen);
  {
    platform::ProcessAffinityScope everyProcessor;
    pthread_t library;
    ASSERT_EQ(pthread_create(
                  &library, nullptr,
                  [](void* out) -> void* {
                    sched_getaffinity(0, sizeof(cpu_set_t), static_cast<cpu_set_t*>(out));
                    return nullptr;
                  },
                  &seen),
              0);
    pthread_join(library, nullptr);
  }
  cpu_set_t now;
  ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
  ASSERT_EQ(sched_setaffinity(0, sizeof process, &process), 0);
  EXPECT_TRUE(CPU_EQUAL(&seen, &process)) << CPU_COUNT(&seen) << " processors";
  EXPECT_EQ(CPU_COUNT(&now), 1);
  EXPECT_TRUE(CPU_ISSET(first, &now));
}

// A thread never leaves the process's processors: a mask naming another one is refused whole.
TEST(Thread, AMaskBeyondTheProcessorsOfTheProcessIsRefused) {
  const cpu_set_t process = processorsAtStart();
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  int outside = -1;
  for (int cpu = 0; cpu < 64 && cpu < online; ++cpu)
    if (!CPU_ISSET(cpu, &process)) outside = cpu;
  if (outside < 0)
    GTEST_SKIP() << "every processor of the machine is open to this process (run under taskset)";
  int inside = 0;
  while (inside < 64 && !CPU_ISSET(inside, &process)) ++inside;
  ASSERT_LT(inside, 64);
  EXPECT_FALSE(platform::currentThreadSetAffinity(uint64_t{1} << outside));
  EXPECT_FALSE(platform::currentThreadSetAffinity(uint64_t{1} << outside | uint64_t{1} << inside));
  cpu_set_t now;
  ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
  EXPECT_TRUE(CPU_EQUAL(&now, &process));
}

TEST(Event, AutoResetWaitConsumesTheSignal) {
  platform::Event* e = platform::eventCreate(false, false);
  EXPECT_EQ(platform::eventWait(e, 0), platform::kWaitTimeout);
  EXPECT_TRUE(platform::eventSet(e));
  EXPECT_EQ(platform::eventWait(e, 0), platform::kWaitObject0);
  EXPECT_EQ(platform::eventWait(e, 1), platform::kWaitTimeout);
  platform::eventClose(e);
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  platform::Event* e = platform::eventCreate(true, true);
  EXPECT_EQ(platform::eventWait(e, 0), platform::kWaitObject0);
  EXPECT_EQ(platform::eventWait(e, 0), platform::kWaitObject0);
  EXPECT_TRUE(platform::eventReset(e));
  EXPECT_EQ(platform::eventWait(e, 0), platform::kWaitTimeout);
  platform::eventClose(e);
  EXPECT_EQ(platform::eventWait(nullptr, 0), platform::kWaitFailed);
  EXPECT_FALSE(platform::eventSet(nullptr));
}

struct WaitCounter {
  platform::Event* event;
  std::atomic<int> waiting{0};
  std::atomic<int> woken{0};
};

uint32_t waitOnce(void* arg) {
  auto* c = static_cast<WaitCounter*>(arg);
  ++c->waiting;
  uint32_t r = platform::eventWait(c->event, platform::kInfinite);
  ++c->woken;
  return r;
}

// Pulse only releases threads already waiting.
void waitUntilBlocked(WaitCounter& c, uint32_t n) {
  while (platform::eventWaiterCount(c.event) < n) platform::sleepMilliseconds(0);
}

TEST(Event, AutoResetSetWakesExactlyOneWaiter) {
  WaitCounter c;
  c.event = platform::eventCreate(false, false);
  std::vector<platform::Thread*> threads;
  for (int i = 0; i < 3; ++i) threads.push_back(platform::threadCreate(waitOnce, &c, 0, false, nullptr));
  waitUntilBlocked(c, 3);
  platform::eventSet(c.event);
  EXPECT_EQ(platform::eventWaiterCount(c.event), 2u);  // released under the event lock
  while (c.woken < 1) platform::sleepMilliseconds(0);
  // The signal went to the waiter: the event is not left signalled.
  EXPECT_EQ(platform::eventWait(c.event, 0), platform::kWaitTimeout);
  platform::eventSet(c.event);
  platform::eventSet(c.event);
  for (platform::Thread* t : threads) {
    EXPECT_EQ(platform::threadWait(t, platform::kInfinite), platform::kWaitObject0);
    EXPECT_EQ(platform::threadExitCode(t), platform::kWaitObject0);
    platform::threadClose(t);
  }
  EXPECT_EQ(c.woken, 3);
  platform::eventClose(c.event);
}

TEST(Event, PulseReleasesCurrentWaitersAndLeavesItUnsignalled) {
  for (bool manual : {true, false}) {
    WaitCounter c;
    c.event = platform::eventCreate(manual, false);
    std::vector<platform::Thread*> threads;
    for (int i = 0; i < 2; ++i) threads.push_back(platform::threadCreate(waitOnce, &c, 0, false, nullptr));
    waitUntilBlocked(c, 2);
    platform::eventPulse(c.event);
    EXPECT_EQ(platform::eventWaiterCount(c.event), manual ? 0u : 1u);
    EXPECT_EQ(platform::eventWait(c.event, 0), platform::kWaitTimeout);
    // A pulse with nobody waiting changes nothing.
    if (manual) platform::eventPulse(c.event);
    platform::eventSet(c.event);
    for (platform::Thread* t : threads) {
      platform::threadWait(t, platform::kInfinite);
      platform::threadClose(t);
    }
    platform::eventClose(c.event);
  }
}

TEST(Event, WaitOnSeveral) {
  platform::Event* a = platform::eventCreate(false, false);
  platform::Event* b = platform::eventCreate(true, false);
  platform::Event* both[] = {a, b};
  EXPECT_EQ(platform::eventWaitMultiple(both, 2, false, 0), platform::kWaitTimeout);
  platform::eventSet(b);
  EXPECT_EQ(platform::eventWaitMultiple(both, 2, false, 0), platform::kWaitObject0 + 1);
  // Wait-all consumes nothing until every event is signalled.
  EXPECT_EQ(platform::eventWaitMultiple(both, 2, true, 1), platform::kWaitTimeout);
  platform::eventSet(a);
  EXPECT_EQ(platform::eventWaitMultiple(both, 2, true, 0), platform::kWaitObject0);
  EXPECT_EQ(platform::eventWait(a, 0), platform::kWaitTimeout);  // auto-reset consumed
  EXPECT_EQ(platform::eventWait(b, 0), platform::kWaitObject0);  // manual stays

  // A waiter blocked on both is released by a set from another thread.
  platform::eventReset(b);
  struct Args {
    platform::Event* events[2];
    std::atomic<uint32_t> result{1234};
  } args{{a, b}};
  platform::Thread* t = platform::threadCreate(
      [](void* p) -> uint32_t {
        auto* args = static_cast<Args*>(p);
        args->result = platform::eventWaitMultiple(args->events, 2, false, platform::kInfinite);
        return 0;
      },
      &args, 0, false, nullptr);
  while (platform::eventWaiterCount(b) == 0) platform::sleepMilliseconds(0);
  platform::eventSet(a);
  platform::threadWait(t, platform::kInfinite);
  platform::threadClose(t);
  EXPECT_EQ(args.result, platform::kWaitObject0);
  EXPECT_EQ(platform::eventWait(a, 0), platform::kWaitTimeout);

  platform::Event* withNull[] = {a, nullptr};
  EXPECT_EQ(platform::eventWaitMultiple(withNull, 2, false, 0), platform::kWaitFailed);
  EXPECT_EQ(platform::eventWaitMultiple(both, 0, false, 0), platform::kWaitFailed);
  platform::eventClose(a);
  platform::eventClose(b);
}

TEST(Event, TimedWaitTimesOut) {
  platform::Event* e = platform::eventCreate(true, false);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::eventWait(e, 10), platform::kWaitTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
  platform::eventClose(e);
}

// On the virtual clock a timed wait ends when virtual time reaches its deadline, not an hour of real
// time later: a stream thread that wakes every 50 ms keeps up with frames that run ahead of the real
// clock. Time short of the deadline leaves the wait in place; a signal still ends it as before.
TEST(Event, TimedWaitOnTheVirtualClockEndsWhenVirtualTimeReachesItsDeadline) {
  platform::clockSetVirtual(true);
  constexpr uint32_t kHourMs = 3'600'000;
  platform::Event* e = platform::eventCreate(false, false);
  auto waitFor = [&](uint32_t expectedWaiters) {
    while (platform::eventWaiterCount(e) != expectedWaiters) std::this_thread::yield();
  };

  std::atomic<uint32_t> result{0xFFFFFFFFu};
  std::thread waiter([&] { result = platform::eventWait(e, kHourMs); });
  waitFor(1);
  platform::clockAdvanceNs(uint64_t{kHourMs - 1} * 1'000'000u);
  EXPECT_EQ(platform::eventWaiterCount(e), 1u);  // a millisecond short: still waiting
  platform::sleepMs(1);                          // the rest, through a sleep of this thread
  EXPECT_EQ(platform::eventWaiterCount(e), 0u);  // ended before the sleep returned
  waiter.join();
  EXPECT_EQ(result, platform::kWaitTimeout);

  std::thread signalled([&] { result = platform::eventWait(e, kHourMs); });
  waitFor(1);
  platform::clockAdvanceNs(1'000'000u);
  platform::eventSet(e);
  signalled.join();
  EXPECT_EQ(result, platform::kWaitObject0);

  platform::eventClose(e);
  platform::clockSetVirtual(false);
}

}  // namespace
