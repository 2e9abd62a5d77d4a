// Clock stand-in: the performance counter, the millisecond clock, sleeping and the timer-period calls.
//
// The performance counter runs at 10 MHz (CLOCK_MONOTONIC divided down), so callers that reject
// counters faster than 5e8 Hz keep using it. The millisecond clock is 32 bits wide and wraps; a test
// offset moves it close to the wrap.
//
// The clock can be made virtual: time then stands still until somebody sleeps or a test advances it.
// A sleep of n ms advances virtual time by exactly n ms; a yield (sleep 0) advances it by one yield
// quantum (one counter tick unless a test sets another), so loops that yield until a deadline end.
// The environment variable TALVERIN_VIRTUAL_CLOCK=1 switches the virtual clock on at start-up, for
// runs that should go as fast as the machine allows. Timed waits on events keep to it: when virtual time
// passes a wait's deadline the wait ends, and the thread that moved the clock lets the waiter wake
// first (platform/Event.h).
#pragma once

#include <cstdint>

namespace platform {

constexpr int64_t kPerformanceFrequency = 10'000'000;

// QueryPerformanceFrequency / QueryPerformanceCounter: false when the query fails (only when a test
// injects a failure).
bool queryPerformanceFrequency(int64_t* frequency);
bool queryPerformanceCounter(int64_t* count);

// timeGetTime: milliseconds, modulo 2^32.
uint32_t timeGetTime();

// Sleep: ms == 0 yields the processor.
void sleepMs(uint32_t ms);

// timeGetDevCaps / timeBeginPeriod / timeEndPeriod: accepted and recorded; the minimum period is 1.
// Each returns true on success.
bool timeGetDevCaps(uint32_t* minPeriod, uint32_t* maxPeriod);
bool timeBeginPeriod(uint32_t period);
bool timeEndPeriod(uint32_t period);

// ---- Test controls ----

// Switches the virtual clock on or off. Switching it on starts virtual time at the current real time,
// so the clock never runs backwards.
void clockSetVirtual(bool on);
bool clockIsVirtual();
// Advances virtual time (no effect on the real clock).
void clockAdvanceNs(uint64_t ns);
// Nanoseconds that one yield adds to virtual time (default 100, one counter tick).
void clockSetYieldQuantumNs(uint64_t ns);
// Adds an offset to timeGetTime, to put the 32-bit wrap within reach.
void clockSetMillisecondOffset(uint32_t offset);
// Replaces the frequency that queryPerformanceFrequency reports; 0 makes the query fail; -1 restores
// the real 10 MHz counter. Only the reported figure changes: the counter itself still ticks at 10 MHz.
void clockSetReportedFrequency(int64_t frequency);
// Makes timeGetDevCaps (devCaps) or timeBeginPeriod (beginPeriod) fail.
void clockSetTimerCapsFailure(bool devCaps, bool beginPeriod);
// Currently held timer periods (begin minus end calls).
int clockHeldPeriods();
// Number of sleeps and yields so far, and the last sleep's argument.
struct ClockSleepRecord {
  uint64_t sleeps = 0;
  uint64_t yields = 0;
  uint64_t sleptMs = 0;
  uint32_t lastSleepMs = 0;
};
ClockSleepRecord clockSleepRecord();
void clockResetSleepRecord();

}  // namespace platform
