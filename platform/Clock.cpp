/*
 * Provides the platform's clock calls on top of CLOCK_MONOTONIC, with a virtual time source that
 * can be switched in. One lazily created ClockState, guarded by its mutex, holds all settings and
 * counters. nowNs picks virtual or real nanoseconds, and the counter and millisecond readings are
 * derived from it. A virtual sleep updates the sleep record, moves virtual time and passes the new
 * counter value to the event layer instead of waiting. The timer-period calls only count begin and
 * end calls and honour injected failures.
 */
#include "platform/Clock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Event.h"

namespace platform {
namespace {

struct ClockState {
  std::mutex lock;
  bool virtualOn = false;
  uint64_t virtualNs = 0;
  uint64_t yieldQuantumNs = 100;
  uint32_t msOffset = 0;
  // -1 means report kPerformanceFrequency; 0 makes queryPerformanceFrequency fail; any other value
  // is reported as given.
  int64_t reportedFrequency = -1;
  bool failDevCaps = false;
  bool failBeginPeriod = false;
  // Never negative: timeEndPeriod refuses to decrement it at zero.
  int heldPeriods = 0;
  ClockSleepRecord record;
};

uint64_t realNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // For example, 2 s and 500 ns give 2'000'000'500.
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

// The performance counter's value at a time in nanoseconds.
int64_t counterAt(uint64_t ns) { return static_cast<int64_t>(ns / 100u); }

ClockState& state() {
  // Built once by a thread-safe static initialiser and never deleted, so clock calls still work
  // from exit handlers and from other globals' destructors.
  static ClockState* s = [] {
    auto* st = new ClockState;
    const char* env = std::getenv("TALVERIN_VIRTUAL_CLOCK");
    if (env != nullptr && std::strcmp(env, "1") == 0) {
      st->virtualOn = true;
      st->virtualNs = realNs();
    }
    return st;
  }();
  return *s;
}

uint64_t nowNs() {
  ClockState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // realNs is read under the lock as well, so the choice and the reading agree even while
  // clockSetVirtual runs concurrently.
  return s.virtualOn ? s.virtualNs : realNs();
}

}  // namespace

bool queryPerformanceFrequency(int64_t* frequency) {
  ClockState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.reportedFrequency == 0) return false;
  *frequency = s.reportedFrequency < 0 ? kPerformanceFrequency : s.reportedFrequency;
  return true;
}

// Always succeeds; at 100 ns per tick, 1.5 s of clock reads as 15'000'000.
bool queryPerformanceCounter(int64_t* count) {
  *count = counterAt(nowNs());
  return true;
}

uint32_t timeGetTime() {
  uint64_t ms = nowNs() / 1'000'000u;
  ClockState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // The addition is unsigned and wraps. For example, an offset of 2^32 - 1000 with 2000 ms on the
  // clock reads 1000.
  return static_cast<uint32_t>(ms) + s.msOffset;
}

void sleepMs(uint32_t ms) {
  ClockState& s = state();
  bool virtualOn = false;
  int64_t counter = 0;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // A zero argument counts as a yield only, so it leaves sleptMs and lastSleepMs untouched.
    if (ms == 0) {
      ++s.record.yields;
    } else {
      ++s.record.sleeps;
      s.record.sleptMs += ms;
      s.record.lastSleepMs = ms;
    }
    // For example, sleepMs(5) adds 5'000'000 ns and sleepMs(0) adds yieldQuantumNs.
    if (s.virtualOn) s.virtualNs += ms == 0 ? s.yieldQuantumNs : static_cast<uint64_t>(ms) * 1'000'000u;
    virtualOn = s.virtualOn;
    // Captured under the lock, so the value passed on matches this advance and not one made later
    // by another thread.
    counter = counterAt(s.virtualNs);
  }
  if (virtualOn) {
    // Called after the lock is released. A virtual sleep returns here without waiting any real
    // time.
    eventClockAdvanced(counter);
    return;
  }
  if (ms == 0) {
    sched_yield();
    return;
  }
  // For example, 1500 ms becomes 1 s plus 500'000'000 ns.
  timespec ts{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1'000'000L};
  // nanosleep writes the time still left back into ts, so after a signal interrupts it, only the
  // remainder is slept.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool timeGetDevCaps(uint32_t* minPeriod, uint32_t* maxPeriod) {
  ClockState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.failDevCaps) return false;
  *minPeriod = 1;
  *maxPeriod = 1'000'000;
  return true;
}

bool timeBeginPeriod(uint32_t period) {
  ClockState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // Period 0 is rejected. Any other period is only counted, never stored.
  if (s.failBeginPeriod || period == 0) return false;
  ++s.heldPeriods;
  return true;
}

bool timeEndPeriod(uint32_t period) {
  ClockState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (period == 0 || s.heldPeriods == 0) return false;
  --s.heldPeriods;
  return true;
}

void clockSetVirtual(bool on) {
  uint64_t real = realNs();
  ClockState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // Only a switch from off to on resets virtual time; switching on again while already virtual
  // keeps the time advanced so far.
  if (on && !s.virtualOn) s.virtualNs = real;
  s.virtualOn = on;
}

bool clockIsVirtual() {
  ClockState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.virtualOn;
}

void clockAdvanceNs(uint64_t ns) {
  ClockState& s = state();
  int64_t counter = 0;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // On the real clock this does nothing and notifies nobody.
    if (!s.virtualOn) return;
    s.virtualNs += ns;
    counter = counterAt(s.virtualNs);
  }
  eventClockAdvanced(counter);
}

void clockSetYieldQuantumNs(uint64_t ns) {
  ClockState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // Zero becomes 1, so each yield still moves virtual time forward and a loop that yields until a
  // deadline ends.
  s.yieldQuantumNs = ns == 0 ? 1 : ns;
}

void clockSetMillisecondOffset(uint32_t offset) {
  ClockState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.msOffset = offset;
}

void clockSetReportedFrequency(int64_t frequency) {
  ClockState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.reportedFrequency = frequency;
}

void clockSetTimerCapsFailure(bool devCaps, bool beginPeriod) {
  ClockState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.failDevCaps = devCaps;
  s.failBeginPeriod = beginPeriod;
}

int clockHeldPeriods() {
  ClockState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.heldPeriods;
}

ClockSleepRecord clockSleepRecord() {
  ClockState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.record;
}

void clockResetSleepRecord() {
  ClockState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.record = ClockSleepRecord{};
}

}  // namespace platform
