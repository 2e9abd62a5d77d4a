/*
 * Keeps one process-wide clock and builds sleeping and frame pacing on it. The clock reads the
 * performance counter when a usable one is enabled, and otherwise a 64-bit millisecond count built
 * up from the wrapping 32-bit timeGetTime. velTimerInit holds the finest timer period and turns
 * the counter on; velTimerTerm undoes both and also runs from the atexit handler. Every tick value
 * is in units of velTimerGetFrequency, so a controller's period, computed at init, matches only
 * the clock in force then. Each frame calls velFrameControllerUpdate before
 * velFrameControllerWait, which acts on the skip that Update stored.
 */
#include "framework/timer/velTimer.h"

#include <cstdlib>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "platform/Clock.h"

namespace {

// Faster counters are refused and the millisecond clock stays in use; for example, a 2.6 GHz
// counter gives a frequency of 1000.
constexpr int64_t kMaxCounterFrequency = 500'000'000;

struct TimerState {
  bool initialized = false;
  uint32_t period = 0;  // held timer resolution in ms, 0 when none
  uint32_t lastMs = 0;
  // Adds up the wrapped 32-bit differences, so it keeps rising past 2^32 ms.
  uint64_t accumulatedMs = 0;
  int64_t frequency = 0;  // 0: counter off
  // The margin that velTimerSleep leaves to yields; at 10 MHz it is 30000 ticks, with 10000 ticks
  // per ms.
  int64_t ticksPer3Ms = 0;
  int64_t ticksPerMs = 0;
  VelSpinLock msLock;  // the millisecond clock's last value and accumulation
};

TimerState g_timer;

void timerAtExit() { velTimerTerm(); }

}  // namespace

void velTimerInit() {
  // A second init does nothing until velTimerTerm clears the flag.
  if (g_timer.initialized) return;
  g_timer.initialized = true;
  if (g_timer.period == 0) {
    uint32_t minPeriod = 0;
    uint32_t maxPeriod = 0;
    // The finest period the caps report is held so that short sleeps wake close to their request;
    // on failure the error is logged and the clock is not restarted.
    if (!platform::timeGetDevCaps(&minPeriod, &maxPeriod) || !platform::timeBeginPeriod(minPeriod)) {
      velLogPrintf(VEL_LOG_ERROR, u"Error: Can't init timer.");
      return;
    }
    g_timer.period = minPeriod;
  }
  {
    VelSpinLockGuard guard(&g_timer.msLock);
    // Restarting from the current reading makes the millisecond clock count from 0 after each
    // init.
    g_timer.lastMs = platform::timeGetTime();
    g_timer.accumulatedMs = 0;
  }
  velTimerSetEnable64(1);
  // The exit handler is registered once per process, even across term and init cycles.
  static bool registered = false;
  if (!registered) {
    if (std::atexit(timerAtExit) != 0) {
      velLogPrintf(VEL_LOG_ERROR, u"Error: Can't initialized.");
      return;
    }
    registered = true;
  }
}

void velTimerTerm() {
  if (!g_timer.initialized) return;
  g_timer.initialized = false;
  velTimerSetEnable64(0);
  if (g_timer.period != 0) {
    platform::timeEndPeriod(g_timer.period);
    g_timer.period = 0;
  }
}

void velTimerSetEnable64(int32_t enable) {
  if (enable != 0) {
    // An enabled counter is not queried again and logs no second line.
    if (g_timer.frequency != 0) return;
    int64_t frequency = 0;
    // A zero, negative or too fast frequency is dropped without a log line.
    if (!platform::queryPerformanceFrequency(&frequency) || frequency <= 0 ||
        frequency > kMaxCounterFrequency) {
      return;  // the millisecond clock stays in use
    }
    g_timer.frequency = frequency;
    g_timer.ticksPer3Ms = frequency * 3 / 1000;
    g_timer.ticksPerMs = frequency / 1000;
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] enable performance counter(%I64d)",
                 "velTimerSetEnable64", static_cast<long long>(frequency));
  } else if (g_timer.frequency != 0) {
    g_timer.frequency = 0;
    g_timer.ticksPer3Ms = 0;
    g_timer.ticksPerMs = 0;
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] disable performance counter",
                 "velTimerSetEnable64");
  }
}

int64_t velTimerGetFrequency() { return g_timer.frequency != 0 ? g_timer.frequency : 1000; }

uint64_t velTimerGetTime() {
  if (g_timer.frequency != 0) {
    int64_t count = 0;
    platform::queryPerformanceCounter(&count);
    return static_cast<uint64_t>(count);
  }
  VelSpinLockGuard guard(&g_timer.msLock);
  uint32_t now = platform::timeGetTime();
  // Unsigned 32-bit subtraction gives the true step across a wrap: a lastMs of 0xFFFFFFF0 and a
  // now of 0x0000000A add 26.
  g_timer.accumulatedMs += static_cast<uint32_t>(now - g_timer.lastMs);
  g_timer.lastMs = now;
  return g_timer.accumulatedMs;
}

