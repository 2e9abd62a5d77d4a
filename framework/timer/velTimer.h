// Timer module: one 64-bit clock for the whole program, a precise sleep, and the frame controller
// that paces a loop at a fixed rate and decides frame by frame whether to draw or skip.
//
// The clock counts ticks of the performance counter, or milliseconds when the counter is off or
// unsuitable (faster than 500 MHz); velTimerGetFrequency gives the tick rate F. The millisecond clock
// absorbs the wrap of the platform's 32-bit millisecond counter. Any thread may read the clock; a
// frame controller belongs to the one thread that runs its loop.
#pragma once

#include <cstdint>

// Raises the timer resolution, switches the counter on and registers velTimerTerm at exit. Once
// per process; failures are fatal ("Error: Can't init timer.", "Error: Can't initialized.").
void velTimerInit();
// Counter off and timer resolution released; a second call does nothing.
void velTimerTerm();

// Switches the performance counter on (when suitable) or off; logs each change at level 3.
void velTimerSetEnable64(int32_t enable);
// Ticks per second: the counter's frequency, or 1000.
int64_t velTimerGetFrequency();
// The current time in ticks.
uint64_t velTimerGetTime();
// Sleeps until the ticks have passed (the last 3 ms are spent yielding); returns the ticks that
// really passed. 0 at once for a count of 0 or less.
int64_t velTimerSleep(int64_t ticks);

struct VelFrameController {
  uint64_t period;     // ticks per frame, 16.16 fixed point
  uint64_t fraction;   // accumulated fixed-point remainder (low 16 bits kept)
  uint8_t skip;        // decision of the last update: 1 = do not draw
  uint32_t skipLevel;  // 0-4: that many of every skipLevel + 1 frames are skipped by force
  uint32_t skipCounter;
  uint64_t startTime;    // clock time at the last reset
  uint64_t scheduled;    // whole ticks of all frames since the start
  uint64_t windowStart;  // start of the current one-second window
  uint32_t frames;
  uint32_t framesLastWindow;
  uint32_t drawn;
  uint32_t drawnLastWindow;
  int32_t lateWindows;  // consecutive windows with too few drawn frames; -1 after reset or raise
  uint64_t lastDrawTime;
  uint32_t framesPerSecond;
  uint32_t flags;  // bit 0: never raise the skip level automatically
  // Ticks a frame may run past its slot before it is skipped: 0 from the init; a reset keeps it,
  // so an owner can set it and then restart the timing.
  uint64_t latenessAllowance;
};

inline constexpr uint32_t VEL_FRAME_CONTROLLER_FIXED_LEVEL = 1;

// Stores the rate (0 counts as 1), clears the flags and the lateness allowance, computes the period
// and resets.
void velFrameControllerInit(uint32_t framesPerSecond, VelFrameController* controller);
// Restarts the timing from now; the flags, the period and the lateness allowance stay.
void velFrameControllerReset(VelFrameController* controller);
// Once per frame before drawing: true when the frame must not be drawn.
bool velFrameControllerUpdate(VelFrameController* controller);
// Once per frame after drawing: sleeps until the frame's slot ends, unless the frame was skipped.
void velFrameControllerWait(VelFrameController* controller);