int64_t velTimerSleep(int64_t ticks) {
  if (ticks <= 0) return 0;
  uint64_t start = velTimerGetTime();
  if (g_timer.frequency == 0) {
    // Ticks are milliseconds here: it sleeps t - 3 ms, then yields until t ms have passed. With t
    // = 10 it sleeps 7 ms; with t = 2 it only yields.
    uint32_t t = static_cast<uint32_t>(ticks);
    uint32_t remembered = platform::timeGetTime();
    if (t > 2) platform::sleepMs(t - 3);
    while (platform::timeGetTime() - remembered < t) platform::sleepMs(0);
  } else {
    auto t = static_cast<uint64_t>(ticks);
    auto per3 = static_cast<uint64_t>(g_timer.ticksPer3Ms);
    auto perMs = static_cast<uint64_t>(g_timer.ticksPerMs);
    if (t >= per3 && perMs != 0) {
      // Sleeps until 3 ms before the target: 100000 ticks at 10 MHz give (100000 - 30000) / 10000
      // = 7 ms.
      uint64_t ms = (t - per3) / perMs;
      if (ms <= 0xFFFFFFFFu) {
        platform::sleepMs(static_cast<uint32_t>(ms));
      } else {
        // Very long waits go in steps, each time recomputing what remains to the 3 ms margin.
        for (;;) {
          uint64_t passed = velTimerGetTime() - start;
          if (passed + per3 >= t) break;
          ms = (t - per3 - passed) / perMs;
          if (ms == 0) break;
          // Each step is capped at 0x7FFFFFFF ms, and the loop stops once under 1 ms remains
          // before the margin.
          platform::sleepMs(ms > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(ms));
        }
      }
    }
    while (velTimerGetTime() - start < t) platform::sleepMs(0);
  }
  // Reports the time that actually passed, which can run past the request by up to one yield.
  return static_cast<int64_t>(velTimerGetTime() - start);
}

void velFrameControllerInit(uint32_t framesPerSecond, VelFrameController* controller) {
  // A rate of 0 would divide by zero; it paces like 1 frame per second instead.
  if (framesPerSecond == 0) framesPerSecond = 1;
  controller->framesPerSecond = framesPerSecond;
  controller->flags = 0;
  controller->latenessAllowance = 0;
  // The period is kept in 1/65536 ticks so that rates which do not divide the frequency do not
  // drift. At 1000 Hz and 60 fps, 65536000 / 60 is 1092266, remainder 40.
  uint64_t scaled = static_cast<uint64_t>(velTimerGetFrequency()) * 65536u;
  uint64_t period = scaled / framesPerSecond;
  // Rounds half up: remainder 40 >= 30 gives 1092267. At 1 fps the half is 0, so the rounding
  // always adds one.
  if (scaled % framesPerSecond >= framesPerSecond / 2) ++period;
  controller->period = period;
  velFrameControllerReset(controller);
}

void velFrameControllerReset(VelFrameController* controller) {
  controller->fraction = 0;
  controller->skip = 0;
  controller->skipCounter = 0;
  controller->skipLevel = 0;
  controller->scheduled = 0;
  controller->frames = 0;
  controller->drawn = 0;
  controller->framesLastWindow = 0;
  controller->drawnLastWindow = 0;
  // Starting at -1 means six late windows in a row, not five, raise the skip level; each raise
  // resets it the same way.
  controller->lateWindows = -1;
  uint64_t now = velTimerGetTime();
  controller->startTime = now;
  controller->windowStart = now;
  controller->lastDrawTime = now;
}

bool velFrameControllerUpdate(VelFrameController* c) {
  // The fraction carries the sub-tick remainder, and scheduled becomes the whole-tick end of this
  // frame's slot measured from startTime; at 1000 Hz and 60 fps the ends run 16, 33, 50, 66.
  c->fraction += c->period;
  c->scheduled += c->fraction >> 16;
  c->fraction &= 0xFFFFu;

  uint64_t now = velTimerGetTime();
  uint64_t elapsed = now - c->startTime;
  // A frame is late when its slot end plus the allowance has already passed.
  uint8_t skip = elapsed >= c->scheduled + c->latenessAllowance ? 1 : 0;

  // At level n, n frames in a row are forced to skip and the next one may draw.
  if (c->skipLevel != 0) {
    ++c->skipCounter;
    if (c->skipCounter > c->skipLevel) {
      c->skipCounter = 0;
    } else {
      skip = 1;
    }
  }

  auto frequency = static_cast<uint64_t>(velTimerGetFrequency());
  // At least one frame per second's worth of ticks is drawn, whatever the skip state.
  if (now - c->lastDrawTime >= frequency) skip = 0;
  if (skip == 0) c->lastDrawTime = now;

  ++c->frames;
  if (skip == 0) ++c->drawn;

  if (now - c->windowStart >= frequency) {
    c->framesLastWindow = c->frames;
    c->drawnLastWindow = c->drawn;
    // Stay on the one-second grid, but skip whole windows that a stall jumped over: closing one
    // phantom window per frame after a long stall would count them all as late.
    c->windowStart += (now - c->windowStart) / frequency * frequency;
    c->frames = 0;
    c->drawn = 0;
    if ((c->flags & VEL_FRAME_CONTROLLER_FIXED_LEVEL) == 0) {
      // At 60 fps the threshold is 60 at level 0 and 30 at level 1; the + 1 lets a window fall one
      // frame short and still count as good.
      uint32_t threshold = c->framesPerSecond / (c->skipLevel + 1);
      if (c->drawnLastWindow + 1 >= threshold) {
        c->lateWindows = 0;
      } else if (++c->lateWindows >= 5) {
        // The level is capped at 4.
        if (c->skipLevel < 4) ++c->skipLevel;
        c->lateWindows = -1;
      }
    }
  }
  c->skip = skip;
  return skip != 0;
}

void velFrameControllerWait(VelFrameController* c) {
  // A skipped frame does not wait, so the loop can catch up.
  if (c->skip != 0) return;
  uint64_t elapsed = velTimerGetTime() - c->startTime;
  if (elapsed < c->scheduled) velTimerSleep(static_cast<int64_t>(c->scheduled - elapsed));
}
